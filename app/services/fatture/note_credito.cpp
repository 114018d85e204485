/*
 * Finds the invoice that a credit note corrects and records the note on it. The steps form a
 * chain: riferimento takes the number and year from the note's payload, fatture loads that year's
 * documents from the register and the archive, scegli picks those that hold the invoice, and voce
 * builds the map to merge into them. collegaRegistrate runs the chain over the credit notes
 * already in the register and writes the results in one batch at the end.
 */
#include "services/fatture/note_credito.h"

#include "arrotondamento.h"
#include "models/fattura_doc.h"
#include "models/valori.h"
#include "services/anagrafica/anagrafica_service.h"
#include "services/dati_utente.h"
#include "utils/log_categorie.h"

#include "platform/error.h"
#include "platform/platform.h"

#include <QDebug>
#include <QSet>

#include <cmath>

using note_credito::Candidato;

namespace {

const QString kNcCampo = QStringLiteral("noteCredito");

bool notaDiCredito(const QString &tipo)
{
    return tipo.trimmed().toUpper().startsWith(QLatin1String("TD04"));
}

// An issued invoice that a credit note can correct.
bool correggibile(const Candidato &c)
{
    // Register entries and archive records tell in different ways whether they were issued, so
    // each kind has its own test.
    if (c.registro) {
        if (!AnagraficaService::emessaReale(c.dati))
            return false;
        return !notaDiCredito(valori::testoOpt(c.dati, QStringLiteral("tipoDocumento")).value_or(QString()));
    }
    // Only an explicit false excludes an archive record; a missing or non-boolean emessa still
    // counts as issued.
    const QVariant emessa = c.dati.value(QStringLiteral("emessa"));
    if (emessa.typeId() == QMetaType::Bool && !emessa.toBool())
        return false;
    return !notaDiCredito(FatturaDoc::leggiTipoDocumento(c.path.section(QLatin1Char('/'), -1), c.dati));
}

// A number not stored as text gives an empty string, and scegli passes over such a document.
QString numeroDi(const QVariantMap &m)
{
    const QVariant v = m.value(QStringLiteral("numero"));
    return v.typeId() == QMetaType::QString ? v.toString().trimmed() : QString();
}

} // namespace

