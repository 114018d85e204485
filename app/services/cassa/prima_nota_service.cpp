#include "services/cassa/prima_nota_service.h"

#include "models/valori.h"
#include "services/anagrafica/anagrafica_service.h"
#include "services/cassa/incassi_service.h"
#include "services/dati_utente.h"
#include "services/fatture/crediti_vista.h"
#include "services/fatture/scadenzario_service.h"
#include "services/tasse/f24_service.h"
#include "utils/arrotondamento.h"

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/platform.h"
#include "platform/stream.h"

#include <QByteArray>
#include <QDebug>
#include <QDate>
#include <QLocale>
#include <QTime>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <tuple>

namespace {

constexpr double kPrimaNotaTolleranza = 0.005;

// The reads of one load, joined: done when all have answered or at the
// first failure.
struct PrimaNotaGiunta {
    int mancanti = 0;
    std::exception_ptr errore;
    bool finito = false;
    std::coroutine_handle<> attesa;

    void chiudi()
    {
        if (finito)
            return;
        finito = true;
        if (auto h = std::exchange(attesa, {}))
            h.resume();
    }
};

// Holds a plain pointer: the awaiting frame keeps the state alive.
struct PrimaNotaAttesaGiunta {
    PrimaNotaGiunta *g;
    bool await_ready() const noexcept { return g->finito; }
    void await_suspend(std::coroutine_handle<> h) noexcept { g->attesa = h; }
    void await_resume() const noexcept {}
};

// One read of the load, within ms of the clock, handed to metti.
template <typename T>
QCoro::Task<void> primaNotaLettura(QCoro::Task<T> lettura, std::shared_ptr<PrimaNotaGiunta> g,
                                   std::function<void(T)> metti, qint64 ms, QString cosa)
{
    std::exception_ptr errore;
    try {
        T valore = co_await withTimeout(std::move(lettura), ms, cosa);
        metti(std::move(valore));
    } catch (...) {
        errore = std::current_exception();
    }
    if (g->finito)
        co_return;
    if (errore) {
        g->errore = errore;
        g->chiudi();
    } else if (--g->mancanti == 0) {
        g->chiudi();
    }
}

// The stored movements of the query; one that cannot be read fails the load.
QCoro::Task<QList<MovimentoPrimaNota>> primaNotaManuali(Query query)
{
    const QuerySnapshot snap = co_await query.get();
    QList<MovimentoPrimaNota> out;
    out.reserve(snap.size());
    for (const DocumentSnapshot &d : snap.docs)
        out << MovimentoPrimaNota::fromDoc(d);
    co_return out;
}

// The first answer of a query, as a listener gets it.
QCoro::Task<QuerySnapshot> primaNotaPrimaRisposta(Query query)
{
    QuerySnapshot snap = co_await firstOf(query.snapshots());
    co_return snap;
}

// The payments read once: the year's (a timestamp in [da, a), newest
// first, as the year's own query gives them) become rows; those that name
// an invoice, of any year, tell which invoices a payment settles. The
// others are not decoded.
struct PrimaNotaIncassi {
    QList<Incasso> anno;
    QList<Incasso> nominano;
};

QCoro::Task<PrimaNotaIncassi> primaNotaIncassi(CollectionReference incassi, QDateTime da, QDateTime a)
{
    const QuerySnapshot snap = co_await primaNotaPrimaRisposta(incassi);
    PrimaNotaIncassi out;
    for (const DocumentSnapshot &d : snap.docs) {
        const QVariant data = d.get(QStringLiteral("data"));
        const bool dellAnno =
            data.typeId() == QMetaType::QDateTime && data.toDateTime() >= da && data.toDateTime() < a;
        const QVariant numero = d.get(QStringLiteral("numeroFattura"));
        const bool nomina = numero.typeId() == QMetaType::QString && !numero.toString().trimmed().isEmpty();
        if (!dellAnno && !nomina)
            continue;
        try {
            Incasso i = Incasso::fromMap(d.id(), d.dataUncached());
            if (nomina)
                out.nominano << i;
            if (dellAnno)
                out.anno << std::move(i);
        } catch (const std::exception &e) {
            qWarning().noquote() << QStringLiteral("[prima nota] documento %1 ignorato: %2").arg(d.path(), errorText(e));
        }
    }
    std::stable_sort(out.anno.begin(), out.anno.end(),
                     [](const Incasso &x, const Incasso &y) { return x.data > y.data; });
    co_return out;
}

// The keys of a register entry that its receivable or credit note is read
// from, and of the payload only the payment terms: the rest of the payload,
// the bulk of an entry, is never decoded.
QVariantMap primaNotaCampiRegistro(const DocumentSnapshot &d)
{
    static const QStringList chiavi{
        QStringLiteral("stato"),           QStringLiteral("tipoDocumento"), QStringLiteral("pagata"),
        QStringLiteral("riaperta"),        QStringLiteral("dataPagamento"), QStringLiteral("sdiStatus"),
        QStringLiteral("contropartePiva"), QStringLiteral("acconti"),       QStringLiteral("data"),
        QStringLiteral("totale"),          QStringLiteral("imponibile"),    QStringLiteral("imposta"),
        QStringLiteral("numero"),          QStringLiteral("clienteNome"),
    };
    static const QString payload = QStringLiteral("payload");
    static const QString pagamento = QStringLiteral("pagamento");
    static const QString payloadPagamento = QStringLiteral("payload.pagamento");
    QVariantMap out;
    for (const QString &k : chiavi) {
        QVariant v = d.get(k);
        if (v.isValid() || d.contains(k))
            out.insert(k, std::move(v));
    }
    QVariant termini = d.get(payloadPagamento);
    if (termini.isValid() || d.contains(payloadPagamento))
        out.insert(payload, QVariantMap{{pagamento, std::move(termini)}});
    else if (d.contains(payload))
        out.insert(payload, QVariant()); // not a map, or one without terms: read as none alike
    return out;
}

// A register entry's receivable or credit note read from its stored keys,
// the payload's payment terms alone; none when the entry gives neither (not
// issued, reversed); throws when it cannot be read, as the lists' own
// converters do.
std::optional<ScadenzaFattura> primaNotaVoceRegistro(const DocumentSnapshot &d)
{
    const QVariantMap m = primaNotaCampiRegistro(d);
    if (!ScadenzarioService::emissioneValida(m))
        return std::nullopt;
    ScadenzaFattura s = ScadenzaFattura::fromEmessaRaw(d.id(), m);
    if (s.isNotaCredito())
        return s;
    return ScadenzaFattura::fromEmessa(d.id(), m);
}

// The keys the dates of an entry's journal rows and its place among the
// receivables (year, type, number) are read from.
ScadenzaFattura primaNotaDateRegistro(const DocumentSnapshot &d)
{
    static const QStringList chiavi{QStringLiteral("acconti"), QStringLiteral("pagata"),
                                    QStringLiteral("dataPagamento"), QStringLiteral("data"),
                                    QStringLiteral("totale"), QStringLiteral("tipoDocumento"),
                                    QStringLiteral("numero")};
    QVariantMap m;
    for (const QString &k : chiavi) {
        QVariant v = d.get(k);
        if (v.isValid() || d.contains(k))
            m.insert(k, std::move(v));
    }
    return ScadenzaFattura::fromEmessaRaw(d.id(), m);
}

void primaNotaAvviso(const DocumentSnapshot &d, const std::exception &e)
{
    qWarning().noquote() << QStringLiteral("[scadenzario] documento %1 ignorato: %2").arg(d.path(), errorText(e));
}

// What the cheapest reading of a document tells about the year: that it
// has no row in it, and its number (trimmed; empty without one); none when
// that takes the whole reading (partial payments, a paid record with its
// dates stored otherwise than as timestamps, a number that is no text).
struct PrimaNotaSenzaRighe {
    QString numero;
};

std::optional<PrimaNotaSenzaRighe> primaNotaSenzaRighe(const DocumentSnapshot &d, int anno)
{
    static const QString kAcconti = QStringLiteral("acconti");
    static const QString kPagata = QStringLiteral("pagata");
    static const QString kDataPagamento = QStringLiteral("dataPagamento");
    static const QString kData = QStringLiteral("data");
    static const QString kNumero = QStringLiteral("numero");
    const QVariant acconti = d.get(kAcconti);
    if (acconti.isValid() && !(acconti.typeId() == QMetaType::QVariantList && acconti.toList().isEmpty()))
        return std::nullopt;
    const QVariant pagata = d.get(kPagata);
    if (pagata.typeId() == QMetaType::Bool && pagata.toBool()) {
        // The day of the payment, or of the invoice without one.
        QVariant quando = d.get(kDataPagamento);
        if (!quando.isValid())
            quando = d.get(kData);
        if (quando.isValid() && quando.typeId() != QMetaType::QDateTime)
            return std::nullopt;
        const QDateTime giorno = quando.isValid() ? quando.toDateTime() : ScadenzaFattura::dataIgnota();
        if (giorno.toLocalTime().date().year() == anno)
            return std::nullopt;
    }
    const QVariant numero = d.get(kNumero);
    if (numero.isValid() && numero.typeId() != QMetaType::QString)
        return std::nullopt;
    return PrimaNotaSenzaRighe{numero.toString().trimmed()};
}

// The register and the archive's issued records (rows of the receivables
// view) as the year's journal needs them: the receivables merged as their
// lists merge them, and the credit notes. A document is read whole only
// when it can matter to the year: it has a payment in the year, or its
// receivable's key (year, type, number) is that of one which has, and may
// take its place. The others are read a few keys at a time.
std::pair<QList<ScadenzaFattura>, QList<ScadenzaFattura>>
primaNotaFattureEmesse(int anno, const QuerySnapshot &archivio, const QuerySnapshot &registro)
{
    // Archive first, then the register: the order in which they are merged.
    const qsizetype nArchivio = archivio.docs.size();
    const qsizetype n = nArchivio + registro.docs.size();
    const auto doc = [&](qsizetype i) -> const DocumentSnapshot & {
        return i < nArchivio ? archivio.docs[i] : registro.docs[i - nArchivio];
    };
    // The receivable's dates and key, as the whole reading gives them; none
    // when the document gives no receivable. Throws when it cannot be read.
    const auto date = [&](qsizetype i) -> std::optional<ScadenzaFattura> {
        if (i < nArchivio)
            return ScadenzarioService::_rigaArchivioEmessa(doc(i));
        return primaNotaDateRegistro(doc(i));
    };

    QSet<QString> chiaviAttive;
    QSet<QString> numeriAttivi;
    QList<QString> chiavi(n);
    QList<bool> intere(n, false);
    QList<std::pair<qsizetype, QString>> senzaRighe;
    const auto leggiDate = [&](qsizetype i, bool sePagataNellAnno) {
        try {
            const std::optional<ScadenzaFattura> s = date(i);
            if (!s)
                return;
            const bool attiva = PrimaNotaService::_pagataNellAnno(*s, anno);
            if (s->isNotaCredito()) {
                // Only the register's credit notes get here; they share no key.
                intere[i] = attiva;
                return;
            }
            chiavi[i] = ScadenzarioService::chiaveDedup(*s);
            if (attiva) {
                chiaviAttive.insert(chiavi[i]);
                numeriAttivi.insert(s->numero.value_or(QString()).trimmed());
            }
            if (!sePagataNellAnno)
                intere[i] = chiaviAttive.contains(chiavi[i]);
        } catch (const std::exception &) {
            // Read whole, and left out there with its warning.
            intere[i] = true;
        }
    };
    for (qsizetype i = 0; i < n; ++i) {
        if (auto poco = primaNotaSenzaRighe(doc(i), anno))
            senzaRighe.append({i, std::move(poco->numero)});
        else
            leggiDate(i, true);
    }
    // A document without rows in the year matters only when it takes the
    // place of one with rows: same number, then same key.
    for (const auto &[i, numero] : std::as_const(senzaRighe)) {
        const bool forse = numero.isEmpty() ? chiaviAttive.contains(QStringLiteral("id_") + doc(i).id())
                                            : numeriAttivi.contains(numero);
        if (forse)
            leggiDate(i, false);
    }
    for (qsizetype i = 0; i < n; ++i)
        if (!chiavi[i].isNull() && chiaviAttive.contains(chiavi[i]))
            intere[i] = true;

    QList<ScadenzaFattura> righeArchivio;
    QList<ScadenzaFattura> crediti;
    QList<ScadenzaFattura> note;
    for (qsizetype i = 0; i < n; ++i) {
        if (!intere[i])
            continue;
        const DocumentSnapshot &d = doc(i);
        try {
            if (i < nArchivio) {
                if (auto s = ScadenzarioService::_rigaArchivioEmessa(d))
                    righeArchivio << std::move(*s);
            } else if (auto s = primaNotaVoceRegistro(d)) {
                (s->isNotaCredito() ? note : crediti) << std::move(*s);
            }
        } catch (const std::exception &e) {
            primaNotaAvviso(d, e);
        }
    }
    return {ScadenzarioService::_unisci(righeArchivio, crediti), note};
}

QCoro::Task<QuerySnapshot> primaNotaRegistro(Query registro)
{
    QuerySnapshot snap = co_await primaNotaPrimaRisposta(registro);
    co_return snap;
}

// The archive's issued records, as rows of the receivables view, kept
// current first as the receivables' lists keep it.
QCoro::Task<QuerySnapshot> primaNotaArchivioEmesse(QString uid)
{
    co_await crediti_vista::assicura(uid);
    QuerySnapshot snap =
        co_await primaNotaPrimaRisposta(Platform::store().collection(crediti_vista::collezioneArchivio(uid)));
    co_return snap;
}

QCoro::Task<QList<F24Pagamento>> primaNotaF24(int anno)
{
    QList<F24Pagamento> lista = co_await firstOf(F24Service::instance().watchAnno(anno));
    co_return lista;
}

QCoro::Task<DocumentSnapshot> primaNotaLeggiSaldi(DocumentReference ref)
{
    DocumentSnapshot doc = co_await ref.get();
    co_return doc;
}

QString primaNotaData(const QDateTime &d)
{
    return QLocale().toString(d.toLocalTime().date(), QStringLiteral("dd/MM/yyyy"));
}

} // namespace

