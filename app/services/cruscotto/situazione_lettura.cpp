#include "services/cruscotto/situazione_lettura.h"
#include "services/cruscotto/situazione_conteggio.h"
#include "utils/log_categorie.h"

#include "models/fattura_doc.h"
#include "models/valori.h"

#include "platform/platform.h"
#include "platform/spawn.h"
#include "platform/store/document_store.h"
#include "platform/store/field_selection.h"
#include "platform/store/in_disparte.h"
#include "platform/store/store_engine.h"
#include "services/anagrafica/anagrafica_service.h"
#include "services/dati_utente.h"
#include "services/fatture/fatture_service.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QDate>
#include <QDateTime>
#include <QFuture>
#include <QPromise>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace {

// The fields each collection is read for, in the order of these indices;
// timestamps as UTC instants (cheap to make on many threads; the dates of
// the records are still read as local time).
enum SituazioneCampoCliente { cPiva, cProvincia, cNazione };
enum SituazioneCampoRegistro {
    rPagata,
    rRiaperta,
    rData,
    rNumero,
    rTipo,
    rTotale,
    rImponibile,
    rImposta,
    rPiva,
    rAcconti,
    rRate,
    rDataPagamento,
    rSdi,
    rCliente
};
enum SituazioneCampoArchivio {
    aEmessa,
    aPagata,
    aRiaperta,
    aData,
    aNumero,
    aTipo,
    aImporto,
    aImponibile,
    aIva,
    aPiva,
    aAcconti,
    aScadenza,
    aDataPagamento,
    aSdi,
    aControparte
};

QStringList situazioneCampi(std::initializer_list<const char *> nomi)
{
    QStringList out;
    for (const char *n : nomi)
        out << QString::fromLatin1(n);
    return out;
}

const QStringList &situazioneCampiCliente()
{
    static const QStringList c = situazioneCampi({"piva", "provincia", "nazione"});
    return c;
}

const QStringList &situazioneCampiRegistro()
{
    static const QStringList c = situazioneCampi(
        {"pagata", "riaperta", "data", "numero", "tipoDocumento", "totale", "imponibile", "imposta", "contropartePiva",
         "acconti", "payload.pagamento.rate", "dataPagamento", "sdiStatus", "clienteNome"});
    return c;
}

const QStringList &situazioneCampiArchivio()
{
    static const QStringList c = situazioneCampi({"emessa", "pagata", "riaperta", "data", "numero", "tipoDocumento",
                                                  "importo", "imponibile", "iva", "contropartePiva", "acconti",
                                                  "scadenza", "dataPagamento", "sdiStatus", "controparteNome"});
    return c;
}

// What an issued invoice of the year adds: its buyer and its lines.
const QStringList &situazioneCampiAnno()
{
    static const QStringList c = situazioneCampi({"payload.cessionario", "payload.righe"});
    return c;
}

const FieldSelection &situazioneSelezione(const QStringList &campi)
{
    // One per list above, made once.
    static const FieldSelection cliente(situazioneCampiCliente());
    static const FieldSelection registro(situazioneCampiRegistro(), FieldSelection::Timestamps::Utc);
    static const FieldSelection archivio(situazioneCampiArchivio(), FieldSelection::Timestamps::Utc);
    static const FieldSelection anno(situazioneCampiAnno());
    if (&campi == &situazioneCampiCliente())
        return cliente;
    if (&campi == &situazioneCampiRegistro())
        return registro;
    if (&campi == &situazioneCampiArchivio())
        return archivio;
    return anno;
}

// The document as the conversion reads it: the values found, each under its
// path (so a map along a path holds only what was selected).
QVariantMap situazioneMappa(const FieldValues &valori, const QStringList &campi)
{
    QVariantMap out;
    for (qsizetype i = 0; i < campi.size(); ++i) {
        if (valori::nullo(valori.at(i)))
            continue;
        const QStringList passi = campi.at(i).split(QLatin1Char('.'));
        if (passi.size() == 1) {
            out.insert(passi.at(0), valori.at(i));
            continue;
        }
        // Built from the innermost step out.
        QVariant v = valori.at(i);
        for (qsizetype p = passi.size() - 1; p >= 1; --p)
            v = QVariantMap{{passi.at(p), v}};
        QVariantMap dentro = out.value(passi.at(0)).toMap();
        const QVariantMap aggiunta = v.toMap();
        for (auto it = aggiunta.cbegin(); it != aggiunta.cend(); ++it)
            dentro.insert(it.key(), it.value());
        out.insert(passi.at(0), dentro);
    }
    return out;
}

