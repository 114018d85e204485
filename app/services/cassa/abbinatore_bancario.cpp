/*
 * Pairs bank movements with open invoices by amount and date. Both recalculations build a list of
 * receivables and one of payables, then share the same walk over the rows: hand-made pairings are
 * reserved first, then each remaining row takes the best free invoice in row order. They differ
 * only in how candidates are found, by scanning everything or by searching amounts sorted
 * beforehand. The remaining functions serve pairing by hand: they offer the invoices still
 * available, filter them by text, and say what a movement would pay.
 */
#include "services/cassa/abbinatore_bancario.h"
#include "arrotondamento.h"
#include "utils/istanti_locali.h"

#include <QDateTime>
#include <QHash>
#include <QTime>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// One open invoice with what the rule reads of it, computed once.
struct AbbinatoreVoce {
    qint64 giorno = 0; // Julian day of the invoice date
    double primo = 0;  // matched first: what is left (the total when nothing was paid)
    double totale = 0; // matched when nothing matches on what is left
    bool parziale = false;
};

// The working state of one run. voci and prese are indexed by position in the caller's list, which
// is held by pointer and must outlive this object and stay unchanged during the run.
struct AbbinatoreLista {
    const QList<ScadenzaFattura> *fatture = nullptr;
    std::vector<AbbinatoreVoce> voci;
    std::vector<bool> prese;
    QHash<QString, int> perChiave;
    // Positions sorted by the amount matched first, and the part-paid ones
    // by total.
    std::vector<std::pair<double, int>> perPrimo;
    std::vector<std::pair<double, int>> perTotale;

    AbbinatoreLista(const QList<ScadenzaFattura> &lista, bool indice) : fatture(&lista)
    {
        voci.reserve(size_t(lista.size()));
        prese.assign(size_t(lista.size()), false);
        for (int i = 0; i < lista.size(); ++i) {
            const ScadenzaFattura &f = lista[i];
            AbbinatoreVoce v;
            v.giorno = ore_locali::giorno(f.data).toJulianDay();
            v.parziale = f.parziale();
            v.primo = AbbinatoreBancario::daAbbinare(f);
            v.totale = f.importo;
            voci.push_back(v);
            perChiave.insert(AbbinatoreBancario::chiave(f), i);
            // The sorted amounts are built only for ricalcola; the plain scan never reads them.
            // Only part-paid invoices enter perTotale, which gives the same restriction that the
            // scan applies with its parziale test.
            if (indice) {
                perPrimo.emplace_back(v.primo, i);
                if (v.parziale)
                    perTotale.emplace_back(v.totale, i);
            }
        }
        std::sort(perPrimo.begin(), perPrimo.end());
        std::sort(perTotale.begin(), perTotale.end());
    }

    // Marks the invoice as taken by key, because a row holds its own copy rather than a position.
    // A key that is not in this list is ignored.
    void prendi(const ScadenzaFattura &f)
    {
        const auto it = perChiave.constFind(AbbinatoreBancario::chiave(f));
        if (it != perChiave.constEnd())
            prese[size_t(*it)] = true;
    }
};

// The best candidate so far: smallest |G|, then the first in list order.
struct AbbinatoreScelta {
    int indice = -1;
    int giorni = 0;
    double differenza = 0;

    // Compares distance in days without its sign: a gap of -2 beats 3, while 2 and -2 tie and the
    // lower position wins. That tie-break makes the result independent of visiting order, which
    // the search by amount needs. The difference in amount is recorded but never decides.
    void considera(int i, int g, double d)
    {
        if (indice < 0 || std::abs(g) < std::abs(giorni) || (std::abs(g) == std::abs(giorni) && i < indice)) {
            indice = i;
            giorni = g;
            differenza = d;
        }
    }
};

struct AbbinatoreRegola {
    double tolleranza;
    int finestra;

