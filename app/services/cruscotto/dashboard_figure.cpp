/*
 * Turns revenue, costs, tax rates, deadlines and F24 payments into dashboard amounts and their
 * Italian texts. The three estimates (flat rate, company, ordinary) follow one path: run a tax
 * engine, build the year's calendar, then add last year's balance to the total due. figureHero
 * takes such a total and calendar, subtracts deposits and paid forms, and words what remains. Time
 * enters only through adesso, which is reduced to a local date wherever days are counted.
 * CampoPrecompilato is the one object here that changes between calls.
 */
#include "services/cruscotto/dashboard_figure.h"

#include "arrotondamento.h"
#include "services/tasse/copertura_scadenze.h"
#include "services/tasse/scadenze_builder.h"
#include "utils/numero_italiano.h"

#include <QDate>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace {

// One cent, in euros: an amount at or below this counts as nothing left to pay, so rounding
// remainders do not keep a deadline open.
constexpr double kFigureSoglia = 0.01;

QColor figureRosso()
{
    return QColor(0xFF, 0x6E, 0x6E);
}
QColor figureAmbra()
{
    return QColor(0xFF, 0xB4, 0x50);
}
QColor figureVerde()
{
    return QColor(0x45, 0xD4, 0x83);
}

int figurePercentuale(double aliquota)
{
    return int(std::round(aliquota * 100));
}

// The first row of this year's then next year's calendar that is today or later.
std::optional<Scadenza> figurePrimaDaOggi(const std::function<QList<Scadenza>(int)> &calendario,
                                          const QDateTime &adesso)
{
    const int anno = adesso.toLocalTime().date().year();
    // Next year's calendar is built only when this year's has no row left. The first match in list
    // order wins, so it is the nearest deadline only if the calendar is sorted by date.
    for (int a : {anno, anno + 1})
        for (const Scadenza &s : calendario(a))
            if (s.giorniMancanti(adesso) >= 0)
                return s;
    return std::nullopt;
}

bool figureCarattereImporto(QChar c)
{
    // The comparison admits ASCII digits only, where QChar::isDigit would also take digits of
    // other scripts. A minus sign is dropped too.
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') || c == QLatin1Char(',');
}

} // namespace

// ------------------------------------------------------------ typed amounts

std::optional<double> vtImporto(const QString &testo)
{
    if (testo.trimmed().isEmpty())
        return 0.0;
    return NumeroItaliano::leggi(testo);
}

const QList<VtFormatterImporto> &vtImportoFormatters()
{
    static const QList<VtFormatterImporto> regole{
        [](const QString &, const QString &dopo) {
            QString t;
            t.reserve(dopo.size());
            for (QChar c : dopo)
                if (figureCarattereImporto(c))
                    t += c;
            return t;
        },
        [](const QString &prima, const QString &dopo) {
            // Points and commas are counted together: going from "1.234" to "1.234,5" gives two
            // separators, so the field stays at "1.234".
            const qsizetype separatori = dopo.count(QLatin1Char('.')) + dopo.count(QLatin1Char(','));
            return separatori >= 2 ? prima : dopo;
        },
    };
    return regole;
}

QString vtApplicaFormatters(const QString &prima, const QString &dopo)
{
    QString t = dopo;
    // Each rule sees the previous rule's output as the new text, but the untouched earlier text as
    // prima.
    for (const VtFormatterImporto &regola : vtImportoFormatters())
        t = regola(prima, t);
    return t;
}

