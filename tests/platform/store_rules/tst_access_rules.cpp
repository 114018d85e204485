// The access rules alone, as tables: who may read and write which path, and
// which writes leave the backend-only keys of the user document alone.
#include "test_registry.h"

#include "store/access_rules.h"

#include <QTest>

using MaybeMap = std::optional<QVariantMap>;
// Makes the optional map usable as a column type in addColumn and QFETCH. In the tables an empty
// MaybeMap stands for a document that does not exist, so one pair of columns describes a creation,
// a change or a deletion.
Q_DECLARE_METATYPE(MaybeMap)

static const QDateTime kAdessoRegole(QDate(2026, 3, 2), QTime(10, 0));

// Calls the rule functions directly with literal paths and maps, so no store or engine takes part.
// Qt Test runs each slot once per row of the slot with the same name plus _data. The object holds
// no state, and what the rules need to know of stored data is passed in as arguments.
class AccessRulesTest : public QObject {
    Q_OBJECT

private slots:
    void paths_data()
    {
        // Values are streamed into a row in the order of these columns and must match their types.
        // A plain string literal arrives as a QString.
        QTest::addColumn<QString>("uid");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("read");
        QTest::addColumn<bool>("write");
        const QString u1 = QStringLiteral("u1");
        QTest::newRow("own user document") << u1 << "users/u1" << true << true;
        // Two slashes make this a collection, so paths() compares only the read column here. The
        // write value of such rows is not tested.
        QTest::newRow("own sub-collection") << u1 << "users/u1/fatture" << true << false;
        QTest::newRow("own deep document") << u1 << "users/u1/fatture/f1/acconti/a1" << true << true;
        QTest::newRow("another user's document") << u1 << "users/u2" << false << false;
        QTest::newRow("another user's records") << u1 << "users/u2/fatture/f1" << false << false;
        // u10 begins with u1, so a bare prefix test on "users/u1" would let this path through. The
        // uid has to match the whole segment.
        QTest::newRow("uid as a prefix only") << u1 << "users/u10/fatture/f1" << false << false;
        QTest::newRow("the users collection") << u1 << "users" << false << false;
        QTest::newRow("configuration, signed in") << u1 << "app_config/forfettario_rates" << true << false;
        // Configuration is the one area of this table that an empty uid may read.
        QTest::newRow("configuration, signed out") << QString() << "app_config/forfettario_rates" << true << false;
        QTest::newRow("configuration collection") << u1 << "app_config" << true << false;
        // Without the stored thread nobody reads a chat; its paths may be
        // written, what is written is checked against the thread.
        QTest::newRow("chat threads") << u1 << "vantoro_dm/t1" << false << true;
        QTest::newRow("chat messages") << u1 << "vantoro_dm/t1/messages/m1" << false << true;
        QTest::newRow("chat threads, signed out") << QString() << "vantoro_dm/t1" << false << false;
        QTest::newRow("the threads collection") << u1 << "vantoro_dm" << false << false;
        // Five slashes make this a document path, so the refused write is really compared. The
        // permission for messages does not extend to what lies under them.
        QTest::newRow("below a message") << u1 << "vantoro_dm/t1/messages/m1/x/y" << false << false;
        QTest::newRow("another sub-collection of a thread") << u1 << "vantoro_dm/t1/altro/x" << false << false;
        QTest::newRow("anything else") << u1 << "altro/x" << false << false;
        QTest::newRow("signed out, a user document") << QString() << "users/u1" << false << false;
        // The signed-out uid is empty and so is the second segment, so comparing the two for
        // equality would succeed. The rule has to refuse an empty uid before any such match.
        QTest::newRow("signed out, empty uid segment") << QString() << "users//fatture/x" << false << false;
    }
    // An odd number of slashes marks a document: "users/u1" has one,
    // "users/u1/fatture/f1/acconti/a1" has five.
    void paths()
    {
        QFETCH(QString, uid);
        QFETCH(QString, path);
        QFETCH(bool, read);
        QFETCH(bool, write);
        // This overload gets no lookup, which is why the chat rows expect false even for a
        // signed-in user. chatWrites() covers reading with the stored thread at hand.
        QCOMPARE(AccessRules::mayRead(uid, path), read);
        // Only documents are written; collections answer false.
        if (path.count(QLatin1Char('/')) % 2 == 1)
            QCOMPARE(AccessRules::mayWrite(uid, path), write);
    }