    // The gap when the invoice may be considered for this movement.
    std::optional<int> gap(const AbbinatoreVoce &v, qint64 giornoMovimento) const
    {
        // Positive when the movement follows the invoice: an invoice of the 10th and a movement of
        // the 15th give 5. Both ends of the window are included, so a payment may precede the
        // invoice by up to kAnticipo days.
        const qint64 g = giornoMovimento - v.giorno;
        if (g < -AbbinatoreBancario::kAnticipo || g > finestra)
            return std::nullopt;
        return int(g);
    }
    bool entro(double importo, double assoluto) const
    {
        // The margin is added so that a difference equal to the tolerance is not lost to
        // floating-point rounding.
        return std::abs(importo - assoluto) <= tolleranza + AbbinatoreBancario::kMargine;
    }
};

void abbinatoreApplica(RigaRic &r, const AbbinatoreLista &l, const AbbinatoreScelta &s, BaseAbbinamento base)
{
    r.fattura = (*l.fatture)[s.indice];
    r.automatica = true;
    r.selezionata = true;
    r.grado = GradoAbbinamento{base, s.differenza, s.giorni};
}

// Removes what an earlier run left on the row, so a row that no longer matches does not keep an
// outdated invoice or stay selected.
void abbinatoreLibera(RigaRic &r)
{
    r.fattura.reset();
    r.automatica = false;
    r.selezionata = false;
    r.grado.reset();
}

// Walks the rows as the rule says; cerca(lista, amount, day, tier) gives the
// choice of one tier (first on what is left, then on the total).
template <typename Cerca>
void abbinatoreCorri(QList<RigaRic> &righe, AbbinatoreLista &crediti, AbbinatoreLista &debiti, Cerca cerca)
{
    // This pass must finish before any automatic choice; otherwise an early row could take an
    // invoice that a later row has paired by hand. Both lists are told, since the one that does
    // not hold the invoice ignores it.
    for (const RigaRic &r : righe)
        if (r.manuale()) {
            crediti.prendi(*r.fattura);
            debiti.prendi(*r.fattura);
        }
    for (RigaRic &r : righe) {
        if (r.manuale())
            continue;
        // Money coming in is matched with receivables; anything else, zero included, goes to
        // payables. Amounts are then compared without their sign.
        AbbinatoreLista &l = r.movimento.importo > 0 ? crediti : debiti;
        const double assoluto = std::abs(r.movimento.importo);
        const qint64 giorno = r.movimento.data.toJulianDay();
        AbbinatoreScelta s = cerca(l, assoluto, giorno, BaseAbbinamento::residuo);
        BaseAbbinamento base = BaseAbbinamento::residuo;
        // The total is tried only when nothing fits what is left. For an invoice of 1000 with 600
        // left and a tolerance of 5, a movement of 600 matches in the first tier and one of 1000
        // in the second.
        if (s.indice < 0) {
            s = cerca(l, assoluto, giorno, BaseAbbinamento::totale);
            base = BaseAbbinamento::totale;
        }
        if (s.indice < 0) {
            abbinatoreLibera(r);
            continue;
        }
        abbinatoreApplica(r, l, s, base);
        // Taken at once, so the following rows cannot choose it again. Row order therefore
        // matters: when two movements fit the same invoice, the earlier row gets it.
        l.prese[size_t(s.indice)] = true;
    }
}

} // namespace

QString AbbinatoreBancario::chiave(const ScadenzaFattura &fattura)
{
    // The prefix keeps an archived invoice apart from another one with the same id: A/12 and R/12
    // are different keys.
    return (fattura.inArchivio ? QStringLiteral("A/") : QStringLiteral("R/")) + fattura.id;
}

double AbbinatoreBancario::daAbbinare(const ScadenzaFattura &fattura)
{
    // A credit note lowers the amount to match even when no payment has been made.
    return fattura.parziale() || fattura.noteCredito > 0 ? fattura.residuo() : fattura.importo;
}

int AbbinatoreBancario::giorni(const MovimentoBancario &movimento, const ScadenzaFattura &fattura)
{
    // Uses the local calendar day of the invoice and the same sign as the automatic rule: positive
    // when the movement comes later.
    return int(ore_locali::giorno(fattura.data).daysTo(movimento.data));
}

