// The shared engine on a throwaway PostgreSQL cluster: values and sort keys
// as the embedded engine has them, the same query results, the access rules
// enforced by the server (another account's data, the backend-only keys of
// the user document), transactions, server timestamps and live reads
// between two desktops signed in to the same account.
#include "pg_test_cluster.h"
#include "store_fixture.h"
#include "test_registry.h"

#include "store/access_rules.h"
#include "store/document_store.h"
#include "store/pg/pg_json.h"
#include "store/pg/pg_store_engine.h"
#include "store/store_indexes.h"
#include "store/store_values.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <cmath>
#include <limits>

namespace {

// Keeps the order of the snapshot, so comparing two of these lists checks the sorting as well as
// which documents were found.
QStringList pgIds(const QuerySnapshot &snap)
{
    QStringList out;
    for (const DocumentSnapshot &d : snap.docs)
        out.append(d.id());
    return out;
}

// Adds one to n inside a transaction and counts its own runs. The arguments are taken by value
// because a coroutine can outlive the call that started it, and the counter is shared so that the
// test can read it after several attempts.
QCoro::Task<QVariant> pgIncrement(Transaction tx, DocumentReference ref, std::shared_ptr<int> runs)
{
    // Counted before the first suspension, so an attempt that later loses to another writer is
    // counted too.
    ++*runs;
    const DocumentSnapshot snap = co_await tx.get(ref);
    const qint64 next = snap.get(QStringLiteral("n")).toLongLong() + 1;
    tx.set(ref, {{QStringLiteral("n"), next}});
    co_return QVariant(next);
}

// Reads the document and then sets it. The caller uses it on another account's document and
// expects the transaction as a whole to be refused.
QCoro::Task<QVariant> pgReadOnly(Transaction tx, DocumentReference ref)
{
    co_await tx.get(ref);
    tx.set(ref, {{QStringLiteral("n"), 1}});
    co_return QVariant();
}

// The invoices both engines hold for the query comparison: mixed number
// types, a text where numbers are expected, missing fields.
QList<std::pair<QString, QVariantMap>> pgSeed()
{
    // Days are counted from 1 January 2026, at 09:30 local time: at(10) is 11 January, at(40) is
    // 10 February and at(-5) is 27 December 2025.
    const auto at = [](int day) { return QDateTime(QDate(2026, 1, 1).addDays(day), QTime(9, 30)); };
    // Ties are deliberate cases here: a, f and "h é" share one date, and c and g hold 100 once as
    // a double and once as an integer. Both engines must break such ties the same way. "Emessa" in
    // g differs from "emessa" only by case, so text comparison must agree as well.
    return {
        {QStringLiteral("a"), {{"numero", 3}, {"importo", 120.5}, {"stato", "emessa"}, {"data", at(10)}}},
        {QStringLiteral("b"), {{"numero", 1}, {"importo", 80}, {"stato", "bozza"}, {"data", at(40)}}},
        {QStringLiteral("c"), {{"numero", 7}, {"importo", 100.0}, {"stato", "emessa"}, {"data", at(-5)}}},
        {QStringLiteral("d"), {{"numero", 2}, {"importo", -3.25}, {"stato", "emessa"}}},
        {QStringLiteral("e"), {{"numero", "5"}, {"importo", 1e9}, {"stato", "pagata"}, {"data", at(100)}}},
        {QStringLiteral("f"), {{"numero", 4}, {"stato", "emessa"}, {"data", at(10)}}},
        {QStringLiteral("g"), {{"numero", 6}, {"importo", 100}, {"stato", "Emessa"}, {"data", at(200)}}},
        {QStringLiteral("h é"), {{"numero", 8.5}, {"importo", 0}, {"stato", "emessa"}, {"data", at(10)}}},
        {QStringLiteral("Z"), {{"numero", QVariant()}, {"importo", 55}, {"stato", "bozza"}, {"data", at(11)}}},
    };
}

} // namespace

// Three stores work on one database: two separate engines signed in as u1, standing for two
// desktops, and one as u2. They are built once and shared by all tests, so documents written by
// one test stay for the later ones; tests keep apart by using different collections or by
// resetting what they need. Where the stored state matters, it is read through the cluster's
// superuser connection rather than through the engine being tested.
class PgStoreTest : public QObject {
    Q_OBJECT

    QString m_db;
    std::shared_ptr<PgStoreEngine> m_e1;  // u1 on a first desktop
    std::shared_ptr<PgStoreEngine> m_e1b; // u1 on a second desktop
    std::shared_ptr<PgStoreEngine> m_e2;  // u2
    std::unique_ptr<DocumentStore> m_s1;
    std::unique_ptr<DocumentStore> m_s1b;
    std::unique_ptr<DocumentStore> m_s2;

    PgTestCluster &cluster() { return PgTestCluster::instance(); }

    // Waits for start to finish before handing the engine out, so the stores built on it can be
    // used at once. Each call opens a connection of its own, even for the same account.
    std::shared_ptr<PgStoreEngine> engineFor(const QString &uid)
    {
        auto e = std::make_shared<PgStoreEngine>(cluster().connect(m_db, uid));
        vt_test::await(e->start());
        return e;
    }

