/*
 * Turns tax estimates, VAT periods and paid supplier invoices into dated deadline rows. The three
 * calendar builders each make two income-tax rows, mark the first as lacking last year's balance,
 * and return the list sorted by date; the flat-rate and ordinary ones add INPS or
 * professional-fund rows according to cassa. An empty amount means that no figure can be given,
 * while 0 means that nothing is due. The titles are also data: codiceTributo picks the tax code by
 * searching them for words, so rewording a title can change its code.
 */
#include "services/tasse/scadenze_builder.h"

#include "arrotondamento.h"
#include "services/fisco/giorni_fiscali.h"
#include "utils/numero_italiano.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

const QString kScadenzeInpsStima = QStringLiteral(" + INPS (stima)");
const QString kScadenzeMinimale = QStringLiteral("contributo minimale, non dipende dagli incassi");

// The caveat of the balance-and-first-advance rows: last year's balance is
// due on the same day but no figure of last year is known here.
QString avvertenzaPrimoAcconto(int anno)
{
    return QStringLiteral("Importo stimato: solo il 1° acconto %1; il saldo %2 non è compreso.")
        .arg(anno)
        .arg(anno - 1);
}

Scadenza rigaScadenze(QDateTime data, QString titolo, QString descrizione, std::optional<double> importo,
                      TipoScadenza tipo)
{
    Scadenza s;
    s.data = std::move(data);
    s.titolo = std::move(titolo);
    s.descrizione = std::move(descrizione);
    s.importo = importo;
    s.tipo = tipo;
    return s;
}

// conSaldoPrecedente finds the row by this flag, then clears both the flag and the caveat once
// last year's balance is known.
void segnaPrimoAcconto(Scadenza &s, int anno)
{
    s.soloPrimoAcconto = true;
    s.avvertenza = avvertenzaPrimoAcconto(anno);
}

// a + b with each missing one counted as 0; none when both are missing.
std::optional<double> sommaScadenze(std::optional<double> a, std::optional<double> b)
{
    if (!a && !b)
        return std::nullopt;
    return a.value_or(0.0) + b.value_or(0.0);
}

// The amount when above half a cent, else none.
std::optional<double> sePositivoScadenze(double v)
{
    return v > 0.005 ? std::optional<double>(v) : std::nullopt;
}

// The INPS share H carried by each of the two income-tax rows: half of the
// contributions above the fixed part, never for a professional fund.
std::optional<double> quotaInpsScadenze(CassaInps cassa, double contributi, double fisso)
{
    // With contributions of 5000 and a fixed part of 4000, the 1000 above it is split into 500 on
    // each income-tax row. Contributions at or below the fixed part give no share.
    const double variabile = std::max(0.0, contributi - fisso);
    if (cassa == CassaInps::cassaProfessionale || variabile <= 0)
        return std::nullopt;
    return variabile / 2;
}

// The profile the flat-rate calendar assumes when there is none.
ProfiloCalcolo profiloPredefinitoScadenze(CassaInps cassa)
{
    ProfiloCalcolo p;
    p.coefficiente = 1;
    p.startup = false;
    p.cassaInps = cassa;
    p.altraTutela = false;
    p.riduzione35 = false;
    p.altriRedditi = 0;
    return p;
}

} // namespace

// Months past December roll over too, which righeRitenute relies on: month 13 of 2024 with day 16
// starts from 1 January 2025 and gives 16 January 2025. Day 31 of November gives 1 December.
// GiorniFiscali::slitta is applied last, so the final date can differ from the nominal one.
QDateTime ScadenzeBuilder::_giorno(int anno, int mese, int giorno)
{
    // QDate refuses 31 November: count the days from the 1st instead, so a
    // day past the month's end rolls into the next month.
    const QDate primo = QDate(anno, 1, 1).addMonths(mese - 1);
    return GiorniFiscali::slitta(primo.addDays(giorno - 1)).startOfDay();
}

// The sort is stable, so rows due on the same day keep the order in which they were added; in the
// calendars the income-tax rows therefore come before INPS rows of the same date.
QList<Scadenza> ScadenzeBuilder::ordina(QList<Scadenza> righe)
{
    std::stable_sort(righe.begin(), righe.end(), [](const Scadenza &a, const Scadenza &b) { return a.data < b.data; });
    return righe;
}

