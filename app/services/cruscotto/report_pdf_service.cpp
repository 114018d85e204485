/*
 * Builds the yearly summary for the accountant as a PDF and hands it over for sharing. One
 * coroutine runs three steps in order: it gathers the year's data into a Dati value, draws the
 * pages from that value alone, then delivers the bytes with a title and file name. The tax regime
 * in the profile decides whether revenue means money received or the figures of the balance sheets
 * and issued invoices. Drawing reads no store, so whatever a page shows must be put into Dati by
 * the reading step first.
 */
#include "services/cruscotto/report_pdf_service.h"

#include "models/fattura_doc.h"
#include "models/valori.h"
#include "services/accesso/auth_service.h"
#include "services/cassa/incassi_service.h"
#include "services/cassa/pagate_registro.h"
#include "services/cruscotto/bilancio_service.h"
#include "services/fatture/fattura_pdf_service.h"
#include "services/fatture/fatture_service.h"
#include "services/fisco/profilo_service.h"
#include "services/fisco/rates_config.h"
#include "services/pdf_layout.h"
#include "services/pdf_logo.h"
#include "services/pdf_output.h"
#include "services/tasse/calendario_scadenze.h"
#include "services/tasse/salvadanaio_service.h"
#include "utils/log_categorie.h"
#include "utils/numero_italiano.h"

#include "clock.h"
#include "error.h"
#include "platform/stream.h"
#include "utils/istanti_locali.h"

#include <QColor>
#include <QDebug>
#include <QStringList>

#include <vector>

namespace {

QColor reportViola()
{
    return QColor(0x1F, 0x15, 0x42);
}
QColor reportRosa()
{
    return QColor(0xFF, 0x5E, 0x9C);
}
QColor reportGriglia()
{
    return QColor(0xBD, 0xBD, 0xBD);
}
QColor reportTesta()
{
    return QColor(0xEE, 0xE6, 0xFB);
}
QColor reportTotale()
{
    return QColor(0xF6, 0xF2, 0xFC);
}
QColor reportNota()
{
    return QColor(0x61, 0x61, 0x61);
}

// Blankness is judged on the trimmed text, but the text comes back untrimmed: " a " stays " a ",
// while three spaces or no value at all give the dash.
QString reportTestoOTrattino(const std::optional<QString> &t)
{
    return t && !t->trimmed().isEmpty() ? *t : QStringLiteral("—");
}

} // namespace

ReportPdfService::ReportPdfService() : m_locale(QLocale::Italian, QLocale::Italy) {}

ReportPdfService &ReportPdfService::instance()
{
    static ReportPdfService s;
    return s;
}

QString ReportPdfService::euroReport(double v) const
{
    return euro2(v);
}

// Joins only the parts that are present, so a separator never stands at an end. A company with
// form "SRL" and ATECO 62.01 but no VAT number gives "Società SRL · ATECO 62.01". Without a
// profile the result is empty, and genera then leaves the row out.
QString ReportPdfService::_rigaAnagrafica(const std::optional<ProfiloFiscale> &profilo)
{
    if (!profilo)
        return {};
    QStringList parti;
    // No default branch: a kind of taxpayer added to the enum would put no first part here, and
    // the line would begin with the VAT number.
    switch (profilo->tipoSoggetto) {
    case TipoSoggetto::societa: {
        const QString forma = profilo->formaSocietaria.value_or(QString()).trimmed();
        parti << (forma.isEmpty() ? QStringLiteral("Società") : QStringLiteral("Società ") + forma);
        break;
    }
    case TipoSoggetto::ordinario:
        parti << QStringLiteral("Regime ordinario");
        break;
    case TipoSoggetto::forfettario:
        parti << QStringLiteral("Regime forfettario");
        break;
    }
    // The test comes before the dereference because the field is optional; the same holds for the
    // ATECO code below.
    if (!valori::vuoto(profilo->pIva))
        parti << QStringLiteral("P.IVA ") + profilo->pIva->trimmed();
    if (!valori::vuoto(profilo->codiceAteco))
        parti << QStringLiteral("ATECO ") + profilo->codiceAteco->trimmed();
    return parti.join(QStringLiteral(" · "));
}

