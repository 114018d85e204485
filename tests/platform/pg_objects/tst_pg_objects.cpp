// Objects on the shared server: who may read, write and delete which path,
// the 20 MiB limit and the per-account quota, all held by the server itself
// (a desktop that skipped its own checks gets the same refusals), bytes
// coming back unchanged, and the sandbox's first-answer-wins writes from two
// desktops of one account.
#include "pg_test_cluster.h"
#include "test_await.h"
#include "test_registry.h"

#include "objects/object_storage.h"
#include "store/pg/pg_object_storage.h"

#include <QTest>

namespace {

// Drives PgObjectStorage against a real PostgreSQL database, then checks through superuser queries
// what the tables hold. initTestCase opens one database with two accounts and builds the storages
// on them; init puts the quota and a lone seed object back before a test or data row runs, so
// cases don't depend on each other. Tests act as an account through a storage, or with raw SQL
// through m_c2, and compare the error code, the stored rows and the usage total. This seed belongs
// to u1 and is the row that refusals must leave alone.
const QString kPgObjSeed = QStringLiteral("users/u1/documenti/seme.pdf");

// A file's room in the quota besides its bytes: its path twice (the row
// and its index), its content type and 100 for the row.
qint64 pgObjRoom(const QString &path, const QString &type)
{
    // toUtf8 counts bytes rather than UTF-16 units, to match octet_length in storedSum. The seed
    // with type application/pdf takes 100 + 2 * 27 + 15 = 169.
    return 100 + 2 * path.toUtf8().size() + type.toUtf8().size();
}

// Deterministic content, so a test can build the same bytes again to compare instead of keeping
// them. The pattern repeats every 251 bytes, which doesn't line up with power-of-two blocks, so a
// swapped or repeated chunk would show.
QByteArray pgObjBytes(qsizetype n)
{
    // Uninitialized is fine only because the loop below writes every byte; n = 0 gives an empty
    // array.
    QByteArray b(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i)
        b[i] = char(i * 7 % 251);
    return b;
}

// Awaits two tasks already running side by side.
QCoro::Task<std::pair<QByteArray, QByteArray>> pgObjBoth(QCoro::Task<QByteArray> a, QCoro::Task<QByteArray> b)
{
    // The tasks are taken by value so that they live in this coroutine's frame across both
    // suspensions. Awaiting one after the other doesn't serialise the work, since QCoro tasks
    // start when they are called.
    QByteArray first = co_await std::move(a);
    QByteArray second = co_await std::move(b);
    co_return std::pair{first, second};
}

} // namespace

// The database, connections and storages are shared by all the tests, while the quota is a server
// setting that tests change freely. A new test can rely on what init restores, but not on anything
// an earlier test left behind.
class PgObjectsTest : public QObject {
    Q_OBJECT

    QString m_db;
    std::shared_ptr<PgConnection> m_c1;  // u1
    std::shared_ptr<PgConnection> m_c1b; // u1 on a second desktop
    std::shared_ptr<PgConnection> m_c2;  // u2
    std::unique_ptr<PgObjectStorage> m_o1;
    std::unique_ptr<PgObjectStorage> m_o1b;
    std::unique_ptr<PgObjectStorage> m_o2;
    std::unique_ptr<PgObjectStorage> m_nobody;

    PgTestCluster &cluster() { return PgTestCluster::instance(); }