    // Runs fn against a store and answers the failure code ("" on success).
    QString codeOf(const std::function<QCoro::Task<void>()> &fn)
    {
        try {
            vt_test::await(fn());
        } catch (const PlatformException &e) {
            return e.code();
        }
        return {};
    }

private slots:
    void initTestCase()
    {
        VT_RICHIEDE_POSTGRES();
        m_db = cluster().newDatabase();
        // The accounts must exist before the engines below are made, because each engine connects
        // as one of them.
        cluster().createAccount(m_db, QStringLiteral("u1"));
        cluster().createAccount(m_db, QStringLiteral("u2"));
        // Shared configuration, written by the administrator.
        cluster().superuser(m_db, QStringLiteral("SET ROLE vt_owner; INSERT INTO vt.docs (parent, name, data) "
                                                 "VALUES ('app_config', 'forfettario_rates', '{\"aliquota\": 0.15}')"));
        m_e1 = engineFor(QStringLiteral("u1"));
        // A second engine for the same account, so that what it reads has come through the server
        // and not from anything the first engine holds.
        m_e1b = engineFor(QStringLiteral("u1"));
        m_e2 = engineFor(QStringLiteral("u2"));
        m_s1 = std::make_unique<DocumentStore>(m_e1);
        m_s1b = std::make_unique<DocumentStore>(m_e1b);
        m_s2 = std::make_unique<DocumentStore>(m_e2);
    }

    void cleanupTestCase()
    {
        // Stores are released before the engines they were built on. Resetting an empty pointer
        // does nothing, so this also holds when the set-up stopped before creating them.
        m_s1.reset();
        m_s1b.reset();
        m_s2.reset();
        m_e1.reset();
        m_e1b.reset();
        m_e2.reset();
    }

    void valuesKeepTheirTypeAndSortKey_data()
    {
        QTest::addColumn<QVariant>("value");
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("null") << QVariant();
        QTest::newRow("true") << QVariant(true);
        // The extremes of a 64-bit integer, and below them 2^53+1, show any detour through a
        // double: 9007199254740993 has no exact double and would come back as 9007199254740992.
        QTest::newRow("largest integer") << QVariant(std::numeric_limits<qint64>::max());
        QTest::newRow("smallest integer") << QVariant(std::numeric_limits<qint64>::min());
        QTest::newRow("2^53+1") << QVariant(qint64(9007199254740993LL));
        QTest::newRow("integral double") << QVariant(100.0);
        QTest::newRow("tenth") << QVariant(0.1);
        QTest::newRow("negative zero") << QVariant(-0.0);
        QTest::newRow("huge double") << QVariant(1e300);
        QTest::newRow("tiny double") << QVariant(-1e-300);
        // The smallest positive double; it turns into zero if digits are lost on the way.
        QTest::newRow("subnormal") << QVariant(5e-324);
        QTest::newRow("not a number") << QVariant(std::nan(""));
        QTest::newRow("infinity") << QVariant(inf);
        QTest::newRow("minus infinity") << QVariant(-inf);
        QTest::newRow("timestamp before 1970") << QVariant(QDateTime(QDate(1931, 5, 2), QTime(7, 0, 1, 250)));
        QTest::newRow("timestamp") << QVariant(QDateTime(QDate(2026, 3, 31), QTime(23, 59, 59, 999)));
        QTest::newRow("text with accents and emoji") << QVariant(QStringLiteral("Città 🚀 \"virgolette\" \\ \n"));
        // PostgreSQL writes binary data in hex with a leading \x, so a text that starts this way
        // must not be taken for bytes.
        QTest::newRow("text starting like hex bytes") << QVariant(QStringLiteral("\\x41\\\\"));
        QTest::newRow("list of texts with backslashes")
            << QVariant(QVariantList{QStringLiteral("\\"), QStringLiteral("\\x00")});
        // PostgreSQL text and jsonb cannot hold a NUL character as such, so this value must be
        // carried in some other form and still come back as text.
        QTest::newRow("text holding NUL") << QVariant(QStringLiteral("a") + QChar(0) + QStringLiteral("b"));
        // The length is given explicitly because the first byte is zero, which would otherwise end
        // the C string at once.
        QTest::newRow("bytes with zero") << QVariant(QByteArray("\x00\x01\xff", 3));
        QTest::newRow("list") << QVariant(QVariantList{1, 2.5, QStringLiteral("x"), QVariant(), QVariantList{true}});
        // Keys starting with $ are ordinary user keys, at the top and inside a nested map, and
        // must return unchanged.
        QTest::newRow("map with $ keys") << QVariant(
            QVariantMap{{QStringLiteral("$t"), 1},
                        {QStringLiteral("$$b"), QStringLiteral("y")},
                        {QStringLiteral("k"), QVariantMap{{QStringLiteral("$f"), 2}}}});
        QTest::newRow("empty map") << QVariant(QVariantMap());
    }
    // Each value is written by one desktop and read by the other, then compared with what
    // normalize makes of it locally. The sort key is checked twice: once computed here from the
    // value read back, and once computed by the server from the stored row.
    void valuesKeepTheirTypeAndSortKey()
    {
        QFETCH(QVariant, value);
        // Turns the row's name into a document id, for example "2^53+1" into "2p53+1". The id is
        // also pasted into the SQL text below, so a row name must not contain a single quote.
        const QString id = QString::fromLatin1(QTest::currentDataTag())
                               .replace(QLatin1Char(' '), QLatin1Char('_'))
                               .replace(QLatin1Char('$'), QLatin1Char('S'))
                               .replace(QLatin1Char('^'), QLatin1Char('p'));
        const QString path = QStringLiteral("users/u1/valori/") + id;
        vt_test::await(m_s1->doc(path).set({{QStringLiteral("v"), value}}));
        const DocumentSnapshot back = vt_test::await(m_s1b->doc(path).get());
        QVERIFY(back.exists());
        const QVariant stored = store_values::normalize(value, QStringLiteral("v"), false);
        const QVariant read = back.data().value(QStringLiteral("v"));
        // The type is checked apart from the key, so that 100.0 coming back as an integer is
        // caught here.
        QCOMPARE(read.typeId(), stored.typeId());
        // Comparing the bytes of the keys is exact, whereas QCOMPARE on two doubles allows a small
        // difference.
        QCOMPARE(store_values::sortKey(read).toHex(), store_values::sortKey(stored).toHex());
        // -0.0 and 0.0 are equal under ==, so the sign has to be looked at separately.
        if (stored.typeId() == QMetaType::Double && stored.toDouble() == 0)
            QCOMPARE(std::signbit(read.toDouble()), std::signbit(stored.toDouble()));
        // The server's key of the stored field is the embedded engine's.
        const QStringList sqlKey = cluster().superuser(
            m_db,
            QStringLiteral("SELECT encode(vt.key(data, '{v}'), 'hex') FROM vt.docs WHERE parent = 'users/u1/valori' "
                           "AND name = '%1'")
                .arg(id));
        QCOMPARE(sqlKey, QStringList{QString::fromLatin1(store_values::sortKey(stored).toHex())});
    }

