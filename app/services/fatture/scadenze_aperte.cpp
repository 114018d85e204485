#include "services/fatture/scadenze_aperte.h"
#include "services/fatture/ricostruzione_viste.h"

#include "arrotondamento.h"
#include "services/fatture/crediti_aperti.h"
#include "utils/istanti_locali.h"

#include "platform/platform.h"
#include "platform/side_by_side.h"
#include "platform/store/field_selection.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <vector>

namespace {

const QString kSaSenza = QStringLiteral("senza");
const QString kSaNumero = QStringLiteral("n");
const QString kSaCentesimi = QStringLiteral("c");

// A month's documents as written from scratch: id -> fields.
using SaDocumenti = QHash<QString, QVariantMap>;

void saMetti(SaDocumenti &out, const scadenze_aperte::Voce &v)
{
    QVariantMap &m = out[v.mese];
    const QString n = kSaNumero + v.giorno;
    const QString c = kSaCentesimi + v.giorno;
    m.insert(n, m.value(n).toLongLong() + 1);
    m.insert(c, m.value(c).toLongLong() + v.centesimi);
}

// The counts voceDi gives of documents, made in blocks side by side: a
// recount reads every open invoice. A document voceDi throws on is not
// counted (the lists leave it out).
template <typename F>
SaDocumenti saConta(const QList<DocumentSnapshot> &docs, F voceDi)
{
    constexpr qsizetype kBlocco = 4096;
    const qsizetype n = docs.size();
    std::vector<SaDocumenti> parti(static_cast<size_t>((n + kBlocco - 1) / kBlocco));
    side_by_side::forEach(
        qsizetype(parti.size()),
        [&](qsizetype b) {
            for (qsizetype i = b * kBlocco; i < std::min(n, (b + 1) * kBlocco); ++i) {
                try {
                    if (const auto v = voceDi(docs.at(i)))
                        saMetti(parti[size_t(b)], *v);
                } catch (const std::exception &) {
                    // An unreadable document counts nothing, as the lists leave it out
                    // (they log it); this runs on the readers' threads, once per document.
                }
            }
        },
        nullptr, 1);
    SaDocumenti out;
    for (const SaDocumenti &parte : parti)
        for (auto d = parte.cbegin(); d != parte.cend(); ++d) {
            QVariantMap &m = out[d.key()];
            for (auto f = d->cbegin(); f != d->cend(); ++f)
                m.insert(f.key(), m.value(f.key()).toLongLong() + f->toLongLong());
        }
    return out;
}

// A side's documents as they stand, each read in the transaction: a commit
// that adds to one of them from now on sends the transaction round again.
QCoro::Task<SaDocumenti> saLeggi(Transaction tx, QString collezione)
{
    const DocumentStore &store = Platform::store();
    const QuerySnapshot stavano = co_await store.collection(collezione).get();
    SaDocumenti out;
    for (const DocumentSnapshot &d : stavano.docs) {
        const DocumentSnapshot l = co_await tx.get(store.doc(d.path()));
        if (l.exists())
            out.insert(l.id(), l.data());
    }
    co_return out;
}

// Whether the documents the counts need were all read: false when one
// that was not there is now, as it may hold a commit the count missed.
QCoro::Task<bool> saTutteLette(Transaction tx, QString collezione, SaDocumenti letti, SaDocumenti voluti)
{
    const DocumentStore &store = Platform::store();
    for (auto it = voluti.cbegin(); it != voluti.cend(); ++it) {
        if (letti.contains(it.key()))
            continue;
        const DocumentSnapshot l = co_await tx.get(store.doc(collezione + QLatin1Char('/') + it.key()));
        if (l.exists())
            co_return false;
    }
    co_return true;
}

// Writes what differs between a side's documents and the counts wanted.
void saScrivi(Transaction tx, const QString &collezione, const SaDocumenti &letti, const SaDocumenti &voluti)
{
    const DocumentStore &store = Platform::store();
    for (auto it = voluti.cbegin(); it != voluti.cend(); ++it)
        if (letti.value(it.key()) != it.value())
            tx.set(store.doc(collezione + QLatin1Char('/') + it.key()), it.value());
    for (auto it = letti.cbegin(); it != letti.cend(); ++it)
        if (!voluti.contains(it.key()))
            tx.remove(store.doc(collezione + QLatin1Char('/') + it.key()));
}

// Both sides counted anew from the invoices. The counts' documents are read
// before the invoices, so the invoices read hold every commit that added
// to a document read; one that came later fails the transaction's check.
QCoro::Task<QVariant> saRiconta(Transaction tx, QString uid)
{
    const DocumentStore &store = Platform::store();
    const QString collEmesse = scadenze_aperte::collezioneEmesse(uid);
    const QString collPassive = scadenze_aperte::collezionePassive(uid);
    const SaDocumenti lettiEmesse = co_await saLeggi(tx, collEmesse);
    const SaDocumenti lettiPassive = co_await saLeggi(tx, collPassive);
    QuerySnapshot aperte = co_await store.collection(crediti_aperti::collezione(uid))
                               .whereEqualTo(QLatin1String(crediti_aperti::kCampoAperta), true)
                               .get();
    // Counted (and the reads let go) away from the window's thread.
    const qsizetype quanteAperte = aperte.size();
    std::function<SaDocumenti()> contaEmesse = [aperte = std::exchange(aperte, {})]() mutable {
        const QuerySnapshot letti = std::exchange(aperte, {});
        return saConta(letti.docs, [](const DocumentSnapshot &d) -> std::optional<scadenze_aperte::Voce> {
            if (const auto r = crediti_aperti::riga(d))
                return scadenze_aperte::voce(r->scadenza);
            return std::nullopt;
        });
    };
    const SaDocumenti emesse =
        co_await ricostruzione_viste::inDisparte<SaDocumenti>(std::move(contaEmesse), quanteAperte);
    QuerySnapshot ricevute = co_await store.collection(QStringLiteral("users/") + uid + QStringLiteral("/fatture"))
                                 .whereEqualTo(QStringLiteral("emessa"), false)
                                 .get();
    const qsizetype quanteRicevute = ricevute.size();
    std::function<SaDocumenti()> contaPassive = [ricevute = std::exchange(ricevute, {})]() mutable {
        const QuerySnapshot letti = std::exchange(ricevute, {});
        return saConta(letti.docs, [](const DocumentSnapshot &d) -> std::optional<scadenze_aperte::Voce> {
            // Decoded for this call only, its dates in UTC: no lock between
            // the blocks.
            if (const auto r = scadenze_aperte::passiva(d.id(), d.dataUncached(FieldSelection::Timestamps::Utc)))
                return scadenze_aperte::voce(*r);
            return std::nullopt;
        });
    };
    const SaDocumenti passive =
        co_await ricostruzione_viste::inDisparte<SaDocumenti>(std::move(contaPassive), quanteRicevute);
    // Every read before the first write, as a transaction must.
    const bool tutteEmesse = co_await saTutteLette(tx, collEmesse, lettiEmesse, emesse);
    const bool tuttePassive = co_await saTutteLette(tx, collPassive, lettiPassive, passive);
    if (!tutteEmesse || !tuttePassive)
        co_return false;
    saScrivi(tx, collEmesse, lettiEmesse, emesse);
    saScrivi(tx, collPassive, lettiPassive, passive);
    co_return true;
}

} // namespace