// The instants at which the local years 1970 to 2100 begin, measured when a
// read starts (the zone is the one of that moment).
struct SituazioneInizioAnni {
    static constexpr int kPrimo = 1970;
    static constexpr int kUltimo = 2100;
    std::vector<qint64> inizi;

    SituazioneInizioAnni()
    {
        for (int a = kPrimo; a <= kUltimo + 1; ++a)
            inizi.push_back(QDate(a, 1, 1).startOfDay().toMSecsSinceEpoch());
    }
    // The local year of a valid timestamp; none outside the years above.
    std::optional<int> di(const QVariant &v) const
    {
        if (v.typeId() != QMetaType::QDateTime)
            return std::nullopt;
        const QDateTime t = v.toDateTime();
        if (!t.isValid())
            return std::nullopt;
        const auto it = std::upper_bound(inizi.begin(), inizi.end(), t.toMSecsSinceEpoch());
        if (it == inizi.begin() || it == inizi.end())
            return std::nullopt;
        return kPrimo + int(it - inizi.begin()) - 1;
    }
};

bool situazioneNumeroONullo(const QVariant &v)
{
    return valori::nullo(v) || valori::numero(v);
}

bool situazioneTestoONullo(const QVariant &v)
{
    return valori::nullo(v) || valori::testo(v);
}

// Partial payments as the conversion reads them: none, or a list left to it.
bool situazioneSenzaAcconti(const QVariant &v)
{
    return !valori::lista(v) || v.toList().isEmpty();
}

// Paid (a stored true) and not reopened: settled, whatever its amounts.
bool situazioneSaldata(const QVariant &pagata, const QVariant &riaperta)
{
    const auto vero = [](const QVariant &f) { return f.typeId() == QMetaType::Bool && f.toBool(); };
    return vero(pagata) && !vero(riaperta);
}

// Instalments whose amounts read as numbers: the conversion would not fail
// on them.
bool situazioneRateLeggibili(const QVariant &rate)
{
    if (valori::nullo(rate))
        return true;
    if (!valori::lista(rate))
        return false;
    for (const QVariant &r : rate.toList())
        if (valori::mappa(r) && !situazioneNumeroONullo(r.toMap().value(QStringLiteral("importo"))))
            return false;
    return true;
}

// A register entry that adds nothing but its key: a credit note or a
// settled invoice, dated outside the year, with nothing the conversion would
// fail on. Its key is the register's (year, type and number), empty without
// a number.
std::optional<QString> situazioneSoloChiave(const FieldValues &v, const SituazioneInizioAnni &anni, int anno)
{
    const QString tipo = valori::nullo(v[rTipo]) ? QStringLiteral("TD01") : valori::comeTesto(v[rTipo]);
    if (!tipo.startsWith(QLatin1String("TD04")) && !situazioneSaldata(v[rPagata], v[rRiaperta]))
        return std::nullopt;
    const std::optional<int> a = anni.di(v[rData]);
    if (!a || *a == anno)
        return std::nullopt;
    if (!situazioneNumeroONullo(v[rTotale]) || !situazioneNumeroONullo(v[rImponibile]) ||
        !situazioneNumeroONullo(v[rImposta]) || !situazioneTestoONullo(v[rPiva]) ||
        !situazioneSenzaAcconti(v[rAcconti]) || !situazioneRateLeggibili(v[rRate]))
        return std::nullopt;
    const QString numero = valori::nullo(v[rNumero]) ? QString() : valori::comeTesto(v[rNumero]).trimmed();
    if (numero.isEmpty())
        return QString();
    // As ScadenzarioService::chiaveDedup.
    QString t = tipo.trimmed().toUpper();
    if (t.isEmpty())
        t = QStringLiteral("TD01");
    return QString::number(*a) + QLatin1Char('_') + t + QLatin1Char('_') + numero;
}