PrimaNotaService &PrimaNotaService::instance()
{
    static PrimaNotaService s;
    return s;
}

CollectionReference PrimaNotaService::_movimenti(const QString &uid)
{
    return Platform::store().collection(QStringLiteral("users/%1/prima_nota").arg(uid));
}

DocumentReference PrimaNotaService::_documentoSaldi(const QString &uid)
{
    return Platform::store().doc(QStringLiteral("users/%1/meta/prima_nota_saldi").arg(uid));
}

// ---------------------------------------------------------------- loading

QCoro::Task<QList<MovimentoPrimaNota>> PrimaNotaService::carica(int anno) const
{
    const auto uid = dati_utente::uid();
    if (!uid)
        co_return QList<MovimentoPrimaNota>();
    const QDateTime da(QDate(anno, 1, 1), QTime(0, 0));
    const QDateTime a(QDate(anno + 1, 1, 1), QTime(0, 0));
    const Query manuali = _movimenti(*uid)
                              .where(QStringLiteral("data"), FilterOp::GreaterOrEqual, da)
                              .where(QStringLiteral("data"), FilterOp::Less, a)
                              .orderBy(QStringLiteral("data"), false);

    // What the load reads, each source once: the register of issued
    // invoices (receivables and credit notes), the archive's issued records
    // through the receivables view and its received ones, every payment,
    // and the year's movements and F24 forms.
    struct Letto {
        FontiPrimaNota fonti;
        QuerySnapshot archivio;
        QuerySnapshot registro;
    };
    auto letto = std::make_shared<Letto>();
    auto g = std::make_shared<PrimaNotaGiunta>();
    g->mancanti = 6;
    const qint64 ms = kAttesaLetturaMs;
    const Query registro = AnagraficaService::_emesse(*uid).orderBy(QStringLiteral("data"), true);
    // All six start now and run together.
    primaNotaLettura<QList<MovimentoPrimaNota>>(
        primaNotaManuali(manuali), g, [letto](QList<MovimentoPrimaNota> v) { letto->fonti.manuali = std::move(v); }, ms,
        QStringLiteral("movimenti della prima nota"));
    primaNotaLettura<PrimaNotaIncassi>(
        primaNotaIncassi(IncassiService::_incassi(*uid), da, a), g,
        [letto](PrimaNotaIncassi v) {
            letto->fonti.incassiAnno = std::move(v.anno);
            letto->fonti.incassiTutti = std::move(v.nominano);
        },
        ms, QStringLiteral("incassi"));
    primaNotaLettura<QuerySnapshot>(
        primaNotaRegistro(registro), g, [letto](QuerySnapshot v) { letto->registro = std::move(v); }, ms,
        QStringLiteral("fatture emesse"));
    primaNotaLettura<QuerySnapshot>(
        primaNotaArchivioEmesse(*uid), g, [letto](QuerySnapshot v) { letto->archivio = std::move(v); }, ms,
        QStringLiteral("fatture emesse"));
    primaNotaLettura<QList<ScadenzaFattura>>(
        ScadenzarioService::instance().caricaPassiveUnaVolta(ms), g,
        [letto](QList<ScadenzaFattura> v) { letto->fonti.passive = std::move(v); }, ms,
        QStringLiteral("fatture ricevute"));
    primaNotaLettura<QList<F24Pagamento>>(
        primaNotaF24(anno), g, [letto](QList<F24Pagamento> v) { letto->fonti.f24 = std::move(v); }, ms,
        QStringLiteral("F24"));

    PrimaNotaAttesaGiunta attesa{g.get()};
    co_await attesa;
    if (g->errore)
        std::rethrow_exception(g->errore);
    // The receivables as their lists merge them: an invoice in both
    // sources once, with the register's values.
    std::tie(letto->fonti.emesse, letto->fonti.noteCredito) =
        primaNotaFattureEmesse(anno, letto->archivio, letto->registro);
    letto->archivio = {};
    letto->registro = {};
    co_return _componi(anno, letto->fonti);
}

