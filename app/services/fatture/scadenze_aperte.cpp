#include "services/fatture/scadenze_aperte.h"

#include "services/fatture/crediti_aperti.h"
#include "utils/istanti_locali.h"

#include "platform/platform.h"

#include <QDebug>
#include <QHash>
#include <QSet>

#include <cmath>
#include <exception>
#include <functional>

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

// Writes what differs between a side's documents and the counts wanted.
// False, writing nothing, when a document the count needs was not there
// when read but is now: it may hold a commit the count missed.
QCoro::Task<bool> saScrivi(Transaction tx, QString collezione, SaDocumenti letti, SaDocumenti voluti)
{
    const DocumentStore &store = Platform::store();
    for (auto it = voluti.cbegin(); it != voluti.cend(); ++it) {
        if (letti.contains(it.key()))
            continue;
        const DocumentSnapshot l = co_await tx.get(store.doc(collezione + QLatin1Char('/') + it.key()));
        if (l.exists())
            co_return false;
    }
    for (auto it = voluti.cbegin(); it != voluti.cend(); ++it)
        if (letti.value(it.key()) != it.value())
            tx.set(store.doc(collezione + QLatin1Char('/') + it.key()), it.value());
    for (auto it = letti.cbegin(); it != letti.cend(); ++it)
        if (!voluti.contains(it.key()))
            tx.remove(store.doc(collezione + QLatin1Char('/') + it.key()));
    co_return true;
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
    SaDocumenti emesse;
    SaDocumenti passive;
    const QuerySnapshot aperte = co_await store.collection(crediti_aperti::collezione(uid))
                                     .whereEqualTo(QLatin1String(crediti_aperti::kCampoAperta), true)
                                     .get();
    for (const DocumentSnapshot &d : aperte.docs) {
        try {
            if (const auto r = crediti_aperti::riga(d))
                if (const auto v = scadenze_aperte::voce(r->scadenza))
                    saMetti(emesse, *v);
        } catch (const std::exception &) {
            // Not shown: not counted.
        }
    }
    const QuerySnapshot ricevute = co_await store.collection(QStringLiteral("users/") + uid + QStringLiteral("/fatture"))
                                       .whereEqualTo(QStringLiteral("emessa"), false)
                                       .get();
    for (const DocumentSnapshot &d : ricevute.docs) {
        try {
            if (const auto r = scadenze_aperte::passiva(d.id(), d.data()))
                if (const auto v = scadenze_aperte::voce(*r))
                    saMetti(passive, *v);
        } catch (const std::exception &) {
            // The schedule leaves it out: so does the count.
        }
    }
    const bool fatte = co_await saScrivi(tx, collEmesse, lettiEmesse, emesse);
    if (!fatte)
        co_return false;
    const bool fattePassive = co_await saScrivi(tx, collPassive, lettiPassive, passive);
    co_return fattePassive;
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
    v.centesimi = std::llround(s.importo * 100);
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
