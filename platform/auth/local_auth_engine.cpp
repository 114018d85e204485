/*
 * Keeps the accounts of this computer: password and Google sign-in, links sent by e-mail, and ID
 * tokens signed with a local key. The sign-in paths end in startSession, which stores the session
 * and then publishes the user through setCurrent. The account store holds the lasting state, while
 * m_current, m_authTimeMs and the cached token mirror the running session and must change along
 * with it. Password hashing suspends the coroutine, so whatever was read before it may be stale,
 * and the code after it looks up the account or the current user again.
 */
#include "local_auth_engine.h"

#include "../clock.h"
#include "../error.h"
#include "../settings.h"
#include "account_store.h"
#include "auth_link_server.h"
#include "google_id_token.h"
#include "jwt.h"
#include "outbox.h"
#include "platform/log_categorie.h"
#include "token_key.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QRegularExpression>
#include <QUrlQuery>

#include <sodium.h>

#include <map>

namespace {

const QString kPluginLocalAuthEngine = QStringLiteral("firebase_auth");
// These two modes are stored with each code and also appear in the link. The stored one decides,
// so a verification link cannot be used to reset a password.
const QString kVerify = QStringLiteral("verifyEmail");
const QString kReset = QStringLiteral("resetPassword");

[[noreturn]] void failLocalAuthEngine(const QString &code, const QString &message)
{
    throw PlatformException(kPluginLocalAuthEngine, code, message);
}

QString normalisedEmail(const QString &email)
{
    const QString e = email.trimmed().toLower();
    static const QRegularExpression re(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));
    // The pattern's \s already excludes tabs and line breaks, but not other control characters
    // such as 0x01 or 0x7f.
    bool control = false;
    for (QChar c : e)
        control = control || c.unicode() < 0x20 || c.unicode() == 0x7f;
    if (e.size() > 254 || control || !re.match(e).hasMatch())
        failLocalAuthEngine(QStringLiteral("invalid-email"), QStringLiteral("L'indirizzo email non è valido."));
    return e;
}

[[noreturn]] void tooManyAttempts()
{
    failLocalAuthEngine(QStringLiteral("too-many-requests"),
                        QStringLiteral("Troppi tentativi non riusciti: accesso sospeso per qualche minuto."));
}

void checkStrength(const QString &password)
{
    // Counts code points, not UTF-16 units: three emoji outside the basic plane take six QChars
    // but count as 3 and are refused.
    if (password.toUcs4().size() < 6)
        failLocalAuthEngine(QStringLiteral("weak-password"),
                            QStringLiteral("La password deve avere almeno 6 caratteri."));
}

QString randomId(int length)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString out;
    out.reserve(length);
    // sizeof also counts the closing NUL, hence the - 1: the index is drawn evenly from 0 to 61.
    // At 28 characters this gives about 166 random bits.
    for (int i = 0; i < length; ++i)
        out += QLatin1Char(alphabet[randombytes_uniform(sizeof alphabet - 1)]);
    return out;
}

// The store is keyed by this hash and does not receive the code itself. A fast hash without salt
// suffices because the input comes from 32 random bytes, not from a password someone chose.
QByteArray codeHash(const QString &code)
{
    return QCryptographicHash::hash(code.toUtf8(), QCryptographicHash::Sha256);
}

} // namespace

