/*
 * Works out how much income tax a year leaves unpaid and moves it into the next year's calendar.
 * caricaAnnoPrecedente gathers last year's lists, saldoAnnoPrecedente rebuilds that year's rows
 * through calendarioRegime and subtracts what paid F24 forms cover, and conSaldoPrecedente adds
 * the rest to the marked row of this year's calendar. The loader and saldoAnnoPrecedente must get
 * the same anno, since each goes back one year by itself. Apart from the loader, the functions
 * work on their arguments and keep no state.
 */
#include "services/tasse/saldo_precedente.h"
#include "services/backend/fonti_trattenute.h"

#include "arrotondamento.h"
#include "services/cassa/incassi_service.h"
#include "services/cassa/pagate_registro.h"
#include "services/fatture/fatture_service.h"
#include "services/fisco/tax_engine.h"
#include "services/tasse/calendario_scadenze.h"
#include "services/tasse/copertura_scadenze.h"
#include "services/tasse/f24_service.h"
#include "services/tasse/salvadanaio_service.h"
#include "services/tasse/scadenze_builder.h"
#include "utils/numero_italiano.h"

#include "platform/stream.h"

#include <algorithm>

CalendarioRegime calendarioRegime(const std::optional<ProfiloFiscale> &profilo, const QList<Incasso> &incassi,
                                  const QList<ScadenzaFattura> &pagateRegistro, const QList<FatturaDoc> &fatture,
                                  const QList<Bilancio> &bilanci, int anno, const RatesConfig &rates)
{
    CalendarioRegime c;
    // Without a profile the calendar is the flat-rate one with gestioneSeparata, while calcolo
    // stays empty so that the builder can apply its own defaults.
    const TipoSoggetto regime = profilo ? profilo->tipoSoggetto : TipoSoggetto::forfettario;
    const CassaInps cassa = profilo ? profilo->cassa : CassaInps::gestioneSeparata;
    const std::optional<ProfiloCalcolo> calcolo =
        profilo ? std::optional<ProfiloCalcolo>(profilo->toCalcolo()) : std::nullopt;
    const RicaviCostiAnno rc = ricaviCostiAnno(bilanci, fatture, anno);
    c.ricavi = rc.ricavi;
    c.costi = rc.costi;
    c.fonte = rc.fonte;
    switch (regime) {
    case TipoSoggetto::societa:
        c.righe = ScadenzeBuilder::buildSocieta(anno, SocietaEngine::calcola(c.ricavi, c.costi), rates);
        break;
    case TipoSoggetto::ordinario: {
        ProfiloCalcolo base;
        base.coefficiente = 1;
        const EsitoOrdinario esito = OrdinarioEngine::calcola(calcolo.value_or(base), rates, c.ricavi, c.costi);
        c.righe = ScadenzeBuilder::buildOrdinario(anno, calcolo, cassa, esito, rates);
        break;
    }
    case TipoSoggetto::forfettario: {
        // The flat-rate tax is computed on this figure, which takes receipts and the paid register
        // into account; c.ricavi still holds the one from ricaviCostiAnno, so the two can differ.
        const double ricavi = FattureService::ricaviForfettario(incassi, fatture, anno, pagateRegistro);
        const ProfiloCalcolo p = calcolo.value_or(ProfiloFiscale().toCalcolo());
        const EsitoFiscale esito = TaxEngine(rates).calcola(p, ricavi);
        c.righe = ScadenzeBuilder::build(anno, calcolo, cassa, rates, esito);
        break;
    }
    }
    return c;
}