// Grades any pair without checking tolerance or window. With a total of 1000, 600 left and a
// movement of 990, the differences are 390 and 10, so the total is the base. On equal differences,
// what is left stays the base.
GradoAbbinamento AbbinatoreBancario::grado(const MovimentoBancario &movimento, const ScadenzaFattura &fattura)
{
    const double assoluto = std::abs(movimento.importo);
    const double sulResiduo = std::abs(daAbbinare(fattura) - assoluto);
    const double sulTotale = std::abs(fattura.importo - assoluto);
    GradoAbbinamento g;
    g.giorni = giorni(movimento, fattura);
    if (fattura.parziale() && sulTotale < sulResiduo) {
        g.base = BaseAbbinamento::totale;
        g.differenza = sulTotale;
    } else {
        g.base = BaseAbbinamento::residuo;
        g.differenza = sulResiduo;
    }
    return g;
}

// Tests every free invoice for every row, with no index. It applies the same amount limit, date
// window and tie-break as ricalcola, so a change to the rule in one search must be made in the
// other too.
void AbbinatoreBancario::ricalcolaSemplice(QList<RigaRic> &righe, const QList<ScadenzaFattura> &crediti,
                                           const QList<ScadenzaFattura> &debiti, double tolleranza, int finestra)
{
    AbbinatoreLista c(crediti, false);
    AbbinatoreLista d(debiti, false);
    const AbbinatoreRegola regola{tolleranza, finestra};
    abbinatoreCorri(righe, c, d,
                    [&regola](const AbbinatoreLista &l, double assoluto, qint64 giorno, BaseAbbinamento base) {
                        AbbinatoreScelta s;
                        for (int i = 0; i < int(l.voci.size()); ++i) {
                            const AbbinatoreVoce &v = l.voci[size_t(i)];
                            if (l.prese[size_t(i)])
                                continue;
                            if (base == BaseAbbinamento::totale && !v.parziale)
                                continue;
                            const double importo = base == BaseAbbinamento::residuo ? v.primo : v.totale;
                            if (!regola.entro(importo, assoluto))
                                continue;
                            if (const auto g = regola.gap(v, giorno))
                                s.considera(i, *g, std::abs(importo - assoluto));
                        }
                        return s;
                    });
}

void AbbinatoreBancario::ricalcola(QList<RigaRic> &righe, const QList<ScadenzaFattura> &crediti,
                                   const QList<ScadenzaFattura> &debiti, double tolleranza, int finestra)
{
    AbbinatoreLista c(crediti, true);
    AbbinatoreLista d(debiti, true);
    const AbbinatoreRegola regola{tolleranza, finestra};
    abbinatoreCorri(
        righe, c, d, [&regola](const AbbinatoreLista &l, double assoluto, qint64 giorno, BaseAbbinamento base) {
            AbbinatoreScelta s;
            const auto &ordine = base == BaseAbbinamento::residuo ? l.perPrimo : l.perTotale;
            // A little wider than the tolerance; the rule decides on each one.
            const double margine = regola.tolleranza + AbbinatoreBancario::kMargine + 1e-6;
            // Position -1 sorts before every real one, so entries exactly at the lower amount are
            // included. For 100 with a tolerance of 5, the walk starts just below 95 and stops
            // just above 105.
            auto it = std::lower_bound(ordine.begin(), ordine.end(), std::make_pair(assoluto - margine, -1));
            for (; it != ordine.end() && it->first <= assoluto + margine; ++it) {
                const int i = it->second;
                if (l.prese[size_t(i)] || !regola.entro(it->first, assoluto))
                    continue;
                if (const auto g = regola.gap(l.voci[size_t(i)], giorno))
                    s.considera(i, *g, std::abs(it->first - assoluto));
            }
            return s;
        });
}

