/*
 * Backs the preferences with QSettings, either in its default place or in a given INI file.
 */
#include "desktop_devices.h"

#include <QSettings>

SettingsPreferences::SettingsPreferences(const QString &file)
    : m_settings(file.isEmpty() ? std::make_unique<QSettings>()
                                : std::make_unique<QSettings>(file, QSettings::IniFormat))
{
}

SettingsPreferences::~SettingsPreferences() = default;

QVariant SettingsPreferences::value(const QString &key) const
{
    return m_settings->value(key);
}

void SettingsPreferences::setValue(const QString &key, const QVariant &value)
{
    m_settings->setValue(key, value);
    // Writes the change out now instead of at a later event loop pass, so a crash soon after does
    // not lose it.
    m_settings->sync();
}

void SettingsPreferences::remove(const QString &key)
{
    m_settings->remove(key);
    m_settings->sync();
}
