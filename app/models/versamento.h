#pragma once
// An amount the user set aside for taxes (users/{uid}/salvadanaio): a record
// kept by the user, no money moves. The one definition of the stored format.
#include "app_export.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

class DocumentSnapshot;

// What the amount is for, in this order. generico is never stored.
enum class DestinazioneVersamento { imposte, contributi, generico };

// "imposte", "contributi", "generico".
VT_APP_EXPORT QString chiaveDestinazione(DestinazioneVersamento d);
// "Imposte", "Contributi", "Non lo so / entrambe".
VT_APP_EXPORT QString etichettaDestinazione(DestinazioneVersamento d);
// The three purposes in their order.
VT_APP_EXPORT QList<DestinazioneVersamento> tutteLeDestinazioni();

struct VT_APP_EXPORT Versamento {
    std::optional<QString> id; // none until stored
    double importo = 0;        // euros
    QDateTime data;
    std::optional<QString> nota;
    std::optional<DestinazioneVersamento> destinazione; // none counts as generico

    // The purpose, none read as generico.
    DestinazioneVersamento destinazioneEffettiva() const
    {
        return destinazione.value_or(DestinazioneVersamento::generico);
    }

    // importo any number (0 when missing; another kind throws TypeError);
    // data a timestamp, else the clock's now; nota text, else none;
    // destinazione through _destinazioneDa.
    static Versamento fromDoc(const DocumentSnapshot &doc);
    static Versamento fromMap(std::optional<QString> id, const QVariantMap &m);
    // importo, data, nota (only when not blank, trimmed), destinazione (only
    // imposte or contributi) and creatoIl as server time.
    QVariantMap toMap() const;

    // The purpose whose stored text equals the value's text; none otherwise.
    static std::optional<DestinazioneVersamento> _destinazioneDa(const QVariant &valore);

    bool operator==(const Versamento &) const = default;
};
