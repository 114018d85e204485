// The invoices hub on one fixture of the embedded store: its sums against
// the overdue card's and the receivables service's, overdue counts around
// today, this year's received invoices, the sync's messages, and the
// archive rebuild over more register entries than one page.
#include "ambiente_liste.h"
#include "test_registry.h"

#include "screens/fatture/codice_sdi_card.h"
#include "screens/fatture/crediti_scaduti_card.h"
#include "screens/fatture/fatture_hub_screen.h"
#include "services/anagrafica/anagrafica_service.h"
#include "services/anagrafica/registro_emesse.h"
#include "services/cruscotto/dashboard_figure_fonti.h"
#include "services/fatture/estratto_cliente_pdf.h"
#include "services/fatture/fatture_service.h"
#include "services/fatture/scadenzario_service.h"
#include "widgets/etichetta_elisa.h"
#include "widgets/glass.h"
#include "widgets/vt_modal.h"
#include "widgets/vt_ui.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>

using namespace liste_test;

namespace {

// The receivables once both their sources (register and archive) answered.
QList<ScadenzaFattura> emesse()
{
    // watchEmesse is fed by two sources, so one value may hold the register without the archive,
    // or the reverse. The loop runs the event queue until a second value is in, and gives up on an
    // error or after 500 passes.
    StreamRecorder<QList<ScadenzaFattura>> r(ScadenzarioService::instance().watchEmesse());
    for (int i = 0; i < 500 && r.count() < 2 && r.errors.isEmpty(); ++i)
        QCoreApplication::processEvents();
    // The last value stands for the merged list. When nothing arrived the result is an empty list,
    // so a caller sees a wrong size instead of reading past the end.
    return r.values.isEmpty() ? QList<ScadenzaFattura>() : r.last();
}

// The fixture: today is 10/02/2026.
void fixture(Ambiente &a)
{
    // 1000 due 31/01 with 400 paid in instalments: overdue, 600 left.
    QVariantMap r1 = registro("1/2026", il(2026, 1, 10), 1000, QStringLiteral("Rossi S.r.l."), il(2026, 1, 31));
    // 150 + 250 = 400 paid of 1000. The entry's pagata stays false, so only these instalments
    // bring what is left down to 600.
    r1.insert(QStringLiteral("acconti"), acconti({{il(2026, 1, 20), 150}, {il(2026, 1, 25), 250}}));
    a.put(QStringLiteral("fatture_emesse/fatture_2026_1-2026"), r1);
    // Due today: open, not overdue.
    a.put(QStringLiteral("fatture_emesse/fatture_2026_2-2026"),
          registro("2/2026", il(2026, 1, 20), 500, QStringLiteral("Bianchi"), il(2026, 2, 10)));
    // Due yesterday: overdue.
    a.put(QStringLiteral("fatture_emesse/fatture_2026_3-2026"),
          registro("3/2026", il(2026, 1, 5), 300, QStringLiteral("Verdi"), il(2026, 2, 9)));
    // Paid, past its due date: never counted.
    QVariantMap r4 = registro("4/2026", il(2026, 1, 2), 200, QStringLiteral("Neri"), il(2026, 1, 15));
    // registro writes pagata as false; inserting the same key again replaces that value.
    r4.insert(QStringLiteral("pagata"), true);
    a.put(QStringLiteral("fatture_emesse/fatture_2026_4-2026"), r4);
    // A credit note: not a receivable.
    a.put(QStringLiteral("fatture_emesse/note_credito_2026_1"),
          registro("NC1", il(2026, 1, 12), 50, QStringLiteral("Rossi S.r.l."), {}, QStringLiteral("TD04")));
    // An imported issued invoice without a due date: open, never overdue.
    a.put(QStringLiteral("fatture/em_2026_A-9"), archivio("A-9", il(2026, 1, 3), 250, true, QStringLiteral("Gialli")));
    // Received: one overdue and open, one settled.
    a.put(QStringLiteral("fatture/p1"),
          archivio("F-77", il(2026, 1, 15), 120, false, QStringLiteral("Enel"), il(2026, 2, 1)));
    // Due on 1 March and settled, so it adds nothing to the sum to pay, to the open count or to
    // the overdue ones.
    QVariantMap p2 = archivio("F-78", il(2026, 2, 1), 80, false, QStringLiteral("Tim"), il(2026, 3, 1));
    p2.insert(QStringLiteral("pagata"), true);
    a.put(QStringLiteral("fatture/p2"), p2);
}

// Takes the first value of a stream and leaves the rest. It suits sources whose first answer is
// already whole; the receivables, which need two answers, go through emesse() instead.
template <typename T>
T primo(Stream<T> s)
{
    return vt_test::await(firstOf(std::move(s)));
}

// The hub's figures from the open invoices' counts, as they stand.
RiepilogoScadenzario riepilogoHub()
{
    // Both counts and today's date are read again at each call, so a test may move the clock or
    // write a document and call this once more for the new figures.
    return FattureHubScreen::_riepilogo(primo(DashboardFonti::scadenzeEmesse()),
                                        primo(DashboardFonti::scadenzePassive()), ScadenzaFattura::oggi());
}

} // namespace