    // Goes through the superuser because accounts may not write vt.settings, as the "quota raised"
    // row shows. The value holds for all accounts, and lasts until init sets it back.
    void setQuota(qint64 bytes)
    {
        cluster().superuser(
            m_db, QStringLiteral("UPDATE vt.settings SET value = '%1' WHERE key = 'object_quota_bytes'").arg(bytes));
    }
    // The inner SELECT yields NULL when the account has no usage row, and coalesce turns that into
    // 0. The number comes back as text, so callers compare strings or convert.
    QString usageOf(const QString &uid)
    {
        const QStringList r = cluster().superuser(
            m_db, QStringLiteral("SELECT coalesce((SELECT bytes FROM vt.usage WHERE tenant = '%1'), 0)").arg(uid));
        return r.value(0);
    }
    // Recomputes the usage from the stored rows with the same formula as pgObjRoom plus the
    // content, independently of the running total that usageOf reads. If the charge per file
    // changes, both formulas must change together.
    QString storedSum(const QString &uid)
    {
        const QStringList r = cluster().superuser(
            m_db, QStringLiteral("SELECT coalesce(sum(100 + 2 * octet_length(path) + octet_length(content_type) + "
                                 "octet_length(bytes)), 0) FROM vt.objects WHERE tenant = '%1'")
                      .arg(uid));
        return r.value(0);
    }

private slots:
    void initTestCase()
    {
        VT_RICHIEDE_POSTGRES();
        m_db = cluster().newDatabase();
        cluster().createAccount(m_db, QStringLiteral("u1"));
        cluster().createAccount(m_db, QStringLiteral("u2"));
        m_c1 = cluster().connect(m_db, QStringLiteral("u1"));
        m_c1b = cluster().connect(m_db, QStringLiteral("u1"));
        m_c2 = cluster().connect(m_db, QStringLiteral("u2"));
        m_o1 = std::make_unique<PgObjectStorage>(m_c1);
        m_o1b = std::make_unique<PgObjectStorage>(m_c1b);
        m_o2 = std::make_unique<PgObjectStorage>(m_c2);
        // A source that hands out a null connection stands for a desktop where nobody signed in;
        // the storage must answer unauthenticated rather than use the pointer.
        m_nobody = std::make_unique<PgObjectStorage>(
            PgObjectStorage::ConnectionSource([] { return std::shared_ptr<PgConnection>(); }));
    }

    // Qt Test calls this before each test function and again before each data row, so a row that
    // deletes or replaces the seed doesn't affect the next.
    void init()
    {
        setQuota(1073741824);
        // The delete takes the objects of both accounts. The seed is put back with four bytes, the
        // size that the refusal check in objectRulesHold expects.
        cluster().superuser(m_db, QStringLiteral("DELETE FROM vt.objects; "
                                                 "INSERT INTO vt.objects (path, content_type, bytes) "
                                                 "VALUES ('%1', 'application/pdf', '\\x25504446')")
                                      .arg(kPgObjSeed));
    }

    void cleanupTestCase()
    {
        // Storages go before this class's own handles on their connections. Resetting an empty
        // pointer does nothing, so this also works if initTestCase stopped early.
        m_o1.reset();
        m_o1b.reset();
        m_o2.reset();
        m_nobody.reset();
        m_c1.reset();
        m_c1b.reset();
        m_c2.reset();
    }