LocalAuthEngine::LocalAuthEngine(LocalAuthOptions options)
    : m_options(std::move(options)), m_hub(std::make_shared<AuthStateHub>())
{
    // Must come before other use of libsodium. A repeated call returns 1, which is not an error;
    // only a negative result is.
    if (sodium_init() < 0)
        failLocalAuthEngine(QStringLiteral("internal-error"), QStringLiteral("libsodium non inizializzato"));
    m_cost = PasswordCost::named(m_options.hashCost.isEmpty() ? BuildSettings::passwordHashCost() : m_options.hashCost);
    // Only an unset option falls back to the build setting. An id set to empty stays empty, and
    // google_id_token::check then rejects every Google credential.
    m_googleClientId = m_options.googleClientId.value_or(BuildSettings::googleClientId());
    const QDir data(m_options.dataDir);
    m_key = token_key::loadOrCreate(data.filePath(QStringLiteral("auth/token.key")));
    m_store = std::make_unique<AccountStore>(data.filePath(QStringLiteral("auth/accounts.sqlite")));
    m_outbox = std::make_unique<Outbox>(data.filePath(QStringLiteral("outbox")));
    m_store->removeExpiredCodes(nowMs());

    if (m_options.serveLinks) {
        const int port = m_options.linkPort < 0 ? BuildSettings::authLinkPort() : m_options.linkPort;
        m_server = std::make_unique<AuthLinkServer>(this);
        // When the wanted port is taken, port 0 asks the system for any free one; if 0 was already
        // the wanted port there is no second try. A failure here is only logged, so sign-in works
        // without the link page.
        if (!m_server->listen(quint16(port)) && (port == 0 || !m_server->listen(0))) {
            qCWarning(lcAuth).noquote() << "pagina dei link email non avviata:" << m_server->errorString();
            m_server.reset();
        }
    }

    // The sign-in of the last run, when its account is still there.
    if (const auto s = m_store->session()) {
        const auto account = m_store->byUid(s->uid);
        if (account && !account->disabled) {
            m_current = toUser(*account);
            // The original sign-in time is restored, not the time of this start, so restarting the
            // app does not reopen the recent-login window of updatePassword.
            m_authTimeMs = s->authTimeMs;
            m_hub->current = m_current;
        } else {
            // The account is gone or disabled: the stored session is dropped so the next start
            // does not find it again.
            m_store->setSession(std::nullopt);
        }
    }
}

// Defined here, where the store, outbox and link server are complete types, as destroying their
// owning pointers requires.
LocalAuthEngine::~LocalAuthEngine() = default;

qint64 LocalAuthEngine::nowMs() const
{
    return Clock::instance().now().toMSecsSinceEpoch();
}

AuthUser LocalAuthEngine::toUser(const Account &a) const
{
    AuthUser u;
    u.uid = a.uid;
    u.email = a.email;
    u.displayName = a.displayName;
    u.emailVerified = a.emailVerified;
    // Providers follow from the credentials the account holds, not from how the user signed in. An
    // account with both a password and a Google subject lists both.
    if (!a.passwordHash.isEmpty())
        u.providerIds << AuthProviders::password;
    if (!a.googleSub.isEmpty())
        u.providerIds << AuthProviders::google;
    return u;
}

std::optional<AuthUser> LocalAuthEngine::currentUser() const
{
    return m_current;
}

Stream<std::optional<AuthUser>> LocalAuthEngine::authStateChanges() const
{
    return AuthStateHub::stream(m_hub);
}

// Switches the current user and tells the listeners. The cached token is cleared before
// publishing, so a listener that asks for a token at once cannot get the previous user's.
void LocalAuthEngine::setCurrent(std::optional<AuthUser> user)
{
    m_current = std::move(user);
    m_cachedToken.clear();
    m_cachedTokenExpMs = 0;
    m_hub->publish(m_current);
}

// Copies the stored account into m_current after a change to it. Nothing is published, since the
// user is still the same one. The cached token stays as well, so a changed email_verified reaches
// it only when a new token is made.
void LocalAuthEngine::refreshCurrent()
{
    if (!m_current)
        return;
    const auto account = m_store->byUid(m_current->uid);
    if (account) {
        m_current = toUser(*account);
        m_hub->current = m_current;
    }
}

UserCredential LocalAuthEngine::startSession(const QString &uid, const QString &provider, bool isNewUser)
{
    // Read again by uid, because callers may have waited for a hash since their own lookup.
    const auto account = m_store->byUid(uid);
    if (!account)
        failLocalAuthEngine(QStringLiteral("user-not-found"), QStringLiteral("Nessun account con questa email."));
    // Set before setCurrent publishes, so that a token requested by a listener already carries the
    // new auth_time.
    m_authTimeMs = nowMs();
    m_store->setSession(Session{uid, m_authTimeMs});
    setCurrent(toUser(*account));
    qCInfo(lcAuth).noquote() << "accesso uid" << uid << "con" << provider;
    return UserCredential{*m_current, provider, isNewUser};
}

