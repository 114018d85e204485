// The host's registration of the embedded engines and the whole start-up
// on them: every service reachable, the steps in order, the window shown,
// the store's rules following the signed-in user, one app per data folder
// (a second one told so in the app's theme), the engines torn down in order
// at the end.
#include "host/engines.h"

#include "auth/auth_client.h"
#include "clock.h"
#include "device/app_info.h"
#include "device/keychain.h"
#include "device/preferences.h"
#include "error.h"
#include "functions/functions_client.h"
#include "main.h"
#include "objects/object_storage.h"
#include "platform.h"
#include "services/accesso/auth_service.h"
#include "store/document_store.h"
#include "store/local_store.h"
#include "store_fixture.h"
#include "test_await.h"
#include "test_background.h"
#include "test_registry.h"

#include "theme/vantoro_theme.h"
#include "widgets/glass.h"
#include "widgets/vt_dialog.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// The host program's own sources, built into this test.
#include "host/applicazione.cpp"
#include "host/avvio_server.cpp"
#include "host/engines.cpp"
#include "host/gia_aperto.cpp"
#include "host/istanza_unica.cpp"
#include "host/server_auth.cpp"

using vt_test::codeOf;

class HostEnginesTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup()
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            delete w;
        uninstallLocalStore();
        Platform::reset();
    }

    void startUpRunsInOrderOnTheEmbeddedEngines()
    {
        QTemporaryDir dir;
        registraMotori(dir.path());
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
        vt_test::await(vantoro::avvio([&](const QString &s) { steps << s; }));
        QCOMPARE(steps, (QStringList{QStringLiteral("binding"), QStringLiteral("formati"), QStringLiteral("backend"),
                                     QStringLiteral("parametri"), QStringLiteral("versione"),
                                     QStringLiteral("indietro"), QStringLiteral("vista")}));
        QVERIFY(Platform::isInitialized());
        QVERIFY(vantoro::VantoroApp::instance());
        QVERIFY(vantoro::VantoroApp::instance()->isVisible());
        QCOMPARE(vantoro::VantoroApp::instance()->windowTitle(), QStringLiteral("Vantoro"));
    }

    // One main window, which keeps the frame it was given once the app's view
    // is in it and shown; closing it, the last window, ends the program.
    void theOneWindowKeepsItsFrameAndClosingItEnds()
    {
        const QString nome = QApplication::applicationName();
        const QString organizzazione = QApplication::organizationName();
        const auto restore = qScopeGuard([&] {
            QApplication::setApplicationName(nome);
            QApplication::setOrganizationName(organizzazione);
            QApplication::setQuitOnLastWindowClosed(true);
        });
        QApplication::setQuitOnLastWindowClosed(false);
        configuraApplicazione();
        QVERIFY(QApplication::quitOnLastWindowClosed());
        QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("vantoro"));
        QVERIFY(!QApplication::windowIcon().isNull());

        QTemporaryDir dir;
        registraMotori(dir.path());
        vt_test::await(vantoro::avvio());
        QList<vantoro::VantoroApp *> finestre;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *app = dynamic_cast<vantoro::VantoroApp *>(w))
                finestre << app;
        QCOMPARE(finestre.size(), 1);
        QPointer<vantoro::VantoroApp> window = finestre.first();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(window->size(), QSize(1280, 820));

        QTimer::singleShot(0, window, &QWidget::close);
        QTimer guard; // not closed: fail, not hang
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(2); });
        guard.start(20000);
        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(!window); // closed and deleted
        chiudiMotori();
    }

    void storeRulesFollowTheSignedInUser()
    {
        QTemporaryDir dir;
        registraMotori(dir.path());
        const DocumentReference mine = Platform::store().doc(QStringLiteral("users/qualcuno"));
        QCOMPARE(codeOf(mine.set({{QStringLiteral("x"), 1}})), QStringLiteral("permission-denied"));

        vt_test::await(AuthService::instance().register_(QStringLiteral("host@example.it"), QStringLiteral("segreta1"),
                                                         QStringLiteral("Host")));
        const QString uid = *AuthService::instance().uid();
        QVERIFY(vt_test::await(Platform::store().doc(QStringLiteral("users/") + uid).get()).exists());
        QCOMPARE(codeOf(mine.set({{QStringLiteral("x"), 1}})), QStringLiteral("permission-denied"));
        vt_test::await(AuthService::instance().signOut());
        QCOMPARE(codeOf(Platform::store().doc(QStringLiteral("users/") + uid).set({{QStringLiteral("x"), 1}})),
                 QStringLiteral("permission-denied"));
    }

    void quittingTearsTheEnginesDownInOrder()
    {
        QApplication::setQuitOnLastWindowClosed(false); // the test's own loops go on
        const auto restore = qScopeGuard([] { QApplication::setQuitOnLastWindowClosed(true); });
        QTemporaryDir dir;
        const QStringList before = QSqlDatabase::connectionNames();
        registraMotori(dir.path());
        vt_test::await(vantoro::avvio());
        vt_test::await(AuthService::instance().register_(QStringLiteral("fine@example.it"), QStringLiteral("segreta1"),
                                                         QStringLiteral("Fine")));
        StreamRecorder<QuerySnapshot> live(
            Platform::store()
                .collection(QStringLiteral("users/%1/notifiche").arg(*AuthService::instance().uid()))
                .snapshots());
        live.settle();
        QVERIFY(QSqlDatabase::connectionNames().size() > before.size());
        QPointer<vantoro::VantoroApp> window = vantoro::VantoroApp::instance();
        QVERIFY(window);
        window->close();

        chiudiMotori();
        QVERIFY(!window);
        // The account database is closed now, while Qt is all there.
        QCOMPARE(QSqlDatabase::connectionNames(), before);
        QVERIFY_THROWS_EXCEPTION(PlatformException, Platform::store());
        QVERIFY_THROWS_EXCEPTION(PlatformException, Platform::auth());
        live.settle();
        QCOMPARE(live.done, 1); // the live streams ended
        // The data folder is free for the next start.
        registraMotori(dir.path());
        chiudiMotori();
    }

    void secondInstanceSaysSoInTheAppTheme()
    {
        QApplication::setQuitOnLastWindowClosed(false);
        const auto restore = qScopeGuard([] { QApplication::setQuitOnLastWindowClosed(true); });
        const QString message = QStringLiteral("Vantoro è già aperto su questa cartella dei dati (/tmp/<b>x</b>). "
                                               "Chiudi l'altra finestra di Vantoro e riprova.");
        QPointer<QWidget> window = mostraGiaAperto(message);
        QVERIFY(window && window->isVisible());
        QCOMPARE(window->objectName(), QStringLiteral("giaAperto"));
        QVERIFY(qobject_cast<GlassBackground *>(window.data()));
        for (QWidget *w : QApplication::topLevelWidgets())
            QVERIFY2(!qobject_cast<QMessageBox *>(w), "no system dialog");
        const VtTheme theme = VtTheme::dark();
        QCOMPARE(qApp->styleSheet(), theme.styleSheet);
        QCOMPARE(window->palette().color(QPalette::Window), theme.palette.color(QPalette::Window));

        auto *dialog = window->findChild<VtDialog *>(QStringLiteral("giaApertoDialogo"));
        QVERIFY(dialog && dialog->aperto());
        auto *text = dialog->findChild<QLabel *>(QStringLiteral("vtDialogTesto"));
        QVERIFY(text);
        QCOMPARE(text->text(), message);
        QCOMPARE(text->textFormat(), Qt::PlainText);
        auto *ok = dialog->findChild<QPushButton *>(QStringLiteral("giaApertoOk"));
        QVERIFY(ok);
        QCOMPARE(ok->text(), QStringLiteral("OK"));
        ok->click();
        QTRY_VERIFY(!window); // closed, and so the program ends
    }

    // A second start that finds nobody answering falls back to the message;
    // the socket is the user's own and per data folder.
    void aSecondStartWithoutAnswer()
    {
        QTemporaryDir dir;
        QTemporaryDir altra;
        QVERIFY(!vt_test::await(istanza_unica::chiediDiMostrarsi(dir.path(), 0, 200)));
        QVERIFY(istanza_unica::percorsoSocket(dir.path()) != istanza_unica::percorsoSocket(altra.path()));
        QVERIFY(istanza_unica::percorsoSocket(dir.path())
                    .startsWith(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)));
        QLocalServer *server = istanza_unica::ascolta(dir.path(), this);
        QVERIFY(server->isListening());
        QVERIFY(QFile::permissions(istanza_unica::percorsoSocket(dir.path())) & QFileDevice::ReadOwner);
        QVERIFY(!(QFile::permissions(istanza_unica::percorsoSocket(dir.path())) & QFileDevice::ReadOther));
        // Anything but the one request is dropped unanswered.
        QLocalSocket s;
        s.connectToServer(istanza_unica::percorsoSocket(dir.path()));
        QVERIFY(s.waitForConnected(2000));
        s.write("cancella tutto\n");
        QTRY_VERIFY(s.state() == QLocalSocket::UnconnectedState);
        QVERIFY(s.readAll().isEmpty());
        delete server;
    }

    // The first program holds the folder but does not listen yet: a second
    // start tries again for a moment, and the window comes to the front as
    // soon as it listens; nobody listening at all ends in the message.
    void aSecondStartWaitsForTheFirstToListen()
    {
        ManualClock clock;
        Clock::setInstance(&clock);
        const auto ripristina = qScopeGuard([] { Clock::setInstance(nullptr); });
        QTemporaryDir dir;
        auto esito = vt_test::avvia(istanza_unica::chiediDiMostrarsi(dir.path()));
        clock.advance(istanza_unica::kPassoMs * 3);
        QVERIFY(!esito->has_value());
        QLocalServer *server = istanza_unica::ascolta(dir.path(), this);
        clock.advance(istanza_unica::kPassoMs);
        QVERIFY(vt_test::finche([&] { return esito->has_value(); }));
        QVERIFY(**esito);
        delete server;

        QTemporaryDir vuota;
        auto nessuno = vt_test::avvia(istanza_unica::chiediDiMostrarsi(vuota.path()));
        clock.advance(istanza_unica::kPazienzaMs - istanza_unica::kPassoMs);
        QVERIFY(!nessuno->has_value());
        clock.advance(istanza_unica::kPassoMs);
        QVERIFY(nessuno->has_value());
        QVERIFY(!**nessuno);
    }

    void oneAppPerDataFolder()
    {
        QTemporaryDir dir;
        registraMotori(dir.path());
        try {
            registraMotori(dir.path());
            QFAIL("a second start on the same folder must be refused");
        } catch (const PlatformException &e) {
            QCOMPARE(e.code(), QStringLiteral("already-open"));
            QVERIFY(e.message().contains(QStringLiteral("già aperto")));
        }
    }
    // server.ini picks the engine: absent or "embedded" the embedded one; a
    // folder set for the shared server, or a wrong file, stops the start with
    // its message and leaves the folder free.
    void theEngineComesFromServerIni_data()
    {
        QTest::addColumn<QString>("ini");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("said");
        QTest::newRow("embedded named") << "[server]\nengine=embedded\n"
                                        << "ok"
                                        << "";
        QTest::newRow("shared server") << "[server]\nengine=postgres\nhost=/run/postgresql\ndbname=vantoro\n"
                                       << "failed-precondition"
                                       << "server.ini";
        QTest::newRow("unknown engine") << "[server]\nengine=oracolo\n"
                                        << "failed-precondition"
                                        << "oracolo";
        QTest::newRow("remote server without its CA") << "[server]\nengine=postgres\nhost=libri.studio.lan\n"
                                                      << "failed-precondition"
                                                      << "certificato";
    }
    void theEngineComesFromServerIni()
    {
        QFETCH(QString, ini);
        QFETCH(QString, code);
        QFETCH(QString, said);
        QTemporaryDir dir;
        // The engines close (and free their lock) before the folder goes.
        const auto close = qScopeGuard([] {
            uninstallLocalStore();
            Platform::reset();
        });
        QFile file(QDir(dir.path()).filePath(QStringLiteral("server.ini")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(ini.toUtf8());
        file.close();
        QString got = QStringLiteral("ok");
        try {
            registraMotori(dir.path());
        } catch (const PlatformException &e) {
            got = e.code();
            QVERIFY2(e.message().contains(said), qPrintable(e.message()));
        }
        QCOMPARE(got, code);
        if (code == QLatin1String("ok"))
            return;
        QVERIFY(!QDir(dir.path()).exists(QStringLiteral("store")));
        // Without the file the same folder opens on the embedded engine.
        QVERIFY(file.remove());
        registraMotori(dir.path());
        Platform::auth();
    }
};

VT_TEST(HostEnginesTest)
#include "tst_host_engines.moc"
