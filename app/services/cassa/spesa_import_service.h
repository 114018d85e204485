#pragma once
// A receipt photo read by the backend reading service ("parseSpesa"): the
// picture is taken (on the desktop there is no camera: the image picker is
// a file dialog), scaled, and its figures come back as a SpesaResult.
#include "app_export.h"
#include "platform/device/picked_doc.h"
#include "platform/testable.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <optional>

struct VT_APP_EXPORT SpesaResult {
    std::optional<double> importo;
    std::optional<double> iva;
    std::optional<QDateTime> data;
    std::optional<QString> esercente;

    // The result map of "parseSpesa": amounts numbers (another kind fails
    // with a type error), `data` an ISO-8601 text (none when it does not
    // parse), `esercente` as text; `imponibile` is checked and dropped.
    static SpesaResult fromMap(const QVariantMap &m);
};

enum class SorgenteFoto { fotocamera, galleria };

class VT_APP_EXPORT SpesaImportService {
public:
    static constexpr int kLarghezzaMax = 2000;
    static constexpr int kQualita = 85;

    static SpesaImportService &instance();

    // Whether the device has a camera to take the picture with (the
    // desktop has none: only the gallery is offered).
    static bool fotocameraDisponibile();

    // The picture, or none when the user cancels.
    QCoro::Task<std::optional<PickedDoc>> pick(SorgenteFoto sorgente) const;
    // "parseSpesa" with {dataBase64, mimeType}; nothing is caught.
    QCoro::Task<SpesaResult> analyze(PickedDoc doc) const;

private:
    VT_TESTABLE(RegoleIncassiTest);
    // The picked file as sent: its type from the lower-case name (".png",
    // ".webp", else JPEG), at most kLarghezzaMax wide; a JPEG is encoded at
    // kQualita. Bytes that do not decode as an image go as they are.
    static PickedDoc _preparaFoto(const QString &nomeFile, const QByteArray &bytes);
    SpesaImportService() = default;
};
