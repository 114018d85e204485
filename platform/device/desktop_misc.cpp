/*
 * Implements the clipboard, link opening, sharing and version lookup of the desktop on top of Qt.
 * Sharing has no machinery of its own: it goes through the Platform clipboard and save dialog, so
 * those must be available first. A link has to pass the scheme check before anything is launched,
 * and on Linux a mailto link also needs a registered handler.
 */
#include "desktop_devices.h"

#include "../error.h"
#include "../platform.h"
#include "../settings.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

#include <QCoro/QCoroProcess>

#include <chrono>

void DesktopClipboard::setText(const QString &text)
{
    QGuiApplication::clipboard()->setText(text);
}

QString DesktopClipboard::text() const
{
    return QGuiApplication::clipboard()->text();
}

namespace {

// xdg-open reports success as soon as it starts, even where no program
// takes mailto links and nothing ever opens: the desktop's own table of
// handlers says whether one is there. Without the tool the opening decides.
QCoro::Task<bool> programmaDiPostaPresente()
{
#ifdef Q_OS_LINUX
    const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (xdgMime.isEmpty())
        co_return true;
    QProcess domanda;
    // Error text from the tool must not mix with the output, because any output counts as a
    // handler below.
    domanda.setProcessChannelMode(QProcess::SeparateChannels);
    domanda.start(xdgMime,
                  {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/mailto")});
    co_await qCoro(domanda).waitForFinished(std::chrono::seconds(3));
    // No answer within three seconds counts as "present", so a slow tool does not block the link.
    // The process is killed and given half a second to end before its QProcess is destroyed.
    if (domanda.state() != QProcess::NotRunning) {
        domanda.kill();
        domanda.waitForFinished(500);
        co_return true;
    }
    co_return !domanda.readAllStandardOutput().trimmed().isEmpty();
#else
    co_return true;
#endif
}

} // namespace

QCoro::Task<bool> DesktopUrlOpener::open(QUrl url, LaunchMode mode)
{
    Q_UNUSED(mode);
    if (!allowedScheme(url))
        co_return false;
    if (url.scheme().compare(QLatin1String("mailto"), Qt::CaseInsensitive) == 0) {
        const bool presente = co_await programmaDiPostaPresente();
        if (!presente)
            co_return false;
    }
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
        // "Foto.JPG" gives "jpg". A name without a dot, such as "LEGGIMI", comes back whole from
        // section(), so it is recognised below and cleared, and the dialog gets no filter.
        QString ext = file.name.section(QLatin1Char('.'), -1).toLower();
        if (ext == file.name.toLower())
            ext.clear();
        const QString title = subject.isEmpty() ? QStringLiteral("Salva") : subject;
        QStringList extensions;
        if (!ext.isEmpty())
            extensions << ext;
        // The dialogs come one after another, and cancelling one skips that file while the rest
        // are still offered.
        const std::optional<QString> path = co_await Platform::fileDialogs().saveFile(title, file.name, extensions);
        if (!path)
            continue;
        // QSaveFile writes to a temporary file and replaces the target in commit(). A short write
        // stops the condition before commit(), so an existing file keeps its content. The
        // exception also ends the loop: files saved earlier stay, later ones are not offered.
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
