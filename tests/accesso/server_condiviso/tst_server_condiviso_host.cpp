// The host on a data folder whose server.ini names the shared server: the
// engines come from the server (store, accounts), the store follows who is
// signed in, the sign-in comes back from the keychain at the next start,
// another schema is refused, and a server that cannot be reached offers
// "Riprova" or the local data.
#include "host/avvio_server.h"
#include "host/engines.h"
#include "host/server_auth.h"

#include "auth/auth_client.h"
#include "auth/pg_accounts.h"
#include "clock.h"
#include "device_fakes.h"
#include "error.h"
#include "functions/functions_client.h"
#include "objects/object_storage.h"
#include "pg_link_proxy.h"
#include "pg_test_cluster.h"
#include "platform.h"
#include "store/document_store.h"
#include "store/local_store.h"
#include "store/pg/pg_connection.h"
#include "store/pg/pg_store_engine.h"
#include "store_fixture.h"
#include "test_await.h"
#include "test_registry.h"

#include "screens/profilo/server_condiviso_screen.h"
#include "widgets/vt_dialog.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLockFile>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

// The host program's own sources, built into this test.
#include "host/avvio_server.cpp"
#include "host/engines.cpp"
#include "host/server_auth.cpp"

using vt_test::codeOf;

namespace {

PgServerConfig serverDiProva(const QString &db, const QString &dataDir)
{
    PgServerConfig c;
    c.host = PgTestCluster::instance().socketDir();
    c.dbname = db;
    c.signUpKey = PgTestCluster::signUpKey();
    c.save(dataDir);
    return *PgServerConfig::load(dataDir);
}

// A task run in the background while the test answers its dialogs.
template <typename T>
struct InCorso {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> esito;
    std::exception_ptr errore;
    QCoro::Task<void> task;
    explicit InCorso(QCoro::Task<T> t) : task(vt_test::detail::capture(std::move(t), &esito, &errore)) {}
    bool finito() const { return esito.has_value() || errore; }
};

VtDialog *dialogoServer()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = w->findChild<VtDialog *>(QStringLiteral("serverNonRaggiungibileDialogo")))
            if (d->aperto())
                return d;
    return nullptr;
}

} // namespace

class ServerCondivisoHostTest : public QObject {
    Q_OBJECT

    QString m_db;

private slots:
    void initTestCase()
    {
        VT_RICHIEDE_POSTGRES();
        m_db = PgTestCluster::instance().newDatabase();
    }

