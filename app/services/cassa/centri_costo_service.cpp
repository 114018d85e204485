#include "services/cassa/centri_costo_service.h"

#include "services/dati_utente.h"
#include "services/fatture/fatture_service.h"

CentriCostoService &CentriCostoService::instance()
{
    static CentriCostoService s;
    return s;
}

QCoro::Task<std::optional<QVariantMap>> CentriCostoService::documentoDiVoce(VoceDaClassificare voce) const
{
    const auto uid = dati_utente::uid();
    if (!uid || voce.tipo != TipoVoce::fatturaPassiva || voce.id.isEmpty())
        co_return std::nullopt;
    const DocumentSnapshot snap =
        co_await dati_utente::docConId(FattureService::_fatture(*uid), voce.id).get();
    if (!snap.exists())
        co_return std::nullopt;
    co_return snap.data();
}
