#pragma once
// Typed reads of values from stored maps and backend results. A stored
// document may come from an older app or from the backend, so every reader
// states what it accepts: absent or null takes the default, the expected
// type is taken as it is, anything else is a type error ("dati/type-error").
#include "app_export.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace campi {

// Absent (invalid) or a stored null.
VT_APP_EXPORT bool assente(const QVariant &v);
VT_APP_EXPORT bool eNumero(const QVariant &v);

[[noreturn]] VT_APP_EXPORT void tipoErrato(const QString &campo, const char *atteso, const QVariant &v);

// Text; the default when absent or null.
VT_APP_EXPORT QString testo(const QVariant &v, const QString &campo, const QString &predefinito = {});
// Text, or none when absent or null.
VT_APP_EXPORT std::optional<QString> testoOpz(const QVariant &v, const QString &campo);
// A whole number: any fraction dropped, 0 when absent or null.
VT_APP_EXPORT qint64 intero(const QVariant &v, const QString &campo);
// A number as a double; the default when absent or null.
VT_APP_EXPORT double decimale(const QVariant &v, const QString &campo, double predefinito = 0);
// A map; none when absent or null.
VT_APP_EXPORT std::optional<QVariantMap> mappaOpz(const QVariant &v, const QString &campo);
// A backend result that must be a map.
VT_APP_EXPORT QVariantMap risultatoMappa(const QVariant &v, const QString &callable);

// Blank after trimming (none counts as blank).
inline bool vuoto(const std::optional<QString> &s)
{
    return !s || s->trimmed().isEmpty();
}
// Trimmed, none when blank.
inline std::optional<QString> pulito(const std::optional<QString> &s)
{
    if (vuoto(s))
        return std::nullopt;
    return s->trimmed();
}
// A text or none as a stored value: null for none.
inline QVariant valore(const std::optional<QString> &s)
{
    return s ? QVariant(*s) : QVariant::fromValue(nullptr);
}

} // namespace campi
