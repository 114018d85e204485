#include "services/cassa/prima_nota_service.h"

#include "models/valori.h"
#include "services/cassa/incassi_service.h"
#include "services/dati_utente.h"
#include "services/cassa/prima_nota_fatture.h"
#include "services/cassa/prima_nota_vista.h"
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

void primaNotaAvviso(const DocumentSnapshot &d, const std::exception &e)
{
    qWarning().noquote() << QStringLiteral("[prima nota] documento %1 ignorato: %2").arg(d.path(), errorText(e));
}

// The year's payments (a timestamp in the year), newest first, as the
// year's own query gives them: one row each.
QCoro::Task<QList<Incasso>> primaNotaIncassiAnno(Query query)
{
    const QuerySnapshot snap = co_await primaNotaPrimaRisposta(query);
    QList<Incasso> out;
    out.reserve(snap.size());
    for (const DocumentSnapshot &d : snap.docs) {
        try {
            out << Incasso::fromMap(d.id(), d.dataUncached());
        } catch (const std::exception &e) {
            primaNotaAvviso(d, e);
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const Incasso &x, const Incasso &y) { return x.data > y.data; });
    co_return out;
}

// The payments of any year that name an invoice (a text number, not
// blank): the invoices they settle. The query gives those whose number is
// text; the others are not read.
QCoro::Task<QList<Incasso>> primaNotaIncassiCheNominano(Query query)
{
    const QuerySnapshot snap = co_await primaNotaPrimaRisposta(query);
    QList<Incasso> out;
    for (const DocumentSnapshot &d : snap.docs) {
        if (d.get(QStringLiteral("numeroFattura")).toString().trimmed().isEmpty())
            continue;
        try {
            out << Incasso::fromMap(d.id(), d.dataUncached());
        } catch (const std::exception &e) {
            primaNotaAvviso(d, e);
        }
    }
    co_return out;
}

// Rows of the journal's view of a source, the view made current first.
QCoro::Task<QuerySnapshot> primaNotaVista(QString uid, prima_nota_vista::Fonte fonte, Query query)
{
    co_await prima_nota_vista::assicura(uid, fonte);
    QuerySnapshot snap = co_await primaNotaPrimaRisposta(query);
    co_return snap;
}

