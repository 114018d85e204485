#pragma once
// The signed-in user's F24 forms (users/{uid}/f24): a calendar year and the
// forms still to pay as live lists, and the few writes a form ever gets
// (created whole, marked paid, deleted). Failures of the store are passed on
// to the caller; without a signed-in user the streams give one empty list
// and the writes fail with "unauthenticated".
#include "app_export.h"
#include "models/f24_pagamento.h"

#include "platform/stream.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>

class VT_APP_EXPORT F24Service {
public:
    static F24Service &instance();

    // The forms whose stored timestamp `data` lies in the local calendar year
    // (1 January included, next 1 January excluded), newest first. A date
    // stored as text is never matched by the query. A document that cannot
    // be read is left out and logged.
    Stream<QList<F24Pagamento>> watchAnno(int anno) const;
    // The forms stored with pagato false (all years), oldest first.
    Stream<QList<F24Pagamento>> watchDaPagare() const;

    // Adds the form as a new document (its toMap).
    QCoro::Task<void> add(F24Pagamento f24) const;
    // Deletes the document; the form's file is the caller's business.
    QCoro::Task<void> remove(QString id) const;
    // Merges exactly pagato true, scadenza null and data = the payment date.
    QCoro::Task<void> segnaPagato(QString id, QDateTime data) const;

private:
    F24Service() = default;
};
