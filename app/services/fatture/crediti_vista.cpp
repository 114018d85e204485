#include "services/fatture/crediti_vista.h"

#include "services/dati_utente.h"
#include "services/fatture/crediti_aperti.h"
#include "services/fatture/note_credito.h"
#include "services/fatture/ricostruzione_viste.h"
#include "services/fatture/scadenzario_service.h"
#include "services/fatture/scadenze_aperte.h"
#include "utils/log_categorie.h"

#include "models/valori.h"
#include "platform/error.h"
#include "platform/platform.h"
#include "platform/spawn.h"
#include "platform/store/derived_writes.h"
#include "services/anagrafica/anagrafica_service.h"
#include "services/fatture/fatture_service.h"

#include <QDebug>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <exception>
#include <utility>

namespace {

const QString kCvUtenti = dati_utente::collezioneUtenti();
const QString kCvRegistro = AnagraficaService::collezioneEmesse();
const QString kCvArchivio = FattureService::collezione();
// Under a document of each source that holds nothing else: faults, rules
// and tests that name a source's path reach its view too.
const QString kCvVista = QStringLiteral("_crediti/crediti_righe");
const QString kCvPayload = QStringLiteral("payload");
// What a register row holds in place of its entry's payload.
const QString kCvScadenza = QStringLiteral("scadenza");
const QString kCvCessionarioPiva = QStringLiteral("cessionarioPiva");
const QString kCvCessionarioCf = QStringLiteral("cessionarioCf");
// The key the lists merge the two sources by (ScadenzarioService::chiaveDedup).
const QString kCvChiave = QStringLiteral("chiave");

// users/{uid}/{fatture_emesse|fatture}/{id}: the source collection's name,
// empty for any other path.
QString creditiVistaFonte(const QString &path, QStringList *parti = nullptr)
{
    const QStringList p = path.split(QLatin1Char('/'));
    if (p.size() != 4 || p.at(0) != kCvUtenti || (p.at(2) != kCvRegistro && p.at(2) != kCvArchivio))
        return {};
    if (parti)
        *parti = p;
    return p.at(2);
}

std::optional<QVariantMap> creditiVistaProiezione(const QVariantMap &m, const QStringList &chiavi)
{
    QVariantMap out;
    for (const QString &k : chiavi) {
        const auto it = m.constFind(k);
        if (it != m.constEnd())
            out.insert(k, *it);
    }
    return out;
}

// A buyer's code as the statement reads it: text of any stored value, none
// when absent or null.
QString creditiVistaCodice(const QVariantMap &m, const QString &chiave)
{
    const QVariant v = m.value(chiave);
    return v.isValid() && !v.isNull() ? v.toString() : QString();
}

void creditiVistaMettiChiave(QVariantMap *out, const char *campo, const QString &codice)
{
    const QString k = crediti_vista::chiaveCliente(codice);
    if (!k.isEmpty())
        out->insert(QLatin1String(campo), k);
}

// The buyer's keys: of the entry's cessionario (what the statement checks)
// or of the archive record's counterpart (which finds the mirror of an
// entry, for the merge).
void creditiVistaChiaviCliente(const QVariantMap &documento, bool registro, QVariantMap *out)
{
    if (!registro) {
        const QVariant piva = documento.value(QStringLiteral("contropartePiva"));
        if (valori::testo(piva))
            creditiVistaMettiChiave(out, crediti_vista::kCampoPiva, piva.toString());
        return;
    }
    const QVariant payload = documento.value(kCvPayload);
    if (!valori::mappa(payload))
        return;
    const QVariant c = payload.toMap().value(QStringLiteral("cessionario"));
    if (!valori::mappa(c))
        return;
    const QVariantMap cessionario = c.toMap();
    const QString piva = creditiVistaCodice(cessionario, QStringLiteral("piva"));
    const QString cf = creditiVistaCodice(cessionario, QStringLiteral("codiceFiscale"));
    creditiVistaMettiChiave(out, crediti_vista::kCampoPiva, piva);
    creditiVistaMettiChiave(out, crediti_vista::kCampoCf, cf);
    // As written, for the statement's exact check.
    if (!piva.isEmpty())
        out->insert(kCvCessionarioPiva, piva);
    if (!cf.isEmpty())
        out->insert(kCvCessionarioCf, cf);
}

// Each followed change as the view's rows before and after it.
QList<crediti_aperti::Cambio> creditiVistaCambi(const QList<derived_writes::Change> &cambi)
{
    QList<crediti_aperti::Cambio> out;
    for (const auto &c : cambi)
        if (!creditiVistaFonte(c.path).isEmpty())
            out << crediti_aperti::Cambio{c.path, crediti_vista::riga(c.path, c.before),
                                          crediti_vista::riga(c.path, c.after)};
    return out;
}

derived_writes::Derived creditiVistaDeriva(const QList<crediti_aperti::Cambio> &righe,
                                           const derived_writes::Read &letti)
{
    derived_writes::Derived out;
    for (const auto &c : righe) {
        if (c.prima == c.dopo)
            continue;
        WriteOp op;
        op.path = crediti_vista::percorsoRiga(c.sorgente);
        if (c.dopo) {
            op.kind = WriteOp::Kind::Set;
            op.data = *c.dopo;
        } else {
            op.kind = WriteOp::Kind::Delete;
        }
        out.writes.append(std::move(op));
    }
    // The invoices by key: the rows of both sources meet there.
    derived_writes::Derived aperti = crediti_aperti::scritture(righe, letti);
    out.writes.append(std::move(aperti.writes));
    out.counters = std::move(aperti.counters);
    return out;
}

// What the changes of archive records add to the received invoices' counts:
// worked out from the records alone, with nothing to read.
derived_writes::Derived creditiVistaPassive(const QList<derived_writes::Change> &cambi)
{
    derived_writes::Derived out;
    for (const auto &c : cambi) {
        QStringList parti;
        if (creditiVistaFonte(c.path, &parti) != kCvArchivio)
            continue;
        const auto voce = [&](const std::optional<QVariantMap> &record) -> std::optional<scadenze_aperte::Voce> {
            try {
                if (const auto r = scadenze_aperte::passiva(parti.at(3), record))
                    return scadenze_aperte::voce(*r);
            } catch (const std::exception &) {
                // The schedule leaves it out: so do the counts.
            }
            return std::nullopt;
        };
        const auto prima = voce(c.before);
        const auto dopo = voce(c.after);
        if (prima == dopo)
            continue;
        const QString collezione = scadenze_aperte::collezionePassive(parti.at(1));
        scadenze_aperte::aggiungi(out, collezione, prima, -1);
        scadenze_aperte::aggiungi(out, collezione, dopo, 1);
    }
    return out;
}

// The view follows its sources from the moment the library is loaded: no
// write of this process reaches them without it.
const bool kCreditiVistaRegistrata = [] {
    derived_writes::Derivation d;
    d.follows = [](const QString &path) { return !creditiVistaFonte(path).isEmpty(); };
    // Each change's rows are made once: the invoices by key to read come
    // from them, and so do the writes.
    d.prepare = [](const QList<derived_writes::Change> &cambi) {
        const QList<crediti_aperti::Cambio> righe = creditiVistaCambi(cambi);
        const derived_writes::Derived passive = creditiVistaPassive(cambi);
        return derived_writes::Prepared{
            crediti_aperti::letture(righe), [righe, passive](const derived_writes::Read &letti) {
                derived_writes::Derived out = creditiVistaDeriva(righe, letti);
                for (auto it = passive.counters.cbegin(); it != passive.counters.cend(); ++it)
                    for (auto f = it->cbegin(); f != it->cend(); ++f)
                        out.counters[it.key()][f.key()] += f.value();
                return out;
            }};
    };
    derived_writes::add(QStringLiteral("crediti"), d);
    return true;
}();

// Views found current, as uid and store.
QSet<QString> &creditiVistaPronte()
{
    static QSet<QString> s;
    return s;
}

QString creditiVistaChiave(const QString &uid)
{
    return uid + QLatin1Char('@') + QString::number(quintptr(Platform::store().engine().get()), 16);
}

// One batch of the rebuild: each source document read in the transaction,
// so a change made meanwhile sends the batch round again. The batch's last
// source is where a rebuild stopped after it goes on.
QCoro::Task<QVariant> creditiVistaLotto(Transaction tx, QString uid, QStringList sorgenti)
{
    QList<DocumentSnapshot> letti;
    letti.reserve(sorgenti.size());
    for (const QString &s : std::as_const(sorgenti)) {
        DocumentSnapshot d = co_await tx.get(Platform::store().doc(s));
        letti.append(std::move(d));
    }
    // A few dozen documents: their rows made here, at once.
    QList<std::optional<QVariantMap>> righe;
    righe.reserve(sorgenti.size());
    for (qsizetype i = 0; i < sorgenti.size(); ++i)
        righe.append(crediti_vista::riga(
            sorgenti.at(i), letti.at(i).exists() ? std::optional(letti.at(i).dataUncached()) : std::nullopt));
    for (qsizetype i = 0; i < sorgenti.size(); ++i) {
        const DocumentReference ref = Platform::store().doc(crediti_vista::percorsoRiga(sorgenti.at(i)));
        if (righe.at(i))
            tx.set(ref, *righe.at(i));
        else
            tx.remove(ref);
    }
    if (!sorgenti.isEmpty())
        tx.set(Platform::store().doc(crediti_vista::documentoStato(uid)),
               ricostruzione_viste::puntoDiRipresa(crediti_vista::kFormato, sorgenti.last()), SetOptions::mergeAll());
    co_return QVariant();
}

// The paths of a source's documents, and of its documents gone whose rows
// are still in the view: worked out (and the reads let go) on the
// rebuilds' threads.
QStringList creditiVistaSorgenti(const QString &fonte, const QList<ricostruzione_viste::Letto> &documenti,
                                 const QList<ricostruzione_viste::Letto> &righe)
{
    QSet<QString> visti;
    QStringList out;
    out.reserve(documenti.size());
    for (const ricostruzione_viste::Letto &d : documenti) {
        if (!visti.contains(d.id)) {
            visti.insert(d.id);
            out << fonte + QLatin1Char('/') + d.id;
        }
    }
    for (const ricostruzione_viste::Letto &d : righe)
        if (!visti.contains(d.id))
            out << fonte + QLatin1Char('/') + d.id;
    return out;
}

QCoro::Task<void> creditiVistaTransazione(std::function<QCoro::Task<QVariant>(Transaction)> corpo)
{
    co_await Platform::store().runTransaction(std::move(corpo));
}

QCoro::Task<void> creditiVistaVerifica(QString uid)
{
    if (creditiVistaPronte().contains(creditiVistaChiave(uid)))
        co_return;
    const bool attuale =
        co_await dati_utente::vistaAlFormato(crediti_vista::documentoStato(uid), crediti_vista::kFormato);
    if (attuale) {
        // A view of this format from before the open invoices were counted
        // by due date: counted once, without walking every document again.
        const bool contate = co_await dati_utente::vistaAlFormato(
            crediti_vista::documentoStato(uid), crediti_vista::kFormatoScadenze, QStringLiteral("scadenze"));
        if (contate) {
            creditiVistaPronte().insert(creditiVistaChiave(uid));
            co_return;
        }
        co_await scadenze_aperte::riconta(uid);
        co_await crediti_vista::segna(uid);
        co_return;
    }
    // A new user's store has nothing to walk: it is current as it is.
    const QuerySnapshot registro = co_await Platform::store()
                                       .collection(kCvUtenti + QLatin1Char('/') + uid + QLatin1Char('/') + kCvRegistro)
                                       .limit(1)
                                       .get();
    const QuerySnapshot archivio = co_await Platform::store()
                                       .collection(kCvUtenti + QLatin1Char('/') + uid + QLatin1Char('/') + kCvArchivio)
                                       .limit(1)
                                       .get();
    if (registro.isEmpty() && archivio.isEmpty()) {
        co_await crediti_vista::segna(uid);
        co_return;
    }
    co_await crediti_vista::ricostruisci(uid);
    // Credit notes issued before they were recorded on their invoices: linked
    // once the lists can be read, their rows following in the same commits.
    // Not awaited, so the lists' first load waits for no more than the view;
    // a failure is logged and leaves the invoices as they were.
    spawn(note_credito::collegaRegistrate(uid), lcFatture(), QStringLiteral("[note di credito]"));
}

} // namespace

