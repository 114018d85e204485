// The one receivables model every listener of watchEmesse shares: one pair
// of store queries for any number of listeners, a late listener served at
// once, a change decoding only the changed document and giving the same
// list a fresh read gives, and a new model after a failure or for another
// user.
#include "ambiente_archivio.h"

#include "screens/fatture/lista_documenti_view.h"
#include "services/cruscotto/dashboard_figure_fonti.h"
#include "services/fatture/crediti_model.h"
#include "services/fatture/crediti_tabella.h"
#include "services/fatture/crediti_vista.h"
#include "services/fatture/crediti_voci.h"
#include "services/fatture/scadenzario_service.h"
#include "test_registry.h"

#include "platform/store/fault_injecting_store.h"

#include <QTimeZone>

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
    return {{"numero", numero}, {"data", data},     {"clienteNome", "Rossi srl"}, {"imponibile", totale},
            {"imposta", 0.0},   {"totale", totale}, {"tipoDocumento", "TD01"},    {"pagata", false}};
}

QVariantMap creditoArchivio(const QString &numero, const QDateTime &data, double importo)
{
    return {{"numero", numero}, {"data", data}, {"importo", importo}, {"imponibile", importo}, {"emessa", true}};
}

// Documents by path under the user, in the order they are written.
using Documenti = QList<std::pair<QString, QVariantMap>>;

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
        return ScadenzarioService::unisci(ScadenzarioService::_righeArchivioEmesse(archivio),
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

    // Rows read their dates on the local calendar whatever zone they were
    // stored in: an invoice of the first half hour of a year (the old year
    // in UTC) has the new year's key, so its archive record merges with it,
    // and each date shows the local day, across both clock changes.
    void righeSulCalendarioLocale()
    {
        const QDateTime capodanno(QDate(2024, 12, 31), QTime(23, 30), QTimeZone::utc());
        env->put("fatture_emesse/r1", creditoRegistro("1", capodanno, 100));
        env->put("fatture/a1", creditoArchivio("1", capodanno.toTimeZone(QTimeZone("America/New_York")), 100));
        QVariantMap estiva = creditoArchivio("5", QDateTime(QDate(2025, 3, 30), QTime(22, 30), QTimeZone::utc()), 50);
        estiva["scadenza"] = QDateTime(QDate(2025, 10, 25), QTime(22, 30), QTimeZone::utc());
        env->put("fatture/a5", estiva);
        StreamRecorder<QList<ScadenzaFattura>> r(ScadenzarioService::instance().watchEmesse());
        attendi(r);
        const QList<ScadenzaFattura> l = r.last();
        QCOMPARE(chiaviCrediti(l), (QStringList{"2025_TD01_1@R=100", "2025_TD01_5@A=50"}));
        QCOMPARE(chiaviCrediti(l), chiaviCrediti(lettaDaCapo()));
        QCOMPARE(l.at(0).data.date(), QDate(2025, 1, 1));
        QCOMPARE(l.at(0).data.time(), QTime(0, 30));
        QCOMPARE(l.at(0).data, capodanno);
        QCOMPARE(l.at(1).data.date(), QDate(2025, 3, 31));
        QCOMPARE(l.at(1).scadenza.date(), QDate(2025, 10, 26));
        QCOMPARE(l.at(1).scadenza.time(), QTime(0, 30));
        QCOMPARE(l.at(1).giorni(QDate(2025, 10, 20)), 6);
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

    // The first list is made in one block with the rows of both sources;
    // rows that lose their place to a later one with their key, and a
    // source that answers again before the other one answered, still give
    // the list a fresh read merges, in its order.
    void primaListaComeUnaLetturaDaCapo_data()
    {
        QTest::addColumn<Documenti>("altri"); // written before listening
        QTest::addColumn<bool>("archivioInRitardo");
        QTest::addColumn<QString>("cambiato"); // written while the archive is late
        QTest::addColumn<QVariantMap>("dati"); // empty: the document is deleted
        const Documenti stessaChiave{{"fatture_emesse/r9", creditoRegistro("1", il(2025, 3, 5), 111)},
                                     {"fatture_emesse/r6", creditoRegistro("7", il(2025, 2, 3), 71)}};
        QTest::newRow("register entries sharing a key") << stessaChiave << false << QString() << QVariantMap();
        QTest::newRow("register entries sharing a key, the archive late")
            << stessaChiave << true << QString() << QVariantMap();
        QTest::newRow("register entry changed before the archive answered")
            << Documenti() << true << "fatture_emesse/r2" << creditoRegistro("2", il(2025, 4, 1), 222);
        QTest::newRow("register entry added before the archive answered, same key as an archive record")
            << Documenti() << true << "fatture_emesse/r8" << creditoRegistro("8", il(2025, 2, 2), 88);
        QTest::newRow("register entry deleted before the archive answered")
            << stessaChiave << true << "fatture_emesse/r1" << QVariantMap();
    }
    void primaListaComeUnaLetturaDaCapo()
    {
        QFETCH(Documenti, altri);
        QFETCH(bool, archivioInRitardo);
        QFETCH(QString, cambiato);
        QFETCH(QVariantMap, dati);
        semina();
        for (const auto &[percorso, documento] : altri)
            env->put(percorso, documento);
        if (archivioInRitardo)
            env->store().faults().delay(FaultInjectingStore::Listen, env->percorso("fatture/_crediti"), 1000, 1);
        StreamRecorder<QList<ScadenzaFattura>> r(ScadenzarioService::instance().watchEmesse());
        r.settle();
        if (!cambiato.isEmpty()) {
            QCOMPARE(r.count(), 0);
            if (dati.isEmpty())
                env->store().remove(env->percorso(cambiato));
            else
                env->put(cambiato, dati);
            r.settle();
            QCOMPARE(r.count(), 0);
        }
        clock->advance(1000);
        attendi(r);
        // One list, once both sources have answered.
        QCOMPARE(r.count(), 1);
        QCOMPARE(chiaviCrediti(r.last()), chiaviCrediti(lettaDaCapo()));
        // A later change is patched into it the same way.
        env->put("fatture_emesse/r3", creditoRegistro("3", il(2025, 5, 1), 333));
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
        QTest::newRow("register entry marked paid") << "fatture_emesse/r1" << [] {
            QVariantMap m = creditoRegistro("1", il(2025, 3, 1), 100);
            m.insert("pagata", true);
            return m;
        }() << 1;
        QTest::newRow("archive record changed") << "fatture/a7" << creditoArchivio("7", il(2025, 2, 1), 77) << 1;
        QTest::newRow("archive record added") << "fatture/a9" << creditoArchivio("9", il(2025, 1, 9), 90) << 1;
        QTest::newRow("register entry added, same key as an archive record")
            << "fatture_emesse/r8" << creditoRegistro("8", il(2025, 2, 2), 88) << 1;
        // The edges of the merged list: its first row (an archive key whose
        // value the register gives) and its last (a register-only row).
        QTest::newRow("first row of the list changed")
            << "fatture_emesse/r1" << creditoRegistro("1", il(2025, 3, 1), 101) << 1;
        QTest::newRow("last row of the list changed")
            << "fatture_emesse/r2" << creditoRegistro("2", il(2025, 4, 1), 202) << 1;
        QTest::newRow("archive record shown changed") << "fatture/a8" << creditoArchivio("8", il(2025, 2, 2), 81) << 1;
        QTest::newRow("register entry renumbered")
            << "fatture_emesse/r2" << creditoRegistro("22", il(2025, 4, 1), 200) << 1;
        QTest::newRow("register entry moved to the end of its order")
            << "fatture_emesse/r3" << creditoRegistro("3", il(2025, 1, 3), 300) << 1;
        // Its archive record, behind it until now, comes back in its place.
        QTest::newRow("first row moved to another year")
            << "fatture_emesse/r1" << creditoRegistro("1", il(2024, 3, 1), 100) << 2;
        QTest::newRow("register entry deleted") << "fatture_emesse/r3" << QVariantMap() << 0;
        QTest::newRow("archive record deleted, the register keeps its key") << "fatture/a1" << QVariantMap() << 0;
        // Kept undecoded while its register entry stands in its place.
        QTest::newRow("archive record behind a register entry changed")
            << "fatture/a1" << creditoArchivio("1", il(2025, 3, 1), 110) << 1;
        QTest::newRow("register entry deleted, its archive record comes back")
            << "fatture_emesse/r1" << QVariantMap() << 1;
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
        const QStringList primaLista = chiaviCrediti(r.last());

        if (dati.isEmpty())
            env->store().remove(env->percorso(percorso));
        else
            env->put(percorso, dati);
        attendi(r, 2);
        QCOMPARE(r.count(), 2);
        QCOMPARE(modello->decodificati() - prima, decodificati);
        // The patched list is the one a fresh read merges, in its order.
        QCOMPARE(chiaviCrediti(r.last()), chiaviCrediti(lettaDaCapo()));
        // The list a listener still holds is left as it was sent.
        QCOMPARE(chiaviCrediti(r.values.first()), primaLista);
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

    // Enough documents for the conversions to be shared among threads: the
    // list is still the one a fresh read merges, in its order, and a change
    // still decodes only its document.
    void unaListaLungaComeUnaLetturaDaCapo()
    {
        const QString base = "users/" + env->uid() + "/";
        for (int inizio = 0; inizio < 3000; inizio += 500) {
            WriteBatch b = env->store().admin().batch();
            for (int n = inizio; n < inizio + 500; ++n) {
                const QDateTime data = il(2020 + n % 6, 1 + n % 12, 1 + n % 28);
                QVariantMap r = creditoRegistro(QString::number(n), data, 10 + n);
                if (n % 97 == 0)
                    r.insert("tipoDocumento", "TD04"); // a credit note: not a receivable
                if (n % 131 == 0)
                    r.insert("totale", "mille"); // unreadable: left out
                if (n % 3 != 0)
                    b.set(env->store().admin().doc(base + "fatture_emesse/r" + QString::number(n)), r);
                // Mirrors of some entries, and records of their own.
                if (n % 2 == 0)
                    b.set(env->store().admin().doc(base + "fatture/a" + QString::number(n)),
                          creditoArchivio(QString::number(n), data, 20 + n));
            }
            vt_test::await(b.commit());
        }
        StreamRecorder<QList<ScadenzaFattura>> r(ScadenzarioService::instance().watchEmesse());
        // Thousands of rows read on the store's thread.
        QTRY_VERIFY_WITH_TIMEOUT(r.count() >= 1 || !r.errors.isEmpty(), 60000);
        QVERIFY(r.errors.isEmpty());
        const QStringList attese = chiaviCrediti(lettaDaCapo());
        QVERIFY(attese.size() > 2000);
        QCOMPARE(chiaviCrediti(r.last()), attese);
        const qint64 prima = ScadenzarioService::_modelloEmesse()->decodificati();
        env->put("fatture_emesse/r1", creditoRegistro("1", il(2021, 2, 2), 999));
        QTRY_VERIFY_WITH_TIMEOUT(r.count() >= 2, 60000);
        QCOMPARE(ScadenzarioService::_modelloEmesse()->decodificati() - prima, 1);
        QCOMPARE(chiaviCrediti(r.last()), chiaviCrediti(lettaDaCapo()));
    }

    // The issued invoices read a page at a time: whatever its size, a page
    // is the start of the whole list as the page shows it (newest date
    // first, invoices of one date in the merged order), and says whether
    // more may follow; a change reaches the page.
    void paginePerData()
    {
        const QDateTime giorno = il(2025, 6, 10);
        for (const QString n : {"10", "11", "12", "30"})
            env->put("fatture_emesse/r" + n, creditoRegistro(n, giorno, n.toDouble()));
        env->put("fatture/a21", creditoArchivio("21", giorno, 21));
        env->put("fatture/a20", creditoArchivio("20", giorno, 20));
        env->put("fatture/a30", creditoArchivio("30", giorno, 31)); // the register's values, the archive's place
        // The register's entry is old, its archive mirror among the newest:
        // listed at the entry's date.
        env->put("fatture_emesse/r50", creditoRegistro("50", il(2025, 1, 2, 8), 500));
        env->put("fatture/a50", creditoArchivio("50", il(2025, 12, 20), 505));
        // Number 1 of 2026 and number 1 of 2025, minutes apart.
        env->put("fatture_emesse/r70", creditoRegistro("1", il(2026, 1, 1, 0, 10), 70));
        env->put("fatture/a71", creditoArchivio("1", il(2025, 12, 31, 23, 55), 71));
        // Not listed, so taking no place in a page: a credit note, an entry
        // without a date. An archive record without one is listed last.
        QVariantMap nota = creditoRegistro("60", il(2026, 1, 5), 60);
        nota["tipoDocumento"] = "TD04";
        env->put("fatture_emesse/r60", nota);
        QVariantMap senzaData = creditoRegistro("61", giorno, 61);
        senzaData.remove("data");
        env->put("fatture_emesse/r61", senzaData);
        QVariantMap archivioSenzaData = creditoArchivio("62", giorno, 62);
        archivioSenzaData.remove("data");
        env->put("fatture/a62", archivioSenzaData);

        const auto attese = [this] {
            return chiaviCrediti(ListaDocumentiView::_ordinaEFiltra(lettaDaCapo(), QString()));
        };
        const QStringList tutte = attese();
        QCOMPARE(tutte.size(), 10);
        QCOMPARE(tutte.last(), QStringLiteral("1970_TD01_62@A=62"));
        for (int quante = 1; quante <= tutte.size() + 1; ++quante) {
            StreamRecorder<DashboardFonti::PaginaCrediti> r(DashboardFonti::creditiRecenti(quante));
            QTRY_VERIFY(r.count() >= 1); // converted on the dashboard's threads
            QCOMPARE(chiaviCrediti(r.last().righe), tutte.mid(0, quante));
            QCOMPARE(r.last().altre, quante <= tutte.size());
        }

        StreamRecorder<DashboardFonti::PaginaCrediti> r(DashboardFonti::creditiRecenti(4));
        QTRY_VERIFY(r.count() >= 1);
        env->put("fatture_emesse/r80", creditoRegistro("80", il(2026, 2, 1), 80));
        QTRY_VERIFY(r.count() >= 2);
        QCOMPARE(chiaviCrediti(r.last().righe), attese().mid(0, 4));
        QCOMPARE(chiaviCrediti(r.last().righe).first(), QStringLiteral("2026_TD01_80@R=80"));
    }

    // Texts filed by chosen hashes (their homes, in a table of 1,024 slots),
    // one removed: every other is still found, in runs that wrap the
    // table's end too.
    void tabellaDopoUnaTolta_data()
    {
        QTest::addColumn<QList<int>>("case_");
        QTest::addColumn<int>("tolta");
        QTest::newRow("run over the end, gap before it") << QList<int>{1023, 0, 1023} << 0;
        QTest::newRow("run over the end, gap after it") << QList<int>{1022, 1022, 1022, 0, 1023} << 3;
        QTest::newRow("the next one at its home stays") << QList<int>{5, 6, 5} << 0;
        QTest::newRow("the last of a run") << QList<int>{7, 7, 7} << 2;
    }

    void tabellaDopoUnaTolta()
    {
        QFETCH(QList<int>, case_);
        QFETCH(int, tolta);
        QStringList testi;
        std::vector<size_t> hash;
        for (qsizetype k = 0; k < case_.size(); ++k) {
            testi << QStringLiteral("t%1").arg(k);
            hash.push_back(size_t(quint64(k + 1) << 32 | quint64(case_.at(k))));
        }
        const auto testo = [&testi](qsizetype k) -> const QString & { return testi.at(k); };
        CreditiTabella tabella(case_.size());
        for (qsizetype k = 0; k < testi.size(); ++k) {
            size_t dove = 0;
            QCOMPARE(tabella.trova(testi.at(k), hash[size_t(k)], testo, &dove), -1);
            tabella.metti(dove, hash[size_t(k)], k);
        }
        size_t dove = 0;
        QCOMPARE(tabella.trova(testi.at(tolta), hash[size_t(tolta)], testo, &dove), tolta);
        tabella.togli(dove, [&hash](qsizetype k) { return hash[size_t(k)]; });
        for (qsizetype k = 0; k < testi.size(); ++k)
            QCOMPARE(tabella.trova(testi.at(k), hash[size_t(k)], testo, &dove), k == tolta ? -1 : k);
    }

    // A source's entries by id, through removals (which close the gaps in
    // the table's runs, some wrapping its end) and through additions past
    // what the table was made for, reusing freed entries.
    void vociTrovateDopoTolteEAggiunte()
    {
        struct Voce {
            QString id;
            int n = -1;
        };
        CreditiVoci<Voce> voci;
        const auto nome = [](int k) { return QStringLiteral("doc%1").arg(k); };
        std::function<void()> archivia;
        const std::vector<Voce *> prime = voci.crea(
            4000, [&](qsizetype i) { return nome(int(i)); }, &archivia);
        QSet<int> presenti;
        for (int k = 0; k < 4000; ++k) {
            prime[size_t(k)]->n = k;
            presenti.insert(k);
        }
        archivia();
        int prossimo = 4000;
        const auto aggiungi = [&](int finoA) {
            for (; presenti.size() < finoA; ++prossimo) {
                Voce *v = voci.trovaOCrea(nome(prossimo));
                QCOMPARE(v->n, -1);
                v->n = prossimo;
                presenti.insert(prossimo);
            }
        };
        const auto togli = [&](int ogni) {
            voci.togliSe([ogni](const Voce &v) { return v.n % ogni == 0; });
            presenti.removeIf([ogni](int k) { return k % ogni == 0; });
        };
        // Each round removes from a table nearly half full, the last one
        // from a larger one.
        for (int ogni : {3, 7, 5, 11, 2})
            togli(ogni), aggiungi(4090);
        aggiungi(9000);
        QCOMPARE(voci.trovaOCrea(nome(1))->n, 1);
        togli(13);
        for (int k = 0; k < prossimo; ++k) {
            const Voce *v = voci.find(nome(k));
            QCOMPARE(v != nullptr, presenti.contains(k));
            if (v)
                QCOMPARE(v->n, k);
        }
        QCOMPARE(voci.size(), presenti.size());
        QSet<int> visti;
        voci.perOgni([&visti](const Voce &v) { visti.insert(v.n); });
        QCOMPARE(visti, presenti);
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
