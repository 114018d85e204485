#pragma once
// The signed-in user's tax-fund deposits (users/{uid}/salvadanaio). Without
// a signed-in user the stream gives one empty list and the writes fail with
// "unauthenticated"; store failures reach the caller.
#include "app_export.h"
#include "models/versamento.h"

#include "platform/stream.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

class VT_APP_EXPORT SalvadanaioService {
public:
    static SalvadanaioService &instance();

    // The deposits whose stored timestamp lies in the local calendar year
    // (1 January included, next 1 January excluded), newest first. A
    // document that cannot be read is left out and logged.
    Stream<QList<Versamento>> watchAnno(int anno) const;

    // Adds the deposit as a new document (its toMap).
    QCoro::Task<void> add(Versamento versamento) const;
    // Deletes the document.
    QCoro::Task<void> remove(QString id) const;

    // The sum of the amounts, rounded to cents.
    static double totale(const QList<Versamento> &versamenti);

private:
    SalvadanaioService() = default;
};