QList<Scadenza> ScadenzeBuilder::build(int anno, const std::optional<ProfiloCalcolo> &calcolo, CassaInps cassa,
                                       const RatesConfig &rates, const std::optional<EsitoFiscale> &esito)
{
    const double fisso = TaxEngine::fissoAnnuo(calcolo.value_or(profiloPredefinitoScadenze(cassa)), rates);
    // Without an outcome the contributions are taken as equal to the fixed part, so the variable
    // share is empty and the two income-tax rows carry no amount. The fixed instalments below are
    // still priced, which is what _rateFisseInps needs.
    const std::optional<double> h = quotaInpsScadenze(cassa, esito ? esito->contributi : fisso, fisso);
    // The fixed part is paid in four equal instalments: 4400 a year makes 1100 each, three dated
    // in anno and the fourth in anno + 1.
    const double rata = fisso / 4;
    const QString descrizione = QStringLiteral("imposta sostitutiva") + (h ? kScadenzeInpsStima : QString());

    QList<Scadenza> out;
    const std::optional<double> acconto1 = esito ? std::optional<double>(esito->primoAcconto) : std::nullopt;
    Scadenza primo = rigaScadenze(_giorno(anno, rates.saldoMese, rates.saldoGiorno),
                                  QStringLiteral("Saldo %1 + 1° acconto %2").arg(anno - 1).arg(anno), descrizione,
                                  sommaScadenze(acconto1, h), TipoScadenza::imposta);
    // The two shares are stored beside their sum because saldoAnnoPrecedente splits an unpaid
    // remainder in the proportion of inps to importo.
    primo.imposta = acconto1;
    primo.inps = h;
    segnaPrimoAcconto(primo, anno);
    out << primo;

    const std::optional<double> acconto2 = esito ? std::optional<double>(esito->secondoAcconto) : std::nullopt;
    Scadenza secondo =
        rigaScadenze(_giorno(anno, rates.acconto2Mese, rates.acconto2Giorno), QStringLiteral("2° acconto"), descrizione,
                     sommaScadenze(acconto2, h), TipoScadenza::imposta);
    secondo.imposta = acconto2;
    secondo.inps = h;
    out << secondo;

    if (cassa == CassaInps::artigiani || cassa == CassaInps::commercianti) {
        // This is the fourth instalment of the year before. It has no amount, since the fixed part
        // computed here is that of anno.
        Scadenza precedente = rigaScadenze(_giorno(anno, rates.inpsR4Mese, rates.inpsR4Giorno),
                                           QStringLiteral("INPS fissa — 4ª rata %1").arg(anno - 1),
                                           QStringLiteral("saldo del contributo minimale dell'anno precedente"),
                                           std::nullopt, TipoScadenza::inpsFissa);
        // saldoAnnoPrecedente skips rows with this flag, so that the instalment is not counted
        // among the year's own deadlines.
        precedente.annoPrecedente = true;
        out << precedente;
        out << rigaScadenze(_giorno(anno, rates.inpsR1Mese, rates.inpsR1Giorno), QStringLiteral("INPS fissa — 1ª rata"),
                            kScadenzeMinimale, rata, TipoScadenza::inpsFissa);
        out << rigaScadenze(_giorno(anno, rates.inpsR2Mese, rates.inpsR2Giorno), QStringLiteral("INPS fissa — 2ª rata"),
                            kScadenzeMinimale, rata, TipoScadenza::inpsFissa);
        out << rigaScadenze(_giorno(anno, rates.inpsR3Mese, rates.inpsR3Giorno), QStringLiteral("INPS fissa — 3ª rata"),
                            kScadenzeMinimale, rata, TipoScadenza::inpsFissa);
        // Dated in the following year, so the returned list reaches beyond anno. The calendar of
        // anno + 1 shows the same deadline as its annoPrecedente row.
        out << rigaScadenze(_giorno(anno + 1, rates.inpsR4Mese, rates.inpsR4Giorno),
                            QStringLiteral("INPS fissa — 4ª rata"), kScadenzeMinimale, rata, TipoScadenza::inpsFissa);
    }
    if (cassa == CassaInps::cassaProfessionale) {
        const std::optional<double> contributi = esito ? std::optional<double>(esito->contributi) : std::nullopt;
        // An income of 0 when there is no outcome keeps _rigaContributoCassa from declaring the
        // user below the allowance; it asks for the year's revenue instead.
        out << _scadenzeCassaProfessionale(anno, contributi, calcolo, rates, esito ? esito->redditoLordo : 0.0);
    }
    return ordina(out);
}

