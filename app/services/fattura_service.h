#pragma once
// The invoice service: the synchronisation of received invoices through the
// backend ("fatturePassiveSync").
#include "app_export.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantMap>

// The outcome of a synchronisation of received invoices.
struct VT_APP_EXPORT EsitoPassive {
    int ricevute = 0;
    // "ricevutiDaOpenapi" and "scartatiNonMiei" among others.
    QVariantMap diagnostica;

    // The backend's answer: "ricevute" and "diagnostica" (0 and empty when
    // missing); a value of the wrong type fails with a type error.
    static EsitoPassive fromResult(const QVariant &risultato);

    int ricevutiDaOpenapi() const;
    int scartatiNonMiei() const;
    // The intermediary returned documents but none belonged to the user.
    bool tuttoScartato() const;
    QString messaggio() const;
};

class VT_APP_EXPORT FatturaService {
public:
    static constexpr qint64 kTimeoutPassiveMs = 90000;

    static FatturaService &instance();

    // Time-outs and callable errors reach the caller, which shows their text.
    QCoro::Task<EsitoPassive> sincronizzaPassive() const;

private:
    FatturaService() = default;
};
