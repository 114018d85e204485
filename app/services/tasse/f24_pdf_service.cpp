/*
 * Lays out the summary of a year's tax payments as a PDF and hands it over to the user. genera
 * works on the values it is given, including the day to print, and returns the bytes. condividi
 * supplies today's date from the clock, calls genera and passes the result to consegnaPdf with a
 * title and a file name.
 */
#include "services/tasse/f24_pdf_service.h"
#include "utils/data_italiana.h"

#include "arrotondamento.h"
#include "services/fatture/fattura_pdf_service.h"
#include "services/pdf_layout.h"
#include "services/pdf_output.h"
#include "utils/numero_italiano.h"

#include "clock.h"

#include <QLocale>

#include <algorithm>

namespace {

QColor marchioProspetto()
{
    return QColor(0x8B, 0x5C, 0xF6);
}
QColor grigliaProspetto()
{
    return QColor(0xBD, 0xBD, 0xBD);
}
QColor testaProspetto()
{
    return QColor(0xEE, 0xE6, 0xFB);
}
QColor totaleProspetto()
{
    return QColor(0xF6, 0xF2, 0xFC);
}
QColor notaProspetto()
{
    return QColor(0x75, 0x75, 0x75);
}

} // namespace

double F24Riga::daPagare() const
{
    // Stops at 0 so that an overpaid row, say 100 due and 130 paid, does not lower what the other
    // rows still owe in the total.
    return std::max(0.0, importo - pagato);
}

F24PdfService &F24PdfService::instance()
{
    static F24PdfService s;
    return s;
}