QList<Scadenza> ScadenzeBuilder::buildOrdinario(int anno, const std::optional<ProfiloCalcolo> &calcolo, CassaInps cassa,
                                                const EsitoOrdinario &esito, const RatesConfig &rates)
{
    // Without a profile there is no fixed part to subtract, so all the estimated contributions
    // count as variable.
    const double fisso = calcolo ? TaxEngine::fissoAnnuo(*calcolo, rates) : 0.0;
    const std::optional<double> h = quotaInpsScadenze(cassa, esito.contributi, fisso);
    const double irpef = esito.irpef + esito.addizionali;
    // The tax is split 40/60 between the two dates: 10000 of IRPEF and surcharges gives 4000 and
    // 6000. The INPS share is added in equal halves instead. A tax part of half a cent or less is
    // left empty, and the row then shows the INPS share alone, if there is one.
    const std::optional<double> t1 = sePositivoScadenze(0.4 * irpef);
    const std::optional<double> t2 = sePositivoScadenze(0.6 * irpef);
    const QString descrizione = QStringLiteral("IRPEF e addizionali") + (h ? kScadenzeInpsStima : QString());

    QList<Scadenza> out;
    Scadenza primo = rigaScadenze(_giorno(anno, rates.saldoMese, rates.saldoGiorno),
                                  QStringLiteral("Saldo %1 + 1° acconto IRPEF %2").arg(anno - 1).arg(anno), descrizione,
                                  sommaScadenze(t1, h), TipoScadenza::imposta);
    primo.imposta = t1;
    primo.inps = h;
    segnaPrimoAcconto(primo, anno);
    out << primo;

    Scadenza secondo =
        rigaScadenze(_giorno(anno, rates.acconto2Mese, rates.acconto2Giorno), QStringLiteral("2° acconto IRPEF"),
                     descrizione, sommaScadenze(t2, h), TipoScadenza::imposta);
    secondo.imposta = t2;
    secondo.inps = h;
    out << secondo;

    out << _rateFisseInps(anno, cassa, rates, calcolo);
    if (cassa == CassaInps::cassaProfessionale)
        out << _scadenzeCassaProfessionale(anno, esito.contributi, calcolo, rates, esito.utile);
    return ordina(out);
}

QList<Scadenza> ScadenzeBuilder::buildSocieta(int anno, const EsitoSocieta &esito, const RatesConfig &rates)
{
    // Revenue and costs both at zero are read as missing data, not as a year that breaks even.
    // With any figure present, a profit of half a cent or less counts as a loss: revenue 100 and
    // costs 150 do, and so do 100 and 100.
    const bool nessunDato = std::fabs(esito.ricavi) < 0.005 && std::fabs(esito.costi) < 0.005;
    const bool perdita = !nessunDato && esito.utile <= 0.005;
    const QString senzaDati = QStringLiteral("Serve il bilancio dell'anno, o le fatture, per la stima");
    const QString inPerdita = QStringLiteral("Nessun acconto dovuto: l'anno chiude in perdita");
    // Missing data is tested first, so the user is asked for figures before being told that no
    // advance is due.
    const auto descrizione = [&](const QString &stima) { return nessunDato ? senzaDati : perdita ? inPerdita : stima; };
    const double imposte = esito.ires + esito.irap;

    Scadenza primo = rigaScadenze(_giorno(anno, rates.saldoMese, rates.saldoGiorno),
                                  QStringLiteral("Saldo %1 + 1° acconto IRES/IRAP %2").arg(anno - 1).arg(anno),
                                  descrizione(QStringLiteral("IRES 24% e IRAP (stima)")),
                                  sePositivoScadenze(0.4 * imposte), TipoScadenza::imposta);
    // Set for a loss but not for missing data. conSaldoPrecedente turns it off again on this row
    // when last year left something to pay.
    primo.promemoria = perdita;
    segnaPrimoAcconto(primo, anno);

    Scadenza secondo = rigaScadenze(
        _giorno(anno, rates.acconto2Mese, rates.acconto2Giorno), QStringLiteral("2° acconto IRES/IRAP"),
        descrizione(QStringLiteral("IRES e IRAP (stima)")), sePositivoScadenze(0.6 * imposte), TipoScadenza::imposta);
    secondo.promemoria = perdita;
    return ordina({primo, secondo});
}

