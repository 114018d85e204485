/*
 * Spreads the money of F24 forms over the tax deadlines. abbinaF24AlleScadenze breaks the forms
 * into lines and spends them in three passes: rows with an amount, rows without one, then whatever
 * is left. The passes share the used amount kept on the lines and the covered amount kept per row,
 * so each sees just what the earlier ones left, and their order decides the result. The totals and
 * the compensation note of CoperturaScadenze are computed from the maps and lists filled here.
 */
#include "services/tasse/copertura_scadenze.h"

#include "utils/istanti_locali.h"
#include "utils/numero_italiano.h"

#include <QDate>
#include <QHash>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace {

// Below this an amount counts as used up.
constexpr double kCoperturaTolleranza = 0.01;
// Window of the lines that pay a deadline with an amount, and of the
// deadline an overpayment belongs to.
constexpr qint64 kCoperturaFinestra = 45;
// Window of the form that pays a deadline without an amount.
constexpr qint64 kCoperturaFinestraMatch = 20;
// Largest difference a compensation absorbs, either way.
constexpr double kCoperturaCompensazione = 1.00;

// Category given to a form stored without lines. It fits any row, but in the first pass it is
// spent after the lines of the row's own category.
const QString kCoperturaAltro = QStringLiteral("altro");

// Calendar days from a to b in the local calendar (never 24-hour spans).
qint64 giorniCopertura(const QDateTime &a, const QDateTime &b)
{
    // Positive when b is the later day: 15 June 23:00 to 16 June 01:00 gives 1. Callers wanting a
    // distance take the absolute value; the search for the next instalment relies on the sign.
    return ore_locali::giorno(a).daysTo(ore_locali::giorno(b));
}

// One F24 line as the matching sees it.
struct LineaCopertura {
    QString categoria;
    QDateTime data; // the form's date
    // Set for a tax that is no calendar deadline; such a line never pays a row with an amount.
    std::optional<QString> fuori;
    // The amount the line started with. Spending raises usato and leaves this as it is.
    double residuo = 0;
    double usato = 0;
    int modulo = -1; // index of the form it comes from

    // Can drop slightly below 0 after a compensation that rounds up to the open amount, so callers
    // compare it with the tolerance and not with 0.
    double libero() const { return residuo - usato; }
};

std::vector<LineaCopertura> lineeCopertura(const QList<F24Pagamento> &f24)
{
    std::vector<LineaCopertura> out;
    for (int i = 0; i < f24.size(); ++i) {
        const F24Pagamento &f = f24.at(i);
        // Without lines the form's total is all there is to match, so it becomes a single line
        // that can serve any category.
        if (f.tributi.isEmpty()) {
            out.push_back({kCoperturaAltro, f.data, std::nullopt, f.totale, 0, i});
            continue;
        }
        for (const TributoF24 &t : f.tributi)
            out.push_back({t.categoria(), f.data, t.etichettaFuoriCalendario(), t.importo, 0, i});
    }
    return out;
}

bool conImportoCopertura(const Scadenza &s)
{
    // An amount of 0 or less counts as no amount. This test sends a row to the first or to the
    // second pass, never to both.
    return s.importo && *s.importo > 0;
}

bool stessaCategoriaCopertura(const QString &linea, const Scadenza &s)
{
    return linea == kCoperturaAltro || linea == CoperturaScadenze::categoriaDi(s);
}

// Entries of one list summed per key, in the order each key was first met,
// then sorted by day (stable, so one day's entries keep that order).
template <typename T, typename K>
QList<T> raggruppaCopertura(const QList<T> &voci, K chiave)
{
    QList<T> out;
    // Key to index in out. Entries are only appended while this map is in use, so the indices stay
    // valid. The decltype operand is not evaluated, so first() is not called on an empty list.
    QHash<decltype(chiave(voci.first())), qsizetype> posizione;
    for (const T &v : voci) {
        const auto k = chiave(v);
        const auto it = posizione.constFind(k);
        if (it == posizione.constEnd()) {
            posizione.insert(k, out.size());
            out << v;
        } else {
            out[*it].importo += v.importo;
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const T &a, const T &b) { return a.data < b.data; });
    return out;
}

// The deadline an overpayment on an already covered deadline belongs to: the
// nearest covered one of the line's category within the window, the first in
// list order on a tie.
std::optional<int> _scadenzaPagataDa(const LineaCopertura &linea, const QList<Scadenza> &scadenze,
                                     const QMap<int, double> &coperto)
{
    std::optional<int> migliore;
    qint64 distanzaMigliore = 0;
    for (int j = 0; j < scadenze.size(); ++j) {
        const Scadenza &s = scadenze.at(j);
        if (!conImportoCopertura(s) || !stessaCategoriaCopertura(linea.categoria, s))
            continue;
        const qint64 distanza = std::abs(giorniCopertura(linea.data, s.data));
        if (distanza > kCoperturaFinestra)
            continue;
        // A row still open by more than a cent cannot have been overpaid: 500 due with 480 covered
        // is skipped, 500 with 500 covered is a candidate.
        if (*s.importo - coperto.value(j, 0.0) > kCoperturaTolleranza)
            continue;
        if (!migliore || distanza < distanzaMigliore) {
            migliore = j;
            distanzaMigliore = distanza;
        }
    }
    return migliore;
}

} // namespace