// [1 January da 00:00, 1 January a 00:00), local time.
Query primaNotaAnni(const Query &q, int da, int a)
{
    return q.where(QStringLiteral("data"), FilterOp::GreaterOrEqual, QDateTime(QDate(da, 1, 1), QTime(0, 0)))
        .where(QStringLiteral("data"), FilterOp::Less, QDateTime(QDate(a, 1, 1), QTime(0, 0)));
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
    using prima_nota_vista::Fonte;
    const auto uid = dati_utente::uid();
    if (!uid)
        co_return QList<MovimentoPrimaNota>();
    const Query manuali = primaNotaAnni(_movimenti(*uid), anno, anno + 1).orderBy(QStringLiteral("data"), false);
    const CollectionReference incassi = IncassiService::_incassi(*uid);
    const DocumentStore &store = Platform::store();

    // What the load reads, each source once: the year's movements, payments
    // and F24 forms, the payments that name an invoice, the received
    // invoices, and of the issued ones those paid in the year (rows of the
    // journal's view of the register and of the archive).
    struct Letto {
        FontiPrimaNota fonti;
        QuerySnapshot registro;
        QuerySnapshot archivio;
        QList<QuerySnapshot> chiaviRegistro;
        QList<QuerySnapshot> chiaviArchivio;
    };
    auto letto = std::make_shared<Letto>();
    const qint64 ms = kAttesaLetturaMs;
    {
        auto g = std::make_shared<PrimaNotaGiunta>();
        g->mancanti = 6;
        // All six start now and run together.
        primaNotaLettura<QList<MovimentoPrimaNota>>(
            primaNotaManuali(manuali), g, [letto](QList<MovimentoPrimaNota> v) { letto->fonti.manuali = std::move(v); },
            ms, QStringLiteral("movimenti della prima nota"));
        primaNotaLettura<QList<Incasso>>(
            primaNotaIncassiAnno(primaNotaAnni(incassi, anno, anno + 1)), g,
            [letto](QList<Incasso> v) { letto->fonti.incassiAnno = std::move(v); }, ms, QStringLiteral("incassi"));
        primaNotaLettura<QList<Incasso>>(
            primaNotaIncassiCheNominano(
                incassi.where(QStringLiteral("numeroFattura"), FilterOp::GreaterOrEqual, QString(QLatin1String("")))),
            g, [letto](QList<Incasso> v) { letto->fonti.incassiTutti = std::move(v); }, ms, QStringLiteral("incassi"));
        const auto vista = [&](Fonte fonte, QuerySnapshot Letto::*dove, const QString &cosa) {
            primaNotaLettura<QuerySnapshot>(
                primaNotaVista(*uid, fonte,
                               primaNotaAnni(store.collection(prima_nota_vista::collezionePagamenti(*uid, fonte)), anno,
                                             anno + 1)),
                g, [letto, dove](QuerySnapshot v) { (*letto).*dove = std::move(v); }, ms, cosa);
        };
        vista(Fonte::registro, &Letto::registro, QStringLiteral("fatture emesse"));
        vista(Fonte::archivio, &Letto::archivio, QStringLiteral("fatture"));
        primaNotaLettura<QList<F24Pagamento>>(
            primaNotaF24(anno), g, [letto](QList<F24Pagamento> v) { letto->fonti.f24 = std::move(v); }, ms,
            QStringLiteral("F24"));
        PrimaNotaAttesaGiunta attesa{g.get()};
        co_await attesa;
        if (g->errore)
            std::rethrow_exception(g->errore);
    }

    const prima_nota_fatture::Pagate pagate = prima_nota_fatture::pagate(letto->registro, letto->archivio);
    letto->registro = {};
    letto->archivio = {};
    // The receivables that share a key with one paid in the year: of its
    // invoice's year, read a run of years at a time.
    const QList<int> anni = prima_nota_fatture::anniChiavi(pagate);
    QList<std::pair<int, int>> tratti;
    for (const int a : anni) {
        if (!tratti.isEmpty() && tratti.last().second == a)
            tratti.last().second = a + 1;
        else
            tratti.append({a, a + 1});
    }
    if (!tratti.isEmpty()) {
        letto->chiaviRegistro.resize(tratti.size());
        letto->chiaviArchivio.resize(tratti.size());
        auto g = std::make_shared<PrimaNotaGiunta>();
        g->mancanti = int(tratti.size()) * 2;
        for (qsizetype i = 0; i < tratti.size(); ++i) {
            const auto [da, a] = tratti.at(i);
            for (const Fonte fonte : {Fonte::registro, Fonte::archivio}) {
                QList<QuerySnapshot> Letto::*dove = fonte == Fonte::registro ? &Letto::chiaviRegistro : &Letto::chiaviArchivio;
                primaNotaLettura<QuerySnapshot>(
                    primaNotaVista(*uid, fonte,
                                   primaNotaAnni(store.collection(prima_nota_vista::collezioneChiavi(*uid, fonte)), da, a)),
                    g, [letto, dove, i](QuerySnapshot v) { ((*letto).*dove)[i] = std::move(v); }, ms,
                    fonte == Fonte::registro ? QStringLiteral("fatture emesse") : QStringLiteral("fatture"));
            }
        }
        PrimaNotaAttesaGiunta attesa{g.get()};
        co_await attesa;
        if (g->errore)
            std::rethrow_exception(g->errore);
    }
    prima_nota_fatture::FattureAnno fatture =
        prima_nota_fatture::unisci(pagate, letto->chiaviRegistro, letto->chiaviArchivio);
    letto->chiaviRegistro.clear();
    letto->chiaviArchivio.clear();
    letto->fonti.emesse = std::move(fatture.emesse);
    letto->fonti.noteCredito = std::move(fatture.noteCredito);
    letto->fonti.passive = std::move(fatture.passive);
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