QList<Scadenza> ScadenzeBuilder::_rateFisseInps(int anno, CassaInps cassa, const RatesConfig &rates,
                                                const std::optional<ProfiloCalcolo> &calcolo)
{
    if (cassa != CassaInps::artigiani && cassa != CassaInps::commercianti)
        return {};
    QList<Scadenza> out;
    // Runs the flat-rate builder without an outcome and keeps its fixed INPS rows, so dates and
    // amounts of the instalments are defined in one place. The row for the previous year's fourth
    // instalment is of the same type and comes along.
    for (const Scadenza &s : build(anno, calcolo, cassa, rates))
        if (s.tipo == TipoScadenza::inpsFissa)
            out << s;
    return out;
}

QList<Scadenza> ScadenzeBuilder::_scadenzeCassaProfessionale(int anno, std::optional<double> contributi,
                                                             const std::optional<ProfiloCalcolo> &calcolo,
                                                             const RatesConfig &rates, double reddito)
{
    // The fund is found through the id in the profile. If there is no profile or no fund for that
    // id, the result is the one generic row that asks the user to choose.
    const std::optional<CassaProfessionale> cassa =
        calcolo ? rates.cassaProfessionale(calcolo->cassaProfessionaleId) : std::nullopt;
    QList<Scadenza> out{_rigaContributoCassa(anno, contributi, calcolo, cassa, reddito)};
    // A month or day of 0 means that the fund has no declaration date. It must be caught here,
    // because _giorno would count a month 0 back into December of the year before.
    if (cassa && cassa->dichiarazioneMese > 0 && cassa->dichiarazioneGiorno > 0) {
        Scadenza d =
            rigaScadenze(_giorno(anno, cassa->dichiarazioneMese, cassa->dichiarazioneGiorno),
                         cassa->dichiarazioneNome + QStringLiteral(" — ") + _soloSigla(cassa->nome),
                         QStringLiteral("dichiara il reddito alla cassa: senza, il contributo non viene calcolato"),
                         std::nullopt, TipoScadenza::inpsVariabile);
        d.promemoria = true;
        out << d;
    }
    return out;
}

Scadenza ScadenzeBuilder::_rigaContributoCassa(int anno, std::optional<double> contributi,
                                               const std::optional<ProfiloCalcolo> &calcolo,
                                               const std::optional<CassaProfessionale> &cassa, double reddito)
{
    // With no fund there is no due date to read, so 31 October stands in for it.
    if (!cassa)
        return rigaScadenze(_giorno(anno, 10, 31), QStringLiteral("Contributi cassa professionale"),
                            QStringLiteral("Scegli la tua cassa nel Profilo per avere la stima"), std::nullopt,
                            TipoScadenza::inpsVariabile);

    // A missing contribution and one of half a cent or less are treated alike from here on; the
    // income then decides which of the two texts applies.
    const std::optional<double> c = contributi ? sePositivoScadenze(*contributi) : std::nullopt;
    double franchigia = 0;
    // With allowances of 1000 for the young and 2500 for adults and a threshold of 35, age 34
    // gives 1000 and age 35 gives 2500. An unknown age takes the lower one, 1000. If one of the
    // two is 0, an unknown age gives 0 and the allowance branch below is not taken.
    if (cassa->franchigiaGiovani != 0 || cassa->franchigiaAdulti != 0) {
        if (!calcolo || !calcolo->eta)
            franchigia = std::min(cassa->franchigiaGiovani, cassa->franchigiaAdulti);
        else
            franchigia = *calcolo->eta < cassa->etaSoglia ? cassa->franchigiaGiovani : cassa->franchigiaAdulti;
    }
    const QDateTime data = _giorno(anno, cassa->scadenzaMese, cassa->scadenzaGiorno);

    // All three conditions are needed: income is known, the fund has an allowance, and no
    // contribution came out. The amount is then a definite 0 and the row a reminder, whereas
    // without income the row below keeps an empty amount.
    if (!c && franchigia > 0 && reddito > 0) {
        Scadenza s =
            rigaScadenze(data, QStringLiteral("Contributi ") + _soloSigla(cassa->nome),
                         QStringLiteral("sotto la franchigia di %1 già coperta dal contributo fisso di iscrizione")
                             .arg(_euro(franchigia)),
                         0.0, TipoScadenza::inpsVariabile);
        s.promemoria = true;
        return s;
    }

    QString descrizione;
    if (!c) {
        descrizione = QStringLiteral("Serve il fatturato dell'anno per la stima");
    } else {
        const QStringList &piani = cassa->rateizzazioni;
        const QString rate = piani.isEmpty()     ? QStringLiteral("di norma rateizzabile")
                             : piani.size() == 1 ? QStringLiteral("rateizzabile ") + piani.first()
                                                 : QStringLiteral("rateizzabile in %1 modi").arg(piani.size());
        descrizione = QStringLiteral("stima sul reddito dell'anno, ") + rate;
    }
    return rigaScadenze(data, QStringLiteral("Contributi ") + cassa->nome, descrizione, c, TipoScadenza::inpsVariabile);
}

