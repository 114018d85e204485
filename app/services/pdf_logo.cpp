/*
 * Decodes the PNG and wraps the picture in layout nodes, giving one left-aligned node or none.
 */
#include "services/pdf_logo.h"

#include <QImage>

std::optional<PdfNodo> pdfLogoUtente(const QByteArray &png, bool chiaro)
{
    QImage immagine;
    if (png.isEmpty() || !immagine.loadFromData(png))
        return std::nullopt;
    PdfNodo logo = pdfImmagine(std::move(immagine), QSizeF(190, 46), Qt::AlignLeft);
    if (chiaro) {
        PdfStileRiquadro scuro;
        scuro.riempimento = pdfTinta(QColor(0x1F, 0x15, 0x42));
        scuro.raggio = 7;
        // These insets add to the image's size: a logo filling 190 x 46 takes 212 x 62 pt.
        scuro.interno = QMarginsF(11, 8, 11, 8);
        logo = pdfRiquadro(std::move(logo), scuro);
    }
    // At its own width, at the left.
    return pdfColonna({std::move(logo)}, Qt::AlignLeft);
}