// Returns normally only for the right password and throws in every other case, so callers can go
// on without testing a result. The arguments are taken by value because they must outlive the
// suspensions.
QCoro::Task<void> LocalAuthEngine::checkPassword(Account account, QString password)
{
    if (account.disabled)
        failLocalAuthEngine(QStringLiteral("user-disabled"), QStringLiteral("Questo account è disattivato."));
    // The attempt takes its place in the allowance before the hash runs, so
    // guesses made in parallel use it up together; once it is used up no
    // further guess is even evaluated.
    {
        const auto current = m_store->byUid(account.uid);
        if (!current)
            failLocalAuthEngine(QStringLiteral("user-not-found"), QStringLiteral("Nessun account con questa email."));
        // Stored failures and checks still running count together. With a limit of 5, 3 failures
        // and 2 running checks, 3 + 2 >= 5 refuses the next attempt.
        if (current->lockedUntilMs > nowMs() ||
            current->failedAttempts + m_checking.value(account.uid) >= m_options.maxFailedAttempts)
            tooManyAttempts();
    }
    m_checking[account.uid] += 1;
    bool ok = false;
    // The place taken in m_checking must be given back on failure too, or the account would stay
    // short of attempts until restart. Entries that reach 0 are removed, so the map holds only
    // accounts with a check running.
    try {
        ok = co_await password_hash::verify(account.passwordHash, password);
    } catch (...) {
        if (--m_checking[account.uid] <= 0)
            m_checking.remove(account.uid);
        throw;
    }
    if (--m_checking[account.uid] <= 0)
        m_checking.remove(account.uid);
    // The account may have changed while the hash ran.
    auto fresh = m_store->byUid(account.uid);
    if (!fresh)
        failLocalAuthEngine(QStringLiteral("user-not-found"), QStringLiteral("Nessun account con questa email."));
    // A lock set meanwhile by another attempt holds, even for the right password.
    if (fresh->lockedUntilMs > nowMs())
        tooManyAttempts();
    if (!ok) {
        // Added to the fresh record, not to the copy passed in: two wrong guesses that both
        // started at 0 then leave 2, not 1.
        fresh->failedAttempts += 1;
        // The attempt that reaches the limit starts the lock and resets the counter, so a full
        // allowance is available once the lock ends. With a limit of 5, the fifth wrong password
        // already reports "too-many-requests".
        if (fresh->failedAttempts >= m_options.maxFailedAttempts) {
            fresh->failedAttempts = 0;
            fresh->lockedUntilMs = nowMs() + m_options.lockoutMs;
            m_store->update(*fresh);
            qCInfo(lcAuth).noquote() << "accesso sospeso per troppi tentativi, uid" << fresh->uid;
            tooManyAttempts();
        }
        m_store->update(*fresh);
        failLocalAuthEngine(QStringLiteral("wrong-password"), QStringLiteral("La password non è corretta."));
    }
    // A success clears earlier failures and a lock that has run out; the write is skipped when
    // there is nothing to clear.
    if (fresh->failedAttempts != 0 || fresh->lockedUntilMs != 0) {
        fresh->failedAttempts = 0;
        fresh->lockedUntilMs = 0;
        m_store->update(*fresh);
    }
    // An upgrade to the configured cost is possible only here, while the plain password is at
    // hand.
    if (password_hash::needsRehash(fresh->passwordHash, m_cost)) {
        const QByteArray rehashed = co_await password_hash::hash(password, m_cost);
        // Written only if the stored hash is still the one just verified. A password changed
        // during the rehash would otherwise be replaced by the old one.
        if (auto again = m_store->byUid(account.uid); again && again->passwordHash == fresh->passwordHash) {
            again->passwordHash = rehashed;
            m_store->update(*again);
        }
    }
}