    // The row name is also the shape that the test looks up. A new shape needs its own branch in
    // build, otherwise it runs the final "numero == 2" query.
    void queriesMatchTheEmbeddedEngine_data()
    {
        QTest::addColumn<QString>("shape");
        for (const char *shape :
             {"numero asc", "numero desc limit 3", "importo >= 100", "importo < 100 desc",
              "stato == emessa by data desc", "data in january", "id desc limit 4", "importo > 50 limit 2",
              "stato >= bozza by numero", "numero == 2", "after Z limit 3", "after g"})
            QTest::newRow(shape) << QString::fromLatin1(shape);
    }
    // Runs the same query on an embedded store and on the server and compares the ids in order. No
    // expected ids are written down: the embedded engine's answer is the expected one, so both
    // must be given the same documents first.
    void queriesMatchTheEmbeddedEngine()
    {
        QFETCH(QString, shape);
        StoreFixture local(QStringLiteral("u1"));
        // The embedded store is new for each row and is filled each time. The server's documents
        // stay between rows, so they are written only by the first row that runs.
        static bool seeded = false;
        for (const auto &[id, data] : pgSeed()) {
            vt_test::await(local.store().doc(QStringLiteral("users/u1/fatture/") + id).set(data));
            if (!seeded)
                vt_test::await(m_s1->doc(QStringLiteral("users/u1/fatture/") + id).set(data));
        }
        seeded = true;
        const auto build = [&shape](const DocumentStore &s) {
            Query q = s.collection(QStringLiteral("users/u1/fatture"));
            const QDateTime jan1(QDate(2026, 1, 1), QTime(0, 0));
            if (shape == QLatin1String("numero asc"))
                return q.orderBy(QStringLiteral("numero"));
            if (shape == QLatin1String("numero desc limit 3"))
                return q.orderBy(QStringLiteral("numero"), true).limit(3);
            if (shape == QLatin1String("importo >= 100"))
                return q.where(QStringLiteral("importo"), FilterOp::GreaterOrEqual, 100);
            if (shape == QLatin1String("importo < 100 desc"))
                return q.where(QStringLiteral("importo"), FilterOp::Less, 100).orderBy(QStringLiteral("importo"), true);
            // Filters on one field and sorts on another. Among the matches d has no date, while a,
            // f and "h é" have the same one.
            if (shape == QLatin1String("stato == emessa by data desc"))
                return q.whereEqualTo(QStringLiteral("stato"), QStringLiteral("emessa"))
                    .orderBy(QStringLiteral("data"), true);
            // A half-open range, from 1 January up to but not including 1 February. The dates of
            // a, f, "h é" and Z fall inside; b on 10 February and c on 27 December fall outside.
            if (shape == QLatin1String("data in january"))
                return q.where(QStringLiteral("data"), FilterOp::GreaterOrEqual, jan1)
                    .where(QStringLiteral("data"), FilterOp::Less, jan1.addMonths(1));
            if (shape == QLatin1String("id desc limit 4"))
                return q.orderByDocumentId(true).limit(4);
            // No order is asked for, so the position after Z depends on the default order, which
            // has to agree between the engines. The ids mix upper and lower case for this reason
            // to matter.
            if (shape == QLatin1String("after Z limit 3"))
                return q.startAfterDocumentId(QStringLiteral("Z")).limit(3);
            if (shape == QLatin1String("after g"))
                return q.orderByDocumentId().startAfterDocumentId(QStringLiteral("g"));
            // More than two documents match and no order is given, so the limit cuts at the same
            // place only if both engines sort alike by default.
            if (shape == QLatin1String("importo > 50 limit 2"))
                return q.where(QStringLiteral("importo"), FilterOp::Greater, 50).limit(2);
            // A range over text, with two sort fields. b and Z share "bozza", so numero decides
            // between them, and there Z holds null against 1.
            if (shape == QLatin1String("stato >= bozza by numero"))
                return q.where(QStringLiteral("stato"), FilterOp::GreaterOrEqual, QStringLiteral("bozza"))
                    .orderBy(QStringLiteral("stato"))
                    .orderBy(QStringLiteral("numero"));
            // The filter is the double 2.0 while d stores the integer 2, so equality must work
            // across number types.
            return q.whereEqualTo(QStringLiteral("numero"), 2.0);
        };
        const QStringList expected = pgIds(vt_test::await(build(local.store()).get()));
        const QStringList actual = pgIds(vt_test::await(build(*m_s1).get()));
        QCOMPARE(actual, expected);
    }

