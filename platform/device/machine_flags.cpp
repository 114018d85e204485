/*
 * Puts the keychain first and lets one error code, "unavailable", divert to the preferences. Since
 * reading prefers the keychain, a preferences copy matters only while the keychain has no entry or
 * cannot be reached.
 */
#include "machine_flags.h"

#include "../error.h"
#include "../platform.h"
#include "keychain.h"
#include "preferences.h"

namespace {

bool unavailable(const PlatformException &e)
{
    return e.code() == QLatin1String("unavailable");
}

} // namespace

namespace machine_flags {

QCoro::Task<std::optional<QString>> read(QString key)
{
    try {
        const std::optional<QString> v = co_await Platform::keychain().read(key);
        // An empty answer falls through to the preferences, which finds a value stored while the
        // keychain was unreachable.
        if (v)
            co_return v;
    } catch (const PlatformException &e) {
        if (!unavailable(e))
            throw;
    }
    co_return Platform::preferences().getString(key);
}

QCoro::Task<void> write(QString key, QString value)
{
    try {
        co_await Platform::keychain().write(key, value);
        // Runs after the keychain write has succeeded; dropping the copy earlier could lose the
        // only value if that write failed.
        Platform::preferences().remove(key);
        co_return;
    } catch (const PlatformException &e) {
        if (!unavailable(e))
            throw;
    }
    Platform::preferences().setString(key, value);
}

QCoro::Task<void> remove(QString key)
{
    // Goes first so that this copy is gone even when the keychain call throws.
    Platform::preferences().remove(key);
    try {
        co_await Platform::keychain().remove(key);
    } catch (const PlatformException &e) {
        if (!unavailable(e))
            throw;
    }
}

} // namespace machine_flags
