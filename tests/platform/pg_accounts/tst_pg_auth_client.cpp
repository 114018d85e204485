// The shared server's authentication service: sign-up, sign-in and sign-out
// against the server's login roles, and desktops signed in through it seeing
// exactly what their account may see, live.
#include "pg_test_cluster.h"
#include "store_fixture.h"
#include "test_await.h"
#include "test_registry.h"

#include "auth/pg_auth_client.h"
#include "store/document_store.h"
#include "store/pg/pg_store_engine.h"

#include <QTest>

#include <memory>

namespace {

// Tests PgAuthClient the way a desktop uses it: sign-up, sign-in, changes to the account and
// sign-out, then a document store working on the connection the client holds. Each client has a
// session of its own, so several clients in one test stand for several desktops. User and
// connection go together: both are there after a sign-in, and neither after a sign-out or a failed
// attempt. The tests share one database and accounts stay in it, so each test uses addresses of
// its own.
QList<std::pair<QByteArray, QByteArray>> pgAuthClientServer(const QString &db)
{
    return {{"host", PgTestCluster::instance().socketDir().toLocal8Bit()}, {"dbname", db.toUtf8()}};
}

// A desktop: its authentication, and the store made on its session.
struct PgAuthClientDesktop {
    // Declared first and so destroyed last: the store goes before the engine, and the engine
    // before the client whose connection it was given.
    std::shared_ptr<PgAuthClient> auth;
    // Null until signIn succeeds, like the store, because there is no connection to build on
    // before that.
    std::shared_ptr<PgStoreEngine> engine;
    std::unique_ptr<DocumentStore> store;

    explicit PgAuthClientDesktop(const QString &db)
        : auth(std::make_shared<PgAuthClient>(pgAuthClientServer(db), PgTestCluster::signUpKey()))
    {
    }
    // The order matters: signing in provides the connection, the engine is made on it and started,
    // and only then does the store use it. A refused sign-in throws from the first await and
    // leaves engine and store as they were.
    QString signIn(const QString &email, const QString &password)
    {
        const UserCredential c = vt_test::await(auth->signInWithEmailAndPassword(email, password));
        engine = std::make_shared<PgStoreEngine>(auth->connection());
        vt_test::await(engine->start());
        store = std::make_unique<DocumentStore>(engine);
        return c.user.uid;
    }
};

} // namespace

class PgAuthClientTest : public QObject {
    Q_OBJECT

    QString m_db;

private slots:
    void initTestCase()
    {
        VT_RICHIEDE_POSTGRES();
        // One database for the whole class, so an address signed up in one test is taken in the
        // others.
        m_db = PgTestCluster::instance().newDatabase();
    }

    void signUpSignsInAndSignOutEndsTheSession()
    {
        PgAuthClient auth(pgAuthClientServer(m_db), PgTestCluster::signUpKey());
        // Listening starts before any sign-in, and the first state recorded is "nobody". The full
        // sequence expected here is nobody, Elena, nobody.
        StreamRecorder<std::optional<AuthUser>> states(auth.authStateChanges());
        // States may arrive through the event loop, so the counts are waited for rather than read
        // once.
        QTRY_COMPARE(states.count(), 1);
        QVERIFY(!states.last().has_value());

        const UserCredential c = vt_test::await(
            auth.createUserWithEmailAndPassword(QStringLiteral(" Elena@Esempio.it"), QStringLiteral("segreta-e")));
        QVERIFY(c.isNewUser);
        QVERIFY(!c.user.uid.isEmpty());
        QCOMPARE(c.user.email, std::optional<QString>(QStringLiteral("elena@esempio.it")));
        QVERIFY(c.user.hasProvider(AuthProviders::password));
        QCOMPARE(auth.currentUser(), std::optional<AuthUser>(c.user));
        QTRY_COMPARE(states.count(), 2);
        QCOMPARE(states.last(), std::optional<AuthUser>(c.user));
        QVERIFY(auth.connection());

        // The password is checked again by the server; a wrong one is refused.
        vt_test::await(
            auth.reauthenticateWithPassword(QStringLiteral("elena@esempio.it"), QStringLiteral("segreta-e")));
        // A refused re-authentication does not sign the user out; the signOut below still has a
        // session to end.
        QCOMPARE(
            vt_test::codeOf(auth.reauthenticateWithPassword(QStringLiteral("elena@esempio.it"), QStringLiteral("no"))),
            QStringLiteral("invalid-credential"));

        vt_test::await(auth.signOut());
        QVERIFY(!auth.currentUser());
        QVERIFY(!auth.connection());
        // Three and no more: neither the accepted nor the refused re-authentication may add a
        // state of its own.
        QTRY_COMPARE(states.count(), 3);
        QVERIFY(!states.last().has_value());
        // The password is right, yet the answer concerns the missing user: re-authentication needs
        // somebody signed in and does not act as a sign-in.
        QCOMPARE(vt_test::codeOf(
                     auth.reauthenticateWithPassword(QStringLiteral("elena@esempio.it"), QStringLiteral("segreta-e"))),
                 QStringLiteral("no-current-user"));

        // Signed in again later, as the same account.
        const UserCredential again = vt_test::await(
            auth.signInWithEmailAndPassword(QStringLiteral("elena@esempio.it"), QStringLiteral("segreta-e")));
        QCOMPARE(again.user.uid, c.user.uid);
        // Only a sign-up reports a new user; the same account signing in later does not.
        QVERIFY(!again.isNewUser);
    }

