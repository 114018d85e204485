// The receivables schedule on the embedded store: search and order, the
// summary against the receivables service on one store, the state lines
// around today, the paid toggle with a failing write, a failing stream
// shown with its way back, the tabs and the two panes, and a long list
// drawn a page at a time.
#include "ambiente_crediti.h"
#include "test_registry.h"

#include "screens/fatture/scadenzario_fatture_screen.h"
#include "services/fatture/scadenzario_service.h"
#include "utils/istanti_locali.h"
#include "widgets/glass.h"
#include "widgets/vt_ui.h"

#include "store/fault_injecting_store.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimeZone>

using namespace crediti_test;

namespace {

// Due dates are counted from 15 January 2026, the day the fixture's clock shows: -2 gives 13
// January, already overdue, and 20 gives 4 February. The invoice date is the same for each entry,
// so it cannot decide the order in the sorting test.
ScadenzaFattura voce(const QString &id, const QString &controparte, std::optional<QString> numero, int giorniScadenza,
                     double importo, bool pagata = false)
{
    ScadenzaFattura s;
    s.id = id;
    s.controparte = controparte;
    s.numero = std::move(numero);
    s.data = il(2026, 1, 1);
    s.scadenza = il(2026, 1, 15).addDays(giorniScadenza);
    s.importo = importo;
    s.pagata = pagata;
    // The due date, amount and invoice date are all marked as known, so the state lines treat the
    // due date as a real one and not as a fallback.
    s.scadenzaNota = s.importoNoto = s.dataNota = true;
    return s;
}

// The ids of an Elenco's rows at these places.
QStringList ids(const ScadenzarioFattureScreen::Elenco &e, const QList<qsizetype> &posti)
{
    // An Elenco keeps its open and settled lists as positions into voci, not as copies, so a
    // position makes sense only with the Elenco it came from.
    QStringList out;
    for (qsizetype i : posti)
        out << e.voci.at(i).id;
    return out;
}

// Gives the topmost visible label of that name, or an empty string when there is none. A missing
// label then fails the caller's comparison instead of stopping the test on an empty list.
QString testo(QWidget *w, const char *nome)
{
    const auto l = visibili<QLabel>(w, QString::fromLatin1(nome));
    return l.isEmpty() ? QString() : l.first()->text();
}

} // namespace

// The tests work at two levels. Some call the static _elenca and _statoInfo on entries built by
// voce(), with no screen, to pin down order, search and wording. The others write to the embedded
// store, open the screen through schermo() and compare elenco() with the visible widgets. init()
// gives each test a fresh store and a clock at 15 January 2026, on which the expected day counts
// depend.
class ScadenzarioScreenTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Ambiente> m_amb;

    // Tab 0 shows the receivables and tab 1 the payables. The wait ends on a list or on an error,
    // so the failing-stream test can open the screen the same way.
    ScadenzarioFattureScreen *schermo(int larghezza = 800, int tab = 0)
    {
        auto *s = m_amb->mostra(new ScadenzarioFattureScreen(tab), larghezza);
        finche([s] { return s->elenco().has_value() || s->errore().has_value(); });
        scorri();
        return s;
    }
    QList<QWidget *> card(QWidget *s)
    {
        // The selected card carries another object name, so both names are searched. It is
        // appended after the others: positions in this list follow the screen only while nothing
        // is selected.
        return visibili(s, QStringLiteral("scadenzaCard")) + visibili(s, "scadenzaCardScelta");
    }

