#pragma once
// Argon2id password hashes (libsodium's crypto_pwhash_str). Hashing runs on
// a worker thread so the event loop keeps going while it works.
#include "../platform_export.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

struct VT_PLATFORM_EXPORT PasswordCost {
    unsigned long long opsLimit = 0;
    size_t memLimit = 0;
    // "min" (tests), "interactive", "moderate", "sensitive"; anything else: interactive.
    static PasswordCost named(const QString &name);
};

namespace password_hash {
// Never logs or keeps the password; the clear copies are wiped.
VT_PLATFORM_EXPORT QCoro::Task<QByteArray> hash(QString password, PasswordCost cost);
VT_PLATFORM_EXPORT QCoro::Task<bool> verify(QByteArray stored, QString password);
VT_PLATFORM_EXPORT bool needsRehash(const QByteArray &stored, PasswordCost cost);
} // namespace password_hash