    void cleanup()
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            delete w;
        chiudiMotori();
    }

    // Signed up on the server, the store is the account's; signed out, the
    // account's documents are closed to this desktop again and its live
    // reads end with "permission-denied", while the shared configuration
    // stays readable. The callables and files answer "unavailable".
    void theStoreFollowsTheSignedInAccount()
    {
        QTemporaryDir dir;
        const auto chiudi = qScopeGuard([] { chiudiMotori(); });
        const vt_test::DeviceFakes fakes = vt_test::installDeviceFakes();
        vt_test::await(registraMotoriServer(dir.path(), serverDiProva(m_db, dir.path())));
        QVERIFY(!Platform::auth().currentUser());
        QCOMPARE(codeOf(Platform::store().doc(QStringLiteral("users/nessuno/x/y")).get()),
                 QStringLiteral("permission-denied"));
        QCOMPARE(codeOf(Platform::store().doc(QStringLiteral("app_config/forfettario_rates")).get()),
                 QStringLiteral("ok"));

        const UserCredential c = vt_test::await(Platform::auth().createUserWithEmailAndPassword(
            QStringLiteral("gina@esempio.it"), QStringLiteral("segreta-g")));
        const DocumentReference mio =
            Platform::store().doc(QStringLiteral("users/%1/clienti_anagrafica/c1").arg(c.user.uid));
        vt_test::await(mio.set({{QStringLiteral("nome"), QStringLiteral("Rossi")}}));
        QCOMPARE(vt_test::await(mio.get()).data().value(QStringLiteral("nome")).toString(), QStringLiteral("Rossi"));

        StreamRecorder<QuerySnapshot> clienti(
            Platform::store().collection(QStringLiteral("users/%1/clienti_anagrafica").arg(c.user.uid)).snapshots());
        QTRY_COMPARE(clienti.count(), 1);
        QCOMPARE(clienti.last().docs.size(), 1);

        // Files and server functions run on the account's own connection.
        const QVariant codice = vt_test::await(
            Platform::functions().call(QStringLiteral("europe-west1"), QStringLiteral("assegnaCodiceCliente"), {}, {}));
        QVERIFY(!codice.toMap().value(QStringLiteral("codiceCliente")).toString().isEmpty());
        const QString file = QStringLiteral("users/%1/f24/a.pdf").arg(c.user.uid);
        vt_test::await(Platform::objects().upload(file, QByteArray("%PDF-1.4"), QStringLiteral("application/pdf")));
        QCOMPARE(vt_test::await(Platform::objects().download(file)), QByteArray("%PDF-1.4"));
        QCOMPARE(codeOf(Platform::objects().download(QStringLiteral("users/altri/f24/a.pdf"))),
                 QStringLiteral("permission-denied"));

        vt_test::await(Platform::auth().signOut());
        QCOMPARE(codeOf(mio.get()), QStringLiteral("permission-denied"));
        QTRY_COMPARE(clienti.errors, QStringList{QStringLiteral("permission-denied")});

        // The same account signed in again reads its documents.
        vt_test::await(Platform::auth().signInWithEmailAndPassword(QStringLiteral("gina@esempio.it"),
                                                                   QStringLiteral("segreta-g")));
        QCOMPARE(vt_test::await(mio.get()).data().value(QStringLiteral("nome")).toString(), QStringLiteral("Rossi"));
    }

    // Commits share the account's one connection: a refused one, running
    // beside another, must not take the other's writes with it.
    void commitsAtTheSameTimeKeepTheirOwnOutcome()
    {
        QTemporaryDir dir;
        const auto chiudi = qScopeGuard([] { chiudiMotori(); });
        vt_test::installDeviceFakes();
        vt_test::await(registraMotoriServer(dir.path(), serverDiProva(m_db, dir.path())));
        const UserCredential c = vt_test::await(Platform::auth().createUserWithEmailAndPassword(
            QStringLiteral("pia@esempio.it"), QStringLiteral("segreta-p")));
        const QString base = QStringLiteral("users/%1/clienti_anagrafica/").arg(c.user.uid);
        InCorso<void> accettato(Platform::store().doc(base + QStringLiteral("a")).set({{QStringLiteral("n"), 1}}));
        InCorso<void> rifiutato(
            Platform::store().doc(QStringLiteral("users/altro/clienti_anagrafica/x")).set({{QStringLiteral("n"), 2}}));
        InCorso<void> dopo(Platform::store().doc(base + QStringLiteral("b")).set({{QStringLiteral("n"), 3}}));
        QTRY_VERIFY(accettato.finito() && rifiutato.finito() && dopo.finito());
        QVERIFY(!accettato.errore);
        QVERIFY(rifiutato.errore);
        QVERIFY(!dopo.errore);
        QVERIFY(vt_test::await(Platform::store().doc(base + QStringLiteral("a")).get()).exists());
        QVERIFY(vt_test::await(Platform::store().doc(base + QStringLiteral("b")).get()).exists());
    }

    // The server drops the account's connection: it is made again after a
    // wait, with the password of the session, and a live read goes on
    // without an error, showing what another desktop wrote meanwhile.
    void aLostConnectionComesBackAndLiveReadsGoOn()
    {
        QTemporaryDir dir;
        const auto chiudi = qScopeGuard([] { chiudiMotori(); });
        ManualClock orologio;
        Clock::setInstance(&orologio);
        const auto reale = qScopeGuard([] { Clock::setInstance(nullptr); });
        vt_test::installDeviceFakes();
        vt_test::await(registraMotoriServer(dir.path(), serverDiProva(m_db, dir.path())));
        const UserCredential c = vt_test::await(Platform::auth().createUserWithEmailAndPassword(
            QStringLiteral("rita@esempio.it"), QStringLiteral("segreta-r")));
        const QString clienti = QStringLiteral("users/%1/clienti_anagrafica").arg(c.user.uid);
        StreamRecorder<QuerySnapshot> vista(Platform::store().collection(clienti).snapshots());
        QTRY_COMPARE(vista.count(), 1);

        const QString ruolo = pg_accounts::roleOf(m_db, QStringLiteral("rita@esempio.it"));
        PgTestCluster::instance().superuser(
            m_db,
            QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = '%1'").arg(ruolo));
        QTRY_COMPARE(codeOf(Platform::store().doc(clienti + QStringLiteral("/a")).get()),
                     QStringLiteral("unavailable"));
        // Another desktop of the same account writes meanwhile.
        {
            const pg_accounts::Session altro =
                vt_test::await(pg_accounts::signIn(serverDiProva(m_db, dir.path()).params(),
                                                   QStringLiteral("rita@esempio.it"), QStringLiteral("segreta-r")));
            PgStoreEngine motore(altro.connection);
            WriteOp op;
            op.path = clienti + QStringLiteral("/b");
            op.data = {{QStringLiteral("nome"), QStringLiteral("Verdi")}};
            vt_test::await(motore.commit({op}, {}));
        }
        orologio.advance(1000);
        QTRY_COMPARE(codeOf(Platform::store().doc(clienti + QStringLiteral("/b")).get()), QStringLiteral("ok"));
        QTRY_VERIFY(vista.count() >= 2);
        QCOMPARE(vista.last().docs.size(), 1);
        QVERIFY(vista.errors.isEmpty());
        QCOMPARE(vista.done, 0);
        QCOMPARE(Platform::auth().currentUser()->uid, c.user.uid);
    }

    // The link stops answering without a word: a save in flight fails at
    // the request deadline with the usual message, the user stays signed
    // in, and the connection is made again; the live read goes on.
    void aSilentLinkIsDroppedAtTheDeadlineThenMadeAgain()
    {
        QTemporaryDir dir;
        const auto chiudi = qScopeGuard([] { chiudiMotori(); });
        ManualClock orologio;
        Clock::setInstance(&orologio);
        const auto reale = qScopeGuard([] { Clock::setInstance(nullptr); });
        vt_test::installDeviceFakes();
        PgLinkProxy link(PgTestCluster::instance().socketDir());
        PgServerConfig server = serverDiProva(m_db, dir.path());
        server.host = link.socketDir();
        server.save(dir.path());
        vt_test::await(registraMotoriServer(dir.path(), *PgServerConfig::load(dir.path())));
        const UserCredential c = vt_test::await(Platform::auth().createUserWithEmailAndPassword(
            QStringLiteral("lia@esempio.it"), QStringLiteral("segreta-l")));
        const QString clienti = QStringLiteral("users/%1/clienti_anagrafica").arg(c.user.uid);
        StreamRecorder<QuerySnapshot> vista(Platform::store().collection(clienti).snapshots());
        QTRY_COMPARE(vista.count(), 1);

        link.setStalled(true);
        InCorso<void> salva(Platform::store().doc(clienti + QStringLiteral("/a")).set({{QStringLiteral("nome"), 1}}));
        QTRY_VERIFY(link.heldBytes() > 0); // the write has reached the silent link
        QVERIFY(!salva.finito());
        orologio.advance(PgConnection::kDefaultRequestDeadlineMs);
        QTRY_VERIFY(salva.finito());
        try {
            std::rethrow_exception(salva.errore);
        } catch (const PlatformException &e) {
            QCOMPARE(e.code(), QStringLiteral("unavailable"));
            QVERIFY2(e.message().contains(QStringLiteral("si è interrotto")), qPrintable(e.message()));
        }
        QCOMPARE(Platform::auth().currentUser()->uid, c.user.uid);

        link.setStalled(false);
        orologio.advance(1000);
        QTRY_COMPARE(codeOf(Platform::store().doc(clienti + QStringLiteral("/b")).set({{QStringLiteral("nome"), 2}})),
                     QStringLiteral("ok"));
        QTRY_VERIFY(vista.count() >= 2);
        QCOMPARE(vista.last().docs.size(), 1);
        QVERIFY(vista.errors.isEmpty());
        QCOMPARE(Platform::auth().currentUser()->uid, c.user.uid);
    }

    // The account has too many connections open when the link comes back:
    // no wrong password, so the user stays signed in and the reconnection
    // tries again until the server lets it in.
    void tooManyConnectionsOnReconnectingKeepTheSignIn()
    {
        QTemporaryDir dir;
        const auto chiudi = qScopeGuard([] { chiudiMotori(); });
        ManualClock orologio;
        Clock::setInstance(&orologio);
        const auto reale = qScopeGuard([] { Clock::setInstance(nullptr); });
        vt_test::installDeviceFakes();
        vt_test::await(registraMotoriServer(dir.path(), serverDiProva(m_db, dir.path())));
        const UserCredential c = vt_test::await(Platform::auth().createUserWithEmailAndPassword(
            QStringLiteral("eva@esempio.it"), QStringLiteral("segreta-e")));
        const QString mio = QStringLiteral("users/%1/clienti_anagrafica/a").arg(c.user.uid);
        const QString ruolo = pg_accounts::roleOf(m_db, QStringLiteral("eva@esempio.it"));
        auto &cluster = PgTestCluster::instance();
        cluster.superuser(m_db, QStringLiteral("ALTER ROLE %1 CONNECTION LIMIT 0").arg(ruolo));
        const auto limite = qScopeGuard(
            [&] { cluster.superuser(m_db, QStringLiteral("ALTER ROLE %1 CONNECTION LIMIT -1").arg(ruolo)); });
        cluster.superuser(
            m_db,
            QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = '%1'").arg(ruolo));
        QTRY_COMPARE(codeOf(Platform::store().doc(mio).get()), QStringLiteral("unavailable"));
        // The first attempt is refused for too many connections: the
        // strip says so.
        orologio.advance(1000);
        QTRY_COMPARE(Platform::store().link().cause, QStringLiteral("troppi collegamenti aperti per questo account."));
        QVERIFY(Platform::auth().currentUser());
        QCOMPARE(Platform::auth().currentUser()->uid, c.user.uid);
        QCOMPARE(codeOf(Platform::store().doc(mio).get()), QStringLiteral("unavailable"));
        // Room again: the next attempt gets in.
        cluster.superuser(m_db, QStringLiteral("ALTER ROLE %1 CONNECTION LIMIT -1").arg(ruolo));
        orologio.advance(2000);
        QTRY_COMPARE(codeOf(Platform::store().doc(mio).set({{QStringLiteral("n"), 1}})), QStringLiteral("ok"));
        QCOMPARE(Platform::auth().currentUser()->uid, c.user.uid);
        QVERIFY(Platform::store().link().cause.isEmpty());
    }

    // The account deleted on another desktop: the server ends this
    // desktop's session at once, and the reconnection meets the closed
    // account: signed out, told why once, the kept sign-in forgotten. No
    // session holds the role, so the administrator's purge drops it.
    void anAccountDeletedElsewhereSignsThisDesktopOut()
    {
        QTemporaryDir dir;
        const auto chiudi = qScopeGuard([] { chiudiMotori(); });
        ManualClock orologio;
        Clock::setInstance(&orologio);
        const auto reale = qScopeGuard([] { Clock::setInstance(nullptr); });
        vt_test::DeviceFakes fakes = vt_test::installDeviceFakes();
        const PgServerConfig server = serverDiProva(m_db, dir.path());
        vt_test::await(registraMotoriServer(dir.path(), server));
        const QString email = QStringLiteral("ada@esempio.it");
        const UserCredential c =
            vt_test::await(Platform::auth().createUserWithEmailAndPassword(email, QStringLiteral("segreta-a")));
        const QString mio = QStringLiteral("users/%1/clienti_anagrafica/a").arg(c.user.uid);
        vt_test::await(Platform::store().doc(mio).set({{QStringLiteral("nome"), QStringLiteral("Rossi")}}));

        // Desktop A deletes the account.
        {
            const pg_accounts::Session a =
                vt_test::await(pg_accounts::signIn(server.params(), email, QStringLiteral("segreta-a")));
            vt_test::await(a.connection->exec("SELECT vt.fn_delete_my_account(NULL)"));
        }
        QTRY_COMPARE(codeOf(Platform::store().doc(mio).get()), QStringLiteral("unavailable"));
        orologio.advance(1000);
        QTRY_VERIFY(!Platform::auth().currentUser());
        const QString motivo = Platform::auth().takeSignOutReason();
        QVERIFY2(motivo.contains(QStringLiteral("account è stato eliminato")), qPrintable(motivo));
        QVERIFY(Platform::auth().takeSignOutReason().isEmpty());
        QVERIFY(!fakes.keychain->entries.contains(server.keychainKey(QStringLiteral("password"))));
        QCOMPARE(codeOf(Platform::store().doc(mio).get()), QStringLiteral("permission-denied"));

        const QString ruolo = pg_accounts::roleOf(m_db, email);
        QTRY_COMPARE(PgTestCluster::instance()
                         .superuser(m_db, QStringLiteral("SELECT vt.purge_roles(); SELECT count(*) FROM pg_roles "
                                                         "WHERE rolname = '%1'")
                                              .arg(ruolo))
                         .join(QString()),
                     QStringLiteral("0"));
    }

    // The password is kept in the keychain (never in server.ini), so the
    // next start is signed in already; a sign-out forgets it, and so does a
    // password the server refuses.
    // The password changed on another desktop: the server ends this
    // desktop's session (here as it does at the change), and the
    // reconnection with the old password signs this desktop out, saying why.
    void aPasswordChangedElsewhereSignsThisDesktopOut()
    {
        QTemporaryDir dir;
        const auto chiudi = qScopeGuard([] { chiudiMotori(); });
        ManualClock orologio;
        Clock::setInstance(&orologio);
        const auto reale = qScopeGuard([] { Clock::setInstance(nullptr); });
        vt_test::DeviceFakes fakes = vt_test::installDeviceFakes();
        // A database of its own: the sign-ups of the other cases count
        // against the server's limit of new accounts an hour.
        const QString db = PgTestCluster::instance().newDatabase();
        const PgServerConfig server = serverDiProva(db, dir.path());
        vt_test::await(registraMotoriServer(dir.path(), server));
        const QString email = QStringLiteral("pia@esempio.it");
        const UserCredential c =
            vt_test::await(Platform::auth().createUserWithEmailAndPassword(email, QStringLiteral("segreta-p")));
        const QString mio = QStringLiteral("users/%1/clienti_anagrafica/a").arg(c.user.uid);

        {
            const pg_accounts::Session altro =
                vt_test::await(pg_accounts::signIn(server.params(), email, QStringLiteral("segreta-p")));
            vt_test::await(pg_accounts::changePassword(altro.connection, email, QStringLiteral("nuova-p")));
        }
        PgTestCluster::instance().superuser(
            db, QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = '%1'")
                    .arg(pg_accounts::roleOf(db, email)));
        QTRY_COMPARE(codeOf(Platform::store().doc(mio).get()), QStringLiteral("unavailable"));
        orologio.advance(1000);
        QTRY_VERIFY(!Platform::auth().currentUser());
        const QString motivo = Platform::auth().takeSignOutReason();
        QVERIFY2(motivo.contains(QStringLiteral("password di questo account è stata cambiata")) &&
                     motivo.contains(QStringLiteral("sei uscito")),
                 qPrintable(motivo));
        QVERIFY(!fakes.keychain->entries.contains(server.keychainKey(QStringLiteral("password"))));
        // The new password signs in again.
        vt_test::await(Platform::auth().signInWithEmailAndPassword(email, QStringLiteral("nuova-p")));
        QCOMPARE(codeOf(Platform::store().doc(mio).get()), QStringLiteral("ok"));
    }

    void theNextStartSignsInFromTheKeychain()
    {
        QTemporaryDir dir;
        const auto chiudi = qScopeGuard([] { chiudiMotori(); });
        vt_test::DeviceFakes fakes = vt_test::installDeviceFakes();
        const PgServerConfig server = serverDiProva(m_db, dir.path());
        vt_test::await(registraMotoriServer(dir.path(), server));
        const UserCredential c = vt_test::await(Platform::auth().createUserWithEmailAndPassword(
            QStringLiteral("ugo@esempio.it"), QStringLiteral("segreta-u")));
        QCOMPARE(fakes.keychain->entries.value(server.keychainKey(QStringLiteral("password"))),
                 QStringLiteral("segreta-u"));
        QFile ini(QDir(dir.path()).filePath(QStringLiteral("server.ini")));
        QVERIFY(ini.open(QIODevice::ReadOnly));
        QVERIFY(!ini.readAll().contains("segreta-u"));

        const auto riparti = [&] {
            chiudiMotori();
            Platform::setKeychain(fakes.keychain);
            vt_test::await(registraMotoriServer(dir.path(), server));
        };
        riparti();
        QVERIFY(Platform::auth().currentUser());
        QCOMPARE(Platform::auth().currentUser()->uid, c.user.uid);
        QCOMPARE(codeOf(Platform::store().doc(QStringLiteral("users/%1").arg(c.user.uid)).get()), QStringLiteral("ok"));

        vt_test::await(Platform::auth().signOut());
        QVERIFY(!fakes.keychain->entries.contains(server.keychainKey(QStringLiteral("password"))));
        riparti();
        QVERIFY(!Platform::auth().currentUser());

        fakes.keychain->entries.insert(server.keychainKey(QStringLiteral("email")), QStringLiteral("ugo@esempio.it"));
        fakes.keychain->entries.insert(server.keychainKey(QStringLiteral("password")), QStringLiteral("cambiata"));
        riparti();
        QVERIFY(!Platform::auth().currentUser());
        QVERIFY(!fakes.keychain->entries.contains(server.keychainKey(QStringLiteral("password"))));
    }

    // A desktop with an account starts and runs without the sign-up role:
    // its sign-in is made as the account, even with every session of the
    // sign-up role taken; a desktop that signs in at the screen closes the
    // sign-up key's session right after, and a lost account connection is
    // made again without it.
    void aDesktopWithAnAccountNeedsNoSignUpSession()
    {
        const QString db = PgTestCluster::instance().newDatabase();
        auto &cluster = PgTestCluster::instance();
        const QString anon = PgTestCluster::signUpRole(db);
        const auto sessioni = [&] {
            return cluster
                .superuser(db, QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE usename = '%1'").arg(anon))
                .join(QString())
                .toInt();
        };
        QTemporaryDir dir;
        const auto chiudi = qScopeGuard([] { chiudiMotori(); });
        vt_test::DeviceFakes fakes = vt_test::installDeviceFakes();
        const PgServerConfig server = serverDiProva(db, dir.path());
        vt_test::await(registraMotoriServer(dir.path(), server));
        QCOMPARE(sessioni(), 1);
        const UserCredential c = vt_test::await(Platform::auth().createUserWithEmailAndPassword(
            QStringLiteral("ada@esempio.it"), QStringLiteral("segreta-a")));
        QTRY_COMPARE(sessioni(), 0);

        chiudiMotori();
        cluster.superuser(db, QStringLiteral("ALTER ROLE %1 CONNECTION LIMIT 0").arg(anon));
        const auto limite =
            qScopeGuard([&] { cluster.superuser(db, QStringLiteral("ALTER ROLE %1 CONNECTION LIMIT 4").arg(anon)); });
        Platform::setKeychain(fakes.keychain);
        vt_test::await(registraMotoriServer(dir.path(), server));
        QVERIFY(Platform::auth().currentUser());
        QCOMPARE(Platform::auth().currentUser()->uid, c.user.uid);
        const DocumentReference mio =
            Platform::store().doc(QStringLiteral("users/%1/clienti_anagrafica/c1").arg(c.user.uid));
        QCOMPARE(codeOf(mio.set({{QStringLiteral("nome"), QStringLiteral("Bianchi")}})), QStringLiteral("ok"));
        QCOMPARE(sessioni(), 0);

        // Its connection dropped: made again as the account.
        cluster.superuser(db,
                          QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = '%1'")
                              .arg(pg_accounts::roleOf(db, QStringLiteral("ada@esempio.it"))));
        QTRY_COMPARE_WITH_TIMEOUT(codeOf(mio.get()), QStringLiteral("ok"), 15000);
        QCOMPARE(sessioni(), 0);
        QCOMPARE(Platform::auth().currentUser()->uid, c.user.uid);
    }

    // The link comes back to a server whose schema no longer fits this
    // build (restored to an older one, or upgraded past what this build may
    // write): nothing is written to it; the desktop keeps trying, and goes on
    // once the server fits again.
    void aReconnectionChecksTheSchemaAgain_data()
    {
        QTest::addColumn<QString>("funzione");
        QTest::addColumn<int>("valore");
        QTest::newRow("server restored to an older schema") << "schema_version" << PgStoreEngine::kSchemaVersion - 1;
        QTest::newRow("server no longer serving this build")
            << "desktop_min_version" << PgStoreEngine::kSchemaVersion + 1;
    }
    void aReconnectionChecksTheSchemaAgain()
    {
        QFETCH(QString, funzione);
        QFETCH(int, valore);
        const QString db = PgTestCluster::instance().newDatabase();
        auto &cluster = PgTestCluster::instance();
        QTemporaryDir dir;
        const auto chiudi = qScopeGuard([] { chiudiMotori(); });
        ManualClock orologio;
        Clock::setInstance(&orologio);
        const auto reale = qScopeGuard([] { Clock::setInstance(nullptr); });
        vt_test::installDeviceFakes();
        vt_test::await(registraMotoriServer(dir.path(), serverDiProva(db, dir.path())));
        const UserCredential c = vt_test::await(Platform::auth().createUserWithEmailAndPassword(
            QStringLiteral("ivo@esempio.it"), QStringLiteral("segreta-i")));
        const QString mio = QStringLiteral("users/%1/clienti_anagrafica/a").arg(c.user.uid);
        const QString prima = cluster.superuser(db, QStringLiteral("SELECT vt.%1()").arg(funzione)).join(QString());
        const auto imposta = [&](const QString &v) {
            cluster.superuser(db,
                              QStringLiteral("CREATE OR REPLACE FUNCTION vt.%1() RETURNS int LANGUAGE sql STABLE AS "
                                             "$$ SELECT %2 $$")
                                  .arg(funzione, v));
        };
        imposta(QString::number(valore));
        cluster.superuser(db,
                          QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename LIKE "
                                         "'vtu_%' OR usename LIKE 'vt_anon%'"));
        QTRY_COMPARE(codeOf(Platform::store().doc(mio).get()), QStringLiteral("unavailable"));
        for (int i = 0; i < 5; ++i) {
            orologio.advance(30000);
            QTest::qWait(100);
        }
        QCOMPARE(codeOf(Platform::store().doc(mio).set({{QStringLiteral("n"), 1}})), QStringLiteral("unavailable"));
        QCOMPARE(cluster
                     .superuser(db, QStringLiteral(
                                        "SELECT count(*) FROM vt.docs WHERE parent LIKE 'users/%/clienti_anagrafica'"))
                     .join(QString()),
                 QStringLiteral("0"));
        QVERIFY(Platform::auth().currentUser());

        imposta(prima);
        QTRY_VERIFY([&] {
            orologio.advance(30000);
            return Platform::store().link().connected;
        }());
        QCOMPARE(codeOf(Platform::store().doc(mio).set({{QStringLiteral("n"), 1}})), QStringLiteral("ok"));
    }

    // A server older than this build: the start-up page says it needs the
    // update, in Italian, and offers another try, the server settings (and
    // a way back from them) and the local data.
    void anOlderSchemaOffersTheWayBack()
    {
        const QString db = PgTestCluster::instance().newDatabase();
        PgTestCluster::instance().superuser(
            db, QStringLiteral("CREATE OR REPLACE FUNCTION vt.schema_version() RETURNS int LANGUAGE sql IMMUTABLE AS "
                               "$$ SELECT %1 $$")
                    .arg(PgStoreEngine::kSchemaVersion - 1));
        QTemporaryDir dir;
        const auto chiudi = qScopeGuard([] { chiudiMotori(); });
        vt_test::installDeviceFakes();
        try {
            vt_test::await(registraMotoriServer(dir.path(), serverDiProva(db, dir.path())));
            QFAIL("an older schema must be refused");
        } catch (const PlatformException &e) {
            QCOMPARE(e.code(), QStringLiteral("failed-precondition"));
        }
        chiudiMotori();

        InCorso<bool> avvio(avviaMotoriServer(dir.path(), serverDiProva(db, dir.path())));
        QTRY_VERIFY(dialogoServer());
        auto *testo = dialogoServer()->findChild<QLabel *>(QStringLiteral("vtDialogTesto"));
        QVERIFY2(testo->text().contains(QStringLiteral("aggiornare il server")), qPrintable(testo->text()));
        // The whole message shows: no line cut at the bottom.
        QTRY_VERIFY(testo->height() >= testo->heightForWidth(testo->width()));
        const QStringList bottoni{QStringLiteral("serverRiprova"), QStringLiteral("serverDatiLocali"),
                                  QStringLiteral("serverImpostazioni")};
        for (const QString &b : bottoni)
            QVERIFY2(dialogoServer()->findChild<QPushButton *>(b), qPrintable(b));

        dialogoServer()->findChild<QPushButton *>(QStringLiteral("serverImpostazioni"))->click();
        QWidget *pagina = nullptr;
        QTRY_VERIFY(pagina = [] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *p = w->findChild<QWidget *>(QStringLiteral("serverImpostazioniPagina")))
                    return p;
            return static_cast<QWidget *>(nullptr);
        }());
        QVERIFY(pagina->findChild<ServerCondivisoScreen *>());
        pagina->findChild<QPushButton *>(QStringLiteral("serverImpostazioniIndietro"))->click();
        QTRY_VERIFY(dialogoServer()); // the choice again
        QVERIFY(!avvio.finito());
        dialogoServer()->findChild<QPushButton *>(QStringLiteral("serverRiprova"))->click();
        QTRY_VERIFY(dialogoServer()); // still too old
        dialogoServer()->findChild<QPushButton *>(QStringLiteral("serverDatiLocali"))->click();
        QTRY_VERIFY(avvio.finito());
        QVERIFY(!avvio.errore);
        QCOMPARE(*avvio.esito, false);
    }

    // No answer, or a sign-up key the server refuses: the user picks
    // "Riprova" (another try, the same question) or "Usa i dati locali"
    // (the embedded engines, for this run; server.ini stays).
    void aServerThatCannotBeReachedOffersTheChoice_data()
    {
        QTest::addColumn<QString>("caso");
        QTest::addColumn<QString>("detto");
        QTest::addColumn<QString>("titolo");
        QTest::newRow("nobody at that address") << "indirizzo"
                                                << "non risponde"
                                                << "Server condiviso non raggiungibile";
        QTest::newRow("sign-up key refused") << "chiave"
                                             << "chiave di registrazione"
                                             << "Chiave di registrazione da controllare";
        QTest::newRow("no sign-up key") << "senza chiave"
                                        << "Manca la chiave"
                                        << "Chiave di registrazione da controllare";
        QTest::newRow("every connection taken") << "pieno"
                                                << "troppi collegamenti"
                                                << "Server condiviso occupato";
    }
    void aServerThatCannotBeReachedOffersTheChoice()
    {
        QFETCH(QString, caso);
        QFETCH(QString, detto);
        QFETCH(QString, titolo);
        QTemporaryDir dir;
        const auto chiudi = qScopeGuard([] { chiudiMotori(); });
        QTemporaryDir vuota;
        PgServerConfig server = serverDiProva(m_db, dir.path());
        if (caso == QLatin1String("indirizzo"))
            server.host = vuota.path();
        else if (caso == QLatin1String("chiave"))
            server.signUpKey = QStringLiteral("sbagliata");
        else if (caso == QLatin1String("senza chiave"))
            server.signUpKey.clear();
        // The sign-up role's connections all taken (by desktops or by anyone holding the key).
        const bool pieno = caso == QLatin1String("pieno");
        const QString limite =
            PgTestCluster::instance()
                .superuser(m_db, QStringLiteral("SELECT rolconnlimit FROM pg_roles WHERE rolname = '%1'")
                                     .arg(PgTestCluster::signUpRole(m_db)))
                .value(0);
        if (pieno)
            PgTestCluster::instance().superuser(
                m_db, QStringLiteral("ALTER ROLE %1 CONNECTION LIMIT 0").arg(PgTestCluster::signUpRole(m_db)));
        const auto libera = qScopeGuard([this, pieno, limite] {
            if (pieno)
                PgTestCluster::instance().superuser(
                    m_db,
                    QStringLiteral("ALTER ROLE %1 CONNECTION LIMIT %2").arg(PgTestCluster::signUpRole(m_db), limite));
        });
        server.save(dir.path());
        server = *PgServerConfig::load(dir.path());

        InCorso<bool> avvio(avviaMotoriServer(dir.path(), server));
        QTRY_VERIFY(dialogoServer());
        auto *testo = dialogoServer()->findChild<QLabel *>(QStringLiteral("vtDialogTesto"));
        QVERIFY(testo);
        QVERIFY2(testo->text().contains(detto), qPrintable(testo->text()));
        QCOMPARE(dialogoServer()->findChild<QLabel *>(QStringLiteral("vtDialogTitolo"))->text(), titolo);
        dialogoServer()->findChild<QPushButton *>(QStringLiteral("serverRiprova"))->click();
        QTRY_VERIFY(dialogoServer()); // asked again
        QVERIFY(!avvio.finito());
        dialogoServer()->findChild<QPushButton *>(QStringLiteral("serverDatiLocali"))->click();
        QTRY_VERIFY(avvio.finito());
        QVERIFY(!avvio.errore);
        QCOMPARE(*avvio.esito, false);
        // The embedded engines on this folder, the server still named.
        QVERIFY(QDir(dir.path()).exists(QStringLiteral("store")));
        QVERIFY(PgServerConfig::load(dir.path()));
        vt_test::await(Platform::auth().createUserWithEmailAndPassword(QStringLiteral("locale@esempio.it"),
                                                                       QStringLiteral("segreta-l")));
        QVERIFY(Platform::auth().currentUser());
    }

    // A server that answered with a refusal of this computer (no line of its
    // pg_hba.conf lets it in) is not called unreachable.
    void aComputerRefusedByTheServerIsNotCalledUnreachable()
    {
        const PlatformException rifiuto = PgConnection::connectRefusal(
            "28000", QStringLiteral("FATAL:  28000: no pg_hba.conf entry for host \"10.0.0.7\", user \"vt_anon\""),
            QStringLiteral("vt_anon"));
        QCOMPARE(titoloServerNonUsabile(rifiuto), QStringLiteral("Computer non abilitato sul server condiviso"));
        const PlatformException muto = PgConnection::connectRefusal(QByteArray(), QString(), QString());
        QCOMPARE(titoloServerNonUsabile(muto), QStringLiteral("Server condiviso non raggiungibile"));
    }

    // One Vantoro per data folder on the server too, until it closes.
    void theFolderIsHeldWhileOpen()
    {
        QTemporaryDir dir;
        const auto chiudi = qScopeGuard([] { chiudiMotori(); });
        vt_test::installDeviceFakes();
        vt_test::await(registraMotoriServer(dir.path(), serverDiProva(m_db, dir.path())));
        QLockFile altro(QDir(dir.path()).filePath(QStringLiteral("server.lock")));
        QVERIFY(!altro.tryLock(0));
        chiudiMotori();
        QVERIFY(altro.tryLock(0));
    }
};

VT_TEST(ServerCondivisoHostTest)
#include "tst_server_condiviso_host.moc"