QSet<std::pair<int, QString>> PrimaNotaService::_fattureCoperte(const QList<Incasso> &incassi)
{
    QSet<std::pair<int, QString>> out;
    for (const Incasso &i : incassi) {
        const QString numero = i.numeroFattura.value_or(QString()).trimmed();
        if (numero.isEmpty() || !i.dataNota)
            continue;
        out.insert({i.data.toLocalTime().date().year(), numero});
    }
    return out;
}

bool PrimaNotaService::_pagataNellAnno(const ScadenzaFattura &f, int anno)
{
    // The dates _righeFattura gives its rows, and nothing else.
    const auto nellAnno = [anno](const QDateTime &d) { return d.isValid() && d.toLocalTime().date().year() == anno; };
    const QDateTime dataSaldo = f.dataPagamento ? *f.dataPagamento : f.data;
    if (!f.acconti.isEmpty()) {
        double pagato = 0;
        for (const Acconto &a : f.acconti) {
            if (nellAnno(a.data))
                return true;
            pagato += std::fabs(a.importo);
        }
        return f.pagata && std::fabs(f.importo) - pagato > kPrimaNotaTolleranza && nellAnno(dataSaldo);
    }
    return f.pagata && nellAnno(dataSaldo);
}

QList<MovimentoPrimaNota> PrimaNotaService::_righeFattura(const ScadenzaFattura &f, bool emessa)
{
    const bool notaCredito = f.tipoDocumento.startsWith(QLatin1String("TD04"));
    const bool entrata = emessa != notaCredito;
    const QString numero = f.numero.value_or(QString()).trimmed();
    const QString descrizione =
        numero.isEmpty()
            ? f.controparte
            : (emessa ? QStringLiteral("Fattura") : QStringLiteral("Fornitore")) + QStringLiteral(" n. ") + numero +
                  QStringLiteral(" — ") + f.controparte;
    std::optional<QString> riferimento;
    if (!numero.isEmpty())
        riferimento = QStringLiteral("n. ") + numero;

    const auto riga = [&](const QString &id, const QDateTime &data, double importo, const QString &testo) {
        MovimentoPrimaNota m;
        m.id = id;
        m.data = data;
        m.descrizione = testo;
        m.importo = std::fabs(importo);
        m.entrata = entrata;
        m.origine = emessa ? OrigineMovimento::fatturaEmessa : OrigineMovimento::fatturaRicevuta;
        m.riferimentoId = f.id;
        m.riferimento = riferimento;
        return m;
    };
    const QDateTime dataSaldo = f.dataPagamento ? *f.dataPagamento : f.data;

    QList<MovimentoPrimaNota> out;
    if (!f.acconti.isEmpty()) {
        const bool numerati = f.acconti.size() >= 2;
        double pagato = 0;
        for (qsizetype n = 0; n < f.acconti.size(); ++n) {
            const Acconto &a = f.acconti[n];
            pagato += std::fabs(a.importo);
            out << riga(QStringLiteral("fat_%1_%2").arg(f.id).arg(n), a.data, a.importo,
                        numerati ? descrizione + QStringLiteral(" (acconto %1)").arg(n + 1) : descrizione);
        }
        // Marked paid with partial payments short of the total: the rest was
        // paid too, on the payment date.
        const double resto = std::fabs(f.importo) - pagato;
        if (f.pagata && resto > kPrimaNotaTolleranza)
            out << riga(QStringLiteral("fat_%1_saldo").arg(f.id), dataSaldo, arrotondaCentesimi(resto),
                        descrizione + QStringLiteral(" (saldo)"));
        return out;
    }
    if (!f.pagata)
        return out;
    out << riga(QStringLiteral("fat_") + f.id, dataSaldo, f.importo, descrizione);
    return out;
}

