#pragma once
// What the tax deadlines screen shows, computed from the eight lists it
// follows and one "now": the year's calendar for the user's regime with the
// VAT rows, how the paid F24 forms cover it, the totals, the next and the
// overdue deadline, the state of each tile, the lines of the year's summary
// and the rows of the summary PDF. Pure computation on values: no store, no
// clock, no widget; tests call it without a window.
#include "app_export.h"

#include "models/bilancio.h"
#include "models/f24_pagamento.h"
#include "models/fattura_doc.h"
#include "models/incasso.h"
#include "models/profilo_fiscale.h"
#include "models/scadenza.h"
#include "models/scadenza_fattura.h"
#include "services/fisco/iva_engine.h"
#include "services/fisco/rates_config.h"
#include "services/tasse/copertura_scadenze.h"
#include "services/tasse/f24_pdf_service.h"

#include <QColor>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// The lists, as the streams last delivered them (empty, and no
// profile, until they have).
struct FontiScadenze {
    std::optional<ProfiloFiscale> profilo;
    QList<Incasso> incassi;                // of the year
    QList<ScadenzaFattura> pagateRegistro; // register documents paid in the year
    QList<FatturaDoc> fattureAnno;         // archive of the year
    QList<FatturaDoc> fatturePrecedenti;   // archive of the year before
    // The year before's payments, paid register documents and forms: its
    // balance is due this year.
    QList<Incasso> incassiPrecedenti;
    QList<ScadenzaFattura> pagateRegistroPrecedenti;
    QList<F24Pagamento> f24Precedenti;
    QList<Bilancio> bilanci;
    QList<F24Pagamento> f24Anno;
    QList<F24Pagamento> f24AnnoDopo;
    QList<F24Pagamento> f24DaPagare; // unpaid, all years
    QList<ScadenzaFattura> passive;  // received invoices: their withholdings are the user's to pay
};

// The colours of the deadline states.
namespace ColoriScadenze {
inline QColor verde()
{
    return QColor(0x45, 0xD4, 0x83);
}
inline QColor viola()
{
    return QColor(0x63, 0x5B, 0xFF);
}
inline QColor rosso()
{
    return QColor(0xFF, 0x6E, 0x6E);
}
inline QColor rosa()
{
    return QColor(0xFF, 0x5E, 0x9C);
}
inline QColor ambra()
{
    return QColor(0xFF, 0xB4, 0x50);
}
} // namespace ColoriScadenze

// How one deadline tile looks.
struct StatoTile {
    int giorni = 0; // calendar days to the due day
    bool passata = false;
    double coperto = 0;
    bool conImporto = false;
    double residuo = 0;
    std::optional<int> match; // the paid form (index in pagati) a row without amount takes
    bool pagata = false;
    bool acconto = false;
    bool aCredito = false;
    QString parola;    // "pagata", "acconto", "scaduta", "oggi", "tra <n> giorni"
    QColor colore;     // of the state
    QString etichetta; // at the right: "niente da versare", "a credito" or the word
    QColor coloreEtichetta;
    QColor coloreBadge;
    bool bordoVerde = false;
};

// One line of the summary card.
struct RigaRiepilogo {
    QString etichetta;
    double importo = 0;
    QString nota;
    bool rosso = false;
};

struct RiepilogoAnno {
    std::optional<RigaRiepilogo> inps;
    std::optional<RigaRiepilogo> imposte;
    std::optional<RigaRiepilogo> iva; // VAT is no income tax: a line of its own
    QList<RigaRiepilogo> piuDelDovuto;
    QList<RigaRiepilogo> fuoriCalendario;
    std::optional<RigaRiepilogo> senzaCausale;
    double totalePagato = 0;
    std::optional<QString> notaCompensazione;
    QList<RigaRiepilogo> resta; // one per open row
    double totaleDaVersare = 0;
};

struct VT_APP_EXPORT CalendarioScadenze {
    int anno = 0;
    QDateTime adesso;
    TipoSoggetto regime = TipoSoggetto::forfettario;
    CassaInps cassa = CassaInps::gestioneSeparata;
    std::optional<PeriodicitaIva> periodicitaIva; // only outside the flat-rate regime
    double ricavi = 0;
    double costi = 0;
    QString fonte; // "bilancio <anno>" or "fatture <anno>"
    RatesConfig rates;

    QList<Scadenza> righe;          // sorted by date, stable
    QHash<int, PeriodoIva> periodi; // VAT row index -> its period
    QList<F24Pagamento> pagati;     // of the year, then of the next one
    QList<F24Pagamento> daPagare;   // unpaid, by date
    CoperturaScadenze copertura;

    double totaleStimato = 0;
    double pagatoF24 = 0;
    double daVersare = 0; // totaleStimato - totaleCoperto, not below 0
    std::optional<int> prossima;
    std::optional<int> arretrata;

    // importo - coperto (0 without an amount).
    double residuo(int riga) const;
    StatoTile tile(int riga) const;
    // Whether any row has an amount above 0 (the summary PDF's button).
    bool haImporti() const;
    RiepilogoAnno riepilogo() const;
    // The summary PDF's rows: the rows with an amount above 0, in order.
    QList<F24Riga> righePdf() const;
};

// The year's revenue, costs and where they come from, as every screen that
// estimates taxes outside the flat-rate regime takes them: the year's
// statement (the first whose anno, trimmed, is the year) when its revenue is
// above 0, else the issued (revenue) and received (costs) records of the
// archive; the statement's costs only when above 0.
struct RicaviCostiAnno {
    double ricavi = 0;
    double costi = 0;
    // "bilancio <anno>" when the revenue came from the statement, else
    // "fatture <anno>" when the invoices give revenue or costs, else none.
    std::optional<QString> fonte;
};
VT_APP_EXPORT RicaviCostiAnno ricaviCostiAnno(const QList<Bilancio> &bilanci, const QList<FatturaDoc> &fattureAnno,
                                              int anno);

// The computation of one rebuild.
// anno: the year the screen shows; adesso: the one moment of this rebuild.
VT_APP_EXPORT CalendarioScadenze calcolaCalendario(const FontiScadenze &fonti, int anno, const QDateTime &adesso,
                                                   const RatesConfig &rates);

// "tra <n> giorni" or "oggi" (never below 0 here: passed rows say "scaduta").
VT_APP_EXPORT QString parolaGiorni(int giorni);
