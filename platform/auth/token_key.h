#pragma once
// The per-installation secret that signs local ID tokens: 32 random bytes in
// a file readable and writable by the user alone, created at first run. The
// file is written whole to a temporary file, synced and then moved into
// place, so a crash never leaves a partial key; one found empty or short
// (left by an older start that crashed) is replaced.
#include "../platform_export.h"

#include <QByteArray>
#include <QString>

namespace token_key {
// Reads the key at path, creating it (mode 0600, folder 0700) when missing.
// A key readable by others is narrowed to the owner. Throws
// PlatformException "firebase_auth/internal-error" when it cannot.
VT_PLATFORM_EXPORT QByteArray loadOrCreate(const QString &path);
} // namespace token_key
