/*
 * Shares a text or a file through the platform and confirms the outcome in a snack bar. Exceptions
 * are not caught, so they reach whoever awaits the task.
 */
#include "widgets/condivisione.h"

#include "widgets/vt_messenger.h"

#include "platform/platform.h"

namespace Condivisione {

QCoro::Task<ShareResult> testo(QPointer<QWidget> contesto, QString testo, QString oggetto)
{
    // Looked up before the wait, since contesto may be gone afterwards; the QPointer becomes null
    // if the messenger is destroyed meanwhile.
    QPointer<VtMessenger> messenger = contesto ? VtMessenger::of(contesto) : nullptr;
    const ShareResult esito = co_await Platform::share().shareText(testo, oggetto);
    if (messenger && esito == ShareResult::Copied)
        messenger->showSnackBar(QStringLiteral("Copiato negli appunti."));
    co_return esito;
}

QCoro::Task<ShareResult> file(QPointer<QWidget> contesto, SharedFile documento, QString oggetto)
{
    QPointer<VtMessenger> messenger = contesto ? VtMessenger::of(contesto) : nullptr;
    QList<SharedFile> files;
    files.append(documento);
    const ShareResult esito = co_await Platform::share().shareFiles(files, oggetto);
    // Other outcomes show nothing here and are simply returned.
    if (messenger && esito == ShareResult::Saved)
        messenger->showSnackBar(QStringLiteral("Salvato: %1").arg(documento.name));
    co_return esito;
}

} // namespace Condivisione
