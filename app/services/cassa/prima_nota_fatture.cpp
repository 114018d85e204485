/*
 * Merges the documents paid in a year, from the register and the archive, into receivables, credit
 * notes and payables. leggiPagate decodes the rows and pagate drops repeats; anniChiavi and cerca
 * then tell which years and keys to look up, chiaviCercate sifts the key rows, and unisci picks
 * one document per key. The key rows are needed because the document whose values stand may be one
 * that was not paid in the year, and then its key yields nothing. No state is kept between calls.
 */
#include "services/cassa/prima_nota_fatture.h"

#include "services/fatture/scadenzario_service.h"
#include "utils/istanti_locali.h"

#include <QHash>

#include <algorithm>
#include <tuple>

namespace {

using prima_nota_vista::Fonte;
using prima_nota_vista::Pagata;
using prima_nota_vista::Tipo;

// The register's list is sorted by `data`, newest first, then by id, last first.
bool pnfPrimaNelRegistro(const QByteArray &ordineA, const QString &idA, const QByteArray &ordineB, const QString &idB)
{
    // A strict order, as std::sort requires: the larger ordine, compared by bytes, comes first,
    // and with equal ordine id "b" comes before "a".
    return std::tie(ordineA, idA) > std::tie(ordineB, idB);
}

// The members of one key among the receivables, as far as the merge needs
// them: of each source the first (where the key takes its place) and the
// last (whose values stand) in its list's order.
struct PnfGruppo {
    bool registro = false;
    QByteArray primoOrdine, ultimoOrdine;
    QString primoRegistro, ultimoRegistro;
    bool archivio = false;
    QString primoArchivio, ultimoArchivio; // the archive's list is in id order

    // The first member becomes both first and last, so the flag is set only after both tests.
    // Members may arrive in any order, and adding one twice changes nothing; that matters because
    // a paid document can come back among the key rows. With ordine 2, 3, 1 arriving, the first
    // ends as 3 and the last as 1.
    void aggiungiRegistro(const QString &id, const QByteArray &ordine)
    {
        if (!registro || pnfPrimaNelRegistro(ordine, id, primoOrdine, primoRegistro)) {
            primoOrdine = ordine;
            primoRegistro = id;
        }
        if (!registro || pnfPrimaNelRegistro(ultimoOrdine, ultimoRegistro, ordine, id)) {
            ultimoOrdine = ordine;
            ultimoRegistro = id;
        }
        registro = true;
    }
    // Ids a2, a3, a1 give a1 as the first and a3 as the last.
    void aggiungiArchivio(const QString &id)
    {
        if (!archivio || id < primoArchivio)
            primoArchivio = id;
        if (!archivio || id > ultimoArchivio)
            ultimoArchivio = id;
        archivio = true;
    }
};

} // namespace

