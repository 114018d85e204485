#pragma once
// Invoice numbers follow their dates: a number issued with a date before
// that of an earlier number of the same numbering breaks that order. Finds,
// in the register of issued invoices, the earlier number whose date comes
// after the one about to be issued, so the editor can ask first.
#include "app_export.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace ordine_date {

struct Precedente {
    QString numero;
    QDateTime data;
};

// Of the register entries (with their stored keys), those issued in the
// calendar year of data, of the same numbering (credit notes apart), with a
// whole number below progressivo and a day after data's: the one with the
// latest date. None when there is none.
VT_APP_EXPORT std::optional<Precedente> trova(const QList<QVariantMap> &voci, const QDateTime &data, qint64 progressivo,
                                              bool notaCredito);

// The same over the signed-in user's register, read now; none without a
// user or when the read fails (the issue goes on: the date is only a check).
VT_APP_EXPORT QCoro::Task<std::optional<Precedente>> precedenteDopo(QDateTime data, qint64 progressivo,
                                                                    bool notaCredito);

} // namespace ordine_date