QList<MovimentoPrimaNota> PrimaNotaService::_componi(int anno, const FontiPrimaNota &fonti)
{
    QList<MovimentoPrimaNota> righe = fonti.manuali;

    for (const Incasso &i : fonti.incassiAnno) {
        MovimentoPrimaNota m;
        m.id = QStringLiteral("inc_") + i.id;
        m.data = i.data;
        const QString descrizione = i.descrizione.value_or(QString()).trimmed();
        m.descrizione = descrizione.isEmpty() ? QStringLiteral("Incasso ") + etichetteFonte.value(i.fonte) : descrizione;
        m.importo = std::fabs(i.importo);
        m.entrata = i.importo >= 0;
        m.contoId = i.fonte == FonteIncasso::contanti ? QStringLiteral("cassa") : QString();
        m.origine = OrigineMovimento::incasso;
        m.riferimentoId = i.id;
        const QString numero = i.numeroFattura.value_or(QString()).trimmed();
        if (!numero.isEmpty())
            m.riferimento = QStringLiteral("Fattura n. ") + numero;
        righe << m;
    }

    // An issued invoice whose money a payment already counts, by the
    // invoice's own year and number: no. 12 of 2024 is not no. 12 of 2025.
    QSet<std::pair<int, QString>> coperte = _fattureCoperte(fonti.incassiTutti);
    coperte.unite(_fattureCoperte(fonti.incassiAnno));
    for (const ScadenzaFattura &f : fonti.emesse) {
        const QString numero = f.numero.value_or(QString()).trimmed();
        if (!numero.isEmpty() && coperte.contains({f.data.toLocalTime().date().year(), numero}))
            continue;
        righe << _righeFattura(f, true);
    }
    for (const ScadenzaFattura &f : fonti.noteCredito)
        righe << _righeFattura(f, true);
    for (const ScadenzaFattura &f : fonti.passive)
        righe << _righeFattura(f, false);

    for (const F24Pagamento &f : fonti.f24) {
        if (!f.pagato)
            continue;
        MovimentoPrimaNota m;
        m.id = QStringLiteral("f24_") + f.id;
        m.data = f.data;
        m.descrizione = QStringLiteral("F24 — imposte e contributi");
        m.importo = std::fabs(f.totale);
        m.entrata = false;
        m.origine = OrigineMovimento::f24;
        m.riferimentoId = f.id;
        m.riferimento = QStringLiteral("F24 del ") + primaNotaData(f.data);
        righe << m;
    }

    righe.erase(std::remove_if(righe.begin(), righe.end(),
                               [anno](const MovimentoPrimaNota &m) {
                                   return !m.data.isValid() || m.data.toLocalTime().date().year() != anno;
                               }),
                righe.end());
    std::stable_sort(righe.begin(), righe.end(),
                     [](const MovimentoPrimaNota &x, const MovimentoPrimaNota &y) { return x.data < y.data; });
    return righe;
}

