#pragma once
// The embedded engines on a QTemporaryDir, registered in Platform, with a
// test user signed in: the store (StoreFixture: App's store through its
// fault-injecting wrapper, the admin store for the local backend, the
// access rules asking the authentication engine who is signed in),
// authentication, callables (the local backend), object storage, fake
// device services and a scripted Google sign-in. Auth, callables and
// objects go through fault-injecting wrappers (auth->faults,
// functions->faults, objects->faults). The clock is the caller's business
// (install a ManualClock before building the fixture to drive time-outs and
// link expiry).
//
//   vt_test::PlatformFixture fx;             // signed in; fx.uid
//   AuthService::instance().uid();           // == fx.uid
//   fx.store.put("users/" + fx.uid + "/meta/x", {...});
//   fx.functions->faults.fail("companyLookup", "unavailable");
#include "auth/local_auth_engine.h"
#include "device_fakes.h"
#include "faulty_engines.h"
#include "functions/local_functions_engine.h"
#include "objects/local_object_storage.h"
#include "store_fixture.h"

#include <QJsonObject>
#include <QTemporaryDir>

#include <deque>

// Google sign-in without a browser: answers the scripted credentials in
// order; an empty queue answers "the user gave up".
class FakeGoogleSignIn : public GoogleSignIn {
public:
    QCoro::Task<std::optional<GoogleCredential>> signIn() override;
    QCoro::Task<void> signOut() override;
    std::deque<std::optional<GoogleCredential>> answers;
    QString failWith; // signIn throws "google_sign_in/<code>"
    int signOuts = 0;
};

namespace vt_test {

// A token shaped like Google's ID tokens (RS256 header, a made-up
// signature): what arrives over TLS from Google's token endpoint, whose
// claims and algorithm the engine checks.
QString googleShapedToken(const QJsonObject &claims);

struct PlatformFixtureOptions {
    bool signIn = true;
    QString email = QStringLiteral("utente.test@vantoro.it");
    QString password = QStringLiteral("password-test");
    QString displayName = QStringLiteral("Utente Test");
    bool emailVerified = true;
    QString googleClientId = QStringLiteral("vantoro-test.apps.googleusercontent.com");
};

class PlatformFixture {
public:
    explicit PlatformFixture(PlatformFixtureOptions options = {});
    ~PlatformFixture();
    PlatformFixture(const PlatformFixture &) = delete;
    PlatformFixture &operator=(const PlatformFixture &) = delete;

    QString dataDir() const { return m_dir.path(); }
    // Rewires the store's access rules to the signed-in user (after store.reopen()).
    void connectStoreIdentity();

    // Creates (when needed) and signs in an account; answers its uid.
    QString signIn(const QString &email, const QString &password, bool emailVerified = true);
    void signOut();
    // A Google ID token the engine accepts (our client id, valid for an hour).
    QString googleIdToken(const QString &subject, const QString &email, const QString &name = {}) const;

private:
    QTemporaryDir m_dir;

public:
    PlatformFixtureOptions options;
    StoreFixture store;
    std::shared_ptr<LocalAuthEngine> authEngine;
    std::shared_ptr<FaultyAuthClient> auth;
    std::shared_ptr<LocalObjectStorage> objectsEngine;
    std::shared_ptr<FaultyObjectStorage> objects;
    std::shared_ptr<LocalFunctionsEngine> functionsEngine;
    std::shared_ptr<FaultyFunctionsClient> functions;
    std::shared_ptr<FakeGoogleSignIn> google;
    DeviceFakes device;
    // The signed-in test user's uid ("" when signed out at start).
    QString uid;
};

} // namespace vt_test