    void failuresLeaveNobodySignedIn_data()
    {
        // Chooses the client call made by the test function. The google and reset rows leave empty
        // the columns their call does not use.
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("code");
        QTest::newRow("wrong password") << "signIn"
                                        << "franco@esempio.it"
                                        << "sbagliata"
                                        << "invalid-credential";
        QTest::newRow("unknown account") << "signIn"
                                         << "ignoto@esempio.it"
                                         << "segreta-f"
                                         << "invalid-credential";
        QTest::newRow("e-mail already used") << "signUp"
                                             << "FRANCO@esempio.it"
                                             << "altra-123"
                                             << "email-already-in-use";
        QTest::newRow("short password") << "signUp"
                                        << "nuova@esempio.it"
                                        << "123"
                                        << "weak-password";
        // The address is free and the password is acceptable, so only the key is wrong. The user
        // cannot correct that, and the code blames the service rather than the credentials.
        QTest::newRow("wrong sign-up key") << "signUpBadKey"
                                           << "nuova@esempio.it"
                                           << "segreta-n"
                                           << "unavailable";
        QTest::newRow("google account") << "google"
                                        << ""
                                        << ""
                                        << "unavailable";
        QTest::newRow("reset e-mail") << "reset"
                                      << "franco@esempio.it"
                                      << ""
                                      << "unavailable";
    }
    void failuresLeaveNobodySignedIn()
    {
        QFETCH(QString, action);
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, code);
        // Static, so Franco is created for the first row that runs and kept for the rest. The flag
        // is set only after the sign-up succeeded, so a failure there is tried again on the next
        // row.
        static bool created = false;
        if (!created) {
            // A separate client, gone at the end of the block, so its signed-in user cannot be
            // mistaken for that of the client under test.
            PgAuthClient setup(pgAuthClientServer(m_db), PgTestCluster::signUpKey());
            vt_test::await(
                setup.createUserWithEmailAndPassword(QStringLiteral("franco@esempio.it"), QStringLiteral("segreta-f")));
            created = true;
        }
        // Only the signUpBadKey row gets a wrong key. The startsWith test below sends that row to
        // the same sign-up call as the plain signUp rows.
        PgAuthClient auth(pgAuthClientServer(m_db), action == QLatin1String("signUpBadKey")
                                                        ? QStringLiteral("non-la-chiave")
                                                        : PgTestCluster::signUpKey());
        QString got;
        if (action == QLatin1String("signIn"))
            got = vt_test::codeOf(auth.signInWithEmailAndPassword(email, password));
        else if (action.startsWith(QLatin1String("signUp")))
            got = vt_test::codeOf(auth.createUserWithEmailAndPassword(email, password));
        else if (action == QLatin1String("google"))
            got = vt_test::codeOf(auth.signInWithGoogleCredential(GoogleCredential{}));
        else
            got = vt_test::codeOf(auth.sendPasswordResetEmail(email));
        QCOMPARE(got, code);
        // Checked for every row: whatever the error, the client must hold neither a user nor a
        // connection.
        QVERIFY(!auth.currentUser());
        QVERIFY(!auth.connection());
    }

    // The account changes its own password and name; nobody else's changes.
    void passwordAndNameChangeOnTheServer()
    {
        // Rita's account is the one that changes; Sara's is there for comparison and must stay as
        // it was.
        PgAuthClient auth(pgAuthClientServer(m_db), PgTestCluster::signUpKey());
        vt_test::await(
            auth.createUserWithEmailAndPassword(QStringLiteral("rita@esempio.it"), QStringLiteral("segreta-r")));
        PgAuthClient altro(pgAuthClientServer(m_db), PgTestCluster::signUpKey());
        vt_test::await(
            altro.createUserWithEmailAndPassword(QStringLiteral("sara@esempio.it"), QStringLiteral("segreta-s")));

        // A refused password must leave the session usable, as the next line changes the password
        // through the same client.
        QCOMPARE(vt_test::codeOf(auth.updatePassword(QStringLiteral("corta"))), QStringLiteral("weak-password"));
        vt_test::await(auth.updatePassword(QStringLiteral("nuova-segreta")));
        vt_test::await(auth.updateDisplayName(QStringLiteral("  Rita Neri ")));
        // Blanks around the name are dropped, and the current user shows the new name without
        // another sign-in.
        QCOMPARE(auth.currentUser()->displayName, std::optional<QString>(QStringLiteral("Rita Neri")));

        // The server checks the new password from now on, the old one no more.
        PgAuthClient dopo(pgAuthClientServer(m_db), PgTestCluster::signUpKey());
        // A second client has to ask the server, so it shows what the server accepts now and not
        // what the first client remembers.
        QCOMPARE(vt_test::codeOf(
                     dopo.signInWithEmailAndPassword(QStringLiteral("rita@esempio.it"), QStringLiteral("segreta-r"))),
                 QStringLiteral("invalid-credential"));
        // The same client signs in right after a refusal: a failed attempt does not block the next
        // one.
        const UserCredential c = vt_test::await(
            dopo.signInWithEmailAndPassword(QStringLiteral("rita@esempio.it"), QStringLiteral("nuova-segreta")));
        // This client never set the name, so it can only have come from the server.
        QCOMPARE(c.user.displayName, std::optional<QString>(QStringLiteral("Rita Neri")));
        // The other account is untouched.
        PgAuthClient saraDiNuovo(pgAuthClientServer(m_db), PgTestCluster::signUpKey());
        const UserCredential s = vt_test::await(
            saraDiNuovo.signInWithEmailAndPassword(QStringLiteral("sara@esempio.it"), QStringLiteral("segreta-s")));
        // Sara signed up without a name and must still have none, which shows that Rita's change
        // stayed on Rita's account.
        QVERIFY(!s.user.displayName.has_value());

        // A name cleared with blanks is no name.
        vt_test::await(dopo.updateDisplayName(QStringLiteral("   ")));
        QVERIFY(!dopo.currentUser()->displayName.has_value());
        vt_test::await(dopo.signOut());
        // The new password is long enough, so the missing user is the only reason left to refuse.
        QCOMPARE(vt_test::codeOf(dopo.updatePassword(QStringLiteral("ancora-nuova"))),
                 QStringLiteral("no-current-user"));
    }

    // The server takes a new password only from a session opened minutes
    // ago: the one the re-authentication just opened carries it, whatever
    // became of the signed-in one (here ended by the server).
    void aPasswordChangeGoesThroughTheFreshSignIn()
    {
        const QString email = QStringLiteral("gino@esempio.it");
        PgAuthClient auth(pgAuthClientServer(m_db), PgTestCluster::signUpKey());
        vt_test::await(auth.createUserWithEmailAndPassword(email, QStringLiteral("segreta-g")));
        // Ends the sessions of this account's role from the server's side. The second argument
        // makes PostgreSQL wait up to 10000 milliseconds for each process to exit, so the client's
        // first connection is really dead before the re-authentication starts.
        PgTestCluster::instance().superuser(
            m_db, QStringLiteral("SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity "
                                 "WHERE usename = '%1'")
                      .arg(PgTestCluster::roleOf(m_db, email)));
        vt_test::await(auth.reauthenticateWithPassword(email, QStringLiteral("segreta-g")));
        // Sent over the connection opened at sign-up, this would fail, because the server has
        // closed it. It succeeds only on the session opened by the line above.
        vt_test::await(auth.updatePassword(QStringLiteral("nuova-g-123")));
        PgAuthClient dopo(pgAuthClientServer(m_db), PgTestCluster::signUpKey());
        // Needs no comparison: the await throws if the server does not accept the new password.
        vt_test::await(dopo.signInWithEmailAndPassword(email, QStringLiteral("nuova-g-123")));
    }

    // Three desktops on one server: Gina on two of them, Ugo on the third.
    void desktopsSeeWhatTheirAccountMaySeeLive()
    {
        // The accounts are made by short-lived clients, so the three desktops below only sign in,
        // as they would with existing accounts.
        for (const auto &[email, password] :
             {std::pair{QStringLiteral("gina@esempio.it"), QStringLiteral("segreta-g")},
              std::pair{QStringLiteral("ugo@esempio.it"), QStringLiteral("segreta-u")}}) {
            PgAuthClient setup(pgAuthClientServer(m_db), PgTestCluster::signUpKey());
            vt_test::await(setup.createUserWithEmailAndPassword(email, password));
        }
        PgAuthClientDesktop ufficio(m_db);
        PgAuthClientDesktop portatile(m_db);
        PgAuthClientDesktop altro(m_db);
        const QString gina = ufficio.signIn(QStringLiteral("gina@esempio.it"), QStringLiteral("segreta-g"));
        // Same account typed in capitals: the second desktop must get the same uid, or it would
        // watch a different folder.
        QCOMPARE(portatile.signIn(QStringLiteral("GINA@esempio.it"), QStringLiteral("segreta-g")), gina);
        const QString ugo = altro.signIn(QStringLiteral("ugo@esempio.it"), QStringLiteral("segreta-u"));
        // The checks on separation below would mean nothing if both accounts shared one uid.
        QVERIFY(ugo != gina);

        const QString fatture = QStringLiteral("users/%1/fatture").arg(gina);
        StreamRecorder<QuerySnapshot> sulPortatile(portatile.store->collection(fatture).snapshots());
        // The listener first reports the collection as it stands, which is empty. Waiting for that
        // before writing matters: otherwise the first snapshot could already contain the invoice
        // and a second might never come.
        QTRY_COMPARE(sulPortatile.count(), 1);
        QVERIFY(sulPortatile.last().docs.isEmpty());

        vt_test::await(ufficio.store->doc(fatture + QStringLiteral("/f1")).set({{QStringLiteral("numero"), 1}}));
        // The write was made on one desktop and is seen on the other, which did nothing but
        // listen; the change travels through the server.
        QTRY_COMPARE(sulPortatile.count(), 2);
        QCOMPARE(sulPortatile.last().docs.size(), 1);
        QCOMPARE(sulPortatile.last().docs.first().get(QStringLiteral("numero")).toLongLong(), 1);

        // Ugo neither reads nor writes Gina's invoices, nor listens to them.
        QCOMPARE(failureCode(altro.store->doc(fatture + QStringLiteral("/f1")).get()),
                 QStringLiteral("permission-denied"));
        // f2 does not exist yet, so this is a refused creation. Had it gone through, Gina's
        // listener would have received a third snapshot.
        QCOMPARE(failureCode(altro.store->doc(fatture + QStringLiteral("/f2")).set({{QStringLiteral("numero"), 2}})),
                 QStringLiteral("permission-denied"));
        // A refused listener reports its failure through the stream, so it is looked for in the
        // recorder's errors and not in a thrown exception.
        StreamRecorder<QuerySnapshot> spia(altro.store->collection(fatture).snapshots());
        QTRY_COMPARE(spia.errors, QStringList{QStringLiteral("permission-denied")});
        // His own writes reach nobody on Gina's desktops.
        vt_test::await(
            altro.store->doc(QStringLiteral("users/%1/fatture/f1").arg(ugo)).set({{QStringLiteral("numero"), 9}}));
        // Gives a stray snapshot time to arrive. Checked straight after the write, the count could
        // still be 2 simply because nothing had been delivered yet.
        StreamRecorder<QuerySnapshot>::settle();
        // Still the empty snapshot and the one with f1. Ugo's invoice is also called f1, so a
        // mix-up between the two users' folders would show here.
        QCOMPARE(sulPortatile.count(), 2);
    }
};

VT_TEST(PgAuthClientTest)
#include "tst_pg_auth_client.moc"
