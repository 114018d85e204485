#pragma once
// An item of the user's price list (users/{uid}/listino_prodotti).
#include "app_export.h"

#include <QString>
#include <QVariantMap>

#include <optional>

class DocumentSnapshot;

struct VT_APP_EXPORT ProdottoListino {
    QString id;     // "" for a product not stored yet
    QString codice; // "P0001"…, given at the first save when empty
    QString descrizione;
    double prezzoUnitario = 0; // euros before VAT
    double aliquota = 22;      // VAT rate in percent
    std::optional<QString> unitaMisura;

    // A value of another type (a price stored as text) fails with a type error.
    static ProdottoListino fromDoc(const DocumentSnapshot &doc);
    static ProdottoListino fromMap(const QString &id, const QVariantMap &data);

    // Description trimmed, a blank unit stored as null.
    QVariantMap toMap() const;

    bool operator==(const ProdottoListino &) const = default;
};
