// What the deadlines screen computes from its eight lists and one "now":
// the calendar per regime and its sources, the totals, the next and overdue
// deadline, the tile states around today and across the spring clock change,
// the due-date wording of a form to pay, the tax-code hints, the lines of
// the year's summary, last year's balance and last year's closing VAT
// period due this year.
#include "tasse/tax_calendar/calendario_test.h"

#include "arrotondamento.h"
#include "screens/tasse/scadenze_screen.h"
#include "services/tasse/calendario_scadenze.h"
#include "services/tasse/scadenze_builder.h"
#include "test_registry.h"

#include <QTest>

#include <cmath>

namespace {

using calendario_test::f24Di;
using calendario_test::nbsp;
using calendario_test::quando;
using calendario_test::scadenzaDi;
using calendario_test::tributoDi;

// Income with its date marked as known.
Incasso incassoSchermo(const QDateTime &data, double importo)
{
    Incasso i;
    i.importo = importo;
    i.data = data;
    i.dataNota = true;
    return i;
}

// The total is net plus VAT. With emessa true the invoice counts as revenue and its VAT as owed;
// with false it is a cost and its VAT is deducted.
FatturaDoc fatturaSchermo(const QDateTime &data, double imponibile, bool emessa, double iva = 0)
{
    FatturaDoc f;
    f.data = data;
    f.imponibile = imponibile;
    f.iva = iva;
    f.importo = imponibile + iva;
    f.emessa = emessa;
    return f;
}

// Leaves the VAT periodicity unset, which means no VAT rows until a test sets it.
ProfiloFiscale profiloSchermo(TipoSoggetto tipo, CassaInps cassa = CassaInps::gestioneSeparata)
{
    ProfiloFiscale p;
    p.tipoSoggetto = tipo;
    p.cassa = cassa;
    return p;
}

// One row, its coverage by the paid forms and "now": a calendar of its own.
CalendarioScadenze unaRigaSchermo(const Scadenza &riga, const QDateTime &adesso, QList<F24Pagamento> pagati = {})
{
    CalendarioScadenze c;
    c.adesso = adesso;
    c.righe = {riga};
    c.pagati = std::move(pagati);
    // Coverage is computed last, from the calendar's own lists: the parameter pagati has been
    // moved from by now, and the match refers to forms and rows by their place in these lists.
    c.copertura = abbinaF24AlleScadenze(c.pagati, c.righe);
    return c;
}

// Turns a colour into a word so that a failed comparison is readable; a colour outside the five
// shows as its hex name.
QString nomeColoreSchermo(const QColor &c)
{
    if (c == ColoriScadenze::verde())
        return QStringLiteral("verde");
    if (c == ColoriScadenze::viola())
        return QStringLiteral("viola");
    if (c == ColoriScadenze::rosso())
        return QStringLiteral("rosso");
    if (c == ColoriScadenze::rosa())
        return QStringLiteral("rosa");
    if (c == ColoriScadenze::ambra())
        return QStringLiteral("ambra");
    return c.name();
}

// The default rates. Figures written out in the tests, such as the 2,790 of last year's company
// tax, hold only for these.
const RatesConfig kRatesSchermo;

} // namespace

// Most tests fill a FontiScadenze, pass it to calcolaCalendario with a year and a fixed "now", and
// check the calendar that comes back; no storage or real clock is involved. Where the amount due
// depends on the rates, a first calendar without forms supplies it and a second one is computed
// with the forms added.
class CalendarioSchermoTest : public QObject {
    Q_OBJECT

private slots:
    void senzaProfiloCalendarioForfettarioDiDefault()
    {
        const CalendarioScadenze c = calcolaCalendario({}, 2026, quando(2026, 3, 10, 9), kRatesSchermo);
        QCOMPARE(c.regime, TipoSoggetto::forfettario);
        QCOMPARE(c.cassa, CassaInps::gestioneSeparata);
        QVERIFY(!c.periodicitaIva);
        QVERIFY(c.periodi.isEmpty());
        // The two rows are there even with no data, but without amounts.
        QCOMPARE(c.righe.size(), 2);
        QCOMPARE(c.righe.at(0).titolo, QStringLiteral("Saldo 2025 + 1° acconto 2026"));
        QCOMPARE(c.righe.at(1).titolo, QStringLiteral("2° acconto"));
        QCOMPARE(c.totaleStimato, 0.0);
        QCOMPARE(c.daVersare, 0.0);
        QVERIFY(!c.haImporti());
        // A row without an amount is neither next nor overdue, although both dates are still
        // ahead.
        QVERIFY(!c.prossima && !c.arretrata);
    }

