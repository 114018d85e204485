#pragma once
// The year's tax calendar per regime (flat-rate, ordinary, company), the
// rows of the VAT settlements and the tax-code hint of a row. Pure
// computation on the values passed in: no store, no clock, no widget.
#include "app_export.h"
#include "models/profilo_fiscale.h"
#include "models/scadenza.h"
#include "models/scadenza_fattura.h"
#include "platform/testable.h"
#include "services/fisco/iva_engine.h"
#include "services/fisco/rates_config.h"
#include "services/fisco/tax_engine.h"

#include <QList>
#include <QString>

#include <optional>

class VT_APP_EXPORT ScadenzeBuilder {
public:
    // Every builder returns its rows sorted by date, rows of one date in the
    // order they were made.

    // Flat-rate calendar: balance and first advance, second advance, the
    // fixed INPS instalments (artisans and traders) or the professional
    // fund's rows. Without esito the income-tax rows carry no amount.
    static QList<Scadenza> build(int anno, const std::optional<ProfiloCalcolo> &calcolo, CassaInps cassa,
                                 const RatesConfig &rates, const std::optional<EsitoFiscale> &esito = std::nullopt);
    // Ordinary regime: IRPEF and surcharges, then the same INPS or fund rows.
    static QList<Scadenza> buildOrdinario(int anno, const std::optional<ProfiloCalcolo> &calcolo, CassaInps cassa,
                                          const EsitoOrdinario &esito, const RatesConfig &rates);
    // Company: the two IRES/IRAP advances. rates are the ones in use (the
    // dashboard and the deadlines screen must show the same days).
    static QList<Scadenza> buildSocieta(int anno, const EsitoSocieta &esito, const RatesConfig &rates);

    // The row of one VAT settlement period; none for a period with nothing
    // to pay and no credit (the annual balance always gives a row, without
    // amount; a period in credit keeps its row with amount 0).
    static std::optional<Scadenza> rigaIva(const PeriodoIva &periodo);

    // The withholdings kept on paid received invoices, each due on the 16th
    // of the month after the payment (code 1040): the rows falling in anno.
    static QList<Scadenza> righeRitenute(int anno, const QList<ScadenzaFattura> &passive);

    // Stable sort by date: what a caller does after appending rows of its own.
    static QList<Scadenza> ordina(QList<Scadenza> righe);

    // The five fixed INPS rows (last year's 4th instalment, then this
    // year's four) for artisans and traders; empty for the other schemes.
    // ---- helpers (public for the tests) ----------------------------------
    static QList<Scadenza> _rateFisseInps(int anno, CassaInps cassa, const RatesConfig &rates,
                                          const std::optional<ProfiloCalcolo> &calcolo);
    // The professional fund's contribution row, then its declaration reminder.
    static QList<Scadenza> _scadenzeCassaProfessionale(int anno, std::optional<double> contributi,
                                                       const std::optional<ProfiloCalcolo> &calcolo,
                                                       const RatesConfig &rates, double reddito);

private:
    VT_TESTABLE(ScadenzeBuilderTest);
    // Local midnight of (anno, mese, giorno), a day past the month's end
    // rolling into the next month, moved past weekends and holidays.
    static QDateTime _giorno(int anno, int mese, int giorno);
    static Scadenza _rigaContributoCassa(int anno, std::optional<double> contributi,
                                         const std::optional<ProfiloCalcolo> &calcolo,
                                         const std::optional<CassaProfessionale> &cassa, double reddito);
    // The fund's name without its bracketed part ("ENPAM — Quota B").
    static QString _soloSigla(const QString &nome);
    // "1.234,50 €" with a plain space; only for the (positive) exemption.
    static QString _euro(double importo);
    // rigaIva of every period, in the engine's order, without the dropped ones.
    static QList<Scadenza> righeIva(const QList<PeriodoIva> &periodi);
};

// The F24 tax-code hint of a calendar row ("1792 / 1790", "6031", "INPS"...),
// shown on the deadlines screen and in the payment-summary PDF.
VT_APP_EXPORT QString codiceTributo(const Scadenza &riga);
