/*
 * Holds the remembered readings as one JSON object inside a single preference string, under a key
 * that depends on the signed-in user. Each member maps a layout's key to the choice's own JSON
 * text. tutte() decodes the whole object, while ricorda() reads it, changes one member and writes
 * all of it back.
 */
#include "services/cassa/letture_ricordate.h"

#include "device/preferences.h"
#include "platform.h"
#include "services/preferenze_utente.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace letture_ricordate {

namespace {
// A layout's key holds a header's text: past this many layouts, layouts are
// dropped in key order to keep the preferences small.
constexpr int kMassimo = 200;

// No user, no stored text and text that is not a JSON object all give an empty object.
QJsonObject letto()
{
    const std::optional<QString> k = preferenze_utente::chiaveUtente(preferenze_utente::kLettureEstratti);
    if (!k)
        return {};
    const std::optional<QString> testo = Platform::preferences().getString(*k);
    return testo ? QJsonDocument::fromJson(testo->toUtf8()).object() : QJsonObject();
}
} // namespace

EstrattoContoImportService::Scelte tutte()
{
    EstrattoContoImportService::Scelte out;
    const QJsonObject o = letto();
    // An entry that daJson gives nothing for is left out of the answer but stays stored.
    for (auto it = o.begin(); it != o.end(); ++it)
        if (const auto s = SceltaLettura::daJson(it.value().toString()))
            out.insert(it.key(), *s);
    return out;
}

void ricorda(const QString &chiave, const SceltaLettura &scelta)
{
    const std::optional<QString> k = preferenze_utente::chiaveUtente(preferenze_utente::kLettureEstratti);
    if (!k || chiave.isEmpty())
        return;
    QJsonObject o = letto();
    o.insert(chiave, scelta.json());
    // QJsonObject is sorted by key, so begin() is the smallest key. Replacing a known layout
    // leaves the size unchanged.
    while (o.size() > kMassimo)
        o.remove(o.begin().key());
    Platform::preferences().setString(*k, QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
}

} // namespace letture_ricordate
