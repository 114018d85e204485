/*
 * Shows Qt file dialogs as coroutines and turns the user's choice into a path or a loaded file.
 * Picking a document and picking an image share one helper that reads the chosen file into memory,
 * while saving yields a path and leaves the writing to the caller. Every dialog is built in one
 * place and awaited in another, and the waiting step records the chosen folder for the next
 * dialog. That folder is a process-wide static without a lock, so this code belongs on the GUI
 * thread, as the widgets do.
 */
#include "desktop_devices.h"

#include "../error.h"

#include <QApplication>
#include <QCoro/QCoroSignal>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>

namespace {

// "Documenti (*.pdf *.PDF)": both cases, since the dialog matches case-sensitively here.
QString nameFilter(const QStringList &extensions, const QString &label)
{
    // An empty filter makes the callers skip setNameFilter, so the dialog shows every file.
    if (extensions.isEmpty())
        return {};
    QStringList patterns;
    for (const QString &e : extensions) {
        patterns << QStringLiteral("*.") + e.toLower();
        // An extension without letters, such as "001", has one form, and a second pattern would
        // repeat the first.
        if (e.toUpper() != e.toLower())
            patterns << QStringLiteral("*.") + e.toUpper();
    }
    return QStringLiteral("%1 (%2)").arg(label, patterns.join(QLatin1Char(' ')));
}

// The folder of the last file chosen or saved: the next dialog opens there.
QString &cartellaUltimaFileDialogs()
{
    static QString cartella;
    return cartella;
}

std::unique_ptr<QFileDialog, void (*)(QObject *)> makeDialog(const QString &title)
{
    // Parentless and deleted later: the window it covers may close meanwhile.
    std::unique_ptr<QFileDialog, void (*)(QObject *)> dialog(new QFileDialog(nullptr, title),
                                                             [](QObject *o) { o->deleteLater(); });
    dialog->setWindowModality(Qt::ApplicationModal);
    // The remembered folder may have been deleted or unmounted since, so it is checked before each
    // use.
    const QString ultima = cartellaUltimaFileDialogs();
    dialog->setDirectory(!ultima.isEmpty() && QFileInfo(ultima).isDir()
                             ? ultima
                             : QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    return dialog;
}

// Borrows the dialog: the caller must keep it alive until this task ends, since it is read again
// after the wait.
QCoro::Task<std::optional<QString>> runDialog(QFileDialog *dialog)
{
    // open() returns at once instead of running a nested event loop as exec() would; the coroutine
    // resumes on finished.
    dialog->open();
    const auto result = co_await qCoro(dialog, &QFileDialog::finished);
    if (result != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        co_return std::nullopt;
    const QString scelto = dialog->selectedFiles().constFirst();
    // Reached on acceptance alone, so a cancelled dialog leaves the folder as it was. For
    // "/home/u/a.pdf" it stores "/home/u".
    cartellaUltimaFileDialogs() = QFileInfo(scelto).absolutePath();
    co_return scelto;
}

// The parameters are taken by value because the coroutine outlives the call, and references could
// dangle across the wait.
QCoro::Task<std::optional<PickedFile>> pick(QString title, QStringList extensions, QString label)
{
    auto dialog = makeDialog(title);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    const QString filter = nameFilter(extensions, label);
    if (!filter.isEmpty())
        dialog->setNameFilter(filter);
    const std::optional<QString> path = co_await runDialog(dialog.get());
    if (!path)
        co_return std::nullopt;
    QFile f(*path);
    if (!f.open(QIODevice::ReadOnly))
        throw PlatformException(QStringLiteral("file_picker"), QStringLiteral("read-failed"),
                                QStringLiteral("Impossibile leggere il file: %1").arg(f.errorString()));
    PickedFile out{QFileInfo(*path).fileName(), *path, f.readAll()};
    co_return out;
}

} // namespace

QCoro::Task<std::optional<PickedFile>> DesktopFileDialogs::pickFile(QString title, QStringList extensions)
{
    return pick(std::move(title), std::move(extensions), QStringLiteral("Documenti"));
}

QCoro::Task<std::optional<PickedFile>> DesktopFileDialogs::pickImage(QString title)
{
    return pick(std::move(title), imageExtensions(), QStringLiteral("Immagini"));
}

QCoro::Task<std::optional<QString>> DesktopFileDialogs::saveFile(QString title, QString suggestedName,
                                                                 QStringList extensions)
{
    auto dialog = makeDialog(title);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->selectFile(suggestedName);
    const QString filter = nameFilter(extensions, QStringLiteral("File"));
    if (!filter.isEmpty())
        dialog->setNameFilter(filter);
    // This frame owns the dialog, so it has to await here; handing back the inner task would
    // release the dialog while it is still open.
    co_return co_await runDialog(dialog.get());
}
