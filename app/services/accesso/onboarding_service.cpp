#include "services/accesso/onboarding_service.h"

#include "device/preferences.h"
#include "platform.h"
#include "services/preferenze_utente.h"

OnboardingService &OnboardingService::instance()
{
    static OnboardingService s;
    return s;
}

QCoro::Task<bool> OnboardingService::introVisto() const
{
    co_return Platform::preferences().getBool(kIntroVisto).value_or(false);
}

QCoro::Task<void> OnboardingService::segnaIntroVisto() const
{
    Platform::preferences().setBool(kIntroVisto, true);
    co_return;
}

QCoro::Task<bool> OnboardingService::fatturazioneGuidataVista() const
{
    const std::optional<QString> k = preferenze_utente::chiaveUtente(preferenze_utente::kFatturazioneGuidata);
    co_return k &&Platform::preferences().getBool(*k).value_or(false);
}

QCoro::Task<void> OnboardingService::segnaFatturazioneGuidata() const
{
    if (const std::optional<QString> k = preferenze_utente::chiaveUtente(preferenze_utente::kFatturazioneGuidata))
        Platform::preferences().setBool(*k, true);
    co_return;
}
