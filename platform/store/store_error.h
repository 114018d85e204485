#pragma once
// Failures of the document store: one PlatformException with plugin
// "cloud_firestore", so callers word their messages from the code.
#include "../error.h"
#include "../platform_export.h"

namespace store_error {

VT_PLATFORM_EXPORT extern const QString plugin; // "cloud_firestore"

inline PlatformException make(const QString &code, const QString &message)
{
    return PlatformException(plugin, code, message);
}

[[noreturn]] inline void raise(const QString &code, const QString &message)
{
    throw make(code, message);
}

[[noreturn]] inline void invalidArgument(const QString &message)
{
    raise(QStringLiteral("invalid-argument"), message);
}

} // namespace store_error
