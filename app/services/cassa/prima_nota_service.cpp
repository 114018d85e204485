#include "services/cassa/prima_nota_service.h"

#include "models/valori.h"
#include "services/cassa/incassi_service.h"
#include "services/dati_utente.h"
#include "services/fatture/scadenzario_service.h"
#include "services/tasse/f24_service.h"
#include "utils/arrotondamento.h"

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/platform.h"
#include "platform/stream.h"

#include <QByteArray>
#include <QDate>
#include <QLocale>
#include <QTime>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <coroutine>
#include <exception>
#include <memory>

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

// One read of the load, within ms of the clock, into its field of fonti.
template <typename T>
QCoro::Task<void> primaNotaLettura(QCoro::Task<T> lettura, std::shared_ptr<PrimaNotaGiunta> g,
                                   std::shared_ptr<FontiPrimaNota> fonti, T FontiPrimaNota::*campo, qint64 ms,
                                   QString cosa)
{
    std::exception_ptr errore;
    try {
        T valore = co_await withTimeout(std::move(lettura), ms, cosa);
        (*fonti).*campo = std::move(valore);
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

// Every payment of the user, read once.
QCoro::Task<QList<Incasso>> primaNotaTuttiGliIncassi(CollectionReference incassi)
{
    const QuerySnapshot snap = co_await incassi.get();
    co_return dati_utente::converti<Incasso>(
        snap, [](const DocumentSnapshot &d) { return Incasso::fromDoc(d); }, "prima nota");
}

QCoro::Task<QList<Incasso>> primaNotaIncassiAnno(int anno)
{
    QList<Incasso> lista = co_await firstOf(IncassiService::instance().watchAnno(anno));
    co_return lista;
}

QCoro::Task<QList<ScadenzaFattura>> primaNotaNoteCredito()
{
    QList<ScadenzaFattura> lista = co_await firstOf(ScadenzarioService::instance().watchNoteCredito());
    co_return lista;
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

    auto fonti = std::make_shared<FontiPrimaNota>();
    auto g = std::make_shared<PrimaNotaGiunta>();
    g->mancanti = 7;
    const qint64 ms = kAttesaLetturaMs;
    // All seven start now and run together.
    primaNotaLettura(primaNotaManuali(manuali), g, fonti, &FontiPrimaNota::manuali, ms,
                     QStringLiteral("movimenti della prima nota"));
    primaNotaLettura(primaNotaIncassiAnno(anno), g, fonti, &FontiPrimaNota::incassiAnno, ms,
                     QStringLiteral("incassi dell'anno"));
    primaNotaLettura(primaNotaTuttiGliIncassi(IncassiService::_incassi(*uid)), g, fonti,
                     &FontiPrimaNota::incassiTutti, ms, QStringLiteral("incassi"));
    primaNotaLettura(ScadenzarioService::instance().caricaEmesseUnaVolta(ms), g, fonti, &FontiPrimaNota::emesse, ms,
                     QStringLiteral("fatture emesse"));
    primaNotaLettura(primaNotaNoteCredito(), g, fonti, &FontiPrimaNota::noteCredito, ms,
                     QStringLiteral("note di credito"));
    primaNotaLettura(ScadenzarioService::instance().caricaPassiveUnaVolta(ms), g, fonti, &FontiPrimaNota::passive,
                     ms, QStringLiteral("fatture ricevute"));
    primaNotaLettura(primaNotaF24(anno), g, fonti, &FontiPrimaNota::f24, ms, QStringLiteral("F24"));

    PrimaNotaAttesaGiunta attesa{g.get()};
    co_await attesa;
    if (g->errore)
        std::rethrow_exception(g->errore);
    co_return _componi(anno, *fonti);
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
