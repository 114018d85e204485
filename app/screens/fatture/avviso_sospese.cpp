/*
 * Looks up the messenger of contesto's window, awaits the retry, and shows its text if one came
 * back and the messenger still exists.
 */
#include "screens/fatture/avviso_sospese.h"

#include "services/fatture/registrazioni_sospese.h"
#include "widgets/vt_messenger.h"

namespace registrazioni_sospese {

QCoro::Task<void> riprovaAllAvvio(QPointer<QWidget> contesto)
{
    QPointer<VtMessenger> msg = contesto ? VtMessenger::of(contesto) : nullptr;
    const QString testo = co_await avvisoAllAvvio();
    if (!testo.isEmpty() && msg)
        msg->showSnackBar(testo, kDurataAvviso);
}

} // namespace registrazioni_sospese
