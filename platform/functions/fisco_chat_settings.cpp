/*
 * Merges the assistant's settings from the ini file, the build defaults and the system keychain.
 * Saving trims and checks the values, stores the key first and the file after it, then loads
 * everything again, so the caller gets what was really kept. Nothing is cached between calls.
 */
#include "fisco_chat_settings.h"

#include "../device/keychain.h"
#include "../error.h"
#include "../platform.h"
#include "../settings.h"
#include "remote_http.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QUrl>

namespace {

const QString kUrl = QStringLiteral("url");
const QString kModello = QStringLiteral("modello");
const QString kChiave = QStringLiteral("chiave");

void soloProprietario(const QString &file)
{
    QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

} // namespace

QString FiscoChatSettings::file(const QString &dataDir)
{
    return QDir(dataDir).filePath(QStringLiteral("assistente.ini"));
}

QCoro::Task<FiscoChatSettings> FiscoChatSettings::load(QString dataDir)
{
    FiscoChatSettings s;
    const QString percorso = file(dataDir);
    {
        const QSettings ini(percorso, QSettings::IniFormat);
        // The build's value applies only while the entry is absent: an empty address that was
        // saved stays empty.
        s.url = ini.value(kUrl, BuildSettings::fiscoChatUrl()).toString().trimmed();
        s.modello = ini.value(kModello, BuildSettings::fiscoChatModel()).toString().trimmed();
        s.chiave = ini.value(kChiave).toString();
        // Provisional: a key found in the keychain below replaces the file's and clears this flag.
        s.chiaveNelFile = !s.chiave.isEmpty();
    }
    try {
        const std::optional<QString> nelPortachiavi = co_await Platform::keychain().read(kVoceChiave);
        // An empty keychain entry counts as none, so it cannot hide a key kept in the file.
        if (nelPortachiavi && !nelPortachiavi->isEmpty()) {
            s.chiave = *nelPortachiavi;
            s.chiaveNelFile = false;
        }
    } catch (const PlatformException &) {
        // No keychain: the file's key, if any.
    }
    co_return s;
}

QString FiscoChatSettings::problema(const FiscoChatSettings &s)
{
    // An empty address passes, which lets the service be left unset.
    if (!s.url.isEmpty()) {
        const QUrl url(s.url, QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty() || !remote_http::safeForSecrets(url))
            return QStringLiteral("L'indirizzo del servizio deve iniziare con https:// (http:// solo verso questo "
                                  "computer).");
    }
    if (s.modello.size() > 200 || s.modello.contains(QLatin1Char('\n')))
        return QStringLiteral("Il nome del modello non è valido.");
    if (s.chiave.size() > 4096 || s.chiave.contains(QLatin1Char('\n')))
        return QStringLiteral("La chiave non è valida.");
    return {};
}

QCoro::Task<FiscoChatSettings> FiscoChatSettings::save(QString dataDir, FiscoChatSettings s)
{
    // Trimming comes before the check: a key pasted as "abc" plus a line break is accepted as
    // "abc", while a break in the middle is refused.
    s.url = s.url.trimmed();
    s.modello = s.modello.trimmed();
    s.chiave = s.chiave.trimmed();
    const QString errore = problema(s);
    if (!errore.isEmpty())
        throw PlatformException(QStringLiteral("platform"), QStringLiteral("invalid-argument"), errore);
    bool nelFile = false;
    if (!s.chiave.isEmpty()) {
        try {
            co_await Platform::keychain().write(kVoceChiave, s.chiave);
        } catch (const PlatformException &e) {
            // Only the keychain's own failure moves the key to the file; another error ends the
            // save before the file is touched.
            if (e.plugin() != QLatin1String("secure_storage"))
                throw;
            nelFile = true;
        }
    }
    const QString percorso = file(dataDir);
    if (!QFile::exists(percorso)) {
        // Owner-only from its first byte: the key may be written into it.
        QFile nuovo(percorso);
        if (nuovo.open(QIODevice::WriteOnly))
            soloProprietario(percorso);
    }
    {
        QSettings ini(percorso, QSettings::IniFormat);
        ini.setValue(kUrl, s.url);
        ini.setValue(kModello, s.modello);
        // Three cases: no keychain writes the key here, a stored key drops the older copy, and an
        // empty key leaves the entry as it was.
        if (nelFile)
            ini.setValue(kChiave, s.chiave);
        else if (!s.chiave.isEmpty())
            ini.remove(kChiave); // the keychain holds it now
        // Writes now, so that a failure shows in the status read next.
        ini.sync();
        if (ini.status() != QSettings::NoError)
            throw PlatformException(QStringLiteral("platform"), QStringLiteral("unavailable"),
                                    QStringLiteral("Le impostazioni dell'assistente non si possono salvare nella "
                                                   "cartella dei dati."));
    }
    // Also narrows a file that existed before, which the branch above skips.
    soloProprietario(percorso);
    const FiscoChatSettings salvate = co_await load(dataDir);
    co_return salvate;
}

QCoro::Task<void> FiscoChatSettings::rimuoviChiave(QString dataDir)
{
    try {
        co_await Platform::keychain().remove(kVoceChiave);
    } catch (const PlatformException &e) {
        // A keychain failure is passed over so that the file's copy is still removed.
        if (e.plugin() != QLatin1String("secure_storage"))
            throw;
    }
    const QString percorso = file(dataDir);
    if (QFile::exists(percorso)) {
        QSettings ini(percorso, QSettings::IniFormat);
        ini.remove(kChiave);
        ini.sync();
    }
}
