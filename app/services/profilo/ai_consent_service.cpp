#include "services/profilo/ai_consent_service.h"

#include "device/machine_flags.h"
#include "error.h"
#include "functions/functions_client.h"
#include "platform.h"

#include <QDebug>
#include <QPointer>

AiConsentService &AiConsentService::instance()
{
    static AiConsentService servizio;
    return servizio;
}

QCoro::Task<bool> AiConsentService::giaConcesso()
{
    try {
        const std::optional<QString> v = co_await machine_flags::read(kConsenso);
        co_return v == QStringLiteral("1");
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<bool> AiConsentService::assicuraConsenso(QWidget *contesto)
{
    const QPointer<QWidget> schermo(contesto);
    const bool concesso = co_await giaConcesso();
    if (concesso)
        co_return true;
    if (!schermo || !m_richiesta)
        co_return false;
    const bool accettato = co_await m_richiesta(schermo);
    if (!accettato)
        co_return false;
    try {
        co_await machine_flags::write(kConsenso, QStringLiteral("1"));
    } catch (...) {
        // The upload at hand goes on; the dialog simply comes back next time.
        qWarning().noquote() << "[consenso] consenso non salvato:" << errorText(std::current_exception());
    }
    co_return true;
}

QCoro::Task<bool> AiConsentService::assicuraConsensoPerDocumento(QWidget *contesto)
{
    bool inLocale = false;
    try {
        inLocale = Platform::functions().leggeDocumentiInLocale();
    } catch (const PlatformException &) {
        // No backend registered: nothing says the document stays here.
    }
    if (inLocale)
        co_return true;
    const bool dato = co_await assicuraConsenso(contesto);
    co_return dato;
}

void AiConsentService::setRichiesta(Richiesta richiesta)
{
    m_richiesta = std::move(richiesta);
}

QCoro::Task<void> AiConsentService::revoca()
{
    co_await machine_flags::remove(kConsenso);
}
