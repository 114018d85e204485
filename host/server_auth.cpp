#include "server_auth.h"

#include "device/keychain.h"
#include "error.h"
#include "platform.h"
#include "spawn.h"

#include <QDebug>

#include <utility>

struct AuthServerCondiviso::Stato {
    PgServerConfig server;
    std::shared_ptr<PgAuthClient> pg;
    std::shared_ptr<PgSessionStore> store;
    std::shared_ptr<PgStoreEngine> anonimo; // the engine of nobody signed in
    std::map<quint64, std::shared_ptr<StreamSink<std::optional<AuthUser>>>> sinks;
    quint64 next = 1;

    void pubblica()
    {
        const std::optional<AuthUser> user = pg->currentUser();
        const auto copy = sinks;
        for (const auto &[id, sink] : copy)
            if (sink->isActive())
                sink->add(user);
    }

    // The store on the account's connection, then the news.
    void entrato()
    {
        store->setEngine(std::make_shared<PgStoreEngine>(pg->connection()));
        pubblica();
    }
};

namespace {

// The keychain keeps the sign-in for the next start; a machine without one
// only loses that convenience.
QCoro::Task<void> serverAuthRicorda(PgServerConfig server, QString email, QString password)
{
    try {
        co_await Platform::keychain().write(server.keychainKey(QStringLiteral("email")), email);
        co_await Platform::keychain().write(server.keychainKey(QStringLiteral("password")), password);
    } catch (const PlatformException &e) {
        qInfo().noquote() << "[server condiviso] accesso non ricordato:" << e.code();
    }
}

QCoro::Task<void> serverAuthDimentica(PgServerConfig server)
{
    try {
        co_await Platform::keychain().remove(server.keychainKey(QStringLiteral("password")));
        co_await Platform::keychain().remove(server.keychainKey(QStringLiteral("email")));
    } catch (const PlatformException &e) {
        qInfo().noquote() << "[server condiviso] accesso non dimenticato:" << e.code();
    }
}

} // namespace

AuthServerCondiviso::AuthServerCondiviso(PgServerConfig server, QString chiaveRegistrazione,
                                         std::shared_ptr<PgSessionStore> store)
    : d(std::make_shared<Stato>())
{
    d->pg = std::make_shared<PgAuthClient>(server.params(), std::move(chiaveRegistrazione));
    d->server = std::move(server);
    d->store = std::move(store);
    d->anonimo = d->store->engine();
}

AuthServerCondiviso::~AuthServerCondiviso() = default;

QCoro::Task<void> AuthServerCondiviso::ripristina()
{
    std::optional<QString> email;
    std::optional<QString> password;
    try {
        email = co_await Platform::keychain().read(d->server.keychainKey(QStringLiteral("email")));
        password = co_await Platform::keychain().read(d->server.keychainKey(QStringLiteral("password")));
    } catch (const PlatformException &e) {
        qInfo().noquote() << "[server condiviso] portachiavi non disponibile:" << e.code();
        co_return;
    }
    if (!email || !password)
        co_return;
    std::shared_ptr<Stato> s = d;
    QString rifiuto;
    try {
        co_await s->pg->signInWithEmailAndPassword(*email, *password);
    } catch (const PlatformException &e) {
        rifiuto = e.code();
    }
    if (rifiuto.isEmpty()) {
        s->entrato();
        co_return;
    }
    qInfo().noquote() << "[server condiviso] accesso non ripristinato:" << rifiuto;
    // The server is there (the start checked it): a refused password was
    // changed or the account closed; the sign-in screen asks.
    if (rifiuto == QLatin1String("invalid-credential"))
        co_await serverAuthDimentica(s->server);
}

std::optional<AuthUser> AuthServerCondiviso::currentUser() const
{
    return d->pg->currentUser();
}

Stream<std::optional<AuthUser>> AuthServerCondiviso::authStateChanges() const
{
    std::shared_ptr<Stato> s = d;
    return Stream<std::optional<AuthUser>>([s](std::shared_ptr<StreamSink<std::optional<AuthUser>>> sink)
                                               -> std::function<void()> {
        const quint64 id = s->next++;
        s->sinks[id] = sink;
        sink->add(s->pg->currentUser());
        std::weak_ptr<Stato> weak = s;
        return [weak, id] {
            if (auto st = weak.lock())
                st->sinks.erase(id);
        };
    });
}

QCoro::Task<UserCredential> AuthServerCondiviso::signInWithEmailAndPassword(QString email, QString password)
{
    std::shared_ptr<Stato> s = d;
    const UserCredential c = co_await s->pg->signInWithEmailAndPassword(email, password);
    s->entrato();
    co_await serverAuthRicorda(s->server, email, password);
    co_return c;
}

QCoro::Task<UserCredential> AuthServerCondiviso::createUserWithEmailAndPassword(QString email, QString password)
{
    std::shared_ptr<Stato> s = d;
    const UserCredential c = co_await s->pg->createUserWithEmailAndPassword(email, password);
    s->entrato();
    co_await serverAuthRicorda(s->server, email, password);
    co_return c;
}

QCoro::Task<UserCredential> AuthServerCondiviso::signInWithGoogleCredential(GoogleCredential credential)
{
    return d->pg->signInWithGoogleCredential(std::move(credential));
}

QCoro::Task<void> AuthServerCondiviso::updateDisplayName(QString name)
{
    return d->pg->updateDisplayName(std::move(name));
}

QCoro::Task<void> AuthServerCondiviso::sendEmailVerification()
{
    return d->pg->sendEmailVerification();
}

QCoro::Task<void> AuthServerCondiviso::sendPasswordResetEmail(QString email)
{
    return d->pg->sendPasswordResetEmail(std::move(email));
}

QCoro::Task<void> AuthServerCondiviso::reauthenticateWithPassword(QString email, QString password)
{
    return d->pg->reauthenticateWithPassword(std::move(email), std::move(password));
}

QCoro::Task<void> AuthServerCondiviso::updatePassword(QString newPassword)
{
    return d->pg->updatePassword(std::move(newPassword));
}

QCoro::Task<QString> AuthServerCondiviso::idToken(bool forceRefresh)
{
    return d->pg->idToken(forceRefresh);
}

QCoro::Task<void> AuthServerCondiviso::signOut()
{
    std::shared_ptr<Stato> s = d;
    const bool cera = s->pg->currentUser().has_value();
    co_await s->pg->signOut();
    s->store->setEngine(s->anonimo);
    if (cera)
        s->pubblica();
    co_await serverAuthDimentica(s->server);
}
