/*
 * Keeps a stored view of what the cash journal needs from two source collections, the register and
 * the archive: one row per payment date of a document, and one key row per issued invoice. righe()
 * turns a source document into its rows; pnDeriva calls it on both sides of a change and pnLotto
 * on the documents of a rebuild, so both paths give the same rows. assicura() is to be awaited
 * before the rows are read: it rebuilds a view whose state document is not at kFormato.
 * leggiPagamento() and leggiChiave() turn stored rows back into values. pnPronte remembers the
 * views already found current.
 */
#include "services/cassa/prima_nota_vista.h"

#include "models/fattura_doc.h"
#include "models/valori.h"
#include "services/dati_utente.h"
#include "services/fatture/crediti_vista.h"
#include "services/fatture/ricostruzione_viste.h"
#include "services/fatture/scadenzario_service.h"
#include "utils/log_categorie.h"

#include "platform/error.h"
#include "platform/platform.h"
#include "platform/spawn.h"
#include "platform/store/derived_writes.h"
#include "platform/store/store_values.h"
#include "services/anagrafica/anagrafica_service.h"
#include "services/cassa/prima_nota_service.h"
#include "services/fatture/fatture_service.h"

#include <QDebug>
#include <QHash>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

namespace {

using prima_nota_vista::Fonte;
using prima_nota_vista::Tipo;

const QString kPnUtenti = dati_utente::collezioneUtenti();
const QString kPnRegistro = AnagraficaService::collezioneEmesse();
const QString kPnArchivio = FattureService::collezione();
// `_prima_nota` stands where a document id would, inside the source collection itself. A row's
// path therefore has six parts, while pnSorgente accepts four, so writing a row does not set off
// the derivation again.
const QString kPnPagamenti = QStringLiteral("_prima_nota/pn_pagamenti");
const QString kPnChiavi = QStringLiteral("_prima_nota/pn_chiavi");
const QString kPnData = QStringLiteral("data");
const QString kPnTipo = QStringLiteral("tipo");
const QString kPnCampi = QStringLiteral("campi");
const QString kPnNumero = QStringLiteral("numero");
const QString kPnTipoDocumento = QStringLiteral("tipoDocumento");
const QString kPnOrdine = QStringLiteral("ordine");
const QString kPnPayload = QStringLiteral("payload");
const QString kPnPagamento = QStringLiteral("pagamento");
// Tolerance of a paid invoice's rest after its partial payments.
constexpr double kPnTolleranza = 0.005;

// Of those, what the journal's rows are made of, once the whole reading
// has shown the document gives them: the rows keep no more.
const QStringList &pnChiaviRighe(Fonte fonte)
{
    // leggiPagamento converts a document again from these keys alone, so a field the journal
    // starts to use must be added here too. Rows already stored gain it only when rewritten, which
    // calls for a new kFormato.
    static const QStringList registro{
        QStringLiteral("tipoDocumento"), QStringLiteral("numero"),  QStringLiteral("clienteNome"),
        QStringLiteral("data"),          QStringLiteral("totale"),  QStringLiteral("pagata"),
        QStringLiteral("dataPagamento"), QStringLiteral("acconti"), QStringLiteral("speseAnticipate"),
        QStringLiteral("noteCredito"),
    };
    static const QStringList archivio{
        QStringLiteral("emessa"),          QStringLiteral("tipoDocumento"), QStringLiteral("numero"),
        QStringLiteral("controparteNome"), QStringLiteral("data"),          QStringLiteral("importo"),
        QStringLiteral("pagata"),          QStringLiteral("dataPagamento"), QStringLiteral("acconti"),
        QStringLiteral("noteCredito"),
    };
    return fonte == Fonte::registro ? registro : archivio;
}

// The text stored in a row's `tipo`, read back by pnTipo. The two must change together: a text
// pnTipo does not know makes leggiPagamento drop the row.
QString pnTesto(Tipo t)
{
    switch (t) {
    case Tipo::emessa:
        return QStringLiteral("emessa");
    case Tipo::notaCredito:
        return QStringLiteral("nota");
    case Tipo::ricevuta:
        // Leaves the switch for the return below, which also gives the function a value on every
        // path without a `default` that would hide a missing case.
        break;
    }
    return QStringLiteral("ricevuta");
}

// The reverse of pnTesto. An absent or unknown text gives none rather than a default type, so a
// row is not listed under the wrong kind.
std::optional<Tipo> pnTipo(const QVariant &v)
{
    const QString t = v.toString();
    if (t == QLatin1String("emessa"))
        return Tipo::emessa;
    if (t == QLatin1String("nota"))
        return Tipo::notaCredito;
    if (t == QLatin1String("ricevuta"))
        return Tipo::ricevuta;
    return std::nullopt;
}

QString pnFonte(Fonte f)
{
    return f == Fonte::registro ? kPnRegistro : kPnArchivio;
}

// The source collection's path, "{users}/{uid}/{source}"; the view's rows and the rebuild's reads
// both start from it.
QString pnCollezioneFonte(const QString &uid, Fonte f)
{
    return kPnUtenti + QLatin1Char('/') + uid + QLatin1Char('/') + pnFonte(f);
}

// users/{uid}/{fatture_emesse|fatture}/{id}: the parts, none for any other path.
std::optional<std::pair<QStringList, Fonte>> pnSorgente(const QString &path)
{
    QStringList p = path.split(QLatin1Char('/'));
    // Exactly four parts, so documents in deeper collections do not match. righe() relies on this
    // when it takes the uid from part 1 and the id from part 3.
    if (p.size() != 4 || p.at(0) != kPnUtenti)
        return std::nullopt;
    if (p.at(2) == kPnRegistro)
        return std::pair(std::move(p), Fonte::registro);
    if (p.at(2) == kPnArchivio)
        return std::pair(std::move(p), Fonte::archivio);
    return std::nullopt;
}

// Cuts a document down to the keys the conversion is given. An absent key stays absent instead of
// becoming null, since readers may tell the two apart. From the register's `payload` only the
// payment terms are kept.
QVariantMap pnProiezione(const QVariantMap &m, Fonte fonte)
{
    QVariantMap out;
    for (const QString &k :
         fonte == Fonte::registro ? crediti_vista::chiaviRegistro() : crediti_vista::chiaviArchivio()) {
        const auto it = m.constFind(k);
        if (it != m.constEnd())
            out.insert(k, *it);
    }
    if (fonte != Fonte::registro)
        return out;
    const auto payload = m.constFind(kPnPayload);
    if (payload == m.constEnd())
        return out;
    // A payload that is present but not a map becomes an explicit null, so the key is still there
    // without its content being carried along.
    if (!valori::mappa(*payload)) {
        out.insert(kPnPayload, QVariant::fromValue(nullptr)); // read as none alike
        return out;
    }
    const QVariantMap p = payload->toMap();
    const auto pagamento = p.constFind(kPnPagamento);
    // The payload is a map without payment terms: an empty map keeps that distinct from an absent
    // or null payload.
    if (pagamento == p.constEnd()) {
        out.insert(kPnPayload, QVariantMap());
        return out;
    }
    // Terms that are not a map pass through unchanged and are left to the converter to judge. Of a
    // map only `modalita` and `rate` go on; with both missing the result is an empty map.
    QVariant termini = *pagamento;
    if (valori::mappa(termini)) {
        const QVariantMap tutto = termini.toMap();
        QVariantMap poco;
        for (const QString &k : {QStringLiteral("modalita"), QStringLiteral("rate")})
            if (const auto it = tutto.constFind(k); it != tutto.constEnd())
                poco.insert(k, *it);
        termini = poco;
    }
    out.insert(kPnPayload, QVariantMap{{kPnPagamento, termini}});
    return out;
}

// What a source document is to the journal, from its read keys: none when
// neither a receivable, an issued credit note of the register nor a
// payable. Throws when it cannot be read, as the lists' converters do.
std::optional<prima_nota_vista::Pagata> pnConverti(const QString &id, const QVariantMap &campi, Fonte fonte,
                                                   std::optional<Tipo> tipo = std::nullopt)
{
    // `tipo` is unset when a source document is classified, and set when a stored row is read
    // back. In the second case it skips readings that cannot apply, and a document that turns out
    // to be another type gives none.
    prima_nota_vista::Pagata out;
    out.fonte = fonte;
    if (fonte == Fonte::registro) {
        if (!ScadenzarioService::emissioneValida(campi))
            return std::nullopt;
        // Read once: a receivable, else a credit note or a reversed entry.
        if (tipo != Tipo::notaCredito) {
            // fromEmessa comes first because a receivable is the usual reading; when it gives
            // nothing, the raw reading below decides whether the entry is a credit note.
            if (auto r = ScadenzaFattura::fromEmessa(id, campi)) {
                if (tipo && *tipo != Tipo::emessa)
                    return std::nullopt;
                out.tipo = Tipo::emessa;
                out.fattura = std::move(*r);
                return out;
            }
        }
        // The row was stored as a receivable and fromEmessa has just refused it, so a credit note
        // reading could not match it.
        if (tipo == Tipo::emessa)
            return std::nullopt;
        ScadenzaFattura s = ScadenzaFattura::fromEmessaRaw(id, campi);
        if (!s.isNotaCredito())
            return std::nullopt;
        out.tipo = Tipo::notaCredito;
        out.fattura = std::move(s);
        return out;
    }
    const QVariant emessa = campi.value(QStringLiteral("emessa"));
    // The type is checked as well as the value: a missing `emessa`, or a 0 or "" in its place,
    // would also convert to false and would turn the document into a payable.
    if (emessa.typeId() == QMetaType::Bool && !emessa.toBool()) {
        // The payables' own query: `emessa` stored as false.
        if (tipo && *tipo != Tipo::ricevuta)
            return std::nullopt;
        out.tipo = Tipo::ricevuta;
        out.fattura = ScadenzaFattura::fromPassiva(id, campi);
        return out;
    }
    if (!FatturaDoc::leggiEmessa(campi))
        return std::nullopt;
    ScadenzaFattura s = ScadenzaFattura::fromEmessaImportata(id, campi);
    // Credit notes of the archive are left out, so Tipo::notaCredito comes from the register
    // alone.
    if (s.isNotaCredito() || (tipo && *tipo != Tipo::emessa))
        return std::nullopt;
    out.tipo = Tipo::emessa;
    out.fattura = std::move(s);
    return out;
}

// Compares the rows a document gave before the change with those it gives after, and writes only
// the difference. Suppose an invoice had partial payments on two dates and loses the later one:
// row ~1 is deleted, and row ~0 is set again because the `acconti` it carries have changed.
derived_writes::Derived pnDeriva(const QList<derived_writes::Change> &cambi)
{
    derived_writes::Derived out;
    for (const auto &c : cambi) {
        const QHash<QString, QVariantMap> prima = prima_nota_vista::righe(c.path, c.before);
        const QHash<QString, QVariantMap> dopo = prima_nota_vista::righe(c.path, c.after);
        for (auto it = prima.cbegin(); it != prima.cend(); ++it) {
            // A path present on both sides is not deleted here; the loop below overwrites it if
            // its content differs.
            if (dopo.contains(it.key()))
                continue;
            WriteOp op;
            op.kind = WriteOp::Kind::Delete;
            op.path = it.key();
            out.writes.append(std::move(op));
        }
        for (auto it = dopo.cbegin(); it != dopo.cend(); ++it) {
            const auto vecchia = prima.constFind(it.key());
            // Equal rows are skipped, so an edit to a field the view does not keep costs no write.
            if (vecchia != prima.cend() && *vecchia == *it)
                continue;
            WriteOp op;
            op.kind = WriteOp::Kind::Set;
            op.path = it.key();
            op.data = *it;
            out.writes.append(std::move(op));
        }
    }
    return out;
}

// The view follows its sources from the moment the library is loaded: no
// write of this process reaches them without it.
const bool kPnRegistrata = [] {
    // Runs during static initialisation. The constants the derivation uses are defined above in
    // the same file, so they are already built; moving this block above them would break that.
    derived_writes::add(PrimaNotaService::collezione(),
                        derived_writes::Derivation{
                            [](const QString &path) { return pnSorgente(path).has_value(); },
                            &pnDeriva,
                        });
    return true;
}();

// ---- making the view current ------------------------------------------

// Views found current, as uid, source and store.
QSet<QString> &pnPronte()
{
    static QSet<QString> s;
    return s;
}

// The engine's address is part of the key, so a view found current in one store is not taken as
// current in another.
QString pnChiaveVista(const QString &uid, Fonte fonte)
{
    return uid + QLatin1Char('/') + pnFonte(fonte) + QLatin1Char('@') +
           QString::number(quintptr(Platform::store().engine().get()), 16);
}

// One batch of the rebuild: each source document read in the transaction,
// so a change made meanwhile sends the batch round again; the rows it had
// go, those it gives are written, and the batch's last document is where a
// rebuild stopped after it goes on.
QCoro::Task<QVariant> pnLotto(Transaction tx, QString stato, QString fonte, QStringList ids,
                              std::shared_ptr<const QHash<QString, QStringList>> esistenti)
{
    // All documents are read before the first write, the order a store transaction of this kind
    // expects.
    QList<DocumentSnapshot> letti;
    letti.reserve(ids.size());
    for (const QString &id : std::as_const(ids)) {
        DocumentSnapshot d = co_await tx.get(Platform::store().doc(fonte + QLatin1Char('/') + id));
        letti.append(std::move(d));
    }
    // A few dozen documents: their rows made here, at once.
    QList<QHash<QString, QVariantMap>> nuove;
    nuove.reserve(ids.size());
    for (qsizetype i = 0; i < ids.size(); ++i)
        nuove.append(
            prima_nota_vista::righe(fonte + QLatin1Char('/') + ids.at(i),
                                    letti.at(i).exists() ? std::optional(letti.at(i).dataUncached()) : std::nullopt));
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const QHash<QString, QVariantMap> &righe = nuove.at(i);
        // A document that no longer exists gives no rows, so every row listed for it is removed
        // here. Rows that are still due are left to the set below.
        for (const QString &vecchia : esistenti->value(ids.at(i)))
            if (!righe.contains(vecchia))
                tx.remove(Platform::store().doc(vecchia));
        for (auto it = righe.cbegin(); it != righe.cend(); ++it)
            tx.set(Platform::store().doc(it.key()), *it);
    }
    // Written in the same transaction as the rows, so the resume point cannot move past a batch
    // that was not stored. The merge keeps the state document's other fields.
    if (!ids.isEmpty())
        tx.set(Platform::store().doc(stato),
               ricostruzione_viste::puntoDiRipresa(prima_nota_vista::kFormato, ids.last()), SetOptions::mergeAll());
    co_return QVariant();
}

