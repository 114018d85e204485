#include "desktop_devices.h"

#include "../error.h"
#include "../platform.h"
#include "../settings.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QSaveFile>

void DesktopClipboard::setText(const QString &text)
{
    QGuiApplication::clipboard()->setText(text);
}

QString DesktopClipboard::text() const
{
    return QGuiApplication::clipboard()->text();
}

QCoro::Task<bool> DesktopUrlOpener::open(QUrl url, LaunchMode mode)
{
    Q_UNUSED(mode);
    if (!allowedScheme(url))
        co_return false;
    co_return QDesktopServices::openUrl(url);
}

QCoro::Task<ShareResult> DesktopShare::shareText(QString text, QString subject)
{
    Q_UNUSED(subject);
    Platform::clipboard().setText(text);
    co_return ShareResult::Copied;
}

QCoro::Task<ShareResult> DesktopShare::shareFiles(QList<SharedFile> files, QString subject)
{
    bool saved = false;
    for (const SharedFile &file : files) {
        QString ext = file.name.section(QLatin1Char('.'), -1).toLower();
        if (ext == file.name.toLower())
            ext.clear();
        const QString title = subject.isEmpty() ? QStringLiteral("Salva") : subject;
        QStringList extensions;
        if (!ext.isEmpty())
            extensions << ext;
        const std::optional<QString> path = co_await Platform::fileDialogs().saveFile(title, file.name, extensions);
        if (!path)
            continue;
        QSaveFile out(*path);
        if (!out.open(QIODevice::WriteOnly) || out.write(file.bytes) != file.bytes.size() || !out.commit())
            throw PlatformException(QStringLiteral("share"), QStringLiteral("write-failed"),
                                    QStringLiteral("Impossibile salvare il file: %1").arg(out.errorString()));
        saved = true;
    }
    co_return saved ? ShareResult::Saved : ShareResult::Dismissed;
}

QString PackagedAppInfo::version() const
{
    const QString v = QCoreApplication::applicationVersion().trimmed();
    return v.isEmpty() ? BuildSettings::appVersion() : v;
}
