// The one receivables model every listener of watchEmesse shares: one pair
// of store queries for any number of listeners, a late listener served at
// once, a change decoding only the changed document and giving the same
// list a fresh read gives, and a new model after a failure or for another
// user.
#include "ambiente_archivio.h"

#include "services/fatture/crediti_model.h"
#include "services/fatture/crediti_vista.h"
#include "services/fatture/scadenzario_service.h"
#include "test_registry.h"

#include "platform/store/fault_injecting_store.h"

namespace {

QStringList chiaviCrediti(const QList<ScadenzaFattura> &lista)
{
    QStringList out;
    for (const auto &s : lista)
        out << ScadenzarioService::chiaveDedup(s) + (s.inArchivio ? "@A" : "@R") + "=" + QString::number(s.importo) +
                   (s.pagata ? "p" : "");
    return out;
}

QVariantMap creditoRegistro(const QString &numero, const QDateTime &data, double totale)
{
    return {{"numero", numero}, {"data", data}, {"clienteNome", "Rossi srl"}, {"imponibile", totale},
            {"imposta", 0.0},   {"totale", totale}, {"tipoDocumento", "TD01"}, {"pagata", false}};
}

QVariantMap creditoArchivio(const QString &numero, const QDateTime &data, double importo)
{
    return {{"numero", numero}, {"data", data}, {"importo", importo}, {"imponibile", importo}, {"emessa", true}};
}

// Lets queued events through until every recorder holds n values.
void attendiTutti(std::initializer_list<StreamRecorder<QList<ScadenzaFattura>> *> rr, int n)
{
    for (int i = 0; i < 400; ++i) {
        bool ok = true;
        for (auto *r : rr)
            ok = ok && r->count() >= n;
        if (ok)
            break;
        QCoreApplication::processEvents();
    }
    StreamRecorder<QList<ScadenzaFattura>>::settle();
}

} // namespace

class CreditiModelTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<AmbienteArchivio> env;

    int query() { return env->store().faults().count(FaultInjectingStore::Listen); }

    void semina()
    {
        env->put("fatture_emesse/r1", creditoRegistro("1", il(2025, 3, 1), 100));
        env->put("fatture_emesse/r2", creditoRegistro("2", il(2025, 4, 1), 200));
        env->put("fatture_emesse/r3", creditoRegistro("3", il(2025, 5, 1), 300));
        env->put("fatture/a1", creditoArchivio("1", il(2025, 3, 1), 100));
        env->put("fatture/a7", creditoArchivio("7", il(2025, 2, 1), 70));
        env->put("fatture/a8", creditoArchivio("8", il(2025, 2, 2), 80));
    }

    // What a fresh read of both collections gives, merged.
    QList<ScadenzaFattura> lettaDaCapo()
    {
        const QString base = "users/" + env->uid() + "/";
        const QuerySnapshot registro =
            vt_test::await(env->store().admin().collection(base + "fatture_emesse").orderBy("data", true).get());
        const QuerySnapshot archivio = vt_test::await(env->store().admin().collection(base + "fatture").get());
        return ScadenzarioService::_unisci(ScadenzarioService::_righeArchivioEmesse(archivio),
                                           ScadenzarioService::_righeRegistro(registro));
    }

