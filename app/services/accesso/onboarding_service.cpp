#include "services/accesso/onboarding_service.h"

#include "device/preferences.h"
#include "platform.h"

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
    co_return Platform::preferences().getBool(kFatturazioneGuidata).value_or(false);
}

QCoro::Task<void> OnboardingService::segnaFatturazioneGuidata() const
{
    Platform::preferences().setBool(kFatturazioneGuidata, true);
    co_return;
}
