/*
 * Awaits the save dialog, settles the file name, then replaces the target in one step or throws.
 */
#include "pdf_output.h"

#include "device/file_dialogs.h"
#include "error.h"
#include "platform.h"

#include <QSaveFile>

// Parameters are taken by value so that the coroutine owns them while the dialog keeps it
// suspended.
QCoro::Task<std::optional<QString>> consegnaPdf(QByteArray bytes, QString titolo, QString nomeSuggerito)
{
    const QStringList estensioni{QStringLiteral("pdf")};
    std::optional<QString> scelto = co_await Platform::fileDialogs().saveFile(titolo, nomeSuggerito, estensioni);
    if (!scelto || scelto->isEmpty())
        co_return std::nullopt;
    QString path = *scelto;
    if (!path.toLower().endsWith(QLatin1String(".pdf")))
        path += QStringLiteral(".pdf");

    // Written whole or not at all; commit() flushes to disk before the rename.
    QSaveFile file(path);
    // A short write counts as a failure too; without commit(), QSaveFile discards its temporary
    // file and any earlier PDF stays.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw PlatformException(QStringLiteral("pdf"), QStringLiteral("write-failed"),
                                QStringLiteral("Impossibile salvare il PDF in %1: %2").arg(path, file.errorString()));
    co_return path;
}
