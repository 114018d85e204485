/*
 * Runs the received-invoice synchronisation once and turns a result or a thrown std::exception
 * into a notice text and its duration.
 */
#include "screens/fatture/sincronizza_ricevute.h"

#include "services/fatture/fattura_service.h"
#include "widgets/vt_messenger.h"

#include "platform/error.h"

#include <optional>

QCoro::Task<AvvisoSincronizzazione> sincronizzaRicevute()
{
    // Stays empty when the service throws; that alone picks the failure text below.
    std::optional<EsitoPassive> esito;
    QString errore;
    try {
        const EsitoPassive e = co_await FatturaService::instance().sincronizzaPassive();
        esito = e;
    } catch (const std::exception &e) {
        errore = userErrorText(e);
    }
    if (esito)
        co_return AvvisoSincronizzazione{esito->messaggio(), esito->tuttoScartato() ? 8000 : 3000};
    co_return AvvisoSincronizzazione{QStringLiteral("Sincronizzazione non riuscita: ") + errore, VtMessenger::kDurata};
}
