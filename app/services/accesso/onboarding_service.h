#pragma once
// The two first-run flags of this machine (not of the account), kept in the
// plain preferences: the introduction was finished or skipped, and the
// guided billing profile was completed after the first profile. Missing
// means false; only true is ever written. The operations fail only when the
// preference store fails, and catch nothing.
#include "app_export.h"

#include <QCoro/QCoroTask>
#include <QString>

class VT_APP_EXPORT OnboardingService {
public:
    static inline const QString kIntroVisto = QStringLiteral("vt_intro_visto_v1");
    static inline const QString kFatturazioneGuidata = QStringLiteral("vt_fatturazione_guidata_v1");

    static OnboardingService &instance();

    QCoro::Task<bool> introVisto() const;
    QCoro::Task<void> segnaIntroVisto() const;
    QCoro::Task<bool> fatturazioneGuidataVista() const;
    QCoro::Task<void> segnaFatturazioneGuidata() const;

private:
    OnboardingService() = default;
};