// ------------------------------------------------------------ computations

SaldiConti PrimaNotaService::saldiPerConto(const QList<MovimentoPrimaNota> &movimenti)
{
    SaldiConti out;
    for (const MovimentoPrimaNota &m : movimenti)
        out.aggiungi(m.contoId, m.importoConSegno());
    return out;
}

QList<RigaPrimaNota> PrimaNotaService::conSaldo(const QList<MovimentoPrimaNota> &movimenti, double saldoIniziale)
{
    QList<RigaPrimaNota> out;
    out.reserve(movimenti.size());
    double saldo = saldoIniziale;
    for (const MovimentoPrimaNota &m : movimenti) {
        saldo += m.importoConSegno();
        out << RigaPrimaNota{m, saldo};
    }
    return out;
}

TotaliPrimaNota PrimaNotaService::totali(const QList<MovimentoPrimaNota> &movimenti, double saldoIniziale)
{
    TotaliPrimaNota t;
    t.saldoIniziale = saldoIniziale;
    for (const MovimentoPrimaNota &m : movimenti) {
        if (m.entrata)
            t.entrate += m.importo;
        else
            t.uscite += m.importo;
    }
    return t;
}

// ------------------------------------------------------------ opening balances

SaldiConti PrimaNotaService::_saldiDaMappa(const QVariantMap &m)
{
    SaldiConti out;
    for (auto it = m.cbegin(); it != m.cend(); ++it) {
        const QString chiave = it.key() == kChiaveNonAttribuito ? QString() : it.key();
        out.insert(chiave, valori::numero(it.value()) ? it.value().toDouble() : 0.0);
    }
    return out;
}

