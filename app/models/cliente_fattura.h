#pragma once
// The invoice's customer (cessionario) as the editor holds it: texts as typed.
#include "app_export.h"

#include <QString>
#include <QVariantMap>

#include <optional>

struct VT_APP_EXPORT ClienteFattura {
    QString denominazione;
    std::optional<QString> piva;
    std::optional<QString> codiceFiscale;
    QString indirizzo;
    QString cap;
    QString comune;
    QString provincia;
    QString nazione;
    QString codiceDestinatario;
    std::optional<QString> pec;

    // The payload's customer block: texts trimmed, province and country upper
    // case, "IT" and "0000000" for a blank country and recipient code, Greece's
    // VIES prefix "EL" written as its ISO code "GR", blank optional keys left out.
    QVariantMap toCessionario() const;

    bool operator==(const ClienteFattura &) const = default;
};
