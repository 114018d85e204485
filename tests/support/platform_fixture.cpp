/*
 * Builds the backend a test runs against: engines first, then the wrappers and callbacks that
 * point at them, then the registration with Platform, and the test user's sign-in last. The
 * fixture's own signIn() and signOut() go to the engine rather than the wrapper, so faults
 * scripted on auth don't stop them. Store and object storage learn the user through callbacks that
 * hold authentication weakly.
 */
#include "platform_fixture.h"

#include "auth/jwt.h"
#include "clock.h"
#include "error.h"
#include "platform.h"
#include "test_await.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>

QCoro::Task<std::optional<GoogleCredential>> FakeGoogleSignIn::signIn()
{
    // Takes precedence over answers and consumes none of them; each call fails until the test
    // clears failWith.
    if (!failWith.isEmpty())
        throw PlatformException(QStringLiteral("google_sign_in"), failWith);
    if (answers.empty())
        co_return std::nullopt;
    // A queued nullopt also reads as giving up, so a script can put a cancelled attempt between
    // two credentials.
    std::optional<GoogleCredential> next = answers.front();
    answers.pop_front();
    co_return next;
}

QCoro::Task<void> FakeGoogleSignIn::signOut()
{
    ++signOuts;
    co_return;
}

namespace vt_test {

PlatformFixture::PlatformFixture(PlatformFixtureOptions o) : options(std::move(o))
{
    LocalAuthOptions a;
    a.dataDir = m_dir.path();
    a.hashCost = QStringLiteral("min");
    a.linkPort = 0;
    a.googleClientId = options.googleClientId;
    authEngine = std::make_shared<LocalAuthEngine>(a);
    auth = std::make_shared<FaultyAuthClient>(authEngine);

    std::weak_ptr<FaultyAuthClient> weakAuth = auth;
    objectsEngine = std::make_shared<LocalObjectStorage>(m_dir.filePath(QStringLiteral("objects")),
                                                         [weakAuth]() -> std::optional<QString> {
                                                             auto a = weakAuth.lock();
                                                             const auto u = a ? a->currentUser() : std::nullopt;
                                                             return u ? std::optional<QString>(u->uid) : std::nullopt;
                                                         });
    objects = std::make_shared<FaultyObjectStorage>(objectsEngine);

    LocalBackendServices services;
    services.authEngine = authEngine;
    services.authClient = auth;
    // Callables get the bare storage engine, so faults set on objects->faults don't reach it
    // through them, while authClient is the wrapper.
    services.objects = objectsEngine;
    functionsEngine = std::make_shared<LocalFunctionsEngine>(services);
    functions = std::make_shared<FaultyFunctionsClient>(functionsEngine);
    google = std::make_shared<FakeGoogleSignIn>();

    connectStoreIdentity();
    device = installDeviceFakes();
    Platform::setAuth(auth);
    Platform::setGoogleSignIn(google);
    Platform::setFunctions(functions);
    Platform::setObjects(objects);

    // Only this sign-in sets uid; later signIn() and signOut() calls leave it unchanged.
    if (options.signIn)
        uid = signIn(options.email, options.password, options.emailVerified);
}

PlatformFixture::~PlatformFixture()
{
    // The store closes while authEngine is still alive. StoreFixture's destructor calls close()
    // again and finds its pointers already empty.
    store.close();
    Platform::reset();
}

void PlatformFixture::connectStoreIdentity()
{
    std::weak_ptr<LocalAuthEngine> weak = authEngine;
    // Replaces the identity StoreFixture::open() installs, which reads the store fixture's own
    // uid. reopen() builds a new engine with that one back. engine() ends the program on Postgres.
    store.engine().setIdentity([weak]() -> QString {
        const auto a = weak.lock();
        const auto user = a ? a->currentUser() : std::nullopt;
        return user ? user->uid : QString();
    });
}

QString PlatformFixture::signIn(const QString &email, const QString &password, bool emailVerified)
{
    QString id;
    try {
        id = vt_test::await(authEngine->signInWithEmailAndPassword(email, password)).user.uid;
    } catch (const PlatformException &e) {
        // Only an unknown account is created; a wrong password, for instance, reaches the caller.
        // The display name is set just at creation.
        if (e.code() != QLatin1String("user-not-found"))
            throw;
        id = vt_test::await(authEngine->createUserWithEmailAndPassword(email, password)).user.uid;
        vt_test::await(authEngine->updateDisplayName(options.displayName));
    }
    // False doesn't undo an earlier verification.
    if (emailVerified)
        authEngine->markEmailVerified(id);
    return id;
}

void PlatformFixture::signOut()
{
    vt_test::await(authEngine->signOut());
}

QString PlatformFixture::googleIdToken(const QString &subject, const QString &email, const QString &name) const
{
    // Taken from Clock, so a ManualClock can expire the token: issued at 1000, it ends at 4600.
    const qint64 now = Clock::instance().now().toSecsSinceEpoch();
    QJsonObject claims{{QStringLiteral("iss"), QStringLiteral("https://accounts.google.com")},
                       {QStringLiteral("aud"), options.googleClientId},
                       {QStringLiteral("sub"), subject},
                       {QStringLiteral("email"), email},
                       {QStringLiteral("email_verified"), true},
                       {QStringLiteral("iat"), now},
                       {QStringLiteral("exp"), now + 3600}};
    if (!name.isEmpty())
        claims.insert(QStringLiteral("name"), name);
    return googleShapedToken(claims);
}

QString googleShapedToken(const QJsonObject &claims)
{
    const QJsonObject header{{QStringLiteral("alg"), QStringLiteral("RS256")},
                             {QStringLiteral("kid"), QStringLiteral("chiave-di-prova")},
                             {QStringLiteral("typ"), QStringLiteral("JWT")}};
    // A plain digest stands in for the signature, so equal claims give equal tokens.
    const QByteArray firma = QCryptographicHash::hash(QJsonDocument(claims).toJson(), QCryptographicHash::Sha256);
    return QString::fromLatin1(jwt::base64Url(QJsonDocument(header).toJson(QJsonDocument::Compact)) + '.' +
                               jwt::base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact)) + '.' +
                               jwt::base64Url(firma));
}

} // namespace vt_test