QCoro::Task<UserCredential> LocalAuthEngine::signInWithEmailAndPassword(QString email, QString password)
{
    const QString e = normalisedEmail(email);
    const auto account = m_store->byEmail(e);
    if (!account)
        failLocalAuthEngine(QStringLiteral("user-not-found"), QStringLiteral("Nessun account con questa email."));
    // Throws unless the password is right, so the session below starts only after a successful
    // check.
    co_await checkPassword(*account, password);
    co_return startSession(account->uid, AuthProviders::password, false);
}

QCoro::Task<UserCredential> LocalAuthEngine::createUserWithEmailAndPassword(QString email, QString password)
{
    const QString e = normalisedEmail(email);
    checkStrength(password);
    // An early answer that spares the costly hash. It does not settle the matter, because another
    // registration may finish while the hash runs; the insert does.
    if (m_store->byEmail(e))
        failLocalAuthEngine(QStringLiteral("email-already-in-use"),
                            QStringLiteral("L'indirizzo email è già usato da un altro account."));
    Account a;
    a.passwordHash = co_await password_hash::hash(password, m_cost);
    a.uid = randomId(28);
    a.email = e;
    a.createdAtMs = nowMs();
    m_store->insert(a); // throws "email-already-in-use" if another registration won meanwhile
    co_return startSession(a.uid, AuthProviders::password, true);
}

QCoro::Task<UserCredential> LocalAuthEngine::signInWithGoogleCredential(GoogleCredential credential)
{
    const GoogleIdentity id = google_id_token::check(credential.idToken, m_googleClientId, Clock::instance().now());
    // The subject is looked up before the address, so an account once linked is still found after
    // the Google address changes. Its stored e-mail is left as it is.
    if (auto linked = m_store->byGoogleSub(id.subject)) {
        if (linked->disabled)
            failLocalAuthEngine(QStringLiteral("user-disabled"), QStringLiteral("Questo account è disattivato."));
        co_return startSession(linked->uid, AuthProviders::google, false);
    }
    if (auto existing = m_store->byEmail(id.email)) {
        if (existing->disabled)
            failLocalAuthEngine(QStringLiteral("user-disabled"), QStringLiteral("Questo account è disattivato."));
        // Google has proven the address. A password set on an address nobody
        // had verified may belong to someone else: it is dropped.
        if (!existing->emailVerified)
            existing->passwordHash.clear();
        existing->googleSub = id.subject;
        existing->emailVerified = true;
        // A name already set on the account wins over Google's.
        if (!existing->displayName && !id.name.isEmpty())
            existing->displayName = id.name;
        m_store->update(*existing);
        co_return startSession(existing->uid, AuthProviders::google, false);
    }
    // No account has this subject or address, so one is created without a password hash; toUser
    // then lists Google as its only provider.
    Account a;
    a.uid = randomId(28);
    a.email = id.email;
    a.emailVerified = true;
    a.googleSub = id.subject;
    if (!id.name.isEmpty())
        a.displayName = id.name;
    a.createdAtMs = nowMs();
    m_store->insert(a);
    co_return startSession(a.uid, AuthProviders::google, true);
}

QCoro::Task<void> LocalAuthEngine::updateDisplayName(QString name)
{
    if (!m_current)
        failLocalAuthEngine(QStringLiteral("no-current-user"), {});
    auto account = m_store->byUid(m_current->uid);
    if (!account)
        failLocalAuthEngine(QStringLiteral("user-not-found"), QStringLiteral("L'account non esiste più."));
    // Stored as given: even an empty name counts as set, and linking Google later will not replace
    // it.
    account->displayName = name;
    m_store->update(*account);
    refreshCurrent();
    co_return;
}