private slots:
    void init()
    {
        clock = std::make_unique<ManualClock>(il(2026, 2, 10, 10));
        Clock::setInstance(clock.get());
        env = std::make_unique<AmbienteArchivio>();
    }
    void cleanup()
    {
        env.reset();
        Clock::setInstance(nullptr);
        clock.reset();
    }

    void dueAscoltiUnaCoppiaDiQuery()
    {
        semina();
        const int prima = query();
        StreamRecorder<QList<ScadenzaFattura>> a(ScadenzarioService::instance().watchEmesse());
        StreamRecorder<QList<ScadenzaFattura>> b(ScadenzarioService::instance().watchEmesse());
        attendiTutti({&a, &b}, 1);
        QCOMPARE(query() - prima, 2);
        QCOMPARE(a.count(), 1);
        QCOMPARE(b.count(), 1);
        QCOMPARE(chiaviCrediti(a.last()), chiaviCrediti(lettaDaCapo()));
        // One list for both, not a copy each.
        QVERIFY(a.last().constData() == b.last().constData());

        // A change reaches both, once each, still from the same queries.
        env->put("fatture_emesse/r2", creditoRegistro("2", il(2025, 4, 1), 250));
        attendiTutti({&a, &b}, 2);
        QCOMPARE(a.count(), 2);
        QCOMPARE(b.count(), 2);
        QVERIFY(a.last().constData() == b.last().constData());
        QCOMPARE(query() - prima, 2);

        // The queries stop with the last listener; the next one starts anew.
        const int ascoltiStore = env->store().engine().listenerCount();
        a.subscription.cancel();
        QCOMPARE(env->store().engine().listenerCount(), ascoltiStore);
        b.subscription.cancel();
        QCOMPARE(env->store().engine().listenerCount(), ascoltiStore - 2);
        QVERIFY(!ScadenzarioService::_modelloEmesse());
        StreamRecorder<QList<ScadenzaFattura>> c(ScadenzarioService::instance().watchEmesse());
        attendi(c);
        QCOMPARE(query() - prima, 4);
        QCOMPARE(chiaviCrediti(c.last()), chiaviCrediti(lettaDaCapo()));
    }

    void ascoltoTardivoHaSubitoLaLista()
    {
        semina();
        StreamRecorder<QList<ScadenzaFattura>> a(ScadenzarioService::instance().watchEmesse());
        attendi(a);
        const int prima = query();
        StreamRecorder<QList<ScadenzaFattura>> tardi(ScadenzarioService::instance().watchEmesse());
        // Never from inside listen(), then at the first turn of the loop.
        QCOMPARE(tardi.count(), 0);
        QCoreApplication::processEvents();
        QCOMPARE(tardi.count(), 1);
        QCOMPARE(query(), prima);
        QVERIFY(tardi.last().constData() == a.last().constData());
        tardi.settle();
        QCOMPARE(tardi.count(), 1);
        QCOMPARE(a.count(), 1);

        // Before both sources have answered, a new listener waits for the
        // one merged list like the first.
        a.subscription.cancel();
        tardi.subscription.cancel();
        env->store().faults().delay(FaultInjectingStore::Listen, env->percorso("fatture"), 1000, 1);
        StreamRecorder<QList<ScadenzaFattura>> primo(ScadenzarioService::instance().watchEmesse());
        primo.settle();
        StreamRecorder<QList<ScadenzaFattura>> secondo(ScadenzarioService::instance().watchEmesse());
        secondo.settle();
        QCOMPARE(primo.count(), 0);
        QCOMPARE(secondo.count(), 0);
        clock->advance(1000);
        attendiTutti({&primo, &secondo}, 1);
        QCOMPARE(primo.count(), 1);
        QCOMPARE(secondo.count(), 1);
        QCOMPARE(chiaviCrediti(secondo.last()), chiaviCrediti(lettaDaCapo()));
    }

    // The archive answering before the register waits for it: one list,
    // each document decoded once, merged as a fresh read merges.
    void lArchivioCheRispondePrimaAspettaIlRegistro()
    {
        semina();
        env->store().faults().delay(FaultInjectingStore::Listen, env->percorso("fatture_emesse"), 1000, 1);
        StreamRecorder<QList<ScadenzaFattura>> r(ScadenzarioService::instance().watchEmesse());
        r.settle();
        QCOMPARE(r.count(), 0);
        clock->advance(1000);
        attendi(r);
        QCOMPARE(r.count(), 1);
        QCOMPARE(ScadenzarioService::_modelloEmesse()->decodificati(), 6);
        QCOMPARE(chiaviCrediti(r.last()), chiaviCrediti(lettaDaCapo()));
        // Later changes of either source still follow.
        env->store().remove(env->percorso("fatture_emesse/r1"));
        attendi(r, 2);
        QCOMPARE(chiaviCrediti(r.last()), chiaviCrediti(lettaDaCapo()));
    }

    void unaModificaRidecodificaSoloQuella_data()
    {
        QTest::addColumn<QString>("percorso");
        QTest::addColumn<QVariantMap>("dati"); // empty: the document is deleted
        QTest::addColumn<int>("decodificati");
        QTest::newRow("register entry changed")
            << "fatture_emesse/r2" << creditoRegistro("2", il(2025, 4, 1), 222) << 1;
        QTest::newRow("register entry marked paid")
            << "fatture_emesse/r1" << [] {
                   QVariantMap m = creditoRegistro("1", il(2025, 3, 1), 100);
                   m.insert("pagata", true);
                   return m;
               }() << 1;
        QTest::newRow("archive record changed") << "fatture/a7" << creditoArchivio("7", il(2025, 2, 1), 77) << 1;
        QTest::newRow("archive record added") << "fatture/a9" << creditoArchivio("9", il(2025, 1, 9), 90) << 1;
        QTest::newRow("register entry added, same key as an archive record")
            << "fatture_emesse/r8" << creditoRegistro("8", il(2025, 2, 2), 88) << 1;
        QTest::newRow("register entry deleted") << "fatture_emesse/r3" << QVariantMap() << 0;
        QTest::newRow("archive record deleted, the register keeps its key") << "fatture/a1" << QVariantMap() << 0;
        // Kept undecoded while its register entry stands in its place.
        QTest::newRow("archive record behind a register entry changed")
            << "fatture/a1" << creditoArchivio("1", il(2025, 3, 1), 110) << 1;
        QTest::newRow("register entry deleted, its archive record comes back") << "fatture_emesse/r1" << QVariantMap() << 1;
        // Left out of the view when written: its row goes, nothing to decode.
        QTest::newRow("unreadable record left out") << "fatture/a8" << [] {
            QVariantMap m = creditoArchivio("8", il(2025, 2, 2), 80);
            m.insert("importo", "ottanta");
            return m;
        }() << 0;
    }
    void unaModificaRidecodificaSoloQuella()
    {
        QFETCH(QString, percorso);
        QFETCH(QVariantMap, dati);
        QFETCH(int, decodificati);
        semina();
        StreamRecorder<QList<ScadenzaFattura>> r(ScadenzarioService::instance().watchEmesse());
        attendi(r);
        const auto modello = ScadenzarioService::_modelloEmesse();
        QVERIFY(modello);
        const qint64 prima = modello->decodificati();
        QCOMPARE(prima, 6);

        if (dati.isEmpty())
            env->store().remove(env->percorso(percorso));
        else
            env->put(percorso, dati);
        attendi(r, 2);
        QCOMPARE(r.count(), 2);
        QCOMPARE(modello->decodificati() - prima, decodificati);
        // The patched list is the one a fresh read merges, in its order.
        QCOMPARE(chiaviCrediti(r.last()), chiaviCrediti(lettaDaCapo()));
    }

    // The model reads each row once, for its conversion: the rows the live
    // queries hold (and hand to anyone reading the same view) stay in stored
    // form, also after a change of another document.
    void leRigheLetteNonRestanoDecodificate_data()
    {
        QTest::addColumn<bool>("registro");
        QTest::addColumn<bool>("dopoUnaModifica");
        QTest::newRow("register rows") << true << false;
        QTest::newRow("archive rows") << false << false;
        QTest::newRow("register rows, after a change") << true << true;
        QTest::newRow("archive rows, after a change") << false << true;
    }
    void leRigheLetteNonRestanoDecodificate()
    {
        QFETCH(bool, registro);
        QFETCH(bool, dopoUnaModifica);
        semina();
        StreamRecorder<QList<ScadenzaFattura>> r(ScadenzarioService::instance().watchEmesse());
        attendi(r);
        QString cambiato;
        if (dopoUnaModifica) {
            cambiato = registro ? "r2" : "a7";
            env->put(registro ? "fatture_emesse/r2" : "fatture/a7",
                     registro ? creditoRegistro("2", il(2025, 4, 1), 222) : creditoArchivio("7", il(2025, 2, 1), 77));
            attendi(r, 2);
        }
        const QString vista =
            registro ? crediti_vista::collezioneRegistro(env->uid()) : crediti_vista::collezioneArchivio(env->uid());
        StreamRecorder<QuerySnapshot> righe(env->store().admin().collection(vista).snapshots());
        QTRY_COMPARE(righe.count(), 1);
        QCOMPARE(righe.last().docs.size(), 3);
        for (const DocumentSnapshot &d : righe.last().docs) {
            // A changed row comes decoded with its commit.
            if (d.id() != cambiato)
                QVERIFY2(!d.holdsDecoded(), qPrintable(d.path()));
        }
        QCOMPARE(chiaviCrediti(r.last()), chiaviCrediti(lettaDaCapo()));
    }

    void dopoUnErroreUnModelloNuovo()
    {
        semina();
        env->store().faults().failWith(FaultInjectingStore::Listen, env->percorso("fatture_emesse"),
                                       QStringLiteral("unavailable"), 1);
        StreamRecorder<QList<ScadenzaFattura>> guasto(ScadenzarioService::instance().watchEmesse());
        for (int i = 0; i < 200 && guasto.errors.isEmpty(); ++i)
            QCoreApplication::processEvents();
        QCOMPARE(guasto.errors, QStringList{"unavailable"});
        // Retrying listens again: fresh queries, the whole list, no error.
        const int prima = query();
        StreamRecorder<QList<ScadenzaFattura>> riprova(ScadenzarioService::instance().watchEmesse());
        attendi(riprova);
        QCOMPARE(query() - prima, 2);
        QVERIFY(riprova.errors.isEmpty());
        QCOMPARE(chiaviCrediti(riprova.last()), chiaviCrediti(lettaDaCapo()));
    }

    void unUtenteUnModello()
    {
        semina();
        StreamRecorder<QList<ScadenzaFattura>> primo(ScadenzarioService::instance().watchEmesse());
        attendi(primo);
        QCOMPARE(primo.last().size(), 5);
        const auto suo = ScadenzarioService::_modelloEmesse();

        env->piattaforma.signOut();
        StreamRecorder<QList<ScadenzaFattura>> nessuno(ScadenzarioService::instance().watchEmesse());
        attendi(nessuno);
        QVERIFY(nessuno.last().isEmpty());
        QVERIFY(!ScadenzarioService::_modelloEmesse());

        // Another user, while the first one's listener is still there: a
        // model and queries of their own, never the first user's list.
        env->piattaforma.signIn("altra@vantoro.it", "password-altra");
        const int prima = query();
        StreamRecorder<QList<ScadenzaFattura>> secondo(ScadenzarioService::instance().watchEmesse());
        attendi(secondo);
        QVERIFY(secondo.last().isEmpty());
        QCOMPARE(query() - prima, 2);
        QVERIFY(ScadenzarioService::_modelloEmesse() != suo);
    }

    void letturaUnaVoltaDalModello()
    {
        semina();
        StreamRecorder<QList<ScadenzaFattura>> r(ScadenzarioService::instance().watchEmesse());
        attendi(r);
        const int prima = query();
        // Committed just before: the read still holds it.
        env->put("fatture_emesse/r9", creditoRegistro("9", il(2025, 6, 1), 900));
        const QList<ScadenzaFattura> letta = vt_test::await(ScadenzarioService::instance().caricaEmesseUnaVolta());
        QCOMPARE(query(), prima);
        QCOMPARE(chiaviCrediti(letta), chiaviCrediti(lettaDaCapo()));
        QVERIFY(chiaviCrediti(letta).contains("2025_TD01_9@R=900"));
    }
};

VT_TEST(CreditiModelTest)
#include "tst_crediti_model.moc"