    void forfettarioStimatoSuIncassi()
    {
        FontiScadenze f;
        // Figures whose rows end in half cents.
        f.incassi = {incassoSchermo(quando(2026, 2, 3), 18000), incassoSchermo(quando(2026, 4, 9), 12500)};
        const CalendarioScadenze c = calcolaCalendario(f, 2026, quando(2026, 3, 10, 9), kRatesSchermo);
        QVERIFY(c.haImporti());
        QVERIFY(c.righe.at(0).importo && *c.righe.at(0).importo > 0);
        // The title promises last year's balance as well, but nothing is known of last year, so
        // the amount is only the first advance and the row says so.
        QVERIFY(c.righe.at(0).soloPrimoAcconto);
        // In cents, as each row shows its amount: the totals add up to the rows.
        const double centesimi0 = arrotondaCentesimi(*c.righe.at(0).importo);
        const double centesimi1 = arrotondaCentesimi(*c.righe.at(1).importo);
        // Each row is rounded before adding. Two rows of 10.004 show 10.00 each and must total
        // 20.00, while rounding their raw sum would give 20.01. The outer rounding only clears the
        // binary remainder of the addition.
        QCOMPARE(c.totaleStimato, arrotondaCentesimi(centesimi0 + centesimi1));
        QCOMPARE(c.daVersare, c.totaleStimato);
        QCOMPARE(c.riepilogo().totaleDaVersare, c.daVersare);
        // The value is an index into righe, so 0 means the first row and not "none".
        QCOMPARE(c.prossima, std::optional<int>(0));
        // The PDF rows carry the caveat of the first row.
        const QList<F24Riga> pdf = c.righePdf();
        QCOMPARE(pdf.size(), 2);
        QCOMPARE(pdf.at(0).codiceTributo, QStringLiteral("1792 / 1790"));
        QVERIFY(!pdf.at(0).avvertenza.isEmpty());
        QVERIFY(pdf.at(1).avvertenza.isEmpty());
    }

    void societaSenzaDati()
    {
        FontiScadenze f;
        f.profilo = profiloSchermo(TipoSoggetto::societa);
        const CalendarioScadenze c = calcolaCalendario(f, 2026, quando(2026, 3, 10, 9), kRatesSchermo);
        QCOMPARE(c.righe.size(), 2);
        // Without a balance sheet or invoices the amounts are absent, not zero, and the
        // description says what is needed for an estimate.
        QVERIFY(!c.righe.at(0).importo && !c.righe.at(1).importo);
        QCOMPARE(c.righe.at(0).descrizione, QStringLiteral("Serve il bilancio dell'anno, o le fatture, per la stima"));
        QCOMPARE(c.ricavi, 0.0);
        QVERIFY(!c.haImporti());
    }

    void bilancioSenzaRicaviUsaLeFatture()
    {
        FontiScadenze f;
        f.profilo = profiloSchermo(TipoSoggetto::societa);
        Bilancio altroAnno;
        // A balance sheet of another year with a conspicuous figure: if the year were ignored,
        // 999,999 would show up in the revenue.
        altroAnno.anno = QStringLiteral("2025");
        altroAnno.ricavi = 999999;
        Bilancio b;
        // The year is text and may carry spaces; it must still match 2026.
        b.anno = QStringLiteral(" 2026 ");
        // Revenue of 0 counts as not filled in, so revenue comes from the issued invoice. The
        // costs are filled in and stay at 5,000, not the 800 of the invoice received.
        b.ricavi = 0;
        b.costi = 5000;
        f.bilanci = {altroAnno, b};
        f.fattureAnno = {fatturaSchermo(quando(2026, 2, 1), 10000, true),
                         fatturaSchermo(quando(2026, 2, 2), 800, false)};
        const CalendarioScadenze c = calcolaCalendario(f, 2026, quando(2026, 3, 10, 9), kRatesSchermo);
        QCOMPARE(c.ricavi, 10000.0);
        QCOMPARE(c.costi, 5000.0);
        QCOMPARE(c.fonte, QStringLiteral("fatture 2026"));

        b.ricavi = 20000;
        // The list holds copies, so the changed b has to be put in again. Now that the balance
        // sheet has revenue, its 20,000 wins over the 10,000 of invoices.
        f.bilanci = {b};
        const CalendarioScadenze d = calcolaCalendario(f, 2026, quando(2026, 3, 10, 9), kRatesSchermo);
        QCOMPARE(d.ricavi, 20000.0);
        QCOMPARE(d.fonte, QStringLiteral("bilancio 2026"));
        QVERIFY(d.haImporti());
    }

