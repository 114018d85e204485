#pragma once
// Import of one F24 file (a PDF or a photo): the file is picked and handed
// to the backend reading service ("parseF24"), whose figures come back as
// an F24Result (models/f24_pagamento.h).
#include "app_export.h"

#include "models/f24_pagamento.h"
#include "platform/device/picked_doc.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

class VT_APP_EXPORT F24ImportService {
public:
    static F24ImportService &instance();

    // The file-open dialog for one pdf, jpg, jpeg, png or webp file; none
    // when nothing was chosen. A file that cannot be read reaches the caller.
    QCoro::Task<std::optional<PickedDoc>> pick() const;
    // "parseF24" with {dataBase64, mimeType}; no time-out of its own and
    // nothing caught: a failed call or an answer that is not a map reaches
    // the caller.
    QCoro::Task<F24Result> analyze(PickedDoc doc) const;
    // Whether the file leaves this machine to be read: only then is the
    // user's consent asked first.
    bool richiedeConsenso() const;

    // The extension after the file name's last "." in lower case (empty
    // without a "."), and its MIME type: pdf, png and webp by name, any
    // other "image/jpeg".
    static QString estensione(const QString &nomeFile);
    static QString mimeType(const QString &estensione);

private:
    F24ImportService() = default;
};