    void objectRulesHold_data()
    {
        QTest::addColumn<QString>("actor");
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("quota");
        QTest::addColumn<QString>("code");
        // The full quota also serves as a marker: objectRulesHold uses it as it is, and adds the
        // files' room only to smaller values.
        const qint64 gib = 1073741824;
        const qint64 mib20 = 20 * 1024 * 1024;
        const QString other = QStringLiteral("users/u1/documenti/altro.pdf");
        QTest::newRow("own object written") << "u1"
                                            << "upload" << other << qint64(10) << gib << "ok";
        QTest::newRow("own object replaced") << "u1"
                                             << "upload" << kPgObjSeed << qint64(10) << gib << "ok";
        QTest::newRow("own object read") << "u1"
                                         << "download" << kPgObjSeed << qint64(0) << gib << "ok";
        QTest::newRow("own object deleted") << "u1"
                                            << "remove" << kPgObjSeed << qint64(0) << gib << "ok";
        QTest::newRow("own missing object read") << "u1"
                                                 << "download" << other << qint64(0) << gib << "object-not-found";
        QTest::newRow("own missing object deleted") << "u1"
                                                    << "remove" << other << qint64(0) << gib << "object-not-found";
        // Through the storage the refusal is named; the same read sent as raw SQL in
        // theServerAloneHoldsTheRules just finds no rows.
        QTest::newRow("another account's object read")
            << "u2"
            << "download" << kPgObjSeed << qint64(0) << gib << "permission-denied";
        QTest::newRow("another account's object replaced")
            << "u2"
            << "upload" << kPgObjSeed << qint64(10) << gib << "permission-denied";
        QTest::newRow("another account's folder written")
            << "u2"
            << "upload" << other << qint64(10) << gib << "permission-denied";
        QTest::newRow("another account's object deleted")
            << "u2"
            << "remove" << kPgObjSeed << qint64(0) << gib << "permission-denied";
        QTest::newRow("outside every account") << "u1"
                                               << "upload"
                                               << "app_config/logo.png" << qint64(10) << gib << "permission-denied";
        // Being inside one's own prefix isn't enough: the path must name something below the
        // account folder.
        QTest::newRow("account folder itself") << "u1"
                                               << "upload"
                                               << "users/u1" << qint64(10) << gib << "permission-denied";
        // The path starts with u1's own folder, so a plain prefix check would let it through. It
        // is refused as malformed, not as a matter of permission.
        QTest::newRow("path climbing into another account")
            << "u1"
            << "upload"
            << "users/u1/../u2/x.pdf" << qint64(10) << gib << "invalid-argument";
        QTest::newRow("control character in the path")
            << "u1"
            << "upload"
            << "users/u1/a\tb.pdf" << qint64(10) << gib << "invalid-argument";
        QTest::newRow("nobody signed in") << "nobody"
                                          << "download" << kPgObjSeed << qint64(0) << gib << "unauthenticated";
        QTest::newRow("exactly 20 MiB") << "u1"
                                        << "upload" << other << mib20 << gib << "ok";
        // 20 * 1024 * 1024 = 20971520 bytes are accepted and the next row sends one more. The 1
        // GiB quota leaves ample room, so only the size limit decides.
        QTest::newRow("over 20 MiB") << "u1"
                                     << "upload" << other << mib20 + 1 << gib << "invalid-argument";
        // The quota becomes 1000 + 169 + 171 = 1340. The seed already takes 169 + 4 = 173 and this
        // file would take 171 + 1000 = 1171, which makes 1344.
        QTest::newRow("over the quota") << "u1"
                                        << "upload" << other << qint64(1000) << qint64(1000) << "resource-exhausted";
        // The seed's four bytes leave 996 of the 1000: 173 + 171 + 996 = 1340, exactly the quota,
        // which must still pass.
        QTest::newRow("up to the quota") << "u1"
                                         << "upload" << other << qint64(996) << qint64(1000) << "ok";
    }
    void objectRulesHold()
    {
        QFETCH(QString, actor);
        QFETCH(QString, op);
        QFETCH(QString, path);
        QFETCH(qint64, size);
        QFETCH(qint64, quota);
        QFETCH(QString, code);
        // A quota given in bytes: the two files' other room on top.
        if (quota < 1073741824)
            quota += pgObjRoom(kPgObjSeed, QStringLiteral("application/pdf")) +
                     pgObjRoom(path, QStringLiteral("application/pdf"));
        // Set after the seed is in place and before the operation, so the server judges the upload
        // against this row's quota.
        setQuota(quota);
        PgObjectStorage &s = actor == QLatin1String("u1") ? *m_o1 : actor == QLatin1String("u2") ? *m_o2 : *m_nobody;
        const QByteArray bytes = pgObjBytes(size);
        QString got;
        if (op == QLatin1String("upload"))
            got = vt_test::codeOf(s.upload(path, bytes, QStringLiteral("application/pdf")));
        else if (op == QLatin1String("download"))
            got = vt_test::codeOf(s.download(path));
        else
            got = vt_test::codeOf(s.remove(path));
        QCOMPARE(got, code);

        // Read as superuser, so objects of any account would show up, including one written where
        // it shouldn't be.
        const QStringList stored = cluster().superuser(
            m_db, QStringLiteral("SELECT path || ':' || octet_length(bytes) FROM vt.objects ORDER BY path"));
        if (code != QLatin1String("ok")) {
            // A refusal changed nothing.
            QCOMPARE(stored, QStringList{kPgObjSeed + QStringLiteral(":4")});
        } else if (op == QLatin1String("upload")) {
            // Uses contains because an upload to a new path leaves the seed beside it, while a
            // replacement leaves one row.
            QVERIFY(stored.contains(path + QLatin1Char(':') + QString::number(size)));
            QCOMPARE(vt_test::await(m_o1->download(path)), bytes);
        } else if (op == QLatin1String("remove")) {
            // The seed was the only object, so removing it must leave the table empty.
            QVERIFY(stored.isEmpty());
        }
        // The usage always equals what is stored.
        QCOMPARE(usageOf(QStringLiteral("u1")), storedSum(QStringLiteral("u1")));
    }

