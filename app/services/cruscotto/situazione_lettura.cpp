#include "services/cruscotto/situazione_lettura.h"
#include "services/cruscotto/situazione_conteggio.h"

#include "models/fattura_doc.h"
#include "models/valori.h"

#include "platform/platform.h"
#include "platform/store/document_store.h"
#include "platform/store/field_selection.h"

#include <QCoro/QCoroFuture>
#include <QDate>
#include <QDateTime>
#include <QFuture>
#include <QPromise>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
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

constexpr qsizetype kSituazioneBlocco = 2000;

enum class SituazioneCollezione { clienti, registro, archivio };

// One collection converted in blocks of rows side by side and counted in
// the documents' order as the blocks come in: the block that completes the
// run of finished ones counts it, one thread at a time, outside the lock.
// The first error in the documents' order stops the rest; the last
// collection also builds the result there, off the UI thread.
struct SituazioneLavoro {
    QuerySnapshot snap;
    // The documents, each let go once converted: a large collection is not
    // held whole while the next one arrives.
    DocumentSnapshot *docs = nullptr;
    SituazioneCollezione collezione = SituazioneCollezione::clienti;
    int anno = 0;
    SituazioneInizioAnni anni;
    std::shared_ptr<SituazioneConteggio> conteggio;
    bool ultima = false;

    std::mutex mx;
    std::vector<std::optional<std::vector<SituazioneVoce>>> blocchi;
    size_t prossimo = 0;
    bool contando = false;
    bool finito = false;
    std::atomic<bool> fermo{false};
    std::exception_ptr errore;
    std::optional<SituazioneData> risultato;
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
        if (std::optional<QString> chiave = situazioneSoloChiave(v, l.anni, l.anno)) {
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
        if (situazioneArchivioMuto(v, l.anni, l.anno))
            return std::nullopt;
        // A mirror of a register invoice is left out whole.
        const QVariant emessa = v[aEmessa];
        if (emessa.typeId() != QMetaType::Bool || emessa.toBool()) {
            const std::optional<QString> chiave = situazioneChiaveArchivio(d.id(), v, l.anni);
            if (chiave && l.conteggio->nelRegistro(*chiave))
                return std::nullopt;
        }
        return situazione_voce::archivio(d.id(), situazioneMappa(v, campi), l.anno, payload);
    }
    }
    return std::nullopt;
}

std::vector<SituazioneVoce> situazioneConverti(const SituazioneLavoro &l, qsizetype da, qsizetype a)
{
    std::vector<SituazioneVoce> out;
    for (qsizetype i = da; i < a && !l.fermo.load(std::memory_order_relaxed); ++i) {
        try {
            std::optional<SituazioneVoce> v = situazioneVoce(l, l.docs[i]);
            l.docs[i] = DocumentSnapshot();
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

void situazioneBlocco(const std::shared_ptr<SituazioneLavoro> &l, size_t b)
{
    const qsizetype n = l->snap.docs.size();
    const qsizetype da = qsizetype(b) * kSituazioneBlocco;
    std::vector<SituazioneVoce> voci = situazioneConverti(*l, da, std::min(n, da + kSituazioneBlocco));
    std::unique_lock<std::mutex> lock(l->mx);
    l->blocchi[b] = std::move(voci);
    // One thread counts at a time, outside the lock: the others leave their
    // blocks and go on converting.
    if (l->contando)
        return;
    l->contando = true;
    while (!l->fermo && l->prossimo < l->blocchi.size() && l->blocchi[l->prossimo]) {
        std::vector<SituazioneVoce> pronte = std::move(*l->blocchi[l->prossimo]);
        l->blocchi[l->prossimo].reset();
        ++l->prossimo;
        lock.unlock();
        std::exception_ptr errore;
        try {
            for (SituazioneVoce &v : pronte)
                l->conteggio->conta(std::move(v));
        } catch (...) {
            errore = std::current_exception();
        }
        pronte = {}; // freed outside the lock too
        lock.lock();
        if (errore) {
            l->errore = errore;
            l->fermo = true;
        }
    }
    l->contando = false;
    if (l->finito || (!l->fermo && l->prossimo < l->blocchi.size()))
        return;
    if (!l->fermo && l->ultima) {
        try {
            l->risultato = std::move(*l->conteggio).risultato();
        } catch (...) {
            l->errore = std::current_exception();
        }
    }
    l->finito = true;
    l->fine.finish();
}

// Counts a collection into conteggio on the analytics' threads; fails with
// the first error in the documents' order. The last one gives the result.
QCoro::Task<std::optional<SituazioneData>> situazioneConta(QuerySnapshot snap, SituazioneCollezione collezione,
                                                           int anno, std::shared_ptr<SituazioneConteggio> conteggio,
                                                           bool ultima)
{
    auto l = std::make_shared<SituazioneLavoro>();
    l->snap = std::move(snap);
    l->docs = l->snap.docs.data();
    l->collezione = collezione;
    l->anno = anno;
    l->conteggio = std::move(conteggio);
    l->ultima = ultima;
    const size_t blocchi = size_t((l->snap.docs.size() + kSituazioneBlocco - 1) / kSituazioneBlocco);
    // An empty collection still runs one (empty) block: the result is built there.
    l->blocchi.resize(std::max<size_t>(blocchi, 1));
    l->fine.start();
    QFuture<void> fine = l->fine.future();
    for (size_t b = 0; b < l->blocchi.size(); ++b)
        situazioneFili().start([l, b] { situazioneBlocco(l, b); });
    co_await fine;
    if (l->errore)
        std::rethrow_exception(l->errore);
    co_return std::move(l->risultato);
}

} // namespace

namespace situazione_lettura {

// The three reads are started together (tasks run eagerly up to their first
// suspension), the small registry first: each collection is counted as soon
// as it arrives, while the store reads the next.
QCoro::Task<SituazioneData> leggiEAggrega(QString uid, int anno)
{
    const QString base = QStringLiteral("users/%1/").arg(uid);
    QCoro::Task<QuerySnapshot> c = Platform::store().collection(base + QStringLiteral("clienti_anagrafica")).get();
    QCoro::Task<QuerySnapshot> a = Platform::store().collection(base + QStringLiteral("fatture_emesse")).get();
    QCoro::Task<QuerySnapshot> b = Platform::store().collection(base + QStringLiteral("fatture")).get();
    auto conteggio = std::make_shared<SituazioneConteggio>(anno);
    co_await situazioneConta(co_await std::move(c), SituazioneCollezione::clienti, anno, conteggio, false);
    co_await situazioneConta(co_await std::move(a), SituazioneCollezione::registro, anno, conteggio, false);
    std::optional<SituazioneData> d =
        co_await situazioneConta(co_await std::move(b), SituazioneCollezione::archivio, anno, conteggio, true);
    co_return std::move(*d);
}

} // namespace situazione_lettura