namespace note_credito {

std::optional<Riferimento> riferimento(const QVariantMap &payload, const QDateTime &dataNota)
{
    const QVariant fc = payload.value(QStringLiteral("fatturaCollegata"));
    if (!valori::mappa(fc))
        return std::nullopt;
    const QVariantMap m = fc.toMap();
    const QString numero = valori::comeTesto(m.value(QStringLiteral("numero"))).trimmed();
    if (numero.isEmpty())
        return std::nullopt;
    // The credit note's year is only the starting value. A note of January 2026 that names an
    // invoice dated 2025-12-20 is looked up in 2025; without a readable date it would be looked up
    // in 2026.
    Riferimento r{numero, dataNota.date().year()};
    const QString data = valori::comeTesto(m.value(QStringLiteral("data")));
    // Only the first ten characters, the yyyy-MM-dd part, are read, so a time after them does not
    // matter.
    if (const QDate g = QDate::fromString(data.left(10), Qt::ISODate); g.isValid())
        r.anno = g.year();
    return r;
}

QStringList scegli(const QList<Candidato> &candidati, const QString &numero)
{
    const QString cercato = numero.trimmed();
    QStringList esatti;
    QStringList simili;
    // Holds distinct spellings, not documents: the same invoice can sit in both register and
    // archive. Two paths that both say "5/2025" are one entry here and both are returned; a second
    // spelling of the same figure makes the match ambiguous, and nothing is returned.
    QSet<QString> numeriSimili;
    const int cifra = AnagraficaService::numeroDaTesto(cercato);
    for (const Candidato &c : candidati) {
        if (!correggibile(c))
            continue;
        const QString n = numeroDi(c.dati);
        if (n.isEmpty())
            continue;
        // The loose match needs a positive figure in the searched number; otherwise numbers that
        // yield no figure could match each other.
        if (n == cercato) {
            esatti << c.path;
        } else if (cifra > 0 && AnagraficaService::numeroDaTesto(n) == cifra) {
            simili << c.path;
            numeriSimili.insert(n);
        }
    }
    if (!esatti.isEmpty())
        return esatti;
    return numeriSimili.size() == 1 ? simili : QStringList();
}

QCoro::Task<QList<DocumentReference>> fatture(QString uid, Riferimento r)
{
    const DocumentStore &store = Platform::store();
    // Both bounds are local midnights and the upper one is exclusive, so an invoice at midnight of
    // 1 January belongs to the new year alone.
    const QDateTime da = QDate(r.anno, 1, 1).startOfDay();
    const QDateTime a = QDate(r.anno + 1, 1, 1).startOfDay();
    QList<Candidato> candidati;
    const QString registro = QStringLiteral("users/%1/fatture_emesse").arg(uid);
    const QString archivio = QStringLiteral("users/%1/fatture").arg(uid);
    for (const QString &collezione : {registro, archivio}) {
        const QuerySnapshot snap = co_await store.collection(collezione)
                                       .where(QStringLiteral("data"), FilterOp::GreaterOrEqual, da)
                                       .where(QStringLiteral("data"), FilterOp::Less, a)
                                       .get();
        for (const DocumentSnapshot &d : snap.docs)
            candidati << Candidato{d.path(), d.data(), collezione == registro};
    }
    QList<DocumentReference> out;
    for (const QString &path : scegli(candidati, r.numero))
        out << store.doc(path);
    co_return out;
}

// Keyed by the credit note's id: merging the same note again replaces its own entry, while several
// notes on one invoice stay side by side. The amount is stored without a sign, whichever sign
// totale has.
QVariantMap voce(const QString &idNota, const QString &numeroNota, double totale)
{
    const QVariantMap nota{
        {QStringLiteral("importo"), arrotondaCentesimi(std::abs(totale))},
        {QStringLiteral("numero"), numeroNota.trimmed()},
    };
    return {{kNcCampo, QVariantMap{{idNota, nota}}}};
}

QCoro::Task<void> collegaRegistrate(QString uid)
{
    const DocumentStore &store = Platform::store();
    const QuerySnapshot note = co_await store.collection(QStringLiteral("users/%1/fatture_emesse").arg(uid))
                                   .whereEqualTo(QStringLiteral("tipoDocumento"), QStringLiteral("TD04"))
                                   .get();
    WriteBatch batch = store.batch();
    int scritte = 0;
    for (const DocumentSnapshot &d : note.docs) {
        // The try sits inside the loop so that a note that fails is logged and the rest still go
        // on.
        try {
            const QVariantMap m = d.data();
            if (!AnagraficaService::emessaReale(m))
                continue;
            const auto data = m.value(QStringLiteral("data"));
            const QVariant payload = m.value(QStringLiteral("payload"));
            if (!valori::mappa(payload) || data.typeId() != QMetaType::QDateTime)
                continue;
            // The year taken from this date must be in the zone of the local midnights used by
            // fatture: 23:30 UTC on 31 December 2025 is already 2026 in Rome.
            const auto r = riferimento(payload.toMap(), data.toDateTime().toLocalTime());
            if (!r)
                continue;
            // The qualified name is needed because the variable being declared, also called
            // fatture, already hides the function in its own initialiser.
            const QList<DocumentReference> fatture = co_await note_credito::fatture(uid, *r);
            // Without a readable total the note is still recorded, with an amount of 0.
            const double totale = valori::doubleOpt(m, QStringLiteral("totale")).value_or(0.0);
            for (const DocumentReference &f : fatture) {
                // The merge leaves the invoice's other keys in place; a plain set would replace
                // the whole document with this one map.
                batch.set(f, voce(d.id(), numeroDi(m), totale), SetOptions::mergeAll());
                ++scritte;
            }
        } catch (const std::exception &e) {
            qCWarning(lcFatture).noquote()
                << QStringLiteral("nota di credito %1 non collegata: %2").arg(d.path(), errorText(e));
        }
    }
    // Nothing is stored before this commit. It lies outside the try, so its failure reaches the
    // caller instead of the log.
    if (scritte > 0)
        co_await batch.commit();
}

} // namespace note_credito