    // Each row is one operation by one account and the failure code it must give; an empty code
    // means that it succeeds.
    void accessRulesHoldOnTheServer_data()
    {
        QTest::addColumn<QString>("actor");
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QVariantMap>("data");
        QTest::addColumn<QString>("code");
        const QVariantMap none;
        const QString own = QStringLiteral("users/u1/fatture/r1");
        QTest::newRow("own invoice written") << "u1"
                                             << "set" << own << QVariantMap{{"numero", 1}} << "";
        QTest::newRow("own invoice read") << "u1"
                                          << "get" << own << none << "";
        QTest::newRow("another account's invoice read") << "u2"
                                                        << "get" << own << none << "permission-denied";
        // A missing document must give the same refusal as an existing one, otherwise the answer
        // would tell u2 which invoices u1 has.
        QTest::newRow("another account's missing invoice read")
            << "u2"
            << "get"
            << "users/u1/fatture/nessuna" << none << "permission-denied";
        QTest::newRow("another account's invoice written")
            << "u2"
            << "set" << own << QVariantMap{{"numero", 9}} << "permission-denied";
        QTest::newRow("another account's invoice deleted") << "u2"
                                                           << "delete" << own << none << "permission-denied";
        QTest::newRow("another account's invoices listed") << "u2"
                                                           << "query"
                                                           << "users/u1/fatture" << none << "permission-denied";
        QTest::newRow("another account's folders listed") << "u2"
                                                          << "collections"
                                                          << "users/u1" << none << "permission-denied";
        QTest::newRow("shared configuration read") << "u2"
                                                   << "get"
                                                   << "app_config/forfettario_rates" << none << "";
        QTest::newRow("shared configuration written")
            << "u1"
            << "set"
            << "app_config/forfettario_rates" << QVariantMap{{"aliquota", 0}} << "permission-denied";
        QTest::newRow("all accounts listed") << "u1"
                                             << "query"
                                             << "users" << none << "permission-denied";
        // The stored document already has codiceCliente, so an update that leaves the key alone
        // must pass even though the key is there.
        QTest::newRow("ordinary field beside a backend key") << "u1"
                                                             << "update"
                                                             << "users/u1" << QVariantMap{{"nome", "Anna B."}} << "";
        QTest::newRow("backend key added") << "u1"
                                           << "update"
                                           << "users/u1" << QVariantMap{{"fic", true}} << "permission-denied";
        QTest::newRow("backend key changed")
            << "u1"
            << "update"
            << "users/u1" << QVariantMap{{"codiceCliente", "ZZZ"}} << "permission-denied";
        // A set replaces the whole document, so leaving out codiceCliente would remove it. That
        // counts as a change to a backend key.
        QTest::newRow("backend key dropped by a set")
            << "u1"
            << "set"
            << "users/u1" << QVariantMap{{"nome", "Anna"}} << "permission-denied";
        QTest::newRow("user document with backend keys deleted") << "u1"
                                                                 << "delete"
                                                                 << "users/u1" << none << "permission-denied";
        // An empty map is still a value: the presence of the key is enough for a refusal.
        QTest::newRow("backend key written on a new user document")
            << "u2"
            << "set"
            << "users/u2" << QVariantMap{{"clienti", QVariantMap()}} << "permission-denied";
    }
    void accessRulesHoldOnTheServer()
    {
        QFETCH(QString, actor);
        QFETCH(QString, op);
        QFETCH(QString, path);
        QFETCH(QVariantMap, data);
        QFETCH(QString, code);
        // Brings the rows back to a known state before each operation. The user document is
        // overwritten every time, so a name changed by an earlier row does not linger; the invoice
        // is only inserted if missing.
        cluster().superuser(
            m_db, QStringLiteral(
                      "SET ROLE vt_owner; INSERT INTO vt.docs (parent, name, data) VALUES ('users', 'u1', "
                      "'{\"nome\": \"Anna\", \"codiceCliente\": \"AB12\"}') ON CONFLICT (parent, name) DO UPDATE SET "
                      "data = EXCLUDED.data; "
                      "INSERT INTO vt.docs (parent, name, data) VALUES ('users/u1/fatture', 'r1', '{\"numero\": 1}') "
                      "ON CONFLICT DO NOTHING"));
        DocumentStore &s = actor == QLatin1String("u1") ? *m_s1 : *m_s2;
        const DocumentReference ref = s.doc(path);
        QString got;
        // Maps the row's word to a call. Whatever is not listed goes to the last branch, which
        // lists the collections under a path and is asked of the engine directly.
        if (op == QLatin1String("get"))
            got = failureCode(ref.get());
        else if (op == QLatin1String("set"))
            got = failureCode(ref.set(data));
        else if (op == QLatin1String("update"))
            got = failureCode(ref.update(data));
        else if (op == QLatin1String("delete"))
            got = failureCode(ref.remove());
        else if (op == QLatin1String("query"))
            got = failureCode(s.collection(path).get());
        else
            got = failureCode((actor == QLatin1String("u1") ? m_e1 : m_e2)->collectionsUnder(path));
        QCOMPARE(got, code);
        // A refused write changed nothing.
        const QStringList user = cluster().superuser(
            m_db,
            QStringLiteral("SELECT data ->> 'codiceCliente' FROM vt.docs WHERE parent = 'users' AND name = 'u1'"));
        // Holds for the permitted rows too, since none of them touches codiceCliente.
        QCOMPARE(user, QStringList{QStringLiteral("AB12")});
        // Only refused operations on this invoice are checked here: after u2's attempt to write 9,
        // or to delete it, the row must still hold 1.
        if (!code.isEmpty() && path == QLatin1String("users/u1/fatture/r1")) {
            const QStringList invoice = cluster().superuser(
                m_db, QStringLiteral(
                          "SELECT data ->> 'numero' FROM vt.docs WHERE parent = 'users/u1/fatture' AND name = 'r1'"));
            QCOMPARE(invoice, QStringList{QStringLiteral("1")});
        }
    }