// An archive record that adds nothing: settled, dated outside the year,
// with nothing the conversion would fail on (a mirror of the register or
// not, it is counted nowhere).
bool situazioneArchivioMuto(const FieldValues &v, const SituazioneInizioAnni &anni, int anno)
{
    if (!situazioneSaldata(v[aPagata], v[aRiaperta]))
        return false;
    const std::optional<int> a = anni.di(v[aData]);
    return a && *a != anno && situazioneNumeroONullo(v[aImporto]) && situazioneNumeroONullo(v[aImponibile]) &&
           situazioneNumeroONullo(v[aIva]) && situazioneTestoONullo(v[aPiva]) && situazioneTestoONullo(v[aTipo]) &&
           situazioneSenzaAcconti(v[aAcconti]);
}

// The key of an issued archive invoice (as ScadenzarioService::chiaveDedup
// of its conversion) when nothing in it would fail the conversion; none
// otherwise, or without a number.
std::optional<QString> situazioneChiaveArchivio(const QString &id, const FieldValues &v,
                                                const SituazioneInizioAnni &anni)
{
    if (!situazioneNumeroONullo(v[aImporto]) || !situazioneNumeroONullo(v[aImponibile]) ||
        !situazioneNumeroONullo(v[aIva]) || !situazioneTestoONullo(v[aPiva]) || !situazioneTestoONullo(v[aTipo]) ||
        !situazioneSenzaAcconti(v[aAcconti]))
        return std::nullopt;
    const std::optional<int> a = anni.di(v[aData]);
    const QString numero = valori::nullo(v[aNumero]) ? QString() : valori::comeTesto(v[aNumero]).trimmed();
    if (!a || numero.isEmpty())
        return std::nullopt;
    QString tipo = valori::nullo(v[aTipo]) ? QString() : v[aTipo].toString().trimmed();
    if (tipo.isEmpty() && id.startsWith(QLatin1String("em_"))) {
        // Older records may carry the type in their id.
        const QVariantMap importi{{QStringLiteral("importo"), v[aImporto]},
                                  {QStringLiteral("imponibile"), v[aImponibile]}};
        tipo = FatturaDoc::leggiTipoDocumento(id, importi);
    } else if (tipo.isEmpty()) {
        // As FatturaDoc::leggiTipoDocumento: a negative amount is a credit note's.
        tipo = v[aImporto].toDouble() < 0 || v[aImponibile].toDouble() < 0 ? QStringLiteral("TD04")
                                                                           : QStringLiteral("TD01");
    }
    tipo = tipo.toUpper();
    return QString::number(*a) + QLatin1Char('_') + tipo + QLatin1Char('_') + numero;
}

// The analytics' own threads: its conversion neither waits behind other
// work of the shared pool nor holds it up. Kept for the whole run.
QThreadPool &situazioneFili()
{
    static QThreadPool *fili = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
        return p;
    }();
    return *fili;
}

// A collection is read a page at a time, the next page read while this
// one is converted: a large store is never held whole. The blocks are
// small enough for every thread to take a few of each page.
constexpr int kSituazionePagina = 4000;
constexpr qsizetype kSituazioneBlocco = 250;
// The archive's pages read ahead while the register is counted.
constexpr qsizetype kSituazioneAnticipo = 16;

enum class SituazioneCollezione { clienti, registro, archivio };

// A page as its blocks convert it, let go whole once its last block is
// converted: handed back to the store, which frees it on its reader between
// reads. Freed here, document by document, its frees fought the reader
// making the next page over the allocator's lock (a fifth of its time).
struct SituazionePaginaLetta {
    QuerySnapshot snap;
    DocumentSnapshot *docs = nullptr;
    int restanti = 0; // blocks not converted yet, under the work's lock
    QPromise<void> convertita;
};

// One collection, page after page, converted in blocks side by side and
// counted in the documents' order as the blocks come in: the block that
// completes the run of finished ones counts it, one thread at a time,
// outside the lock. The first error in the documents' order stops the rest.
struct SituazioneLavoro {
    SituazioneCollezione collezione = SituazioneCollezione::clienti;
    int anno = 0;
    std::shared_ptr<StoreEngine> store; // takes the converted pages back
    std::shared_ptr<const SituazioneInizioAnni> anni;
    std::shared_ptr<SituazioneConteggio> conteggio;

    std::mutex mx;
    // The blocks not counted yet, in the documents' order: the first is
    // block number `contati`.
    std::deque<std::optional<std::vector<SituazioneVoce>>> blocchi;
    size_t contati = 0;
    size_t aggiunti = 0;
    bool chiuso = false; // no more pages
    bool contando = false;
    bool finito = false;
    std::atomic<bool> fermo{false};
    std::exception_ptr errore;
    QPromise<void> fine;
};