    void righeIvaSoloConPeriodicita()
    {
        FontiScadenze f;
        f.profilo = profiloSchermo(TipoSoggetto::ordinario);
        // The first quarter owes 2,200 of VAT; the second has only a purchase and ends 220 in
        // credit.
        f.fattureAnno = {fatturaSchermo(quando(2026, 2, 10), 10000, true, 2200),
                         fatturaSchermo(quando(2026, 5, 10), 1000, false, 220)};
        // Invoices with VAT are not enough: without a periodicity there is no telling when it
        // falls due, so no VAT row appears.
        const CalendarioScadenze senza = calcolaCalendario(f, 2026, quando(2026, 3, 10, 9), kRatesSchermo);
        QVERIFY(senza.periodi.isEmpty());
        QVERIFY(!senza.periodicitaIva);

        f.profilo->periodicitaIva = PeriodicitaIva::trimestrale;
        const CalendarioScadenze con = calcolaCalendario(f, 2026, quando(2026, 3, 10, 9), kRatesSchermo);
        QVERIFY(!con.periodi.isEmpty());
        // Sorted by date, each VAT row still beside its own period.
        for (int i = 1; i < con.righe.size(); ++i)
            QVERIFY(con.righe.at(i - 1).data <= con.righe.at(i).data);
        // periodi is keyed by row index. Sorting moves the rows, so the keys must be assigned or
        // updated after it; a stale key would point at a tax row or at another quarter's date.
        for (auto it = con.periodi.cbegin(); it != con.periodi.cend(); ++it) {
            QCOMPARE(con.righe.at(it.key()).tipo, TipoScadenza::iva);
            QCOMPARE(con.righe.at(it.key()).data.date(), it->scadenza);
        }
        // The second quarter in credit keeps its row, "a credito".
        for (auto it = con.periodi.cbegin(); it != con.periodi.cend(); ++it)
            if (it->credito > 0 && !it->saldoAnnuale) {
                const StatoTile t = con.tile(it.key());
                QVERIFY(t.aCredito);
                QCOMPARE(t.etichetta, QStringLiteral("a credito"));
                QCOMPARE(nomeColoreSchermo(t.coloreEtichetta), QStringLiteral("verde"));
                // Only the label turns green for a credit; the badge keeps the violet of its own
                // state.
                QCOMPARE(nomeColoreSchermo(t.coloreBadge), QStringLiteral("viola"));
            }
    }

    void residuoDiUnCentesimo_data()
    {
        QTest::addColumn<double>("scoperto");
        QTest::addColumn<bool>("arretrata");
        QTest::addColumn<QString>("stato");
        // The tolerance is one cent: a form 0.02 short leaves the row overdue, one 0.01 short pays
        // it.
        QTest::newRow("due centesimi: scaduta") << 0.02 << true << "scaduta";
        QTest::newRow("un centesimo: pagata") << 0.01 << false << "pagata";
    }
    void residuoDiUnCentesimo()
    {
        QFETCH(double, scoperto);
        QFETCH(bool, arretrata);
        QFETCH(QString, stato);
        FontiScadenze f;
        f.incassi = {incassoSchermo(quando(2026, 2, 1), 40000)};
        const QDateTime adesso = quando(2026, 8, 1, 10);
        // Computed without forms, to learn what the first row asks for; the form is then made to
        // fall short of it by scoperto.
        const CalendarioScadenze prima = calcolaCalendario(f, 2026, adesso, kRatesSchermo);
        const double dovuto = *prima.righe.at(0).importo;
        f.f24Anno = {
            f24Di(prima.righe.at(0).data, dovuto - scoperto, {tributoDi("1792", dovuto - scoperto, "Erario")})};
        const CalendarioScadenze c = calcolaCalendario(f, 2026, adesso, kRatesSchermo);
        QCOMPARE(c.arretrata.has_value(), arretrata);
        if (arretrata)
            QCOMPARE(*c.arretrata, 0);
        QCOMPARE(c.tile(0).parola, stato);
        // The second row is next in both cases: an overdue first row is reported as arretrata and
        // not as prossima.
        QCOMPARE(c.prossima, std::optional<int>(1));
    }

    void tuttoCopertoEInRegola()
    {
        FontiScadenze f;
        f.incassi = {incassoSchermo(quando(2026, 2, 1), 40000)};
        // By 20 December both dates have passed, so anything left uncovered would show as overdue.
        const CalendarioScadenze prima = calcolaCalendario(f, 2026, quando(2026, 12, 20), kRatesSchermo);
        for (const Scadenza &s : prima.righe)
            f.f24Anno << f24Di(s.data, *s.importo, {tributoDi("1792", *s.importo, "Erario")});
        // A form still to pay is no payment.
        f.f24Anno << f24Di(quando(2026, 12, 16), 500, {tributoDi("1792", 500, "Erario")}, false);
        const CalendarioScadenze c = calcolaCalendario(f, 2026, quando(2026, 12, 20), kRatesSchermo);
        // Two and not three: the form still to pay is left out before any matching.
        QCOMPARE(c.pagati.size(), 2);
        QCOMPARE(c.daVersare, 0.0);
        QVERIFY(c.pagatoF24 > 0);
        QVERIFY(!c.prossima && !c.arretrata);
        QVERIFY(c.riepilogo().resta.isEmpty());
    }