// The revenue rows for those not on the cash basis. Either the balance sheet gives one undated row
// with the year's total, or each issued invoice gives its own; the two are never mixed, which
// would count the same revenue twice.
QList<FattureService::VoceRicavo> ReportPdfService::vociRicavi(const QList<Bilancio> &bilanci,
                                                               const QList<FatturaDoc> &fatture, int anno)
{
    const RicaviCostiAnno rc = ricaviCostiAnno(bilanci, fatture, anno);
    // Matched by prefix, so whatever follows "bilancio" in the source's name makes no difference.
    // A missing source falls through to the invoices.
    if (rc.fonte && rc.fonte->startsWith(QLatin1String("bilancio")))
        return {FattureService::VoceRicavo{std::nullopt, QStringLiteral("Ricavi dal bilancio %1").arg(anno),
                                           QStringLiteral("Bilancio"), rc.ricavi}};
    QList<FattureService::VoceRicavo> voci;
    // The year is not checked here: the list must already hold only the invoices of anno, as the
    // one leggi passes does.
    for (const FatturaDoc &f : fatture) {
        if (!f.emessa)
            continue;
        // The type decides the wording alone; the amount below is taken with the sign the record
        // holds. Number and counterparty are added only when not blank, as in "Nota di credito n.
        // 7 · Alfa".
        const bool nota = f.tipoDocumento.startsWith(QLatin1String("TD04"));
        QString descrizione = nota ? QStringLiteral("Nota di credito") : QStringLiteral("Fattura");
        if (const QString n = f.numero.value_or(QString()).trimmed(); !n.isEmpty())
            descrizione += QStringLiteral(" n. ") + n;
        if (const QString c = f.controparteNome.value_or(QString()).trimmed(); !c.isEmpty())
            descrizione += QStringLiteral(" · ") + c;
        // The taxable amount, not the invoice total: VAT is no revenue.
        voci.append({f.data, descrizione, QStringLiteral("Fattura emessa"), f.imponibile});
    }
    return voci;
}

// An exception while reading or drawing leaves through the returned task, and nothing is
// delivered. The drawing itself does not suspend, so it holds its thread until the PDF is
// complete.
QCoro::Task<void> ReportPdfService::generaEcondividi(int anno)
{
    const Dati d = co_await leggi(anno);
    const QByteArray pdf = genera(d);
    co_await consegnaPdf(pdf, titoloDialogo(d.anno), nomeFile(d.anno));
}

// Awaits its sources one after another and takes the first value of each live stream, so the
// report is a snapshot: a change that comes later does not reach it. A failure of any source
// except the logo ends the whole report.
QCoro::Task<ReportPdfService::Dati> ReportPdfService::leggi(int anno)
{
    Dati d;
    d.oggi = ore_locali::oggi();
    d.anno = anno;
    const std::optional<ProfiloFiscale> profilo = co_await ProfiloService::instance().load();
    const QList<Incasso> incassi = co_await firstOf(IncassiService::instance().watchAnno(d.anno));
    const QList<FatturaDoc> fatture = co_await firstOf(FattureService::instance().watchAnno(d.anno));
    QList<Versamento> versamenti = co_await firstOf(SalvadanaioService::instance().watchAnno(d.anno));
    d.versamenti = std::move(versamenti);

    // The name falls back in steps: business name, the account's display name, its email, then a
    // generic word. The heading is therefore never blank for want of a profile.
    d.nome = profilo ? profilo->ragioneSociale.value_or(QString()).trimmed() : QString();
    if (d.nome.isEmpty()) {
        const auto utente = AuthService::instance().currentUser();
        if (utente && utente->displayName && !utente->displayName->trimmed().isEmpty())
            d.nome = utente->displayName->trimmed();
        else if (const auto email = AuthService::instance().email(); email && !email->isEmpty())
            d.nome = *email;
        else
            d.nome = QStringLiteral("Contribuente");
    }
    d.rigaAnagrafica = _rigaAnagrafica(profilo);
    const RatesConfig &rates = RatesService::instance().config();
    // Without a profile the label keeps its default. That does no harm, as it is printed only
    // beside the estimate, which needs a profile too.
    if (profilo)
        d.etichettaContributi = etichettaContributi(rates, profilo->cassa, profilo->cassaProfessionaleId);
    // A missing profile is treated as the flat-rate regime: its receipts are listed, but no
    // estimate is made, since the calculation needs the profile's data.
    d.cassa = !profilo || profilo->tipoSoggetto == TipoSoggetto::forfettario;
    if (d.cassa) {
        // The same revenue the dashboard shows, item by item: the money
        // received in the year, each invoice once, as the cash journal counts it.
        const QList<ScadenzaFattura> pagate = co_await firstOf(pagate_registro::watchAnno(d.anno));
        // The rows and the estimate's base come from the same four inputs. Give both calls the
        // same lists, or the table and the estimate would describe different revenue.
        d.voci = FattureService::vociRicaviForfettario(incassi, fatture, d.anno, pagate);
        d.ricaviStima = FattureService::ricaviForfettario(incassi, fatture, d.anno, pagate);
        // With no positive revenue the estimate stays unset, and genera drops that whole section
        // rather than print zeros.
        if (profilo && d.ricaviStima > 0)
            d.stima = TaxEngine(rates).calcola(profilo->toCalcolo(), d.ricaviStima);
    } else {
        // Sheets of every year are read here; vociRicavi is given the year to choose by.
        const QList<Bilancio> bilanci = co_await firstOf(BilancioService::instance().watchAll());
        d.voci = vociRicavi(bilanci, fatture, d.anno);
    }
    try {
        d.logo = co_await LogoService::instance().leggi();
    } catch (const std::exception &e) {
        // The report goes out without the logo rather than not at all.
        qCWarning(lcCruscotto).noquote() << "[riepilogo] logo non letto:" << errorText(e);
    }
    co_return d;
}