// One document's voce, or none when it adds nothing.
std::optional<SituazioneVoce> situazioneVoce(const SituazioneLavoro &l, const DocumentSnapshot &d)
{
    const situazione_voce::Payload payload = [&d] {
        const QStringList &campi = situazioneCampiAnno();
        return situazioneMappa(d.fields(situazioneSelezione(campi)), campi).value(QStringLiteral("payload"));
    };
    switch (l.collezione) {
    case SituazioneCollezione::clienti: {
        const QStringList &campi = situazioneCampiCliente();
        return situazione_voce::cliente(situazioneMappa(d.fields(situazioneSelezione(campi)), campi));
    }
    case SituazioneCollezione::registro: {
        const QStringList &campi = situazioneCampiRegistro();
        const FieldValues v = d.fields(situazioneSelezione(campi));
        if (std::optional<QString> chiave = situazioneSoloChiave(v, *l.anni, l.anno)) {
            // Most of a large register: its key goes straight in, from this
            // thread, and it is counted no further.
            if (!chiave->isEmpty())
                l.conteggio->aggiungiChiave(std::move(*chiave));
            return std::nullopt;
        }
        return situazione_voce::emessa(d.id(), situazioneMappa(v, campi), l.anno, payload);
    }
    case SituazioneCollezione::archivio: {
        const QStringList &campi = situazioneCampiArchivio();
        const FieldValues v = d.fields(situazioneSelezione(campi));
        if (situazioneArchivioMuto(v, *l.anni, l.anno))
            return std::nullopt;
        // A mirror of a register invoice is left out whole.
        const QVariant emessa = v[aEmessa];
        if (emessa.typeId() != QMetaType::Bool || emessa.toBool()) {
            const std::optional<QString> chiave = situazioneChiaveArchivio(d.id(), v, *l.anni);
            if (chiave && l.conteggio->nelRegistro(*chiave))
                return std::nullopt;
        }
        return situazione_voce::archivio(d.id(), situazioneMappa(v, campi), l.anno, payload);
    }
    }
    return std::nullopt;
}

std::vector<SituazioneVoce> situazioneConverti(const SituazioneLavoro &l, DocumentSnapshot *docs, qsizetype da,
                                               qsizetype a)
{
    std::vector<SituazioneVoce> out;
    for (qsizetype i = da; i < a && !l.fermo.load(std::memory_order_relaxed); ++i) {
        try {
            std::optional<SituazioneVoce> v = situazioneVoce(l, docs[i]);
            if (v)
                out.push_back(std::move(*v));
        } catch (...) {
            // Counting stops here: the rest of the block is never read.
            SituazioneVoce v;
            v.errore = std::current_exception();
            out.push_back(std::move(v));
            break;
        }
    }
    return out;
}

// Counts the run of converted blocks at the front, unless another thread
// is; with the lock held. The work ends at an error, or once closed with
// every block counted.
void situazioneContaPronti(SituazioneLavoro &l, std::unique_lock<std::mutex> &lock)
{
    if (l.contando || l.finito)
        return;
    l.contando = true;
    while (!l.fermo && !l.blocchi.empty() && l.blocchi.front()) {
        std::vector<SituazioneVoce> pronte = std::move(*l.blocchi.front());
        l.blocchi.pop_front();
        ++l.contati;
        lock.unlock();
        std::exception_ptr errore;
        try {
            for (SituazioneVoce &v : pronte)
                l.conteggio->conta(std::move(v));
        } catch (...) {
            errore = std::current_exception();
        }
        pronte = {}; // freed outside the lock too
        lock.lock();
        if (errore) {
            l.errore = errore;
            l.fermo = true;
        }
    }
    l.contando = false;
    if (l.fermo || (l.chiuso && l.blocchi.empty())) {
        l.finito = true;
        l.fine.finish();
    }
}

void situazioneBlocco(const std::shared_ptr<SituazioneLavoro> &l, const std::shared_ptr<SituazionePaginaLetta> &p,
                      size_t numero, qsizetype da, qsizetype a)
{
    std::vector<SituazioneVoce> voci = situazioneConverti(*l, p->docs, da, a);
    std::unique_lock<std::mutex> lock(l->mx);
    l->blocchi[numero - l->contati] = std::move(voci);
    std::optional<QuerySnapshot> convertita;
    if (--p->restanti == 0) {
        convertita.emplace(std::move(p->snap));
        p->docs = nullptr;
        p->convertita.finish();
    }
    situazioneContaPronti(*l, lock);
    lock.unlock();
    if (convertita) {
        // The engine is called on the window's thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [store = l->store, pagina = std::move(*convertita)]() mutable { store->letGo(std::move(pagina)); },
            Qt::QueuedConnection);
    }
}

