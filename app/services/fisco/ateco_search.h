#pragma once
// The catalogue of trades and professions that presets a flat-rate profile,
// and the two searches over it: by what the user types and by an ATECO code.
#include "app_export.h"
#include "models/profilo_fiscale.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One trade or profession. The profile copies its values: nothing stores a
// reference to an entry.
struct VT_APP_EXPORT AtecoVoce {
    QString descrizione; // label shown to the user
    QString codice;      // ATECO code, "NN.NN.NN"; not unique across the catalogue
    QString gruppo;      // key of the profitability-coefficient group
    CassaInps cassa = CassaInps::gestioneSeparata;
    QStringList paroleChiave;                    // lower case
    std::optional<QString> cassaProfessionaleId; // "enpam" for physicians and dentists only

    bool operator==(const AtecoVoce &) const = default;
};

// The fixed list of 65 entries; its order decides which entries the searches
// return first.
VT_APP_EXPORT const QList<AtecoVoce> &catalogoAteco();

// Entries fitting what the user typed: at most 10, in catalogue order;
// nothing for fewer than 2 characters.
VT_APP_EXPORT QList<AtecoVoce> cercaAteco(const QString &query);

// The entry that best fits an ATECO code (exact digits first, then the
// longest common prefix of 4, 3 or 2 digits), or none.
VT_APP_EXPORT std::optional<AtecoVoce> voceByAteco(const std::optional<QString> &codiceAteco);