QVariantMap PrimaNotaService::_mappaDaSaldi(const SaldiConti &s)
{
    QVariantMap out;
    for (const auto &[chiave, valore] : s.voci())
        out.insert(chiave.isEmpty() ? kChiaveNonAttribuito : chiave, valore);
    return out;
}

QCoro::Task<std::optional<SaldiConti>> PrimaNotaService::saldiApertura(int anno) const
{
    const auto uid = dati_utente::uid();
    if (!uid)
        co_return std::nullopt;
    const DocumentSnapshot doc = co_await withTimeout(primaNotaLeggiSaldi(_documentoSaldi(*uid)), kAttesaLetturaMs,
                                                      QStringLiteral("saldi iniziali"));
    if (!doc.exists())
        co_return std::nullopt;
    const QVariant v = doc.data().value(QString::number(anno));
    if (!valori::mappa(v))
        co_return std::nullopt;
    co_return _saldiDaMappa(v.toMap());
}

QCoro::Task<SaldiConti> PrimaNotaService::aperturaProposta(int anno) const
{
    const std::optional<SaldiConti> precedente = co_await saldiApertura(anno - 1);
    const QList<MovimentoPrimaNota> movimenti = co_await carica(anno - 1);
    const SaldiConti m = saldiPerConto(movimenti);
    SaldiConti out = precedente.value_or(SaldiConti());
    for (const auto &[chiave, valore] : m.voci())
        out.aggiungi(chiave, valore);
    co_return out;
}