    void statoDelleTessere_data()
    {
        QTest::addColumn<QDateTime>("scadenza");
        QTest::addColumn<QDateTime>("adesso");
        QTest::addColumn<QString>("parola");
        QTest::addColumn<QString>("colore");
        // Late in the evening the deadline is still "oggi": the day counts, not the hour.
        QTest::newRow("oggi, a sera") << quando(2026, 5, 18) << quando(2026, 5, 18, 22) << "oggi"
                                      << "ambra";
        QTest::newRow("domani") << quando(2026, 5, 19) << quando(2026, 5, 18, 22) << "tra 1 giorno"
                                << "ambra";
        // One minute after midnight is enough for yesterday's deadline to be overdue.
        QTest::newRow("ieri") << quando(2026, 5, 17) << quando(2026, 5, 18, 0, 1) << "scaduta"
                              << "rosso";
        // 30 days is the last count shown in amber; the next row, at 31, turns pink.
        QTest::newRow("30 giorni") << quando(2026, 6, 17) << quando(2026, 5, 18, 12) << "tra 30 giorni"
                                   << "ambra";
        QTest::newRow("31 giorni") << quando(2026, 6, 18) << quando(2026, 5, 18, 12) << "tra 31 giorni"
                                   << "rosa";
        // Across the 23-hour day of 31 March 2024 every count is in calendar days.
        QTest::newRow("31 giorni sul cambio d'ora")
            << quando(2024, 4, 30) << quando(2024, 3, 30, 23, 30) << "tra 31 giorni"
            << "rosa";
        // Counted by date: 30 March, 31 March, 1 April, 2 April. Dividing the elapsed time by 24
        // hours would come out lower, both for the late hour and for the hour lost.
        QTest::newRow("4 giorni sul cambio d'ora")
            << quando(2024, 4, 2) << quando(2024, 3, 29, 23, 30) << "tra 4 giorni"
            << "ambra";
        QTest::newRow("il giorno del cambio d'ora") << quando(2024, 3, 31) << quando(2024, 3, 31, 23, 30) << "oggi"
                                                    << "ambra";
        QTest::newRow("il giorno dopo il cambio d'ora") << quando(2024, 3, 31) << quando(2024, 4, 1, 0, 30) << "scaduta"
                                                        << "rosso";
    }
    void statoDelleTessere()
    {
        QFETCH(QDateTime, scadenza);
        QFETCH(QDateTime, adesso);
        QFETCH(QString, parola);
        QFETCH(QString, colore);
        // The amount is 100 and there are no forms, so the state comes from the dates alone.
        const StatoTile t = unaRigaSchermo(scadenzaDi(scadenza, 100, TipoScadenza::imposta), adesso).tile(0);
        QCOMPARE(t.parola, parola);
        QCOMPARE(t.etichetta, parola);
        QCOMPARE(nomeColoreSchermo(t.colore), colore);
        QCOMPARE(nomeColoreSchermo(t.coloreBadge), colore);
        QVERIFY(!t.bordoVerde);
    }

    void statiParticolari()
    {
        const QDateTime adesso = quando(2026, 3, 10, 9);
        // A reminder says so in green whatever its date.
        Scadenza promemoria = scadenzaDi(quando(2026, 1, 10), std::nullopt, TipoScadenza::inpsVariabile);
        promemoria.promemoria = true;
        StatoTile t = unaRigaSchermo(promemoria, adesso).tile(0);
        // parola keeps the state given by the date, while etichetta is what the tile displays; for
        // a reminder the two differ.
        QCOMPARE(t.parola, QStringLiteral("scaduta"));
        QCOMPARE(t.etichetta, QStringLiteral("niente da versare"));
        QCOMPARE(nomeColoreSchermo(t.coloreEtichetta), QStringLiteral("verde"));
        QVERIFY(t.bordoVerde);

        // Last year's February instalment (no amount) is paid only by a form
        // that matches it.
        Scadenza febbraio = scadenzaDi(quando(2026, 2, 16), std::nullopt, TipoScadenza::inpsFissa);
        // The amount is unknown, so no sum can settle this row; only a matching form can.
        febbraio.annoPrecedente = true;
        QCOMPARE(unaRigaSchermo(febbraio, adesso).tile(0).parola, QStringLiteral("scaduta"));
        // Dated four days after the deadline, and its line is in the INPS section like the row.
        const F24Pagamento inps = f24Di(quando(2026, 2, 20), 1000, {tributoDi("CF", 1000, "INPS")});
        t = unaRigaSchermo(febbraio, adesso, {inps}).tile(0);
        QCOMPARE(t.parola, QStringLiteral("pagata"));
        // The index of the form in pagati, so 0 is the first form and not "no match".
        QCOMPARE(t.match, std::optional<int>(0));
        QVERIFY(t.bordoVerde);

        // An amount of 0 is never "pagata".
        QCOMPARE(unaRigaSchermo(scadenzaDi(quando(2026, 2, 16), 0.0, TipoScadenza::inpsFissa), adesso, {inps})
                     .tile(0)
                     .parola,
                 QStringLiteral("scaduta"));

        // Partly covered: "acconto", in violet.
        t = unaRigaSchermo(scadenzaDi(quando(2026, 3, 16), 800, TipoScadenza::imposta), adesso,
                           {f24Di(quando(2026, 3, 1), 300, {tributoDi("1792", 300, "Erario")})})
                .tile(0);
        // The deadline is six days ahead, but a part payment takes precedence over the countdown:
        // 300 of 800 is covered and 500 is left.
        QCOMPARE(t.parola, QStringLiteral("acconto"));
        QCOMPARE(nomeColoreSchermo(t.colore), QStringLiteral("viola"));
        QCOMPARE(t.coperto, 300.0);
        QCOMPARE(t.residuo, 500.0);
    }