    // The list of protected keys exists twice, in the server's SQL function and in AccessRules.
    // The test reads the function's source from the server and compares the two as sets, so a key
    // added on one side only makes it fail.
    void backendKeyListsAgree()
    {
        const QStringList def = cluster().superuser(
            m_db, QStringLiteral("SELECT pg_get_functiondef('vt.backend_keys(jsonb)'::regprocedure)"));
        // Guards the call to first() below, which needs a non-empty list.
        QCOMPARE(def.size(), 1);
        // Keeps what follows the first " IN (", and the loop below then cuts it at the first
        // closing bracket: from "k IN ('fic', 'clienti') AND" it takes fic and clienti. If the
        // function stops using an IN list, the set comes out empty and the comparison fails.
        const QString inList = def.first().section(QStringLiteral(" IN ("), 1);
        QSet<QString> sql;
        // Matches letters only. A key with a digit or an underscore would not be found here, and
        // the pattern would have to be widened along with the list.
        const QRegularExpression quoted(QStringLiteral("'([A-Za-z]+)'"));
        for (auto it = quoted.globalMatch(inList.section(QLatin1Char(')'), 0, 0)); it.hasNext();)
            sql.insert(it.next().captured(1));
        const QStringList cpp = AccessRules::backendOnlyUserKeys();
        QCOMPARE(sql, QSet<QString>(cpp.begin(), cpp.end()));
    }

    // Compares in both directions: a field without an index fails, and so does an index for a
    // field that is no longer listed.
    void everyIndexedFieldHasAnIndexOnTheServer()
    {
        // The prefix docs_k_ is seven characters long, so the name is taken from the eighth:
        // docs_k_data gives data. The underscores are escaped because LIKE reads a bare one as any
        // character.
        QStringList sql = cluster().superuser(
            m_db,
            QStringLiteral("SELECT substr(indexname, 8) FROM pg_indexes WHERE schemaname = 'vt' AND tablename = 'docs' "
                           "AND indexname LIKE 'docs\\_k\\_%'"));
        QStringList expected = store_indexes::allFields();
        // The server's index on data is not part of allFields, so it is added by hand.
        expected.append(QStringLiteral("data"));
        for (QString &f : expected)
            f = f.toLower(); // unquoted index names are folded
        // The catalogue query has no ORDER BY, so both lists are sorted before they are compared.
        sql.sort();
        expected.sort();
        QCOMPARE(sql, expected);
    }

    // Unqualified names inside the per-row functions are safe only because
    // accounts can create nothing that would shadow them.
    void accountsCannotCreateObjects_data()
    {
        QTest::addColumn<QByteArray>("sql");
        QTest::newRow("temporary table") << QByteArray("CREATE TEMP TABLE vt_prova (a int)");
        QTest::newRow("table in public") << QByteArray("CREATE TABLE public.vt_prova (a int)");
        QTest::newRow("function in the schema")
            << QByteArray("CREATE FUNCTION vt.prova() RETURNS int LANGUAGE sql AS 'SELECT 1'");
        QTest::newRow("schema") << QByteArray("CREATE SCHEMA prova");
        // These last rows go beyond creating objects: internal tables must not be readable, and
        // the version column must not be writable, by an account's own SQL.
        QTest::newRow("accounts table read") << QByteArray("SELECT count(*) FROM vt.accounts");
        QTest::newRow("channels table read") << QByteArray("SELECT count(*) FROM vt.channels");
        QTest::newRow("version forged") << QByteArray("UPDATE vt.docs SET version = 1");
    }
    // Sends the statement on a raw connection signed in as u1, so nothing in the engine can stop
    // it first and the refusal has to come from the server's own privileges.
    void accountsCannotCreateObjects()
    {
        QFETCH(QByteArray, sql);
        auto conn = cluster().connect(m_db, QStringLiteral("u1"));
        PgResult ignored;
        // tryExec hands the failure back as a value, which keeps the SQLSTATE at hand for the
        // check below.
        const std::optional<PgFailure> failure = vt_test::await(conn->tryExec(sql, {}, &ignored));
        QVERIFY(failure.has_value());
        // 42501 is PostgreSQL's code for insufficient privilege. Checking it exactly means that a
        // mistyped statement or a missing table, which have other codes, cannot pass for a
        // refusal.
        QCOMPARE(failure->sqlstate, QByteArray("42501"));
    }

