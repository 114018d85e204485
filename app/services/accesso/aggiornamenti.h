#pragma once
// The update check: a small JSON document, the version file, names the
// published version; a newer one is offered in the shell's banner, or,
// when marked blocking, replaces every screen of a signed-in user.
//
// Version file keys: "versione" (empty: no update), "bloccoAttivo"
// (blocking unless exactly false), "note", "url" (the download page of the
// build when missing), "importante" (true only when exactly true: the
// banner cannot be dismissed).
#include "app_export.h"
#include "platform/testable.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

struct Aggiornamento {
    QString versione;
    QString note;
    QString url;
    bool importante = false;
    bool bloccoAttivo = false;

    bool operator==(const Aggiornamento &) const = default;
};

class VT_APP_EXPORT Aggiornamenti {
public:
    static inline const QString kIgnorato = QStringLiteral("aggiornamento_ignorato");
    static constexpr qint64 kTimeoutMs = 8000;
    // The version file is small: a larger one is refused unread. Notes are
    // cut to kMaxNote characters; a version is up to kMaxVersione letters,
    // digits, ".", "+" and "-".
    static constexpr qint64 kMaxByte = 64 * 1024;
    static constexpr int kMaxNote = 1000;
    static constexpr int kMaxVersione = 32;

    // Reads the packaged version once at start-up; never fails.
    static QCoro::Task<void> inizializza();
    // The packaged version, or "dev" for a build without one.
    static QString versioneCorrente();

    // The newer published update, or none. Never fails: every problem ends
    // in none (exceptions are logged). Nothing is cached.
    static QCoro::Task<std::optional<Aggiornamento>> disponibile();

    // Negative when a is older than b, 0 when equal, positive when newer;
    // only the first three parts count, a "+build" suffix is dropped.
    static int confronta(const QString &a, const QString &b);
    static QList<int> _pezzi(const QString &versione);

    // The dismissed banner's version (one at a time).
    static QCoro::Task<void> ignora(QString versione);
    static QCoro::Task<bool> giaIgnorata(QString versione);

    // What a download button opens: the update's link when it is an http or
    // https address, else the download page of the build. A link from the
    // downloaded file never reaches the opener with another scheme.
    static QUrl linkDownload(const Aggiornamento &a);
    // Opens linkDownload in the external browser; failures are only logged.
    static QCoro::Task<void> apriDownload(Aggiornamento a);

    // Where the version file is read: the setting of the build unless
    // replaced (tests); empty means no check at all.
    static QString urlFileVersione();

private:
    VT_TESTABLE(AggiornamentiTest);
    VT_TESTABLE(GateTest);
    static void setUrlFileVersione(std::optional<QString> url);
    // Forgets the packaged version, as in a build without one (tests).
    static void dimenticaVersione();
    static QCoro::Task<std::optional<Aggiornamento>> _scarica(QString url);
};
