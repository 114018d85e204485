#pragma once
// A small layout layer over QPdfWriter + QPainter for the app's PDF
// documents. Every measure is in points (1/72 inch): blocks are measured
// for a width, then placed into a flow that breaks pages, repeats a table's
// header on each page it runs over, and draws a header, a footer (with the
// page number and the page count) and a background on every page.
//
//     PdfDocumento doc;
//     doc.piede = [](int pagina, int totale) { return pdfTesto(...); };
//     doc.corpo.push_back(PdfElemento::blocco(pdfTesto(QStringLiteral("Ciao"), stile)));
//     QByteArray bytes = doc.scrivi();
//
// Text is laid out and measured on the writer itself, so what is measured
// is what is drawn; fonts get their size through PdfMisure::font().
#include "app_export.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QMarginsF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QPaintDevice;
class QPainter;

// The device blocks are measured on, and how sizes in points map onto it.
class VT_APP_EXPORT PdfMisure {
public:
    explicit PdfMisure(QPaintDevice *dispositivo);

    QPaintDevice *dispositivo() const { return m_dispositivo; }
    // family at size points (weight and letter spacing in points applied).
    QFont font(const QFont &base, qreal punti, QFont::Weight peso = QFont::Normal, qreal spaziatura = 0) const;

private:
    QPaintDevice *m_dispositivo;
    qreal m_scalaFont = 1;       // point size to ask for, per point wanted
    qreal m_scalaSpaziatura = 0; // letter spacing to ask for, per point wanted (0: none possible)
};

// Text style: the font (already sized through PdfMisure::font), the colour and
// the line pitch as a multiple of the size (0: the font's natural height).
struct PdfStile {
    QFont font;
    QColor colore = Qt::black;
    qreal interlinea = 0;
    qreal punti = 0; // the size in points, for the pitch
};

struct PdfFrammento {
    QString testo;
    PdfStile stile;
};

class VT_APP_EXPORT PdfBlocco {
public:
    virtual ~PdfBlocco();
    virtual qreal altezza(qreal larghezza, const PdfMisure &m) const = 0;
    // The width the block takes when nothing constrains it.
    virtual qreal larghezzaNaturale(const PdfMisure &m) const;
    // Draws inside r (its width the measured one, its height at least the measured one).
    virtual void disegna(QPainter &p, const QRectF &r, const PdfMisure &m) const = 0;
};
using PdfNodo = std::shared_ptr<const PdfBlocco>;

// How a box is filled: a colour, or a brush built on the box's own rectangle
// (gradients).
using PdfRiempimento = std::function<QBrush(const QRectF &)>;
VT_APP_EXPORT PdfRiempimento pdfTinta(QColor colore);
// A linear gradient through stops, from the rectangle's top-left to its
// bottom-right (diagonale) or from its left edge to its right edge.
VT_APP_EXPORT PdfRiempimento pdfSfumatura(QList<QPair<qreal, QColor>> tappe, bool diagonale);

// A paragraph of one or more styled runs, wrapped at the width.
VT_APP_EXPORT PdfNodo pdfTesto(QList<PdfFrammento> frammenti, Qt::Alignment allineamento = Qt::AlignLeft);
VT_APP_EXPORT PdfNodo pdfTesto(const QString &testo, const PdfStile &stile, Qt::Alignment allineamento = Qt::AlignLeft);
// Empty room: altezza high (in a column) and larghezza wide (in a row).
VT_APP_EXPORT PdfNodo pdfSpazio(qreal altezza, qreal larghezza = 0);
// A horizontal rule spessore thick, centred in a block altezza high.
VT_APP_EXPORT PdfNodo pdfLinea(qreal spessore, QColor colore, qreal altezza = -1);
// A full-width bar altezza high filled with riempimento.
VT_APP_EXPORT PdfNodo pdfBarra(qreal altezza, PdfRiempimento riempimento);
// An image scaled to fit within the size, keeping its proportions.
VT_APP_EXPORT PdfNodo pdfImmagine(QImage immagine, QSizeF massimo, Qt::Alignment allineamento = Qt::AlignLeft);
// A fixed-size drawing.
VT_APP_EXPORT PdfNodo pdfDisegno(QSizeF dimensione, std::function<void(QPainter &, const QRectF &)> disegno);

