/*
 * Carries out sign-in, registration, password changes, sign-out and account deletion on top of the
 * platform's authentication client. The three ways in (signIn, register_, signInWithGoogle) first
 * let the client establish the user, then call _ensureUserDoc, which reads that user back and
 * writes the profile document. Steps that may fail without spoiling the result, such as the
 * verification e-mail, are caught and logged; other errors reach the caller.
 */
#include "services/accesso/auth_service.h"

#include "services/accesso/notifications_service.h"
#include "services/backend/fn_call.h"
#include "services/preferenze_utente.h"

#include "auth/auth_client.h"
#include "error.h"
#include "functions/fisco_chat_settings.h"
#include "platform.h"
#include "settings.h"
#include "store/document_store.h"
#include "utils/log_categorie.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

namespace {
// Names the source in the exceptions this service raises itself.
const QString kAuthPlugin = QStringLiteral("firebase_auth");
}

AuthService &AuthService::instance()
{
    static AuthService s;
    return s;
}

AuthService::AuthService() : m_review(BuildSettings::reviewAccounts()) {}

AuthClient &AuthService::_auth() const
{
    return Platform::auth();
}

DocumentStore &AuthService::_db() const
{
    return Platform::store();
}

std::optional<QString> AuthService::uid() const
{
    const auto user = currentUser();
    return user ? std::optional<QString>(user->uid) : std::nullopt;
}

std::optional<AuthUser> AuthService::currentUser() const
{
    // Only PlatformException means "nobody" here; other exceptions pass through. uid, email and
    // haPassword build on this and so give none or false in that case.
    try {
        return _auth().currentUser();
    } catch (const PlatformException &) {
        return std::nullopt; // nothing registered: nobody can be signed in
    }
}

std::optional<QString> AuthService::email() const
{
    const auto user = currentUser();
    return user ? user->email : std::nullopt;
}

Stream<std::optional<AuthUser>> AuthService::authState() const
{
    return _auth().authStateChanges();
}

QString AuthService::takeSignOutReason() const
{
    try {
        return _auth().takeSignOutReason();
    } catch (const PlatformException &) {
        return {};
    }
}

bool AuthService::haPassword() const
{
    const auto user = currentUser();
    return user && user->hasProvider(AuthProviders::password);
}

void AuthService::setReviewAccounts(QStringList emails)
{
    m_review.clear();
    // Stored trimmed and in lower case because _isReview brings the address it looks up to the
    // same form.
    for (const QString &e : emails)
        m_review << e.trimmed().toLower();
}

bool AuthService::_isReview(const QString &email) const
{
    return m_review.contains(email.trimmed().toLower());
}

QCoro::Task<UserCredential> AuthService::signIn(QString email, QString password)
{
    UserCredential cred = co_await _auth().signInWithEmailAndPassword(email.trimmed(), password);
    const auto user = _auth().currentUser();
    // An unverified user gets a new verification e-mail at each sign-in, review addresses
    // excepted. A failure to send does not stop the sign-in.
    if (user && !user->emailVerified && !_isReview(email)) {
        try {
            co_await _auth().sendEmailVerification();
        } catch (const std::exception &e) {
            qCInfo(lcAccesso).noquote() << "email di verifica non inviata, uid" << user->uid << errorText(e);
        }
    }
    // Nothing converted inside a co_await (a conditional, a QString to an
    // optional): GCC 12 destroys such a temporary twice.
    std::optional<QString> displayName;
    if (user)
        displayName = user->displayName;
    co_await _ensureUserDoc(displayName);
    co_return cred;
}

// The account must exist before its name can be set, and the name is passed on explicitly to the
// profile document. The e-mail comes last, so a failure to send it leaves a complete registration.
QCoro::Task<UserCredential> AuthService::register_(QString email, QString password, QString name)
{
    UserCredential cred = co_await _auth().createUserWithEmailAndPassword(email.trimmed(), password);
    co_await _auth().updateDisplayName(name);
    const std::optional<QString> displayName = name;
    co_await _ensureUserDoc(displayName);
    try {
        co_await _auth().sendEmailVerification();
    } catch (const std::exception &e) {
        qCInfo(lcAccesso).noquote() << "email di verifica non inviata, uid" << cred.user.uid << errorText(e);
    }
    // cred was filled before the name was set, so its user is replaced with the client's current
    // one.
    if (const auto user = _auth().currentUser())
        cred.user = *user;
    co_return cred;
}

QCoro::Task<UserCredential> AuthService::signInWithGoogle()
{
    const std::optional<GoogleCredential> google = co_await Platform::googleSignIn().signIn();
    // Giving up is an exception here because a credential must be returned; riautenticaConGoogle
    // can answer false instead.
    if (!google)
        throw PlatformException(kAuthPlugin, QStringLiteral("sign_in_canceled"), QStringLiteral("Accesso annullato"));
    UserCredential cred = co_await _auth().signInWithGoogleCredential(*google);
    const auto user = _auth().currentUser();
    std::optional<QString> displayName;
    if (user)
        displayName = user->displayName;
    co_await _ensureUserDoc(displayName);
    co_return cred;
}

QCoro::Task<void> AuthService::sendPasswordReset(QString email)
{
    co_await _auth().sendPasswordResetEmail(email.trimmed());
}

QCoro::Task<void> AuthService::cambiaPassword(QString attuale, QString nuova)
{
    const auto user = currentUser();
    if (!user || !user->email)
        throw PlatformException(kAuthPlugin, QStringLiteral("no-current-user"));
    // A wrong current password throws here, before the new one is set.
    co_await _auth().reauthenticateWithPassword(*user->email, attuale);
    co_await _auth().updatePassword(nuova);
}

