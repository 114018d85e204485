/*
 * Reads and writes server.ini in the data folder, which selects the embedded engine or a
 * PostgreSQL server, and turns the settings into connection parameters. load checks what it reads
 * and throws on a bad value, while stored returns the same settings unchecked. save writes a full
 * server entry; chooseEmbedded changes only the engine, so the other settings stay in the file for
 * stored to return.
 */
#include "pg_server_config.h"

#include "../store_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace {

[[noreturn]] void pgConfigWrong(const QString &what)
{
    store_error::raise(
        QStringLiteral("failed-precondition"),
        QStringLiteral(
            "Impostazioni del server condiviso non valide: %1. Correggile nel file server.ini della cartella dei dati.")
            .arg(what));
}

// As in libpq, a host starting with a slash is the directory of a Unix socket. load then asks for
// no certificate and params turns TLS off.
bool pgConfigIsSocket(const QString &host)
{
    return host.startsWith(QLatin1Char('/'));
}

} // namespace

// An empty result means the embedded engine: no file, no engine key, or "embedded". An unknown
// word throws, so a typing error does not quietly open the local data instead.
std::optional<PgServerConfig> PgServerConfig::load(const QString &dataDir)
{
    const QString file = QDir(dataDir).filePath(QStringLiteral("server.ini"));
    if (!QFileInfo::exists(file))
        return std::nullopt;
    QSettings ini(file, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError)
        pgConfigWrong(QStringLiteral("il file «server.ini» non è leggibile"));
    ini.beginGroup(QStringLiteral("server"));
    const QString engine = ini.value(QStringLiteral("engine"), QStringLiteral("embedded")).toString().trimmed();
    if (engine == QLatin1String("embedded"))
        return std::nullopt;
    if (engine != QLatin1String("postgres"))
        pgConfigWrong(QStringLiteral("tipo di archivio «%1» sconosciuto").arg(engine));
    PgServerConfig c;
    c.host = ini.value(QStringLiteral("host")).toString().trimmed();
    c.dbname = ini.value(QStringLiteral("dbname"), QStringLiteral("vantoro")).toString().trimmed();
    bool ok = true;
    // Text that is not a number clears ok; 0 and 65536 convert well and are caught by the range
    // test below. A missing port is 5432.
    c.port = ini.value(QStringLiteral("port"), 5432).toInt(&ok);
    if (c.host.isEmpty())
        pgConfigWrong(QStringLiteral("manca l'indirizzo del server"));
    if (!ok || c.port < 1 || c.port > 65535)
        pgConfigWrong(QStringLiteral("la porta deve essere un numero tra 1 e 65535"));
    if (c.dbname.isEmpty())
        pgConfigWrong(QStringLiteral("manca il nome del database"));
    const QString ca = ini.value(QStringLiteral("sslrootcert")).toString().trimmed();
    // "ca.pem" is looked up in the data folder, while an absolute path stays as it is. save does
    // the reverse.
    if (!ca.isEmpty())
        c.caFile = QDir(dataDir).absoluteFilePath(ca);
    c.signUpKey = ini.value(QStringLiteral("signup_key")).toString();
    // Over the network params demands verify-full, which cannot succeed without the authority's
    // certificate, so a missing one is reported here rather than at connection time.
    if (!pgConfigIsSocket(c.host)) {
        if (c.caFile.isEmpty())
            pgConfigWrong(QStringLiteral("manca il certificato dell'autorità (CA) del server"));
        if (!QFileInfo(c.caFile).isReadable())
            pgConfigWrong(QStringLiteral("il certificato «%1» non si trova").arg(QDir::toNativeSeparators(c.caFile)));
    }
    return c;
}

