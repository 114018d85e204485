#pragma once
// What last year leaves to pay this year. Last year's own calendar put its
// income tax (and, for the flat-rate and ordinary regimes, the contributions
// paid with it) on its two advance days; what last year's paid F24 forms did
// not cover is still owed, and falls due with this year's balance day. Last
// year's deposits not spent on its forms are still set aside for it.
#include "app_export.h"

#include "models/bilancio.h"
#include "models/f24_pagamento.h"
#include "models/fattura_doc.h"
#include "models/incasso.h"
#include "models/profilo_fiscale.h"
#include "models/scadenza.h"
#include "models/scadenza_fattura.h"
#include "models/versamento.h"
#include "services/fisco/rates_config.h"

#include <QCoro/QCoroTask>
#include <QList>

#include <optional>

// The lists of last year, as the year's streams give them.
struct FontiAnnoPrecedente {
    QList<Incasso> incassi;
    QList<ScadenzaFattura> pagateRegistro; // register documents paid that year
    QList<FatturaDoc> fatture;             // archive of that year
    QList<F24Pagamento> f24;               // forms of that year
    QList<Versamento> versamenti;          // deposits of that year
};

struct SaldoPrecedente {
    int anno = 0;           // the year it settles
    double importo = 0;     // still owed, in cents
    double imposta = 0;     // of which tax
    double inps = 0;        // of which contributions
    double accantonato = 0; // still set aside for it, at most importo
    bool operator==(const SaldoPrecedente &) const = default;
};

// The income-tax calendar of a year for the profile's regime, with the
// revenue and costs it was estimated on: the same figures the deadlines
// screen takes for that year.
struct CalendarioRegime {
    QList<Scadenza> righe;
    double ricavi = 0;
    double costi = 0;
    std::optional<QString> fonte;
};
VT_APP_EXPORT CalendarioRegime calendarioRegime(const std::optional<ProfiloFiscale> &profilo,
                                                const QList<Incasso> &incassi,
                                                const QList<ScadenzaFattura> &pagateRegistro,
                                                const QList<FatturaDoc> &fatture, const QList<Bilancio> &bilanci,
                                                int anno, const RatesConfig &rates);

// Last year's (anno - 1) balance due in anno; none when last year's
// calendar has no amount at all (nothing was estimated there).
VT_APP_EXPORT std::optional<SaldoPrecedente> saldoAnnoPrecedente(const std::optional<ProfiloFiscale> &profilo,
                                                                 const FontiAnnoPrecedente &fonti,
                                                                 const QList<Bilancio> &bilanci, int anno,
                                                                 const RatesConfig &rates);

// The rows with last year's balance added to the balance-day row (the one
// that carried only this year's first advance).
VT_APP_EXPORT QList<Scadenza> conSaldoPrecedente(QList<Scadenza> righe, const std::optional<SaldoPrecedente> &saldo);

// The lists of year anno - 1, each read once.
VT_APP_EXPORT QCoro::Task<FontiAnnoPrecedente> caricaAnnoPrecedente(int anno);