    // What a desktop could send past its own checks: the server refuses it
    // the same way (or simply shows nothing).
    void theServerAloneHoldsTheRules_data()
    {
        // The statements run as u2 on its own connection. The expected value is an error code, or
        // "rows:" or "affected:" with a count where the server hides the rows instead of raising
        // an error.
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("expected");
        QTest::newRow("another account's object read")
            << "SELECT bytes FROM vt.objects WHERE path = 'users/u1/documenti/seme.pdf'"
            << "rows:0";
        // The filter leaves out u2's own files, so any row returned would belong to someone else.
        // The seed is there to be found, so zero rows means it was hidden.
        QTest::newRow("every object listed") << "SELECT path FROM vt.objects WHERE path NOT LIKE 'users/u2/%'"
                                             << "rows:0";
        QTest::newRow("another account's object written")
            << "INSERT INTO vt.objects (path, bytes) VALUES ('users/u1/documenti/x.pdf', '\\x00')"
            << "permission-denied";
        QTest::newRow("another account's object replaced")
            << "UPDATE vt.objects SET bytes = '\\x00' WHERE path = 'users/u1/documenti/seme.pdf'"
            << "affected:0";
        QTest::newRow("another account's object deleted")
            << "DELETE FROM vt.objects WHERE path = 'users/u1/documenti/seme.pdf'"
            << "affected:0";
        // The source row is u2's own and may be updated; what must be refused is the new path.
        // Without a check on the row's new value, the file would land in u1's folder.
        QTest::newRow("own object moved to another account")
            << "UPDATE vt.objects SET path = 'users/u1/documenti/y.pdf' WHERE path = 'users/u2/mio.pdf'"
            << "permission-denied";
        QTest::newRow("usage read") << "SELECT * FROM vt.usage"
                                    << "permission-denied";
        QTest::newRow("quota raised") << "UPDATE vt.settings SET value = '99999999999'"
                                      << "permission-denied";
        // Two hex digits make one byte, so this builds 20971521 bytes, one over the limit, on the
        // server itself.
        QTest::newRow("over 20 MiB") << "INSERT INTO vt.objects (path, bytes) VALUES ('users/u2/grande.bin', "
                                        "decode(repeat('00', 20971521), 'hex'))"
                                     << "invalid-argument";
        QTest::newRow("dot segment") << "INSERT INTO vt.objects (path, bytes) VALUES ('users/u2/../u1/x', '\\x00')"
                                     << "invalid-argument";
    }
    void theServerAloneHoldsTheRules()
    {
        QFETCH(QString, sql);
        QFETCH(QString, expected);
        // Gives u2 a file of its own, which the row that moves an object needs; without it that
        // UPDATE would match nothing and never reach the check on the new path.
        cluster().superuser(
            m_db, QStringLiteral("INSERT INTO vt.objects (path, bytes) VALUES ('users/u2/mio.pdf', '\\x01')"));
        PgResult r;
        // tryExec hands back the server's failure as a value, and toException below maps it to the
        // same kind of code the storages report. A statement that wrongly succeeds yields a count
        // instead, and the comparison fails.
        const std::optional<PgFailure> failure = vt_test::await(m_c2->tryExec(sql.toUtf8(), {}, &r));
        QString got;
        if (failure)
            got = PgConnection::toException(*failure).code();
        else if (expected.startsWith(QLatin1String("rows:")))
            got = QStringLiteral("rows:%1").arg(r.rows.size());
        else
            got = QStringLiteral("affected:%1").arg(r.affected);
        QCOMPARE(got, expected);
        // Checked whatever the outcome, since a count of zero alone wouldn't prove that the seed's
        // content is intact.
        QCOMPARE(
            cluster().superuser(
                m_db, QStringLiteral("SELECT encode(bytes, 'hex') FROM vt.objects WHERE path = '%1'").arg(kPgObjSeed)),
            QStringList{QStringLiteral("25504446")});
    }

