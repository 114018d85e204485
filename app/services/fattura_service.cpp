/*
 * Asks the backend to synchronise received invoices and turns its answer into an outcome with a
 * message for the user. sincronizzaPassive awaits the call under a time limit, then hands the
 * result to fromResult; the diagnostic counts stay in their map and are read from it at each use.
 */
#include "fattura_service.h"

#include "backend/fn_call.h"
#include "models/valori.h"

#include "clock.h"
#include "error.h"

#include <cmath>

namespace {

// A whole number of a backend result: the fraction dropped, 0 when absent or null.
int intero(const QVariantMap &m, const QString &chiave)
{
    return valori::intOpt(m, chiave).value_or(0);
}

} // namespace

EsitoPassive EsitoPassive::fromResult(const QVariant &risultato)
{
    const QVariantMap m = valori::risultatoMappa(risultato, QStringLiteral("fatturePassiveSync"));
    EsitoPassive e;
    e.ricevute = intero(m, QStringLiteral("ricevute"));
    e.diagnostica = valori::mappaOpt(m, QStringLiteral("diagnostica")).value_or(QVariantMap());
    // Read now, so a wrong type fails the synchronisation rather than the message.
    e.ricevutiDaOpenapi();
    e.scartatiNonMiei();
    return e;
}

int EsitoPassive::ricevutiDaOpenapi() const
{
    return intero(diagnostica, QStringLiteral("ricevutiDaOpenapi"));
}

int EsitoPassive::scartatiNonMiei() const
{
    return intero(diagnostica, QStringLiteral("scartatiNonMiei"));
}

bool EsitoPassive::tuttoScartato() const
{
    // With ricevute 0 and 5 documents returned this is true; a negative ricevute makes it false.
    return ricevute == 0 && ricevutiDaOpenapi() >= 1;
}

QString EsitoPassive::messaggio() const
{
    if (ricevute > 0)
        return QStringLiteral("%1 fatture ricevute sincronizzate ✓").arg(ricevute);
    // Past this test ricevute is 0 and at least one document was returned, the same condition as
    // tuttoScartato, so the last message fits only that case.
    if (ricevute < 0 || ricevutiDaOpenapi() < 1)
        return QStringLiteral("Nessuna nuova fattura ricevuta.");
    return QStringLiteral("Openapi ha restituito %1 documenti ma nessuno risulta intestato a te (%2 scartati). "
                          "Controlla la partita IVA nel profilo.")
        .arg(ricevutiDaOpenapi())
        .arg(scartatiNonMiei());
}

FatturaService &FatturaService::instance()
{
    // Built on the first call; the language makes that initialisation happen once even with
    // concurrent callers.
    static FatturaService s;
    return s;
}

QCoro::Task<EsitoPassive> FatturaService::sincronizzaPassive() const
{
    const QVariant risultato = co_await withTimeout(callFn(QStringLiteral("fatturePassiveSync"), QVariantMap{}),
                                                    kTimeoutPassiveMs, QStringLiteral("fatturePassiveSync"));
    co_return EsitoPassive::fromResult(risultato);
}