    void quandoDiUnF24_data()
    {
        QTest::addColumn<QDateTime>("scadenza");
        QTest::addColumn<bool>("nota");
        QTest::addColumn<QDateTime>("adesso");
        QTest::addColumn<QString>("atteso");
        // An unknown due date wins over whatever date the form carries; 1 March would otherwise
        // read as nine days overdue.
        QTest::newRow("senza data") << quando(2026, 3, 1) << false << quando(2026, 3, 10, 9)
                                    << "Scadenza non indicata — apri l'F24 e inseriscila";
        // Five minutes into the day after, with "giorno" in the singular.
        QTest::newRow("ieri") << quando(2026, 3, 9) << true << quando(2026, 3, 10, 0, 5)
                              << "Scaduto il 9 marzo — 1 giorno fa";
        QTest::newRow("oggi a sera") << quando(2026, 3, 10) << true << quando(2026, 3, 10, 23, 50) << "Scade OGGI";
        // Ten minutes before midnight the 11th is still "domani", not "oggi".
        QTest::newRow("domani") << quando(2026, 3, 11) << true << quando(2026, 3, 10, 23, 50)
                                << "Scade domani, 11 marzo";
        QTest::newRow("fra cinque giorni")
            << quando(2026, 3, 15) << true << quando(2026, 3, 10, 9) << "Scade il 15 marzo — fra 5 giorni";
        // 31 March 2024 lasts 23 hours, so less than a full day separates the two moments, yet the
        // date is tomorrow's.
        QTest::newRow("domani, oltre il cambio d'ora")
            << quando(2024, 4, 1) << true << quando(2024, 3, 31, 0, 30) << "Scade domani, 1 aprile";
        // Four days to the end of March and three into April make 7; the missing hour must not
        // turn it into 6.
        QTest::newRow("una settimana fa, oltre il cambio d'ora")
            << quando(2024, 3, 27) << true << quando(2024, 4, 3, 0, 30) << "Scaduto il 27 marzo — 7 giorni fa";
    }
    void quandoDiUnF24()
    {
        QFETCH(QDateTime, scadenza);
        QFETCH(bool, nota);
        QFETCH(QDateTime, adesso);
        QFETCH(QString, atteso);
        // An unpaid form without lines: the wording depends on the due date, on whether it is
        // known, and on "now".
        F24Pagamento f = f24Di(scadenza, 100, {}, false);
        f.dataNota = nota;
        QCOMPARE(ScadenzeScreen::_quando(f, adesso), atteso);
    }

    void codiceTributo_data()
    {
        QTest::addColumn<int>("tipo");
        QTest::addColumn<QString>("titolo");
        QTest::addColumn<QString>("codice");
        // The type travels as an int column and is cast back in the test.
        const int iva = int(TipoScadenza::iva);
        const int imposta = int(TipoScadenza::imposta);
        QTest::newRow("acconto IVA") << iva << "Acconto IVA 2026"
                                     << "6013 / 6035";
        QTest::newRow("1° trimestre") << iva << "IVA 1° trimestre 2026"
                                      << "6031";
        QTest::newRow("2° trimestre") << iva << "IVA 2° trimestre 2026"
                                      << "6032";
        QTest::newRow("3° trimestre") << iva << "IVA 3° trimestre 2026"
                                      << "6033";
        // The title names both a quarter and the annual balance, and the balance decides: the
        // fourth quarter has no code of its own here.
        QTest::newRow("saldo annuale") << iva << "IVA 4° trimestre 2026 (saldo annuale)"
                                       << "6099";
        // A monthly title gives the whole range of codes, not the one of its month.
        QTest::newRow("mese") << iva << "IVA Gennaio 2026"
                              << "6001-6012";
        QTest::newRow("INPS fissa") << int(TipoScadenza::inpsFissa) << "INPS fissa — 1ª rata"
                                    << "INPS";
        // A variable contribution has no code to suggest, so a dash is shown.
        QTest::newRow("cassa") << int(TipoScadenza::inpsVariabile) << "Contributi ENPAM"
                               << "—";
        // Among tax rows the title decides twice: the tax it names picks the family of codes, and
        // "2° acconto" picks the code within it.
        QTest::newRow("IRES secondo") << imposta << "2° acconto IRES/IRAP"
                                      << "2002 / 3813";
        QTest::newRow("IRES primo") << imposta << "Saldo 2025 + 1° acconto IRES/IRAP 2026"
                                    << "2001 / 2003 · IRAP 3800";
        QTest::newRow("IRPEF secondo") << imposta << "2° acconto IRPEF"
                                       << "4034";
        QTest::newRow("IRPEF primo") << imposta << "Saldo 2025 + 1° acconto IRPEF 2026"
                                     << "4001 / 4033";
        // The flat-rate titles name no tax, so a title without IRES or IRPEF falls into this
        // family.
        QTest::newRow("forfettario saldo") << imposta << "Saldo 2025 + 1° acconto 2026"
                                           << "1792 / 1790";
        QTest::newRow("forfettario secondo") << imposta << "2° acconto"
                                             << "1791";
        QTest::newRow("altro") << imposta << "Imposta"
                               << "1790";
    }
    void codiceTributo()
    {
        QFETCH(int, tipo);
        QFETCH(QString, titolo);
        QFETCH(QString, codice);
        // Date and amount are the same for all rows, so only type and title can change the answer.
        QCOMPARE(ScadenzeScreen::_codiceTributo(scadenzaDi(quando(2026, 6, 30), 1, TipoScadenza(tipo), titolo)),
                 codice);
    }

