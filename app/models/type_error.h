#pragma once
// A stored value of the wrong type for its key: readers of stored maps throw
// it so a corrupted document is reported, never silently misread.
#include "app_export.h"

#include <QString>
#include <QVariant>

#include <exception>
#include <string>

class VT_APP_EXPORT TypeError : public std::exception {
public:
    // key: the key being read; expected: what it should hold ("un numero").
    TypeError(QString key, QString expected, const QVariant &found);

    const QString &key() const { return m_key; }
    QString toString() const { return QString::fromStdString(m_what); }
    const char *what() const noexcept override { return m_what.c_str(); }

    // The Italian name of the kind of value v holds ("testo", "numero" ...).
    static QString kindOf(const QVariant &v);

private:
    QString m_key;
    std::string m_what;
};