// Hands a page to the analytics' threads; the future ends once every
// document of it is converted (not yet counted).
QFuture<void> situazioneAggiungi(const std::shared_ptr<SituazioneLavoro> &l, QuerySnapshot snap)
{
    auto p = std::make_shared<SituazionePaginaLetta>();
    p->snap = std::move(snap);
    p->docs = p->snap.docs.data();
    p->convertita.start();
    QFuture<void> convertita = p->convertita.future();
    const qsizetype n = p->snap.docs.size();
    const int blocchi = int((n + kSituazioneBlocco - 1) / kSituazioneBlocco);
    if (blocchi == 0) {
        p->convertita.finish();
        return convertita;
    }
    size_t primo = 0;
    {
        std::lock_guard<std::mutex> lock(l->mx);
        p->restanti = blocchi;
        primo = l->aggiunti;
        l->aggiunti += size_t(blocchi);
        l->blocchi.resize(l->blocchi.size() + size_t(blocchi));
    }
    for (int b = 0; b < blocchi; ++b) {
        const qsizetype da = qsizetype(b) * kSituazioneBlocco;
        const qsizetype a = std::min(n, da + kSituazioneBlocco);
        situazioneFili().start([l, p, numero = primo + size_t(b), da, a] { situazioneBlocco(l, p, numero, da, a); });
    }
    return convertita;
}

// A collection's pages read ahead of their counting, in id order, at most
// `anticipo` read and not taken yet: the archive is read while the register
// is counted without being held whole. Lives on the window's thread.
struct SituazioneLettura {
    CollectionReference collezione;
    qsizetype anticipo = 1;
    std::deque<QuerySnapshot> pronte;
    QString dopo; // the last id read
    bool leggendo = false;
    bool finita = false;
    std::exception_ptr errore;
    std::shared_ptr<QPromise<void>> attesa; // the reader waiting for a page
};

QCoro::Task<void> situazioneLeggiUna(std::shared_ptr<SituazioneLettura> s);

// The next page is asked for when there is room and none is on its way.
void situazioneAvanti(const std::shared_ptr<SituazioneLettura> &s)
{
    if (s->leggendo || s->finita || s->errore || qsizetype(s->pronte.size()) >= s->anticipo)
        return;
    s->leggendo = true;
    // Runs on by itself, holding s, until the page is there; its errors go
    // to the page's reader.
    spawn(situazioneLeggiUna(s), lcCruscotto(), QStringLiteral("[situazione]"));
}

QCoro::Task<void> situazioneLeggiUna(std::shared_ptr<SituazioneLettura> s)
{
    try {
        Query q = s->collezione.limit(kSituazionePagina);
        if (!s->dopo.isEmpty())
            q = q.startAfterDocumentId(s->dopo);
        QuerySnapshot pagina = co_await q.get();
        if (pagina.size() < kSituazionePagina)
            s->finita = true;
        else
            s->dopo = pagina.docs.last().id();
        if (!pagina.isEmpty())
            s->pronte.push_back(std::move(pagina));
    } catch (...) {
        s->errore = std::current_exception();
    }
    s->leggendo = false;
    if (const auto attesa = std::exchange(s->attesa, nullptr))
        attesa->finish();
    situazioneAvanti(s);
}

std::shared_ptr<SituazioneLettura> situazioneLeggiAvanti(CollectionReference collezione, qsizetype anticipo)
{
    auto s = std::make_shared<SituazioneLettura>();
    s->collezione = std::move(collezione);
    s->anticipo = anticipo;
    situazioneAvanti(s);
    return s;
}