// Lists the invoices that can be paired by hand with the given row, earliest due date first. The
// row's own pairing is skipped, so its current invoice is offered again. An index outside the rows
// gives an empty list.
QList<ScadenzaFattura> AbbinatoreBancario::candidatiManuali(const QList<RigaRic> &righe, int riga,
                                                            const QList<ScadenzaFattura> &crediti,
                                                            const QList<ScadenzaFattura> &debiti)
{
    if (riga < 0 || riga >= righe.size())
        return {};
    // An invoice paired elsewhere is taken, unless paired by hand for part
    // of it only (instalments): it is offered again for what those
    // movements leave, with them as its partial payments.
    QSet<QString> abbinate;
    QHash<QString, QList<Acconto>> inParte;
    for (qsizetype i = 0; i < righe.size(); ++i) {
        const RigaRic &r = righe[i];
        if (!r.fattura || i == riga)
            continue;
        if (r.manuale() && esitoManuale(r.movimento, *r.fattura) == EsitoManuale::acconto)
            inParte[chiave(*r.fattura)] << accontoDa(r.movimento);
        else
            abbinate.insert(chiave(*r.fattura));
    }
    const QList<ScadenzaFattura> &lista = righe[riga].movimento.importo > 0 ? crediti : debiti;
    QList<ScadenzaFattura> out;
    for (const ScadenzaFattura &f : lista) {
        const QString k = chiave(f);
        if (abbinate.contains(k))
            continue;
        const auto altri = inParte.constFind(k);
        if (altri == inParte.cend()) {
            out << f;
            continue;
        }
        // Works on a copy, so the caller's invoice keeps its own payments. If another row pays 100
        // of an invoice with 300 left, the copy is offered with 200 left; once the payments settle
        // it, it is dropped.
        ScadenzaFattura resto = f;
        resto.acconti << *altri;
        std::stable_sort(resto.acconti.begin(), resto.acconti.end(),
                         [](const Acconto &a, const Acconto &b) { return a.data < b.data; });
        if (!resto.saldata())
            out << resto;
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const ScadenzaFattura &a, const ScadenzaFattura &b) { return a.scadenza < b.scadenza; });
    return out;
}

// Finds the text, ignoring case and outer spaces, in the counterparty's name or the invoice
// number. Blank text returns the whole list, and order is kept.
QList<ScadenzaFattura> AbbinatoreBancario::cerca(const QList<ScadenzaFattura> &fatture, const QString &testo)
{
    const QString q = testo.trimmed().toLower();
    if (q.isEmpty())
        return fatture;
    QList<ScadenzaFattura> out;
    for (const ScadenzaFattura &f : fatture)
        if (f.controparte.toLower().contains(q) || f.numero.value_or(QString()).toLower().contains(q))
            out << f;
    return out;
}

EsitoManuale AbbinatoreBancario::esitoManuale(const MovimentoBancario &movimento, const ScadenzaFattura &fattura)
{
    // Half a cent absorbs rounding while a whole cent still counts: with 100 left, 99.99 is a part
    // payment, 100.00 settles it and 100.01 exceeds it.
    constexpr double kTolleranzaSaldo = 0.005;
    const double importo = std::abs(movimento.importo);
    const double residuo = daAbbinare(fattura);
    if (importo < residuo - kTolleranzaSaldo)
        return EsitoManuale::acconto;
    if (importo > residuo + kTolleranzaSaldo)
        return EsitoManuale::oltreResiduo;
    return EsitoManuale::saldo;
}

Acconto AbbinatoreBancario::accontoDa(const MovimentoBancario &movimento)
{
    Acconto a;
    // A movement has only a date, so the payment is set at local midnight. Its amount loses the
    // sign, so money going out also counts as a positive payment.
    a.data = QDateTime(movimento.data, QTime(0, 0));
    a.importo = arrotondaCentesimi(std::abs(movimento.importo));
    const QString nota = movimento.descrizione.trimmed();
    // The note stays unset when the description is blank.
    if (!nota.isEmpty())
        a.nota = nota;
    return a;
}
