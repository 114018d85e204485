#pragma once
// Plain key-value preferences of this machine (not of the account). Values
// come back as stored texts, so the typed getters convert and answer
// nothing when the key is absent or does not convert.
#include "../platform_export.h"

#include <QString>
#include <QVariant>

#include <optional>

class VT_PLATFORM_EXPORT Preferences {
public:
    virtual ~Preferences();

    // Invalid when absent.
    virtual QVariant value(const QString &key) const = 0;
    virtual void setValue(const QString &key, const QVariant &value) = 0;
    virtual void remove(const QString &key) = 0;

    bool contains(const QString &key) const { return value(key).isValid(); }
    std::optional<QString> getString(const QString &key) const;
    // "true"/"false" (any case), or a stored bool.
    std::optional<bool> getBool(const QString &key) const;
    std::optional<double> getDouble(const QString &key) const;

    void setString(const QString &key, const QString &v) { setValue(key, v); }
    void setBool(const QString &key, bool v) { setValue(key, v); }
    void setDouble(const QString &key, double v) { setValue(key, v); }
};
