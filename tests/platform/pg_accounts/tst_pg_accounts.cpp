// Accounts on the shared server: sign-up through the anonymous role with a
// verifier computed on the desktop, sign-in as the account's own role, and
// the answers a wrong password, an unknown or a repeated e-mail get.
#include "pg_test_cluster.h"
#include "store_fixture.h"
#include "test_registry.h"

#include "auth/pg_accounts.h"
#include "store/document_store.h"
#include "store/pg/pg_store_engine.h"

#include <QTest>

namespace {

// Checks account creation and sign-in against a real PostgreSQL cluster. Sign-ups travel over one
// anonymous connection opened in initTestCase, while a sign-in opens its own connection from the
// host and database given here, with no user named because the role follows from the e-mail. The
// tests share one database and accounts stay in it, so each test uses addresses of its own. Where
// an ordinary role cannot see the outcome, the superuser reads the server's catalogs.
pg_accounts::Params pgAccountsServer(const QString &db)
{
    return {{"host", PgTestCluster::instance().socketDir().toLocal8Bit()}, {"dbname", db.toUtf8()}};
}

// Gives the code of the PlatformException thrown by fn, or an empty string when nothing is thrown,
// so a call that wrongly succeeds never matches an expected code. The await belongs inside fn,
// because that is where a failed call throws.
QString pgAccountsCode(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const PlatformException &e) {
        return e.code();
    }
    return {};
}

} // namespace

class PgAccountsTest : public QObject {
    Q_OBJECT

    QString m_db;
    // Connected as the sign-up role and shared by the tests; it never becomes the session of a
    // signed-up account.
    std::shared_ptr<PgConnection> m_anon;

private slots:
    void initTestCase()
    {
        VT_RICHIEDE_POSTGRES();
        m_db = PgTestCluster::instance().newDatabase();
        // Unlike pgAccountsServer, this names a user and a password: the sign-up role and its key.
        m_anon = PgConnection::open({{"host", PgTestCluster::instance().socketDir().toLocal8Bit()},
                                     {"dbname", m_db.toUtf8()},
                                     {"user", PgTestCluster::signUpRole(m_db).toUtf8()},
                                     {"password", PgTestCluster::signUpKey().toUtf8()}});
    }
    void cleanupTestCase() { m_anon.reset(); }

    void signedUpAccountsSignInAndOwnTheirData()
    {
        const QString uid = vt_test::await(pg_accounts::signUp(m_anon, QStringLiteral("  Anna.Rossi@Esempio.it "),
                                                               QStringLiteral("Anna"), QStringLiteral("segreta-1")));
        QVERIFY(!uid.isEmpty());
        // The e-mail is the same account whatever its case and spaces.
        const pg_accounts::Session s = vt_test::await(pg_accounts::signIn(
            pgAccountsServer(m_db), QStringLiteral("anna.rossi@esempio.it"), QStringLiteral("segreta-1")));
        // One uid was returned over the anonymous connection, the other over the account's own;
        // both must name the same account.
        QCOMPARE(s.uid, uid);
        // The store runs on the session's connection, so the write and the read below are made
        // with the account's own role and the server decides whether they are allowed.
        auto engine = std::make_shared<PgStoreEngine>(s.connection);
        vt_test::await(engine->start());
        DocumentStore store(engine);
        vt_test::await(store.doc(QStringLiteral("users/%1/fatture/f1").arg(uid)).set({{QStringLiteral("numero"), 1}}));
        QCOMPARE(vt_test::await(store.doc(QStringLiteral("users/%1/fatture/f1").arg(uid)).get())
                     .get(QStringLiteral("numero"))
                     .toLongLong(),
                 1);
        // The server never stored the password, only its verifier.
        const QStringList stored = PgTestCluster::instance().superuser(
            m_db, QStringLiteral("SELECT rolpassword FROM pg_authid WHERE rolname = '%1'")
                      .arg(pg_accounts::roleOf(m_db, QStringLiteral("anna.rossi@esempio.it"))));
        // The role is looked up from the lower-case address although sign-up was given capitals
        // and spaces, so one row also shows that both spellings lead to the same role.
        QCOMPARE(stored.size(), 1);
        // PostgreSQL starts a stored SCRAM verifier with this prefix; an md5 hash would start with
        // "md5".
        QVERIFY(stored.first().startsWith(QLatin1String("SCRAM-SHA-256$")));
        QVERIFY(!stored.first().contains(QLatin1String("segreta-1")));
    }