// The body is taken by value, so it lives in this coroutine's frame until the transaction has
// ended, retries included.
QCoro::Task<void> pnTransazione(std::function<QCoro::Task<QVariant>(Transaction)> corpo)
{
    co_await Platform::store().runTransaction(std::move(corpo));
}

// The source document's id of a payment row's id ("{id}~{n}").
QString pnIdDocumento(const QString &idRiga)
{
    // The last "~" is the separator, since the number after it holds none: "a~b~0" gives "a~b". An
    // id without "~" comes back whole.
    const qsizetype i = idRiga.lastIndexOf(QLatin1Char('~'));
    return i < 0 ? idRiga : idRiga.left(i);
}

// Brings one view up to date by the cheapest way that will do: nothing if the state has the
// current format, a mark if the source is empty, a full rebuild otherwise.
QCoro::Task<void> pnVerifica(QString uid, Fonte fonte)
{
    const bool attuale =
        co_await dati_utente::vistaAlFormato(prima_nota_vista::documentoStato(uid, fonte), prima_nota_vista::kFormato);
    if (attuale)
        co_return;
    // A new user's source has nothing to walk: it is current as it is.
    const QuerySnapshot uno = co_await Platform::store().collection(pnCollezioneFonte(uid, fonte)).limit(1).get();
    if (uno.isEmpty()) {
        co_await prima_nota_vista::segna(uid, fonte);
        co_return;
    }
    co_await prima_nota_vista::ricostruisci(uid, fonte);
}