QByteArray ReportPdfService::genera(const Dati &dati) const
{
    PdfDocumento doc;
    // A4 in points, 72 to the inch: 210 mm / 25.4 × 72 = 595.28 and 297 mm / 25.4 × 72 = 841.89.
    // Margins of 32 leave 531.28 by 777.89 for the content.
    doc.pagina = QSizeF(595.28, 841.89);
    doc.margini = QMarginsF(32, 32, 32, 32);
    doc.titolo = QStringLiteral("Riepilogo per il commercialista %1").arg(dati.anno);
    const QFont base(FatturaPdfService::instance().fontTema().famiglia);
    doc.fontBase = base;

    // The body captures dati, base and this object by reference, so it must run before genera
    // returns. It does, through the call to scrivi at the end; do not keep doc for later use. The
    // elements are laid down in the order they are pushed to out.
    doc.corpo = [&, this](const PdfMisure &m) {
        const auto st = [&](qreal punti, QColor colore, bool grassetto = false) {
            PdfStile s;
            s.font = m.font(base, punti, grassetto ? QFont::Bold : QFont::Normal);
            s.colore = colore;
            s.punti = punti;
            return s;
        };
        // A section title: 13 pt bold violet, 8 pt below.
        const auto _titolo = [&](const QString &t) {
            return pdfColonna({pdfTesto(t, st(13, reportViola(), true)), pdfSpazio(8)});
        };
        // Label left, value right, 11 pt, 3 pt above and below.
        const auto _kv = [&](const QString &etichetta, const QString &valore, bool bold = false) {
            return pdfColonna({pdfSpazio(3),
                               pdfRiga({pdfFlex(pdfTesto(etichetta, st(11, Qt::black))),
                                        pdfNaturale(pdfTesto(valore, st(11, Qt::black, bold), Qt::AlignRight))}),
                               pdfSpazio(3)});
        };
        // A 10-pt table cell, 6 pt left and right, 5 above and below.
        const auto _cell = [&](const QString &t, bool header = false, bool right = false) {
            PdfStileRiquadro box;
            box.interno = QMarginsF(6, 5, 6, 5);
            return pdfRiquadro(pdfTesto(t, st(10, Qt::black, header), right ? Qt::AlignRight : Qt::AlignLeft), box);
        };

        std::vector<PdfElemento> out;
        // lega is set only for the three section titles; every other block leaves it false.
        const auto blocco = [&](PdfNodo n, bool lega = false) {
            out.push_back(PdfElemento::blocco(std::move(n), lega));
        };
        // Two things can be lacking: the logo itself, or a node made from its data. The space
        // below is added only with the node, so that a report without a logo starts directly at
        // the heading.
        if (dati.logo)
            if (std::optional<PdfNodo> n = pdfLogoUtente(dati.logo->png, dati.logo->chiaro)) {
                blocco(std::move(*n));
                out.push_back(PdfElemento::spazio(12));
            }
        blocco(
            pdfRiga({pdfFlex(pdfColonna({pdfTesto(QStringLiteral("Vantoro"), st(22, reportRosa(), true)),
                                         pdfTesto(QStringLiteral("Riepilogo per il commercialista — %1").arg(dati.anno),
                                                  st(12, reportViola()))})),
                     pdfNaturale(pdfTesto(dataReport(dati.oggi), st(10, Qt::black), Qt::AlignRight))},
                    Qt::AlignTop));
        out.push_back(PdfElemento::spazio(12));
        blocco(pdfTesto(dati.nome, st(13, Qt::black, true)));
        if (!dati.rigaAnagrafica.isEmpty())
            blocco(pdfTesto(dati.rigaAnagrafica, st(11, Qt::black)));
        out.push_back(PdfElemento::spazio(16));

        // What the revenue counts.
        blocco(_titolo((dati.cassa ? QStringLiteral("Incassi %1") : QStringLiteral("Ricavi %1")).arg(dati.anno)), true);
        // Column weights, 7.6 in all: the description has 3 of them, about 39 percent. Heading,
        // rows and total share this vector so their columns line up, and each must have four cells
        // in this order.
        const std::vector<qreal> flexIncassi{1.4, 3, 1.6, 1.6};
        const PdfNodo testaIncassi =
            pdfRigaGriglia({_cell(QStringLiteral("Data"), true), _cell(QStringLiteral("Descrizione"), true),
                            _cell(QStringLiteral("Fonte"), true), _cell(QStringLiteral("Importo"), true, true)},
                           flexIncassi, reportTesta(), reportGriglia());
        std::vector<PdfNodo> righe;
        double incassato = 0;
        for (const FattureService::VoceRicavo &v : dati.voci) {
            // The total is summed from the very rows printed, not taken from ricaviStima. Amounts
            // are added as they are and formatted only afterwards.
            incassato += v.importo;
            // The date is turned to local time before the day is taken: in Italy 31 December 23:30
            // UTC is already 1 January. The single balance-sheet row has no date and shows a dash.
            righe.push_back(pdfRigaGriglia(
                {_cell(v.data ? dataReport(v.data->toLocalTime().date()) : QStringLiteral("—")),
                 _cell(reportTestoOTrattino(v.descrizione)), _cell(v.fonte), _cell(euroReport(v.importo), false, true)},
                flexIncassi, QColor(), reportGriglia()));
        }
        // Added even when there are no rows, so an empty year still shows the table, with a total
        // of zero.
        righe.push_back(pdfRigaGriglia(
            {_cell(QString()),
             _cell(dati.cassa ? QStringLiteral("TOTALE INCASSI") : QStringLiteral("TOTALE RICAVI"), true),
             _cell(QString()), _cell(euroReport(incassato), true, true)},
            flexIncassi, reportTotale(), reportGriglia()));
        out.push_back(PdfElemento::tabella(testaIncassi, std::move(righe)));
        out.push_back(PdfElemento::spazio(16));

        // Flat-rate estimate.
        if (dati.stima) {
            blocco(_titolo(QStringLiteral("Stima imposte forfettario")), true);
            // Prints the revenue the estimate was calculated from, so the figures below it can be
            // followed from this one.
            blocco(_kv(QStringLiteral("Ricavi dell'anno (incassi e fatture emesse)"), euroReport(dati.ricaviStima)));
            blocco(_kv(QStringLiteral("Reddito imponibile lordo (coeff.)"), euroReport(dati.stima->redditoLordo)));
            blocco(_kv(dati.etichettaContributi, euroReport(dati.stima->contributi)));
            blocco(_kv(QStringLiteral("Imposta sostitutiva"), euroReport(dati.stima->imposta)));
            blocco(_kv(QStringLiteral("Totale da versare (stima)"), euroReport(dati.stima->totale), true));
            out.push_back(PdfElemento::spazio(16));
        }

        // Tax fund.
        blocco(_titolo(QStringLiteral("Versamenti al fondo tasse %1").arg(dati.anno)), true);
        // An empty fund gets a sentence in place of a table, unlike the revenue section above.
        if (dati.versamenti.isEmpty()) {
            blocco(pdfTesto(QStringLiteral("Nessun versamento registrato."), st(10, Qt::black)));
        } else {
            const std::vector<qreal> flexFondo{1.4, 4, 1.6};
            const PdfNodo testaFondo =
                pdfRigaGriglia({_cell(QStringLiteral("Data"), true), _cell(QStringLiteral("Nota"), true),
                                _cell(QStringLiteral("Importo"), true, true)},
                               flexFondo, reportTesta(), reportGriglia());
            std::vector<PdfNodo> righeFondo;
            // Computed from the same list the rows come from, so the total covers exactly the
            // payments shown.
            const double accantonato = SalvadanaioService::totale(dati.versamenti);
            for (const Versamento &v : dati.versamenti) {
                righeFondo.push_back(
                    pdfRigaGriglia({_cell(dataReport(v.data.toLocalTime().date())), _cell(reportTestoOTrattino(v.nota)),
                                    _cell(euroReport(v.importo), false, true)},
                                   flexFondo, QColor(), reportGriglia()));
            }
            righeFondo.push_back(pdfRigaGriglia({_cell(QString()), _cell(QStringLiteral("TOTALE ACCANTONATO"), true),
                                                 _cell(euroReport(accantonato), true, true)},
                                                flexFondo, reportTotale(), reportGriglia()));
            out.push_back(PdfElemento::tabella(testaFondo, std::move(righeFondo)));
        }
        out.push_back(PdfElemento::spazio(18));
        blocco(
            pdfTesto(QStringLiteral("Documento di sintesi generato da Vantoro a scopo informativo. Gli importi delle "
                                    "imposte sono una stima da verificare con il commercialista. I dati sugli incassi "
                                    "sono quelli registrati nell'app dall'utente."),
                     st(9, reportNota())));
        return out;
    };
    return doc.scrivi();
}
