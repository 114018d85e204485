/*
 * Signs a user in with Google through the system browser, using the OAuth authorization-code flow
 * with PKCE and a loopback listener for the answer. signIn() sets up the flow, starts it and
 * suspends on a shared Outcome. The flow's signals, the watch on the token exchange, a failed
 * browser launch and a timer all report to finish(), and the first one decides and wakes the
 * coroutine. The result is a credential, an empty value for a refusal or a timeout, or a
 * PlatformException. State, verifier and nonce are drawn anew for each attempt.
 */
#include "desktop_google_sign_in.h"

#include "../clock.h"
#include "../device/url_opener.h"
#include "../error.h"
#include "../platform.h"
#include "../settings.h"
#include "../spawn.h"
#include "jwt.h"
#include "platform/log_categorie.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QOAuth2AuthorizationCodeFlow>
#include <QOAuthHttpServerReplyHandler>
#include <QOAuthOobReplyHandler>
#include <QTimer>

#include <sodium.h>

#include <coroutine>

namespace {

const QString kPluginDesktopGoogleSignIn = QStringLiteral("google_sign_in");

// 32 bytes need 43 base64 characters, which is also the shortest verifier PKCE accepts; a smaller
// buffer would make the verifier invalid.
QString randomToken()
{
    QByteArray raw(32, '\0');
    randombytes_buf(raw.data(), size_t(raw.size()));
    return QString::fromLatin1(jwt::base64Url(raw));
}

} // namespace

// Named, not anonymous: a coroutine frame or a class outside this namespace
// holds it, and in a unity batch those may not hold a type of the anonymous one.
namespace detail_desktop_google_sign_in {
// The first of: granted, an error, the time limit.
struct Outcome {
    // Refused and TimedOut end in an empty result, Failed and NetworkFailed in an exception.
    enum Kind { Pending, Granted, Refused, Failed, NetworkFailed, TimedOut } kind = Pending;
    QString detail;
    // Null until signIn() suspends; an outcome that comes earlier is picked up by await_ready()
    // instead.
    std::coroutine_handle<> waiter;
    Clock::TimerId timer = 0;

    // Later calls do nothing, so sources may report in whatever order they fire. kind and detail
    // are set before the resume because the woken coroutine reads them.
    void finish(Kind k, QString d = {})
    {
        if (kind != Pending)
            return;
        kind = k;
        detail = std::move(d);
        Clock::instance().cancel(timer);
        // The handle is cleared first, and no member is touched after resume(): the coroutine may
        // run to its end and drop its share of this object. Callers hold their own shared_ptr
        // during the call.
        if (auto h = std::exchange(waiter, {}))
            h.resume();
    }
};

// A plain pointer: GCC 12 destroys a co_await temporary twice when it is
// ready at once, which a shared_ptr member does not survive.
struct OutcomeAwaiter {
    Outcome *st;
    bool await_ready() const noexcept { return st->kind != Outcome::Pending; }
    void await_suspend(std::coroutine_handle<> h) noexcept { st->waiter = h; }
    void await_resume() const noexcept {}
};
} // namespace detail_desktop_google_sign_in
using detail_desktop_google_sign_in::Outcome;
using detail_desktop_google_sign_in::OutcomeAwaiter;

namespace {

// The flow's reply handler: hands on only the loopback callbacks that
// carry our state. Qt 6.4 acts on an "error" callback before it looks at
// the state, so a forged one would end the sign-in. The token exchange is
// read as by the plain handler.
class StateCheckingHandler : public QOAuthOobReplyHandler {
public:
    StateCheckingHandler(QOAuthHttpServerReplyHandler *loopback, QString state, QObject *parent)
        : QOAuthOobReplyHandler(parent), m_loopback(loopback), m_state(std::move(state))
    {
        // A callback without a state compares as an empty string and is ignored too. The sign-in
        // then stays pending, so the genuine answer can still complete it.
        QObject::connect(loopback, &QAbstractOAuthReplyHandler::callbackReceived, this,
                         [this](const QVariantMap &values) {
                             if (values.value(QStringLiteral("state")).toString() != m_state) {
                                 qCWarning(lcAuth).noquote() << "[login] risposta a Google ignorata: stato diverso";
                                 return;
                             }
                             emit callbackReceived(values);
                         });
    }
    // The redirect address must name the port the loopback listener obtained, which the base class
    // does not know.
    QString callback() const override { return m_loopback->callback(); }

private:
    QOAuthHttpServerReplyHandler *m_loopback;
    QString m_state;
};

bool endpointAllowed(const QUrl &url, bool allowLoopbackHttp)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    return allowLoopbackHttp && url.scheme() == QLatin1String("http") && QHostAddress(url.host()).isLoopback();
}

// Parameters are taken by value because the coroutine outlives the signal handler that starts it.
// A successful launch reports nothing; the wait goes on until the callback or the time limit.
QCoro::Task<void> openInBrowser(QUrl url, std::shared_ptr<Outcome> st)
{
    const bool opened = co_await Platform::urlOpener().open(url, LaunchMode::ExternalApplication);
    if (!opened)
        st->finish(Outcome::Failed, QStringLiteral("browser non avviato"));
}

} // namespace