    void bytesComeBackUnchanged()
    {
        QByteArray every;
        for (int i = 0; i < 256; ++i)
            every.append(char(i));
        // 512 bytes: all 256 values twice, including zero bytes and those above 127, which text
        // handling would cut short or re-encode.
        every += every;
        const QString path = QStringLiteral("users/u1/binari/tutti.bin");
        vt_test::await(m_o1->upload(path, every, QStringLiteral("application/octet-stream")));
        // Read on the other desktop's connection, so the bytes must have reached the server and be
        // visible outside the session that wrote them.
        QCOMPARE(vt_test::await(m_o1b->download(path)), every);
        // Replaces the content with nothing. An empty object still exists: the download must
        // return zero bytes, not object-not-found.
        vt_test::await(m_o1->upload(path, QByteArray(), QStringLiteral("application/octet-stream")));
        QCOMPARE(vt_test::await(m_o1b->download(path)), QByteArray());
    }

    // Growth past the quota is refused per account; shrinking, replacing
    // and deleting always pass, and the usage follows every change.
    void theQuotaCountsEachAccountApart()
    {
        const QString a = QStringLiteral("users/u1/q/a.bin");
        const QString b = QStringLiteral("users/u1/q/b.bin");
        // The paths have the same length, 16 bytes, so the room is 100 + 2 * 16 = 132 for each
        // file.
        const qint64 room = pgObjRoom(a, QString()); // b's and u2's alike
        // 100 content bytes shared between two files: 100 + 2 * 132 = 364. The seed is removed
        // next because its 173 would use up part of that.
        setQuota(100 + 2 * room);
        vt_test::await(m_o1->remove(kPgObjSeed));
        vt_test::await(m_o1->upload(a, pgObjBytes(60), QString()));
        // a takes 60 + 132 = 192, and a second file of the same size would bring the total to 384,
        // over 364.
        QCOMPARE(vt_test::codeOf(m_o1->upload(b, pgObjBytes(60), QString())), QStringLiteral("resource-exhausted"));
        // Replacing a with 101 + 132 = 233 bytes would charge 233 + 132 = 365, one over the quota,
        // so a replacement that grows is checked too.
        QCOMPARE(vt_test::codeOf(m_o1->upload(a, pgObjBytes(101 + room), QString())),
                 QStringLiteral("resource-exhausted"));
        // The refused replacement must leave the old content whole.
        QCOMPARE(vt_test::await(m_o1->download(a)), pgObjBytes(60));
        // Another account has its own room.
        vt_test::await(m_o2->upload(QStringLiteral("users/u2/q/a.bin"), pgObjBytes(90), QString()));
        // Shrinking a to 30 frees the space b needs: 162 + 202 = 364 fills the quota exactly.
        vt_test::await(m_o1->upload(a, pgObjBytes(30), QString()));
        vt_test::await(m_o1->upload(b, pgObjBytes(70), QString()));
        QCOMPARE(usageOf(QStringLiteral("u1")), QString::number(100 + 2 * room));
        // A lowered quota never traps what is there.
        setQuota(10);
        // b goes from 70 to 50 bytes while the account remains far above the quota of 10. Refusing
        // this would leave an account over its quota unable to get back under it.
        vt_test::await(m_o1->upload(b, pgObjBytes(50), QString()));
        vt_test::await(m_o1->remove(a));
        QCOMPARE(usageOf(QStringLiteral("u1")), QString::number(50 + room));
        QCOMPARE(usageOf(QStringLiteral("u2")), QString::number(90 + room));
        QCOMPARE(usageOf(QStringLiteral("u1")), storedSum(QStringLiteral("u1")));
    }