private slots:
    void initTestCase() { VtTheme::installa(); }
    void init() { m_amb = std::make_unique<Ambiente>(); }
    void cleanup() { m_amb.reset(); }

    // Each row gives a search text and the ids expected in the two lists, in order. The search
    // covers the customer's name and the invoice number, and it filters open and settled entries
    // alike.
    void ricercaEOrdine_data()
    {
        QTest::addColumn<QString>("cerca");
        QTest::addColumn<QStringList>("aperte");
        QTest::addColumn<QStringList>("saldate");
        // a: due in 5 days, b: overdue, c: due in 20, d and e settled.
        QTest::newRow("senza ricerca: aperte per scadenza, saldate dalla più recente")
            << QString() << QStringList{"b", "a", "c"} << QStringList{"e", "d"};
        QTest::newRow("cliente senza badare alle maiuscole")
            << QString("ROSSI") << QStringList{"b"} << QStringList{"d"};
        QTest::newRow("numero") << QString("12/2025") << QStringList{"c"} << QStringList{};
        // A part of the number is enough: 3/2025, 12/2025 and 9/2025 match, 1/2026 does not.
        QTest::newRow("parte del numero tocca più fatture")
            << QString("2025") << QStringList{"b", "c"} << QStringList{"e"};
        // Entry a has no number and must still be found by its customer.
        QTest::newRow("senza numero: solo per cliente") << QString("bianchi") << QStringList{"a"} << QStringList{"e"};
        QTest::newRow("niente") << QString("xyz") << QStringList{} << QStringList{};
    }
    void ricercaEOrdine()
    {
        QFETCH(QString, cerca);
        QFETCH(QStringList, aperte);
        QFETCH(QStringList, saldate);
        // The entries are not given in the expected order. Open ones go by due date, from the
        // nearest: b on 13 January, a on 20 January, c on 4 February. Settled ones go the other
        // way: e on 24 February, then d on 16 December.
        const QList<ScadenzaFattura> voci{voce("a", "Bianchi & C.", std::nullopt, 5, 100),
                                          voce("b", "Rossi Srl", QString("3/2025"), -2, 200),
                                          voce("c", "Verdi Spa", QString("12/2025"), 20, 300),
                                          voce("d", "rossi srl", QString("1/2026"), -30, 50, true),
                                          voce("e", "Bianchi & C.", QString("9/2025"), 40, 70, true)};
        const auto e = ScadenzarioFattureScreen::_elenca(voci, cerca);
        QCOMPARE(ids(e, e.aperte), aperte);
        QCOMPARE(ids(e, e.saldate), saldate);
        // Behind the toggle the settled ones are only counted.
        const auto senza = ScadenzarioFattureScreen::_elenca(voci, cerca, false);
        // Leaving the settled entries out must change neither the open list nor its order.
        QCOMPARE(ids(senza, senza.aperte), aperte);
        QVERIFY(senza.saldate.isEmpty());
        // The count follows the search too: for "2025" it is 1, although the list itself stays
        // empty.
        QCOMPARE(senza.quanteSaldate, saldate.size());
        // Whether the result is empty must not depend on the toggle, even though one Elenco lists
        // the settled entries and the other only counts them.
        QCOMPARE(senza.vuoto(), e.vuoto());
    }

    // The lists sort on instants worked out once per day and daylight-saving
    // state: the same as each date-time's own, across both clock changes
    // (the autumn hour that comes twice included), before 1970 too, with the
    // offsets already known.
    void istantiComeQuelliDiQt()
    {
        // The instants sit on both sides of 01:00 UTC, when European clocks change. In a Central
        // European zone 00:30Z and 01:30Z on 25 October both read 02:30, so the clock time alone
        // cannot tell them apart and an offset kept for the day alone would be an hour out for one
        // of them.
        QList<QDateTime> date;
        for (const QString utc :
             {"2026-03-29T00:30:00Z", "2026-03-29T00:59:59.999Z", "2026-03-29T01:00:00Z", "2026-03-29T01:30:00Z",
              "2026-10-25T00:00:00Z", "2026-10-25T00:30:00Z", "2026-10-25T00:59:59.999Z", "2026-10-25T01:00:00Z",
              "2026-10-25T01:30:00Z", "2026-10-25T02:30:00Z", "2026-07-01T22:00:00Z", "1969-12-31T23:30:00Z",
              "1965-06-01T12:00:00Z"})
            date << QDateTime::fromString(utc, Qt::ISODateWithMs).toLocalTime();
        date << QDate(2026, 3, 29).startOfDay() << QDate(2026, 10, 25).startOfDay()
             << QDateTime(QDate(2026, 10, 25), QTime(4, 0));
        // A date-time already in UTC goes through the same call and must not have a local offset
        // applied to it.
        date << QDateTime(QDate(2026, 5, 2), QTime(8, 0), QTimeZone::utc());
        // One object serves both rounds: the first works the offsets out, the second asks for the
        // same dates when they are already there.
        IstantiLocali istanti;
        for (int giro = 0; giro < 2; ++giro)
            for (const QDateTime &d : std::as_const(date))
                QCOMPARE(istanti.ms(d), d.toMSecsSinceEpoch());
    }

    // Rows read their stored instants as the local clock shows them, with
    // the offsets kept per day: the same date and time as Qt's own local
    // time, at the same instant, on both clock-change days (the autumn hour
    // that comes twice included) and before 1970; a row's day is read the
    // same from any zone.
    void oreLocaliComeQuelleDiQt()
    {
        for (const QString utc :
             {"2026-03-28T23:30:00Z", "2026-03-29T00:59:59.999Z", "2026-03-29T01:00:00Z", "2026-10-24T22:30:00Z",
              "2026-10-25T00:30:00Z", "2026-10-25T01:30:00Z", "2026-10-25T23:30:00Z", "2026-12-31T23:30:00Z",
              "1969-12-31T23:30:00Z", "1965-06-01T22:59:59.999Z"}) {
            // The parsed value stays in UTC, and toLocalTime() gives Qt's own reading to compare
            // against.
            const QDateTime d = QDateTime::fromString(utc, Qt::ISODateWithMs);
            const QDateTime locale = d.toLocalTime();
            for (int giro = 0; giro < 2; ++giro) {
                const QDateTime letta = ore_locali::daIstante(d.toMSecsSinceEpoch());
                QCOMPARE(letta.toMSecsSinceEpoch(), d.toMSecsSinceEpoch());
                QCOMPARE(letta.date(), locale.date());
                QCOMPARE(letta.time(), locale.time());
                // The day must depend on the instant and not on the zone the date-time carries. In
                // a Central European zone 28 March 23:30Z is already the 29th, while the same
                // instant reads the 28th in UTC and in New York.
                for (const QDateTime &x : {d, locale, letta, d.toTimeZone(QTimeZone::systemTimeZone()),
                                           d.toTimeZone(QTimeZone("America/New_York"))})
                    QCOMPARE(ore_locali::giorno(x), locale.date());
            }
        }
        // A null date-time gives a null day.
        QCOMPARE(ore_locali::giorno(QDateTime()), QDate());
    }

    void ricercaSulloSchermo()
    {
        m_amb->emessa("r1", {"1/2026", il(2026, 1, 2), 100, il(2026, 2, 1), "Rossi Srl"});
        m_amb->emessa("r2", {"2/2026", il(2026, 1, 3), 200, il(2026, 2, 2), "Bianchi Spa"});
        Emessa pagata{"3/2026", il(2026, 1, 4), 300, il(2026, 2, 3), "Bianchi Spa"};
        pagata.pagata = true;
        m_amb->emessa("r3", pagata);
        auto *s = schermo();
        QCOMPARE(card(s).size(), 2);
        // The settled one counted only, until shown or searched.
        QVERIFY(s->elenco()->saldate.isEmpty());
        QCOMPARE(s->elenco()->quanteSaldate, 1);
        // Blanks only filter nothing.
        s->findChild<QLineEdit *>("scadenzarioCerca")->setText("   ");
        scorri();
        QCOMPARE(card(s).size(), 2);
        s->findChild<QLineEdit *>("scadenzarioCerca")->setText(" bianchi ");
        // The search trims the blanks around "bianchi" and brings the settled invoice into the
        // list although the toggle is off.
        QVERIFY(finche([&] { return s->elenco() && s->elenco()->saldate.size() == 1; }));
        scorri();
        // The settled match is in the list and on the button's count, but its section stays
        // collapsed, so just the open invoice has a card.
        QCOMPARE(card(s).size(), 1);
        QCOMPARE(testo(s, "scadenzaNome"), QStringLiteral("Bianchi Spa"));
        QCOMPARE(visibili<QAbstractButton>(s, "scadenzarioSaldate").first()->text(), QStringLiteral("Incassate (1)"));
        s->findChild<QLineEdit *>("scadenzarioCerca")->setText("  Xyz ");
        scorri();
        // The message quotes the search without its outer blanks but with the capitals as typed.
        QCOMPARE(testo(s, "scadenzarioNessunRisultato"), QStringLiteral("Nessun risultato per \"Xyz\"."));
        // With no match the summary goes away, so that zeros are not read as "nothing owed".
        QVERIFY(visibili(s, "scadenzarioRiepilogo").isEmpty());
        QVERIFY(card(s).isEmpty());
    }

    // The expected figures are worked out from the list the service streams, then compared with
    // those of the screen. The screen and the service must agree on mirrors, credit notes,
    // instalments and missing due dates.
    void riepilogoComeIlServizio()
    {
        // One store: register entries (one paid, one partly paid and overdue,
        // one with no due date), an archive mirror of a register entry, an
        // archive-only invoice and a credit-note mirror.
        Emessa pagata{"1/2025", il(2025, 11, 2), 500, il(2025, 12, 2), "Rossi Srl"};
        pagata.pagata = true;
        m_amb->emessa("e1", pagata);
        Emessa parziale{"2/2025", il(2025, 11, 20), 300, il(2026, 1, 10), "Bianchi Spa"};
        // 300 less 120.50 leaves 179.50, the amount the state line and the amount column show
        // further down.
        parziale.acconti = {acconto(il(2025, 12, 20), 120.5)};
        m_amb->emessa("e2", parziale);
        m_amb->emessa("e3", {"1/2026", il(2026, 1, 5), 1220, std::nullopt, "Verdi Spa"});
        m_amb->emessa("e4", {"2/2026", il(2026, 1, 8), 80.25, il(2026, 1, 20), "Neri"});
        // Same number, date, amount and customer as e4: it must not add a second row or count its
        // 80.25 twice.
        m_amb->fattura("em_2026_2-2026", archivio("2/2026", il(2026, 1, 8), 80.25, true, "Neri", il(2026, 1, 20)));
        // archivio() leaves the name out when it is empty, which is what brings up the "Cliente"
        // fallback below.
        m_amb->fattura("imp1", archivio("A7", il(2025, 10, 1), 99.99, true, "", il(2025, 12, 31)));
        m_amb->fattura("nc", archivio("3/2025", il(2025, 12, 1), -50, true, "Rossi Srl"));

        auto *s = schermo();
        // The service's list once both its sources answered: five invoices
        // (the mirror shares the register entry's row; no credit notes).
        StreamRecorder<QList<ScadenzaFattura>> flusso(ScadenzarioService::instance().watchEmesse());
        QVERIFY(finche([&] { return flusso.count() > 0 && flusso.last().size() == 5; }));
        const QList<ScadenzaFattura> servizio = flusso.last();
        // The settled one counted, not read, until shown.
        QVERIFY(finche([&] { return s->elenco() && s->elenco()->aperte.size() + s->elenco()->quanteSaldate == 5; }));
        scorri();
        double residuo = 0;
        int aperte = 0, scadute = 0, saldate = 0;
        for (const auto &v : servizio) {
            if (v.saldata()) {
                ++saldate;
                continue;
            }
            ++aperte;
            residuo += v.residuo();
            // An invoice due today has giorni() equal to 0 and is not overdue.
            scadute += v.giorni() < 0 ? 1 : 0;
        }
        QCOMPARE(aperte, 4);
        // A7, due on 31 December, and 2/2025, due on 10 January. Invoice 1/2026 has no due date
        // and does not count, although its fallback date of 5 January is past.
        QCOMPARE(scadute, 2);
        QCOMPARE(saldate, 1);
        const auto e = s->elenco();
        QVERIFY(e);
        QCOMPARE(e->totale, residuo);
        QCOMPARE(testo(s, "riepilogoTotale"), euro2(residuo));
        // 179.50 + 1220 + 80.25 + 99.99 = 1579.74. The literal also keeps the test from passing
        // when the service and the screen are wrong in the same way.
        QCOMPARE(euro2(residuo), QStringLiteral("1.579,74\u00A0€"));
        QCOMPARE(testo(s, "riepilogoAperte"), QStringLiteral("4 fatture aperte"));
        QCOMPARE(visibili<StatusPill>(s, "riepilogoScadute").first()->label(), QStringLiteral("2 scadute"));
        QCOMPARE(card(s).size(), 4);
        QCOMPARE(s->nSaldate(), 1);

        // The partly paid overdue one: the state line with points, the amount column in euro.
        // By due date; one without a due date stands at its fallback, the invoice date.
        const auto righe = visibili<QLabel>(s, "scadenzaStato");
        QCOMPARE(righe.size(), 4);
        QCOMPARE(righe.at(0)->text(), QStringLiteral("Scaduta da 15 giorni (31/12/2025)"));
        // A fallback date is shown plainly: 5 January has passed, but without a real due date the
        // line does not say "Scaduta".
        QCOMPARE(righe.at(1)->text(), QStringLiteral("Scadenza 05/01/2026"));
        // For a partly paid overdue invoice the remaining amount takes the place of the date in
        // brackets.
        QCOMPARE(righe.at(2)->text(), QStringLiteral("Scaduta da 5 giorni · resta 179,50\u00A0€"));
        QCOMPARE(righe.at(3)->text(), QStringLiteral("Scade tra 5 giorni (20/01/2026)"));
        QCOMPARE(testo(s, "scadenzaResta"), QStringLiteral("resta 179,50\u00A0€"));
        // An imported invoice without a name.
        QCOMPARE(visibili<QLabel>(s, "scadenzaNome").first()->text(), QStringLiteral("Cliente"));
        QCOMPARE(visibili<QLabel>(s, "scadenzaNumero").first()->text(), QStringLiteral("N. A7 · 01/10/2025"));

        // The settled section: collapsed, then open with its cards.
        auto *saldateBtn = visibili<QAbstractButton>(s, "scadenzarioSaldate").first();
        QCOMPARE(saldateBtn->text(), QStringLiteral("Incassate (1)"));
        saldateBtn->click();
        // Opening the section makes the screen read the settled invoices, so the list has to
        // arrive before the cards can be counted.
        QVERIFY(finche([&] { return s->elenco() && s->elenco()->saldate.size() == 1; }));
        scorri();
        QVERIFY(s->mostraSaldate());
        QCOMPARE(card(s).size(), 5);
        // The settled section stands below the open cards, so its line is the fifth from the top.
        QCOMPARE(visibili<QLabel>(s, "scadenzaStato").at(4)->text(), QStringLiteral("Incassata"));
        // Receivables get the reminder only while open.
        QCOMPARE(visibili(s, "scadenzaSollecita").size(), 4);
    }

    void tuttoIncassatoEPassive()
    {
        Emessa e{"1/2026", il(2026, 1, 2), 100, il(2026, 2, 1)};
        e.pagata = true;
        m_amb->emessa("e1", e);
        // A supplier's bill due tomorrow, with no name, so that the payables tab has one card and
        // needs its fallback name.
        m_amb->fattura("p1", archivio("F-9", il(2026, 1, 3), 40, false, "", il(2026, 1, 16)));
        auto *s = schermo();
        // With everything collected the summary stays, at zero, next to the "all done" notice.
        // That differs from having no invoices at all, where vuotoSenzaFatture expects no summary.
        QCOMPARE(testo(s, "riepilogoTotale"), QStringLiteral("0,00\u00A0€"));
        QCOMPARE(testo(s, "riepilogoAperte"), QStringLiteral("0 fatture aperte"));
        QVERIFY(!visibili(s, "scadenzarioTuttoFatto").isEmpty());
        QVERIFY(!s->mostraSaldate());
        QVERIFY(card(s).isEmpty());

        // The search stays across tabs; payables never get the reminder.
        s->setCerca("f-9");
        // The lower-case search was set on the receivables tab. It must survive the switch and
        // find F-9 here.
        s->findChild<QAbstractButton *>("vtSegmento1")->click();
        finche([s] { return s->elenco().has_value(); });
        scorri();
        QCOMPARE(s->tab(), 1);
        QCOMPARE(s->cerca(), QStringLiteral("f-9"));
        QCOMPARE(card(s).size(), 1);
        // The fallback name depends on the side: "Fornitore" for payables, "Cliente" for
        // receivables.
        QCOMPARE(testo(s, "scadenzaNome"), QStringLiteral("Fornitore"));
        QCOMPARE(testo(s, "scadenzaStato"), QStringLiteral("Scade tra 1 giorno (16/01/2026)"));
        QCOMPARE(testo(s, "riepilogoAperte"), QStringLiteral("1 fattura aperta"));
        QVERIFY(visibili(s, "scadenzaSollecita").isEmpty());
        QCOMPARE(visibili<QAbstractButton>(s, "scadenzaPagata").first()->text(), QStringLiteral("Segna pagata"));
    }

    // The rows sit on the edges where the wording changes: overdue starts the day after the due
    // date, and the countdown reaches 7 days ahead. From the 8th day the line gives just the date.
    void statiAttornoAOggi_data()
    {
        QTest::addColumn<int>("giorni");
        QTest::addColumn<QString>("riga");
        QTest::addColumn<bool>("scaduta");
        QTest::newRow("ieri") << -1 << QString("Scaduta da 1 giorno (14/01/2026)") << true;
        QTest::newRow("oggi") << 0 << QString("Scade oggi") << false;
        QTest::newRow("domani") << 1 << QString("Scade tra 1 giorno (16/01/2026)") << false;
        QTest::newRow("tra 7 giorni ancora in arrivo") << 7 << QString("Scade tra 7 giorni (22/01/2026)") << false;
        QTest::newRow("tra 8 giorni più avanti") << 8 << QString("Scadenza 23/01/2026") << false;
    }
    void statiAttornoAOggi()
    {
        QFETCH(int, giorni);
        QFETCH(QString, riga);
        QFETCH(bool, scaduta);
        m_amb->emessa("e1", {"1/2026", il(2026, 1, 2), 100, il(2026, 1, 15).addDays(giorni)});
        auto *s = schermo();
        QCOMPARE(testo(s, "scadenzaStato"), riga);
        QCOMPARE(s->elenco()->scadute, scaduta ? 1 : 0);
        // A day later the same invoice is one day nearer (or overdue).
        m_amb->clock->setNow(m_amb->clock->now().addDays(1));
        // Nothing is written and nothing is waited for after the clock moves, so elenco() must
        // already count against the new day. The invoice due yesterday is still overdue and the
        // one due today joins it.
        QCOMPARE(s->elenco()->scadute, giorni <= 0 ? 1 : 0);
        // Just the invoice that was due today is now one day late. Yesterday's reads two days, and
        // tomorrow's has become due today.
        QCOMPARE(ScadenzarioFattureScreen::_statoInfo(s->elenco()->aperta(0)).testo.startsWith("Scaduta da 1 giorno"),
                 giorni == 0);
    }

    void statoParzialeEPagata()
    {
        // Ten days from today is 25 January, and 122 less the 50 received leaves 72: the line
        // names the instalment, the rest and the day it is due by.
        ScadenzaFattura p = voce("p", "X", QString("1"), 10, 122);
        p.acconti = {Acconto{il(2026, 1, 10), 50, std::nullopt}};
        QCOMPARE(ScadenzarioFattureScreen::_statoInfo(p).testo,
                 QStringLiteral("Acconto 50,00\u00A0€ · resta 72,00\u00A0€ entro 25/01/2026"));
        ScadenzaFattura pagata = voce("q", "X", QString("1"), 10, 1250.5, true);
        pagata.dataPagamento = il(2026, 1, 12);
        QCOMPARE(ScadenzarioFattureScreen::_statoInfo(pagata).testo, QStringLiteral("Incassata il 12/01/2026"));
        // The wording follows the source: a supplier's bill is "Pagata", not "Incassata". With the
        // payment date removed, the line ends at that word.
        pagata.fonte = FonteScadenza::passiva;
        pagata.dataPagamento.reset();
        QCOMPARE(ScadenzarioFattureScreen::_statoInfo(pagata).testo, QStringLiteral("Pagata"));
    }

    void pagataConScritturaFallita()
    {
        m_amb->emessa("e1", {"1/2026", il(2026, 1, 2), 100, il(2026, 2, 1)});
        auto *s = schermo();
        auto *b = visibili<QAbstractButton>(s, "scadenzaPagata").first();
        QCOMPARE(b->text(), QStringLiteral("Segna incassata"));

        // The last argument limits the fault to one commit, so the second click further down finds
        // a working store without removing anything.
        m_amb->fx->store.faults().failWith(FaultInjectingStore::Commit, m_amb->percorso("fatture_emesse"),
                                           QStringLiteral("unavailable"), 1);
        b->click();
        QVERIFY(finche([&] { return m_amb->messaggi()->corrente().startsWith(QStringLiteral("Non salvato: ")); }));
        // The failed write must leave the entry as it was. The screen is checked next, as it must
        // not keep showing a payment that was not stored.
        QCOMPARE(m_amb->letta("fatture_emesse/e1").value("pagata").toBool(), false);
        scorri();
        // The button is looked up again instead of reusing b, because the card may have been
        // rebuilt in the meantime.
        QCOMPARE(visibili<QAbstractButton>(s, "scadenzaPagata").first()->text(), QStringLiteral("Segna incassata"));

        // Again with a working store: paid now, and a tap on "Incassata" reopens it.
        visibili<QAbstractButton>(s, "scadenzaPagata").first()->click();
        QVERIFY(finche([&] { return s->nSaldate() == 1; }));
        QCOMPARE(m_amb->letta("fatture_emesse/e1").value("pagata").toBool(), true);
        // The payment date is the fixture's clock, which stands still, so it can be compared
        // exactly.
        QCOMPARE(m_amb->letta("fatture_emesse/e1").value("dataPagamento").toDateTime(), m_amb->clock->now());
        // The invoice has just moved to the settled section, which is collapsed by default: it has
        // to be opened before its button can be found.
        s->setMostraSaldate(true);
        scorri();
        auto *incassata = visibili<QAbstractButton>(s, "scadenzaPagata").first();
        QCOMPARE(incassata->text(), QStringLiteral("Incassata"));
        incassata->click();
        QVERIFY(finche([&] { return s->nSaldate() == 0; }));
        // Reopening leaves an explicit riaperta mark in the entry, beyond the change of state seen
        // on the screen.
        QCOMPARE(m_amb->letta("fatture_emesse/e1").value("riaperta").toBool(), true);
    }

    void flussoCheFallisceMostrato()
    {
        m_amb->emessa("e1", {"1/2026", il(2026, 1, 2), 100, il(2026, 2, 1)});
        // The register stream fails from the start. The id is kept to lift the fault later, before
        // the retry.
        const int guasto = m_amb->fx->store.faults().failWith(FaultInjectingStore::Listen,
                                                              m_amb->percorso("fatture_emesse"), "permission-denied");
        auto *s = schermo();
        QVERIFY(finche([&] { return s->errore().has_value(); }));
        scorri();
        // The store's error code stays readable in the screen's error, and neither a summary nor
        // cards appear beside it.
        QVERIFY(s->errore()->contains("permission-denied"));
        QVERIFY(!visibili(s, "erroreCaricamento").isEmpty());
        QVERIFY(visibili(s, "scadenzarioRiepilogo").isEmpty());
        QVERIFY(card(s).isEmpty());

        m_amb->fx->store.faults().remove(guasto);
        visibili<QAbstractButton>(s, "erroreCaricamentoRiprova").first()->click();
        QVERIFY(finche([&] { return !card(s).isEmpty(); }));
        // A successful retry must also clear the old error, not just draw the cards.
        QVERIFY(!s->errore());
        QCOMPARE(testo(s, "riepilogoTotale"), QStringLiteral("100,00\u00A0€"));
    }

    void vuotoSenzaFatture()
    {
        // The constructor opens straight on the payables tab. With no invoices at all the empty
        // state replaces the summary.
        auto *s = schermo(800, 1);
        QCOMPARE(s->tab(), 1);
        QVERIFY(!visibili(s, "scadenzarioVuoto").isEmpty());
        QVERIFY(visibili(s, "scadenzarioRiepilogo").isEmpty());
    }

    void duePannelliESceltaTolta()
    {
        m_amb->emessa("e1", {"1/2026", il(2026, 1, 2), 100, il(2026, 2, 1)});
        m_amb->emessa("e2", {"2/2026", il(2026, 1, 3), 200, il(2026, 2, 3)});
        // At 1440 the screen shows list and detail side by side, with a placeholder in the second
        // pane until a card is chosen.
        auto *s = schermo(1440);
        QVERIFY(s->duePannelli());
        QVERIFY(!visibili(s, "scadenzarioSegnaposto").isEmpty());
        // e2 is due two days after e1, so it is the second card. The click lands near the corner,
        // away from the card's own buttons.
        QTest::mouseClick(card(s).at(1), Qt::LeftButton, {}, QPoint(6, 6));
        QVERIFY(finche([&] { return s->selezionata().has_value(); }));
        QCOMPARE(s->selezionata()->id, QStringLiteral("e2"));
        scorri();
        QCOMPARE(visibili(s, "scadenzaCardScelta").size(), 1);
        QVERIFY(finche([&] { return !visibili(s, "FatturaDettaglioScreen").isEmpty(); }));
        // The detail opened in the second pane: the navigator still holds one screen, so nothing
        // was pushed over the list.
        QCOMPARE(m_amb->nav->depth(), 1);

        s->setTab(1);
        scorri();
        // The selected invoice belongs to the receivables, so changing tab drops it and the
        // placeholder returns.
        QVERIFY(!s->selezionata());
        QVERIFY(!visibili(s, "scadenzarioSegnaposto").isEmpty());
    }

    void unaPaginaAllaVolta()
    {
        auto batch = m_amb->fx->store.admin().batch();
        // One invoice a day, each due a month after its date. The last falls due on 7 November
        // 2025, so all 130 are open and overdue on the test's today.
        for (int i = 0; i < 130; ++i)
            batch.set(m_amb->fx->store.admin().doc(
                          m_amb->percorso(QStringLiteral("fatture_emesse/f%1").arg(i, 3, 10, QChar('0')))),
                      Emessa{QString::number(i + 1), il(2025, 6, 1).addDays(i), 10, il(2025, 7, 1).addDays(i)}.mappa());
        vt_test::await(batch.commit());
        auto *s = schermo(800, 0);
        QCOMPARE(s->cardMostrate(), ScadenzarioFattureScreen::kPasso);
        // The summary counts the whole list, not just the cards drawn so far.
        QCOMPARE(testo(s, "riepilogoAperte"), QStringLiteral("130 fatture aperte"));
        // Scrolling to the end brings the rest, a page at a time.
        auto *barra = s->findChild<QScrollArea *>("scadenzarioScorri")->verticalScrollBar();
        // The bar's maximum moves down as cards are added, so it is read again on each turn. The
        // limit of 20 keeps the test from looping forever if the list stops growing.
        for (int i = 0; i < 20 && s->cardMostrate() < 130; ++i) {
            barra->setValue(barra->maximum());
            scorri();
        }
        QCOMPARE(s->cardMostrate(), 130);
    }
};

VT_TEST(ScadenzarioScreenTest)
#include "tst_scadenzario_screen.moc"
