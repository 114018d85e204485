#pragma once
// The company logo printed at the top of every document PDF: turns a picked
// image into a compact PNG (decoded, trimmed of its empty margins, scaled to
// fit 900 x 450), stores it in users/{uid}/meta/logo, reads it back with a
// cache that follows the signed-in user, removes it, and hands it to the
// invoice PDF only for the issuer VAT number of the user's own profile.
#include "app_export.h"
#include "platform/testable.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <functional>
#include <optional>
#include <string>

// A prepared logo. Read back from storage, its width and height are 0.
struct VT_APP_EXPORT LogoAziendale {
    QByteArray png;
    bool chiaro = false; // has transparency and its visible pixels are light
    int larghezza = 0;
    int altezza = 0;

    bool operator==(const LogoAziendale &) const = default;
};

// An error of the logo feature; messaggio is shown to the user as it is.
class VT_APP_EXPORT LogoException : public std::exception {
public:
    explicit LogoException(QString messaggio);
    const QString &messaggio() const { return m_messaggio; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    QString m_messaggio;
    std::string m_what;
};

class VT_APP_EXPORT LogoService {
public:
    // What preparation accepts and produces.
    static constexpr int kMinLarghezza = 80;
    static constexpr int kMinAltezza = 30;
    // Longer side decoded for the trim scan.
    static constexpr int kLatoAnalisi = 1800;
    // Declared size above which a file is refused before any decoding.
    static constexpr qint64 kMaxPixel = 36'000'000;
    // Memory a decoder may take for one image (MiB): the largest accepted
    // image at 4 bytes per pixel, with some room.
    static constexpr int kLimiteAllocazioneMiB = 160;
    static constexpr int kMaxLarghezza = 900;
    static constexpr int kMaxAltezza = 450;
    static constexpr qint64 kMaxBytesPng = 460'800;
    static constexpr int kTentativi = 5;
    // A progressive JPEG decodes every scan in full: a crafted one with
    // thousands of them takes minutes. Real ones have about ten.
    static constexpr int kMaxScansioniJpeg = 40;
    // How long the worker may decode before the user is told (clock ms).
    static constexpr qint64 kBudgetDecodificaMs = 10'000;

    static LogoService &instance();

    // Decodes, trims and encodes; throws LogoException. Touches no storage.
    static LogoAziendale prepara(const QByteArray &bytes);
    // The same, asking interrotto between small reads of the file: once it
    // answers true the decoding stops within the scan it is in and the
    // preparation fails with the "too long" message.
    static LogoAziendale prepara(const QByteArray &bytes, std::function<bool()> interrotto);
    // The same on a worker thread, within kBudgetDecodificaMs: the window
    // keeps running meanwhile. Past the budget, or when the application
    // ends, the worker stops decoding.
    static QCoro::Task<LogoAziendale> preparaInDisparte(QByteArray bytes);
    // The scans of a JPEG as its decoder will read them (counting stops
    // past limite); -1 when the bytes are not a JPEG.
    static int scansioniJpeg(const QByteArray &bytes, int limite);

    // Prepares and stores the logo of the signed-in user.
    QCoro::Task<LogoAziendale> salva(QByteArray bytes);
    // The signed-in user's logo (cached), none when there is none or nobody is signed in.
    QCoro::Task<std::optional<LogoAziendale>> leggi();
    QCoro::Task<void> rimuovi();
    // The logo for a document whose issuer has this VAT number: only when
    // its digits are those of the profile's VAT number. Never fails.
    QCoro::Task<std::optional<LogoAziendale>> perCedente(QString piva);

    // Forgets both caches (tests).
    void dimentica();

private:
    VT_TESTABLE(LogoTest);
    static QString _path(const QString &uid);
    LogoService() = default;

    bool _logoLetto = false;
    std::optional<QString> _logoUid;
    std::optional<LogoAziendale> _logo;
    std::optional<QString> _pivaUid;
    std::optional<QString> _pivaProfilo;
};