// Children one under the other. Orizzontale: Qt::AlignLeft / AlignRight /
// AlignHCenter place each child at its natural width; 0 stretches them.
VT_APP_EXPORT PdfNodo pdfColonna(std::vector<PdfNodo> figli, Qt::Alignment orizzontale = {});

// A child of a row: flex > 0 shares the free width in proportion; otherwise
// a fixed width (larghezza >= 0) or, when negative, the natural width.
struct PdfFiglioRiga {
    PdfNodo nodo;
    qreal flex = 0;
    qreal larghezza = -1;
};
inline PdfFiglioRiga pdfFlex(PdfNodo n, qreal flex = 1)
{
    return {std::move(n), flex, -1};
}
inline PdfFiglioRiga pdfFisso(PdfNodo n, qreal larghezza)
{
    return {std::move(n), 0, larghezza};
}
inline PdfFiglioRiga pdfNaturale(PdfNodo n)
{
    return {std::move(n), 0, -1};
}
// Verticale: AlignTop, AlignBottom, AlignVCenter, or 0 to stretch every child
// to the row's height.
VT_APP_EXPORT PdfNodo pdfRiga(std::vector<PdfFiglioRiga> figli, Qt::Alignment verticale = Qt::AlignTop);

// A box around a child: fill, border, rounded corners, inner spacing.
struct PdfStileRiquadro {
    PdfRiempimento riempimento;
    QColor bordo = Qt::transparent;
    qreal spessoreBordo = 0;
    qreal raggio = 0;
    QMarginsF interno;
};
VT_APP_EXPORT PdfNodo pdfRiquadro(PdfNodo figlio, PdfStileRiquadro stile);

// A table row: the cells side by side in columns sharing the width by flex,
// a line of spessore round every cell, filled with fondo when valid. Rows of
// one table get the same flex so their columns line up.
VT_APP_EXPORT PdfNodo pdfRigaGriglia(std::vector<PdfNodo> celle, std::vector<qreal> flex, QColor fondo, QColor griglia,
                                     qreal spessore = 0.5);

// One element of the body's flow.
struct VT_APP_EXPORT PdfElemento {
    enum class Tipo { blocco, spazio, tabella };
    Tipo tipo = Tipo::blocco;
    PdfNodo nodo;                  // blocco: placed whole (sliced only when taller than a page)
    qreal altezzaSpazio = 0;       // spazio: dropped at the top of a page
    bool legaAlSuccessivo = false; // a heading: never left alone at the bottom of a page
    PdfNodo intestazione;          // tabella: repeated at the top of each page it runs over
    std::vector<PdfNodo> righe;    // tabella: each row placed whole

    static PdfElemento blocco(PdfNodo n, bool legaAlSuccessivo = false);
    static PdfElemento spazio(qreal altezza);
    static PdfElemento tabella(PdfNodo intestazione, std::vector<PdfNodo> righe);
};

class VT_APP_EXPORT PdfDocumento {
public:
    // A4 portrait, in points.
    QSizeF pagina = QSizeF(595.0, 842.0);
    QMarginsF margini = QMarginsF(40, 40, 40, 40);
    QString titolo;
    // The font of text drawn without a style of its own (document default).
    QFont fontBase;

    // Each receives the page (from 0); the footer also the page count.
    std::function<PdfNodo(int pagina, const PdfMisure &m)> testata;
    std::function<PdfNodo(int pagina, int totale, const PdfMisure &m)> piede;
    // Drawn first on each page, over the whole sheet (margins ignored).
    std::function<void(QPainter &, int pagina, const QRectF &foglio)> sfondo;
    // Builds the body once the measuring device exists.
    std::function<std::vector<PdfElemento>(const PdfMisure &m)> corpo;

    // The PDF's bytes; throws PlatformException "pdf/render-failed".
    QByteArray scrivi() const;
    // Pages of the last scrivi().
    int pagine() const { return m_pagine; }

private:
    mutable int m_pagine = 0;
};
