#include "server_auth.h"

#include "auth/pg_accounts.h"
#include "clock.h"
#include "device/keychain.h"
#include "error.h"
#include "platform.h"
#include "platform/log_categorie.h"
#include "spawn.h"

#include <QDebug>

#include <algorithm>

#include <utility>

struct AuthServerCondiviso::Stato {
    PgServerConfig server;
    QString chiave;
    std::shared_ptr<PgAuthClient> pg;
    std::shared_ptr<PgSessionStore> store;
    // The engine of nobody signed in: on the sign-up key's connection while
    // it lasts; null when the run began signed in.
    std::shared_ptr<PgStoreEngine> anonimo;
    std::map<quint64, std::shared_ptr<StreamSink<std::optional<AuthUser>>>> sinks;
    quint64 next = 1;
    // Kept while signed in: libpq needs it for every new connection.
    QString email;
    QString password;
    // The signed-in account's connection of the moment (null when signed
    // out): files and server functions run on it.
    std::shared_ptr<PgConnection> utente;
    // Changes at every sign-in and sign-out: a reconnection started for
    // one session never lands in the next.
    quint64 sessione = 0;
    bool riconnessioneUtente = false;
    std::weak_ptr<Stato> selfWeak;

    void pubblica()
    {
        const std::optional<AuthUser> user = pg->currentUser();
        const auto copy = sinks;
        for (const auto &[id, sink] : copy)
            if (sink->isActive())
                sink->add(user);
    }

    // The store on the account's connection, then the news.
    void entrato(const QString &mail, const QString &pwd, std::shared_ptr<PgStoreEngine> engine = nullptr);
    void usaConnessioneUtente(const std::shared_ptr<PgConnection> &conn,
                              std::shared_ptr<PgStoreEngine> engine = nullptr);
    // Signed out: a new connection with the sign-up key for the sign-in
    // screen, when the server lets one in; until then, and without it, the
    // store answers "unavailable".
    QCoro::Task<void> apriAnonima();
    void chiudiAnonima()
    {
        if (anonimo && anonimo->connection())
            anonimo->connection()->close();
    }
    // The server ended the sign-in: signed out, the kept sign-in forgotten,
    // and why kept for the sign-in screen.
    QCoro::Task<void> uscitoDalServer(QString perche);
    // Why the server ended the last sign-in; given once.
    QString motivoUscita;

    // After the sign-out: this desktop forgets the account, and its
    // connection is closed before anything else may read on it.
    void dimenticaUtente()
    {
        ++sessione;
        email.clear();
        password.clear();
        if (utente) {
            utente->close();
            if (!anonimo)
                anonimo = std::make_shared<PgStoreEngine>(utente);
        }
        utente.reset();
        chiudiAnonima();
        if (anonimo)
            store->setEngine(anonimo);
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
        qCInfo(lcServer).noquote() << "accesso non ricordato:" << e.code();
    }
}

QCoro::Task<void> serverAuthDimentica(PgServerConfig server)
{
    try {
        co_await Platform::keychain().remove(server.keychainKey(QStringLiteral("password")));
        co_await Platform::keychain().remove(server.keychainKey(QStringLiteral("email")));
    } catch (const PlatformException &e) {
        qCInfo(lcServer).noquote() << "accesso non dimenticato:" << e.code();
    }
}