QCoro::Task<void> pnEsegui(QString uid, Fonte fonte, QString chiave)
{
    co_await pnVerifica(uid, fonte);
    // Reached only when the check has succeeded. If it throws, the view stays unmarked and the
    // next assicura() tries again.
    pnPronte().insert(chiave);
}

} // namespace

namespace prima_nota_vista {

QString collezionePagamenti(const QString &uid, Fonte fonte)
{
    return pnCollezioneFonte(uid, fonte) + QLatin1Char('/') + kPnPagamenti;
}

QString collezioneChiavi(const QString &uid, Fonte fonte)
{
    return pnCollezioneFonte(uid, fonte) + QLatin1Char('/') + kPnChiavi;
}

QString documentoStato(const QString &uid, Fonte fonte)
{
    return kPnUtenti + QLatin1Char('/') + uid + QStringLiteral("/prima_nota_vista/") +
           (fonte == Fonte::registro ? QStringLiteral("registro") : QStringLiteral("archivio"));
}

// The distinct dates on which money moved for a document, in ascending order. Partial payments
// count even while the document is unpaid; an unpaid document without them gives an empty list.
QList<QDateTime> datePagamento(const ScadenzaFattura &f)
{
    QList<QDateTime> out;
    const auto metti = [&out](const QDateTime &d) {
        // Two partial payments at the same instant give one date, hence one row. An invalid date
        // gives none, though its amount still counts in `pagato`.
        if (d.isValid() && !out.contains(d))
            out << d;
    };
    // A paid document without a payment date is placed on its own date.
    const QDateTime dataSaldo = f.dataPagamento ? *f.dataPagamento : f.data;
    if (!f.acconti.isEmpty()) {
        double pagato = 0;
        for (const Acconto &a : f.acconti) {
            metti(a.data);
            pagato += std::fabs(a.importo);
        }
        // Decides whether a final payment is still to be shown. For 1000 paid with partials of 300
        // and 700 the rest is 0 and no date is added; with 300 alone the rest is 700 and the
        // balance date is. After credit notes the amount due is used, not below zero. Absolute
        // values make negative amounts work alike.
        const double dovuto = f.noteCredito > 0 ? std::max(0.0, f.importoDovuto()) : f.importo;
        if (f.pagata && std::fabs(dovuto) - pagato > kPnTolleranza)
            metti(dataSaldo);
    } else if (f.pagata) {
        metti(dataSaldo);
    }
    // The position in this list becomes the row's number, so a payment added with an earlier date
    // shifts the later ones: the old ~0 becomes ~1.
    std::sort(out.begin(), out.end());
    return out;
}

// All rows of one source document, as path and content. An issued invoice "x" with two payment
// dates gives x~0 and x~1 among the payments and x among the keys; unpaid, it gives the key alone.
// A missing document or a foreign path gives no rows.
QHash<QString, QVariantMap> righe(const QString &path, const std::optional<QVariantMap> &documento)
{
    QHash<QString, QVariantMap> out;
    const auto sorgente = pnSorgente(path);
    if (!sorgente || !documento)
        return out;
    const auto &[parti, fonte] = *sorgente;
    // The register is read sorted by `data`: an entry without it is never listed.
    if (fonte == Fonte::registro && !documento->contains(kPnData))
        return out;
    const QString &uid = parti.at(1);
    const QString &id = parti.at(3);
    const QVariantMap campi = pnProiezione(*documento, fonte);
    std::optional<Pagata> p;
    try {
        p = pnConverti(id, campi, fonte);
    } catch (const std::exception &e) {
        // The lists leave it out (and say so when they read it): so does the view.
        qCWarning(lcCassa).noquote()
            << QStringLiteral("[prima nota] documento %1 fuori dalla vista: %2").arg(path, errorText(e));
        // No rows rather than an exception: the write that brought the document goes through, and
        // pnDeriva deletes the rows it had before.
        return out;
    }
    if (!p)
        return out;
    const QList<QDateTime> date = datePagamento(p->fattura);
    QVariantMap dellaRiga;
    if (!date.isEmpty())
        for (const QString &k : pnChiaviRighe(fonte))
            if (const auto it = campi.constFind(k); it != campi.constEnd())
                dellaRiga.insert(k, *it);
    const QString pagamenti = collezionePagamenti(uid, fonte) + QLatin1Char('/') + id + QLatin1Char('~');
    for (qsizetype n = 0; n < date.size(); ++n)
        out.insert(pagamenti + QString::number(n),
                   QVariantMap{{kPnData, date.at(n)}, {kPnTipo, pnTesto(p->tipo)}, {kPnCampi, dellaRiga}});
    // Only issued invoices get a key, paid or not; credit notes and payables do not.
    if (p->tipo == Tipo::emessa) {
        const ScadenzaFattura &f = p->fattura;
        QVariantMap chiave{{kPnData, f.data},
                           {kPnNumero, f.numero ? QVariant(*f.numero) : QVariant::fromValue(nullptr)},
                           {kPnTipoDocumento, f.tipoDocumento}};
        // The register's `data` as stored, not as converted into f.data: leggiChiave builds the
        // sort key from this raw value.
        if (fonte == Fonte::registro)
            chiave.insert(kPnOrdine, documento->value(kPnData));
        out.insert(collezioneChiavi(uid, fonte) + QLatin1Char('/') + id, chiave);
    }
    return out;
}

// Rebuilds the document behind a payment row. The row's own date is not part of the result: x~0
// and x~1 carry the same fields and give equal values, so a caller reading several rows may meet
// one document more than once.
std::optional<Pagata> leggiPagamento(const DocumentSnapshot &riga, Fonte fonte)
{
    const auto tipo = pnTipo(riga.get(kPnTipo));
    const QVariant campi = riga.get(kPnCampi);
    if (!tipo || !valori::mappa(campi))
        return std::nullopt;
    try {
        const QVariantMap m = campi.toMap();
        std::optional<Pagata> p = pnConverti(pnIdDocumento(riga.id()), m, fonte, tipo);
        if (p && fonte == Fonte::registro)
            p->ordine = store_values::sortKey(m.value(kPnData));
        return p;
    } catch (const std::exception &e) {
        qCWarning(lcCassa).noquote()
            << QStringLiteral("[prima nota] riga %1 ignorata: %2").arg(riga.path(), errorText(e));
        return std::nullopt;
    }
}

std::optional<Chiave> leggiChiave(const DocumentSnapshot &riga, Fonte fonte)
{
    const QVariant data = riga.get(kPnData);
    // Without a real date no key is built, and the row is left out.
    if (data.typeId() != QMetaType::QDateTime)
        return std::nullopt;
    ScadenzaFattura s;
    s.id = riga.id();
    s.data = data.toDateTime();
    const QVariant numero = riga.get(kPnNumero);
    // The row stores null for an invoice without a number; `numero` then stays unset instead of
    // becoming an empty text.
    if (numero.typeId() == QMetaType::QString)
        s.numero = numero.toString();
    s.tipoDocumento = riga.get(kPnTipoDocumento).toString();
    Chiave out;
    out.id = s.id;
    out.chiave = ScadenzarioService::chiaveDedup(s);
    if (fonte == Fonte::registro)
        out.ordine = store_values::sortKey(riga.get(kPnOrdine));
    return out;
}

QCoro::Task<void> assicura(QString uid, Fonte fonte)
{
    (void)kPnRegistrata;
    const QString chiave = pnChiaveVista(uid, fonte);
    if (pnPronte().contains(chiave))
        co_return;
    // An ordinary lambda that calls a coroutine, not a coroutine itself: pnEsegui takes its
    // arguments by value, so nothing depends on the lambda's captures while it is suspended.
    std::function<QCoro::Task<void>()> lavoro = [uid, fonte, chiave] { return pnEsegui(uid, fonte, chiave); };
    co_await ricostruzione_viste::unaVolta(QStringLiteral("prima nota:") + chiave, std::move(lavoro));
}

QCoro::Task<void> ricostruisci(QString uid, Fonte fonte)
{
    (void)kPnRegistrata;
    const DocumentStore &store = Platform::store();
    const QString collezione = pnCollezioneFonte(uid, fonte);
    const QString stato = documentoStato(uid, fonte);
    const DocumentSnapshot statoLetto = co_await store.doc(stato).get();
    const QString dopo = ricostruzione_viste::ripresa(statoLetto, kFormato);
    // Every document of the source and every row of its view: the rows of a
    // document that is gone go too. Gathered (and the reads let go) on the
    // rebuilds' threads.
    // Their ids alone, a page at a time.
    using ricostruzione_viste::Letto;
    // The source is listed before the rows. A document created in between is still met through the
    // rows its own write derived, and pnLotto reads its current state anyway.
    QList<Letto> documenti = co_await ricostruzione_viste::leggiAPagine(collezione);
    const QString collPagamenti = collezionePagamenti(uid, fonte);
    QList<Letto> pagamenti = co_await ricostruzione_viste::leggiAPagine(collPagamenti);
    const QString collChiavi = collezioneChiavi(uid, fonte);
    QList<Letto> chiavi = co_await ricostruzione_viste::leggiAPagine(collChiavi);
    // Counted here because the captures below empty the three lists.
    const qsizetype quanti = documenti.size() + pagamenti.size() + chiavi.size();
    using Elenco = std::pair<QStringList, QHash<QString, QStringList>>;
    std::function<Elenco()> elenca = [documenti = std::exchange(documenti, {}),
                                      pagamenti = std::exchange(pagamenti, {}), chiavi = std::exchange(chiavi, {}),
                                      collPagamenti, collChiavi]() mutable {
        // First the ids to walk, each once; then, for each id, the paths of the rows it has now.
        Elenco out;
        QSet<QString> visti;
        for (const Letto &d : std::as_const(documenti))
            if (!visti.contains(d.id)) {
                visti.insert(d.id);
                out.first << d.id;
            }
        documenti = {};
        for (auto [righe, coll] : {std::pair(&pagamenti, &collPagamenti), std::pair(&chiavi, &collChiavi)}) {
            for (const Letto &d : std::as_const(*righe)) {
                const QString id = pnIdDocumento(d.id);
                out.second[id] << *coll + QLatin1Char('/') + d.id;
                // A row whose document is not in the source list: its id joins the walk so that
                // pnLotto finds the document missing and removes the row.
                if (!visti.contains(id)) {
                    visti.insert(id);
                    out.first << id;
                }
            }
            *righe = {};
        }
        return out;
    };
    Elenco elenco = co_await ricostruzione_viste::inDisparte<Elenco>(std::move(elenca), quanti);
    // Shared and constant: every batch looks into the same map instead of carrying a copy.
    auto esistenti = std::make_shared<const QHash<QString, QStringList>>(std::move(elenco.second));
    std::function<QCoro::Task<void>(QStringList)> lotto = [stato, collezione, esistenti](QStringList parte) {
        std::function<QCoro::Task<QVariant>(Transaction)> corpo = [stato, collezione, parte,
                                                                   esistenti](Transaction tx) {
            return pnLotto(tx, stato, collezione, parte, esistenti);
        };
        return pnTransazione(std::move(corpo));
    };
    co_await ricostruzione_viste::aLotti(std::move(elenco.first), dopo, kDocumentiRicostruzione, std::move(lotto));
    // The rows of every document: let go on the rebuilds' threads.
    std::function<bool()> lascia = [esistenti = std::exchange(esistenti, {})]() mutable {
        esistenti.reset();
        return true;
    };
    co_await ricostruzione_viste::inDisparte<bool>(std::move(lascia), quanti);
    // Last, after all batches: a rebuild that stops earlier leaves the view unmarked, with the
    // resume point of its last stored batch.
    co_await segna(uid, fonte);
}

QCoro::Task<void> segna(QString uid, Fonte fonte)
{
    QVariantMap stato;
    stato.insert(QStringLiteral("formato"), kFormato);
    // Set without the merge option the batches use, so the state holds the format alone. The mark
    // in memory follows only once this write has succeeded.
    co_await Platform::store().doc(documentoStato(uid, fonte)).set(stato);
    pnPronte().insert(pnChiaveVista(uid, fonte));
}

// Clears only the marks in memory; the state documents stay, so the next assicura() reads them
// again and rebuilds only where the format does not match.
void dimentica()
{
    pnPronte().clear();
}

} // namespace prima_nota_vista
