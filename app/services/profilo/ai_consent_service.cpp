/*
 * Decides whether data may go to an AI service, first from a flag stored on the machine and,
 * without it, by asking through a callback that the screens install. Questions need a configured
 * host before consent is looked at; documents skip the whole matter when the backend reads them
 * locally. Both routes then meet in _assicura, which checks the flag, asks and stores a yes. The
 * asking screen is held as a QPointer because it can be destroyed while a task is suspended.
 */
#include "services/profilo/ai_consent_service.h"

#include "device/machine_flags.h"
#include "error.h"
#include "functions/fisco_chat_settings.h"
#include "functions/functions_client.h"
#include "platform.h"
#include "utils/log_categorie.h"

#include <QDebug>
#include <QPointer>
#include <QStandardPaths>
#include <QUrl>

AiConsentService &AiConsentService::instance()
{
    static AiConsentService servizio;
    return servizio;
}

QCoro::Task<bool> AiConsentService::giaConcesso()
{
    try {
        const std::optional<QString> v = co_await machine_flags::read(kConsenso);
        // A missing flag is an empty optional, which compares unequal to "1", so it reads as no
        // consent just like other stored text.
        co_return v == QStringLiteral("1");
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<std::optional<QString>> AiConsentService::servizioConfigurato()
{
    if (m_servizio) {
        const std::optional<QString> host = co_await m_servizio();
        co_return host;
    }
    FiscoChatSettings s;
    try {
        s = co_await FiscoChatSettings::load(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    } catch (...) {
        qCWarning(lcProfilo).noquote() << "[consenso] servizio dell'assistente non letto:"
                                       << errorText(std::current_exception());
        co_return std::nullopt;
    }
    if (s.url.isEmpty() || s.modello.isEmpty() || s.chiave.isEmpty())
        co_return std::nullopt;
    // An address typed without its scheme, such as "localhost/v1", parses as a bare path with an
    // empty host and counts as no service.
    const QString host = QUrl(s.url).host();
    if (host.isEmpty())
        co_return std::nullopt;
    co_return host;
}

QCoro::Task<bool> AiConsentService::assicuraConsenso(QObject *contesto)
{
    const QPointer<QObject> schermo(contesto);
    const std::optional<QString> host = co_await servizioConfigurato();
    // No service set: the question goes nowhere, there is nothing to agree to.
    if (!host)
        co_return false;
    const bool dato = co_await _assicura(schermo, *host);
    co_return dato;
}

QCoro::Task<bool> AiConsentService::_assicura(QPointer<QObject> schermo, QString destinatario)
{
    const bool concesso = co_await giaConcesso();
    if (concesso)
        co_return true;
    // Tested only after the flag, so a stored consent still answers true when the screen is gone
    // or no callback is set.
    if (!schermo || !m_richiesta)
        co_return false;
    const bool accettato = co_await m_richiesta(schermo, destinatario);
    if (!accettato)
        co_return false;
    try {
        co_await machine_flags::write(kConsenso, QStringLiteral("1"));
    } catch (...) {
        // The upload at hand goes on; the dialog simply comes back next time.
        qCWarning(lcProfilo).noquote() << "[consenso] consenso non salvato:" << errorText(std::current_exception());
    }
    co_return true;
}

QCoro::Task<bool> AiConsentService::assicuraConsensoPerDocumento(QObject *contesto)
{
    const QPointer<QObject> schermo(contesto);
    // Stays false when the backend lookup throws, so the doubt leads to the dialog rather than
    // past it.
    bool inLocale = false;
    try {
        inLocale = Platform::functions().leggeDocumentiInLocale();
    } catch (const PlatformException &) {
        // No backend registered: nothing says the document stays here.
    }
    if (inLocale)
        co_return true;
    const bool dato = co_await _assicura(schermo, QString());
    co_return dato;
}

void AiConsentService::setRichiesta(Richiesta richiesta)
{
    m_richiesta = std::move(richiesta);
}

void AiConsentService::setServizio(Servizio servizio)
{
    m_servizio = std::move(servizio);
}

QCoro::Task<void> AiConsentService::revoca()
{
    co_await machine_flags::remove(kConsenso);
}
