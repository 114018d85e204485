#pragma once
// Checks of the data a callable receives. Every failure throws
// PlatformException "firebase_functions/invalid-argument" with an Italian
// message naming the field.
#include "../error.h"
#include "functions_client.h"

#include <QStringList>
#include <QVariant>
#include <QVariantMap>

namespace callable {

[[noreturn]] void error(const QString &code, const QString &message);
[[noreturn]] void invalid(const QString &message);

// The data as a map: nothing and an empty map both give an empty map.
QVariantMap map(const QVariant &data);
// Fails unless the data is nothing or an empty map.
void none(const QVariant &data);
// Only these keys may appear.
void onlyKeys(const QVariantMap &m, const QStringList &allowed);
// A text, trimmed, not empty, at most maxLength characters.
QString text(const QVariantMap &m, const QString &key, int maxLength);

// JSON round trip, as data crosses the wire ("invalid-argument" when it cannot).
QVariant throughWire(const QVariant &v, bool request);

} // namespace callable