QString ScadenzeBuilder::_soloSigla(const QString &nome)
{
    // "ABC (Nome esteso)" becomes "ABC". A name that starts with the parenthesis is kept whole,
    // because cutting it at position 0 would leave an empty title.
    const qsizetype parentesi = nome.indexOf(QLatin1Char('('));
    return parentesi > 0 ? nome.left(parentesi).trimmed() : nome.trimmed();
}

QString ScadenzeBuilder::_euro(double importo)
{
    // Works on whole cents so that the integer and decimal parts come from the same rounded
    // number. -1234567.5 gives 123456750 cents and prints as "-1.234.567,50 €". The dots go in
    // from the right, which keeps the positions still to be visited valid. The sign is dropped
    // when the amount rounds to zero, so "-0,00 €" cannot appear.
    const qint64 centesimi = inCentesimi(std::fabs(importo));
    QString interi = QString::number(centesimi / 100);
    for (qsizetype i = interi.size() - 3; i > 0; i -= 3)
        interi.insert(i, QLatin1Char('.'));
    const QString segno = importo < 0 && centesimi > 0 ? QStringLiteral("-") : QString();
    return segno + interi + QLatin1Char(',') + QStringLiteral("%1").arg(centesimi % 100, 2, 10, QLatin1Char('0')) +
           QStringLiteral(" €");
}

std::optional<Scadenza> ScadenzeBuilder::rigaIva(const PeriodoIva &p)
{
    const double dovuto = p.daVersare + p.interessi;
    // A period that closes in credit still gets a row, with amount 0, and so does the
    // annual-balance quarter even when nothing is due. Other periods with neither debt nor credit
    // give no row.
    if (dovuto <= 0 && p.credito <= 0 && !p.saldoAnnuale)
        return std::nullopt;

    QString titolo;
    QString descrizione;
    if (p.acconto) {
        // The label is the whole title here, and codiceTributo recognises the advance by the words
        // "acconto iva" in that title.
        titolo = p.etichetta;
        descrizione = QStringLiteral("metodo storico, 88% dell'ultimo versamento dell'anno prima (stima)");
    } else if (p.saldoAnnuale && !p.annoPrecedente) {
        titolo = QStringLiteral("IVA %1 (saldo annuale)").arg(p.etichetta);
        descrizione = QStringLiteral("confluisce nel saldo IVA annuale");
    } else {
        // Ordinary periods come here, and so does last year's fourth quarter, which is payable now
        // and therefore shows its breakdown. With 400 to pay and 4 of interest the row's amount is
        // 404.
        titolo = QStringLiteral("IVA ") + p.etichetta;
        if (p.saldoAnnuale)
            titolo += QStringLiteral(" (saldo annuale)");
        QStringList parti{QStringLiteral("debito ") + euro2(p.ivaDebito),
                          QStringLiteral("credito ") + euro2(p.ivaCredito)};
        if (p.creditoPrecedente > 0.005)
            parti << QStringLiteral("credito precedente ") + euro2(p.creditoPrecedente);
        if (p.interessi > 0)
            parti << QStringLiteral("magg. 1% ") + euro2(p.interessi);
        descrizione = parti.join(QStringLiteral(" · "));
    }
    // This year's fourth quarter is paid next year, with the annual balance;
    // last year's is paid now.
    const std::optional<double> importo =
        p.saldoAnnuale && !p.annoPrecedente ? std::nullopt : std::optional<double>(dovuto > 0 ? dovuto : 0.0);
    return rigaScadenze(p.scadenza.startOfDay(), titolo, descrizione, importo, TipoScadenza::iva);
}