// The next page, none after the last; the read's error is rethrown.
QCoro::Task<std::optional<QuerySnapshot>> situazionePrendi(std::shared_ptr<SituazioneLettura> s)
{
    while (s->pronte.empty() && !s->finita && !s->errore) {
        s->attesa = std::make_shared<QPromise<void>>();
        s->attesa->start();
        const QFuture<void> arrivata = s->attesa->future();
        co_await arrivata;
    }
    if (s->errore)
        std::rethrow_exception(s->errore);
    std::optional<QuerySnapshot> pagina;
    if (!s->pronte.empty()) {
        pagina.emplace(std::move(s->pronte.front()));
        s->pronte.pop_front();
        situazioneAvanti(s);
    }
    co_return pagina;
}

// A whole collection counted page by page in id order (the order of one
// read of it); fails with the first error in that order. Two pages are
// converted at most at once: the next is taken once the one before the
// last is converted.
QCoro::Task<void> situazioneContaCollezione(std::shared_ptr<SituazioneLettura> lettura, SituazioneCollezione tipo,
                                            int anno, std::shared_ptr<const SituazioneInizioAnni> anni,
                                            std::shared_ptr<SituazioneConteggio> conteggio)
{
    auto l = std::make_shared<SituazioneLavoro>();
    l->collezione = tipo;
    l->store = Platform::store().engine();
    l->anno = anno;
    l->anni = std::move(anni);
    l->conteggio = std::move(conteggio);
    l->fine.start();
    QFuture<void> fine = l->fine.future();
    std::optional<QFuture<void>> precedente;
    for (;;) {
        std::optional<QuerySnapshot> pagina = co_await situazionePrendi(lettura);
        if (!pagina)
            break;
        QFuture<void> convertita = situazioneAggiungi(l, std::move(*pagina));
        if (precedente)
            co_await *precedente;
        if (l->fermo)
            break;
        precedente = convertita;
    }
    {
        std::unique_lock<std::mutex> lock(l->mx);
        l->chiuso = true;
        situazioneContaPronti(*l, lock);
    }
    co_await fine;
    if (l->errore)
        std::rethrow_exception(l->errore);
}

// Stops reading ahead once the read is over, however it ends.
struct SituazioneFineLetture {
    std::vector<std::shared_ptr<SituazioneLettura>> letture;
    ~SituazioneFineLetture()
    {
        for (const auto &s : letture)
            s->finita = true;
    }
};

// The registry, the register and the archive are read at once, each a
// page or a few ahead: the archive's pages wait while the register is
// counted (its mirrors are told by the register's keys).
QCoro::Task<SituazioneData> situazioneLeggi(QString uid, int anno)
{
    const QString base = dati_utente::collezioneUtenti() + QLatin1Char('/') + uid + QLatin1Char('/');
    // Built without a brace list: GCC 12 cannot keep one in a coroutine frame.
    SituazioneFineLetture letture;
    letture.letture.push_back(
        situazioneLeggiAvanti(Platform::store().collection(base + AnagraficaService::collezioneClienti()), 1));
    letture.letture.push_back(
        situazioneLeggiAvanti(Platform::store().collection(base + AnagraficaService::collezioneEmesse()), 2));
    letture.letture.push_back(
        situazioneLeggiAvanti(Platform::store().collection(base + FattureService::collezione()), kSituazioneAnticipo));
    const auto anni = std::make_shared<const SituazioneInizioAnni>();
    auto conteggio = std::make_shared<SituazioneConteggio>(anno);
    co_await situazioneContaCollezione(letture.letture[0], SituazioneCollezione::clienti, anno, anni, conteggio);
    co_await situazioneContaCollezione(letture.letture[1], SituazioneCollezione::registro, anno, anni, conteggio);
    co_await situazioneContaCollezione(letture.letture[2], SituazioneCollezione::archivio, anno, anni, conteggio);
    // Sorting the open items and the groups: off the window's thread too,
    // and so is letting the count go (its keys and groups: a large store's
    // took the window for a tenth of a second), the frame holding it no more.
    // Named, not a temporary of the co_await (GCC 12 destroys those twice).
    std::function<SituazioneData()> risultato = [c = std::move(conteggio)]() mutable {
        SituazioneData d = std::move(*c).risultato();
        c.reset();
        return d;
    };
    SituazioneData d = co_await in_disparte::esegui<SituazioneData>(std::move(risultato), in_disparte::sulPosto() + 1,
                                                                    situazioneFili());
    co_return d;
}

} // namespace

namespace situazione_lettura {

QCoro::Task<SituazioneData> leggiEAggrega(QString uid, int anno)
{
    return situazioneLeggi(std::move(uid), anno);
}

} // namespace situazione_lettura