QByteArray F24PdfService::genera(int anno, const QString &nome, const std::optional<QString> &piva,
                                 const QList<F24Riga> &righe, QDate oggi) const
{
    double totale = 0;
    double totaleDaPagare = 0;
    // The rows' amounts as printed, in cents: the totals add up to them.
    for (const F24Riga &r : righe) {
        // Rounding comes before adding: two rows of 10.004 print as 10.00 each and total 20.00,
        // while the raw sum of 20.008 would print as 20.01.
        totale += arrotondaCentesimi(r.importo);
        totaleDaPagare += arrotondaCentesimi(r.daPagare());
    }
    // Sums of cents held in doubles pick up tiny binary errors; this second rounding removes them.
    totale = arrotondaCentesimi(totale);
    totaleDaPagare = arrotondaCentesimi(totaleDaPagare);

    PdfDocumento doc;
    // A4 in points, upright.
    doc.pagina = QSizeF(595.28, 841.89);
    doc.margini = QMarginsF(32, 32, 32, 32);
    doc.titolo = QStringLiteral("Prospetto versamenti %1").arg(anno);
    const FatturaPdfService::FontTema font = FatturaPdfService::instance().fontTema();
    QFont base(font.famiglia);
    doc.fontBase = base;

    // Captures the locals of genera by reference, so it must run before genera returns. The call
    // to scrivi at the end does that; keeping doc for later use would leave the references
    // dangling.
    doc.corpo = [&](const PdfMisure &m) {
        const auto st = [&](qreal punti, QColor colore, bool grassetto = false) {
            PdfStile s;
            s.font = m.font(base, punti, grassetto ? QFont::Bold : QFont::Normal);
            s.colore = colore;
            s.punti = punti;
            return s;
        };
        const auto cella = [&](PdfNodo contenuto) {
            PdfStileRiquadro box;
            box.interno = QMarginsF(6, 5, 6, 5);
            return pdfRiquadro(std::move(contenuto), box);
        };
        const auto testo = [&](const QString &t, bool grassetto = false, Qt::Alignment a = Qt::AlignLeft) {
            return cella(pdfTesto(t, st(10, Qt::black, grassetto), a));
        };
        // The header, the body rows and the total row all use this list with five cells each,
        // which keeps their columns aligned. A new column needs a weight here and a cell in all
        // three.
        const std::vector<qreal> flex{1.4, 3.0, 1.3, 1.5, 1.5};

        std::vector<PdfElemento> out;
        const auto blocco = [&](PdfNodo n) { out.push_back(PdfElemento::blocco(std::move(n))); };
        blocco(pdfRiga({pdfFlex(pdfColonna({pdfTesto(QStringLiteral("Vantoro"), st(22, marchioProspetto(), true)),
                                            pdfTesto(QStringLiteral("Prospetto versamenti %1 — BOZZA").arg(anno),
                                                     st(12, Qt::black))})),
                        pdfNaturale(pdfTesto(DataItaliana::testo(oggi), st(10, Qt::black), Qt::AlignRight))},
                       Qt::AlignTop));
        out.push_back(PdfElemento::spazio(10));
        blocco(pdfTesto(nome, st(13, Qt::black, true)));
        // A VAT number made only of spaces is treated like a missing one, so no bare "P.IVA" label
        // is printed.
        if (piva && !piva->trimmed().isEmpty())
            blocco(pdfTesto(QStringLiteral("P.IVA ") + piva->trimmed(), st(11, Qt::black)));
        out.push_back(PdfElemento::spazio(14));

        const PdfNodo testa = pdfRigaGriglia(
            {testo(QStringLiteral("Scadenza"), true), testo(QStringLiteral("Descrizione"), true),
             testo(QStringLiteral("Cod. trib."), true), testo(QStringLiteral("Importo"), true, Qt::AlignRight),
             testo(QStringLiteral("Da pagare"), true, Qt::AlignRight)},
            flex, testaProspetto(), grigliaProspetto());
        std::vector<PdfNodo> corpo;
        for (const F24Riga &r : righe) {
            PdfNodo descrizione = pdfTesto(r.descrizione, st(10, Qt::black));
            // The warning goes inside the description cell, under the text, so the row keeps its
            // five cells.
            if (!r.avvertenza.isEmpty())
                descrizione = pdfColonna({descrizione, pdfSpazio(2), pdfTesto(r.avvertenza, st(8, notaProspetto()))});
            // A remainder of one cent or less is shown as "pagato": 100 due with 99.995 paid
            // leaves 0.005 and counts as settled.
            const double resta = r.daPagare();
            corpo.push_back(
                pdfRigaGriglia({testo(DataItaliana::testo(r.scadenza.date())), cella(descrizione),
                                testo(r.codiceTributo), testo(euro2(r.importo), false, Qt::AlignRight),
                                testo(resta > 0.01 ? euro2(resta) : QStringLiteral("pagato"), false, Qt::AlignRight)},
                               flex, QColor(), grigliaProspetto()));
        }
        // The empty cells hold the places of the date-side and tax code columns. With no rows at
        // all, the table still shows this line with totals of 0.
        corpo.push_back(pdfRigaGriglia({testo(QString()), testo(QStringLiteral("TOTALE"), true), testo(QString()),
                                        testo(euro2(totale), true, Qt::AlignRight),
                                        testo(euro2(totaleDaPagare), true, Qt::AlignRight)},
                                       flex, totaleProspetto(), grigliaProspetto()));
        out.push_back(PdfElemento::tabella(testa, std::move(corpo)));
        out.push_back(PdfElemento::spazio(18));
        blocco(pdfTesto(QStringLiteral("Documento di sintesi generato da Vantoro a scopo informativo. NON è un modello "
                                       "F24 ufficiale: i codici tributo e gli importi sono una stima da verificare e "
                                       "compilare con il proprio commercialista prima del versamento."),
                        st(9, notaProspetto())));
        return out;
    };
    return doc.scrivi();
}

// The arguments are taken by value because the coroutine can outlive the caller's own variables
// while it waits for the delivery.
QCoro::Task<void> F24PdfService::condividi(int anno, QString nome, std::optional<QString> piva,
                                           QList<F24Riga> righe) const
{
    // The clock is read here and not in genera, so genera can be called with a fixed day.
    const QByteArray pdf = genera(anno, nome, piva, righe, Clock::instance().today());
    const QString titolo = titoloDialogo(anno);
    const QString file = nomeFile(anno);
    // Awaiting keeps pdf, titolo and file alive in this frame until the delivery has finished.
    co_await consegnaPdf(pdf, titolo, file);
}
