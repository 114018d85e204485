#pragma once
// Every figure of the home dashboard, as pure functions of the inputs and of
// one "now": the flat-rate estimate with its year fraction, projection,
// revenue-limit pill and share to set aside; the hero's residual and
// caption; the nearest and latest uncovered deadline; the next deadline;
// the company and ordinary-regime estimates; the prefill rule of their two
// amount fields; the context maps handed to the assistant; and the reading
// of a typed amount. No store, no clock, no widget: tests call them without
// a window.
#include "app_export.h"

#include "models/f24_pagamento.h"
#include "models/profilo_fiscale.h"
#include "models/scadenza.h"
#include "models/scadenza_fattura.h"
#include "services/fisco/rates_config.h"
#include "services/fisco/tax_engine.h"
#include "services/tasse/saldo_precedente.h"

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

// ---- amounts typed in the dashboard's fields -------------------------------

// The amount of a field: the app's number parser, an empty field reading 0.
// None for text it cannot read ("5,", ",5", "1.2.3"): the field shows an
// error and the estimate keeps the field's last readable amount.
VT_APP_EXPORT std::optional<double> vtImporto(const QString &testo);

// One input rule of the amount fields: from the text before a change and
// the text the change would give, the text the field keeps.
using VtFormatterImporto = std::function<QString(const QString &prima, const QString &dopo)>;
// The two rules, in order: only digits, "." and ","; a change that would
// leave two or more separators is refused (the text before stays). Created
// once.
VT_APP_EXPORT const QList<VtFormatterImporto> &vtImportoFormatters();
// The text after every rule of vtImportoFormatters.
VT_APP_EXPORT QString vtApplicaFormatters(const QString &prima, const QString &dopo);

// ---- rounding ---------------------------------------------------------------

