#pragma once
// The one error of a value of the wrong type for its key, in a stored
// document or a backend result: readers throw it so a corrupted document is
// reported, never silently misread. It is a platform error of component
// "dati" with the code "type-error", so callers word it like any other.
#include "app_export.h"
#include "platform/error.h"

#include <QString>
#include <QVariant>

class VT_APP_EXPORT TypeError : public PlatformException {
public:
    // key: the key being read; expected: what it should hold ("un numero").
    TypeError(QString key, const QString &expected, const QVariant &found);

    const QString &key() const { return m_key; }

    // The Italian name of the kind of value v holds ("un testo", "un numero" ...).
    static QString kindOf(const QVariant &v);

private:
    QString m_key;
};
