// The deposits, their service, the published summary, the partner list and
// the partner links.
#include "ambiente_fondo.h"

#include "config/partner_links.h"
#include "models/valori.h"
#include "screens/tasse/dove_mettere_card.h"
#include "services/accesso/auth_service.h"
#include "services/tasse/fondo_tasse_sync.h"
#include "services/tasse/partner_service.h"
#include "services/tasse/salvadanaio_service.h"
#include "widgets/vt_messenger.h"

#include "store/fault_injecting_store.h"

#include <QTest>

using fondo_test::il;
using fondo_test::scorri;

// Runs table-driven Qt tests: where a slot named with `_data` exists, it fills a table and the
// slot without the suffix runs once per row. Tests that need the store build their own
// environment, act through the service singletons or a card, and then check what came back as well
// as what was stored, opened or shown. Time is taken from a manual clock, so throttling and time
// limits are reached by moving it. The singletons outlive a single test, so their remembered state
// has to be cleared before each run.
class FondoServiziTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before every test function and again before each row of a table, so rows
    // can be run alone or in a different order.
    void init()
    {
        // The summary remembers what it last wrote and when. Left in place, a row that starts
        // again from the same residual could find its first write held back.
        FondoTasseSync::_azzera();
        // The partner list keeps its first answer for the whole run, so without this every later
        // row would get the list of the first one.
        PartnerService::instance()._azzera();
        // Two empty optionals drop the replaced links and bring back those of the build, which
        // linkAttivi counts on at its end.
        PartnerLinks::_sostituisci(std::nullopt, std::nullopt);
    }

    // ---- Versamento ---------------------------------------------------------------------

    void versamentoDaDocumento_data()
    {
        QTest::addColumn<QVariantMap>("doc");
        QTest::addColumn<double>("importo");
        QTest::addColumn<QDateTime>("data");
        QTest::addColumn<QString>("nota");
        QTest::addColumn<QString>("destinazione"); // "" = none

        // Must stay equal to the time of the manual clock in versamentoDaDocumento: rows without a
        // usable date expect exactly this instant.
        const QDateTime adesso = il(2026, 3, 10);
        QTest::newRow("importo intero") << QVariantMap{{"importo", 500}, {"data", il(2026, 2, 1)}} << 500.0
                                        << il(2026, 2, 1) << QString() << QString();
        QTest::newRow("data mancante: l'ora della lettura")
            << QVariantMap{{"importo", 12.5}, {"destinazione", "imposte"}} << 12.5 << adesso << QString()
            << QStringLiteral("imposte");
        // A date stored as text is not parsed, even when it is well formed: the deposit takes the
        // clock's 10 March, not 1 February.
        QTest::newRow("data come testo: l'ora della lettura")
            << QVariantMap{{"importo", 10.0}, {"data", "2026-02-01"}, {"destinazione", "contributi"}} << 10.0 << adesso
            << QString() << QStringLiteral("contributi");
        // Reading keeps a stored generico apart from a missing purpose, although toMap leaves the
        // key out for generico.
        QTest::newRow("generico salvato si legge generico")
            << QVariantMap{{"importo", 1.0}, {"data", il(2026, 1, 1)}, {"destinazione", "generico"}, {"nota", "x"}}
            << 1.0 << il(2026, 1, 1) << QStringLiteral("x") << QStringLiteral("generico");
        // An unknown key costs the deposit only its purpose; amount and date are still read.
        QTest::newRow("destinazione sconosciuta: nessuna")
            << QVariantMap{{"importo", 1.0}, {"data", il(2026, 1, 1)}, {"destinazione", "vacanze"}} << 1.0
            << il(2026, 1, 1) << QString() << QString();
        QTest::newRow("documento vuoto") << QVariantMap{} << 0.0 << adesso << QString() << QString();
    }

    void versamentoDaDocumento()
    {
        QFETCH(QVariantMap, doc);
        QFETCH(double, importo);
        QFETCH(QDateTime, data);
        QFETCH(QString, nota);
        QFETCH(QString, destinazione);
        ManualClock clock(il(2026, 3, 10));
        Clock::setInstance(&clock);
        // The snapshot is built by hand, so the parsing is tested with no store and no signed-in
        // user.
        const Versamento v = Versamento::fromDoc(DocumentSnapshot(QStringLiteral("users/u/salvadanaio/a1"), true, doc));
        // The clock is a local object, and a failing QCOMPARE returns from the function at once.
        // Uninstalling it before the first check keeps the global clock from pointing to a dead
        // object.
        Clock::setInstance(nullptr);
        // The id is the last segment of the document path: "users/u/salvadanaio/a1" gives "a1".
        QCOMPARE(v.id, std::optional<QString>(QStringLiteral("a1")));
        QCOMPARE(v.importo, importo);
        QCOMPARE(v.data, data);
        // A missing note and an empty one look the same here; partnerCampi shows the stricter form
        // of this check, for a different type.
        QCOMPARE(v.nota.value_or(QString()), nota);
        QCOMPARE(v.destinazione ? chiaveDestinazione(*v.destinazione) : QString(), destinazione);
    }

    void versamentoVersoDocumento()
    {
        // Both optional fields start with a value that counts as nothing, a generico purpose and a
        // note of three spaces, so both keys must be absent from the map.
        Versamento v =
            fondo_test::versamento(250, il(2026, 3, 1), DestinazioneVersamento::generico, QStringLiteral("   "));
        QVariantMap m = v.toMap();
        QVERIFY(!m.contains("destinazione"));
        QVERIFY(!m.contains("nota"));
        // At this point the creation time is still a FieldValue and not a date, so it can't be
        // compared with a fixed instant.
        QVERIFY(FieldValue::from(m.value("creatoIl")).has_value());
        v.destinazione = DestinazioneVersamento::contributi;
        v.nota = QStringLiteral("  bonifico ");
        m = v.toMap();
        QCOMPARE(m.value("destinazione").toString(), QStringLiteral("contributi"));
        QCOMPARE(m.value("nota").toString(), QStringLiteral("bonifico"));
        QCOMPARE(m.value("data").toDateTime(), il(2026, 3, 1));
        QCOMPARE(m.value("importo").toDouble(), 250.0);
    }

    // ---- SalvadanaioService ---------------------------------------------------------------

    void aggiungiElencaTogli()
    {
        fondo_test::Ambiente amb;
        SalvadanaioService &s = SalvadanaioService::instance();
        // The four deposits sit on the edges of 2026. The first instant of 1 January 2026 is
        // inside; 31 December 2025 at 23:59 and the first instant of 1 January 2027 are outside.
        // Two of the four are therefore listed.
        vt_test::await(s.add(fondo_test::versamento(100, il(2026, 1, 1, 0, 0), DestinazioneVersamento::imposte)));
        vt_test::await(s.add(fondo_test::versamento(200, il(2026, 3, 5), DestinazioneVersamento::generico)));
        vt_test::await(s.add(fondo_test::versamento(999, il(2025, 12, 31, 23, 59))));
        vt_test::await(s.add(fondo_test::versamento(888, il(2027, 1, 1, 0, 0))));
        // A date stored as text is never listed by the year query.
        amb.put(QStringLiteral("salvadanaio/testo"), {{"importo", 50.0}, {"data", "2026-02-02"}});

        const QList<Versamento> lista = vt_test::await(firstOf(s.watchAnno(2026)));
        QCOMPARE(lista.size(), 2);
        QCOMPARE(lista.at(0).importo, 200.0); // newest first
        // Stored without a purpose: read as none, counted as generico.
        QCOMPARE(lista.at(0).destinazione, std::optional<DestinazioneVersamento>());
        QCOMPARE(lista.at(0).destinazioneEffettiva(), DestinazioneVersamento::generico);
        QCOMPARE(lista.at(1).importo, 100.0);
        QCOMPARE(SalvadanaioService::totale(lista), 300.0);
        // A purpose of "non lo so" is stored without the key.
        for (const DocumentSnapshot &d : amb.lista(QStringLiteral("salvadanaio")))
            if (d.data().value("importo").toDouble() == 200.0)
                QVERIFY(!d.data().contains("destinazione"));

        // The id can be dereferenced because a deposit read from the store takes it from its
        // document path. This removes the 200 one and leaves the 100 one.
        vt_test::await(s.remove(*lista.at(0).id));
        const QList<Versamento> dopo = vt_test::await(firstOf(s.watchAnno(2026)));
        QCOMPARE(dopo.size(), 1);

        // A removal that fails reaches the caller and the deposit stays.
        amb.fx->store.faults().failWith(FaultInjectingStore::Commit, amb.percorso(QStringLiteral("salvadanaio")),
                                        QStringLiteral("unavailable"));
        // The fault set above hits commits under the deposits collection, and the code it was
        // given must come out of the removal unchanged.
        QCOMPARE(vt_test::codeOf(s.remove(*dopo.at(0).id)), QStringLiteral("unavailable"));
        amb.fx->store.faults().clear();
        // Five documents were stored, four through the service and the text-dated one directly.
        // One removal succeeded and one failed, so four remain; the two outside 2026 and the
        // text-dated one count here because the collection is read without the year filter.
        QCOMPARE(amb.lista(QStringLiteral("salvadanaio")).size(), 4);
    }

    void totaleArrotondato()
    {
        QList<Versamento> l;
        for (int i = 0; i < 10; ++i)
            l << fondo_test::versamento(0.1, il(2026, 1, 2));
        QCOMPARE(SalvadanaioService::totale(l), 1.0);
        // QCOMPARE allows doubles a relative tolerance, which shrinks to nothing around zero, so
        // an empty list has to give exactly 0.
        QCOMPARE(SalvadanaioService::totale({}), 0.0);
    }

    // ---- FondoTasseSync ---------------------------------------------------------------------

    // Each step "minutes:residual:action:writes", separated by ";". Actions:
    // "-" nothing, "altro" another user signs in, "riaccesso" the same user
    // signs out and in again, "esci" signs out, "guasto" the write fails.
    void pubblica_data()
    {
        QTest::addColumn<QString>("passi");
        // 1000.80 is 0.80 away from the written 1000.00 and only one minute has passed, so neither
        // limit is reached.
        QTest::newRow("meno di un euro in un minuto: una scrittura") << QStringLiteral("0:1000.00:-:1;1:1000.80:-:0");
        // The distance is taken from the last written amount, not from the last one offered:
        // 1001.20 is 1.20 above 1000.00 and is written, though it is only 0.40 above the skipped
        // 1000.80.
        QTest::newRow("poi oltre un euro dall'ultima scritta: scrive")
            << QStringLiteral("0:1000.00:-:1;1:1000.80:-:0;2:1001.20:-:1");
        // The interval includes its end, so minute 5 writes while minute 4 does not. That write
        // starts a new interval, and minute 6 is skipped again.
        QTest::newRow("stesso residuo: dopo cinque minuti scrive")
            << QStringLiteral("0:1000:-:1;4:1000:-:0;5:1000:-:1;6:1000:-:0");
        // The comparison is strict and works in both directions: a change of +1 or -1 is still
        // held back.
        QTest::newRow("un euro esatto non basta") << QStringLiteral("0:1000:-:1;1:1001:-:0;2:999:-:0");
        // What was last written belongs to one user; the same residual for a different user is a
        // first write.
        QTest::newRow("un altro utente nello stesso minuto scrive") << QStringLiteral("0:1000:-:1;1:1000:altro:1");
        // Leaving the account also forgets the last write, even when the same user comes back
        // within the minute.
        QTest::newRow("uscita e nuovo accesso: scrive subito") << QStringLiteral("0:1000:-:1;1:1000:riaccesso:1");
        QTest::newRow("senza utente non scrive") << QStringLiteral("0:1000:esci:0");
        // The failed write at minute 0 must not be remembered, or the same residual at minute 1
        // would be skipped. Minute 2 is then skipped because minute 1 did succeed.
        QTest::newRow("una scrittura fallita non conta: si riprova")
            << QStringLiteral("0:1000:guasto:0;1:1000:-:1;2:1000:-:0");
    }

    void pubblica()
    {
        QFETCH(QString, passi);
        fondo_test::Ambiente amb;
        const QDateTime inizio = amb.clock->now();
        for (const QString &passo : passi.split(QLatin1Char(';'))) {
            const QStringList p = passo.split(QLatin1Char(':'));
            // Minutes count from the start of the row, not from the previous step, so "4" followed
            // by "5" is one minute apart.
            amb.clock->setNow(inizio.addSecs(p.at(0).toInt() * 60));
            const QString azione = p.at(2);
            if (azione == QLatin1String("altro")) {
                amb.fx->signIn(QStringLiteral("altro@vantoro.it"), QStringLiteral("password-altro"));
            } else if (azione == QLatin1String("riaccesso")) {
                amb.fx->signOut();
                // The same user leaves and returns, so with nothing run in between the two changes
                // could look like no change at all.
                scorri();
                amb.fx->signIn(amb.fx->options.email, amb.fx->options.password);
            } else if (azione == QLatin1String("esci")) {
                amb.fx->signOut();
            } else if (azione == QLatin1String("guasto")) {
                // The last argument limits the fault to one commit; the following step has to
                // succeed without clearing anything.
                amb.fx->store.faults().failWith(FaultInjectingStore::Commit, QStringLiteral("users"),
                                                QStringLiteral("unavailable"), 1);
            }
            scorri();
            // After a sign-out there is no current uid, so the check falls back to the fixture's
            // user and makes sure no summary landed in that document.
            const QString uid = AuthService::instance().uid().value_or(amb.fx->uid);
            const QString doc = QStringLiteral("users/") + uid;
            // Replaces the whole document before each publication. The summary of an earlier step
            // is gone, so finding fondoTasse afterwards means that this very step wrote it.
            amb.fx->store.put(doc, {{"passo", passo}});
            vt_test::await(FondoTasseSync::pubblica({.prossimaData = {},
                                                     .prossimaTitolo = {},
                                                     .accantonato = 300,
                                                     .dovuto = 2000,
                                                     .residuo = p.at(1).toDouble(),
                                                     .ricaviAttesiResidui = 10000,
                                                     .sistemato = 700}));
            const DocumentSnapshot letto = amb.fx->store.read(doc);
            // A row holds several steps, so the text of the step is printed to show which one
            // failed.
            QVERIFY2(letto.contains("fondoTasse") == (p.at(3) == QLatin1String("1")), qPrintable(passo));
            if (letto.contains("fondoTasse"))
                QCOMPARE(letto.get("fondoTasse.residuo").toDouble(), p.at(1).toDouble());
        }
    }

    void pubblicaMappa()
    {
        fondo_test::Ambiente amb;
        const QString doc = amb.utente();
        // Two amounts carry more than two decimals on purpose, to show that they are stored in
        // whole cents.
        vt_test::await(FondoTasseSync::pubblica({.prossimaData = il(2026, 6, 30, 0, 0),
                                                 .prossimaTitolo = QStringLiteral("Saldo e primo acconto"),
                                                 .prossimaImporto = 1234.567,
                                                 .accantonato = 1000.004,
                                                 .dovuto = 5000,
                                                 .residuo = 1200,
                                                 .ricaviAttesiResidui = 10000,
                                                 .sistemato = 3800}));
        QVariantMap m = amb.fx->store.read(doc).data().value("fondoTasse").toMap();
        // The year is not among the values passed in; the publication adds it by itself.
        QCOMPARE(m.value("anno").toInt(), 2026);
        // 1200 still to set aside over 10000 of expected income is 12 percent.
        QCOMPARE(m.value("percentualeResidua").toDouble(), 12.0);
        // 1000.004 goes down to 1000.00, while the deadline's 1234.567 below goes up to 1234.57.
        QCOMPARE(m.value("accantonato").toDouble(), 1000.0);
        QCOMPARE(m.value("dovuto").toDouble(), 5000.0);
        QCOMPARE(m.value("sistemato").toDouble(), 3800.0);
        QCOMPARE(m.value("ricaviAttesiResidui").toDouble(), 10000.0);
        // Once stored, the update time has to read back as a real date and time.
        QCOMPARE(m.value("aggiornatoAt").typeId(), QMetaType::QDateTime);
        QVariantMap prossima = m.value("prossimaScadenza").toMap();
        QCOMPARE(prossima.value("titolo").toString(), QStringLiteral("Saldo e primo acconto"));
        QCOMPARE(prossima.value("data").toDateTime(), il(2026, 6, 30, 0, 0));
        QCOMPARE(prossima.value("importo").toDouble(), 1234.57);

        // Without a title the next deadline is left out of the write, so the
        // stored one stays; a residual of 0 publishes a null percentage.
        vt_test::await(FondoTasseSync::pubblica({.prossimaData = il(2026, 7, 1),
                                                 .prossimaTitolo = {},
                                                 .dovuto = 5000,
                                                 .residuo = 0,
                                                 .ricaviAttesiResidui = 10000}));
        m = amb.fx->store.read(doc).data().value("fondoTasse").toMap();
        // The clock has not moved since the first publication. The second is written all the same
        // because the residual went from 1200 to 0, well over the one-euro limit.
        QCOMPARE(m.value("residuo").toDouble(), 0.0);
        // The key must be present and null. Fields left out of a write keep their stored value, so
        // omitting it would leave the earlier 12 next to a residual of 0.
        QVERIFY(m.contains("percentualeResidua"));
        QVERIFY(valori::nullo(m.value("percentualeResidua")));
        QCOMPARE(m.value("prossimaScadenza").toMap().value("titolo").toString(),
                 QStringLiteral("Saldo e primo acconto"));
    }

    void percentualeResidua_data()
    {
        QTest::addColumn<double>("residuo");
        QTest::addColumn<double>("ricavi");
        QTest::addColumn<std::optional<double>>("attesa");
        QTest::newRow("1.200 su 10.000: 12") << 1200.0 << 10000.0 << std::optional<double>(12.0);
        // An expected income of 1 is treated as no usable base; a plain division would give 120000
        // percent.
        QTest::newRow("ricavi attesi 1: nessuna") << 1200.0 << 1.0 << std::optional<double>();
        QTest::newRow("residuo 0: nessuna") << 0.0 << 10000.0 << std::optional<double>();
        QTest::newRow("residuo negativo: nessuna") << -5.0 << 10000.0 << std::optional<double>();
    }

    void percentualeResidua()
    {
        QFETCH(double, residuo);
        QFETCH(double, ricavi);
        QFETCH(std::optional<double>, attesa);
        QCOMPARE(FondoTasseSync::_percentualeResidua(residuo, ricavi), attesa);
    }

    // ---- PartnerService -----------------------------------------------------------------------

    void partner_data()
    {
        QTest::addColumn<QVariantMap>("documento"); // empty: no document
        // Names are compared as a list, so a row fixes the order as well as the selection.
        QTest::addColumn<QStringList>("nomi");
        const QVariantMap a{{"nome", "Alfa"}, {"url", "https://alfa.it"}};
        QTest::newRow("documento mancante") << QVariantMap{} << QStringList{};
        QTest::newRow("attivo false spegne anche con partner")
            << QVariantMap{{"attivo", false}, {"partner", QVariantList{a}}} << QStringList{};
        // Only a real boolean false turns the list off; the text "no" is not one and has no
        // effect.
        QTest::newRow("attivo non booleano lascia acceso")
            << QVariantMap{{"attivo", "no"}, {"partner", QVariantList{a}}} << QStringList{"Alfa"};
        QTest::newRow("partner non lista") << QVariantMap{{"partner", "Alfa"}} << QStringList{};
        // Each bad entry is dropped alone: a blank name, a missing url, a switched-off partner and
        // an element that is not a map. The good one after them survives.
        QTest::newRow("senza nome, senza url o spenti: scartati")
            << QVariantMap{{"partner",
                            QVariantList{QVariantMap{{"nome", " "}, {"url", "https://b.it"}},
                                         QVariantMap{{"nome", "Beta"}},
                                         QVariantMap{{"nome", "Gamma"}, {"url", "https://g.it"}, {"attivo", false}},
                                         QStringLiteral("non una mappa"), a}}}
            << QStringList{"Alfa"};
        // A partner without an order comes before the one with order 1, and whole and decimal
        // numbers sort together, which gives Zero, Uno, Due.
        QTest::newRow("ordine 2, nessuno e 1")
            << QVariantMap{{"partner",
                            QVariantList{QVariantMap{{"nome", "Due"}, {"url", "https://2.it"}, {"ordine", 2}},
                                         QVariantMap{{"nome", "Zero"}, {"url", "https://0.it"}},
                                         QVariantMap{{"nome", "Uno"}, {"url", "https://1.it"}, {"ordine", 1.0}}}}}
            << QStringList{"Zero", "Uno", "Due"};
        // Unlike the entries dropped one by one above, an order stored as text empties the whole
        // list, including the valid partner beside it.
        QTest::newRow("ordine non numerico: lista vuota")
            << QVariantMap{{"partner",
                            QVariantList{QVariantMap{{"nome", "X"}, {"url", "https://x.it"}, {"ordine", "1"}}, a}}}
            << QStringList{};
    }

    void partner()
    {
        QFETCH(QVariantMap, documento);
        QFETCH(QStringList, nomi);
        fondo_test::Ambiente amb;
        PartnerService &s = PartnerService::instance();
        // An empty map stands for a missing document, so nothing is stored and the service finds
        // no document to read.
        if (!documento.isEmpty())
            amb.fx->store.put(QStringLiteral("app_config/partner_investimenti"), documento);
        const QList<PartnerInvestimento> lista = vt_test::await(s.carica());
        QStringList letti;
        for (const PartnerInvestimento &p : lista)
            letti << p.nome;
        QCOMPARE(letti, nomi);
        // Read once per run: a later change is not seen, no new read is made.
        amb.fx->store.put(QStringLiteral("app_config/partner_investimenti"),
                          {{"partner", QVariantList{QVariantMap{{"nome", "Nuovo"}, {"url", "https://n.it"}}}}});
        // The replacement document also has one partner, so in rows that expect one name the size
        // alone can't tell an old answer from a new one. The unchanged number of reads does, and
        // it holds for remembered empty lists too.
        const int letture = amb.fx->store.faults().count(FaultInjectingStore::Get);
        QCOMPARE(vt_test::await(s.carica()).size(), lista.size());
        QCOMPARE(amb.fx->store.faults().count(FaultInjectingStore::Get), letture);
    }

    void partnerCampi()
    {
        // One map covers the conversions: the name is trimmed, the number 42 becomes text, a blank
        // note becomes none and the order 3.7 is cut to 3.
        const auto p = PartnerInvestimento::fromMap(QVariantMap{
            {"nome", " Moneyfarm "}, {"url", "https://m.it"}, {"descrizione", 42}, {"nota", "  "}, {"ordine", 3.7}});
        QVERIFY(p);
        QCOMPARE(p->nome, QStringLiteral("Moneyfarm"));
        QCOMPARE(p->descrizione, QStringLiteral("42"));
        QCOMPARE(p->nota, std::optional<QString>());
        QCOMPARE(p->ordine, 3);
        QVERIFY(!PartnerInvestimento::fromMap(QStringLiteral("x")));
    }

    void partnerLento()
    {
        fondo_test::Ambiente amb;
        PartnerService &s = PartnerService::instance();
        amb.fx->store.put(QStringLiteral("app_config/partner_investimenti"),
                          {{"partner", QVariantList{QVariantMap{{"nome", "Remoto"}, {"url", "https://r.it"}}}}});
        // The reply is due after 9000 ms, later than the 8000 ms the service is willing to wait.
        amb.fx->store.faults().delay(FaultInjectingStore::Get, QStringLiteral("app_config"), 9000, 1);
        // Started without waiting for the result, since the time limit passes only when this test
        // moves the clock.
        auto esito = vt_test::avvia(s.carica());
        scorri();
        // One millisecond short of the limit there must be no answer yet; the single millisecond
        // added next brings it to 8000.
        amb.clock->advance(7999);
        scorri();
        QVERIFY(!esito->has_value());
        amb.clock->advance(1);
        QVERIFY(fondo_test::finche([&] { return esito->has_value(); }));
        // The list is empty although the store holds a partner: running out of time counts as no
        // partners, not as an error.
        QVERIFY(esito->value().isEmpty());
        // The empty answer stays for the rest of the run.
        amb.fx->store.faults().clear();
        QVERIFY(vt_test::await(s.carica()).isEmpty());
        // Brings the clock to 10000 ms, past the 9000 of the delayed reply, so that read is no
        // longer waiting on the clock when the next part begins.
        amb.clock->advance(2000);
        scorri();

        // Without this reset the remembered empty list would be returned and the refused read
        // below would never be tried.
        s._azzera();
        amb.fx->store.faults().failWith(FaultInjectingStore::Get, QStringLiteral("app_config"),
                                        QStringLiteral("permission-denied"));
        // A refused read also ends in an empty list, so callers need no error path of their own.
        QVERIFY(vt_test::await(s.carica()).isEmpty());
    }

    // ---- links ------------------------------------------------------------------------------

    void link_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("apre");
        // The spaces around the link are there to be trimmed; the path and the query must reach
        // the opener intact.
        QTest::newRow("https con host") << QStringLiteral(" https://www.mypos.com/it-it?ref=ABC ") << true;
        // The right scheme is not enough, the link needs a host as well.
        QTest::newRow("https senza host") << QStringLiteral("https://") << false;
        QTest::newRow("http") << QStringLiteral("http://www.mypos.com/") << false;
        QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << false;
        QTest::newRow("javascript") << QStringLiteral("javascript:alert(document.cookie)") << false;
        QTest::newRow("schema proprio") << QStringLiteral("vantoro://invito/abc") << false;
        QTest::newRow("vuoto") << QStringLiteral("  ") << false;
    }

    void link()
    {
        QFETCH(QString, link);
        QFETCH(bool, apre);
        // The rule is checked first on its own and then through the card, so a failure shows which
        // of the two broke.
        QCOMPARE(PartnerLinks::daAprire(link).has_value(), apre);
        fondo_test::Ambiente amb;
        auto *card = amb.mostra(new DoveMettereCard);
        vt_test::await(card->_apri(link));
        const auto &aperti = amb.fx->device.urlOpener->opened;
        // A refused link must not reach the opener at all, not even as a failed attempt.
        QCOMPARE(aperti.size(), apre ? 1 : 0);
        if (apre) {
            QCOMPARE(aperti.first().url, QUrl(link.trimmed()));
            QCOMPARE(aperti.first().mode, LaunchMode::InAppBrowserView);
        }
    }

    void linkNonSiApre()
    {
        fondo_test::Ambiente amb;
        auto *card = amb.mostra(new DoveMettereCard);
        // Only the in-app view fails here. The card then tries the external application, so the
        // recorder holds two attempts, the second of them external.
        amb.fx->device.urlOpener->inAppOpens = false;
        vt_test::await(card->_apri(QStringLiteral("https://r.it")));
        QCOMPARE(amb.fx->device.urlOpener->opened.size(), 2);
        QCOMPARE(amb.fx->device.urlOpener->opened.last().mode, LaunchMode::ExternalApplication);
        // The second attempt worked, so the user is told nothing.
        QVERIFY(amb.messaggi()->corrente().isEmpty());
        // Now the external attempt fails too, and only then does the message appear.
        amb.fx->device.urlOpener->opens = false;
        vt_test::await(card->_apri(QStringLiteral("https://r.it")));
        QCOMPARE(amb.messaggi()->corrente(), QStringLiteral("Impossibile aprire il link, riprova."));
    }

    void linkAttivi()
    {
        // A replacement made of spaces counts as a link that is not set, while one with spaces
        // around it is trimmed and active.
        PartnerLinks::_sostituisci(QStringLiteral("  "), QStringLiteral(" https://robo.it "));
        QVERIFY(!PartnerLinks::myposAttivo());
        QVERIFY(PartnerLinks::roboAttivo());
        QCOMPARE(PartnerLinks::robo(), QStringLiteral("https://robo.it"));
        // An empty optional is not the same as a blank text: it removes the replacement, where the
        // blank one above switched the link off.
        PartnerLinks::_sostituisci(std::nullopt, std::nullopt);
        // This build: the account link is set, the robo-advisor one is not.
        QVERIFY(PartnerLinks::myposAttivo());
        QVERIFY(!PartnerLinks::roboAttivo());
    }
};

// The class is declared with Q_OBJECT in a .cpp file, so the generated moc file has to be included
// after it, as the last line does.
VT_TEST(FondoServiziTest)
#include "tst_fondo_servizi.moc"