    // The first write would be allowed on its own and the second, in u2's data, is not. The first
    // must therefore be absent afterwards, which shows that it was undone together with the
    // second.
    void aBatchIsAllOrNothing()
    {
        WriteBatch batch = m_s1->batch();
        batch.set(m_s1->doc(QStringLiteral("users/u1/fatture/lotto")), {{QStringLiteral("numero"), 1}});
        batch.set(m_s1->doc(QStringLiteral("users/u2/fatture/intrusa")), {{QStringLiteral("numero"), 1}});
        QCOMPARE(failureCode(batch.commit()), QStringLiteral("permission-denied"));
        QVERIFY(!vt_test::await(m_s1->doc(QStringLiteral("users/u1/fatture/lotto")).get()).exists());
    }

    void serverTimestampsComeFromTheServer()
    {
        // A minute of slack on either side absorbs rounding and small clock differences.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-60);
        const DocumentReference ref = m_s1->doc(QStringLiteral("users/u1/meta/orari"));
        vt_test::await(ref.set({{QStringLiteral("a"), FieldValue::serverTimestamp()},
                                {QStringLiteral("b"), FieldValue::serverTimestamp()}}));
        const DocumentSnapshot snap = vt_test::await(ref.get());
        const QDateTime a = snap.get(QStringLiteral("a")).toDateTime();
        QVERIFY(a.isValid());
        QVERIFY(a >= before && a <= QDateTime::currentDateTime().addSecs(60));
        // Both fields were set in one write and must hold the same instant, not two separate clock
        // readings.
        QCOMPARE(snap.get(QStringLiteral("b")).toDateTime(), a);
    }

    // Makes a second desktop write the same document during the first attempt. That attempt read 1
    // and would have stored 2; the second one reads 10 and stores 11, so 11 after two runs shows
    // that neither write was lost.
    void transactionsRetryWhenAnotherDesktopWrites()
    {
        const DocumentReference ref = m_s1->doc(QStringLiteral("users/u1/meta/contatore"));
        vt_test::await(ref.set({{QStringLiteral("n"), 1}}));
        DocumentStore *other = m_s1b.get();
        // Writes on the first attempt only. Writing on every attempt would make each retry meet a
        // fresh conflict.
        m_e1->setTransactionHook([other](int attempt) {
            if (attempt == 1)
                vt_test::await(other->doc(QStringLiteral("users/u1/meta/contatore")).set({{QStringLiteral("n"), 10}}));
        });
        auto runs = std::make_shared<int>(0);
        const QVariant result =
            vt_test::await(m_s1->runTransaction([ref, runs](Transaction tx) { return pgIncrement(tx, ref, runs); }));
        // The engine is shared with the later tests, so the hook is removed; otherwise their first
        // attempts would also write to this counter.
        m_e1->setTransactionHook({});
        QCOMPARE(*runs, 2);
        QCOMPARE(result.toLongLong(), 11);
        QCOMPARE(vt_test::await(ref.get()).get(QStringLiteral("n")).toLongLong(), 11);
    }

    // Here u2 runs a transaction on a document of u1. The refusal must reach the caller as
    // permission-denied, as it does for a plain read.
    void transactionsMayNotProbeAnotherAccount()
    {
        const DocumentReference theirs = m_s2->doc(QStringLiteral("users/u1/meta/contatore"));
        QCOMPARE(failureCode(m_s2->runTransaction([theirs](Transaction tx) { return pgReadOnly(tx, theirs); })),
                 QStringLiteral("permission-denied"));
    }