// Each test function, and each row of a data table, runs on an Ambiente of its own made by init,
// so documents, faults and clock changes do not pass from one to the next. The usual path is to
// write documents, set the faults, open the hub with hub(), then wait with finche for what arrives
// by stream. The _data functions run before init, while m_amb is still null, so they may use only
// static functions and fixed dates.
class HubTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Ambiente> m_amb;

    // The hub as the shell shows it, once its figures arrived.
    FattureHubScreen *hub()
    {
        // Documents and Listen faults have to be in place before this call, because the screen
        // starts reading when it is built and shown. The short run of the event loop is no promise
        // that a given figure is there: tests that depend on one still wait for it with finche.
        auto *h = m_amb->mostra(new FattureHubScreen);
        scorri();
        return h;
    }
    // The figure must already exist under w: the result of findChild is used without a check,
    // unlike in testo.
    static QString cifra(QWidget *w, const QString &nome) { return w->findChild<VtCifra *>(nome)->valore(); }
    static QString testo(QWidget *w, const QString &nome)
    {
        // A missing label gives an empty string, so the comparison fails with a readable
        // difference instead of a crash.
        auto *l = w->findChild<QLabel *>(nome);
        return l ? l->text() : QString();
    }
    QString dialogo()
    {
        // The texts of all labels in the first open dialog, one per row. An empty string means
        // that no dialog is open, which the tests use both to wait for one and to check that none
        // came up.
        const auto aperti = VtModal::aperti(m_amb->finestra.get());
        if (aperti.isEmpty())
            return {};
        QStringList testi;
        for (QLabel *l : aperti.first()->findChildren<QLabel *>())
            testi << l->text();
        return testi.join(QLatin1Char('\n'));
    }

