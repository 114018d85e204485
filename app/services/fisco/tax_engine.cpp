#include "services/fisco/tax_engine.h"

#include <algorithm>
#include <limits>

EsitoFiscale TaxEngine::calcola(const ProfiloCalcolo &p, double ricavi) const
{
    EsitoFiscale e;
    e.ricavi = ricavi;
    e.redditoLordo = p.coefficiente * ricavi;
    // The same year's contributions are deducted before the tax, as an estimate.
    e.contributi = _calcInps(p, e.redditoLordo);
    e.imponibile = std::max(0.0, e.redditoLordo - e.contributi);
    e.imposta = e.imponibile * (p.startup ? rates.impostaStartup : rates.impostaStd);
    e.totale = e.imposta + e.contributi;
    e.netto = ricavi - e.totale;
    e.aliquotaEffettiva = ricavi > 0 ? e.totale / ricavi : 0;
    e.primoAcconto = 0.4 * e.imposta;
    e.secondoAcconto = 0.6 * e.imposta;
    return e;
}

double TaxEngine::contributiInps(const ProfiloCalcolo &p, const RatesConfig &r, double x)
{
    if (x <= 0)
        return 0;
    switch (p.cassaInps) {
    case CassaInps::gestioneSeparata:
        return std::min(x, r.massimaleGestioneSeparata) * (p.altraTutela ? r.sepRidotta : r.sepPiena);
    case CassaInps::artigiani:
    case CassaInps::commercianti: {
        const bool art = p.cassaInps == CassaInps::artigiani;
        const double fisso = art ? r.artFisso : r.comFisso;
        const double a1 = art ? r.artA1 : r.comA1;
        const double a2 = art ? r.artA2 : r.comA2;
        double variabile = 0;
        if (x > r.minimale) {
            variabile = (std::min(x, r.sogliaScaglione) - r.minimale) * a1;
            if (x > r.sogliaScaglione)
                variabile += (x - r.sogliaScaglione) * a2;
        }
        const double totale = fisso + variabile;
        return p.riduzione35 ? totale * r.riduzioneArtCom : totale;
    }
    case CassaInps::cassaProfessionale: {
        const auto cassa = r.cassaProfessionale(p.cassaProfessionaleId);
        if (!cassa)
            return 0;
        double franchigia = 0;
        if (cassa->franchigiaGiovani != 0 || cassa->franchigiaAdulti != 0) {
            if (!p.eta)
                franchigia = std::min(cassa->franchigiaGiovani, cassa->franchigiaAdulti);
            else
                franchigia = *p.eta < cassa->etaSoglia ? cassa->franchigiaGiovani : cassa->franchigiaAdulti;
        }
        if (x - franchigia <= 0)
            return cassa->minimo;
        const double aliquota = cassa->aliquotaScelta(p.aliquotaCassaId, p.altraTutela);
        const double massimale = cassa->massimale > 0 ? cassa->massimale : std::numeric_limits<double>::infinity();
        const double base = std::max(0.0, x < massimale ? x - franchigia : massimale - franchigia);
        const double eccedenza = x > massimale ? x - massimale : 0;
        const double contributo = base * aliquota + eccedenza * cassa->aliquotaOltreMassimale;
        return contributo < cassa->minimo ? cassa->minimo : contributo;
    }
    }
    return 0;
}

double TaxEngine::fissoAnnuo(const ProfiloCalcolo &p, const RatesConfig &r)
{
    double fisso = 0;
    if (p.cassaInps == CassaInps::artigiani)
        fisso = r.artFisso;
    else if (p.cassaInps == CassaInps::commercianti)
        fisso = r.comFisso;
    else
        return 0;
    return p.riduzione35 ? fisso * r.riduzioneArtCom : fisso;
}

double OrdinarioEngine::irpefScaglioni(double x)
{
    if (x <= 0)
        return 0;
    double imposta = std::min(x, 28000.0) * 0.23;
    if (x > 28000)
        imposta += (std::min(x, 50000.0) - 28000) * 0.35;
    if (x > 50000)
        imposta += (x - 50000) * 0.43;
    return imposta;
}

EsitoOrdinario OrdinarioEngine::calcola(const ProfiloCalcolo &p, const RatesConfig &r, double ricavi, double costi)
{
    EsitoOrdinario e;
    e.utile = ricavi - costi;
    const double positivo = e.utile > 0 ? e.utile : 0;
    e.contributi = TaxEngine::contributiInps(p, r, positivo);
    e.imponibile = std::max(0.0, positivo - e.contributi);
    const double altri = p.altriRedditi > 0 ? p.altriRedditi : 0;
    // The marginal tax the profit adds on top of the other income.
    e.irpef = std::max(0.0, irpefScaglioni(altri + e.imponibile) - irpefScaglioni(altri));
    e.addizionali = 0.025 * e.imponibile;
    e.totale = e.irpef + e.addizionali + e.contributi;
    e.netto = e.utile - e.totale;
    e.aliquotaEffettiva = ricavi > 0 ? e.totale / ricavi : 0;
    return e;
}

EsitoSocieta SocietaEngine::calcola(double ricavi, double costi)
{
    EsitoSocieta e;
    e.ricavi = ricavi;
    e.costi = costi;
    e.utile = ricavi - costi;
    const double positivo = e.utile > 0 ? e.utile : 0;
    e.ires = 0.24 * positivo;
    e.irap = 0.039 * positivo;
    e.totale = e.ires + e.irap;
    e.netto = e.utile - e.totale;
    e.aliquotaEffettiva = ricavi > 0 ? e.totale / ricavi : 0;
    return e;
}
