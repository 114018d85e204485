#pragma once
// A customer of the user's registry (users/{uid}/clienti_anagrafica).
#include "app_export.h"

#include <QString>
#include <QVariantMap>

#include <optional>

class DocumentSnapshot;

struct VT_APP_EXPORT ClienteAnagrafica {
    QString id; // "" for a customer not stored yet
    QString denominazione;
    std::optional<QString> piva;
    std::optional<QString> codiceFiscale;
    QString indirizzo;
    QString cap;
    QString comune;
    QString provincia;
    QString nazione = QStringLiteral("IT");
    QString codiceDestinatario = QStringLiteral("0000000");
    std::optional<QString> pec;
    std::optional<QString> email;
    std::optional<QString> telefono;
    // "manuale" (typed or built from an invoice), "fic" (imported by the
    // backend from Fatture in Cloud), "company" (from a register lookup).
    QString fonte = QStringLiteral("manuale");

    // Values are taken as stored (no trimming); a key holding something
    // other than text fails with a type error.
    static ClienteAnagrafica fromDoc(const DocumentSnapshot &doc);
    static ClienteAnagrafica fromMap(const QString &id, const QVariantMap &data);

    // The stored form: texts trimmed, blanks of the optional fields as an
    // explicit null (so a merge clears what was stored before), province and
    // country upper-cased, "IT" and "0000000" for a blank country and
    // recipient code.
    QVariantMap toMap() const;

    // "P.IVA …" or "CF …", then the town with its province, joined by " · ".
    QString sottotitolo() const;

    bool operator==(const ClienteAnagrafica &) const = default;
};
