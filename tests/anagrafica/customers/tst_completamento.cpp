// Completing customers from the registers: the counters, saving only what
// changed, the stop at an error every further lookup would repeat, and the
// cancel; the register is a fake "companyLookup" callable.
#include "customers_support.h"
#include "test_registry.h"

#include "screens/anagrafica/anagrafica_clienti_screen.h"
#include "services/anagrafica/anagrafica_service.h"

#include "store/fault_injecting_store.h"

using namespace customers_test;

// Each test puts customers in the store and answers in the fake register, runs the completion over
// the candidates, then compares the counters, the stored documents and the list of lookups made.
class CompletamentoTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Ambiente> m_amb;

    QString col() const { return m_amb->utente() + QStringLiteral("/clienti_anagrafica"); }
    // Writes straight to the store, past the service, so values such as " 111 " stay untrimmed and
    // no updatedAt is set. The name and VAT number are inserted last and win over the same keys in
    // altro.
    void cliente(const QString &id, const QString &nome, const QString &piva, QVariantMap altro = {})
    {
        altro.insert(QStringLiteral("denominazione"), nome);
        altro.insert(QStringLiteral("piva"), piva);
        m_amb->fx->store.put(col() + QLatin1Char('/') + id, altro);
    }
    QVariantMap letto(const QString &id) { return m_amb->fx->store.read(col() + QLatin1Char('/') + id).data(); }
    // The key must be the trimmed VAT number, because that is what the lookup sends.
    void impresa(const QString &piva, QVariantMap record) { m_amb->registro->imprese.insert(piva, record); }
    // Takes the first list the service's stream delivers and applies the screen's own filter, so
    // the order of the lookups in these tests is the order of that stream.
    QList<ClienteAnagrafica> candidati()
    {
        return AnagraficaClientiScreen::_candidati(
            vt_test::await(firstOf(AnagraficaService::instance().streamClienti())));
    }
    // The default argument is evaluated at each call, so every run gets its own cancel flag,
    // initially false. The await returns only when the run is over; a test that must act halfway
    // starts the coroutine with avvia instead.
    EsitoCompletamento completa(std::shared_ptr<bool> annullato = std::make_shared<bool>(false))
    {
        return vt_test::await(AnagraficaClientiScreen::_completaCandidati(candidati(), annullato));
    }

