#pragma once
// Reading a company certificate (visura) or VAT registration certificate,
// a PDF or a photo the user picks, through the backend callable
// "parseVisura".
#include "app_export.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantMap>

#include <optional>

class QObject;

// What the backend read; every field is optional text named after its key.
struct VT_APP_EXPORT VisuraResult {
    std::optional<QString> tipoSoggetto; // "societa" for a company
    std::optional<QString> formaSocietaria;
    std::optional<QString> ragioneSociale;
    std::optional<QString> pIva;
    std::optional<QString> codiceAteco;
    std::optional<QString> descrizioneAttivita;

    // Text or null per key, absent keys give none; a value of another kind
    // fails with a type error. Extra keys are ignored.
    static VisuraResult fromMap(const QVariantMap &m);

    bool operator==(const VisuraResult &) const = default;
};

class VT_APP_EXPORT VisuraService {
public:
    // Largest file sent for reading.
    static constexpr qsizetype kMaxBytes = 15 * 1024 * 1024;

    static VisuraService &instance();

    // Lets the user pick a pdf, jpg, jpeg, png or webp file, asks the
    // AI-processing consent over contesto's window, and has the backend read
    // the file. None when no file was picked or the consent was refused. A
    // file over kMaxBytes fails (PlatformException "visura/file-too-large")
    // before anything is sent; errors of the callable reach the caller
    // unchanged.
    QCoro::Task<std::optional<VisuraResult>> caricaEAnalizza(QObject *contesto) const;

    // The MIME type sent for a file name: by its extension after the last
    // "." (case ignored): pdf, png, webp, else image/jpeg.
    static QString mimeType(const QString &nomeFile);

private:
    VisuraService() = default;
};
