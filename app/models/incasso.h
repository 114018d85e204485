#pragma once
// An incoming payment of the user's collection users/{uid}/incassi.
#include "app_export.h"

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <optional>

class DocumentSnapshot;

struct VT_APP_EXPORT Incasso {
    QString id; // never written into the document
    double importo = 0;
    QDateTime data; // dataIgnota when the stored date is unreadable
    std::optional<QString> numeroFattura; // the invoice it settles
    bool dataNota = false;

    // The epoch moment as a local date-time.
    static QDateTime dataIgnota();

    // `importo` any number (0 when missing); `data` a timestamp, a date-time
    // or an ISO-8601 text, else dataIgnota with dataNota false;
    // `numeroFattura` text or null. A value of another kind throws TypeError.
    static Incasso fromDoc(const DocumentSnapshot &doc);
    static Incasso fromMap(const QString &id, const QVariantMap &m);
};
