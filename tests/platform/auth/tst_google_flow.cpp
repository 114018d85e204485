// The desktop Google sign-in (browser, loopback redirect, PKCE, nonce)
// against a fake authorization server on 127.0.0.1.
#include "auth/desktop_google_sign_in.h"
#include "auth/local_auth_engine.h"
#include "device_fakes.h"
#include "error.h"
#include "fake_google_server.h"
#include "platform.h"
#include "test_await.h"
#include "test_registry.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Drives DesktopGoogleSignIn from end to end inside one process, then hands its credential to a
// LocalAuthEngine. init() starts a FakeGoogleServer and makes the fake URL opener issue a real
// GET, so an opened page travels to the server and back to the app's loopback address. config()
// points both endpoints at that server, so it can only be called once init() has run. signIn()
// turns the outcome into an optional plus an error code, which is how the tests tell success,
// cancel and failure apart. A test picks the server's behaviour through its mode before calling
// signIn(), and reads afterwards what the server and the opener recorded.
const QString kClient = QStringLiteral("client-42.apps.googleusercontent.com");
}

class GoogleFlowTest : public QObject {
    Q_OBJECT

private:
    // Made anew for each test, so mode, authorizeQuery and verifierMatched never carry over from
    // one case to the next.
    std::unique_ptr<FakeGoogleServer> m_google;
    vt_test::DeviceFakes m_fakes;
    QNetworkAccessManager m_browser;

    GoogleSignInConfig config(const QString &clientId = kClient)
    {
        GoogleSignInConfig c;
        c.clientId = clientId;
        c.clientSecret = QStringLiteral("desktop-secret");
        c.authorizationUrl = m_google->url(QStringLiteral("/authorize"));
        c.tokenUrl = m_google->url(QStringLiteral("/token"));
        // Without this the http URLs set just above would be refused with "unavailable", as the
        // last row of onlyHttpsEndpoints shows.
        c.allowLoopbackHttp = true; // the stand-in answers plain http on 127.0.0.1
        return c;
    }

    // Returns nullopt in two cases: the flow gave no credential without throwing (a cancel, error
    // left untouched), or it threw a PlatformException, whose code goes to error. Callers must
    // look at error to tell them apart.
    std::optional<GoogleCredential> signIn(GoogleSignInConfig c, QString *error = nullptr)
    {
        // Lives until await() returns, so the object outlasts the task it started.
        DesktopGoogleSignIn google(std::move(c));
        try {
            return vt_test::await(google.signIn());
        } catch (const PlatformException &e) {
            if (error)
                *error = e.code();
        }
        return std::nullopt;
    }

private slots:
    void init()
    {
        m_google = std::make_unique<FakeGoogleServer>(kClient);
        m_fakes = vt_test::installDeviceFakes();
        // The "browser": follows the page, whose answer redirects to the app.
        m_fakes.urlOpener->onOpen = [this](const QUrl &url) {
            // Only starts the request; the answer comes later from the event loop, while signIn()
            // is waiting. The reply deletes itself once finished, as nobody keeps the pointer.
            QNetworkReply *r = m_browser.get(QNetworkRequest(url));
            connect(r, &QNetworkReply::finished, r, &QObject::deleteLater);
        };
    }
    void cleanup()
    {
        Platform::reset();
        m_google.reset();
    }

    void signsInWithPkceAndNonce()
    {
        const auto cred = signIn(config());
        QVERIFY(cred);
        QCOMPARE(cred->accessToken, QStringLiteral("ya29.token"));
        // A single page opened, and in an external browser rather than inside the app.
        QCOMPARE(m_fakes.urlOpener->opened.size(), 1);
        QVERIFY(m_fakes.urlOpener->opened[0].mode == LaunchMode::ExternalApplication);

        const QUrlQuery &a = m_google->authorizeQuery;
        QCOMPARE(a.queryItemValue(QStringLiteral("client_id")), kClient);
        // With S256 the browser URL carries only a hash of the verifier. The verifier itself goes
        // to the token endpoint, where the server compares the two and sets verifierMatched.
        QCOMPARE(a.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("S256"));
        // Our own state: 32 random bytes, not Qt's short clock-seeded one.
        QCOMPARE(a.queryItemValue(QStringLiteral("state")).size(), 43);
        // The redirect address is percent-encoded inside the query, so it is fully decoded before
        // being parsed as a URL of its own.
        QVERIFY(QUrl(a.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded)).host() ==
                QStringLiteral("127.0.0.1"));
        QVERIFY(m_google->verifierMatched);

