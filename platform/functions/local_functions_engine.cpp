#include "local_functions_engine.h"

#include "../auth/local_auth_engine.h"
#include "../clock.h"
#include "../error.h"
#include "../objects/local_object_storage.h"
#include "../settings.h"
#include "../store/admin_store.h"
#include "callable_args.h"
#include "platform/log_categorie.h"

#include <QCoro/QCoroFuture>
#include <QDebug>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <exception>
#include <memory>
#include <variant>

#include <coroutine>

QString CallContext::requireUid() const
{
    if (!uid || uid->isEmpty())
        callable::error(QStringLiteral("unauthenticated"), QStringLiteral("Accedi per usare questa funzione."));
    return *uid;
}

DocumentStore &CallContext::adminStore() const
{
    if (services && services->adminStore)
        return *services->adminStore;
    if (!AdminStore::isSet())
        callable::error(QStringLiteral("internal"), QStringLiteral("INTERNAL"));
    return AdminStore::instance();
}

LocalRemoteServices LocalRemoteServices::fromBuildSettings()
{
    return LocalRemoteServices{BuildSettings::viesUrl(),
                               BuildSettings::companyServiceUrl(),
                               BuildSettings::companyServiceToken(),
                               BuildSettings::courtesyEmailAllowList(),
                               BuildSettings::vendingSyncAllowList(),
                               BuildSettings::fiscoChatUrl(),
                               BuildSettings::fiscoChatModel(),
                               QString()};
}

LocalFunctionsEngine::LocalFunctionsEngine(LocalBackendServices services) : m_services(std::move(services))
{
    if (!m_services.authClient)
        m_services.authClient = m_services.authEngine;
    if (!m_services.backendObjects)
        m_services.backendObjects = m_services.objects;
    registerAccountCallables(*this);
    registerFicCallables(*this);
    registerLookupCallables(*this);
    registerInvoiceCallables(*this);
    registerReadingCallables(*this);
    registerF24Callables(*this);
    registerCassaCallables(*this);
    registerCommercialistaCallables(*this);
    registerAssistenteCallables(*this);
}

LocalFunctionsEngine::~LocalFunctionsEngine() = default;

void LocalFunctionsEngine::registerCallable(const QString &name, CallableHandler handler)
{
    m_handlers.insert(name, std::move(handler));
}

namespace {

// The callable against the client's time-out. The awaiter holds a plain
// pointer: GCC 12 destroys a co_await temporary twice when it is ready at
// once, which a shared_ptr member does not survive.
struct Deadline {
    QVariant value;
    std::exception_ptr error;
    bool finished = false;
    bool timedOut = false;
    std::coroutine_handle<> waiter;
    Clock::TimerId timer = 0;

