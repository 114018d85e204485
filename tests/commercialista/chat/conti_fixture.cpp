/*
 * Sets up three signed-up accounts for the chat tests and lets a test call backend functions as
 * one of them while the App is signed in as another. Every account shares the auth engine of the
 * one PlatformFixture, but has its own LocalFunctionsEngine, whose session hands over the token
 * stored in its Conto. Calls run through chiama(), which blocks until the result is there and lets
 * a PlatformException out; the esito functions turn that exception into its code. Linking client
 * and accountant comes after both exist, and the constructor ends with the App signed in as the
 * client.
 */
#include "conti_fixture.h"

#include "error.h"
#include "test_await.h"

namespace {

QCoro::Task<void> rifiutaSessione()
{
    throw PlatformException(QStringLiteral("firebase_auth"), QStringLiteral("unavailable"));
    // Unreachable, but its presence makes the function a coroutine: the exception is kept in the
    // task and comes out where the task is awaited, not at the call.
    co_return;
}

QCoro::Task<UserCredential> rifiutaSessioneCredenziale()
{
    throw PlatformException(QStringLiteral("firebase_auth"), QStringLiteral("unavailable"));
    co_return UserCredential();
}

// A session that hands over one account's token, as its own client would.
class SessioneConto : public AuthClient {
public:
    // The token is borrowed, not copied, so the string must outlive this session.
    SessioneConto(AuthUser user, const QString *token) : m_user(std::move(user)), m_token(token) {}
    std::optional<AuthUser> currentUser() const override { return m_user; }
    Stream<std::optional<AuthUser>> authStateChanges() const override
    {
        return Stream<std::optional<AuthUser>>::empty();
    }
    QCoro::Task<UserCredential> signInWithEmailAndPassword(QString, QString) override
    {
        return rifiutaSessioneCredenziale();
    }
    QCoro::Task<UserCredential> createUserWithEmailAndPassword(QString, QString) override
    {
        return rifiutaSessioneCredenziale();
    }
    QCoro::Task<UserCredential> signInWithGoogleCredential(GoogleCredential) override
    {
        return rifiutaSessioneCredenziale();
    }
    QCoro::Task<void> updateDisplayName(QString) override { return rifiutaSessione(); }
    QCoro::Task<void> sendEmailVerification() override { return rifiutaSessione(); }
    QCoro::Task<void> sendPasswordResetEmail(QString) override { return rifiutaSessione(); }
    QCoro::Task<void> reauthenticateWithPassword(QString, QString) override { return rifiutaSessione(); }
    QCoro::Task<void> updatePassword(QString) override { return rifiutaSessione(); }
    // The refresh flag is ignored: the string is read anew at each call, so a token replaced by
    // entra() is used without rebuilding the session.
    QCoro::Task<QString> idToken(bool) override { co_return *m_token; }
    QCoro::Task<void> signOut() override { return rifiutaSessione(); }

private:
    AuthUser m_user;
    const QString *m_token;
};

// Shared by the three accounts, because entra() signs in again with the password that crea() used.
const QString kPasswordConti = QStringLiteral("password-test");

} // namespace

namespace vt_test {

std::shared_ptr<AuthClient> sessioneFissa(AuthUser user, const QString *token)
{
    return std::make_shared<SessioneConto>(std::move(user), token);
}

ContiFixture::ContiFixture(bool collega) : fx(PlatformFixtureOptions{.signIn = false})
{
    // Each crea() leaves the App signed in as the account it made, hence the entra(cliente) at the
    // end.
    crea(cliente, QStringLiteral("cliente@vantoro.it"), QStringLiteral("Anna Cliente"));
    crea(commercialista, QStringLiteral("studio@vantoro.it"), QStringLiteral("Studio Bianchi"));
    crea(estraneo, QStringLiteral("altro@vantoro.it"), QStringLiteral("Carlo Estraneo"));
    if (collega) {
        // The code has to be minted before it can be claimed. Without collega both codice and dmId
        // stay empty.
        codice = invita(cliente);
        dmId = chiama(commercialista, QStringLiteral("claimVantoroInvite"), {{QStringLiteral("token"), codice}})
                   .toMap()
                   .value(QStringLiteral("dmId"))
                   .toString();
    }
    entra(cliente);
}

void ContiFixture::crea(Conto &conto, const QString &email, const QString &nome)
{
    conto.email = email;
    conto.nome = nome;
    conto.uid = fx.signIn(email, kPasswordConti);
    // Acts on the user signed in just above, so it cannot move before signIn().
    vt_test::await(fx.authEngine->updateDisplayName(nome));
    fx.store.put(QStringLiteral("users/") + conto.uid,
                 {{QStringLiteral("email"), email}, {QStringLiteral("displayName"), nome}});
    conto.token = vt_test::await(fx.authEngine->idToken(true));
    LocalBackendServices s;
    s.authEngine = fx.authEngine;
    AuthUser user;
    user.uid = conto.uid;
    user.email = conto.email;
    // Points into this Conto, so the account must stay at its address for as long as its backend
    // is used; moving the fixture would leave the session reading the old object.
    s.authClient = std::make_shared<SessioneConto>(user, &conto.token);
    conto.backend = std::make_shared<LocalFunctionsEngine>(s);
}

void ContiFixture::entra(Conto &conto)
{
    fx.signIn(conto.email, kPasswordConti);
    conto.token = vt_test::await(fx.authEngine->idToken(true));
}

QVariant ContiFixture::chiama(const Conto &conto, const QString &nome, const QVariantMap &dati)
{
    return vt_test::await(conto.backend->call(LocalFunctionsEngine::region(), nome, QVariant(dati), CallableOptions{}));
}

QString ContiFixture::esito(const Conto &conto, const QString &nome, const QVariantMap &dati)
{
    // Just PlatformException becomes a code; another exception type goes on to the test.
    try {
        chiama(conto, nome, dati);
    } catch (const PlatformException &e) {
        return e.code();
    }
    return QStringLiteral("ok");
}

// The parameters are taken by value because the coroutine outlives the call: its frame keeps the
// engine alive and owns the name and data while it waits.
QCoro::Task<QString> ContiFixture::esitoInAttesa(std::shared_ptr<LocalFunctionsEngine> backend, QString nome,
                                                 QVariantMap dati)
{
    try {
        const CallableOptions opzioni;
        co_await backend->call(LocalFunctionsEngine::region(), nome, QVariant(dati), opzioni);
    } catch (const PlatformException &e) {
        co_return e.code();
    }
    co_return QStringLiteral("ok");
}

QString ContiFixture::invita(const Conto &da)
{
    // The address is the one commercialista was created with. The phone is sent as a present key
    // with a null value.
    return chiama(da, QStringLiteral("mintVantoroInvite"),
                  {{QStringLiteral("inviteeName"), QStringLiteral("Studio Bianchi")},
                   {QStringLiteral("inviteeEmail"), QStringLiteral("studio@vantoro.it")},
                   {QStringLiteral("inviteePhone"), QVariant()},
                   {QStringLiteral("role"), QStringLiteral("commercialista")}})
        .toMap()
        .value(QStringLiteral("token"))
        .toString();
}

} // namespace vt_test