// A lost connection of the account comes back with growing waits (1 s to
// 30 s), with the password kept for the session; never through the
// sign-up role. Live reads wait meanwhile and are read again on the new
// connection.
QCoro::Task<void> serverAuthRiconnetti(std::weak_ptr<AuthServerCondiviso::Stato> weak, quint64 sessione)
{
    qint64 attesa = 1000;
    for (;;) {
        co_await Clock::delay(attesa);
        attesa = std::min<qint64>(attesa * 2, 30000);
        std::shared_ptr<AuthServerCondiviso::Stato> s = weak.lock();
        if (!s || s->sessione != sessione)
            co_return;
        const QList<std::pair<QByteArray, QByteArray>> params = s->server.params();
        const QString email = s->email;
        const QString password = s->password;
        s.reset(); // nothing held across the wait
        std::shared_ptr<PgConnection> conn;
        QString rifiuto;
        QString causa;
        try {
            const pg_accounts::Session entrata = co_await pg_accounts::signIn(params, email, password);
            std::shared_ptr<PgConnection> nuova = entrata.connection;
            // The server may have been upgraded (or restored) meanwhile: a
            // schema this build does not fit is not written to.
            co_await PgStoreEngine::checkSchema(nuova);
            conn = std::move(nuova);
        } catch (const PlatformException &e) {
            rifiuto = e.code();
            if (rifiuto == QLatin1String("failed-precondition"))
                qCWarning(lcServer).noquote() << e.message();
            // The server answered with a reason: the strip says it.
            if (rifiuto == QLatin1String("resource-exhausted"))
                causa = e.message().contains(QStringLiteral("per questo account"))
                            ? QStringLiteral("troppi collegamenti aperti per questo account.")
                            : QStringLiteral("troppi collegamenti aperti sul server.");
            else if (rifiuto == QLatin1String("failed-precondition") ||
                     e.message().contains(QStringLiteral("chiedi all'amministratore")))
                causa = e.message();
        }
        s = weak.lock();
        if (!s || s->sessione != sessione)
            co_return;
        if (!conn) {
            qCInfo(lcServer).noquote() << "riconnessione non riuscita:" << rifiuto;
            s->store->setLinkCause(causa);
            // A password changed or the account deleted elsewhere: this
            // session is over, and the sign-in screen says why.
            if (rifiuto == QLatin1String("user-disabled")) {
                co_await s->uscitoDalServer(QStringLiteral(
                    "Questo account è stato eliminato da un altro computer: sei uscito. I suoi dati non sono più sul "
                    "server condiviso."));
                co_return;
            }
            if (rifiuto == QLatin1String("invalid-credential")) {
                co_await s->uscitoDalServer(QStringLiteral(
                    "La password di questo account è stata cambiata da un altro computer: sei uscito. Accedi con "
                    "la nuova password."));
                co_return;
            }
            continue;
        }
        s->riconnessioneUtente = false;
        s->usaConnessioneUtente(conn);
        qCInfo(lcServer).noquote() << "di nuovo collegati";
        co_return;
    }
}

} // namespace

QCoro::Task<void> AuthServerCondiviso::Stato::uscitoDalServer(QString perche)
{
    std::shared_ptr<Stato> s = selfWeak.lock();
    s->riconnessioneUtente = false;
    s->dimenticaUtente();
    s->motivoUscita = perche;
    co_await serverAuthDimentica(s->server);
    // Those who hear of the sign-out find the store anonymous already.
    co_await s->apriAnonima();
    co_await s->pg->signOut();
    s->pubblica();
}

QCoro::Task<void> AuthServerCondiviso::Stato::apriAnonima()
{
    std::shared_ptr<Stato> s = selfWeak.lock();
    const quint64 questa = s->sessione;
    if (s->chiave.isEmpty())
        co_return;
    QList<std::pair<QByteArray, QByteArray>> params = s->server.params();
    params.append({QByteArray("user"), pg_accounts::signUpRoleOf(s->server.dbname).toUtf8()});
    params.append({QByteArray("password"), s->chiave.toUtf8()});
    std::shared_ptr<PgStoreEngine> engine;
    try {
        std::shared_ptr<PgConnection> conn = co_await PgConnection::connectTo(params, 10000);
        engine = std::make_shared<PgStoreEngine>(conn);
        co_await engine->start();
    } catch (const PlatformException &e) {
        qCInfo(lcServer).noquote() << "collegamento anonimo non riuscito:" << e.code();
        co_return;
    }
    // Signed in again meanwhile: not needed.
    if (s->sessione != questa) {
        engine->connection()->close();
        co_return;
    }
    s->anonimo = engine;
    s->store->setEngine(engine);
}

void AuthServerCondiviso::Stato::entrato(const QString &mail, const QString &pwd, std::shared_ptr<PgStoreEngine> engine)
{
    motivoUscita.clear();
    ++sessione;
    riconnessioneUtente = false;
    email = mail;
    password = pwd;
    usaConnessioneUtente(pg->connection(), std::move(engine));
    // The sign-up key's session is not kept past the sign-in.
    chiudiAnonima();
    pubblica();
}

void AuthServerCondiviso::Stato::usaConnessioneUtente(const std::shared_ptr<PgConnection> &conn,
                                                      std::shared_ptr<PgStoreEngine> engine)
{
    utente = conn;
    store->setEngine(engine ? std::move(engine) : std::make_shared<PgStoreEngine>(conn));
    const quint64 questa = sessione;
    // Held weakly: the state owns the store, the store the connection.
    QObject::connect(conn.get(), &PgConnection::lost, conn.get(), [self = selfWeak, questa] {
        auto s = self.lock();
        if (!s || s->sessione != questa || s->riconnessioneUtente)
            return;
        s->riconnessioneUtente = true;
        qCWarning(lcServer).noquote() << "collegamento perso: riprovo";
        spawn(serverAuthRiconnetti(self, questa), lcServer());
    });
}

