/*
 * Reaches the sync's settings document and backend functions through a shared instance, while a
 * separate allow-list check on the signed-in uid decides who sees the feature.
 */
#include "services/cassa/corvela_sync_service.h"

#include "models/valori.h"
#include "services/backend/fn_call.h"
#include "services/dati_utente.h"

#include "platform/platform.h"
#include "platform/settings.h"
#include "platform/store/document_store.h"

namespace {

// Holds the list that overrides the build's own; none means no override, whereas an empty list is
// an override that admits nobody.
std::optional<QStringList> &allowListCorvela()
{
    static std::optional<QStringList> l;
    return l;
}

} // namespace

CorvelaSyncService &CorvelaSyncService::instance()
{
    static CorvelaSyncService s;
    return s;
}

Stream<std::optional<QVariantMap>> CorvelaSyncService::watch() const
{
    return Platform::store()
        .doc(QStringLiteral("app_config/corvela_sync"))
        .snapshots()
        .map([](DocumentSnapshot d) -> std::optional<QVariantMap> {
            // A missing document becomes none, so listeners can tell it from one that exists
            // without fields.
            if (!d.exists())
                return std::nullopt;
            return d.data();
        });
}

QCoro::Task<QVariantMap> CorvelaSyncService::importaOra() const
{
    const QVariant r = co_await callFn(QStringLiteral("corvelaSyncOra"));
    co_return valori::risultatoMappa(r, QStringLiteral("corvelaSyncOra"));
}

QCoro::Task<void> CorvelaSyncService::imposta(bool attivo) const
{
    const QVariantMap dati{{QStringLiteral("attivo"), attivo}};
    co_await callFn(QStringLiteral("corvelaSyncImposta"), dati);
}

bool CorvelaSyncService::abilitato()
{
    const auto uid = dati_utente::uid();
    if (!uid)
        return false;
    // Chosen afresh on each call, so a replaced list or another account counts from the next
    // check.
    const QStringList lista = allowListCorvela() ? *allowListCorvela() : BuildSettings::vendingSyncAllowList();
    return lista.contains(*uid);
}

void CorvelaSyncService::_setAllowList(std::optional<QStringList> lista)
{
    allowListCorvela() = std::move(lista);
}