    // Follows a sorted collection and a single document from one desktop while another writes. The
    // counts of snapshots are exact, so a change that is delivered twice or split into parts fails
    // as surely as one that never arrives.
    void liveReadsFollowTheOtherDesktop()
    {
        StreamRecorder<QuerySnapshot> list(
            m_s1->collection(QStringLiteral("users/u1/live")).orderBy(QStringLiteral("numero")).snapshots());
        StreamRecorder<DocumentSnapshot> one(m_s1->doc(QStringLiteral("users/u1/live/b")).snapshots());
        // Both first snapshots must be in before anything is written. Otherwise a write could
        // already be part of the first snapshot, and every count below would be off by one.
        QTRY_COMPARE(list.count(), 1);
        QTRY_COMPARE(one.count(), 1);
        QVERIFY(list.last().docs.isEmpty());
        QVERIFY(!one.last().exists());

        vt_test::await(m_s1b->doc(QStringLiteral("users/u1/live/a")).set({{QStringLiteral("numero"), 2}}));
        QTRY_COMPARE(list.count(), 2);
        QCOMPARE(pgIds(list.last()), QStringList{QStringLiteral("a")});

        // Another account's commit reaches nobody here; a batch is one change.
        vt_test::await(m_s2->doc(QStringLiteral("users/u2/live/x")).set({{QStringLiteral("numero"), 0}}));
        WriteBatch batch = m_s1b->batch();
        // Gives ids n00 to n39 with numero 100 to 139, enough documents for a batch delivered
        // piecemeal to show in the count.
        for (int i = 0; i < 40; ++i)
            batch.set(m_s1b->doc(QStringLiteral("users/u1/live/n%1").arg(i, 2, 10, QLatin1Char('0'))),
                      {{QStringLiteral("numero"), 100 + i}});
        batch.set(m_s1b->doc(QStringLiteral("users/u1/live/b")), {{QStringLiteral("numero"), 1}});
        vt_test::await(batch.commit());
        // The list goes from two snapshots to three although 41 documents were written, and u2's
        // write in between must not add one of its own.
        QTRY_COMPARE(list.count(), 3);
        QTRY_COMPARE(one.count(), 2);
        // 40 numbered documents plus a and b. With numero 1, b sorts before a, which has 2.
        QCOMPARE(list.last().docs.size(), 42);
        QCOMPARE(list.last().docs.first().id(), QStringLiteral("b"));
        QVERIFY(one.last().exists());

        vt_test::await(m_s1b->doc(QStringLiteral("users/u1/live/b")).remove());
        // A deletion arrives as a snapshot of a document that does not exist, not as an error or
        // the end of the stream.
        QTRY_COMPARE(one.count(), 3);
        QVERIFY(!one.last().exists());
        QTRY_COMPARE(list.count(), 4);
        QCOMPARE(list.last().docs.size(), 41);
        // Leaves time for a late extra snapshot before the count is checked again; the waiting
        // comparison above stops as soon as it sees 4.
        StreamRecorder<QuerySnapshot>::settle();
        QCOMPARE(list.count(), 4);
        QVERIFY(list.errors.isEmpty());
        QVERIFY(one.errors.isEmpty());
    }

    // Asks the server for its plan and looks for the index by name. It is planned on a connection
    // of u1, since what the planner may do can differ between an account under the access rules
    // and a superuser.
    void rangeQueriesUseTheExpressionIndexUnderTheRules()
    {
        auto conn = cluster().connect(m_db, QStringLiteral("u1"));
        // With few rows the planner would tend to read the whole table, so that choice is
        // discouraged. The setting lasts for this session only, which is why the test has its own
        // connection.
        vt_test::await(conn->exec("SET enable_seqscan = off"));
        const PgResult plan = vt_test::await(
            conn->exec("EXPLAIN SELECT name FROM vt.docs WHERE parent = $1 AND vt.key(data, $2::text[]) >= $3 "
                       "ORDER BY vt.key(data, $2::text[]), name LIMIT 10",
                       {PgParam::text(QStringLiteral("users/u1/fatture")), PgParam::textArray({QStringLiteral("data")}),
                        PgParam::bytes(store_values::sortKey(QDateTime(QDate(2026, 1, 1), QTime(0, 0))))}));
        // EXPLAIN returns one row for each line of the plan; they are joined so that the index can
        // be found on whichever line names it, and the whole plan is shown on failure.
        QString text;
        for (qsizetype i = 0; i < plan.rows.size(); ++i)
            text += QString::fromUtf8(plan.value(int(i), 0)) + QLatin1Char('\n');
        QVERIFY2(text.contains(QLatin1String("docs_k_data")), qPrintable(text));
    }

    // Under the account's rules each indexed field orders and bounds a
    // collection through its own expression index, for the queries the
    // engine sends: the field's key not null, a bound, ordered on it.
    void everyIndexedFieldIsReadThroughItsIndexUnderTheRules_data()
    {
        // Rows are made from the list of indexed fields at run time, so a newly indexed field is
        // covered without touching this test.
        QTest::addColumn<QString>("field");
        QStringList fields = store_indexes::allFields();
        fields.append(QStringLiteral("data"));
        for (const QString &f : std::as_const(fields))
            QTest::newRow(qPrintable(f)) << f;
    }
    void everyIndexedFieldIsReadThroughItsIndexUnderTheRules()
    {
        QFETCH(QString, field);
        auto conn = cluster().connect(m_db, QStringLiteral("u1"));
        vt_test::await(conn->exec("SET enable_seqscan = off"));
        // The key and the name both run downwards. One index holding them in that order can be
        // read backwards to give this, while mixed directions would need a separate sort.
        const PgResult plan = vt_test::await(conn->exec(
            "EXPLAIN SELECT name, version, data FROM vt.docs WHERE parent = $1 AND vt.key(data, $2::text[]) IS NOT "
            "NULL "
            "AND vt.key(data, $2::text[]) >= $3 ORDER BY vt.key(data, $2::text[]) DESC, name DESC LIMIT $4",
            {PgParam::text(QStringLiteral("users/u1/clienti")), PgParam::textArray(pg_json::escapedSegments({field})),
             PgParam::bytes(store_values::sortKey(QStringLiteral("M"))), PgParam::integer(20)}));
        QString text;
        for (qsizetype i = 0; i < plan.rows.size(); ++i)
            text += QString::fromUtf8(plan.value(int(i), 0)) + QLatin1Char('\n');
        // Index names are folded to lower case on the server, so the field name is folded too.
        QVERIFY2(text.contains(QStringLiteral("docs_k_") + field.toLower()), qPrintable(text));
        QVERIFY2(!text.contains(QLatin1String("Sort")), qPrintable(text)); // the index gives the order
    }

