// The one-shot read of the open invoices: it waits for both sources of the
// receivables, fails with a query's error or after its time-out on the
// clock, and the paid state written with a payment date.
#include "ambiente_banca.h"

#include "services/fatture/scadenzario_service.h"
#include "test_registry.h"

#include "platform/store/fault_injecting_store.h"

namespace {

using CaricaLista = QList<ScadenzaFattura>;

// Writes each invoice as its dedup key plus "@A" for an archive copy or "@R" for a register one,
// so one list comparison checks identity, order and the source that was kept.
QStringList caricaChiavi(const CaricaLista &lista)
{
    QStringList out;
    for (const auto &s : lista)
        out << ScadenzarioService::chiaveDedup(s) + (s.inArchivio ? "@A" : "@R");
    return out;
}

ScadenzarioService &caricaSvc()
{
    return ScadenzarioService::instance();
}

} // namespace

// Each test starts with a new AmbienteBanca, seeds documents and faults on it, then asks the
// shared service instance for a list. BancaCorsa holds the outcome, read here as valore or errore.
class CaricaFattureTest : public QObject {
    Q_OBJECT

    std::unique_ptr<AmbienteBanca> env;

    // Invoice 12 lies in both collections with the same date and amount but two names, 7 in the
    // archive alone, 9 in the register alone. The last two documents pass false where the issued
    // ones pass true; the passive read returns them.
    void semina()
    {
        const QDate d(2025, 3, 4);
        env->put("fatture_emesse/fatture_2025_12", bancaRegistro("12", d, 122, "Rossi srl"));
        env->put("fatture/em_2025_12", bancaArchivio("12", d, 122, true, "Rossi"));
        env->put("fatture/em_2025_7", bancaArchivio("7", QDate(2025, 2, 1), 50, true, "Bianchi"));
        env->put("fatture_emesse/fatture_2025_9", bancaRegistro("9", QDate(2025, 5, 1), 90, "Verdi"));
        env->put("fatture/p1", bancaArchivio("A-1", d, 40, false, "Fornitore uno"));
        env->put("fatture/p2", bancaArchivio("A-2", QDate(2025, 3, 20), 60, false, "Fornitore due"));
    }

private slots:
    void init() { env = std::make_unique<AmbienteBanca>(); }
    // Qt Test runs this after a failed test too, so documents and faults set on one environment do
    // not reach the next test.
    void cleanup() { env.reset(); }

    void attendeEntrambeLeFonti()
    {
        semina();
        // The register answers 5 s late: the list waits for it and is then
        // the one watchEmesse settles on.
        env->guasti().delay(FaultInjectingStore::Listen, env->percorso("fatture_emesse"), 5000, 1);
        // Counted before the call, so that the wait below sees a listener started by this read and
        // not an earlier one.
        const int ascolti = env->guasti().count(FaultInjectingStore::Listen);
        BancaCorsa<CaricaLista> c(caricaSvc().caricaEmesseUnaVolta());
        // The listeners start once the view is brought up to date: the
        // clock moves on from then.
        QVERIFY(vt_test::finche([&] { return env->guasti().count(FaultInjectingStore::Listen) > ascolti; }, 20000));
        QVERIFY(!c.attendi(50));
        // Matches the 5000 put on the register's listener: the late answer falls due at this step.
        env->orologio->advance(5000);
        QVERIFY(c.attendi());
        QVERIFY2(c.errore.isEmpty(), qPrintable(c.errore));
        // Invoice 12 comes out once, as @R, though both collections hold it; 7 shows that an
        // invoice missing from the register is still listed.
        QCOMPARE(caricaChiavi(*c.valore), (QStringList{"2025_TD01_12@R", "2025_TD01_7@A", "2025_TD01_9@R"}));
        // The seeded names differ for this check: "Rossi" would mean that the archive copy had
        // been kept.
        QCOMPARE(c.valore->first().controparte, QStringLiteral("Rossi srl"));

        BancaCorsa<CaricaLista> p(caricaSvc().caricaPassiveUnaVolta());
        QVERIFY(p.attendi());
        QCOMPARE(caricaChiavi(*p.valore), (QStringList{"2025_TD01_A-2@A", "2025_TD01_A-1@A"}));
    }

    void erroreOTempoScaduto_data()
    {
        QTest::addColumn<QString>("collezione");
        QTest::addColumn<QString>("codice"); // empty: the source never answers
        QTest::addColumn<QString>("atteso");
        QTest::newRow("register query fails") << "fatture_emesse"
                                              << "permission-denied"
                                              << "permission-denied";
        QTest::newRow("archive query fails") << "fatture"
                                             << "unavailable"
                                             << "unavailable";
        QTest::newRow("register silent: time-out") << "fatture_emesse"
                                                   << ""
                                                   << "TimeoutException";
    }
    void erroreOTempoScaduto()
    {
        QFETCH(QString, collezione);
        QFETCH(QString, codice);
        QFETCH(QString, atteso);
        semina();
        // An hour on the clock is far beyond the 20000 passed below, so the time-out is reached
        // first.
        if (codice.isEmpty())
            env->guasti().delay(FaultInjectingStore::Listen, env->percorso(collezione), 3600000);
        else
            env->guasti().failWith(FaultInjectingStore::Listen, env->percorso(collezione), codice);
        const int ascolti = env->guasti().count(FaultInjectingStore::Listen);
        BancaCorsa<CaricaLista> c(caricaSvc().caricaEmesseUnaVolta(20000));
        if (codice.isEmpty()) {
            // The wait starts with the listeners, once the view is up to date.
            QVERIFY(vt_test::finche([&] { return env->guasti().count(FaultInjectingStore::Listen) > ascolti; }, 20000));
            QVERIFY(!c.attendi(50));
            // 19999 leaves the read pending and 1 more makes 20000, which pins the limit to the
            // millisecond.
            env->orologio->advance(19999);
            QVERIFY(!c.attendi(20));
            env->orologio->advance(1);
        }
        QVERIFY(c.attendi());
        // The other collection is seeded and has no fault, yet its invoices must not come back as
        // a partial list.
        QVERIFY(!c.valore);
        QVERIFY2(c.errore.contains(atteso), qPrintable(c.errore));
    }

    void senzaUtenteVuota()
    {
        env->piattaforma->signOut();
        BancaCorsa<CaricaLista> c(caricaSvc().caricaEmesseUnaVolta());
        QVERIFY(c.attendi());
        // Signed out, the read ends with an empty list, not with an error or a wait.
        QVERIFY(c.valore && c.valore->isEmpty());
    }

    void pagataConLaDataDelMovimento()
    {
        env->put("fatture/f", bancaArchivio("1", QDate(2025, 3, 1), 100, true, "Rossi"));
        vt_test::await(caricaSvc().segnaPagataById("f", true, true, QDate(2025, 3, 31)));
        DocumentSnapshot d = env->read("fatture/f");
        QCOMPARE(d.get("pagata").toBool(), true);
        // The date is stored as local midnight. East of Greenwich that instant is still 30 March
        // in UTC, hence toLocalTime before comparing.
        QCOMPARE(d.get("dataPagamento").toDateTime().toLocalTime(), QDateTime(QDate(2025, 3, 31), QTime(0, 0)));
        // Without a date: now, as before.
        vt_test::await(caricaSvc().segnaPagataById("f", true, true));
        // Exact equality holds because the environment's clock moves when a test advances it.
        QCOMPARE(env->read("fatture/f").get("dataPagamento").toDateTime(), env->orologio->now());
    }
};

VT_TEST(CaricaFattureTest)
#include "tst_carica_fatture.moc"