    void riepilogoSaldoAnnoScorso()
    {
        FontiScadenze f;
        f.profilo = profiloSchermo(TipoSoggetto::forfettario, CassaInps::commercianti);
        // Paid in this year's February, so it is counted among this year's payments although it
        // settles last year; the note says how much of the INPS line that is, here all of it.
        f.f24Anno = {f24Di(quando(2026, 2, 16), 1000, {tributoDi("CF", 1000, "INPS")})};
        const CalendarioScadenze c = calcolaCalendario(f, 2026, quando(2026, 3, 10, 9), kRatesSchermo);
        const RiepilogoAnno r = c.riepilogo();
        QVERIFY(r.inps);
        QCOMPARE(r.inps->importo, 1000.0);
        QCOMPARE(r.inps->nota,
                 nbsp(QStringLiteral("di cui 1.000,00 € è il saldo dell'anno scorso, versato a febbraio")));
        QVERIFY(!r.imposte);
        // The form's line and its total are both 1,000, so no credit was used and there is nothing
        // to explain.
        QVERIFY(!r.notaCompensazione);
    }

    // Last year's balance falls due on this year's balance day: it is in
    // that row, in the totals and in what is left, until a form covers it.
    void saldoAnnoPrecedente_data()
    {
        QTest::addColumn<int>("tipo");
        QTest::addColumn<QList<Incasso>>("incassiPrima");
        QTest::addColumn<QList<FatturaDoc>>("fatturePrima");
        QTest::addColumn<QList<F24Pagamento>>("f24Prima");
        QTest::addColumn<double>("pagatoPrima"); // of last year's estimate, by its forms
        // Whether last year is known at all. It stays true when the balance turns out to be
        // nothing, because knowing that is enough to drop the caveat.
        QTest::addColumn<bool>("conSaldo");
        const auto F = int(TipoSoggetto::forfettario);
        const auto S = int(TipoSoggetto::societa);
        const QList<Incasso> incassi{incassoSchermo(quando(2025, 5, 10), 2692)};
        // 12,000 issued less 2,000 received leaves 10,000, on which the default rates give 2,790.
        const QList<FatturaDoc> fatture{fatturaSchermo(quando(2025, 4, 1), 12000, true),
                                        fatturaSchermo(quando(2025, 6, 1), 2000, false)};
        QTest::newRow("flat rate, last year's tax never paid: all of it due in June")
            << F << incassi << QList<FatturaDoc>{} << QList<F24Pagamento>{} << 0.0 << true;
        // One form of 100 counts against last year's estimate, so June asks for the estimate less
        // 100.
        QTest::newRow("flat rate, last year's advances partly paid: the rest")
            << F << incassi << QList<FatturaDoc>{}
            << QList<F24Pagamento>{f24Di(quando(2025, 12, 1), 100, {tributoDi("1791", 100, "Erario")})} << 100.0
            << true;
        QTest::newRow("company, last year's IRES and IRAP never paid")
            << S << QList<Incasso>{} << fatture << QList<F24Pagamento>{} << 0.0 << true;
        // 1,116 and 1,674 are 40% and 60% of 2,790: together they cover the whole estimate and the
        // balance is zero.
        QTest::newRow("company, last year's advances paid in full: nothing more")
            << S << QList<Incasso>{} << fatture
            << QList<F24Pagamento>{f24Di(quando(2025, 6, 30), 1116, {tributoDi("2001", 1116, "Erario")}),
                                   f24Di(quando(2025, 12, 1), 1674, {tributoDi("2002", 1674, "Erario")})}
            << 2790.0 << true;
        QTest::newRow("nothing known of last year: the caveat stays")
            << F << QList<Incasso>{} << QList<FatturaDoc>{} << QList<F24Pagamento>{} << 0.0 << false;
    }
    void saldoAnnoPrecedente()
    {
        QFETCH(int, tipo);
        QFETCH(QList<Incasso>, incassiPrima);
        QFETCH(QList<FatturaDoc>, fatturePrima);
        QFETCH(QList<F24Pagamento>, f24Prima);
        QFETCH(double, pagatoPrima);
        QFETCH(bool, conSaldo);
        FontiScadenze f;
        f.profilo = profiloSchermo(TipoSoggetto(tipo));
        f.incassiPrecedenti = incassiPrima;
        f.fatturePrecedenti = fatturePrima;
        f.f24Precedenti = f24Prima;
        // Last year's whole estimate, as last year's own calendar put it.
        FontiScadenze prima;
        // The same data goes into the current-year fields, because for this calendar 2025 is the
        // current year. The forms are left out on purpose: it has to give the full estimate, and
        // pagatoPrima is subtracted below.
        prima.profilo = f.profilo;
        prima.incassi = incassiPrima;
        prima.fattureAnno = fatturePrima;
        const CalendarioScadenze vecchio = calcolaCalendario(prima, 2025, quando(2025, 12, 31), kRatesSchermo);
        double stimaPrima = 0;
        // Only tax rows are added up; contributions are not part of this balance.
        for (const Scadenza &r : vecchio.righe)
            if (r.tipo == TipoScadenza::imposta && r.importo)
                stimaPrima += *r.importo;
        const double saldo = arrotondaCentesimi(stimaPrima - pagatoPrima);

        // 31 January: nothing earned yet this year.
        const CalendarioScadenze c = calcolaCalendario(f, 2026, quando(2026, 1, 31, 9), kRatesSchermo);
        const Scadenza &primo = c.righe.at(0);
        QVERIFY(primo.titolo.startsWith(QStringLiteral("Saldo 2025 + 1° acconto")));
        // The row holds only the first advance exactly when nothing is known of last year, and
        // only then carries the caveat.
        QCOMPARE(primo.soloPrimoAcconto, !conSaldo);
        QCOMPARE(primo.avvertenza.isEmpty(), conSaldo);
        if (!conSaldo) {
            QVERIFY(!primo.importo || *primo.importo < 0.005);
            return;
        }
        // Half a cent separates a real balance from a rounding remainder.
        if (saldo > 0.005) {
            QVERIFY(stimaPrima > 0);
            QCOMPARE(primo.importo, std::optional<double>(saldo));
            // Nothing has been earned this year, so the advances add nothing and the balance is
            // all there is to pay.
            QCOMPARE(c.daVersare, saldo);
            QCOMPARE(c.prossima, std::optional<int>(0));
            QVERIFY2(primo.descrizione.startsWith(QStringLiteral("saldo 2025 da versare ")),
                     qPrintable(primo.descrizione));
            // Paid in June: covered, nothing left.
            FontiScadenze pagato = f;
            // A form for the exact balance, with a code of the right family: 2003 for the company,
            // 1792 for the flat rate.
            pagato.f24Anno = {
                f24Di(quando(2026, 6, 30), saldo,
                      {tributoDi(tipo == int(TipoSoggetto::societa) ? "2003" : "1792", saldo, "Erario")})};
            const CalendarioScadenze dopo = calcolaCalendario(pagato, 2026, quando(2026, 7, 2), kRatesSchermo);
            QCOMPARE(dopo.residuo(0), 0.0);
            QCOMPARE(dopo.daVersare, 0.0);
        } else {
            // An amount that is absent and one that is practically zero are both accepted: either
            // way nothing is asked for.
            QVERIFY(!primo.importo || *primo.importo < 0.005);
            QCOMPARE(c.daVersare, 0.0);
        }
    }

