#pragma once
// The signed-in user's own document, users/{uid}, for the screens that show
// or set one of its fields: they read it through here and name no path.
#include "app_export.h"

#include "platform/store/document_store.h"
#include "platform/stream.h"

#include <QCoro/QCoroTask>

#include <QString>

namespace documento_utente {

// Every change of the user's document, as the store gives it.
VT_APP_EXPORT Stream<DocumentSnapshot> osserva(const QString &uid);

// Where the backend takes the received invoices from (the "fonteFatture"
// field), written by merge: the document's other fields stay.
VT_APP_EXPORT QCoro::Task<void> salvaFonteFatture(QString uid, QString valore);

} // namespace documento_utente
