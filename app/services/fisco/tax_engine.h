#pragma once
// The tax engines: flat-rate (forfettario), ordinary regime and companies,
// with the one pension-contribution formula of the system. Pure
// computation: amounts are doubles, never rounded here.
#include "app_export.h"
#include "models/profilo_fiscale.h" // ProfiloCalcolo
#include "platform/testable.h"
#include "services/fisco/rates_config.h"

#include <QString>

#include <optional>

struct EsitoFiscale {
    double ricavi = 0;
    double redditoLordo = 0;
    double contributi = 0;
    double imponibile = 0;
    double imposta = 0;
    double totale = 0;
    double netto = 0;
    double aliquotaEffettiva = 0;
    double primoAcconto = 0;
    double secondoAcconto = 0;
};

class VT_APP_EXPORT TaxEngine {
public:
    explicit TaxEngine(RatesConfig rates) : rates(std::move(rates)) {}

    RatesConfig rates;

    EsitoFiscale calcola(const ProfiloCalcolo &p, double ricavi) const;

    // Pension contributions on an income x for every scheme; 0 without income.
    static double contributiInps(const ProfiloCalcolo &p, const RatesConfig &r, double x);
    // The yearly fixed contribution of craftsmen and traders; 0 for the other schemes.
    static double fissoAnnuo(const ProfiloCalcolo &p, const RatesConfig &r);

private:
    VT_TESTABLE(TaxEngineTest);
    double _calcInps(const ProfiloCalcolo &p, double x) const { return contributiInps(p, rates, x); }
};

struct EsitoOrdinario {
    double utile = 0;
    double contributi = 0;
    double imponibile = 0;
    double irpef = 0;
    double addizionali = 0;
    double totale = 0;
    double netto = 0;
    double aliquotaEffettiva = 0;
};

class VT_APP_EXPORT OrdinarioEngine {
public:
    static EsitoOrdinario calcola(const ProfiloCalcolo &p, const RatesConfig &r, double ricavi, double costi);
    // IRPEF by brackets, with no deductions or credits.
    static double irpefScaglioni(double reddito);
};

struct EsitoSocieta {
    double ricavi = 0;
    double costi = 0;
    double utile = 0;
    double ires = 0;
    double irap = 0;
    double totale = 0;
    double netto = 0;
    double aliquotaEffettiva = 0;
};

class VT_APP_EXPORT SocietaEngine {
public:
    static EsitoSocieta calcola(double ricavi, double costi);
};
