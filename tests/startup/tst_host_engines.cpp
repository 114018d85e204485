// The host's registration of the embedded engines and the whole start-up
// on them: every service reachable, the steps in order, the window shown,
// the store's rules following the signed-in user, one app per data folder.
#include "host/engines.h"

#include "auth/auth_client.h"
#include "device/app_info.h"
#include "device/keychain.h"
#include "device/preferences.h"
#include "error.h"
#include "functions/functions_client.h"
#include "main.h"
#include "objects/object_storage.h"
#include "platform.h"
#include "services/auth_service.h"
#include "store/document_store.h"
#include "store/local_store.h"
#include "test_await.h"
#include "test_registry.h"

#include <QTemporaryDir>
#include <QTest>

// The host program's own source, built into this test.
#include "host/engines.cpp"

using vt_test::codeOf;

// Runs the host's real engine registration against a temporary folder and checks what the app sees
// through Platform. One test drives the whole start-up to a visible window, one tries writes
// signed out and signed in, and one registers twice on the same folder. The tests share the
// process-wide Platform and store, so cleanup() takes both down after each test, and every test
// begins with its own registraMotori() call.
class HostEnginesTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup()
    {
        // Windows go first, while the store and the Platform services they may use are still in
        // place.
        for (QWidget *w : QApplication::topLevelWidgets())
            delete w;
        uninstallLocalStore();
        Platform::reset();
    }

    void startUpRunsInOrderOnTheEmbeddedEngines()
    {
        QTemporaryDir dir;
        registraMotori(dir.path());
        // The results are dropped: these calls pass as long as none of them throws.
        Platform::auth();
        Platform::functions();
        Platform::objects();
        Platform::googleSignIn();
        Platform::preferences();
        Platform::keychain();
        Platform::biometrics();
        Platform::fileDialogs();
        Platform::clipboard();
        Platform::urlOpener();
        Platform::share();
        QCOMPARE(Platform::appInfo().version(), BuildSettings::appVersion());

        QStringList steps;
        // The callback fills steps by reference, which holds because await() returns before steps
        // goes out of scope. Comparing the whole list catches a missing or repeated step as well
        // as a wrong order.
        vt_test::await(vantoro::avvio([&](const QString &s) { steps << s; }));
        QCOMPARE(steps, (QStringList{QStringLiteral("binding"), QStringLiteral("formati"), QStringLiteral("backend"),
                                     QStringLiteral("parametri"), QStringLiteral("versione"), QStringLiteral("indietro"),
                                     QStringLiteral("vista")}));
        QVERIFY(Platform::isInitialized());
        QVERIFY(vantoro::VantoroApp::instance());
        QVERIFY(vantoro::VantoroApp::instance()->isVisible());
        QCOMPARE(vantoro::VantoroApp::instance()->windowTitle(), QStringLiteral("Vantoro"));
    }

    void storeRulesFollowTheSignedInUser()
    {
        QTemporaryDir dir;
        registraMotori(dir.path());
        // Kept for both halves of the test: the same write must be refused with nobody signed in
        // and again with another user signed in.
        const DocumentReference mine = Platform::store().doc(QStringLiteral("users/qualcuno"));
        QCOMPARE(codeOf(mine.set({{QStringLiteral("x"), 1}})), QStringLiteral("permission-denied"));

        vt_test::await(AuthService::instance().register_(QStringLiteral("host@example.it"), QStringLiteral("segreta1"),
                                                         QStringLiteral("Host")));
        // Copied out while signed in, because the path is needed again after signOut().
        const QString uid = *AuthService::instance().uid();
        // The test never creates this document itself, so finding it shows that registration did.
        QVERIFY(vt_test::await(Platform::store().doc(QStringLiteral("users/") + uid).get()).exists());
        QCOMPARE(codeOf(mine.set({{QStringLiteral("x"), 1}})), QStringLiteral("permission-denied"));
        vt_test::await(AuthService::instance().signOut());
        // The user's own document is closed too once the session ends.
        QCOMPARE(codeOf(Platform::store().doc(QStringLiteral("users/") + uid).set({{QStringLiteral("x"), 1}})),
                 QStringLiteral("permission-denied"));
    }

    void oneAppPerDataFolder()
    {
        QTemporaryDir dir;
        registraMotori(dir.path());
        try {
            registraMotori(dir.path());
            // Reached only if the second call returns normally; an exception of another type would
            // escape the catch and fail the test as well.
            QFAIL("a second start on the same folder must be refused");
        } catch (const PlatformException &e) {
            QCOMPARE(e.code(), QStringLiteral("already-open"));
            QVERIFY(e.message().contains(QStringLiteral("già aperto")));
        }
    }
};

VT_TEST(HostEnginesTest)
#include "tst_host_engines.moc"
