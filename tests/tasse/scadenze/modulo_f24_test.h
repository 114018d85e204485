/*
 * Makes F24 documents in memory for the tests that read them. Each section function returns texts
 * at absolute positions, shifted down by the y its caller picks. The two modulo builders join
 * these lists into pages and hand them to scriviModulo, which draws them as real PDF text. The
 * amounts are fixed strings that agree across sections, so changing one means changing the totals
 * too. The image-only PDF and the PNG skip this path and paint pixels directly.
 */
#pragma once
// F24 PDFs written as the official form lays them out: the contributor,
// the Erario section (two debit lines, a credit compensated, its totals),
// the INPS section, the final balance and the payment date at the bottom;
// on one page or two. Also a PDF holding only an image, and a PNG.
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QPdfWriter>
#include <QString>

namespace modulo_f24_test {

// One text placed on a page, in points from the top-left corner.
struct TestoModulo {
    qreal x;
    // The baseline of the text rather than its top, since drawText with a point places the
    // baseline there.
    qreal y;
    QString testo;
};
using PaginaModulo = QList<TestoModulo>;

inline QByteArray scriviModulo(const QList<PaginaModulo> &pagine)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    {
        // The inner block ends the painter and then the writer, which completes the PDF in the
        // buffer. Returning out while they were still open would hand back a truncated file.
        QPdfWriter w(&buffer);
        w.setPageSize(QPageSize(QPageSize::A4));
        // At 72 dots per inch one painter unit is one point, so the coordinates and the pixel size
        // of the font can be read as points. With no margins the origin is the corner of the
        // sheet.
        w.setResolution(72);
        w.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter p(&w);
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPixelSize(8);
        p.setFont(f);
        for (int i = 0; i < pagine.size(); ++i) {
            // The first page exists as soon as the painter opens; calling newPage for it too would
            // leave a blank page in front.
            if (i > 0)
                w.newPage();
            for (const TestoModulo &t : pagine.at(i))
                p.drawText(QPointF(t.x, t.y), t.testo);
        }
    }
    return out;
}

// The columns of the form's sections.
constexpr qreal kColCodice = 40;
constexpr qreal kColRateazione = 110;
constexpr qreal kColAnno = 230;
constexpr qreal kColDebito = 330;
constexpr qreal kColCredito = 450;

inline PaginaModulo testataModulo()
{
    return {{40, 40, QStringLiteral("MODELLO DI PAGAMENTO UNIFICATO F24")},
            {40, 60, QStringLiteral("CONTRIBUENTE")},
            {40, 74, QStringLiteral("CODICE FISCALE")},
            {140, 74, QStringLiteral("RSSMRA80A01H501U")},
            {40, 88, QStringLiteral("DATA DI NASCITA")},
            {140, 88, QStringLiteral("01/01/1980")}};
}

// The figures add up: 1.200,00 + 300,00 gives total A, less the 250,00 of B leaves 1.250,00. The
// last line is at y + 88.
inline PaginaModulo sezioneErario(qreal y)
{
    PaginaModulo p{{40, y, QStringLiteral("SEZIONE ERARIO")},
                   {kColCodice, y + 14, QStringLiteral("codice tributo")},
                   {kColRateazione, y + 14, QStringLiteral("rateazione/mese rif.")},
                   {kColAnno, y + 14, QStringLiteral("anno di riferimento")},
                   {kColDebito, y + 14, QStringLiteral("importi a debito versati")},
                   {kColCredito, y + 14, QStringLiteral("importi a credito compensati")},
                   {kColCodice, y + 30, QStringLiteral("1792")},
                   {kColRateazione, y + 30, QStringLiteral("0101")},
                   {kColAnno, y + 30, QStringLiteral("2025")},
                   {kColDebito, y + 30, QStringLiteral("1.200,00")},
                   {kColCodice, y + 44, QStringLiteral("1790")},
                   {kColAnno, y + 44, QStringLiteral("2026")},
                   {kColDebito, y + 44, QStringLiteral("300,00")},
                   // A credit of last year used in compensation.
                   {kColCodice, y + 58, QStringLiteral("6099")},
                   {kColAnno, y + 58, QStringLiteral("2025")},
                   {kColCredito, y + 58, QStringLiteral("250,00")},
                   {40, y + 74, QStringLiteral("TOTALE A")},
                   {kColDebito, y + 74, QStringLiteral("1.500,00")},
                   {kColCredito - 20, y + 74, QStringLiteral("B")},
                   {kColCredito, y + 74, QStringLiteral("250,00")},
                   {40, y + 88, QStringLiteral("SALDO (A-B)")},
                   {kColDebito, y + 88, QStringLiteral("1.250,00")}};
    return p;
}

