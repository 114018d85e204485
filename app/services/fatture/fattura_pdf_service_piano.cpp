// The invoice PDF's notes: the payment-plan card drawn from a plan found in
// them, and the remaining note lines with their light formatting.
#include "services/fatture/fattura_pdf_service_p.h"

#include <QPainter>
#include <QPainterPath>

namespace fattura_pdf {

namespace {

// One stage card: numbered disc and name, amount, VAT line, condition.
PdfNodo tappa(const TappaPagamento &t, int posizione, const Dati &d, const Stili &s)
{
    // The digit inside the disc uses the figures font (the last st argument), like the amount
    // further down.
    const QFont fontDisco = s.st(8, Qt::white, false, 0, 0, true).font;
    const PdfRiempimento disco = colori::spettro();
    // The closure holds copies of the font, fill and position because the node is returned and can
    // be painted after this function has ended. The fill is evaluated on the disc's own rectangle
    // at paint time.
    const PdfNodo numero = pdfDisegno(QSizeF(18, 18), [fontDisco, disco, posizione](QPainter &p, const QRectF &r) {
        QPainterPath cerchio;
        cerchio.addEllipse(r);
        p.fillPath(cerchio, disco(r));
        p.setFont(fontDisco);
        p.setPen(Qt::white);
        p.drawText(r, Qt::AlignCenter, QString::number(posizione));
    });
    // The amount including VAT is shown only when the invoice has a single rate: at 22, a stage of
    // 1000 gives 1000 * (1 + 22 / 100) = 1220. Without a single rate no one figure would be right,
    // so the line stays at "+ IVA".
    QString iva = QStringLiteral("+ IVA");
    if (d.aliquotaUnica)
        iva =
            QStringLiteral("+ IVA · ") + d.eur(t.importo * (1 + *d.aliquotaUnica / 100)) + QStringLiteral(" IVA incl.");
    std::vector<PdfNodo> figli{
        pdfRiga({pdfNaturale(numero), pdfFisso(pdfSpazio(0), 7),
                 pdfFlex(pdfTesto(t.titolo.toUpper(), s.st(6.6, colori::lilac(), true, 1.2)))},
                Qt::AlignVCenter),
        pdfSpazio(9),
        pdfTesto(d.eur(t.importo), s.st(16, Qt::white, false, 0, 0, true)),
        pdfTesto(iva, s.st(7, colori::muted())),
    };
    // The gap belongs to the description, so a stage without one ends right after the VAT line.
    if (!t.descrizione.isEmpty()) {
        figli.push_back(pdfSpazio(7));
        figli.push_back(pdfTesto(t.descrizione, s.st(7.6, Qt::white, false, 0, 1.25)));
    }
    PdfStileRiquadro box;
    box.riempimento = pdfTinta(colori::tappa());
    box.bordo = colori::bordoTappa();
    box.spessoreBordo = 0.6;
    box.raggio = 8;
    box.interno = QMarginsF(11, 10, 11, 11);
    return pdfRiquadro(pdfColonna(std::move(figli)), box);
}

} // namespace

PdfNodo cartaPiano(const Dati &d, const Stili &s)
{
    const QList<TappaPagamento> &tappe = d.piano.tappe;
    const PdfNodo sinistra = pdfColonna(
        {pdfTesto(QStringLiteral("PIANO DEI PAGAMENTI"), s.st(7.5, colori::lilac(), true, 2.4)), pdfSpazio(3),
         pdfTesto(QString::number(tappe.size()) + QStringLiteral(" tappe, legate all'avanzamento del lavoro"),
                  s.st(8.5, colori::muted()))});
    // The figure is the sum given by the plan itself, not the invoice's d.totale, and is labelled
    // as being before VAT.
    const PdfNodo destra =
        pdfColonna({pdfTesto(QStringLiteral("TOTALE"), s.st(6.6, colori::muted(), true, 1.6), Qt::AlignRight),
                    pdfTesto(d.eur(d.piano.totale()) + QStringLiteral(" + IVA"), s.st(12, Qt::white, false, 0, 0, true),
                             Qt::AlignRight)},
                   Qt::AlignRight);

    // Each stage takes a flexible share of the row, with fixed gaps of 8 between cards and none
    // before the first. The index starts at 0 and the printed number at 1, so three stages give
    // five row children and discs 1, 2 and 3.
    std::vector<PdfFiglioRiga> carte;
    for (qsizetype i = 0; i < tappe.size(); ++i) {
        if (i > 0)
            carte.push_back(pdfFisso(pdfSpazio(0), 8));
        carte.push_back(pdfFlex(tappa(tappe[i], int(i) + 1, d, s)));
    }

    PdfStileRiquadro box;
    box.riempimento = colori::notte();
    box.raggio = 10;
    box.interno = QMarginsF(16, 13, 16, 15);
    return pdfRiquadro(
        pdfColonna({pdfRiga({pdfFlex(sinistra), pdfNaturale(destra)}, Qt::AlignBottom), pdfSpazio(10),
                    pdfBarra(3, colori::spettro()), pdfSpazio(12), pdfRiga(std::move(carte), Qt::AlignTop)}),
        box);
}

// Appends to out without clearing it, so the notes follow whatever the caller has already placed
// there.
void righeNote(const Dati &d, const Stili &s, std::vector<PdfElemento> &out)
{
    const PdfStile corpo = s.st(8.6, colori::body(), false, 0, 1.3);
    const PdfStile titolo = s.st(7.2, colori::ink(), true, 1.2);
    const QColor viola = colori::violet();
    // The indexes in righeConsumate count these same newline-separated lines, so the split must
    // keep empty lines. Dropping them would shift the numbering and hide the wrong text. An empty
    // note still yields one empty line.
    const QStringList righe = d.note.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < righe.size(); ++i) {
        if (d.piano.righeConsumate.contains(int(i)))
            continue;
        const RigaNota r = RigaNota::da(righe[i]);
        switch (r.tipo) {
        case RigaNota::Tipo::vuota:
            out.push_back(PdfElemento::blocco(pdfSpazio(7)));
            break;
        case RigaNota::Tipo::titolo:
            out.push_back(PdfElemento::blocco(pdfColonna({pdfTesto(r.testo, titolo), pdfSpazio(3)}), true));
            break;
        case RigaNota::Tipo::punto: {
            // The space of 4.2 lowers the 3.5 dot so that its centre lies 5.95 below the top,
            // about the middle of the first text line.
            const PdfNodo punto =
                pdfColonna({pdfSpazio(4.2), pdfDisegno(QSizeF(3.5, 3.5), [viola](QPainter &p, const QRectF &q) {
                                p.setPen(Qt::NoPen);
                                p.setBrush(viola);
                                p.drawEllipse(q);
                            })});
            PdfStileRiquadro box;
            // The bottom margin of 2 matches the pdfSpazio(2) that closes labels and plain lines,
            // keeping the spacing even.
            box.interno = QMarginsF(2, 0, 0, 2);
            out.push_back(PdfElemento::blocco(pdfRiquadro(
                pdfRiga({pdfFisso(punto, 3.5), pdfFisso(pdfSpazio(0), 7), pdfFlex(pdfTesto(r.testo, corpo))}), box)));
            break;
        }
        case RigaNota::Tipo::etichetta:
            // Label and continuation are two fragments of one text, so they run on together and
            // wrap as a single paragraph.
            out.push_back(PdfElemento::blocco(
                pdfColonna({pdfTesto({PdfFrammento{r.testo, titolo}, PdfFrammento{r.seguito, corpo}}), pdfSpazio(2)})));
            break;
        case RigaNota::Tipo::testo:
            out.push_back(PdfElemento::blocco(pdfColonna({pdfTesto(r.testo, corpo), pdfSpazio(2)})));
            break;
        }
    }
}

} // namespace fattura_pdf