    void finish()
    {
        if (finished)
            return;
        finished = true;
        if (auto h = std::exchange(waiter, {}))
            h.resume();
    }
};

struct DeadlineAwaiter {
    Deadline *st;
    bool await_ready() const noexcept { return st->finished; }
    void await_suspend(std::coroutine_handle<> h) noexcept { st->waiter = h; }
    void await_resume() const noexcept {}
};

// Above this many characters or bytes, a request's copy through the wire
// takes long enough to be felt (a file carried in base64).
constexpr qsizetype kLargeOnWire = 256 * 1024;

// Whether the texts and bytes v holds add up to kLargeOnWire or more.
bool largeOnWire(const QVariant &v, qsizetype &left)
{
    switch (v.typeId()) {
    case QMetaType::QString:
        left -= v.toString().size();
        break;
    case QMetaType::QByteArray:
        left -= v.toByteArray().size();
        break;
    case QMetaType::QVariantList:
        for (const QVariant &e : v.toList())
            if (largeOnWire(e, left))
                return true;
        break;
    case QMetaType::QVariantMap: {
        const QVariantMap m = v.toMap();
        for (auto it = m.cbegin(); it != m.cend(); ++it)
            if (largeOnWire(it.value(), left))
                return true;
        break;
    }
    default:
        break;
    }
    return left <= 0;
}

bool largeOnWire(const QVariant &v)
{
    qsizetype left = kLargeOnWire;
    return largeOnWire(v, left);
}

using EsitoFilo = std::variant<QVariant, std::exception_ptr>;

// The wire's copy of a value on a worker thread: a file of many megabytes,
// or the answer of thousands of invoices, would hold the caller's event loop
// (the window) while it is converted.
QCoro::Task<QVariant> sulFiloInDisparte(QVariant v, bool request)
{
    auto promessa = std::make_shared<QPromise<EsitoFilo>>();
    QFuture<EsitoFilo> futuro = promessa->future();
    promessa->start();
    QThreadPool::globalInstance()->start([promessa, v = std::move(v), request] {
        try {
            promessa->addResult(EsitoFilo(callable::throughWire(v, request)));
        } catch (...) {
            promessa->addResult(EsitoFilo(std::current_exception()));
        }
        promessa->finish();
    });
    const EsitoFilo esito = co_await futuro;
    if (const auto *errore = std::get_if<std::exception_ptr>(&esito))
        std::rethrow_exception(*errore);
    co_return std::get<QVariant>(esito);
}

// A request still to go through the wire (a large one) goes through it here,
// inside the call's deadline; a call whose deadline passed meanwhile is not
// run at all: its caller already has the time-out.
QCoro::Task<void> runHandler(CallableHandler handler, CallContext ctx, QVariant data, bool viaWire,
                             std::shared_ptr<Deadline> st)
{
    try {
        if (viaWire) {
            QVariant request = co_await sulFiloInDisparte(std::move(data), true);
            if (st->finished)
                co_return;
            data = std::move(request);
        }
        QVariant v = co_await handler(std::move(ctx), std::move(data));
        st->value = std::move(v);
    } catch (...) {
        st->error = std::current_exception();
    }
    if (!st->finished) {
        Clock::instance().cancel(st->timer);
        st->finish();
    }
}

QCoro::Task<QVariant> withDeadline(CallableHandler handler, CallContext ctx, QVariant data, bool viaWire, qint64 ms)
{
    auto st = std::make_shared<Deadline>();
    std::weak_ptr<Deadline> weak = st;
    st->timer = Clock::instance().schedule(ms, [weak] {
        if (auto s = weak.lock(); s && !s->finished) {
            s->timedOut = true;
            s->finish();
        }
    });
    runHandler(std::move(handler), std::move(ctx), std::move(data), viaWire, st);
    DeadlineAwaiter scadenza{st.get()};
    co_await scadenza;
    if (st->timedOut)
        throw TimeoutException(ms);
    if (st->error)
        std::rethrow_exception(st->error);
    co_return st->value;
}

// The caller's identity, read from the ID token its client hands over.
QCoro::Task<CallContext> identify(const LocalBackendServices *services)
{
    CallContext ctx;
    ctx.services = services;
    if (services->callerUid) {
        const std::function<QCoro::Task<std::optional<QString>>()> chi = services->callerUid;
        ctx.uid = co_await chi();
        co_return ctx;
    }
    if (!services->authClient || !services->authEngine || !services->authClient->currentUser())
        co_return ctx;
    QString token;
    try {
        token = co_await services->authClient->idToken(false);
    } catch (const std::exception &) {
        co_return ctx; // no valid session: the call goes on unauthenticated
    }
    if (const auto verified = services->authEngine->verifyIdToken(token)) {
        ctx.uid = verified->uid;
        ctx.email = verified->email;
    }
    co_return ctx;
}

} // namespace

QCoro::Task<QVariant> LocalFunctionsEngine::call(QString region, QString name, QVariant data, CallableOptions options)
{
    const auto it = m_handlers.constFind(name);
    if (region != LocalFunctionsEngine::region() || it == m_handlers.constEnd())
        callable::error(QStringLiteral("not-found"), QStringLiteral("NOT_FOUND"));
    const CallableHandler handler = it.value();
    // A small request goes through the wire at once; a large one (a file)
    // on a worker, inside the deadline, as its copy would hold the caller's
    // event loop (the window) for a long time.
    const bool large = largeOnWire(data);
    const QVariant request = large ? std::move(data) : callable::throughWire(data, true);

    QVariant answer;
    try {
        CallContext ctx = co_await identify(&m_services);
        answer = co_await withDeadline(handler, std::move(ctx), request, large, options.timeoutMs);
    } catch (const TimeoutException &) {
        callable::error(QStringLiteral("deadline-exceeded"),
                        QStringLiteral("TimeoutException: nessuna risposta entro %1 s").arg(options.timeoutMs / 1000));
    } catch (const PlatformException &e) {
        if (e.plugin() == FunctionsClient::plugin())
            throw;
        // The shared server out of reach midway: said as such, never as an
        // internal fault.
        if (e.code() == QLatin1String("unavailable"))
            callable::error(e.code(), e.message());
        // A full disk of this computer is said as such too.
        if (e.code() == QLatin1String("resource-exhausted") &&
            e.message().startsWith(QLatin1String("Spazio su disco esaurito")))
            callable::error(e.code(), e.message());
        // A failure inside the backend reaches the caller as the hosted one would report it.
        qCWarning(lcBackend).noquote() << name << "errore interno:" << e.toString();
        callable::error(QStringLiteral("internal"), QStringLiteral("INTERNAL"));
    } catch (const std::exception &e) {
        qCWarning(lcBackend).noquote() << name << "errore interno:" << e.what();
        callable::error(QStringLiteral("internal"), QStringLiteral("INTERNAL"));
    }
    const QVariant risposta = co_await sulFiloInDisparte(std::move(answer), false);
    co_return risposta;
}