    void backendKeys_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<MaybeMap>("before");
        QTest::addColumn<MaybeMap>("after");
        QTest::addColumn<bool>("keeps");
        // Holds one backend-only key and one ordinary field. Each variant below is a copy with a
        // single difference, so a wrong result points at that difference.
        const QVariantMap base{{QStringLiteral("codiceCliente"), QStringLiteral("C001")},
                               {QStringLiteral("profilo"), QVariantMap{{QStringLiteral("nome"), QStringLiteral("A")}}}};
        QVariantMap profileChanged = base;
        profileChanged.insert(QStringLiteral("profilo"), QVariantMap{{QStringLiteral("nome"), QStringLiteral("B")}});
        QVariantMap codeChanged = base;
        codeChanged.insert(QStringLiteral("codiceCliente"), QStringLiteral("C002"));
        QVariantMap codeDropped = base;
        codeDropped.remove(QStringLiteral("codiceCliente"));
        QVariantMap sandboxAdded = base;
        sandboxAdded.insert(QStringLiteral("openapiSandbox"), true);
        QVariantMap linkAdded = base;
        linkAdded.insert(QStringLiteral("commercialistaUid"), QStringLiteral("acc"));
        QVariantMap clientsTouched = base;
        // Even an empty map counts as a change, because the key was absent before.
        clientsTouched.insert(QStringLiteral("clienti"), QVariantMap());
        // The key stays in the map with a null value, unlike codeDropped, where it is gone. Both
        // must be refused, so a check for the key's presence alone would not be enough.
        QVariantMap typeChanged = base;
        typeChanged.insert(QStringLiteral("codiceCliente"), QVariant());
        QTest::newRow("other fields change") << "users/u1" << MaybeMap(base) << MaybeMap(profileChanged) << true;
        // With no earlier document there is nothing to preserve, and the write passes because the
        // new map brings in no backend-only key.
        QTest::newRow("first write without backend keys")
            << "users/u1" << MaybeMap() << MaybeMap(QVariantMap{{QStringLiteral("email"), QStringLiteral("a@b.it")}})
            << true;
        QTest::newRow("customer code changed") << "users/u1" << MaybeMap(base) << MaybeMap(codeChanged) << false;
        QTest::newRow("customer code dropped") << "users/u1" << MaybeMap(base) << MaybeMap(codeDropped) << false;
        QTest::newRow("customer code set to null") << "users/u1" << MaybeMap(base) << MaybeMap(typeChanged) << false;
        QTest::newRow("sandbox flag added") << "users/u1" << MaybeMap(base) << MaybeMap(sandboxAdded) << false;
        QTest::newRow("accountant link added") << "users/u1" << MaybeMap(base) << MaybeMap(linkAdded) << false;
        QTest::newRow("accountant's clients touched")
            << "users/u1" << MaybeMap(base) << MaybeMap(clientsTouched) << false;
        // Deleting the document would take codiceCliente with it, so it is refused like dropping
        // the key.
        QTest::newRow("user document deleted") << "users/u1" << MaybeMap(base) << MaybeMap() << false;
        // The same change of codiceCliente that is refused on users/u1 passes here, since the
        // names are reserved only in the user document itself.
        QTest::newRow("same key below the user document")
            << "users/u1/meta/x" << MaybeMap(base) << MaybeMap(codeChanged) << true;
    }
    void backendKeys()
    {
        QFETCH(QString, path);
        QFETCH(MaybeMap, before);
        QFETCH(MaybeMap, after);
        QFETCH(bool, keeps);
        QCOMPARE(AccessRules::keepsBackendKeys(path, before, after), keeps);
    }

    // The chat rules against a stored thread: participants u1 and u2.
    void chatWrites_data()
    {
        // before is the stored document and after is what it would hold once the write is done,
        // not just the fields sent.
        QTest::addColumn<QString>("uid");
        QTest::addColumn<QString>("path");
        QTest::addColumn<MaybeMap>("before");
        QTest::addColumn<MaybeMap>("after");
        QTest::addColumn<bool>("allowed");
        const QString msg = QStringLiteral("vantoro_dm/t1/messages/m1");
        const QString thread = QStringLiteral("vantoro_dm/t1");
        // The same instant that chatWrites() returns as the request time, so createdAt matches it
        // exactly unless a row shifts it.
        const QDateTime ora = kAdessoRegole;
        // Builds a complete, acceptable message in which the sender is the only reader. Rows then
        // spoil or drop one field at a time.
        const auto nuovo = [&ora](const QString &uid) {
            return QVariantMap{{QStringLiteral("senderUid"), uid},
                               {QStringLiteral("senderName"), QStringLiteral("A")},
                               {QStringLiteral("text"), QStringLiteral("ciao")},
                               {QStringLiteral("attachmentUrl"), QVariant()},
                               {QStringLiteral("attachmentName"), QVariant()},
                               {QStringLiteral("createdAt"), ora},
                               {QStringLiteral("readBy"), QVariantList{uid}}};
        };
        QTest::newRow("participant's message") << "u1" << msg << MaybeMap() << MaybeMap(nuovo("u1")) << true;
        // The message is well formed and names its real sender, so only the missing membership of
        // u3 in the thread can refuse it.
        QTest::newRow("outsider's message") << "u3" << msg << MaybeMap() << MaybeMap(nuovo("u3")) << false;
        QVariantMap m = nuovo("u1");
        // 09:59 against a request time of 10:00. The creation time has to be that of the request,
        // not one chosen by the client.
        m[QStringLiteral("createdAt")] = ora.addSecs(-60);
        QTest::newRow("message dated by the client") << "u1" << msg << MaybeMap() << MaybeMap(m) << false;
        m = nuovo("u1");
        m.remove(QStringLiteral("senderName"));
        QTest::newRow("message without a name") << "u1" << msg << MaybeMap() << MaybeMap(m) << true;
        // A message already stored by u2, whose readBy is [u2]. The next rows change only that
        // list.
        const QVariantMap stored = nuovo("u2");
        QVariantMap letto = stored;
        letto[QStringLiteral("readBy")] = QVariantList{QStringLiteral("u2"), QStringLiteral("u1")};
        QTest::newRow("read mark, own uid appended") << "u1" << msg << MaybeMap(stored) << MaybeMap(letto) << true;
        // The list goes from [u2] to [u1]. The writer adds himself but erases an earlier reader,
        // so it is refused.
        QVariantMap sostituito = stored;
        sostituito[QStringLiteral("readBy")] = QVariantList{QStringLiteral("u1")};
        QTest::newRow("read mark replacing the list")
            << "u1" << msg << MaybeMap(stored) << MaybeMap(sostituito) << false;
        // The same change that u1 may make, sent by u2. It adds u1 to the list, and a user may add
        // only his own uid.
        QTest::newRow("read mark by the other party") << "u2" << msg << MaybeMap(stored) << MaybeMap(letto) << false;
        // u2 wrote this message, and even the sender may not delete it.
        QTest::newRow("message deleted") << "u2" << msg << MaybeMap(stored) << MaybeMap() << false;
        // Keep this equal to the map the lookup in chatWrites() returns, since both describe the
        // one stored thread.
        const QVariantMap t{{QStringLiteral("participants"), QVariantList{QStringLiteral("u1"), QStringLiteral("u2")}},
                            {QStringLiteral("stato"), QStringLiteral("attivo")}};
        QVariantMap ultimi = t;
        ultimi.insert(QStringLiteral("lastMessageAt"), ora);
        ultimi.insert(QStringLiteral("lastMessagePreview"), QStringLiteral("ciao"));
        ultimi.insert(QStringLiteral("lastSenderUid"), QStringLiteral("u1"));
        QTest::newRow("thread merge of the last message") << "u1" << thread << MaybeMap(t) << MaybeMap(ultimi) << true;
        QVariantMap lunga = ultimi;
        lunga[QStringLiteral("lastMessagePreview")] = QString(161, QLatin1Char('x'));
        QTest::newRow("thread preview past the cap") << "u1" << thread << MaybeMap(t) << MaybeMap(lunga) << false;
        // lastSenderUid is u1 while the writer is u2, so a participant cannot update the thread in
        // the other's name.
        QTest::newRow("thread merge by another sender") << "u2" << thread << MaybeMap(t) << MaybeMap(ultimi) << false;
        QVariantMap tagliata = ultimi;
        // A shortened preview is accepted when the text before the ellipsis begins a message
        // created in the same commit: "ci" begins "ciao".
        tagliata[QStringLiteral("lastMessagePreview")] = QStringLiteral("ci") + QChar(0x2026);
        QTest::newRow("thread preview cut from the message")
            << "u1" << thread << MaybeMap(t) << MaybeMap(tagliata) << true;
        QVariantMap inventata = ultimi;
        inventata[QStringLiteral("lastMessagePreview")] = QStringLiteral("Fattura pagata");
        QTest::newRow("thread preview of no message") << "u1" << thread << MaybeMap(t) << MaybeMap(inventata) << false;
        QVariantMap altrove = ultimi;
        // A message with this text is in the same commit, but under vantoro_dm/t2, so it cannot
        // vouch for a preview on t1.
        altrove[QStringLiteral("lastMessagePreview")] = QStringLiteral("altrove");
        QTest::newRow("thread preview of another thread's message")
            << "u1" << thread << MaybeMap(t) << MaybeMap(altrove) << false;
        // u1 is among the participants and the map is the regular one, yet creating the thread is
        // refused.
        QTest::newRow("thread created by a client") << "u1" << thread << MaybeMap() << MaybeMap(t) << false;
    }
    void chatWrites()
    {
        QFETCH(QString, uid);
        QFETCH(QString, path);
        QFETCH(MaybeMap, before);
        QFETCH(MaybeMap, after);
        QFETCH(bool, allowed);
        AccessRules::WriteContext ctx;
        // Stands in for reading the stored thread. Message rows depend on it, because their before
        // and after maps do not name the participants.
        ctx.lookup = [](const QString &p) -> std::optional<QVariantMap> {
            if (p != QLatin1String("vantoro_dm/t1"))
                return std::nullopt;
            return QVariantMap{
                {QStringLiteral("participants"), QVariantList{QStringLiteral("u1"), QStringLiteral("u2")}},
                {QStringLiteral("stato"), QStringLiteral("attivo")}};
        };
        // A fixed clock lets the createdAt values be compared exactly, whenever the test runs.
        ctx.requestTime = [] { return kAdessoRegole; };
        // The commit also creates a message of u1 here, and one in another thread.
        const auto messaggio = [](const QString &testo) {
            return QVariantMap{{QStringLiteral("senderUid"), QStringLiteral("u1")}, {QStringLiteral("text"), testo}};
        };
        // Entries are keyed by full document path, which ties each message to its thread. The text
        // "ciao" is what the accepted preview rows rely on.
        ctx.created.insert(QStringLiteral("vantoro_dm/t1/messages/m9"), messaggio(QStringLiteral("ciao")));
        ctx.created.insert(QStringLiteral("vantoro_dm/t2/messages/m9"), messaggio(QStringLiteral("altrove")));
        QCOMPARE(AccessRules::allowsWrite(uid, path, before, after, ctx), allowed);
        // With the lookup, reading depends on membership alone: u1 and u2 may read the thread and
        // its messages, u3 may not, whatever the row says about writing.
        QCOMPARE(AccessRules::mayRead(uid, path, ctx.lookup), uid != QLatin1String("u3"));
    }

    void backendKeysListed()
    {
        const QStringList keys = AccessRules::backendOnlyUserKeys();
        // The key doubles as the failure message, so a missing one is named in the output.
        for (const char *k : {"codiceCliente", "openapiSandbox", "fic", "dmIdCommercialista", "commercialistaUid",
                              "commercialistaName", "clienti", "commercialistiPassati"})
            QVERIFY2(keys.contains(QLatin1String(k)), k);
        // These fields must stay writable by the user. Listing one of them would make the client's
        // own saves fail.
        QVERIFY(!keys.contains(QStringLiteral("profilo")));
        QVERIFY(!keys.contains(QStringLiteral("fondoTasse")));
        QVERIFY(!keys.contains(QStringLiteral("fonteFatture")));
    }
};

// The class is declared in a .cpp file, so the .moc include that follows has to stay for the code
// Q_OBJECT needs.
VT_TEST(AccessRulesTest)
#include "tst_access_rules.moc"
