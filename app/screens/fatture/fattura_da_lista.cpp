/*
 * Loads the payload of one receivable through ScadenzarioService and returns the completed copy,
 * turning a failure into a log line, a snack bar and an empty result.
 */
#include "screens/fatture/fattura_da_lista.h"

#include "services/fatture/scadenzario_service.h"
#include "utils/log_categorie.h"
#include "widgets/vt_messenger.h"

#include "platform/error.h"

#include <QDebug>

QCoro::Task<std::optional<ScadenzaFattura>> fatturaCompleta(QPointer<QWidget> contesto, ScadenzaFattura s)
{
    // Found before the wait, because contesto may be destroyed by the time a failure is reported.
    QPointer<VtMessenger> messenger = contesto ? VtMessenger::of(contesto) : nullptr;
    QString errore;
    try {
        ScadenzaFattura completa = co_await ScadenzarioService::instance().conPayload(s);
        co_return completa;
    } catch (const std::exception &e) {
        errore = errorText(e);
    }
    qCWarning(lcFatture).noquote() << QStringLiteral("fattura %1 non letta: %2").arg(s.id, errore);
    if (messenger)
        messenger->showSnackBar(QStringLiteral("Non riesco a leggere questa fattura: riprova tra poco."));
    co_return std::nullopt;
}