// Makes a code for one account, mode and address, stores its hash with the expiry time, and
// returns the link that carries the code. The code cannot be read back from the store, so the link
// is its only copy.
QString LocalAuthEngine::createActionLink(const QString &uid, const QString &email, const QString &mode)
{
    // 32 random bytes become 43 base64url characters without padding, which need no escaping in a
    // query.
    QByteArray raw(32, '\0');
    randombytes_buf(raw.data(), size_t(raw.size()));
    const QString code = QString::fromLatin1(jwt::base64Url(raw));
    m_store->removeExpiredCodes(nowMs());
    m_store->putCode(codeHash(code), ActionCode{uid, mode, email, nowMs() + m_options.linkLifetimeMs});
    QUrl url = linkBaseUrl();
    // Without a running link server the link still gets a well-formed loopback address, but no
    // port.
    if (url.isEmpty())
        url = QUrl(QStringLiteral("http://127.0.0.1"));
    url.setPath(QStringLiteral("/__/auth/action"));
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("mode"), mode);
    q.addQueryItem(QStringLiteral("oobCode"), code);
    q.addQueryItem(QStringLiteral("lang"), QStringLiteral("it"));
    url.setQuery(q);
    return url.toString(QUrl::FullyEncoded);
}

QCoro::Task<void> LocalAuthEngine::sendEmailVerification()
{
    if (!m_current)
        failLocalAuthEngine(QStringLiteral("no-current-user"), {});
    const auto account = m_store->byUid(m_current->uid);
    if (!account || !account->email)
        failLocalAuthEngine(QStringLiteral("invalid-email"), QStringLiteral("L'account non ha un indirizzo email."));
    const QString link = createActionLink(account->uid, *account->email, kVerify);
    OutgoingMail mail;
    mail.to = *account->email;
    mail.kind = QStringLiteral("verifica");
    mail.subject = QStringLiteral("Conferma il tuo indirizzo email per Vantoro");
    // Both values go into one arg call, which replaces them in a single pass. With chained calls,
    // an address containing "%2" would have the link inserted into it. The hour in the text is
    // fixed, while linkLifetimeMs sets the real expiry, so change them together.
    mail.body =
        QStringLiteral("Ciao,\n\nper confermare l'indirizzo %1 del tuo account Vantoro apri questo link:\n\n%2\n\n"
                       "Il link vale un'ora e funziona solo mentre Vantoro è aperto su questo computer.\n\n"
                       "Se non hai creato tu l'account, ignora questa email.\n\nVantoro\n")
            .arg(*account->email, link);
    m_outbox->write(mail, Clock::instance().now());
    qCInfo(lcAuth).noquote() << "email di verifica nella cartella outbox, uid" << account->uid;
    co_return;
}

// Needs no signed-in user. It only writes the mail to the outbox; the password stays as it is
// until confirmPasswordReset runs with the code.
QCoro::Task<void> LocalAuthEngine::sendPasswordResetEmail(QString email)
{
    const QString e = normalisedEmail(email);
    const auto account = m_store->byEmail(e);
    if (!account)
        failLocalAuthEngine(QStringLiteral("user-not-found"), QStringLiteral("Nessun account con questa email."));
    if (account->disabled)
        failLocalAuthEngine(QStringLiteral("user-disabled"), QStringLiteral("Questo account è disattivato."));
    const QString link = createActionLink(account->uid, e, kReset);
    OutgoingMail mail;
    mail.to = e;
    mail.kind = QStringLiteral("reimposta");
    mail.subject = QStringLiteral("Reimposta la password di Vantoro");
    mail.body =
        QStringLiteral("Ciao,\n\nabbiamo ricevuto la richiesta di reimpostare la password dell'account Vantoro %1. "
                       "Per sceglierne una nuova apri questo link:\n\n%2\n\n"
                       "Il link vale un'ora e funziona solo mentre Vantoro è aperto su questo computer.\n\n"
                       "Se non l'hai chiesto tu, ignora questa email: la password attuale resta valida.\n\nVantoro\n")
            .arg(e, link);
    m_outbox->write(mail, Clock::instance().now());
    qCInfo(lcAuth).noquote() << "email di reimpostazione nella cartella outbox, uid" << account->uid;
    co_return;
}