QCoro::Task<void> PrimaNotaService::salvaSaldiApertura(int anno, SaldiConti saldi) const
{
    const QString uid = dati_utente::uidPerScrivere();
    // A deep merge: the account ids are keys of the year's map (literal,
    // dots included), never field paths.
    const QVariantMap dati{{QString::number(anno), _mappaDaSaldi(saldi)},
                           {QStringLiteral("updatedAt"), FieldValue::serverTimestamp()}};
    co_await _documentoSaldi(uid).set(dati, SetOptions::mergeAll());
}

// ------------------------------------------------------------ manual movements

QCoro::Task<void> PrimaNotaService::aggiungi(MovimentoPrimaNota movimento) const
{
    const QString uid = dati_utente::uidPerScrivere();
    co_await _movimenti(uid).add(movimento.toMap());
}

QCoro::Task<void> PrimaNotaService::aggiorna(QString id, MovimentoPrimaNota movimento) const
{
    const QString uid = dati_utente::uidPerScrivere();
    co_await dati_utente::docConId(_movimenti(uid), id).update(movimento.toUpdateMap());
}

QCoro::Task<void> PrimaNotaService::elimina(QString id) const
{
    const QString uid = dati_utente::uidPerScrivere();
    co_await dati_utente::docConId(_movimenti(uid), id).remove();
}

