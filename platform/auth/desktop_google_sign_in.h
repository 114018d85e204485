#pragma once
// Google sign-in for the desktop (the OAuth 2.0 flow for installed apps):
// the system browser opens Google's page, Google redirects to a one-shot
// listener on 127.0.0.1, and the code is exchanged with PKCE (S256) and a
// nonce the ID token must carry back. The request carries our own random
// state; a callback with another state (an error one too) is ignored, since
// any local program can call the listener. Only https endpoints and RS256
// ID tokens are accepted. Only the host and tests include it.
#include "auth_client.h"

#include <QUrl>

struct GoogleSignInConfig {
    QString clientId;     // empty: Google sign-in unavailable
    QString clientSecret; // Google's desktop clients have a non-secret one
    QUrl authorizationUrl;
    QUrl tokenUrl;
    qint64 answerTimeoutMs = 5 * 60 * 1000; // the browser page left unanswered: cancelled
    // The endpoints must be https; tests set this to talk to a stand-in on
    // 127.0.0.1 over plain http (loopback only).
    bool allowLoopbackHttp = false;

    static GoogleSignInConfig fromSettings();
};

class VT_PLATFORM_EXPORT DesktopGoogleSignIn : public GoogleSignIn {
public:
    explicit DesktopGoogleSignIn(GoogleSignInConfig config = GoogleSignInConfig::fromSettings());
    QCoro::Task<std::optional<GoogleCredential>> signIn() override;
    // Nothing is kept between sign-ins, so nothing to forget.
    QCoro::Task<void> signOut() override;

private:
    GoogleSignInConfig m_config;
};