QString CoperturaScadenze::categoriaDi(TipoScadenza tipo)
{
    // The names are compared for equality with TributoF24::categoria(), so a change on one side
    // must be made on the other too.
    switch (tipo) {
    case TipoScadenza::inpsFissa:
    case TipoScadenza::inpsVariabile:
        return QStringLiteral("inps");
    case TipoScadenza::iva:
        return QStringLiteral("iva");
    case TipoScadenza::imposta:
        break;
    }
    return QStringLiteral("imposta");
}

double CoperturaScadenze::totaleCoperto() const
{
    return std::accumulate(coperto.cbegin(), coperto.cend(), 0.0);
}

double CoperturaScadenze::totalePagato() const
{
    // The eccedenze are already inside residuoNonAbbinato; adding them as well would count them
    // twice.
    double totale = totaleCoperto() + residuoNonAbbinato;
    for (const auto &v : fuoriCalendario)
        totale += v.importo;
    for (const auto &v : piuDelDovuto)
        totale += v.importo;
    return totale;
}

double CoperturaScadenze::copertoPerCategoria(const QString &categoria) const
{
    double somma = 0;
    for (auto it = coperto.cbegin(); it != coperto.cend(); ++it)
        if (categorie.value(it.key()) == categoria)
            somma += it.value();
    return somma;
}

std::optional<QString> CoperturaScadenze::notaCompensazione(double pagatoF24) const
{
    // Lines worth 1000 on a form whose total is 800 give 200: the sentence then says 800 left the
    // account and 200 were credits.
    const double differenza = totalePagato() - pagatoF24;
    if (differenza <= 0.5)
        return std::nullopt;
    return QStringLiteral("Dal conto sono usciti %1; %2 erano crediti già tuoi, usati in compensazione. "
                          "Il debito verso l'erario è estinto in tutti e due i casi.")
        .arg(euro2(pagatoF24), euro2(differenza));
}

std::optional<int> f24Match(const Scadenza &scadenza, const QList<F24Pagamento> &f24)
{
    // List order wins over closeness: with forms 18 and 2 days away, in that order, the first is
    // returned.
    for (int i = 0; i < f24.size(); ++i)
        if (std::abs(giorniCopertura(f24.at(i).data, scadenza.data)) <= kCoperturaFinestraMatch)
            return i;
    return std::nullopt;
}