namespace DashboardFigure {

// To the nearest whole number, halves away from zero, of the amount first
// rounded to cents.
VT_APP_EXPORT qint64 intero(double importo);
// "85.000 €": the whole amount, written as every amount is (euro()).
VT_APP_EXPORT QString euroCompatto(double importo);

// ---- flat-rate figures ----------------------------------------------------

// (calendar days from 1 January to today's local date + 1) / 365, clamped to
// 0.08..1.
VT_APP_EXPORT double frazioneAnno(const QDateTime &adesso);
// ricavi / frazione when ricavi > 0, else 0.
VT_APP_EXPORT double proiezione(double ricavi, double frazione);

enum class StatoLimite { sotto, vicino, oltre };
struct PillolaLimite {
    StatoLimite stato = StatoLimite::sotto;
    QString etichetta;
    QColor colore;
    QString icona; // name of the kit's icon
};
// On the year's revenue against the configured limit (never the projection).
// Below it the pill says "Tutto sotto controllo" only when nothing waits
// (inSospeso: overdue receivables, an overdue tax deadline, money still to
// set aside); else it speaks of the limit alone.
VT_APP_EXPORT PillolaLimite pillolaLimite(double ricavi, double limite, bool inSospeso = false);

struct FigureForfettario {
    EsitoFiscale esito;
    EsitoFiscale esitoProiezione;
    int percentuale = 0;     // effective rate x 100, whole
    bool quotaFissa = false; // effective rate above 1
    double frazione = 0;
    double proiezione = 0;
    double limite = 0;
    bool oltreLimite = false; // the projection passes the limit
    double ricaviAttesi = 0;  // projection - revenue, not below 0
    double quota = 0;         // 0..1, the share to set aside
    std::optional<Scadenza> prossima;
    QList<Scadenza> calendario;       // last year's balance in its balance-day row
    QString etichettaContributi;      // at most 24 characters
    QString etichettaContributiCarta; // at most 20 characters
    PillolaLimite pillola;
    std::optional<SaldoPrecedente> saldo;
    double dovuto = 0;         // this year's estimate plus last year's balance still owed
    double dovutoFineAnno = 0; // the same on the year-end projection
};
VT_APP_EXPORT FigureForfettario figureForfettario(const ProfiloFiscale &profilo, double ricaviForfettario,
                                                  const RatesConfig &rates, const QDateTime &adesso,
                                                  const std::optional<SaldoPrecedente> &saldo = std::nullopt);

// The first deadline, in list order, of this year's then next year's
// flat-rate calendar that is today or later; none when there is none.
// This year's calendar carries last year's balance (saldo) when given.
VT_APP_EXPORT std::optional<Scadenza> _prossima(const EsitoFiscale &esito, CassaInps cassa, const RatesConfig &rates,
                                                const ProfiloCalcolo &calcolo, const QDateTime &adesso,
                                                const std::optional<SaldoPrecedente> &saldo = std::nullopt);
// The same over the ordinary-regime calendar.
VT_APP_EXPORT std::optional<Scadenza> _prossimaOrdinario(const EsitoOrdinario &esito, CassaInps cassa,
                                                         const RatesConfig &rates, const ProfiloCalcolo &calcolo,
                                                         const QDateTime &adesso,
                                                         const std::optional<SaldoPrecedente> &saldo = std::nullopt);

struct Scoperte {
    std::optional<Scadenza> prossima; // the nearest uncovered deadline today or later
    double importo = 0;               // its uncovered amount
    std::optional<QDateTime> ultima;  // the latest uncovered due date, possibly past
};
// Over the deadlines with an amount and the paid forms.
VT_APP_EXPORT Scoperte _scoperte(const QList<Scadenza> &scadenze, const QList<F24Pagamento> &f24,
                                 const QDateTime &adesso);

// ---- the hero -------------------------------------------------------------

struct FigureHero {
    double accantonato = 0; // the year's deposits
    double sistemato = 0;   // deposits + deadlines covered by paid forms
    double residuo = 0;     // dovuto - sistemato, not below 0
    bool tuttoCoperto = false;
    Scoperte scoperte;
    int giorni = 0;  // to the latest uncovered due date
    double mesi = 1; // 1..24
    std::optional<double> per100;
    QString didascalia;
    // What the hero shows.
    QString occhiello;
    QString valore;
    QString testo;
    double progresso = 0;
};
// dovuto, the current year's calendar, the expected remaining revenue, the
// share to set aside, the year's deposits (already summed) and F24 forms;
// rateFisse: the user's fund has fixed instalments (not the gestione
// separata), which the caption may name. dovutoFineAnno: what is due on the
// year-end projection (dovuto when none); the share of every 100 still to
// come is what brings the fund there by the end of the year. nota closes
// the hero's text when not empty.
VT_APP_EXPORT FigureHero figureHero(double dovuto, const QList<Scadenza> &scadenze, double ricaviAttesi, double quota,
                                    double accantonato, const QList<F24Pagamento> &f24Anno, const QDateTime &adesso,
                                    bool rateFisse = true, std::optional<double> dovutoFineAnno = std::nullopt,
                                    const QString &nota = {});

// ---- company and ordinary regime ------------------------------------------

struct StimaSocieta {
    EsitoSocieta esito;
    int percentuale = 0;
    QList<Scadenza> calendario; // last year's balance in its balance-day row
    double dovuto = 0;          // this year's taxes plus last year's balance still owed
};
// The calendar is built with the active rates, as the deadlines screen does.
VT_APP_EXPORT StimaSocieta stimaSocieta(double ricavi, double costi, const RatesConfig &rates, const QDateTime &adesso,
                                        const std::optional<SaldoPrecedente> &saldo = std::nullopt);

struct StimaOrdinario {
    EsitoOrdinario esito;
    int percentuale = 0;
    std::optional<Scadenza> prossima;
    QList<Scadenza> calendario;       // last year's balance in its balance-day row
    QString etichettaContributi;      // at most 24 characters
    QString etichettaContributiCarta; // at most 20 characters
    double dovuto = 0;                // this year's total plus last year's balance still owed
};
VT_APP_EXPORT StimaOrdinario stimaOrdinario(const ProfiloCalcolo &calcolo, const RatesConfig &rates, double ricavi,
                                            double costi, const QDateTime &adesso,
                                            const std::optional<SaldoPrecedente> &saldo = std::nullopt);

// "Il saldo <anno> ancora da versare, <importo>, è compreso." or empty.
VT_APP_EXPORT QString testoSaldoPrecedente(const std::optional<SaldoPrecedente> &saldo);

// The text a field is prefilled with: the figure as a whole number when
// above 0, else empty.
VT_APP_EXPORT QString testoPrecompilato(double figura);

// The prefill rule of one amount field over the rebuilds of its view.
class VT_APP_EXPORT CampoPrecompilato {
public:
    explicit CampoPrecompilato(double figura = 0);
    // New figures from the sources: the text to put in the field, when the
    // user has not typed in it and the figure changed and is above 0.
    std::optional<QString> aggiorna(double figura);
    // The user typed: the field is never refilled again.
    void digitato() { m_modificato = true; }
    bool modificato() const { return m_modificato; }
    const QString &testoIniziale() const { return m_iniziale; }

private:
    double m_figura;
    bool m_modificato = false;
    QString m_iniziale;
};

// ---- the assistant's context maps ----------------------------------------

// Keys in the order the assistant reads them (QVariantMap sorts its keys;
// the values are what counts).
VT_APP_EXPORT QVariantMap contestoForfettario(const ProfiloFiscale &profilo, double ricaviForfettario,
                                              const FigureForfettario &f);
VT_APP_EXPORT QVariantMap contestoSocieta(const std::optional<QString> &forma, double ricavi, double costi,
                                          const EsitoSocieta &esito);
VT_APP_EXPORT QVariantMap contestoOrdinario(double ricavi, double costi, const EsitoOrdinario &esito);

// ---- the strip of receivables without due date ----------------------------

// The receivables not settled that lack a known due date, amount or invoice
// date.
VT_APP_EXPORT int contaDaCompletare(const QList<ScadenzaFattura> &emesse);
// The text of the strip for n receivables lacking a due date, amount or
// invoice date; empty for 0.
VT_APP_EXPORT QString testoScadenzeDaCompletare(int n);

} // namespace DashboardFigure
