#pragma once
// One line of an invoice or document, as the editor fills it.
#include "app_export.h"

#include <QLatin1String>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

// The stamp duty on VAT-free documents, in euro.
inline constexpr double kImportoBollo = 2.00;
// The line that charges the stamp duty to the customer carries exactly this text.
inline constexpr QLatin1String kDescrizioneRimborsoBollo("Rimborso imposta di bollo assolta virtualmente");

struct VT_APP_EXPORT RigaFattura {
    QString descrizione;
    double quantita = 1;
    double prezzoUnitario = 0;
    double aliquota = 22; // percent; 0 for a line without VAT
    std::optional<QString> codice;
    std::optional<QString> natura; // FatturaPA nature code of a rate-0 line

    // quantita x prezzoUnitario rounded to cents, on the numbers as typed
    // (importoRiga).
    double imponibile() const;
    // The line as a payload map: texts trimmed, numbers as held, blank
    // codice and natura left out.
    QVariantMap toMap() const;

    // The line that charges the stamp duty to the customer.
    static RigaFattura rimborsoBollo();
    // Rate exactly 0, natura N1 and the refund text (trimmed, case-sensitive).
    bool eRimborsoBollo() const;
    // An expense paid in the customer's name and charged back (rate 0,
    // natura N1, not the stamp-duty refund): no revenue of the issuer.
    bool eSpesaAnticipata() const;

    bool operator==(const RigaFattura &) const = default;
};

// The sum of the lines' expenses paid in the customer's name, rounded to cents.
VT_APP_EXPORT double speseAnticipate(const QList<RigaFattura> &righe);
