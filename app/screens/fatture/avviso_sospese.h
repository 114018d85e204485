#pragma once
// The shell's notice about invoices left pending by an earlier session.
#include "app_export.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

namespace registrazioni_sospese {

// Once after sign-in: retries the signed-in user's pending entries; says
// nothing on success, shows the notice in contesto's window on a failure.
VT_APP_EXPORT QCoro::Task<void> riprovaAllAvvio(QPointer<QWidget> contesto);

} // namespace registrazioni_sospese