namespace scadenze_aperte {

QString collezioneEmesse(const QString &uid)
{
    return QStringLiteral("users/") + uid + QStringLiteral("/fatture_emesse/_crediti/crediti_scadenze");
}

QString collezionePassive(const QString &uid)
{
    return QStringLiteral("users/") + uid + QStringLiteral("/fatture/_crediti/debiti_scadenze");
}

std::optional<Voce> voce(const ScadenzaFattura &s)
{
    if (s.saldata())
        return std::nullopt;
    Voce v;
    v.centesimi = inCentesimi(s.residuo());
    // As ScadenzaFattura::giorni reads a due date: without one of these,
    // never overdue.
    if (s.scadenzaNota && s.importoNoto && s.dataNota) {
        const QDate g = ore_locali::giorno(s.scadenza);
        v.mese = g.toString(QStringLiteral("yyyy-MM"));
        v.giorno = g.toString(QStringLiteral("dd"));
    } else {
        v.mese = kSaSenza;
    }
    return v;
}

void aggiungi(derived_writes::Derived &d, const QString &collezione, const std::optional<Voce> &v, int segno)
{
    if (!v)
        return;
    QHash<QString, qint64> &campi = d.counters[collezione + QLatin1Char('/') + v->mese];
    campi[kSaNumero + v->giorno] += segno;
    campi[kSaCentesimi + v->giorno] += segno * v->centesimi;
}

std::optional<ScadenzaFattura> passiva(const QString &id, const std::optional<QVariantMap> &record)
{
    if (!record)
        return std::nullopt;
    const QVariant emessa = record->value(QStringLiteral("emessa"));
    if (emessa.typeId() != QMetaType::Bool || emessa.toBool())
        return std::nullopt;
    return ScadenzaFattura::fromPassiva(id, *record);
}

Conto Scadenze::totale() const
{
    Conto out = senzaScadenza;
    for (const Conto &c : perGiorno) {
        out.numero += c.numero;
        out.centesimi += c.centesimi;
    }
    return out;
}

qint64 Scadenze::scaduteAl(const QDate &oggi) const
{
    qint64 n = 0;
    for (auto it = perGiorno.cbegin(); it != perGiorno.cend() && it.key() < oggi; ++it)
        n += it->numero;
    return n;
}

Scadenze leggi(const QList<DocumentSnapshot> &documenti)
{
    Scadenze out;
    for (const DocumentSnapshot &d : documenti) {
        const QVariantMap m = d.data();
        if (d.id() == kSaSenza) {
            out.senzaScadenza.numero += m.value(kSaNumero).toLongLong();
            out.senzaScadenza.centesimi += m.value(kSaCentesimi).toLongLong();
            continue;
        }
        const QDate mese = QDate::fromString(d.id() + QStringLiteral("-01"), QStringLiteral("yyyy-MM-dd"));
        if (!mese.isValid())
            continue;
        for (auto it = m.cbegin(); it != m.cend(); ++it) {
            if (!it.key().startsWith(kSaNumero))
                continue;
            const QString giorno = it.key().mid(1);
            const QDate g(mese.year(), mese.month(), giorno.toInt());
            const Conto c{it->toLongLong(), m.value(kSaCentesimi + giorno).toLongLong()};
            if (g.isValid() && (c.numero != 0 || c.centesimi != 0))
                out.perGiorno.insert(g, c);
        }
    }
    return out;
}

Scadenze conta(const QList<ScadenzaFattura> &righe)
{
    Scadenze out;
    for (const ScadenzaFattura &s : righe) {
        const auto v = voce(s);
        if (!v)
            continue;
        Conto &c = v->mese == kSaSenza ? out.senzaScadenza : out.perGiorno[ore_locali::giorno(s.scadenza)];
        ++c.numero;
        c.centesimi += v->centesimi;
    }
    return out;
}

QCoro::Task<void> riconta(QString uid)
{
    for (;;) {
        std::function<QCoro::Task<QVariant>(Transaction)> corpo = [uid](Transaction tx) { return saRiconta(tx, uid); };
        const QVariant fatto = co_await Platform::store().runTransaction(std::move(corpo));
        if (fatto.toBool())
            co_return;
    }
}

} // namespace scadenze_aperte
