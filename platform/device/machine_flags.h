#pragma once
// Switches of this machine that are not secrets (the AI-processing consent,
// the app-lock switch). They live in the system keychain like the rest of
// the machine's entries; where no keychain can be reached they are kept in
// the plain preferences instead, so a desktop without a secret service
// still remembers them. Secrets never come through here: they stay in the
// keychain or nowhere.
#include "../platform_export.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace machine_flags {
// The keychain's entry; the preferences' when the keychain is unavailable
// or has no entry. Other keychain errors reach the caller.
VT_PLATFORM_EXPORT QCoro::Task<std::optional<QString>> read(QString key);
// Into the keychain (dropping any copy in the preferences), or into the
// preferences when the keychain is unavailable. Other errors reach the caller.
VT_PLATFORM_EXPORT QCoro::Task<void> write(QString key, QString value);
// From both places; an unavailable keychain is no error.
VT_PLATFORM_EXPORT QCoro::Task<void> remove(QString key);
} // namespace machine_flags