    void signUpFailures_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("code");
        QTest::newRow("e-mail already used, other case") << "MARIO@esempio.it"
                                                         << "altra-123"
                                                         << "email-already-in-use";
        QTest::newRow("malformed e-mail") << "mario@"
                                          << "segreta-2"
                                          << "invalid-email";
        // The address is well formed and unused, which leaves the five-character password as the
        // only reason to refuse.
        QTest::newRow("short password") << "nuovo@esempio.it"
                                        << "12345"
                                        << "weak-password";
    }
    void signUpFailures()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, code);
        // Static, so it outlives the single row: Mario is signed up once per run, and a second
        // attempt would throw email-already-in-use. Doing it here rather than in the _data
        // function keeps the await inside a test.
        static bool first = true;
        if (first)
            vt_test::await(pg_accounts::signUp(m_anon, QStringLiteral("mario@esempio.it"), QStringLiteral("Mario"),
                                               QStringLiteral("segreta-2")));
        first = false;
        QCOMPARE(
            pgAccountsCode([&] { vt_test::await(pg_accounts::signUp(m_anon, email, QStringLiteral("X"), password)); }),
            code);
    }

    void wrongPasswordAndUnknownAccountReadAlike()
    {
        vt_test::await(pg_accounts::signUp(m_anon, QStringLiteral("carla@esempio.it"), QStringLiteral("Carla"),
                                           QStringLiteral("segreta-3")));
        QString wrongMessage;
        QString unknownMessage;
        // Returns the error code and hands the text back through message. A sign-in that succeeds
        // returns an empty string and leaves message untouched.
        const auto attempt = [this](const QString &email, const QString &password, QString *message) {
            try {
                vt_test::await(pg_accounts::signIn(pgAccountsServer(m_db), email, password));
            } catch (const PlatformException &e) {
                *message = e.message();
                return e.code();
            }
            return QString();
        };
        QCOMPARE(attempt(QStringLiteral("carla@esempio.it"), QStringLiteral("sbagliata"), &wrongMessage),
                 QStringLiteral("invalid-credential"));
        // Carla's real password at an address without an account, so only the address is wrong
        // this time.
        QCOMPARE(attempt(QStringLiteral("nessuno@esempio.it"), QStringLiteral("segreta-3"), &unknownMessage),
                 QStringLiteral("invalid-credential"));
        // Equal codes are not enough: a different text would still tell the caller which addresses
        // have an account.
        QCOMPARE(wrongMessage, unknownMessage);
    }

    // The server takes only SCRAM verifiers: a desktop (or anyone holding
    // the sign-up key) cannot register a password in the clear or as md5.
    void signUpRefusesAnythingButAVerifier_data()
    {
        QTest::addColumn<QString>("verifier");
        QTest::newRow("password in the clear") << "password-in-chiaro";
        // "md5" followed by 32 hexadecimal digits is the form PostgreSQL accepts as a ready-made
        // md5 hash, so this value is refused for its kind and not for its shape.
        QTest::newRow("md5") << "md5" + QString(32, QLatin1Char('a'));
    }
    void signUpRefusesAnythingButAVerifier()
    {
        QFETCH(QString, verifier);
        // Calls the SQL function directly, because pg_accounts::signUp takes a password and could
        // not send these values as they are.
        const PgResult r =
            vt_test::await(m_anon->exec("SELECT vt.sign_up($1, 'X', $2)",
                                        {PgParam::text(QStringLiteral("furbo@esempio.it")), PgParam::text(verifier)}));
        // The refusal arrives as the value of the first row and column, not as an exception, so
        // the await returns normally.
        QVERIFY(QString::fromUtf8(r.value(0, 0)).contains(QLatin1String("invalid-argument")));
        const QStringList roles = PgTestCluster::instance().superuser(
            m_db, QStringLiteral("SELECT count(*) FROM pg_roles WHERE rolname = '%1'")
                      .arg(pg_accounts::roleOf(m_db, QStringLiteral("furbo@esempio.it"))));
        // An error answer alone would not show that no role was created; count(*) returns one row,
        // the text "0".
        QCOMPARE(roles, QStringList{QStringLiteral("0")});
    }

    void theAnonymousRoleReadsOnlyTheSharedConfiguration()
    {
        auto engine = std::make_shared<PgStoreEngine>(m_anon);
        DocumentStore store(engine);
        // An empty code means that the read did not fail.
        QCOMPARE(failureCode(store.doc(QStringLiteral("app_config/forfettario_rates")).get()), QString());
        QCOMPARE(failureCode(store.doc(QStringLiteral("users/qualcuno/fatture/f1")).get()),
                 QStringLiteral("permission-denied"));
        QCOMPARE(failureCode(store.doc(QStringLiteral("users/qualcuno")).set({{QStringLiteral("a"), 1}})),
                 QStringLiteral("permission-denied"));
    }
};

VT_TEST(PgAccountsTest)
#include "tst_pg_accounts.moc"
