#pragma once
// Pairs the movements of a bank statement with open invoices: money in with
// receivables, money out with payables, by amount within a tolerance and by
// the days from the invoice date within a window. Pure: it works on the
// lists it is given and touches no store and no widget.
#include "app_export.h"

#include "models/movimento_bancario.h"
#include "models/scadenza_fattura.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// What a movement's amount was compared with.
enum class BaseAbbinamento {
    residuo, // what is left of the invoice (its total when nothing was paid)
    totale,  // the whole total of a part-paid invoice
};

struct VT_APP_EXPORT GradoAbbinamento {
    BaseAbbinamento base = BaseAbbinamento::residuo;
    double differenza = 0; // euros between that amount and the movement's
    int giorni = 0;        // calendar days from the invoice date to the movement

    bool operator==(const GradoAbbinamento &) const = default;
};

// What confirming a pair made by hand does to its invoice: the movement's
// amount against what is left of the invoice.
enum class EsitoManuale {
    saldo,       // it covers the rest: the invoice is paid
    acconto,     // less than the rest: a partial payment of that amount
    oltreResiduo // more than the rest: paid only once the user agrees
};

// One row of the reconciliation: a movement and the invoice paired with it.
struct VT_APP_EXPORT RigaRic {
    MovimentoBancario movimento;
    std::optional<ScadenzaFattura> fattura;
    bool automatica = false;  // the pair comes from the automatic matching
    bool selezionata = false; // ticked for confirmation
    std::optional<GradoAbbinamento> grado;

    bool abbinata() const { return fattura.has_value(); }
    bool manuale() const { return fattura.has_value() && !automatica; }
};

class VT_APP_EXPORT AbbinatoreBancario {
public:
    static constexpr double kTolleranzaIniziale = 0.02;
    static constexpr int kFinestraIniziale = 90;
    // A movement may come at most this many days before its invoice.
    static constexpr int kAnticipo = 5;
    // Added to the tolerance, so "Esatta" forgives rounding noise.
    static constexpr double kMargine = 0.0001;

    // The automatic matching with tolerance T (euros) and window W (days).
    // Manual pairs stay and their invoices are taken; every other row, in
    // order, gets the candidate with the smallest day gap G (the first in
    // list order on a tie) among the invoices not taken whose amount is
    // within T + kMargine of the movement's and with -kAnticipo <= G <= W.
    // A part-paid invoice is compared on what is left of it, and on its
    // total only when no invoice matches on what is left. A row without a
    // candidate is left unpaired and unticked. Indexed by amount.
    static void ricalcola(QList<RigaRic> &righe, const QList<ScadenzaFattura> &crediti,
                          const QList<ScadenzaFattura> &debiti, double tolleranza, int finestra);
    // The same by a plain scan of every candidate: the rule as written.
    static void ricalcolaSemplice(QList<RigaRic> &righe, const QList<ScadenzaFattura> &crediti,
                                  const QList<ScadenzaFattura> &debiti, double tolleranza, int finestra);

    // The invoices to pair a row with by hand: receivables for money in,
    // payables otherwise, without those paired with any row, by due date.
    static QList<ScadenzaFattura> candidatiManuali(const QList<RigaRic> &righe, int riga,
                                                   const QList<ScadenzaFattura> &crediti,
                                                   const QList<ScadenzaFattura> &debiti);
    // The invoices whose counterpart or number holds the text (any case);
    // a blank text keeps all.
    static QList<ScadenzaFattura> cerca(const QList<ScadenzaFattura> &fatture, const QString &testo);

    // How close a pair is, whatever the rules: on what is left of the
    // invoice unless its total is closer.
    static GradoAbbinamento grado(const MovimentoBancario &movimento, const ScadenzaFattura &fattura);
    // Calendar days from the invoice date to the movement date.
    static int giorni(const MovimentoBancario &movimento, const ScadenzaFattura &fattura);
    // The amount an open invoice is matched on first.
    static double daAbbinare(const ScadenzaFattura &fattura);
    // A movement within 0.005 of what is left settles the invoice; less
    // records a partial payment, more asks first.
    static EsitoManuale esitoManuale(const MovimentoBancario &movimento, const ScadenzaFattura &fattura);
    // The partial payment a movement records: its amount in cents, on its
    // day, with the bank's description as its note.
    static Acconto accontoDa(const MovimentoBancario &movimento);
    // Identifies an invoice across the two stores.
    static QString chiave(const ScadenzaFattura &fattura);
};