QList<Scadenza> ScadenzeBuilder::righeRitenute(int anno, const QList<ScadenzaFattura> &passive)
{
    QList<Scadenza> out;
    for (const ScadenzaFattura &p : passive) {
        if (p.ritenuta <= 0.005 || p.isNotaCredito() || !p.saldata())
            continue;
        // The payment date is preferred; failing that, the last entry in the list of part payments
        // is used. An invoice with neither is skipped, as its due date could not be worked out.
        std::optional<QDateTime> pagata = p.dataPagamento;
        if (!pagata && !p.acconti.isEmpty())
            pagata = p.acconti.last().data;
        if (!pagata)
            continue;
        // The month is decided on the local day: a payment stored as 31 January 23:30 UTC falls on
        // 1 February in Italy and is due in March, not February.
        const QDate giorno = pagata->toLocalTime().date();
        const QDateTime scade = _giorno(giorno.year(), giorno.month() + 1, 16);
        // The filter is on the year of the due date, not of the payment. An invoice paid in
        // December 2023 is due in January 2024 and so appears among the rows of 2024, which means
        // that passive has to include the previous December's payments.
        if (scade.date().year() != anno)
            continue;
        QString chi = p.controparte.trimmed();
        if (const QString n = p.numero.value_or(QString()).trimmed(); !n.isEmpty())
            chi += QStringLiteral(" n. ") + n;
        out << rigaScadenze(scade, QStringLiteral("Ritenuta d'acconto · ") + chi,
                            QStringLiteral("trattenuta sulla fattura pagata il %1: la versi tu con l'F24")
                                .arg(giorno.toString(QStringLiteral("dd/MM/yyyy"))),
                            p.ritenuta, TipoScadenza::imposta);
    }
    return out;
}

// Rows keep the order of the periods and are not sorted here; periods for which rigaIva returns
// none are dropped.
QList<Scadenza> ScadenzeBuilder::righeIva(const QList<PeriodoIva> &periodi)
{
    QList<Scadenza> out;
    for (const PeriodoIva &p : periodi)
        if (const auto riga = rigaIva(p))
            out << *riga;
    return out;
}

QString codiceTributo(const Scadenza &riga)
{
    // The title is lowered once, so the words searched for must be written in lower case.
    const QString t = riga.titolo.toLower();
    const auto ha = [&t](const char *parola) { return t.contains(QString::fromUtf8(parola)); };
    switch (riga.tipo) {
    case TipoScadenza::iva:
        if (ha("acconto iva"))
            return QStringLiteral("6013 / 6035");
        if (ha("1°") && ha("trimestre"))
            return QStringLiteral("6031");
        if (ha("2°") && ha("trimestre"))
            return QStringLiteral("6032");
        if (ha("3°") && ha("trimestre"))
            return QStringLiteral("6033");
        // Tested after the first three quarters and before the fallback, so last year's fourth
        // quarter, whose title ends in "(saldo annuale)", gets 6099. Titles that match nothing
        // above, such as monthly periods, get the generic range.
        if (ha("saldo"))
            return QStringLiteral("6099");
        return QStringLiteral("6001-6012");
    case TipoScadenza::inpsFissa:
        return QStringLiteral("INPS");
    case TipoScadenza::inpsVariabile:
        return QStringLiteral("—");
    case TipoScadenza::imposta:
        break;
    }
    // This must come first among the tax rows: the title contains the supplier's name, and a name
    // that happens to include "ires" or "saldo" would otherwise select another code.
    if (ha("ritenuta"))
        return QStringLiteral("1040");
    // IRES and IRPEF are tested before "saldo" because their first rows also begin with that word.
    // "Saldo 2023 + 1° acconto IRES/IRAP 2024" has no "2°" and gets the first-advance codes.
    if (ha("ires"))
        return ha("2°") ? QStringLiteral("2002 / 3813") : QStringLiteral("2001 / 2003 · IRAP 3800");
    if (ha("irpef"))
        return ha("2°") ? QStringLiteral("4034") : QStringLiteral("4001 / 4033");
    // What is left are the flat-rate titles: "Saldo 2023 + 1° acconto 2024" gives 1792 / 1790 and
    // "2° acconto" gives 1791.
    if (ha("saldo"))
        return QStringLiteral("1792 / 1790");
    if (ha("2°"))
        return QStringLiteral("1791");
    return QStringLiteral("1790");
}