namespace prima_nota_fatture {

// The range must lie within the answer, as at() does not accept an index outside it. A row that
// leggiPagamento gives nothing for is skipped, so the result can be shorter than a - da.
QList<Pagata> leggiPagate(const QuerySnapshot &righe, qsizetype da, qsizetype a, Fonte fonte)
{
    QList<Pagata> out;
    out.reserve(a - da);
    for (qsizetype i = da; i < a; ++i)
        if (auto p = prima_nota_vista::leggiPagamento(righe.docs.at(i), fonte))
            out << std::move(*p);
    return out;
}

Pagate pagate(QList<Pagata> registro, QList<Pagata> archivio)
{
    // Keeps the first row of each document id and the order of the rest. The set is captured by
    // reference because remove_if may copy its predicate, and a copied set would lose track of the
    // ids seen.
    const auto unaVolta = [](QList<Pagata> &lista) {
        QSet<QString> visti;
        visti.reserve(lista.size());
        lista.erase(std::remove_if(lista.begin(), lista.end(),
                                   [&visti](const Pagata &p) {
                                       if (visti.contains(p.fattura.id))
                                           return true;
                                       visti.insert(p.fattura.id);
                                       return false;
                                   }),
                    lista.end());
    };
    // Each source is treated on its own: an id present in both stays in both, and unisci settles
    // between them by key.
    unaVolta(registro);
    unaVolta(archivio);
    return Pagate{std::move(registro), std::move(archivio)};
}

// An invoice of December 2024 paid in 2025 gives 2024. Credit notes and received invoices are
// passed over, since they are not merged by key. The result is ascending without repeats, which
// PrimaNotaService::carica relies on to join neighbouring years: 2023, 2024 and 2026 become two
// runs.
QList<int> anniChiavi(const Pagate &p)
{
    QList<int> out;
    for (const QList<Pagata> *fonte : {&p.registro, &p.archivio})
        for (const Pagata &x : *fonte)
            if (x.tipo == Tipo::emessa) {
                const int anno = ore_locali::giorno(x.fattura.data).year();
                if (!out.contains(anno))
                    out << anno;
            }
    std::sort(out.begin(), out.end());
    return out;
}

Cerca cerca(const Pagate &p)
{
    Cerca out;
    for (const QList<Pagata> *fonte : {&p.registro, &p.archivio})
        for (const Pagata &x : *fonte)
            if (x.tipo == Tipo::emessa) {
                out.chiavi.insert(ScadenzarioService::chiaveDedup(x.fattura));
                // A receivable without a number adds an empty string, which chiaviCercate never
                // looks up: it goes by the id there.
                out.numeri.insert(x.fattura.numero.value_or(QString()).trimmed());
            }
    return out;
}

QList<prima_nota_vista::Chiave> chiaviCercate(const QuerySnapshot &righe, qsizetype da, qsizetype a, Fonte fonte,
                                              const Cerca &c)
{
    // A row whose number (or id, without one) is none of theirs is passed over unread.
    static const QString kNumero = QStringLiteral("numero");
    QList<prima_nota_vista::Chiave> out;
    for (qsizetype i = da; i < a; ++i) {
        const DocumentSnapshot &d = righe.docs.at(i);
        const QVariant numero = d.get(kNumero);
        const QString n = numero.typeId() == QMetaType::QString ? numero.toString().trimmed() : QString();
        // A number that is not text counts as none. The "id_" form has to match the key
        // chiaveDedup gives an invoice without a number, or such rows would be lost here. A row
        // with a sought number but another year passes this test and is stopped by the full key
        // below.
        if (n.isEmpty() ? !c.chiavi.contains(QStringLiteral("id_") + d.id()) : !c.numeri.contains(n))
            continue;
        if (auto k = prima_nota_vista::leggiChiave(d, fonte); k && c.chiavi.contains(k->chiave))
            out << std::move(*k);
    }
    return out;
}

FattureAnno unisci(const Pagate &p, const QList<prima_nota_vista::Chiave> &chiaviRegistro,
                   const QList<prima_nota_vista::Chiave> &chiaviArchivio)
{
    FattureAnno out;
    // The receivables paid in the year, by source and id, and their keys.
    QHash<QString, const Pagata *> attiveRegistro;
    // These point into the lists of p, which must stay unchanged until the end. A document known
    // only from a key row has no entry, so looking it up gives null.
    QHash<QString, const Pagata *> attiveArchivio;
    // Only receivables paid in the year open a group; the key rows can join one but never create
    // one.
    QHash<QString, PnfGruppo> gruppi;
    for (const Pagata &x : p.registro) {
        if (x.tipo == Tipo::emessa) {
            attiveRegistro.insert(x.fattura.id, &x);
            gruppi[ScadenzarioService::chiaveDedup(x.fattura)].aggiungiRegistro(x.fattura.id, x.ordine);
        }
    }
    for (const Pagata &x : p.archivio) {
        if (x.tipo == Tipo::ricevuta) {
            // Payables come from the archive alone and take no part in the merge.
            out.passive << x.fattura;
        } else if (x.tipo == Tipo::emessa) {
            attiveArchivio.insert(x.fattura.id, &x);
            gruppi[ScadenzarioService::chiaveDedup(x.fattura)].aggiungiArchivio(x.fattura.id);
        }
    }
    // Every other receivable with one of those keys.
    for (const prima_nota_vista::Chiave &c : chiaviRegistro)
        if (const auto it = gruppi.find(c.chiave); it != gruppi.end())
            it->aggiungiRegistro(c.id, c.ordine);
    for (const prima_nota_vista::Chiave &c : chiaviArchivio)
        if (const auto it = gruppi.find(c.chiave); it != gruppi.end())
            it->aggiungiArchivio(c.id);

    // Of each key, the document whose values stand, when it was paid in the
    // year; in the place the key takes: the archive's first, else the register's.
    struct Posto {
        bool registro;
        QByteArray ordine;
        QString id;
        const Pagata *vincente;
    };
    QList<Posto> posti;
    for (auto it = gruppi.cbegin(); it != gruppi.cend(); ++it) {
        const PnfGruppo &g = it.value();
        // Any register entry of the key rules out the archive's records, even one paid in the
        // year. If r1 was paid in the year but r2, with the same key, is last in the register's
        // order and was not, the lookup of r2 gives null and the key is skipped.
        const Pagata *vincente =
            g.registro ? attiveRegistro.value(g.ultimoRegistro) : attiveArchivio.value(g.ultimoArchivio);
        if (!vincente)
            continue;
        // Place and values can come from different documents: a register entry's values may stand
        // where the archive's first id puts them. ordine stays empty here because archive places
        // are compared by id.
        if (g.archivio)
            posti.append(Posto{false, {}, g.primoArchivio, vincente});
        else
            posti.append(Posto{true, g.primoOrdine, g.primoRegistro, vincente});
    }
    // Places taken from the archive come first, by ascending id, then the register's, newest
    // first.
    std::sort(posti.begin(), posti.end(), [](const Posto &a, const Posto &b) {
        if (a.registro != b.registro)
            return !a.registro;
        if (!a.registro)
            return a.id < b.id;
        return pnfPrimaNelRegistro(a.ordine, a.id, b.ordine, b.id);
    });
    out.emesse.reserve(posti.size());
    for (const Posto &x : std::as_const(posti))
        out.emesse << x.vincente->fattura;

    // The credit notes in the register's order; the payables newest first, as their list.
    QList<const Pagata *> note;
    for (const Pagata &x : p.registro)
        if (x.tipo == Tipo::notaCredito)
            note << &x;
    // Ids are unique after pagate(), so no two notes compare equal and the order is fully
    // determined.
    std::sort(note.begin(), note.end(), [](const Pagata *a, const Pagata *b) {
        return pnfPrimaNelRegistro(a->ordine, a->fattura.id, b->ordine, b->fattura.id);
    });
    for (const Pagata *x : std::as_const(note))
        out.noteCredito << x->fattura;
    // Sorting by id first fixes the order within a date, which the stable sort by date then
    // preserves: b and a of 3 May with c of 5 May become c, a, b, whatever order they came in.
    std::sort(out.passive.begin(), out.passive.end(),
              [](const ScadenzaFattura &a, const ScadenzaFattura &b) { return a.id < b.id; });
    std::stable_sort(out.passive.begin(), out.passive.end(),
                     [](const ScadenzaFattura &a, const ScadenzaFattura &b) { return a.data > b.data; });
    return out;
}

} // namespace prima_nota_fatture
