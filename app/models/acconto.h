#pragma once
// A partial payment on an invoice, kept in the list `acconti` of a register
// entry (fatture_emesse) or of an archive record (fatture).
#include "app_export.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

struct VT_APP_EXPORT Acconto {
    QDateTime data; // ScadenzaFattura::dataIgnota when missing or unreadable
    double importo = 0;
    std::optional<QString> nota;

    // None unless v is a map whose `importo` is a number; an `importo` of
    // another kind (text ...) throws TypeError: the record is damaged.
    static std::optional<Acconto> fromMap(const QVariant &v);
    // The readable entries of the map's `acconti`, by date ascending (an
    // entry without a date comes first); empty when `acconti` is no list.
    static QList<Acconto> listaDa(const QVariantMap &m);
    // {data timestamp, importo, nota trimmed only when not blank}.
    QVariantMap toMap() const;

    // The same payment as stored: same instant, amount and note (trimmed,
    // blank as none).
    bool stessoDi(const Acconto &o) const;
};
