#pragma once
// The share sheet of the desktop, with feedback: a text is copied to the
// clipboard, a file is saved where the user chooses. Both say what happened
// in a snack bar; a failure reaches the caller.
#include "app_export.h"

#include "device/share.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace Condivisione {

// Copied to the clipboard: "Copiato negli appunti.".
VT_APP_EXPORT QCoro::Task<ShareResult> testo(QPointer<QWidget> contesto, QString testo, QString oggetto);
// Through the save panel: "Salvato." when written, nothing when cancelled.
VT_APP_EXPORT QCoro::Task<ShareResult> file(QPointer<QWidget> contesto, SharedFile documento, QString oggetto);

} // namespace Condivisione
