// The F24 store on the embedded engines: the year's forms, the forms still
// to pay, creation, marking as paid, deletion, and errors passed on.
#include "calendario_test.h"

#include "platform_fixture.h"
#include "services/tasse/f24_service.h"
#include "store_fixture.h"
#include "test_await.h"
#include "test_registry.h"

#include "platform/store/fault_injecting_store.h"

#include <QCoreApplication>
#include <QTest>

#include <memory>

namespace {

using calendario_test::quando;

F24Service &serviceF24()
{
    return F24Service::instance();
}

// Runs the event loop until the recorder holds n lists or an error, then lets it settle. n counts
// from the start of the recording, so waiting for the first update after the initial list takes 2,
// not 1.
template <typename T>
void attendiF24(StreamRecorder<T> &r, int n = 1)
{
    // The limit of 200 passes keeps a stream that emits nothing from hanging the test; the
    // assertions that follow then fail instead.
    for (int i = 0; i < 200 && r.count() < n && r.errors.isEmpty(); ++i)
        QCoreApplication::processEvents();
    r.settle();
}

// The order of the list is kept, so comparing the ids checks sorting as well as selection.
QStringList idsF24(const QList<F24Pagamento> &lista)
{
    QStringList out;
    for (const F24Pagamento &f : lista)
        out << f.id;
    return out;
}

} // namespace

// Tests put raw documents into the fixture's store, call the service singleton and read the result
// back from a stream or from the store itself. The fixture is rebuilt around each test, so the
// documents and injected faults of one do not reach the next, although the service instance is
// shared.
class F24ServiceTest : public QObject {
    Q_OBJECT

    std::unique_ptr<vt_test::PlatformFixture> fx;

    // Without an argument this is the collection's path, otherwise that of one document in it. The
    // user id comes from the fixture, so fx must exist before the call.
    QString percorso(const QString &relativo = {}) const
    {
        return QStringLiteral("users/%1/f24").arg(fx->uid) + (relativo.isEmpty() ? QString() : "/" + relativo);
    }
    void put(const QString &id, const QVariantMap &dati) { fx->store.put(percorso(id), dati); }

private slots:
    void init() { fx = std::make_unique<vt_test::PlatformFixture>(); }
    void cleanup() { fx.reset(); }

    void watchAnno()
    {
        // The first four documents sit on both edges of the year. The first instant of 2026 and
        // the last minute of 31 December belong to it; midnight of 1 January 2027 and the last
        // minute of 2025 do not.
        put("inizio", {{"data", quando(2026, 1, 1)}, {"totale", 1}});
        put("fine", {{"data", quando(2026, 12, 31, 23, 59)}, {"totale", 2}, {"pagato", false}});
        put("dopo", {{"data", quando(2027, 1, 1)}, {"totale", 3}});
        put("prima", {{"data", quando(2025, 12, 31, 23, 59)}, {"totale", 4}});
        put("testo", {{"data", "2026-06-16"}, {"totale", 5}});
        // A total stored as text makes F24Pagamento::fromMap throw. The stream must drop this one
        // form and still deliver the others, without reporting an error.
        put("rotto", {{"data", quando(2026, 6, 1)}, {"totale", "cento"}});
        StreamRecorder<QList<F24Pagamento>> r(serviceF24().watchAnno(2026));
        attendiF24(r);
        QVERIFY(r.errors.isEmpty());
        // Newest first; a date stored as text never matches; an unreadable form is left out.
        QCOMPARE(idsF24(r.last()), (QStringList{"fine", "inizio"}));
        QVERIFY(!r.last().first().pagato);

        // Added while the stream is open, this form must arrive in a second list, and in its
        // sorted place between December and January, not at the end.
        put("nuovo", {{"data", quando(2026, 7, 1)}, {"totale", 6}});
        attendiF24(r, 2);
        QCOMPARE(idsF24(r.last()), (QStringList{"fine", "nuovo", "inizio"}));
    }

    void watchDaPagare()
    {
        // The unpaid forms span three years because this stream has no year limit. They are
        // expected oldest first, the opposite of watchAnno.
        put("senzaChiave", {{"data", quando(2026, 3, 1)}, {"totale", 1}});
        put("pagato", {{"data", quando(2026, 3, 2)}, {"totale", 2}, {"pagato", true}});
        put("tardi", {{"data", quando(2027, 2, 16)}, {"totale", 3}, {"pagato", false}});
        put("presto", {{"data", quando(2025, 11, 16)}, {"totale", 4}, {"pagato", false}});
        put("testo", {{"data", "2026-06-16"}, {"totale", 5}, {"pagato", false}});
        StreamRecorder<QList<F24Pagamento>> r(serviceF24().watchDaPagare());
        attendiF24(r);
        QVERIFY(r.errors.isEmpty());
        // A form without the key reads as paid and is not listed; the text date is read.
        QCOMPARE(idsF24(r.last()), (QStringList{"presto", "testo", "tardi"}));
        // The text date has to be parsed before sorting, as it places this form between November
        // 2025 and February 2027.
        QCOMPARE(r.last().at(1).data, quando(2026, 6, 16));
        QVERIFY(r.last().at(1).dataNota);
    }