    // Files with long paths and nothing in them take room too: past the
    // quota the next one is refused, and deleting them gives it all back.
    void emptyFilesWithLongPathsAreCharged()
    {
        vt_test::await(m_o1->remove(kPgObjSeed));
        const QString before = usageOf(QStringLiteral("u1"));
        const auto path = [](int i) {
            // A path comes to 15 + 900 + 1 + 1 = 917 bytes for i below 10, so an empty file is
            // charged 100 + 2 * 917 = 1934.
            return QStringLiteral("users/u1/vuoti/%1/%2").arg(QString(900, QLatin1Char('p'))).arg(i);
        };
        for (int i = 0; i < 10; ++i)
            vt_test::await(m_o1->upload(path(i), QByteArray(), QString()));
        const qint64 charged = usageOf(QStringLiteral("u1")).toLongLong() - before.toLongLong();
        qInfo().noquote() << "10 file vuoti con percorsi di 900 byte: spazio dell'account +" << charged;
        // The bound counts just the 900-byte segment twice for each file, 18000 in all, below the
        // 19340 that the formula gives.
        QVERIFY2(charged >= 10 * 1800, qPrintable(QString::number(charged)));
        // Leaves 1000 free, less than the 1936 the eleventh file needs, though it has no content.
        setQuota(usageOf(QStringLiteral("u1")).toLongLong() + 1000);
        QCOMPARE(vt_test::codeOf(m_o1->upload(path(10), QByteArray(), QString())),
                 QStringLiteral("resource-exhausted"));
        for (int i = 0; i < 10; ++i)
            vt_test::await(m_o1->remove(path(i)));
        QCOMPARE(usageOf(QStringLiteral("u1")), before);
    }

    // Two desktops of one account keeping the same answer at the same time:
    // both get the first one, and it alone is stored.
    void theFirstKeptAnswerWins()
    {
        const QString path = QStringLiteral("sdi_sandbox/chiave.json");
        // Both calls are made before either is awaited, so the two writes are under way together
        // on separate connections. Awaiting the first here would turn the race into a plain
        // sequence.
        auto first = m_o1->putIfAbsent(QStringLiteral("u1"), path, QByteArray("prima"));
        auto second = m_o1b->putIfAbsent(QStringLiteral("u1"), path, QByteArray("seconda"));
        const auto [a, b] = vt_test::await(pgObjBoth(std::move(first), std::move(second)));
        QCOMPARE(a, b);
        // Either write may reach the server first, so the test accepts both values and requires
        // only that the callers agree.
        QVERIFY(a == "prima" || a == "seconda");
        QCOMPARE(vt_test::await(m_o1->get(QStringLiteral("u1"), path)), std::optional<QByteArray>(a));
        // A later one gets it too; put replaces it.
        QCOMPARE(vt_test::await(m_o1b->putIfAbsent(QStringLiteral("u1"), path, QByteArray("terza"))), a);
        vt_test::await(m_o1->put(QStringLiteral("u1"), path, QByteArray("nuova")));
        QCOMPARE(vt_test::await(m_o1b->get(QStringLiteral("u1"), path)), std::optional<QByteArray>("nuova"));
        // A missing answer is an empty optional here, where download reports object-not-found.
        QCOMPARE(vt_test::await(m_o1->get(QStringLiteral("u1"), QStringLiteral("sdi_sandbox/nessuna.json"))),
                 std::optional<QByteArray>());
        // Only the account's own.
        QCOMPARE(vt_test::codeOf(m_o2->putIfAbsent(QStringLiteral("u1"), path, QByteArray("x"))),
                 QStringLiteral("permission-denied"));
        // The answer exists at this point, so u2 must be refused by account, not told that nothing
        // is there.
        QCOMPARE(vt_test::codeOf(m_o2->get(QStringLiteral("u1"), path)), QStringLiteral("permission-denied"));
    }
};

VT_TEST(PgObjectsTest)

#include "tst_pg_objects.moc"