QCoro::Task<void> AuthService::riautentica(QString password)
{
    const auto user = currentUser();
    if (!user || !user->email)
        throw PlatformException(kAuthPlugin, QStringLiteral("no-current-user"));
    co_await _auth().reauthenticateWithPassword(*user->email, password);
}

namespace {

// The claims of an ID token just received from Google over its own
// token exchange (the signature is the backend's business).
QJsonObject richiesteToken(const QString &idToken)
{
    // An ID token has three parts joined by dots, header.payload.signature, and the claims are in
    // the middle one. A wrong count or unreadable content gives an empty object, which the caller
    // then treats as a mismatch for want of an e-mail.
    const QStringList parti = idToken.split(QLatin1Char('.'));
    if (parti.size() != 3)
        return {};
    const QByteArray corpo =
        QByteArray::fromBase64(parti.at(1).toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return QJsonDocument::fromJson(corpo).object();
}

} // namespace

// Compares the e-mail in the fresh Google token with that of the signed-in user, ignoring case and
// outer spaces. The token is not handed to the authentication client, so the current session stays
// as it is.
QCoro::Task<bool> AuthService::riautenticaConGoogle()
{
    const auto user = currentUser();
    if (!user || !user->email)
        throw PlatformException(kAuthPlugin, QStringLiteral("no-current-user"));
    const std::optional<GoogleCredential> google = co_await Platform::googleSignIn().signIn();
    if (!google)
        co_return false;
    const QJsonObject richieste = richiesteToken(google->idToken);
    const QString email = richieste.value(QStringLiteral("email")).toString().trimmed();
    if (email.isEmpty() || email.compare(user->email->trimmed(), Qt::CaseInsensitive) != 0)
        throw PlatformException(kAuthPlugin, QStringLiteral("user-mismatch"),
                                QStringLiteral("L'account Google scelto non è quello con cui sei entrato."));
    co_return true;
}

// The notification token is removed first, while there still is a current user. Failures of the
// first two steps are logged so that the real sign-out is reached; an error from that last one
// goes to the caller.
QCoro::Task<void> AuthService::signOut()
{
    try {
        co_await NotificationsService::instance().rimuoviTokenUtenteCorrente();
    } catch (const std::exception &e) {
        qCInfo(lcAccesso).noquote() << "token non rimosso:" << errorText(e);
    }
    try {
        co_await Platform::googleSignIn().signOut();
    } catch (const std::exception &e) {
        qCInfo(lcAccesso).noquote() << "uscita da Google non riuscita:" << errorText(e);
    }
    co_await _auth().signOut();
}

QCoro::Task<void> AuthService::deleteAccount()
{
    // Read before anything else, because after the sign-out there is no uid left to find the local
    // preferences by.
    const QString uid = this->uid().value_or(QString());
    // Not caught: if the backend refuses, the local data and the session stay untouched. Once it
    // has succeeded the account is gone, so later failures are only logged.
    co_await callFn(QStringLiteral("deleteMyAccount"));
    // What this computer kept for the account goes with it, the assistant's
    // service key too: a secret must not outlive the account that typed it.
    preferenze_utente::rimuoviTutte(uid);
    try {
        co_await FiscoChatSettings::rimuoviChiave(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    } catch (const std::exception &e) {
        qCWarning(lcAccesso).noquote() << "chiave dell'assistente non rimossa:" << errorText(e);
    }
    try {
        co_await _auth().signOut();
    } catch (const std::exception &e) {
        qCInfo(lcAccesso).noquote() << "uscita dopo l'eliminazione non riuscita:" << errorText(e);
    }
}

// Creates or refreshes users/{uid} for the current user, and does nothing without one. A failed
// read is logged and the write still goes ahead, but a failed write reaches the caller and so
// makes the sign-in call fail.
QCoro::Task<void> AuthService::_ensureUserDoc(std::optional<QString> name)
{
    const auto user = _auth().currentUser();
    if (!user)
        co_return;
    const DocumentReference ref = _db().doc(QStringLiteral("users/") + user->uid);

    // New only when a successful read says so: a failed read writes no role.
    bool exists = true;
    try {
        const DocumentSnapshot snap = co_await ref.get();
        exists = snap.exists();
    } catch (const std::exception &e) {
        qCInfo(lcAccesso).noquote() << "documento utente non letto, uid" << user->uid << errorText(e);
    }

    QVariantMap m;
    m.insert(QStringLiteral("email"), user->email ? QVariant(*user->email) : QVariant());
    QVariant displayName;
    // The first value present wins: the given name, the client's display name, then the e-mail.
    // Presence is what counts, so an empty name passed by register_ is stored as empty.
    if (name)
        displayName = *name;
    else if (user->displayName)
        displayName = *user->displayName;
    else if (user->email)
        displayName = *user->email;
    m.insert(QStringLiteral("displayName"), displayName);
    // The role is written only on creation; a later sign-in leaves whatever role the document
    // holds.
    if (!exists)
        m.insert(QStringLiteral("role"), QStringLiteral("titolare"));
    m.insert(QStringLiteral("appInstalledAt"), FieldValue::serverTimestamp());
    m.insert(QStringLiteral("updatedAt"), FieldValue::serverTimestamp());
    // The merge keeps fields not in the map; a plain set would replace the whole document.
    co_await ref.set(m, SetOptions::mergeAll());
}
