#pragma once
// The synchronisation of received invoices, started from the shell's menu
// and from the invoices hub: one run and one way of telling its outcome.
#include "app_export.h"

#include <QCoro/QCoroTask>
#include <QString>

// What the snack bar says when the run ends, and for how long.
struct AvvisoSincronizzazione {
    QString testo;
    qint64 durataMs = 0;
};

// Runs it and never fails: the outcome for 8 s when everything the
// intermediary returned was discarded (else 3 s), or the failure in the
// snack bar's usual time.
VT_APP_EXPORT QCoro::Task<AvvisoSincronizzazione> sincronizzaRicevute();