    void ciclo()
    {
        F24Pagamento f = calendario_test::f24Di(
            quando(2026, 6, 16), 350.40,
            {calendario_test::tributoDi("1792", 300, "Erario"), calendario_test::tributoDi("6031", 50.40)}, false);
        f.filePath = "users/x/f24/modulo.pdf";
        vt_test::await(serviceF24().add(f));
        // Reads the raw documents through the store's admin side, so what add() wrote is checked
        // without passing through the service.
        const auto docs = vt_test::await(fx->store.admin().collection(percorso()).get()).docs;
        QCOMPARE(docs.size(), 1);
        const QString id = docs.first().id();
        const QVariantMap scritto = docs.first().data();
        QCOMPARE(scritto.value("scadenza").toDateTime(), quando(2026, 6, 16));
        // On the way into the store the FieldValue placed by toMap has become an actual date.
        QCOMPARE(scritto.value("createdAt").typeId(), QMetaType::QDateTime);
        QVERIFY(!scritto.contains("id"));

        F24Pagamento letto = F24Pagamento::fromDoc(docs.first());
        QCOMPARE(letto.id, id);
        // The form passed to add() had no id, while the one read back carries the document's. It
        // is cleared so that the comparison covers the other fields.
        letto.id.clear();
        QCOMPARE(letto, f);

        vt_test::await(serviceF24().segnaPagato(id, quando(2026, 6, 18, 12)));
        QVariantMap pagato = fx->store.read(percorso(id)).data();
        QCOMPARE(pagato.value("pagato").toBool(), true);
        // The due date is set to null and not removed, so presence is checked apart from the null
        // value.
        QVERIFY(pagato.contains("scadenza"));
        QVERIFY(pagato.value("scadenza").isNull());
        QCOMPARE(pagato.value("data").toDateTime(), quando(2026, 6, 18, 12));
        // Nothing else changes.
        QVariantMap resto = scritto;
        // The three keys that marking as paid may touch are taken out of both copies. Whatever
        // remains, including the lines, the file path and the creation time, must be identical.
        for (const char *k : {"pagato", "scadenza", "data"}) {
            pagato.remove(k);
            resto.remove(k);
        }
        QCOMPARE(pagato, resto);

        vt_test::await(serviceF24().remove(id));
        QVERIFY(!fx->store.read(percorso(id)).exists());
    }

    void erroriPassati()
    {
        // An empty id is refused with an error code, both for deletion and for marking as paid.
        QCOMPARE(vt_test::codeOf(serviceF24().remove("")), QStringLiteral("invalid-argument"));
        QCOMPARE(vt_test::codeOf(serviceF24().segnaPagato("", quando(2026, 6, 16))),
                 QStringLiteral("invalid-argument"));
        fx->store.faults().failWith(FaultInjectingStore::Listen, percorso(), QStringLiteral("permission-denied"));
        StreamRecorder<QList<F24Pagamento>> r(serviceF24().watchAnno(2026));
        attendiF24(r);
        // The listening error must reach the subscriber once and with its code unchanged; it also
        // ends the wait in attendiF24 early.
        QCOMPARE(r.errors, QStringList{"permission-denied"});

        // One injected commit fault on the collection covers all three writes below, including
        // those addressed to a document inside it. None of them may swallow or rename the code.
        fx->store.faults().failWith(FaultInjectingStore::Commit, percorso(), QStringLiteral("unavailable"));
        QCOMPARE(vt_test::codeOf(serviceF24().add(calendario_test::f24Di(quando(2026, 6, 16), 1, {}))),
                 QStringLiteral("unavailable"));
        QCOMPARE(vt_test::codeOf(serviceF24().segnaPagato("a", quando(2026, 6, 16))), QStringLiteral("unavailable"));
        QCOMPARE(vt_test::codeOf(serviceF24().remove("a")), QStringLiteral("unavailable"));
    }

    void senzaUtente()
    {
        fx->signOut();
        StreamRecorder<QList<F24Pagamento>> r(serviceF24().watchDaPagare());
        attendiF24(r);
        // Without a user the stream emits a single empty list instead of an error or silence, so a
        // listener is not left waiting. Writing, in contrast, fails with a code.
        QCOMPARE(r.count(), 1);
        QVERIFY(r.last().isEmpty());
        QCOMPARE(vt_test::codeOf(serviceF24().add({})), QStringLiteral("unauthenticated"));
    }
};

VT_TEST(F24ServiceTest)
#include "tst_f24_service.moc"