AuthServerCondiviso::AuthServerCondiviso(PgServerConfig server, QString chiaveRegistrazione,
                                         std::shared_ptr<PgSessionStore> store,
                                         std::shared_ptr<PgConnection> connessioneAnonima)
    : d(std::make_shared<Stato>())
{
    d->selfWeak = d;
    d->pg = std::make_shared<PgAuthClient>(server.params(), chiaveRegistrazione);
    d->chiave = std::move(chiaveRegistrazione);
    d->server = std::move(server);
    d->store = std::move(store);
    if (connessioneAnonima)
        d->anonimo = d->store->engine();
}

AuthServerCondiviso::~AuthServerCondiviso() = default;

QCoro::Task<AccessoRicordato> accessoRicordato(PgServerConfig server)
{
    AccessoRicordato a;
    std::optional<QString> email;
    std::optional<QString> password;
    try {
        email = co_await Platform::keychain().read(server.keychainKey(QStringLiteral("email")));
        password = co_await Platform::keychain().read(server.keychainKey(QStringLiteral("password")));
    } catch (const PlatformException &e) {
        qCInfo(lcServer).noquote() << "portachiavi non disponibile:" << e.code();
        co_return a;
    }
    if (!email || !password)
        co_return a;
    QString rifiuto;
    try {
        a.sessione = co_await pg_accounts::signIn(server.params(), *email, *password, 10000);
    } catch (const PlatformException &e) {
        rifiuto = e.code();
        // The server is not there, is full, or refused this computer: the
        // start-up page says so, and the kept sign-in stays.
        if (rifiuto != QLatin1String("invalid-credential") && rifiuto != QLatin1String("user-disabled"))
            throw;
    }
    if (a.sessione) {
        a.email = *email;
        a.password = *password;
        co_return a;
    }
    qCInfo(lcServer).noquote() << "accesso non ripristinato:" << rifiuto;
    // A refused password was changed or the account closed; the sign-in
    // screen asks.
    if (rifiuto == QLatin1String("user-disabled"))
        a.motivo = QStringLiteral("Questo account è stato eliminato: i suoi dati non sono più sul server condiviso.");
    co_await serverAuthDimentica(server);
    co_return a;
}

void AuthServerCondiviso::entratoAllAvvio(const AccessoRicordato &accesso)
{
    if (!accesso.sessione) {
        d->motivoUscita = accesso.motivo;
        return;
    }
    d->pg->adopt(*accesso.sessione, accesso.email);
    d->entrato(accesso.email, accesso.password, d->store->engine());
}

std::optional<AuthUser> AuthServerCondiviso::currentUser() const
{
    return d->pg->currentUser();
}

Stream<std::optional<AuthUser>> AuthServerCondiviso::authStateChanges() const
{
    std::shared_ptr<Stato> s = d;
    return Stream<std::optional<AuthUser>>(
        [s](std::shared_ptr<StreamSink<std::optional<AuthUser>>> sink) -> std::function<void()> {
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
    s->entrato(email, password);
    co_await serverAuthRicorda(s->server, email, password);
    co_return c;
}

QCoro::Task<UserCredential> AuthServerCondiviso::createUserWithEmailAndPassword(QString email, QString password)
{
    std::shared_ptr<Stato> s = d;
    const UserCredential c = co_await s->pg->createUserWithEmailAndPassword(email, password);
    s->entrato(email, password);
    co_await serverAuthRicorda(s->server, email, password);
    co_return c;
}

QCoro::Task<UserCredential> AuthServerCondiviso::signInWithGoogleCredential(GoogleCredential credential)
{
    return d->pg->signInWithGoogleCredential(std::move(credential));
}

QCoro::Task<void> AuthServerCondiviso::updateDisplayName(QString name)
{
    std::shared_ptr<Stato> s = d;
    co_await s->pg->updateDisplayName(std::move(name));
    s->pubblica();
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
    std::shared_ptr<Stato> s = d;
    co_await s->pg->updatePassword(newPassword);
    // Reconnections and the next start use the new one.
    s->password = newPassword;
    co_await serverAuthRicorda(s->server, s->email, newPassword);
}

QCoro::Task<QString> AuthServerCondiviso::idToken(bool forceRefresh)
{
    return d->pg->idToken(forceRefresh);
}

std::shared_ptr<PgConnection> AuthServerCondiviso::connessioneUtente() const
{
    return d->pg->currentUser() ? d->utente : nullptr;
}

QString AuthServerCondiviso::takeSignOutReason()
{
    return std::exchange(d->motivoUscita, QString());
}

QCoro::Task<void> AuthServerCondiviso::signOut()
{
    std::shared_ptr<Stato> s = d;
    s->motivoUscita.clear();
    const bool cera = s->pg->currentUser().has_value();
    s->dimenticaUtente();
    co_await s->apriAnonima();
    co_await s->pg->signOut();
    if (cera)
        s->pubblica();
    co_await serverAuthDimentica(s->server);
}