// The loopback permission and the time limit are not read from the settings and keep the struct's
// defaults.
GoogleSignInConfig GoogleSignInConfig::fromSettings()
{
    GoogleSignInConfig c;
    c.clientId = BuildSettings::googleClientId();
    c.clientSecret = BuildSettings::googleClientSecret();
    c.authorizationUrl = QUrl(BuildSettings::googleAuthUrl());
    c.tokenUrl = QUrl(BuildSettings::googleTokenUrl());
    return c;
}

DesktopGoogleSignIn::DesktopGoogleSignIn(GoogleSignInConfig config) : m_config(std::move(config)) {}

QCoro::Task<std::optional<GoogleCredential>> DesktopGoogleSignIn::signIn()
{
    if (m_config.clientId.isEmpty())
        throw PlatformException(kPluginDesktopGoogleSignIn, QStringLiteral("unavailable"),
                                QStringLiteral("Accesso con Google non configurato in questa versione."));

    // Both are checked before anything opens, since the code, the verifier and the client secret
    // travel to the token address.
    if (!endpointAllowed(m_config.authorizationUrl, m_config.allowLoopbackHttp) ||
        !endpointAllowed(m_config.tokenUrl, m_config.allowLoopbackHttp))
        throw PlatformException(
            kPluginDesktopGoogleSignIn, QStringLiteral("unavailable"),
            QStringLiteral("Accesso con Google non disponibile: indirizzi del servizio non sicuri."));

    // The coroutine can be resumed from inside one of the flow's own signals, so deleting the flow
    // directly on the way out would destroy an object still in use. The handlers and the network
    // manager are its children and go with it.
    std::unique_ptr<QOAuth2AuthorizationCodeFlow, void (*)(QObject *)> flow(new QOAuth2AuthorizationCodeFlow,
                                                                            [](QObject *o) { o->deleteLater(); });
    // Port 0 asks the system for a free one, so two attempts do not compete for a fixed port.
    auto *handler = new QOAuthHttpServerReplyHandler(QHostAddress::LocalHost, 0, flow.get());
    if (!handler->isListening())
        throw PlatformException(kPluginDesktopGoogleSignIn, QStringLiteral("sign_in_failed"),
                                QStringLiteral("Impossibile ricevere la risposta di Google su questo computer."));
    handler->setCallbackText(QStringLiteral("Accesso completato: puoi chiudere questa pagina e tornare a Vantoro."));
    // Our own state: Qt 6.4's default is short and drawn from a clock-seeded generator.
    const QString state = randomToken();
    // The flow sends this value and StateCheckingHandler compares against it, so both must get the
    // same string.
    flow->setState(state);
    flow->setReplyHandler(new StateCheckingHandler(handler, state, flow.get()));
    flow->setAuthorizationUrl(m_config.authorizationUrl);
    flow->setAccessTokenUrl(m_config.tokenUrl);
    flow->setClientIdentifier(m_config.clientId);
    if (!m_config.clientSecret.isEmpty())
        flow->setClientIdentifierSharedKey(m_config.clientSecret);
    flow->setScope(QStringLiteral("openid email profile"));

    // The verifier stays here until the token exchange and only its SHA-256 hash passes through
    // the browser, so a code caught on the way back cannot be redeemed without it.
    const QString verifier = randomToken();
    const QString challenge =
        QString::fromLatin1(jwt::base64Url(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)));
    const QString nonce = randomToken();
    flow->setModifyParametersFunction(
        [verifier, challenge, nonce](QAbstractOAuth::Stage stage, QMultiMap<QString, QVariant> *params) {
            if (stage == QAbstractOAuth::Stage::RequestingAuthorization) {
                // replace() rather than insert(): in a QMultiMap an insert would keep an existing
                // value beside the new one.
                params->replace(QStringLiteral("code_challenge"), challenge);
                params->replace(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
                params->replace(QStringLiteral("nonce"), nonce);
                params->replace(QStringLiteral("prompt"), QStringLiteral("select_account"));
            } else if (stage == QAbstractOAuth::Stage::RequestingAccessToken) {
                params->replace(QStringLiteral("code_verifier"), verifier);
                // The reply handler hands the code on still percent-encoded.
                const QString code = params->value(QStringLiteral("code")).toString();
                // Without decoding, the '%' would be encoded again on sending: "4%2Fab" must go
                // back as the code "4/ab".
                params->replace(QStringLiteral("code"), QUrl::fromPercentEncoding(code.toUtf8()));
            }
        });

    auto st = std::make_shared<Outcome>();
    // The signal handlers and the timer hold the outcome weakly, so one that fires after signIn()
    // has ended finds nothing and returns.
    std::weak_ptr<Outcome> weak = st;
    QObject::connect(flow.get(), &QAbstractOAuth::authorizeWithBrowser, flow.get(),
                     [st](const QUrl &url) { spawn(openInBrowser(url, st), lcAuth(), QStringLiteral("[login]")); });
    QObject::connect(flow.get(), &QAbstractOAuth::granted, flow.get(), [weak] {
        if (auto s = weak.lock())
            s->finish(Outcome::Granted);
    });
    QObject::connect(flow.get(), &QAbstractOAuth2::error, flow.get(),
                     [weak](const QString &error, const QString &description, const QUrl &) {
                         // access_denied is the user's own choice and ends quietly as Refused;
                         // other errors count as failures.
                         if (auto s = weak.lock())
                             s->finish(error == QLatin1String("access_denied") ? Outcome::Refused : Outcome::Failed,
                                       description.isEmpty() ? error : description);
                     });
    QObject::connect(flow.get(), &QAbstractOAuth::requestFailed, flow.get(), [weak](QAbstractOAuth::Error e) {
        if (auto s = weak.lock())
            s->finish(e == QAbstractOAuth::Error::NetworkError ? Outcome::NetworkFailed : Outcome::Failed,
                      QStringLiteral("errore %1").arg(int(e)));
    });
    // Qt 6.4 reports nothing when the token endpoint refuses or answers
    // garbage: watch the exchange itself.
    auto *nam = new QNetworkAccessManager(flow.get());
    flow->setNetworkAccessManager(nam);
    const QUrl tokenUrl = m_config.tokenUrl;
    // Comparing without the query singles out replies from the token endpoint among those of this
    // manager.
    QObject::connect(nam, &QNetworkAccessManager::finished, flow.get(), [weak, tokenUrl](QNetworkReply *reply) {
        if (reply->url().adjusted(QUrl::RemoveQuery) != tokenUrl.adjusted(QUrl::RemoveQuery))
            return;
        const QNetworkReply::NetworkError error = reply->error();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A successful exchange ends here too. Waiting one turn of the event loop lets granted
        // arrive first, after which finish() ignores this report; if it has not, the exchange
        // failed even with status 200. Error and status are copied because the reply may be gone
        // by then.
        QTimer::singleShot(0, reply->manager(), [weak, error, status] {
            auto s = weak.lock();
            if (!s)
                return;
            // Status 0 means no HTTP answer came, a network problem. A refusal such as 400 also
            // sets error but has a status, so it counts as Failed.
            if (status == 0 && error != QNetworkReply::NoError)
                s->finish(Outcome::NetworkFailed, QStringLiteral("errore di rete %1").arg(int(error)));
            else
                s->finish(Outcome::Failed, QStringLiteral("risposta %1 dal servizio di Google").arg(status));
        });
    });
    // Covers the whole wait, including the time the user spends in the browser.
    st->timer = Clock::instance().schedule(m_config.answerTimeoutMs, [weak] {
        if (auto s = weak.lock())
            s->finish(Outcome::TimedOut);
    });

    // Comes after the handlers, signals and network manager are in place, because the flow may
    // emit signals during this call.
    flow->grant();
    // The awaiter holds a bare pointer; the local st in this coroutine's frame keeps the outcome
    // alive while it is suspended.
    OutcomeAwaiter esito{st.get()};
    co_await esito;
    // The answer is settled, so the local port is released before the result is examined.
    handler->close();

    switch (st->kind) {
    case Outcome::Refused:
    case Outcome::TimedOut:
        co_return std::nullopt;
    case Outcome::NetworkFailed:
        throw PlatformException(kPluginDesktopGoogleSignIn, QStringLiteral("network-request-failed"),
                                QStringLiteral("Google non raggiungibile: %1").arg(st->detail));
    case Outcome::Failed:
        qCWarning(lcAuth).noquote() << "[login] accesso Google non riuscito:" << st->detail;
        throw PlatformException(kPluginDesktopGoogleSignIn, QStringLiteral("sign_in_failed"),
                                QStringLiteral("Accesso con Google non riuscito: %1").arg(st->detail));
    // Granted continues below. Pending cannot get here, since finish() changes kind before it
    // resumes the coroutine.
    default:
        break;
    }

    GoogleCredential cred{flow->extraTokens().value(QStringLiteral("id_token")).toString(), flow->token()};
    const auto parts = jwt::split(cred.idToken);
    // Refuses a token that does not split, names another algorithm or carries a nonce from a
    // different attempt; an absent nonce reads as empty and fails as well.
    if (!parts || parts->header.value(QStringLiteral("alg")).toString() != QLatin1String("RS256") ||
        parts->payload.value(QStringLiteral("nonce")).toString() != nonce)
        throw PlatformException(kPluginDesktopGoogleSignIn, QStringLiteral("sign_in_failed"),
                                QStringLiteral("Risposta di Google non valida."));
    co_return cred;
}

// This class stores no tokens or account between calls, so there is nothing to undo and the task
// completes at once.
QCoro::Task<void> DesktopGoogleSignIn::signOut()
{
    co_return;
}