namespace crediti_vista {

// The keys the rows of each source are read from: ScadenzaFattura's
// factories and the sources' filters read nothing else. Of a register
// entry's payload, the bulk of it, a row keeps only what is read from it
// when the row is written (the due date, the buyer's codes).
const QStringList &chiaviRegistro()
{
    static const QStringList k{
        QStringLiteral("stato"),           QStringLiteral("tipoDocumento"), QStringLiteral("pagata"),
        QStringLiteral("riaperta"),        QStringLiteral("dataPagamento"), QStringLiteral("sdiStatus"),
        QStringLiteral("contropartePiva"), QStringLiteral("acconti"),       QStringLiteral("data"),
        QStringLiteral("totale"),          QStringLiteral("imponibile"),    QStringLiteral("imposta"),
        QStringLiteral("numero"),          QStringLiteral("clienteNome"),   QStringLiteral("speseAnticipate"),
        QStringLiteral("noteCredito"),
    };
    return k;
}

const QStringList &chiaviArchivio()
{
    static const QStringList k{
        QStringLiteral("emessa"),          QStringLiteral("data"),
        QStringLiteral("scadenza"),        QStringLiteral("importo"),
        QStringLiteral("imponibile"),      QStringLiteral("iva"),
        QStringLiteral("numero"),          QStringLiteral("controparteNome"),
        QStringLiteral("pagata"),          QStringLiteral("riaperta"),
        QStringLiteral("dataPagamento"),   QStringLiteral("sdiStatus"),
        QStringLiteral("contropartePiva"), QStringLiteral("acconti"),
        QStringLiteral("tipoDocumento"),   QStringLiteral("noteCredito"),
    };
    return k;
}

QString collezioneRegistro(const QString &uid)
{
    return kCvUtenti + QLatin1Char('/') + uid + QLatin1Char('/') + kCvRegistro + QLatin1Char('/') + kCvVista;
}

QString collezioneArchivio(const QString &uid)
{
    return kCvUtenti + QLatin1Char('/') + uid + QLatin1Char('/') + kCvArchivio + QLatin1Char('/') + kCvVista;
}

QString documentoStato(const QString &uid)
{
    return kCvUtenti + QLatin1Char('/') + uid + QStringLiteral("/crediti_vista/stato");
}

QString chiaveCliente(const QString &codice)
{
    QString k;
    k.reserve(codice.size());
    for (const QChar c : codice)
        if (!c.isSpace())
            k += c;
    k = k.toUpper();
    if (k.size() > 2 && k.startsWith(QLatin1String("IT")))
        k.remove(0, 2);
    return k;
}

QString percorsoRiga(const QString &path)
{
    QStringList p;
    const QString fonte = creditiVistaFonte(path, &p);
    if (fonte.isEmpty())
        return {};
    return (fonte == kCvRegistro ? collezioneRegistro(p.at(1)) : collezioneArchivio(p.at(1))) + QLatin1Char('/') +
           p.at(3);
}

std::optional<QVariantMap> riga(const QString &path, const std::optional<QVariantMap> &documento)
{
    const QString fonte = creditiVistaFonte(path);
    if (fonte.isEmpty() || !documento)
        return std::nullopt;
    const bool registro = fonte == kCvRegistro;
    const DocumentSnapshot d(path, true, *documento);
    std::optional<ScadenzaFattura> r;
    try {
        r = registro ? ScadenzarioService::rigaRegistro(d) : ScadenzarioService::rigaArchivioEmessa(d);
        if (!r)
            return std::nullopt;
    } catch (const std::exception &e) {
        // The lists leave it out (and say so when they read it): so does the view.
        qCWarning(lcFatture).noquote()
            << QStringLiteral("[crediti] documento %1 fuori dalla vista: %2").arg(path, errorText(e));
        return std::nullopt;
    }
    std::optional<QVariantMap> out = creditiVistaProiezione(*documento, registro ? crediti_vista::chiaviRegistro()
                                                                                 : crediti_vista::chiaviArchivio());
    creditiVistaChiaviCliente(*documento, registro, &*out);
    // The due date the entry's payment terms give against the payments
    // made: a change of either rewrites the row.
    if (registro && r->scadenzaNota)
        out->insert(kCvScadenza, r->scadenza);
    out->insert(kCvChiave, ScadenzarioService::chiaveDedup(*r));
    return out;
}

std::optional<ScadenzaFattura> rigaRegistro(const DocumentSnapshot &riga)
{
    // Decoded once, for this call only: the row stays in stored form. Its
    // dates come in UTC, which threads converting side by side make without
    // sharing a zone; the row reads them as local time.
    const QVariantMap m = riga.dataUncached(FieldSelection::Timestamps::Utc);
    if (!ScadenzarioService::emissioneValida(m))
        return std::nullopt;
    // The row holds no payload: its terms are read as none, then the due
    // date they gave when the row was written stands in.
    ScadenzaFattura s = ScadenzaFattura::fromEmessaRaw(riga.id(), m);
    if (const auto scadenza = ScadenzaFattura::asDateOrNull(m.value(kCvScadenza))) {
        s.scadenza = *scadenza;
        s.scadenzaNota = true;
    }
    s.payloadNelRegistro = true;
    s.cessionarioPiva = m.value(kCvCessionarioPiva).toString();
    s.cessionarioCf = m.value(kCvCessionarioCf).toString();
    return s;
}

QString chiaveRiga(const DocumentSnapshot &riga)
{
    const QVariant k = riga.get(kCvChiave);
    return k.typeId() == QMetaType::QString ? k.toString() : QString();
}

QCoro::Task<void> ricostruisci(QString uid)
{
    (void)kCreditiVistaRegistrata;
    const DocumentStore &store = Platform::store();
    const DocumentSnapshot stato = co_await store.doc(documentoStato(uid)).get();
    const QString dopo = ricostruzione_viste::ripresa(stato, kFormato);
    // Every document of both sources and every row of the view: a row whose
    // document is gone goes too.
    QStringList sorgenti;
    // Built without a brace list: GCC 12 cannot keep one in a coroutine frame.
    QList<std::pair<QString, QString>> coppie;
    coppie.append(
        std::pair(kCvUtenti + QLatin1Char('/') + uid + QLatin1Char('/') + kCvRegistro, collezioneRegistro(uid)));
    coppie.append(
        std::pair(kCvUtenti + QLatin1Char('/') + uid + QLatin1Char('/') + kCvArchivio, collezioneArchivio(uid)));
    for (const auto &coppia : coppie) {
        const QString fonte = coppia.first;
        // Their ids alone, a page at a time.
        QList<ricostruzione_viste::Letto> documenti = co_await ricostruzione_viste::leggiAPagine(fonte);
        QList<ricostruzione_viste::Letto> righe = co_await ricostruzione_viste::leggiAPagine(coppia.second);
        const qsizetype quanti = documenti.size() + righe.size();
        std::function<QStringList()> elenca = [fonte, documenti = std::exchange(documenti, {}),
                                               righe = std::exchange(righe, {})]() mutable {
            QStringList out = creditiVistaSorgenti(fonte, documenti, righe);
            documenti = {};
            righe = {};
            return out;
        };
        QStringList parte = co_await ricostruzione_viste::inDisparte<QStringList>(std::move(elenca), quanti);
        // The first list taken whole, not copied path by path.
        if (sorgenti.isEmpty())
            sorgenti = std::move(parte);
        else
            sorgenti << parte;
    }
    std::function<QCoro::Task<void>(QStringList)> lotto = [uid](QStringList parte) {
        std::function<QCoro::Task<QVariant>(Transaction)> corpo = [uid, parte](Transaction tx) {
            return creditiVistaLotto(tx, uid, parte);
        };
        return creditiVistaTransazione(std::move(corpo));
    };
    co_await ricostruzione_viste::aLotti(std::move(sorgenti), dopo, kRigheRicostruzione, std::move(lotto));
    co_await crediti_aperti::ricostruisci(uid);
    co_await segna(uid);
}

QCoro::Task<void> assicura(QString uid)
{
    if (creditiVistaPronte().contains(creditiVistaChiave(uid)))
        co_return;
    std::function<QCoro::Task<void>()> lavoro = [uid] { return creditiVistaVerifica(uid); };
    co_await ricostruzione_viste::unaVolta(QStringLiteral("crediti:") + creditiVistaChiave(uid), std::move(lavoro));
}

QCoro::Task<void> segna(QString uid)
{
    QVariantMap stato;
    stato.insert(QStringLiteral("formato"), kFormato);
    stato.insert(QStringLiteral("scadenze"), kFormatoScadenze);
    co_await Platform::store().doc(documentoStato(uid)).set(stato);
    creditiVistaPronte().insert(creditiVistaChiave(uid));
}

void dimentica()
{
    creditiVistaPronte().clear();
}

} // namespace crediti_vista
