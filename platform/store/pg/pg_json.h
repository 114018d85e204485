#pragma once
// Documents as the shared engine stores them, in jsonb:
// - null, bool and text are plain JSON, integers JSON integers;
// - doubles have their shortest round-trip digits in fixed notation, always
//   with a "." (jsonb keeps numerics as written, so 1.0 stays a double);
// - tagged objects for what JSON lacks: {"$t": µs} timestamps, {"$b": base64}
//   bytes, {"$f": "NaN"|"Infinity"|"-Infinity"|"-0.0"}, and {"$s": base64} for
//   text holding U+0000, which jsonb refuses;
// - a map key starting with "$" gets one more "$", so tags are unambiguous;
//   field paths are escaped the same way.
// The server's sort keys (vt.sort_key) read this form and equal
// store_values::sortKey byte for byte.
#include "../../platform_export.h"

#include <QByteArray>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

namespace pg_json {

VT_PLATFORM_EXPORT QByteArray encode(const QVariantMap &data);
// The length of the server's text form of that jsonb, the size its cap on a
// document is checked on: a blank after every ":" and ",", and a quote, a
// backslash or a line break (\b \f \n \r \t) escaped in two bytes, any
// other control character in six.
VT_PLATFORM_EXPORT qsizetype textBytes(const QVariantMap &data);
// Throws "data-loss" on text that is not a stored document.
VT_PLATFORM_EXPORT QVariantMap decode(const QByteArray &json);
// A field path as the server's vt.key takes it: a text[] literal of
// escaped segments.
VT_PLATFORM_EXPORT QStringList escapedSegments(const QStringList &segments);

} // namespace pg_json