// ------------------------------------------------------------------ CSV

QString PrimaNotaService::_numeroCsv(double valore)
{
    double v = arrotondaCentesimi(valore);
    if (std::fabs(v) < kPrimaNotaTolleranza)
        v = 0; // never "-0,00"
    return QString::number(v, 'f', 2).replace(QLatin1Char('.'), QLatin1Char(','));
}

QString PrimaNotaService::_testoCsv(const QString &testo)
{
    QString t = testo;
    // A spreadsheet runs a cell that starts like a formula: keep it text.
    if (!t.isEmpty()) {
        const QChar c = t.front();
        if (c == QLatin1Char('=') || c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('@') ||
            c == QLatin1Char('\t') || c == QLatin1Char('\r'))
            t.prepend(QLatin1Char('\''));
    }
    t.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + t + QLatin1Char('"');
}

QString PrimaNotaService::csv(const QList<RigaPrimaNota> &righe, const std::function<QString(const QString &)> &nomeConto)
{
    QString out = QStringLiteral("Data;Descrizione;Conto;Origine;Riferimento;Entrata;Uscita;Saldo\n");
    for (const RigaPrimaNota &r : righe) {
        const MovimentoPrimaNota &m = r.movimento;
        const QStringList campi{_testoCsv(primaNotaData(m.data)),
                                _testoCsv(m.descrizione),
                                _testoCsv(nomeConto(m.contoId)),
                                _testoCsv(m.origineEtichetta()),
                                _testoCsv(m.riferimento.value_or(QString())),
                                m.entrata ? _numeroCsv(m.importo) : QString(),
                                m.entrata ? QString() : _numeroCsv(m.importo),
                                _numeroCsv(r.saldo)};
        out += campi.join(QLatin1Char(';'));
        out += QLatin1Char('\n');
    }
    return out;
}

QString PrimaNotaService::nomeFileCsv(int anno)
{
    return QStringLiteral("prima_nota_%1.csv").arg(anno);
}

QByteArray PrimaNotaService::byteCsv(const QString &testo)
{
    return QByteArray("\xEF\xBB\xBF") + testo.toUtf8();
}