std::optional<SaldoPrecedente> saldoAnnoPrecedente(const std::optional<ProfiloFiscale> &profilo,
                                                   const FontiAnnoPrecedente &fonti, const QList<Bilancio> &bilanci,
                                                   int anno, const RatesConfig &rates)
{
    const int prima = anno - 1;
    const QList<Scadenza> righe =
        calendarioRegime(profilo, fonti.incassi, fonti.pagateRegistro, fonti.fatture, bilanci, prima, rates).righe;
    // Last year's own deadlines are settled with last year's forms; its
    // fourth fixed INPS instalment has a row of its own in this year.
    QList<Scadenza> utili;
    for (const Scadenza &s : righe)
        if (!s.annoPrecedente)
            utili << s;
    // One income-tax row above half a cent is enough to go on. Otherwise the result is none, which
    // differs from a balance of 0: a fully paid year returns a value, and conSaldoPrecedente then
    // drops the caveat.
    const bool stimato = std::any_of(utili.cbegin(), utili.cend(), [](const Scadenza &s) {
        return s.tipo == TipoScadenza::imposta && s.importo && *s.importo > 0.005;
    });
    if (!stimato)
        return std::nullopt;

    QList<F24Pagamento> pagati;
    for (const F24Pagamento &f : fonti.f24)
        if (f.pagato)
            pagati << f;
    // copertoDi(i) below is read by position in utili, so the list must not be filtered or
    // reordered after this call.
    const CoperturaScadenze copertura = abbinaF24AlleScadenze(pagati, utili);

    SaldoPrecedente s;
    s.anno = prima;
    for (int i = 0; i < utili.size(); ++i) {
        const Scadenza &r = utili.at(i);
        if (r.tipo != TipoScadenza::imposta || !r.importo || *r.importo <= 0.005)
            continue;
        // Each row is floored at zero on its own, so an overpaid row does not lower another. With
        // rows of 400 and 600 covered for 450 and 300, the balance is 0 + 300 = 300, not 250.
        const double resto = std::max(0.0, *r.importo - copertura.copertoDi(i));
        // The row's INPS share is paid in the same proportion as its tax.
        const double quotaInps = r.inps ? std::clamp(*r.inps / *r.importo, 0.0, 1.0) : 0.0;
        // A row of 1000 with an INPS share of 400 and 250 covered leaves 750, of which 750 × 0.4 =
        // 300 is INPS.
        s.importo += resto;
        s.inps += resto * quotaInps;
    }
    // Tax is taken as the difference of the two rounded figures, so the parts add up to the total
    // to the cent; rounding all three separately could leave them a cent apart.
    s.importo = arrotondaCentesimi(s.importo);
    s.inps = arrotondaCentesimi(s.inps);
    s.imposta = arrotondaCentesimi(s.importo - s.inps);
    // Deposits are spent on the forms first; what is left waits for this balance.
    const double rimasto = SalvadanaioService::totale(fonti.versamenti) - copertura.totaleCoperto();
    // With 1000 deposited and 700 covered, 300 is left: a balance of 500 gets 300, one of 200 gets
    // 200. When the forms exceed the deposits the result is 0. The upper bound cannot be negative,
    // as it sums floored amounts.
    s.accantonato = arrotondaCentesimi(std::clamp(rimasto, 0.0, s.importo));
    return s;
}

QList<Scadenza> conSaldoPrecedente(QList<Scadenza> righe, const std::optional<SaldoPrecedente> &saldo)
{
    // With no estimate for last year the marked row keeps its flag and its caveat.
    if (!saldo)
        return righe;
    for (Scadenza &r : righe) {
        if (!r.soloPrimoAcconto)
            continue;
        // Cleared even when the balance is 0, because last year is now accounted for. It also
        // means that a second pass over the same calendar does not add the balance again.
        r.soloPrimoAcconto = false;
        r.avvertenza.clear();
        if (saldo->importo > 0.005) {
            // A row without an amount starts from 0. A row of 300 (200 tax, 100 INPS) with a
            // balance of 750 (450 and 300) becomes 1050 (650 and 400).
            r.importo = r.importo.value_or(0.0) + saldo->importo;
            // A share missing on both sides stays empty instead of turning into a zero.
            if (r.imposta || saldo->imposta > 0.005)
                r.imposta = r.imposta.value_or(0.0) + saldo->imposta;
            if (r.inps || saldo->inps > 0.005)
                r.inps = r.inps.value_or(0.0) + saldo->inps;
            // A loss this year leaves last year's balance to pay.
            r.promemoria = false;
            r.descrizione =
                QStringLiteral("saldo %1 da versare %2 · ").arg(saldo->anno).arg(euro2(saldo->importo)) + r.descrizione;
        }
        break;
    }
    return righe;
}

QCoro::Task<FontiAnnoPrecedente> caricaAnnoPrecedente(int anno)
{
    const int prima = anno - 1;
    using fonti_trattenute::perUtente;
    // Asked for together, each on its own readers; kept a while like the
    // dashboard's own sources, which they are summed with.
    auto incassi = firstOf(perUtente(QStringLiteral("incassi/%1").arg(prima),
                                     [prima] { return IncassiService::instance().watchAnno(prima); }));
    // The year is part of each key, so different years are kept apart.
    auto pagate = firstOf(perUtente(QStringLiteral("pagate_registro/%1").arg(prima),
                                    [prima] { return pagate_registro::watchAnno(prima); }));
    auto fatture = firstOf(perUtente(QStringLiteral("archivio_anno/%1").arg(prima),
                                     [prima] { return FattureService::instance().watchAnno(prima); }));
    auto f24 = firstOf(
        perUtente(QStringLiteral("f24/%1").arg(prima), [prima] { return F24Service::instance().watchAnno(prima); }));
    auto versamenti = firstOf(perUtente(QStringLiteral("versamenti/%1").arg(prima),
                                        [prima] { return SalvadanaioService::instance().watchAnno(prima); }));
    FontiAnnoPrecedente f;
    // All five requests are created before this first wait. An exception from one of the waits
    // leaves the function, so a partly filled result is not returned.
    f.incassi = co_await std::move(incassi);
    f.pagateRegistro = co_await std::move(pagate);
    f.fatture = co_await std::move(fatture);
    f.f24 = co_await std::move(f24);
    f.versamenti = co_await std::move(versamenti);
    co_return f;
}