    // The 2026 calendar holds the fourth quarter of 2025, due in March with
    // its 1%, and VAT paid is its own line of the summary.
    void ivaUltimoTrimestrePrecedente()
    {
        FontiScadenze f;
        f.profilo = profiloSchermo(TipoSoggetto::societa);
        f.profilo->periodicitaIva = PeriodicitaIva::trimestrale;
        // The VAT is 22% of 1,020, that is 224.40; with the 1% added it is 226.644, or 226.64 in
        // cents.
        f.fatturePrecedenti = {fatturaSchermo(quando(2025, 11, 10), 1020, true, 224.40)};
        f.f24Anno = {f24Di(quando(2026, 3, 16), 226.64, {tributoDi("6099", 226.64, "Erario")})};
        const CalendarioScadenze c = calcolaCalendario(f, 2026, quando(2026, 4, 1), kRatesSchermo);
        // The row is searched for by type and title, since its place depends on how the dates
        // sort.
        int riga = -1;
        for (int i = 0; i < c.righe.size(); ++i)
            if (c.righe.at(i).tipo == TipoScadenza::iva && c.righe.at(i).titolo.contains(QStringLiteral("2025")))
                riga = i;
        QVERIFY(riga >= 0);
        const Scadenza &iva = c.righe.at(riga);
        QCOMPARE(iva.titolo, QStringLiteral("IVA 4° trimestre 2025 (saldo annuale)"));
        QCOMPARE(iva.data.date(), QDate(2026, 3, 16));
        // Rounded before comparing, so the check holds whether the row keeps the third decimal or
        // not.
        QCOMPARE(arrotondaCentesimi(*iva.importo), 226.64);
        QCOMPARE(ScadenzeScreen::_codiceTributo(iva), QStringLiteral("6099"));
        // A remainder of less than a cent between form and row, as here, still counts as paid.
        QVERIFY(c.tile(riga).pagata);
        const RiepilogoAnno r = c.riepilogo();
        // Code 6099 goes to the VAT line of the summary and must not appear among the income taxes
        // as well.
        QVERIFY(!r.imposte);
        QVERIFY(r.iva);
        QCOMPARE(r.iva->etichetta, QStringLiteral("IVA"));
        QCOMPARE(r.iva->importo, 226.64);
    }

