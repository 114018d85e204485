#pragma once
// The data a reading callable takes for a picked file, encoded on a worker
// thread: base64 of a file of many megabytes takes long enough to freeze
// the window if done on its thread.
#include "app_export.h"

#include "platform/device/picked_doc.h"

#include <QCoro/QCoroTask>
#include <QVariantMap>

// {"dataBase64", "mimeType"}, as PickedDoc::toCallableData.
VT_APP_EXPORT QCoro::Task<QVariantMap> datiCallableInDisparte(PickedDoc doc);
