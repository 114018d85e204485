#pragma once
// Callable functions of the backend. A call sends a name and data (a map, a
// list, or nothing) and answers the callable's data as it comes back.
// Failures throw PlatformException with plugin "firebase_functions" and the
// callable's own code ("invalid-argument", "unauthenticated",
// "failed-precondition", "unavailable", "not-found", "internal", ...);
// running past the time-out gives "deadline-exceeded", whose message holds
// "TimeoutException".
#include "../platform_export.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariant>

struct CallableOptions {
    qint64 timeoutMs = 60 * 1000;
};

class VT_PLATFORM_EXPORT FunctionsClient {
public:
    virtual ~FunctionsClient();
    virtual QCoro::Task<QVariant> call(QString region, QString name, QVariant data, CallableOptions options) = 0;
    // Whether the documents handed to the reading callables are read on this
    // machine. A hosted backend sends them to its reading service (the
    // user's consent is asked first), so the default is false.
    virtual bool leggeDocumentiInLocale() const { return false; }
    // Whether the annual accounts, receipt photos and company certificates
    // can be read at all: only a hosted reading service reads them, so a
    // backend without one says so before the user picks a file.
    virtual bool haServizioLettura() const { return !leggeDocumentiInLocale(); }

    static QString plugin() { return QStringLiteral("firebase_functions"); }
};