void PgServerConfig::save(const QString &dataDir) const
{
    const QString file = QDir(dataDir).filePath(QStringLiteral("server.ini"));
    {
        QSettings ini(file, QSettings::IniFormat);
        ini.beginGroup(QStringLiteral("server"));
        ini.setValue(QStringLiteral("engine"), QStringLiteral("postgres"));
        ini.setValue(QStringLiteral("host"), host);
        ini.setValue(QStringLiteral("port"), port);
        ini.setValue(QStringLiteral("dbname"), dbname);
        // Written relative to the data folder, so a certificate kept inside it is still found
        // after the whole folder is moved.
        ini.setValue(QStringLiteral("sslrootcert"),
                     caFile.isEmpty() ? QString() : QDir(dataDir).relativeFilePath(caFile));
        // QSettings merges with what the file already holds, so an old key would survive if it
        // were merely not written.
        if (signUpKey.isEmpty())
            ini.remove(QStringLiteral("signup_key"));
        else
            ini.setValue(QStringLiteral("signup_key"), signUpKey);
        ini.endGroup();
        // Forces the write now, while status can still report a failure; left to the destructor,
        // an error would go unnoticed.
        ini.sync();
        if (ini.status() != QSettings::NoError)
            store_error::raise(QStringLiteral("unavailable"),
                               QStringLiteral("Il file «server.ini» non si può scrivere nella cartella dei dati."));
    }
    // Done after the block, once QSettings has written and closed the file. The file may hold the
    // sign-up key, hence owner access only.
    QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// Does not validate: a port that is not a number comes back as 0, and a missing file gives an
// entry with only the default database name filled in.
PgServerConfig PgServerConfig::stored(const QString &dataDir, bool *server)
{
    PgServerConfig c;
    c.dbname = QStringLiteral("vantoro");
    const QString file = QDir(dataDir).filePath(QStringLiteral("server.ini"));
    // Set before the early return, so the caller's flag is defined even without a file. The
    // pointer may be null.
    if (server)
        *server = false;
    if (!QFileInfo::exists(file))
        return c;
    QSettings ini(file, QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("server"));
    if (server)
        *server = ini.value(QStringLiteral("engine")).toString().trimmed() == QLatin1String("postgres");
    c.host = ini.value(QStringLiteral("host")).toString().trimmed();
    c.port = ini.value(QStringLiteral("port"), 5432).toInt();
    c.dbname = ini.value(QStringLiteral("dbname"), c.dbname).toString().trimmed();
    const QString ca = ini.value(QStringLiteral("sslrootcert")).toString().trimmed();
    if (!ca.isEmpty())
        c.caFile = QDir(dataDir).absoluteFilePath(ca);
    c.signUpKey = ini.value(QStringLiteral("signup_key")).toString();
    return c;
}

void PgServerConfig::chooseEmbedded(const QString &dataDir)
{
    const QString file = QDir(dataDir).filePath(QStringLiteral("server.ini"));
    QSettings ini(file, QSettings::IniFormat);
    // The same entry that save writes as "engine" inside the group "server".
    ini.setValue(QStringLiteral("server/engine"), QStringLiteral("embedded"));
    ini.sync();
    if (ini.status() != QSettings::NoError)
        store_error::raise(QStringLiteral("unavailable"),
                           QStringLiteral("Il file «server.ini» non si può scrivere nella cartella dei dati."));
}

// Host, port and database are part of the name, so two servers do not share an entry: "x" on
// localhost gives "vt_server_x:localhost:5432/vantoro". Changing the format would leave entries
// saved under the old names unfound.
QString PgServerConfig::keychainKey(const QString &what) const
{
    return QStringLiteral("vt_server_%1:%2:%3/%4").arg(what, host, QString::number(port), dbname);
}

QList<std::pair<QByteArray, QByteArray>> PgServerConfig::params() const
{
    QList<std::pair<QByteArray, QByteArray>> out{
        {"host", host.toUtf8()},
        {"port", QByteArray::number(port)},
        {"dbname", dbname.toUtf8()},
        {"application_name", "Vantoro"},
    };
    if (pgConfigIsSocket(host)) {
        out.append(std::pair<QByteArray, QByteArray>("sslmode", "disable"));
    } else {
        // verify-full checks the certificate against the given authority and also the host name
        // against the certificate, so host must be a name the certificate carries.
        out.append(std::pair<QByteArray, QByteArray>("sslmode", "verify-full"));
        out.append(std::pair<QByteArray, QByteArray>("sslrootcert", caFile.toUtf8()));
        out.append(std::pair<QByteArray, QByteArray>("ssl_min_protocol_version", "TLSv1.2"));
    }
    return out;
}