    // The commit time of an account never repeats nor goes back: calls
    // within one millisecond, and a server clock behind the last time given.
    void commitTimesOfAnAccountStrictlyIncrease()
    {
        // Fifty calls in one statement run fast enough for several to fall within the same
        // millisecond, where a plain clock reading would repeat.
        const QStringList quick =
            cluster().superuser(m_db, QStringLiteral("SELECT vt.commit_time()::text FROM generate_series(1, 50)"));
        QCOMPARE(quick.size(), 50);
        for (int i = 1; i < quick.size(); ++i)
            QVERIFY2(quick.at(i).toLongLong() > quick.at(i - 1).toLongLong(), qPrintable(quick.join(QLatin1Char(' '))));
        // Moves the last time given one hour ahead, 3600000 ms, so the real clock is now behind
        // it. The next time must then be exactly the stored one plus 1, neither the clock's
        // reading nor a repeat.
        const QStringList ahead = cluster().superuser(
            m_db, QStringLiteral(
                      "UPDATE vt.clocks SET last_ms = last_ms + 3600000 WHERE tenant = '' RETURNING last_ms::text"));
        QCOMPARE(ahead.size(), 1);
        const QStringList next = cluster().superuser(m_db, QStringLiteral("SELECT vt.commit_time()::text"));
        QCOMPARE(next.value(0).toLongLong(), ahead.first().toLongLong() + 1);
    }

    // Uses a newly created database that has never had the store's schema. PostgreSQL roles belong
    // to the whole cluster, so u1's role can log in there, and the refusal comes from start rather
    // than from the connection.
    void aServerWithAnotherSchemaIsRefused()
    {
        cluster().superuser(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE vt_vuoto"));
        PgStoreEngine engine(
            PgConnection::open({{"host", cluster().socketDir().toLocal8Bit()},
                                {"dbname", "vt_vuoto"},
                                {"user", PgTestCluster::roleOf(m_db, QStringLiteral("u1")).toUtf8()},
                                {"password", PgTestCluster::passwordOf(QStringLiteral("u1")).toUtf8()}}));
        try {
            vt_test::await(engine.start());
            QFAIL("started on a database without the schema");
        } catch (const PlatformException &e) {
            QCOMPARE(e.code(), QStringLiteral("failed-precondition"));
            // The code alone could stand for another unmet condition, so the message must also
            // mention the version of the data.
            QVERIFY2(e.message().contains(QLatin1String("versione dei dati")), qPrintable(e.message()));
        }
    }

    void connectingWithoutBlocking_data()
    {
        QTest::addColumn<QString>("uid");
        QTest::addColumn<QString>("socketDir"); // empty: the test cluster's
        QTest::addColumn<QString>("code");
        QTest::newRow("known account") << "u1"
                                       << ""
                                       << "";
        // The role name and password are built in the usual way, but no such account was ever
        // created, so the server itself turns the login down.
        QTest::newRow("unknown account") << "sconosciuto"
                                         << ""
                                         << "invalid-credential";
        // The socket directory does not exist, so no server answers; this must be told apart from
        // a wrong login.
        QTest::newRow("no server there") << "u1"
                                         << "/nonexistent-vt"
                                         << "unavailable";
    }
    void connectingWithoutBlocking()
    {
        QFETCH(QString, uid);
        QFETCH(QString, socketDir);
        QFETCH(QString, code);
        // libpq takes a host that starts with a slash as the directory of a Unix socket, so both
        // the cluster's folder and the nonexistent one go in as host.
        const QList<std::pair<QByteArray, QByteArray>> params{
            {"host", (socketDir.isEmpty() ? cluster().socketDir() : socketDir).toLocal8Bit()},
            {"dbname", m_db.toUtf8()},
            {"user", PgTestCluster::roleOf(m_db, uid).toUtf8()},
            {"password", PgTestCluster::passwordOf(uid).toUtf8()}};
        std::shared_ptr<PgConnection> conn;
        QString got;
        try {
            // On failure the assignment never happens and conn stays null, which the check further
            // down relies on.
            conn = vt_test::await(PgConnection::connectTo(params));
        } catch (const PlatformException &e) {
            got = e.code();
        }
        QCOMPARE(got, code);
        if (conn) {
            // A connection that opens must also belong to the right account: the server is asked
            // which account it sees, and the answer must be the one that signed in.
            const PgResult r = vt_test::await(conn->exec("SELECT vt.uid()"));
            QCOMPARE(QString::fromUtf8(r.value(0, 0)), uid);
        }
    }
};

VT_TEST(PgStoreTest)
#include "tst_pg_store.moc"
