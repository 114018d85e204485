#pragma once
// The items of the cost-centre screen and the read of the received invoice
// behind one of them. Only what the archive's invoice link needs is here so
// far: the item type and documentoDiVoce.
#include "app_export.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <optional>

// Which collection an item comes from, in this order.
enum class TipoVoce { fatturaPassiva, incasso, movimentoManuale };

// One item to classify.
struct VT_APP_EXPORT VoceDaClassificare {
    QString id; // its stored document; for fatturaPassiva a record of fatture
    TipoVoce tipo = TipoVoce::fatturaPassiva;
    QDateTime data;
    QString descrizione;
    double importo = 0;
    std::optional<QString> centroCostoId;
    QString controparte;
    QString chiaveFornitore;
    std::optional<QDateTime> createdAt;
    bool pagata = false;

    bool assegnata() const { return centroCostoId && !centroCostoId->isEmpty(); }
};

class VT_APP_EXPORT CentriCostoService {
public:
    static CentriCostoService &instance();

    // The stored fields of users/{uid}/fatture/<id> for a received-invoice
    // item; none without a signed-in user, for any other kind of item (no
    // read) or when the record does not exist. A failed read fails.
    QCoro::Task<std::optional<QVariantMap>> documentoDiVoce(VoceDaClassificare voce) const;

private:
    CentriCostoService() = default;
};
