#pragma once
// Where the shared server is, as kept in <data folder>/server.ini:
//
//   [server]
//   engine=postgres          ; absent or "embedded": the embedded store
//   host=libri.studio.lan    ; or a folder holding a unix socket
//   port=5432
//   dbname=vantoro
//   sslrootcert=server-ca.pem ; relative to the data folder
//   signup_key=...           ; only when no system keychain could keep it
//
// Connections to a host over the network always use TLS with the server's
// certificate checked against that CA and the host name (verify-full);
// without a CA file they are refused. A unix socket stays on this machine.
#include "../../platform_export.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

struct VT_PLATFORM_EXPORT PgServerConfig {
    QString host;
    int port = 5432;
    QString dbname;
    QString caFile; // absolute
    // The sign-up key, when it is kept in this file (no keychain): the
    // keychain entry named by keychainKey("chiave") comes first.
    QString signUpKey;

    // nullopt when the folder has no server.ini or it names the embedded
    // engine; throws "failed-precondition" with an Italian message when the
    // file is incomplete or wrong.
    static std::optional<PgServerConfig> load(const QString &dataDir);
    // Writes the file naming this server (readable by its owner only).
    void save(const QString &dataDir) const;
    // The values as stored, unchecked, whatever engine the file names (what
    // the settings page shows); *server tells whether it names the server.
    static PgServerConfig stored(const QString &dataDir, bool *server = nullptr);
    // Names the embedded engine again; the server's values stay for a return.
    static void chooseEmbedded(const QString &dataDir);
    // The keychain entry of one secret for this server ("password",
    // "email", "chiave"): one machine may know several servers.
    QString keychainKey(const QString &what) const;

    // libpq keywords for this server (no user, no password).
    QList<std::pair<QByteArray, QByteArray>> params() const;
};