private slots:
    void initTestCase() { VtTheme::installa(); }
    // Runs before each test and each data row, so faults, register answers and recorded lookups
    // never carry over.
    void init() { m_amb = std::make_unique<Ambiente>(); }
    // Destroys the environment here rather than in the next init, where the new one would be built
    // while the old one was still alive.
    void cleanup() { m_amb.reset(); }

    void contatori()
    {
        // a: gains a PEC and an SDI code; b: found, no PEC, gains the address;
        // c: not in the register; d: found with nothing new; e: has a PEC.
        cliente(QStringLiteral("a"), QStringLiteral("Alfa"), QStringLiteral(" 111 "),
                {{QStringLiteral("codiceDestinatario"), QStringLiteral("0000000")}});
        cliente(QStringLiteral("b"), QStringLiteral("Beta"), QStringLiteral("222"));
        cliente(QStringLiteral("c"), QStringLiteral("Gamma"), QStringLiteral("333"));
        // The register offers Delta only a name and an address, and both are already filled. The
        // customer is found but unchanged, so no counter includes it and nothing is written.
        cliente(QStringLiteral("d"), QStringLiteral("Delta"), QStringLiteral("444"),
                {{QStringLiteral("indirizzo"), QStringLiteral("Via Uno 1")}});
        cliente(QStringLiteral("e"), QStringLiteral("Epsilon"), QStringLiteral("555"),
                {{QStringLiteral("pec"), QStringLiteral("e@pec.it")}});
        // The blanks around the PEC must be gone once stored, and the register's name must not
        // replace "Alfa".
        impresa(QStringLiteral("111"), {{QStringLiteral("companyName"), QStringLiteral("ALFA SPA")},
                                        {QStringLiteral("pec"), QStringLiteral(" alfa@pec.it ")},
                                        {QStringLiteral("sdiCode"), QStringLiteral("ABC1234")}});
        // The nested registered office is flattened: town ends up in comune and zipCode in cap.
        impresa(QStringLiteral("222"),
                {{QStringLiteral("address"),
                  QVariantMap{{QStringLiteral("registeredOffice"),
                               QVariantMap{{QStringLiteral("town"), QStringLiteral("Roma")},
                                           {QStringLiteral("zipCode"), QStringLiteral("00100")}}}}}});
        impresa(QStringLiteral("444"), {{QStringLiteral("companyName"), QStringLiteral("DELTA")},
                                        {QStringLiteral("address"),
                                         QVariantMap{{QStringLiteral("fullAddress"), QStringLiteral("Via Due 2")}}}});

        // Putting the customers may have counted as commits too, so only the difference from this
        // point on is compared.
        const int scritture = m_amb->fx->store.faults().count(FaultInjectingStore::Commit);
        const EsitoCompletamento e = completa();
        // Alfa and Beta are updated, Alfa alone gains a PEC and Gamma is the one not found.
        // Epsilon already has a PEC and was filtered out before the run.
        QCOMPARE(e.aggiornati, 2);
        QCOMPARE(e.pecTrovate, 1);
        QCOMPARE(e.nonTrovati, 1);
        QCOMPARE(e.nonElaborati, 0);
        QVERIFY(e.fermatoPer.isEmpty());
        // Looked up trimmed, in name order; the one with a PEC is no candidate.
        QCOMPARE(m_amb->registro->richieste, (QStringList{QStringLiteral("111"), QStringLiteral("222"),
                                                          QStringLiteral("444"), QStringLiteral("333")}));
        QCOMPARE(letto(QStringLiteral("a")).value(QStringLiteral("pec")).toString(), QStringLiteral("alfa@pec.it"));
        QCOMPARE(letto(QStringLiteral("a")).value(QStringLiteral("codiceDestinatario")).toString(),
                 QStringLiteral("ABC1234"));
        QCOMPARE(letto(QStringLiteral("a")).value(QStringLiteral("denominazione")).toString(), QStringLiteral("Alfa"));
        QCOMPARE(letto(QStringLiteral("b")).value(QStringLiteral("comune")).toString(), QStringLiteral("Roma"));
        QCOMPARE(letto(QStringLiteral("b")).value(QStringLiteral("cap")).toString(), QStringLiteral("00100"));
        // Only the two that changed were written.
        QCOMPARE(m_amb->fx->store.faults().count(FaultInjectingStore::Commit) - scritture, 2);
        // The commit count alone could hide a save to the wrong customer; a missing updatedAt
        // shows that these two were not touched.
        QVERIFY(!letto(QStringLiteral("d")).contains(QStringLiteral("updatedAt")));
        QVERIFY(!letto(QStringLiteral("c")).contains(QStringLiteral("updatedAt")));
    }

    void unErroreComuneNonFerma()
    {
        cliente(QStringLiteral("a"), QStringLiteral("Alfa"), QStringLiteral("111"));
        cliente(QStringLiteral("b"), QStringLiteral("Beta"), QStringLiteral("222"));
        // An error such as "internal" may concern this customer alone. It is counted among those
        // not found and the run moves on to Beta.
        m_amb->registro->errori.insert(QStringLiteral("111"), QStringLiteral("internal"));
        impresa(QStringLiteral("222"), {{QStringLiteral("pec"), QStringLiteral("b@pec.it")}});
        const EsitoCompletamento e = completa();
        QCOMPARE(e.nonTrovati, 1);
        QCOMPARE(e.aggiornati, 1);
        QCOMPARE(e.pecTrovate, 1);
        QVERIFY(e.fermatoPer.isEmpty());
    }

    // These three codes concern the account or the session, so the next lookup would fail in the
    // same way. Each becomes a text the user can read.
    void fermaAlPrimoErroreBloccante_data()
    {
        QTest::addColumn<QString>("codice");
        QTest::addColumn<QString>("messaggio");
        QTest::newRow("credit run out") << "resource-exhausted"
                                        << "Credito esaurito sul servizio dati imprese.";
        QTest::newRow("service not enabled") << "permission-denied"
                                             << "Questo servizio non è attivo sul nostro account.";
        QTest::newRow("session expired") << "unauthenticated"
                                         << "Sessione scaduta: rientra.";
    }
    void fermaAlPrimoErroreBloccante()
    {
        QFETCH(QString, codice);
        QFETCH(QString, messaggio);
        cliente(QStringLiteral("a"), QStringLiteral("Alfa"), QStringLiteral("111"));
        cliente(QStringLiteral("b"), QStringLiteral("Beta"), QStringLiteral("222"));
        cliente(QStringLiteral("c"), QStringLiteral("Gamma"), QStringLiteral("333"));
        cliente(QStringLiteral("d"), QStringLiteral("Delta"), QStringLiteral("444"));
        impresa(QStringLiteral("111"), {{QStringLiteral("pec"), QStringLiteral("a@pec.it")}});
        m_amb->registro->errori.insert(QStringLiteral("222"), codice);
        impresa(QStringLiteral("333"), {{QStringLiteral("pec"), QStringLiteral("c@pec.it")}});
        const EsitoCompletamento e = completa();
        // The four customers are split without overlap: Alfa updated, Beta counted as not found
        // because its lookup failed, Gamma and Delta never processed. 1 + 1 + 2 = 4.
        QCOMPARE(e.aggiornati, 1);
        QCOMPARE(e.nonTrovati, 1);
        QCOMPARE(e.nonElaborati, 2);
        QCOMPARE(e.fermatoPer, messaggio);
        // No lookup after the stop.
        QCOMPARE(m_amb->registro->richieste, (QStringList{QStringLiteral("111"), QStringLiteral("222")}));
        // The register does hold a PEC for Gamma, so its absence from the store comes from the
        // stop and not from an empty answer.
        QVERIFY(!letto(QStringLiteral("c")).contains(QStringLiteral("pec")));
    }

    void unSalvataggioNegatoFerma()
    {
        cliente(QStringLiteral("a"), QStringLiteral("Alfa"), QStringLiteral("111"));
        cliente(QStringLiteral("b"), QStringLiteral("Beta"), QStringLiteral("222"));
        impresa(QStringLiteral("111"), {{QStringLiteral("pec"), QStringLiteral("a@pec.it")}});
        impresa(QStringLiteral("222"), {{QStringLiteral("pec"), QStringLiteral("b@pec.it")}});
        // Armed after the customers are put, so that setting up the test cannot use up the
        // failure. The lookups still work; it is the save that is refused.
        m_amb->fx->store.faults().failWith(FaultInjectingStore::Commit, col(), QStringLiteral("permission-denied"), 1);
        const EsitoCompletamento e = completa();
        QCOMPARE(e.aggiornati, 0);
        // Alfa was found in the register but could not be saved: it counts as not found, not as
        // updated, and Beta is left unprocessed.
        QCOMPARE(e.nonTrovati, 1);
        QCOMPARE(e.nonElaborati, 1);
        // For a failed save the reason carries the error code itself, so the test looks for the
        // code inside the text.
        QVERIFY(e.fermatoPer.contains(QLatin1String("permission-denied")));
        QCOMPARE(m_amb->registro->richieste.size(), 1);
    }

    void annullato()
    {
        cliente(QStringLiteral("a"), QStringLiteral("Alfa"), QStringLiteral("111"));
        cliente(QStringLiteral("b"), QStringLiteral("Beta"), QStringLiteral("222"));
        impresa(QStringLiteral("111"), {{QStringLiteral("pec"), QStringLiteral("a@pec.it")}});
        impresa(QStringLiteral("222"), {{QStringLiteral("pec"), QStringLiteral("b@pec.it")}});
        // The flag is shared with the running coroutine, so setting it here is seen there when the
        // lookup returns.
        auto annullato = std::make_shared<bool>(false);
        // The delay runs on the fake clock: the lookup stays pending until the test advances the
        // time.
        m_amb->fx->functions->faults.delay(QStringLiteral("companyLookup"), 1000, 1);
        auto esito = avvia(AnagraficaClientiScreen::_completaCandidati(candidati(), annullato));
        // Waits until the delayed lookup has set its timer. Cancelling before that would test a
        // run stopped before its first lookup, not one stopped in the middle.
        QVERIFY(finche([&] { return m_amb->clock->pendingTimers() > 0; }));
        // Cancelled while the first lookup runs: its answer is dropped.
        *annullato = true;
        m_amb->clock->advance(1000);
        QVERIFY(finche([&] { return esito->has_value(); }));
        QVERIFY((*esito)->annullato);
        QCOMPARE((*esito)->aggiornati, 0);
        // The customer whose lookup was already running counts as not processed, together with the
        // one never reached.
        QCOMPARE((*esito)->nonElaborati, 2);
        QVERIFY(!letto(QStringLiteral("a")).contains(QStringLiteral("pec")));
        QVERIFY(m_amb->registro->richieste.size() <= 1);
    }
};

VT_TEST(CompletamentoTest)
#include "tst_completamento.moc"
