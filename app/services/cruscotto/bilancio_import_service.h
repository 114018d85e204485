#pragma once
// Reading of an uploaded annual statement (PDF or photo) by the backend's
// reading service ("parseBilancio").
#include "app_export.h"

#include "models/bilancio.h"
#include "platform/device/picked_doc.h"

#include <QCoro/QCoroTask>

#include <optional>

class VT_APP_EXPORT BilancioImportService {
public:
    static BilancioImportService &instance();

    // The file-open dialog for one pdf, jpg, jpeg, png or webp file; none when
    // nothing was chosen.
    QCoro::Task<std::optional<PickedDoc>> pick() const;
    // Every failure of the call or of the conversion reaches the caller.
    QCoro::Task<BilancioResult> analyze(PickedDoc doc) const;

    static QString mimeType(const QString &estensione);

private:
    BilancioImportService() = default;
};