inline PaginaModulo sezioneInps(qreal y)
{
    return {{40, y, QStringLiteral("SEZIONE INPS")},
            {40, y + 14, QStringLiteral("codice sede")},
            {90, y + 14, QStringLiteral("causale contributo")},
            {150, y + 14, QStringLiteral("matricola INPS/codice INPS/filiale azienda")},
            {kColDebito, y + 14, QStringLiteral("importi a debito versati")},
            {kColCredito, y + 14, QStringLiteral("importi a credito compensati")},
            {40, y + 30, QStringLiteral("1700")},
            {90, y + 30, QStringLiteral("CF")},
            {150, y + 30, QStringLiteral("12345678901")},
            {230, y + 30, QStringLiteral("02/2026")},
            {280, y + 30, QStringLiteral("02/2026")},
            {kColDebito, y + 30, QStringLiteral("1.000,00")}};
}

// 2.250,00 is the Erario balance of 1.250,00 plus the INPS debit of 1.000,00.
inline PaginaModulo piedeModulo(qreal y)
{
    return {{40, y, QStringLiteral("SALDO FINALE")},
            {kColDebito - 40, y, QStringLiteral("EURO +")},
            {kColDebito, y, QStringLiteral("2.250,00")},
            {40, y + 20,
             QStringLiteral("ESTREMI DEL VERSAMENTO (DA COMPILARE A CURA DI BANCA/POSTE/AGENTE DELLA RISCOSSIONE)")},
            {40, y + 34, QStringLiteral("DATA")},
            {90, y + 34, QStringLiteral("16/06/2026")}};
}

inline QByteArray moduloUnaPagina()
{
    // The offsets keep the sections apart: Erario from 120 ends at 208, INPS from 230 ends at 260,
    // the foot starts at 300.
    return scriviModulo({testataModulo() + sezioneErario(120) + sezioneInps(230) + piedeModulo(300)});
}

inline QByteArray moduloDuePagine()
{
    // The second page starts its own coordinates, so the final balance is on a different page from
    // the Erario lines it includes.
    return scriviModulo({testataModulo() + sezioneErario(120), sezioneInps(60) + piedeModulo(140)});
}

// The words are painted into the bitmap first, so the PDF has no text to extract, only a picture
// of it.
inline QByteArray soloImmagine()
{
    QImage foto(600, 300, QImage::Format_RGB32);
    foto.fill(Qt::white);
    {
        QPainter p(&foto);
        p.drawText(20, 40, QStringLiteral("SEZIONE ERARIO 1792 2025 1.200,00"));
    }
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter w(&buffer);
    w.setResolution(72);
    QPainter p(&w);
    p.drawImage(QPointF(40, 40), foto);
    // Ending the painter completes the PDF before out is returned, as the inner block does in
    // scriviModulo.
    p.end();
    return out;
}

inline QByteArray png()
{
    QImage foto(40, 40, QImage::Format_RGB32);
    foto.fill(Qt::white);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    foto.save(&buffer, "PNG");
    return out;
}

} // namespace modulo_f24_test