        // The local engine takes the credential and links the Google account.
        QTemporaryDir dir;
        LocalAuthOptions o;
        o.dataDir = dir.path();
        o.hashCost = QStringLiteral("min");
        o.serveLinks = false;
        // Must equal the client id used for the sign-in: the engine refuses an ID token issued to
        // another audience.
        o.googleClientId = kClient;
        LocalAuthEngine auth(o);
        const UserCredential user = vt_test::await(auth.signInWithGoogleCredential(*cred));
        QCOMPARE(user.user.email, std::optional<QString>(QStringLiteral("giulia@gmail.com")));
        QCOMPARE(user.user.providerIds, QStringList{AuthProviders::google});
    }

    void refusalIsACancel()
    {
        // The user says no on Google's page: no credential, and no error code to show either.
        m_google->mode = FakeGoogleServer::Mode::Refuse;
        QString error;
        QVERIFY(!signIn(config(), &error));
        QVERIFY(error.isEmpty());
    }

    void forgedCallbackIsIgnored()
    {
        // Another local program calls the loopback address with an error
        // before Google's answer: without our state it changes nothing.
        m_google->mode = FakeGoogleServer::Mode::ForgedCallback;
        // Also an assertion: the test fails if this warning never arrives, so the forged call is
        // known to have reached the app.
        QTest::ignoreMessage(QtWarningMsg, "[login] risposta a Google ignorata: stato diverso");
        QString error;
        const auto cred = signIn(config(), &error);
        QVERIFY2(cred, qPrintable(error));
        QCOMPARE(cred->accessToken, QStringLiteral("ya29.token"));
    }

    void failures_data()
    {
        // The mode travels as an int and is cast back in failures(), so the enum needs no
        // meta-type registration.
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("clientId");
        QTest::addColumn<QString>("code");
        // The server would grant this one, so only the empty client id can explain the failure.
        QTest::newRow("no client identity configured")
            << int(FakeGoogleServer::Mode::Grant) << QString() << "unavailable";
        QTest::newRow("code exchange refused") << int(FakeGoogleServer::Mode::BadGrant) << kClient << "sign_in_failed";
        QTest::newRow("ID token for another request")
            << int(FakeGoogleServer::Mode::WrongNonce) << kClient << "sign_in_failed";
        QTest::newRow("ID token not signed with RS256")
            << int(FakeGoogleServer::Mode::Hs256Token) << kClient << "sign_in_failed";
    }
    void failures()
    {
        QFETCH(int, mode);
        QFETCH(QString, clientId);
        QFETCH(QString, code);
        m_google->mode = FakeGoogleServer::Mode(mode);
        QString error;
        QVERIFY(!signIn(config(clientId), &error));
        QCOMPARE(error, code);
        // A missing client id is noticed before the browser opens; the other rows fail only after
        // the page was visited.
        if (clientId.isEmpty())
            QVERIFY(m_fakes.urlOpener->opened.isEmpty());
    }

    void onlyHttpsEndpoints_data()
    {
        QTest::addColumn<QUrl>("authorization");
        QTest::addColumn<QUrl>("token");
        QTest::addColumn<bool>("loopbackAllowed");
        QTest::newRow("plain http authorization page") << QUrl("http://accounts.google.com/o/oauth2/v2/auth")
                                                       << QUrl("https://oauth2.googleapis.com/token") << false;
        QTest::newRow("plain http token endpoint") << QUrl("https://accounts.google.com/o/oauth2/v2/auth")
                                                   << QUrl("http://oauth2.googleapis.com/token") << false;
        // The flag lifts the https rule for the loopback address alone, not for other hosts.
        QTest::newRow("plain http off the loopback, even in tests")
            << QUrl("http://accounts.google.com/o/oauth2/v2/auth") << QUrl("http://oauth2.googleapis.com/token")
            << true;
        // Empty URLs mean "keep those of config()": the fake server's own http addresses, this
        // time with the flag off.
        QTest::newRow("the loopback stand-in outside tests") << QUrl() << QUrl() << false;
    }
    void onlyHttpsEndpoints()
    {
        QFETCH(QUrl, authorization);
        QFETCH(QUrl, token);
        QFETCH(bool, loopbackAllowed);
        GoogleSignInConfig c = config();
        if (!authorization.isEmpty()) {
            c.authorizationUrl = authorization;
            c.tokenUrl = token;
        }
        c.allowLoopbackHttp = loopbackAllowed;
        QString error;
        QVERIFY(!signIn(c, &error));
        QCOMPARE(error, QStringLiteral("unavailable"));
        // Both endpoints are checked up front: even a bad token URL, used only after the browser
        // step, stops the flow before a page opens.
        QVERIFY(m_fakes.urlOpener->opened.isEmpty());
    }
};

// The .moc include has to follow, because the Q_OBJECT class is defined in this .cpp and its slots
// are found through the generated meta-object.
VT_TEST(GoogleFlowTest)
#include "tst_google_flow.moc"