QCoro::Task<void> LocalAuthEngine::reauthenticateWithPassword(QString email, QString password)
{
    if (!m_current)
        failLocalAuthEngine(QStringLiteral("no-current-user"), {});
    const QString e = normalisedEmail(email);
    const auto account = m_store->byUid(m_current->uid);
    if (!account)
        failLocalAuthEngine(QStringLiteral("user-not-found"), QStringLiteral("L'account non esiste più."));
    // An account without an address compares unequal to any address, so it ends here too.
    if (account->email != e)
        failLocalAuthEngine(QStringLiteral("user-mismatch"),
                            QStringLiteral("Le credenziali non sono dell'utente collegato."));
    const QString uid = account->uid;
    co_await checkPassword(*account, password);
    // The user may have signed out or changed while the hash ran; the sign-in time is renewed only
    // for the one whose password was checked. Storing it keeps the renewal across a restart.
    if (m_current && m_current->uid == uid) {
        m_authTimeMs = nowMs();
        m_store->setSession(Session{uid, m_authTimeMs});
    }
}

QCoro::Task<void> LocalAuthEngine::updatePassword(QString newPassword)
{
    if (!m_current)
        failLocalAuthEngine(QStringLiteral("no-current-user"), {});
    checkStrength(newPassword);
    // With a window of 300000 ms, a sign-in exactly that long ago still passes and one a
    // millisecond older does not. The test precedes the hash, so time spent hashing does not
    // count.
    if (nowMs() - m_authTimeMs > m_options.recentLoginMs)
        failLocalAuthEngine(QStringLiteral("requires-recent-login"),
                            QStringLiteral("Per sicurezza accedi di nuovo e riprova."));
    // Kept because the user may sign out during the hash; the change still goes to the account
    // that asked for it.
    const QString uid = m_current->uid;
    const QByteArray hashed = co_await password_hash::hash(newPassword, m_cost);
    // Read after the hash, so that writing the whole record back does not undo changes made in the
    // meantime.
    auto account = m_store->byUid(uid);
    if (!account)
        failLocalAuthEngine(QStringLiteral("user-not-found"), QStringLiteral("L'account non esiste più."));
    account->passwordHash = hashed;
    account->failedAttempts = 0;
    account->lockedUntilMs = 0;
    m_store->update(*account);
    // Reset links still open would allow the new password to be replaced, so they end with the old
    // one.
    m_store->removeCodes(uid, kReset);
    // An account that had only Google now lists the password provider as well.
    refreshCurrent();
    qCInfo(lcAuth).noquote() << "password cambiata, uid" << uid;
}

QCoro::Task<QString> LocalAuthEngine::idToken(bool forceRefresh)
{
    if (!m_current)
        failLocalAuthEngine(QStringLiteral("no-current-user"), {});
    const auto account = m_store->byUid(m_current->uid);
    if (!account) {
        // The account vanished under a running session, so the session ends here and listeners are
        // told before the error is thrown.
        m_store->setSession(std::nullopt);
        setCurrent(std::nullopt);
        failLocalAuthEngine(QStringLiteral("user-not-found"), QStringLiteral("L'account non esiste più."));
    }
    if (account->disabled)
        failLocalAuthEngine(QStringLiteral("user-disabled"), QStringLiteral("Questo account è disattivato."));
    const qint64 now = nowMs();
    // Reused only with more than five minutes left, so callers do not get a token about to expire.
    // One valid for an hour is handed out for just under 55 minutes.
    if (!forceRefresh && !m_cachedToken.isEmpty() && m_cachedTokenExpMs - now > 5 * 60 * 1000)
        co_return m_cachedToken;
    const qint64 iat = now / 1000;
    // Token times are whole seconds, rounded down: now = 1700000000900 ms and a lifetime of
    // 3600000 ms give iat 1700000000 and exp 1700003600.
    const qint64 exp = (now + m_options.idTokenLifetimeMs) / 1000;
    QJsonObject claims{
        {QStringLiteral("iss"), local_tokens::issuer},
        {QStringLiteral("aud"), local_tokens::audience},
        {QStringLiteral("sub"), account->uid},
        {QStringLiteral("user_id"), account->uid},
        {QStringLiteral("iat"), iat},
        {QStringLiteral("exp"), exp},
        {QStringLiteral("auth_time"), m_authTimeMs / 1000},
        {QStringLiteral("email_verified"), account->emailVerified},
        {QStringLiteral("firebase"),
         QJsonObject{{QStringLiteral("sign_in_provider"),
                      account->passwordHash.isEmpty() ? AuthProviders::google : AuthProviders::password}}},
    };
    if (account->email)
        claims.insert(QStringLiteral("email"), *account->email);
    m_cachedToken = jwt::signHs256(claims, m_key, QStringLiteral("local"));
    // Taken from the rounded exp, so the cache follows the expiry written in the token, here
    // 1700003600000 ms.
    m_cachedTokenExpMs = exp * 1000;
    co_return m_cachedToken;
}