CoperturaScadenze abbinaF24AlleScadenze(const QList<F24Pagamento> &f24, const QList<Scadenza> &scadenze)
{
    CoperturaScadenze out;
    std::vector<LineaCopertura> linee = lineeCopertura(f24);
    // Writes both maps together so that they hold the same keys. The insert replaces an earlier
    // value, so callers pass the row's whole covered amount, not an increment.
    const auto segnaCoperto = [&out, &scadenze](int j, double importo) {
        out.coperto.insert(j, importo);
        out.categorie.insert(j, CoperturaScadenze::categoriaDi(scadenze.at(j)));
    };

    // Deadlines with an amount: the nearest lines of their own category
    // first, then the forms stored without lines.
    for (int j = 0; j < scadenze.size(); ++j) {
        const Scadenza &s = scadenze.at(j);
        if (!conImportoCopertura(s))
            continue;
        // Rebuilt for each row because the distances are to this row's day. The sort is stable, so
        // lines equally far away keep the order of the forms.
        std::vector<size_t> ordine(linee.size());
        std::iota(ordine.begin(), ordine.end(), size_t(0));
        std::stable_sort(ordine.begin(), ordine.end(), [&](size_t a, size_t b) {
            return std::abs(giorniCopertura(linee[a].data, s.data)) < std::abs(giorniCopertura(linee[b].data, s.data));
        });
        double resto = *s.importo;
        double preso = 0;
        for (const QString &categoria : {CoperturaScadenze::categoriaDi(s), kCoperturaAltro}) {
            for (const size_t k : ordine) {
                if (resto <= kCoperturaTolleranza)
                    break;
                LineaCopertura &l = linee[k];
                if (l.fuori || l.libero() <= kCoperturaTolleranza || l.categoria != categoria ||
                    std::abs(giorniCopertura(l.data, s.data)) > kCoperturaFinestra)
                    continue;
                // A row of 1000 with lines of 600 and 700 takes 600, then 400. The 300 left on the
                // second line stays available to later rows.
                const double quota = std::min(l.libero(), resto);
                l.usato += quota;
                preso += quota;
                resto -= quota;
            }
        }
        segnaCoperto(j, preso);
    }

    // Deadlines without an amount take the lines of the form that matches
    // them, up to that form's total.
    for (int j = 0; j < scadenze.size(); ++j) {
        const Scadenza &s = scadenze.at(j);
        if (conImportoCopertura(s))
            continue;
        const auto modulo = f24Match(s, f24);
        if (!modulo)
            continue;
        const double totale = f24.at(*modulo).totale;
        // The form's total caps what the row takes, since its lines may add up to more. With lines
        // of 300 and 200 and a total of 400, the row takes 300 and 100, and the last 100 goes on
        // to the final pass.
        double budget = totale;
        for (LineaCopertura &l : linee) {
            if (budget <= kCoperturaTolleranza)
                break;
            // Neither category nor fuori is checked here: the form was matched by date alone, so
            // any of its lines counts.
            if (l.modulo != *modulo || l.libero() <= kCoperturaTolleranza)
                continue;
            const double quota = std::min(l.libero(), budget);
            l.usato += quota;
            budget -= quota;
        }
        segnaCoperto(j, totale - budget);
    }

    // What is left, oldest first.
    std::vector<size_t> cronologico(linee.size());
    std::iota(cronologico.begin(), cronologico.end(), size_t(0));
    // An older overpayment must claim the next open instalment before a newer one does.
    std::stable_sort(cronologico.begin(), cronologico.end(),
                     [&linee](size_t a, size_t b) { return linee[a].data < linee[b].data; });
    QList<EccedenzaF24> eccedenze;
    QList<FuoriCalendarioF24> fuori;
    QList<PiuDelDovutoF24> oltre;
    for (const size_t k : cronologico) {
        LineaCopertura &l = linee[k];
        const double libero = l.libero();
        if (libero <= kCoperturaTolleranza)
            continue;
        const QDateTime giorno = ore_locali::giorno(l.data).startOfDay();
        if (l.fuori) {
            fuori << FuoriCalendarioF24{giorno, libero, *l.fuori};
            // Marks the line as spent so that the closing sum skips it and totalePagato counts it
            // once, through fuoriCalendario.
            l.usato = l.residuo;
            continue;
        }
        // The next instalment still open, strictly later (in calendar days).
        std::optional<int> prossima;
        // Stops at the first match in list order, which is the nearest one when the rows are
        // sorted by date. A row still open here lies more than 45 days after the form; otherwise
        // the first pass would have spent the line on it.
        for (int j = 0; j < scadenze.size() && !prossima; ++j) {
            const Scadenza &s = scadenze.at(j);
            if (conImportoCopertura(s) && giorniCopertura(l.data, s.data) > 0 &&
                stessaCategoriaCopertura(l.categoria, s) &&
                *s.importo - out.coperto.value(j, 0.0) > kCoperturaTolleranza)
                prossima = j;
        }
        if (prossima) {
            const double aperto = *scadenze.at(*prossima).importo - out.coperto.value(*prossima, 0.0);
            // With 500.00 free and 500.60 open, the difference of 0.60 is absorbed: the row is
            // covered for its full 500.60 and the line ends at -0.60, which the closing sum
            // ignores.
            if (std::abs(libero - aperto) <= kCoperturaCompensazione) {
                l.usato += aperto;
                segnaCoperto(*prossima, out.coperto.value(*prossima, 0.0) + aperto);
                out.compensataIl.insert(*prossima, l.data);
                continue;
            }
        }
        // Also reached when the next open row differs by more than the allowed euro; the open rows
        // after it are not tried.
        if (const auto pagata = _scadenzaPagataDa(l, scadenze, out.coperto)) {
            oltre << PiuDelDovutoF24{giorno, libero, *pagata};
            l.usato = l.residuo;
        } else {
            // usato stays as it is on purpose, so the amount also reaches residuoNonAbbinato
            // below.
            eccedenze << EccedenzaF24{giorno, libero};
        }
    }

    // Besides the eccedenze this picks up the small remainder of a compensation: 120.80 free
    // against 120.00 open leaves 0.80 here.
    for (const LineaCopertura &l : linee)
        if (l.libero() > kCoperturaTolleranza)
            out.residuoNonAbbinato += l.libero();

    // The dates were cut to local midnight above, so forms of one day share a key whatever their
    // hour.
    out.eccedenze = raggruppaCopertura(eccedenze, [](const EccedenzaF24 &v) { return v.data.toMSecsSinceEpoch(); });
    out.fuoriCalendario = raggruppaCopertura(
        fuori, [](const FuoriCalendarioF24 &v) { return qMakePair(v.data.toMSecsSinceEpoch(), v.nome); });
    out.piuDelDovuto = raggruppaCopertura(
        oltre, [](const PiuDelDovutoF24 &v) { return qMakePair(v.data.toMSecsSinceEpoch(), v.scadenza); });
    return out;
}