namespace DashboardFigure {

qint64 intero(double importo)
{
    // Rounding twice can change the result: 1234.496 becomes 1234.50 and then 1235, while rounding
    // it once would give 1234.
    return qint64(std::round(arrotondaCentesimi(importo)));
}

QString euroCompatto(double importo)
{
    return euro(double(intero(importo)));
}

// ------------------------------------------------------------ flat rate

double frazioneAnno(const QDateTime &adesso)
{
    const QDate oggi = adesso.toLocalTime().date();
    const qint64 giorni = QDate(oggi.year(), 1, 1).daysTo(oggi);
    // The lower bound applies through 29 January (29/365 is about 0.079) and keeps early
    // projections in proportion: 1,000 on 1 January projects to 12,500 instead of 365,000. The
    // upper bound matters on the last day of a leap year, when 366/365 would exceed 1.
    return std::clamp(double(giorni + 1) / 365.0, 0.08, 1.0);
}

double proiezione(double ricavi, double frazione)
{
    return ricavi > 0 && frazione > 0 ? ricavi / frazione : 0;
}

PillolaLimite pillolaLimite(double ricavi, double limite, bool inSospeso)
{
    PillolaLimite p;
    const QString cifra = euroCompatto(limite);
    // Both comparisons are strict. With a limit of 85,000, revenue of 72,250 is still sotto,
    // 72,251 is vicino, 85,000 is still vicino and 85,001 is oltre. This test must come first,
    // since revenue over the limit also passes the 85% one.
    if (ricavi > limite) {
        p.stato = StatoLimite::oltre;
        p.etichetta = QStringLiteral("Limite %1 superato").arg(cifra);
        p.colore = figureRosso();
        p.icona = QStringLiteral("error");
    } else if (ricavi > 0.85 * limite) {
        p.stato = StatoLimite::vicino;
        p.etichetta = QStringLiteral("Vicino al limite %1").arg(cifra);
        p.colore = figureAmbra();
        p.icona = QStringLiteral("warning_amber");
    } else {
        p.stato = StatoLimite::sotto;
        p.etichetta =
            inSospeso ? QStringLiteral("Sotto il limite %1").arg(cifra) : QStringLiteral("Tutto sotto controllo");
        p.colore = figureVerde();
        p.icona = QStringLiteral("check_circle");
    }
    return p;
}

FigureForfettario figureForfettario(const ProfiloFiscale &profilo, double ricavi, const RatesConfig &rates,
                                    const QDateTime &adesso, const std::optional<SaldoPrecedente> &saldo)
{
    FigureForfettario f;
    const ProfiloCalcolo calcolo = profilo.toCalcolo();
    const TaxEngine motore(rates);
    f.esito = motore.calcola(calcolo, ricavi);
    f.percentuale = figurePercentuale(f.esito.aliquotaEffettiva);
    // A rate above 1 means that tax and contributions exceed the revenue itself; quota is then
    // held at 1.
    f.quotaFissa = f.esito.aliquotaEffettiva > 1;
    f.frazione = frazioneAnno(adesso);
    f.proiezione = proiezione(ricavi, f.frazione);
    // The projected revenue goes through the engine again instead of scaling the first result,
    // because fixed amounts do not grow with revenue.
    f.esitoProiezione = motore.calcola(calcolo, f.proiezione);
    f.limite = rates.limiteRicavi;
    f.oltreLimite = f.proiezione > f.limite;
    f.ricaviAttesi = std::max(0.0, f.proiezione - ricavi);
    // Taken from the whole percentage, so the share agrees with the number in percentuale: a rate
    // of 0.267 gives 27 and then 0.27, not 0.267.
    f.quota = f.quotaFissa ? 1.0 : f.percentuale / 100.0;
    f.prossima = _prossima(f.esito, profilo.cassa, rates, calcolo, adesso, saldo);
    // Built from the result on today's revenue, not from the projection, as the rows behind
    // prossima are.
    f.calendario = conSaldoPrecedente(
        ScadenzeBuilder::build(adesso.toLocalTime().date().year(), calcolo, profilo.cassa, rates, f.esito), saldo);
    f.saldo = saldo;
    // The same balance is added to both totals, so they differ only by the tax on revenue still to
    // come. With a balance of 800, estimates of 5,000 and 9,000 become 5,800 and 9,800.
    const double daSaldare = saldo ? saldo->importo : 0.0;
    f.dovuto = arrotondaCentesimi(f.esito.totale + daSaldare);
    f.dovutoFineAnno = arrotondaCentesimi(f.esitoProiezione.totale + daSaldare);
    f.etichettaContributi = etichettaContributi(rates, profilo.cassa, profilo.cassaProfessionaleId);
    f.etichettaContributiCarta = etichettaContributi(rates, profilo.cassa, profilo.cassaProfessionaleId, 20);
    // Judged on actual revenue, while oltreLimite judges the projection, so the two can disagree.
    // inSospeso stays false here; a caller that knows of pending items has to call pillolaLimite
    // itself.
    f.pillola = pillolaLimite(ricavi, f.limite);
    return f;
}

std::optional<Scadenza> _prossima(const EsitoFiscale &esito, CassaInps cassa, const RatesConfig &rates,
                                  const ProfiloCalcolo &calcolo, const QDateTime &adesso,
                                  const std::optional<SaldoPrecedente> &saldo)
{
    const int corrente = adesso.toLocalTime().date().year();
    return figurePrimaDaOggi(
        [&](int anno) {
            const QList<Scadenza> righe = ScadenzeBuilder::build(anno, calcolo, cassa, rates, esito);
            // Last year's balance goes into the current year's rows only; adding it to next year's
            // calendar as well would present the same debt twice.
            return anno == corrente ? conSaldoPrecedente(righe, saldo) : righe;
        },
        adesso);
}

std::optional<Scadenza> _prossimaOrdinario(const EsitoOrdinario &esito, CassaInps cassa, const RatesConfig &rates,
                                           const ProfiloCalcolo &calcolo, const QDateTime &adesso,
                                           const std::optional<SaldoPrecedente> &saldo)
{
    const int corrente = adesso.toLocalTime().date().year();
    return figurePrimaDaOggi(
        [&](int anno) {
            const QList<Scadenza> righe = ScadenzeBuilder::buildOrdinario(anno, calcolo, cassa, esito, rates);
            // Same rule as in _prossima: only the current year's calendar carries the balance.
            return anno == corrente ? conSaldoPrecedente(righe, saldo) : righe;
        },
        adesso);
}

Scoperte _scoperte(const QList<Scadenza> &scadenze, const QList<F24Pagamento> &f24, const QDateTime &adesso)
{
    Scoperte out;
    if (scadenze.isEmpty())
        return out;
    // Coverage is looked up by position, so the loop below must walk this same list unfiltered.
    // Forms are not checked for payment here: the caller passes only paid ones. With no forms,
    // every deadline counts as fully uncovered.
    const std::optional<CoperturaScadenze> copertura =
        f24.isEmpty() ? std::nullopt : std::optional<CoperturaScadenze>(abbinaF24AlleScadenze(f24, scadenze));
    const QDate oggi = adesso.toLocalTime().date();
    for (int i = 0; i < scadenze.size(); ++i) {
        const Scadenza &s = scadenze.at(i);
        // Rows without an amount are skipped inside the loop, not removed beforehand, which keeps
        // i aligned with the coverage.
        if (!s.importo)
            continue;
        // A deadline of 1,000 with 400 covered leaves 600; one covered to within a cent is passed
        // over.
        const double scoperto = *s.importo - (copertura ? copertura->copertoDi(i) : 0.0);
        if (scoperto <= kFigureSoglia)
            continue;
        // Past deadlines count here too, unlike for prossima, so ultima can be set while prossima
        // is empty.
        if (!out.ultima || s.data > *out.ultima)
            out.ultima = s.data;
        const QDate giorno = s.data.toLocalTime().date();
        // Days are compared, not times, so a deadline due today still qualifies. On equal days the
        // earlier row in the list stays. prossima and importo must change together, as importo
        // belongs to that row.
        if (giorno >= oggi && (!out.prossima || giorno < out.prossima->data.toLocalTime().date())) {
            out.prossima = s;
            out.importo = scoperto;
        }
    }
    return out;
}

// ------------------------------------------------------------ hero

FigureHero figureHero(double dovuto, const QList<Scadenza> &scadenze, double ricaviAttesi, double quota,
                      double accantonato, const QList<F24Pagamento> &f24Anno, const QDateTime &adesso, bool rateFisse,
                      std::optional<double> dovutoFineAnno, const QString &nota)
{
    FigureHero h;
    h.accantonato = arrotondaCentesimi(accantonato);
    // Unpaid forms are left out before any matching, as they cover nothing yet.
    QList<F24Pagamento> pagati;
    for (const F24Pagamento &p : f24Anno)
        if (p.pagato)
            pagati << p;
    // Rows flagged annoPrecedente are left out of both the matching and the search for uncovered
    // deadlines, so a payment is never matched to one of them here.
    QList<Scadenza> correnti;
    for (const Scadenza &s : scadenze)
        if (!s.annoPrecedente)
            correnti << s;
    double sistemato = h.accantonato;
    if (!pagati.isEmpty() && !correnti.isEmpty())
        sistemato += abbinaF24AlleScadenze(pagati, correnti).totaleCoperto();
    h.sistemato = arrotondaCentesimi(sistemato);
    // With 5,000 due, 1,500 deposited and 1,000 covered by paid forms, 2,500 remains. A surplus
    // gives 0, not a negative amount.
    h.residuo = arrotondaCentesimi(std::max(0.0, dovuto - h.sistemato));
    // Requiring an amount due keeps a year with nothing to pay from being announced as covered.
    h.tuttoCoperto = dovuto > 0 && h.residuo <= kFigureSoglia;
    h.scoperte = _scoperte(correnti, pagati, adesso);
    // Negative when the latest uncovered deadline has passed, and 0 when there is none; in both
    // cases the months below fall back to 1.
    h.giorni = h.scoperte.ultima ? int(adesso.toLocalTime().date().daysTo(h.scoperte.ultima->toLocalTime().date())) : 0;
    // 30.44 is the average length of a month in days. 91 days give about 2.99 months, while 10
    // days are raised to 1, so the monthly figure never exceeds the whole residual.
    h.mesi = h.giorni > 0 ? std::clamp(h.giorni / 30.44, 1.0, 24.0) : 1.0;
    // What is still to come must also carry its own tax: the share reaches
    // the year-end amount, not only today's.
    if (ricaviAttesi > 1) {
        // The target never drops below what is already due today, even if the projection is lower.
        // With 9,000 due at year end, 3,000 set aside and 20,000 still expected, the share is 30
        // per 100. Expected revenue of 1 or less gives no share, which avoids dividing by almost
        // nothing.
        const double fineAnno = std::max(dovuto, dovutoFineAnno.value_or(dovuto));
        h.per100 = arrotondaCentesimi(std::max(0.0, fineAnno - h.sistemato) / ricaviAttesi * 100);
    }

    QString c;
    // A share above 100 cannot be taken out of each 100 collected, so this advice is omitted and
    // the closing sentence further down explains why.
    if (h.per100 && *h.per100 <= 100)
        c += QStringLiteral("Di ogni ") + euro(100) +
             QStringLiteral(" che incassi da qui a fine anno, mettine da parte ") + euro2(*h.per100) +
             QStringLiteral(". ");
    c += QStringLiteral("Sono circa ") + euro(h.residuo / h.mesi) + QStringLiteral(" al mese");
    if (h.scoperte.ultima) {
        const QDate d = h.scoperte.ultima->toLocalTime().date();
        c += QStringLiteral(" fino al %1/%2/%3").arg(d.day()).arg(d.month()).arg(d.year());
    }
    c += QStringLiteral(".");
    if (h.per100 && *h.per100 > 100)
        c += rateFisse ? QStringLiteral(" È più di quanto prevedi di incassare: sono le rate fisse della tua cassa, si "
                                        "versano comunque.")
                       : QStringLiteral(" È più di quanto prevedi di incassare: saldo e acconti si calcolano su quanto "
                                        "hai già incassato e si versano comunque.");
    // The caption is kept as it is in every case, while testo below may replace it or extend it.
    h.didascalia = c;

    h.occhiello = h.sistemato <= kFigureSoglia ? QStringLiteral("Metti da parte ad oggi")
                                               : QStringLiteral("Ti resta da mettere da parte");
    h.valore = euro(h.residuo);
    if (h.tuttoCoperto)
        h.testo = QStringLiteral("Hai già coperto tutto il dovuto dell'anno: ") + euro(h.sistemato) +
                  QStringLiteral(" fra accantonamenti e F24.");
    else if (h.sistemato <= kFigureSoglia)
        h.testo = c;
    else
        h.testo = c + QStringLiteral(" Su ") + euro(dovuto) + QStringLiteral(" ne hai già sistemati ") +
                  euro(h.sistemato) + QStringLiteral(".");
    // Appended after all three variants of the text, the fully covered one included.
    if (!nota.isEmpty())
        h.testo += QLatin1Char(' ') + nota;
    h.progresso = std::clamp(quota, 0.0, 1.0);
    return h;
}

// ------------------------------------------------------------ company, ordinary

StimaSocieta stimaSocieta(double ricavi, double costi, const RatesConfig &rates, const QDateTime &adesso,
                          const std::optional<SaldoPrecedente> &saldo)
{
    StimaSocieta s;
    // The taxes depend on revenue and costs alone; rates are used only to build the calendar.
    s.esito = SocietaEngine::calcola(ricavi, costi);
    s.percentuale = figurePercentuale(s.esito.aliquotaEffettiva);
    s.calendario =
        conSaldoPrecedente(ScadenzeBuilder::buildSocieta(adesso.toLocalTime().date().year(), s.esito, rates), saldo);
    s.dovuto = arrotondaCentesimi(s.esito.totale + (saldo ? saldo->importo : 0.0));
    return s;
}

StimaOrdinario stimaOrdinario(const ProfiloCalcolo &calcolo, const RatesConfig &rates, double ricavi, double costi,
                              const QDateTime &adesso, const std::optional<SaldoPrecedente> &saldo)
{
    StimaOrdinario s;
    s.esito = OrdinarioEngine::calcola(calcolo, rates, ricavi, costi);
    s.percentuale = figurePercentuale(s.esito.aliquotaEffettiva);
    // The fund comes from calcolo here, whereas the flat-rate path reads it from the profile; the
    // deadlines and labels below use the same source.
    s.prossima = _prossimaOrdinario(s.esito, calcolo.cassaInps, rates, calcolo, adesso, saldo);
    s.calendario = conSaldoPrecedente(
        ScadenzeBuilder::buildOrdinario(adesso.toLocalTime().date().year(), calcolo, calcolo.cassaInps, s.esito, rates),
        saldo);
    s.dovuto = arrotondaCentesimi(s.esito.totale + (saldo ? saldo->importo : 0.0));
    s.etichettaContributi = etichettaContributi(rates, calcolo.cassaInps, calcolo.cassaProfessionaleId);
    s.etichettaContributiCarta = etichettaContributi(rates, calcolo.cassaInps, calcolo.cassaProfessionaleId, 20);
    return s;
}

QString testoSaldoPrecedente(const std::optional<SaldoPrecedente> &saldo)
{
    // Uses the same one-cent threshold as the hero, so a rounding remainder is not announced as a
    // debt.
    if (!saldo || saldo->importo <= kFigureSoglia)
        return {};
    return QStringLiteral("Il saldo %1 ancora da versare, %2, è compreso.").arg(saldo->anno).arg(euro(saldo->importo));
}

QString testoPrecompilato(double figura)
{
    // Plain digits with no thousands separator ("85000"), which the field's input rules accept
    // unchanged.
    return figura > 0 ? QString::number(intero(figura)) : QString();
}

// The starting figure is remembered, so a first aggiorna with the same figure asks for no refill.
CampoPrecompilato::CampoPrecompilato(double figura) : m_figura(figura), m_iniziale(testoPrecompilato(figura)) {}

std::optional<QString> CampoPrecompilato::aggiorna(double figura)
{
    const double prima = m_figura;
    // Stored before the checks, so even a rejected figure becomes the new reference: after 100,
    // then 0, then 100 again, the last call refills the field because it is compared with 0.
    m_figura = figura;
    if (m_modificato || figura == prima || figura <= 0)
        return std::nullopt;
    return testoPrecompilato(figura);
}

// ------------------------------------------------------------ context maps

QVariantMap contestoForfettario(const ProfiloFiscale &profilo, double ricaviForfettario, const FigureForfettario &f)
{
    // Amounts are sent as whole numbers, while the coefficient and the limit go as they are. The
    // tax figure is this year's estimate alone, without last year's balance that f.dovuto
    // includes.
    return {
        {QStringLiteral("regime"), QStringLiteral("forfettario")},
        {QStringLiteral("coefficiente"), profilo.coefficiente},
        {QStringLiteral("cassaInps"), CassaInpsX::name(profilo.cassa)},
        {QStringLiteral("startup5pct"), profilo.startup},
        {QStringLiteral("ricaviAnnoCorrente"), intero(ricaviForfettario)},
        {QStringLiteral("impostaPiuInpsDaVersare"), intero(f.esito.totale)},
        {QStringLiteral("percentualeAccantonamento"), f.percentuale},
        {QStringLiteral("limiteRicavi"), f.limite},
    };
}

QVariantMap contestoSocieta(const std::optional<QString> &forma, double ricavi, double costi, const EsitoSocieta &esito)
{
    // A missing forma is stored as an explicit null, so the key is present in either case.
    return {
        {QStringLiteral("regime"), QStringLiteral("societa")},
        {QStringLiteral("forma"), forma ? QVariant(*forma) : QVariant::fromValue(nullptr)},
        {QStringLiteral("ricavi"), intero(ricavi)},
        {QStringLiteral("costi"), intero(costi)},
        {QStringLiteral("utile"), intero(esito.utile)},
        {QStringLiteral("ires"), intero(esito.ires)},
        {QStringLiteral("irap"), intero(esito.irap)},
    };
}

QVariantMap contestoOrdinario(double ricavi, double costi, const EsitoOrdinario &esito)
{
    // The keys differ from the field names: "reddito" carries utile and "inps" carries contributi.
    return {
        {QStringLiteral("regime"), QStringLiteral("ordinario")},
        {QStringLiteral("ricavi"), intero(ricavi)},
        {QStringLiteral("costi"), intero(costi)},
        {QStringLiteral("reddito"), intero(esito.utile)},
        {QStringLiteral("irpef"), intero(esito.irpef)},
        {QStringLiteral("inps"), intero(esito.contributi)},
    };
}

// ------------------------------------------------------------ receivables strip

int contaDaCompletare(const QList<ScadenzaFattura> &emesse)
{
    // An invoice counts once however many of the three details it lacks, and a settled one does
    // not count at all.
    int n = 0;
    for (const ScadenzaFattura &s : emesse)
        if (!s.saldata() && (!s.scadenzaNota || !s.importoNoto || !s.dataNota))
            ++n;
    return n;
}

QString testoScadenzeDaCompletare(int n)
{
    if (n <= 0)
        return {};
    // One invoice needs its own sentence, because the Italian verbs and pronouns change in the
    // plural.
    if (n == 1)
        return QStringLiteral("Una fattura emessa non ha la data di scadenza: senza quella non posso dirti se è in "
                              "ritardo. Aprila e indicala.");
    return QString::number(n) + QStringLiteral(" fatture emesse non hanno la data di scadenza: senza quella non posso "
                                               "dirti se sono in ritardo. Aprile e indicala.");
}

} // namespace DashboardFigure