QCoro::Task<void> LocalAuthEngine::signOut()
{
    // Cleared even when nobody is signed in; listeners are told only if there was a user.
    m_store->setSession(std::nullopt);
    if (m_current) {
        qCInfo(lcAuth).noquote() << "uscita uid" << m_current->uid;
        setCurrent(std::nullopt);
    }
    co_return;
}

std::optional<QStringList> LocalAuthEngine::accountsOnThisComputer() const
{
    return m_store->uids();
}

// Accepts only tokens signed with this engine's key, and returns nothing for every refusal instead
// of throwing. The signature is checked first, so the claims are read only from tokens made with
// that key.
std::optional<VerifiedToken> LocalAuthEngine::verifyIdToken(const QString &token) const
{
    const auto parts = jwt::split(token);
    if (!parts || !jwt::verifyHs256(*parts, m_key))
        return std::nullopt;
    const QJsonObject &c = parts->payload;
    if (c.value(QStringLiteral("iss")).toString() != local_tokens::issuer ||
        c.value(QStringLiteral("aud")).toString() != local_tokens::audience)
        return std::nullopt;
    // A missing exp reads as 0 and so counts as expired. No skew is allowed for, unlike with
    // Google's tokens, since the same clock issued the token.
    if (qint64(c.value(QStringLiteral("exp")).toDouble()) * 1000 <= nowMs())
        return std::nullopt;
    const QString uid = c.value(QStringLiteral("sub")).toString();
    // Looking up the account makes a token stop working as soon as its account is deleted or
    // disabled, even before it expires.
    const auto account = m_store->byUid(uid);
    if (uid.isEmpty() || !account || account->disabled)
        return std::nullopt;
    VerifiedToken v;
    v.uid = uid;
    if (c.contains(QStringLiteral("email")))
        v.email = c.value(QStringLiteral("email")).toString();
    v.emailVerified = c.value(QStringLiteral("email_verified")).toBool();
    v.signInProvider =
        c.value(QStringLiteral("firebase")).toObject().value(QStringLiteral("sign_in_provider")).toString();
    return v;
}

void LocalAuthEngine::deleteAccount(const QString &uid)
{
    // Read before the removal, because the address is needed afterwards to find the waiting mails.
    // An unknown uid skips only the search by address.
    const auto account = m_store->byUid(uid);
    m_store->remove(uid);
    // The mails still waiting for that address go too: their links and the
    // address itself belong to the deleted account.
    int mails = account && account->email ? m_outbox->removeMailsTo(*account->email) : 0;
    // And the courtesy e-mails written for it, with the invoices attached.
    mails += m_outbox->removeMailsOf(uid);
    qCInfo(lcAuth).noquote() << "account eliminato, uid" << uid << "email in uscita rimosse:" << mails;
    // Done after the removal, so listeners told of the sign-out find the account already gone.
    if (m_current && m_current->uid == uid) {
        m_store->setSession(std::nullopt);
        setCurrent(std::nullopt);
    }
    m_store->checkpoint();
}