    void riepilogoDirittoCameraleSommato()
    {
        FontiScadenze f;
        const std::optional<QString> imu = QStringLiteral("IMU e altri tributi locali");
        // Away from the income-tax rows: a form within 20 days of a row without
        // amount would be taken by it.
        f.f24Anno = {f24Di(quando(2026, 6, 16), 53, {tributoDi("3850", 53, imu)}),
                     f24Di(quando(2026, 6, 26), 20, {tributoDi("3850", 20, imu)}),
                     f24Di(quando(2026, 6, 16), 400, {tributoDi("3918", 400, imu)})};
        const RiepilogoAnno r = calcolaCalendario(f, 2026, quando(2026, 8, 1), kRatesSchermo).riepilogo();
        // Three forms but two entries: the two with code 3850 are added together, 53 + 20 = 73,
        // while 3918 stands alone.
        QCOMPARE(r.fuoriCalendario.size(), 2);
        QCOMPARE(r.fuoriCalendario.at(0).etichetta, QStringLiteral("Diritto camerale"));
        QCOMPARE(r.fuoriCalendario.at(0).importo, 73.0);
        QCOMPARE(r.fuoriCalendario.at(0).nota, QStringLiteral("non è una scadenza di Vantoro, ma è dovuto lo stesso"));
        QCOMPARE(r.fuoriCalendario.at(1).etichetta, QStringLiteral("IMU"));
        // Payments outside the calendar count in the total paid: 73 + 400 = 473.
        QCOMPARE(r.totalePagato, 473.0);
    }

    void notaCompensazioneSoloSePositiva_data()
    {
        QTest::addColumn<double>("totaleModello");
        QTest::addColumn<bool>("nota");
        // The line is always 1,000 and only the form's total changes. At 800 the missing 200 was
        // paid with credits; at 1,200 the difference is negative and a sentence about credits
        // would be false.
        QTest::newRow("righe oltre il totale: crediti compensati") << 800.0 << true;
        QTest::newRow("righe sotto il totale: nessuna frase") << 1200.0 << false;
        QTest::newRow("pari") << 1000.0 << false;
    }
    void notaCompensazioneSoloSePositiva()
    {
        QFETCH(double, totaleModello);
        QFETCH(bool, nota);
        FontiScadenze f;
        f.incassi = {incassoSchermo(quando(2026, 2, 1), 40000)};
        f.f24Anno = {f24Di(quando(2026, 7, 20), totaleModello, {tributoDi("1792", 1000, "Erario")})};
        const RiepilogoAnno r = calcolaCalendario(f, 2026, quando(2026, 8, 1), kRatesSchermo).riepilogo();
        QCOMPARE(r.notaCompensazione.has_value(), nota);
        // 1,000 of lines less the total of 800. The amount goes through nbsp because the note is
        // built with such spaces.
        if (nota)
            QVERIFY(r.notaCompensazione->contains(nbsp(QStringLiteral("200,00 €"))));
    }

    void restaDaVersareConScadute()
    {
        FontiScadenze f;
        f.incassi = {incassoSchermo(quando(2026, 2, 1), 40000)};
        // 1 August falls between the two deadlines, so one is overdue and the other still ahead.
        const CalendarioScadenze c = calcolaCalendario(f, 2026, quando(2026, 8, 1), kRatesSchermo);
        const RiepilogoAnno r = c.riepilogo();
        QCOMPARE(r.resta.size(), 2);
        // The overdue row comes first and is marked in red, with its date appended to the label.
        QVERIFY(r.resta.at(0).rosso);
        QVERIFY(r.resta.at(0).nota.startsWith(QStringLiteral("già scaduta")));
        QVERIFY(r.resta.at(0).etichetta.endsWith(QStringLiteral(" · 20 lug")));
        QVERIFY(!r.resta.at(1).rosso);
        // What is overdue remains part of what is to be paid, so the summary and the calendar must
        // give the same figure.
        QCOMPARE(r.totaleDaVersare, c.daVersare);
    }
};

VT_TEST(CalendarioSchermoTest)
#include "tst_calendario_schermo.moc"