private slots:
    // The theme is installed once for the whole class, before the first window is built.
    void initTestCase() { VtTheme::installa(); }
    void init() { m_amb = std::make_unique<Ambiente>(); }
    void cleanup() { m_amb.reset(); }

    void testi_data()
    {
        QTest::addColumn<QString>("ottenuto");
        QTest::addColumn<QString>("atteso");
        // Zero takes the plural, as three does; only 1 has the singular form. The rows in the tens
        // of thousands also check the dot between thousands.
        QTest::newRow("nessuna aperta") << FattureHubScreen::aperte(0) << "0 aperte";
        QTest::newRow("una aperta") << FattureHubScreen::aperte(1) << "1 aperta";
        QTest::newRow("più aperte") << FattureHubScreen::aperte(3) << "3 aperte";
        QTest::newRow("migliaia aperte") << FattureHubScreen::aperte(39851) << "39.851 aperte";
        QTest::newRow("migliaia scadute") << FattureHubScreen::_scadute(39378) << "39.378 scadute";
        QTest::newRow("una scaduta") << FattureHubScreen::_scadute(1) << "1 scaduta";
        QTest::newRow("due scadute") << FattureHubScreen::_scadute(2) << "2 scadute";
        // With no customers the text is an invitation to add them and not a count of zero.
        QTest::newRow("nessun cliente") << FattureHubScreen::clientiSalvati(0)
                                        << "Aggiungi o importa i clienti da Fatture in Cloud";
        QTest::newRow("un cliente") << FattureHubScreen::clientiSalvati(1) << "1 cliente salvato";
        QTest::newRow("nulla da recuperare") << FattureHubScreen::testoRecupero(0) << "Non c'era nulla da recuperare.";
        QTest::newRow("una recuperata")
            << FattureHubScreen::testoRecupero(1)
            << "Ho ripreso 1 fattura già emessa. Ora la trovi nel calcolo IVA e nel salvadanaio.";
        QTest::newRow("più recuperate")
            << FattureHubScreen::testoRecupero(700)
            << "Ho ripreso 700 fatture già emesse. Ora le trovi nel calcolo IVA e nel salvadanaio.";
        QTest::newRow("card una scaduta") << CreditiScadutiCard::_titolo(1) << "1 fattura scaduta";
        QTest::newRow("card tre scadute") << CreditiScadutiCard::_titolo(3) << "3 fatture scadute";
        // The expected text is built with euro2 as well, so this row checks the wording around the
        // amount and leaves the number format to that function.
        QTest::newRow("card residuo") << CreditiScadutiCard::_testo(600)
                                      << euro2(600) + QStringLiteral(" da incassare — sollecita chi non ha pagato");
    }
    void testi()
    {
        QFETCH(QString, ottenuto);
        QFETCH(QString, atteso);
        QCOMPARE(ottenuto, atteso);
    }

    void slug_data()
    {
        QTest::addColumn<QString>("nome");
        QTest::addColumn<QString>("atteso");
        // The space and the inner dots become _, and the final dot becomes a _ that is then taken
        // off the end.
        QTest::newRow("spazi e punti") << "Rossi S.r.l."
                                       << "Rossi_S_r_l";
        // A run of characters outside the set gives a single _: "è" and the space after it become
        // one, while the last "à" becomes a _ that is dropped at the end.
        QTest::newRow("accenti fuori dall'insieme") << "Caffè Città"
                                                    << "Caff_Citt";
        // Two spaces and two hyphens on each side collapse into one _ per side, so taking away one
        // per side is enough to leave "Acme".
        QTest::newRow("un solo _ tolto per lato") << "  --Acme--  "
                                                  << "Acme";
        QTest::newRow("cifre restano") << "Studio 3D"
                                       << "Studio_3D";
        QTest::newRow("vuoto") << ""
                               << "";
    }
    void slug()
    {
        QFETCH(QString, nome);
        QFETCH(QString, atteso);
        QCOMPARE(_slug(nome), atteso);
    }

    void sommeDelPannelloControLaCardELoScadenzario()
    {
        fixture(*m_amb);
        // The :: is needed: the local list has the function's name and is already in scope in its
        // own initialiser.
        const QList<ScadenzaFattura> emesse = ::emesse();
        const QList<ScadenzaFattura> passive = primo(ScadenzarioService::instance().watchPassive());
        // Entries 1, 2, 3 and 4 of the register plus A-9 of the archive. The paid one is still in
        // the list; the credit note and the two received invoices are not.
        QCOMPARE(emesse.size(), 5);

        // The hub: what is left of what is open, as the schedule sums it;
        // overdue of both kinds, counted where the invoices are written as
        // the lists give them.
        QCOMPARE(primo(DashboardFonti::scadenzeEmesse()), scadenze_aperte::conta(emesse));
        QCOMPARE(primo(DashboardFonti::scadenzePassive()), scadenze_aperte::conta(passive));
        const RiepilogoScadenzario r = riepilogoHub();
        // To collect: 600 + 500 + 300 + 250 = 1650 over 4 open invoices. To pay: 120 on 1. The 3
        // overdue are 1/2026 and 3/2026 among the issued and F-77 among the received.
        QCOMPARE(r, (RiepilogoScadenzario{1650, 4, 120, 1, 3}));
        // This sum also runs over the paid invoice, so it equals 1650 only if a paid invoice has
        // nothing left.
        double residui = 0;
        for (const ScadenzaFattura &s : emesse)
            residui += s.residuo();
        QCOMPARE(r.daIncassare, residui);
        // The card: what is left on the overdue receivables only.
        const QList<ScadenzaFattura> scadute = CreditiScadutiCard::_scadute(emesse);
        // 600 of 1/2026 and 300 of 3/2026. The one due today and the one without a due date stay
        // out, though both are open.
        double residuoScadute = 0;
        for (const ScadenzaFattura &s : scadute)
            residuoScadute += s.residuo();
        QCOMPARE(scadute.size(), 2);
        QCOMPARE(residuoScadute, 900.0);
        // The same two figures read in one pass, as the card reads them.
        const CreditiScadutiCard::Riepilogo riepilogo = CreditiScadutiCard::_riepilogo(emesse);
        QCOMPARE(riepilogo.numero, 2);
        QCOMPARE(riepilogo.residuo, residuoScadute);

        // The same figures on the screen.
        FattureHubScreen *h = hub();
        // The figures come by stream after the screen is up, so the first is waited for; those
        // below are then read straight away.
        QVERIFY(finche([&] { return cifra(h, "hubDaIncassare") == euro(1650); }));
        QCOMPARE(cifra(h, "hubDaPagare"), euro(120));
        QCOMPARE(testo(h, "hubAperteIncassare"), QStringLiteral("4 aperte"));
        QCOMPARE(testo(h, "hubApertePagare"), QStringLiteral("1 aperta"));
        auto *pillola = h->findChild<StatusPill *>(QStringLiteral("hubScadute"));
        QVERIFY(pillola->isVisible());
        // The pill counts both kinds, 2 issued and 1 received, while the card further down says 2
        // because it looks at receivables only.
        QCOMPARE(pillola->label(), QStringLiteral("3 scadute"));

        // The card is placed inside a plain parent, and the wait is on the card's own visibility
        // and not on that of the widget handed to mostra.
        auto *contenitore = new QWidget;
        auto *card = new CreditiScadutiCard(contenitore);
        m_amb->mostra(contenitore);
        QVERIFY(finche([&] { return card->isVisible(); }));
        QCOMPARE(testo(card, "creditiScadutiTitolo"), QStringLiteral("2 fatture scadute"));
        QCOMPARE(testo(card, "creditiScadutiTesto"), CreditiScadutiCard::_testo(900));
    }

    void scaduteAttornoAOggi_data()
    {
        QTest::addColumn<QDateTime>("scadenza");
        QTest::addColumn<bool>("pagata");
        QTest::addColumn<bool>("ricevuta");
        // The card counts issued invoices only and the hub both kinds, so the two columns differ
        // just in the row of the received invoice.
        QTest::addColumn<int>("scaduteCard");
        QTest::addColumn<int>("scaduteHub");
        QTest::newRow("scaduta ieri") << il(2026, 2, 9) << false << false << 1 << 1;
        QTest::newRow("scade oggi") << il(2026, 2, 10) << false << false << 0 << 0;
        QTest::newRow("scade domani") << il(2026, 2, 11) << false << false << 0 << 0;
        // Six minutes before the time at which the test reads, yet overdue, because the day has
        // changed.
        QTest::newRow("ieri a mezzanotte meno un minuto")
            << QDateTime(QDate(2026, 2, 9), QTime(23, 59)) << false << false << 1 << 1;
        QTest::newRow("pagata e scaduta") << il(2026, 2, 9) << true << false << 0 << 0;
        QTest::newRow("ricevuta scaduta conta solo nel pannello") << il(2026, 2, 9) << false << true << 0 << 1;
        // An invalid date makes archivio leave the scadenza key out altogether.
        QTest::newRow("senza scadenza mai scaduta") << QDateTime() << false << false << 0 << 0;
    }
    void scaduteAttornoAOggi()
    {
        QFETCH(QDateTime, scadenza);
        QFETCH(bool, pagata);
        QFETCH(bool, ricevuta);
        QFETCH(int, scaduteCard);
        QFETCH(int, scaduteHub);
        // Read at 00:05 of today: the day, not the hour, decides.
        m_amb->clock->setNow(QDateTime(QDate(2026, 2, 10), QTime(0, 5)));
        // archivio takes an "issued" flag, hence the negation. It does not write pagata, so that
        // key is added below in every row.
        QVariantMap m = archivio("7", il(2026, 1, 2), 100, !ricevuta, QStringLiteral("Rossi"), scadenza);
        m.insert(QStringLiteral("pagata"), pagata);
        m_amb->put(QStringLiteral("fatture/x"), m);
        const auto emesse = ::emesse();
        const auto passive = primo(ScadenzarioService::instance().watchPassive());
        QCOMPARE(int(CreditiScadutiCard::_scadute(emesse).size()), scaduteCard);
        QCOMPARE(CreditiScadutiCard::_riepilogo(emesse).numero, scaduteCard);
        QCOMPARE(riepilogoHub().scadute, scaduteHub);
        QCOMPARE(primo(DashboardFonti::scadenzePassive()), scadenze_aperte::conta(passive));

        // A day later what fell due today is overdue too.
        if (scadenza.isValid() && scadenza.date() == QDate(2026, 2, 10) && !pagata) {
            m_amb->clock->advance(24 * 3600 * 1000);
            // The list is the one read before the clock moved: being overdue is decided when
            // _scadute is called and is not stored in the items.
            QCOMPARE(int(CreditiScadutiCard::_scadute(emesse).size()), 1);
            QCOMPARE(riepilogoHub().scadute, 1);
        }
    }

    void ricevuteDellAnno()
    {
        // Received invoices from 1 to 20 January, F-0 to F-19, one a day. The index in the id is
        // padded to two digits, r00 to r19.
        for (int i = 0; i < 20; ++i)
            m_amb->put(QStringLiteral("fatture/r%1").arg(i, 2, 10, QLatin1Char('0')),
                       archivio(QStringLiteral("F-%1").arg(i), il(2026, 1, 1).addDays(i), 10 + i, false,
                                QStringLiteral("Fornitore %1").arg(i)));
        // Dated one day before the year begins, so it must not be listed.
        m_amb->put(QStringLiteral("fatture/vecchia"),
                   archivio("V", il(2025, 12, 31), 5, false, QStringLiteral("Vecchio")));
        // With empty texts archivio writes neither numero nor controparteNome, so the record
        // really lacks both keys. Its date, 5 February, makes it the newest.
        QVariantMap anonima = archivio(QString(), il(2026, 2, 5), 33, false);
        m_amb->put(QStringLiteral("fatture/anonima"), anonima);

        FattureHubScreen *h = hub();
        // 22 are stored and 21 belong to this year; the hub lists 15 of them.
        QVERIFY(finche([&] { return h->findChildren<QWidget *>(QStringLiteral("hubRicevuta")).size() == 15; }));
        const auto nomi = h->findChildren<QLabel *>(QStringLiteral("hubRicevutaNome"));
        const auto date = h->findChildren<QLabel *>(QStringLiteral("hubRicevutaData"));
        // Newest first: the one without number or name leads.
        QCOMPARE(qobject_cast<EtichettaElisa *>(nomi.first())->testoIntero(), QStringLiteral("Fornitore"));
        // Without a number the row shows the date alone. The next row is F-19, 1 January plus 19
        // days, where the number follows the date.
        QCOMPARE(date.first()->text(), QStringLiteral("05/02/2026"));
        QCOMPARE(date.at(1)->text(), QStringLiteral("20/01/2026 · n. F-19"));
        for (QLabel *n : nomi)
            QVERIFY(qobject_cast<EtichettaElisa *>(n)->testoIntero() != QLatin1String("Vecchio"));
        // The code card takes the place of the list only when there are no received invoices, as
        // the next test shows.
        QVERIFY(!h->findChild<CodiceSdiCard *>());
    }

    void senzaRicevuteLaCardDelCodice()
    {
        FattureHubScreen *h = hub();
        // The card appears only after the list has answered empty, so it has to be waited for.
        QVERIFY(finche([&] { return h->findChild<CodiceSdiCard *>() != nullptr; }));
        QCOMPARE(cifra(h, "hubDaIncassare"), euro(0));
        QCOMPARE(testo(h, "hubAperteIncassare"), QStringLiteral("0 aperte"));
        QCOMPARE(testo(h, "hubClientiSottotitolo"), QStringLiteral("Aggiungi o importa i clienti da Fatture in Cloud"));
        // An empty register: no rebuild card.
        scorri();
        QVERIFY(!h->findChild<RicostruisciCard *>()->mostrata());
        QVERIFY(!h->findChild<RicostruisciCard *>()->isVisible());
    }

    void flussoCheFallisceSiVede()
    {
        // Set before the hub is built, because the failure has to meet its first subscription to
        // the archive.
        m_amb->guasti().failWith(FaultInjectingStore::Listen, m_amb->percorso("fatture"),
                                 QStringLiteral("unavailable"));
        FattureHubScreen *h = hub();
        QVERIFY(finche([&] { return h->findChild<_ScadenzarioCard *>()->errore().has_value(); }));
        QVERIFY(h->findChild<QLabel *>(QStringLiteral("hubScadenzarioErrore"))->isVisible());
        // On an error the amount is hidden, so that a failed read can't be taken for a zero.
        QVERIFY(!h->findChild<VtCifra *>(QStringLiteral("hubDaIncassare"))->isVisible());
        QVERIFY(finche([&] { return h->findChild<QWidget *>(QStringLiteral("hubRicevuteErrore")) != nullptr; }));
        // A failed read is not an empty list: the code card must not show here.
        QVERIFY(!h->findChild<CodiceSdiCard *>());

        // Once the store answers again, "Riprova" brings the figures back.
        m_amb->guasti().clear();
        // The fault is cleared first, or the new attempt would fail as well. The store holds no
        // invoices, so the code card is the sign that an answer came.
        h->findChild<QAbstractButton *>(QStringLiteral("hubRicevuteRiprova"))->click();
        QVERIFY(finche([&] { return h->findChild<CodiceSdiCard *>() != nullptr; }));
    }

    void sincronizzazione()
    {
        FattureHubScreen *h = hub();
        auto *sezione = h->findChild<RicevuteSection *>();
        m_amb->fx->functions->faults.fail(QStringLiteral("fatturePassiveSync"), QStringLiteral("unavailable"));
        h->findChild<QAbstractButton *>(QStringLiteral("hubSincronizza"))->click();
        // Not syncing is also true before the sync starts, so the wait asks for the message too,
        // which comes only at its end.
        QVERIFY(finche([&] { return !sezione->sincronizzando() && !m_amb->messaggi()->corrente().isEmpty(); }));
        QVERIFY(m_amb->messaggi()->corrente().startsWith(QStringLiteral("Sincronizzazione non riuscita: ")));
        QVERIFY(h->findChild<QAbstractButton *>(QStringLiteral("hubSincronizza"))->isVisible());
    }

    void lasciareIlPannelloDuranteLaSincronizzazione()
    {
        FattureHubScreen *h = hub();
        // The delay runs on the test's clock, so the call stays pending until the clock is
        // advanced, and the waiting state can be checked without a race.
        m_amb->fx->functions->faults.delay(QStringLiteral("fatturePassiveSync"), 5000);
        m_amb->fx->functions->faults.fail(QStringLiteral("fatturePassiveSync"), QStringLiteral("unavailable"));
        h->findChild<QAbstractButton *>(QStringLiteral("hubSincronizza"))->click();
        scorri();
        QVERIFY(h->findChild<RicevuteSection *>()->sincronizzando());
        QVERIFY(h->findChild<QWidget *>(QStringLiteral("hubSincronizzaAttesa"))->isVisible());
        // Replaces the hub while the call is pending; h is not used from here on.
        m_amb->nav->setRoot(new QWidget);
        scorri();
        // 6000 is past the delay of 5000, so the failure falls due now, with the hub gone. No
        // message may appear for it.
        m_amb->clock->advance(6000);
        scorri();
        QCOMPARE(m_amb->messaggi()->corrente(), QString());
    }

    void tutteLeEmesseAPagine()
    {
        // 700 entries, 350 of them written in the same instant: more than a
        // page share one moment.
        for (int i = 0; i < 700; ++i) {
            QVariantMap m =
                registro(QString::number(i + 1), il(2025, 1, 1).addDays(i % 300), 100 + i, QStringLiteral("C"));
            // Replaces the createdAt set by registro. The first 350 share one instant and pages
            // hold 300, so a page can end in the middle of them: createdAt alone can't tell where
            // the next one starts. The others are a second apart.
            m.insert(QStringLiteral("createdAt"), i < 350 ? il(2026, 1, 1) : il(2025, 1, 1).addSecs(i));
            m_amb->put(QStringLiteral("fatture_emesse/e%1").arg(i), m);
        }
        // A discarded entry, the 701st in the collection, which neither the paged read nor the
        // rebuild may count.
        QVariantMap altro = registro("X", il(2025, 6, 1), 10, QStringLiteral("C"));
        altro.insert(QStringLiteral("stato"), QStringLiteral("scartata"));
        m_amb->put(QStringLiteral("fatture_emesse/scartata"), altro);

        const QList<QVariantMap> tutte = vt_test::await(registro_emesse::leggiTutte(300));
        QCOMPARE(tutte.size(), 700);
        // The size shows that none is missing; the set of ids shows that none was read twice in
        // place of another.
        QSet<QString> id;
        for (const QVariantMap &m : tutte)
            id.insert(m.value(QStringLiteral("id")).toString());
        QCOMPARE(id.size(), 700);
        QVERIFY(!id.contains(QStringLiteral("scartata")));
        // The live list stops at the newest 300.
        QCOMPARE(primo(AnagraficaService::instance().streamEmesse()).size(), 300);

        // The hub's card rebuilds all of them, once each.
        FattureHubScreen *h = hub();
        auto *card = h->findChild<RicostruisciCard *>();
        QVERIFY(finche([&] { return card->mostrata(); }));
        QVERIFY(card->isVisible());
        QCOMPARE(testo(card, "hubRicostruisciTitolo"), QStringLiteral("Recupera le fatture già emesse"));
        h->findChild<QPushButton *>(QStringLiteral("hubRecupera"))->click();
        // Rebuilding 700 entries takes longer than a screen update, hence the longer limit.
        QVERIFY(finche([&] { return !dialogo().isEmpty(); }, 60000));
        QVERIFY(dialogo().contains(QStringLiteral("Archivio aggiornato")));
        QVERIFY(dialogo().contains(FattureHubScreen::testoRecupero(700)));
        QVERIFY(!card->isVisible());
        // Read from the store itself and not from the hub's message: 700 records mean one for each
        // valid entry and none for the discarded one.
        const auto archivioScritto =
            vt_test::await(m_amb->fx->store.admin().collection(m_amb->percorso("fatture")).get()).docs;
        QCOMPARE(archivioScritto.size(), 700);
    }

    void ricostruzioneCheFallisceSiVede()
    {
        m_amb->put(QStringLiteral("fatture_emesse/e1"), registro("1", il(2026, 1, 3), 100, QStringLiteral("C")));
        // An issued invoice dated this year, put in the archive so that the card takes its other
        // title.
        m_amb->put(QStringLiteral("fatture/em_2026_9"), archivio("9", il(2026, 1, 4), 50, true));
        FattureHubScreen *h = hub();
        auto *card = h->findChild<RicostruisciCard *>();
        QVERIFY(finche([&] { return card->mostrata(); }));
        // This year's archive already holds an issued invoice: the second title.
        QCOMPARE(testo(card, "hubRicostruisciTitolo"), QStringLiteral("Ricostruisci il calcolo dalle fatture emesse"));

        // Only commits on the archive fail; reads go on working, which is why the card is already
        // up when the button is pressed.
        m_amb->guasti().failWith(FaultInjectingStore::Commit, m_amb->percorso("fatture"), QStringLiteral("unavailable"),
                                 1);
        auto *bottone = h->findChild<QPushButton *>(QStringLiteral("hubRecupera"));
        bottone->click();
        QVERIFY(finche([&] { return m_amb->messaggi()->corrente().startsWith(QStringLiteral("Non è riuscito: ")); }));
        // After a failure the card stays and the button is enabled with its first text, so the
        // user can try again. The error goes to the messenger; the dialog is for success only.
        QVERIFY(card->isVisible());
        QVERIFY(bottone->isEnabled());
        QCOMPARE(bottone->text(), QStringLiteral("RECUPERA"));
        QVERIFY(dialogo().isEmpty());
    }
};

// The class is declared in this source file with Q_OBJECT, so its moc output has to be included
// here, after the definition.
VT_TEST(HubTest)
#include "tst_hub.moc"