void LocalAuthEngine::markEmailVerified(const QString &uid)
{
    auto account = m_store->byUid(uid);
    if (!account)
        failLocalAuthEngine(QStringLiteral("user-not-found"), QStringLiteral("L'account non esiste più."));
    account->emailVerified = true;
    m_store->update(*account);
    // Does nothing visible if another user is signed in: it rereads the current user's account,
    // not the one just changed.
    refreshCurrent();
}

// Returns the mode of a usable code and throws otherwise. It does not use the code up, so it can
// be called repeatedly before the action itself.
QString LocalAuthEngine::checkActionCode(const QString &code) const
{
    const auto found = code.isEmpty() ? std::nullopt : m_store->code(codeHash(code));
    if (!found)
        failLocalAuthEngine(QStringLiteral("invalid-action-code"),
                            QStringLiteral("Il link non è valido o è già stato usato."));
    if (found->expiresAtMs <= nowMs())
        failLocalAuthEngine(QStringLiteral("expired-action-code"),
                            QStringLiteral("Il link è scaduto: chiedine uno nuovo dall'app."));
    const auto account = m_store->byUid(found->uid);
    // The code is tied to the address it was sent to: once the account has another address, the
    // older link is refused.
    if (!account || account->email != found->email)
        failLocalAuthEngine(QStringLiteral("invalid-action-code"),
                            QStringLiteral("Il link non è più valido per questo account."));
    return found->mode;
}

QCoro::Task<void> LocalAuthEngine::applyActionCode(QString code)
{
    if (checkActionCode(code) != kVerify)
        failLocalAuthEngine(QStringLiteral("invalid-action-code"),
                            QStringLiteral("Il link non è valido o è già stato usato."));
    // Both lookups succeed because checkActionCode has just made them and nothing suspends in
    // between. Keep it that way, as the results are dereferenced untested.
    const auto found = m_store->code(codeHash(code));
    auto account = m_store->byUid(found->uid);
    account->emailVerified = true;
    m_store->update(*account);
    // Makes the link single-use. It comes after the update, so if that throws the link can be
    // tried again.
    m_store->removeCode(codeHash(code));
    refreshCurrent();
    qCInfo(lcAuth).noquote() << "email confermata, uid" << account->uid;
    co_return;
}

QCoro::Task<void> LocalAuthEngine::confirmPasswordReset(QString code, QString newPassword)
{
    if (checkActionCode(code) != kReset)
        failLocalAuthEngine(QStringLiteral("invalid-action-code"),
                            QStringLiteral("Il link non è valido o è già stato usato."));
    // A weak password is refused before the code is removed, so the same link can be used for
    // another try.
    checkStrength(newPassword);
    const QByteArray hashed = co_await password_hash::hash(newPassword, m_cost);
    // Checked again: the link may have been used while the hash ran.
    checkActionCode(code);
    // No suspension may come between the second check and these lookups, which rely on it for an
    // existing code and account.
    const auto found = m_store->code(codeHash(code));
    auto account = m_store->byUid(found->uid);
    account->passwordHash = hashed;
    account->failedAttempts = 0;
    account->lockedUntilMs = 0;
    account->emailVerified = true; // the link proved the mailbox
    m_store->update(*account);
    // Removes all reset codes of the account, not just this one, so older reset mails stop working
    // too.
    m_store->removeCodes(account->uid, kReset);
    refreshCurrent();
    qCInfo(lcAuth).noquote() << "password reimpostata dal link, uid" << account->uid;
}

QString LocalAuthEngine::outboxFolder() const
{
    return m_outbox->folder();
}

// Empty when the link server is not running. The port comes from the server itself, since it may
// differ from the configured one after the fallback in the constructor.
QUrl LocalAuthEngine::linkBaseUrl() const
{
    if (!m_server)
        return {};
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server->port()));
}
