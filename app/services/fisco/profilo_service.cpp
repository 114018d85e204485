#include "services/fisco/profilo_service.h"

#include "platform/auth/auth_client.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/platform.h"
#include "platform/store/document_store.h"
#include "services/accesso/auth_service.h"
#include "services/dati_utente.h"
#include "utils/log_categorie.h"

namespace {

constexpr qint64 kTimeoutStretto = 20000;
constexpr qint64 kTimeoutServer = 10000;
constexpr qint64 kTimeoutCache = 5000;
// The server first, then what the device kept.
constexpr qint64 kAtteseLettura[] = {kTimeoutServer, kTimeoutCache};

// Owns the reference for as long as the read runs, even past a time-out.
QCoro::Task<DocumentSnapshot> leggiProfilo(DocumentReference ref)
{
    DocumentSnapshot snap = co_await ref.get();
    co_return snap;
}

std::optional<ProfiloFiscale> daSnapshot(const DocumentSnapshot &snap)
{
    if (!snap.exists())
        return std::nullopt;
    return ProfiloFiscale::fromUserDoc(snap);
}

// A fresh ID token before the strict read; whatever goes wrong here is
// ignored and the read goes on.
QCoro::Task<void> aggiornaToken()
{
    try {
        co_await Platform::auth().idToken(true);
    } catch (...) {
        qCInfo(lcFisco).noquote() << "Profilo: token non rinnovato, lettura comunque:"
                                  << errorText(std::current_exception());
    }
}

} // namespace

ProfiloService &ProfiloService::instance()
{
    static ProfiloService s;
    return s;
}

std::optional<DocumentReference> ProfiloService::_doc()
{
    const auto uid = AuthService::instance().uid();
    if (!uid || uid->isEmpty())
        return std::nullopt;
    return Platform::store().collection(dati_utente::collezioneUtenti()).doc(*uid);
}

QCoro::Task<std::optional<ProfiloFiscale>> ProfiloService::loadOrThrow()
{
    const auto ref = _doc();
    if (!ref)
        co_return std::nullopt;
    co_await aggiornaToken();
    const DocumentSnapshot snap = co_await withTimeout(leggiProfilo(*ref), kTimeoutStretto, ref->path());
    co_return daSnapshot(snap);
}

QCoro::Task<std::optional<ProfiloFiscale>> ProfiloService::load()
{
    std::optional<DocumentReference> ref;
    try {
        ref = _doc();
    } catch (...) {
        qCWarning(lcFisco).noquote() << "Profilo: nessun profilo, archivio non raggiungibile:"
                                     << errorText(std::current_exception());
        co_return std::nullopt;
    }
    if (!ref) {
        qCInfo(lcFisco) << "Profilo: nessun profilo, nessun utente collegato";
        co_return std::nullopt;
    }
    for (const qint64 attesa : kAtteseLettura) {
        try {
            const DocumentSnapshot snap = co_await withTimeout(leggiProfilo(*ref), attesa, ref->path());
            if (!snap.exists())
                qCInfo(lcFisco) << "Profilo: nessun profilo salvato per questo utente";
            co_return daSnapshot(snap);
        } catch (...) {
            qCWarning(lcFisco).noquote() << "Profilo: lettura non riuscita (attesa" << attesa
                                         << "ms):" << errorText(std::current_exception());
        }
    }
    qCWarning(lcFisco) << "Profilo: nessun profilo, nessuna lettura riuscita";
    co_return std::nullopt;
}

Stream<std::optional<ProfiloFiscale>> ProfiloService::watch()
{
    const auto ref = _doc();
    if (!ref)
        return Stream<std::optional<ProfiloFiscale>>::empty();
    return ref->snapshots().map([](DocumentSnapshot snap) { return daSnapshot(snap); });
}

QCoro::Task<void> ProfiloService::save(ProfiloFiscale profilo)
{
    const auto ref = _doc();
    if (!ref)
        co_return;
    co_await ref->set(profilo.toMap(), SetOptions::mergeAll());
}

QCoro::Task<void> ProfiloService::save(ProfiloFiscale profilo, QStringList chiaviIntatte)
{
    const auto ref = _doc();
    if (!ref)
        co_return;
    QVariantMap dati = profilo.toMap();
    QVariantMap campi = dati.value(QStringLiteral("profilo")).toMap();
    for (const QString &k : std::as_const(chiaviIntatte))
        campi.remove(k);
    dati.insert(QStringLiteral("profilo"), campi);
    co_await ref->set(dati, SetOptions::mergeAll());
}
