#pragma once
// What the benchmarks on a store of 20,000 invoices share: a signed-up user
// on a fresh local store, registered in Platform, the batched writes that
// fill it (incoming payments and F24 forms among them), the year's queries,
// the timing of a screen's first frame, and the peak-memory reading.
#include "auth/local_auth_engine.h"
#include "bench_esito.h"
#include "clock.h"
#include "models/incasso.h"
#include "platform.h"
#include "services/cassa/prima_nota_vista.h"
#include "services/fatture/crediti_vista.h"
#include "store/document_store.h"
#include "store/local_store_engine.h"
#include "theme/vantoro_theme.h"
#include "widgets/vt_navigator.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QApplication>
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QLocale>
#include <QRandomGenerator>
#include <QStringList>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantMap>
#include <QWidget>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace bench {

namespace dettaglio {
// The task awaited with its failure caught: a task that throws never ends
// QCoro::waitFor's loop, which would hang the benchmark instead of failing it.
template <typename T>
QCoro::Task<void> attendiCatturando(QCoro::Task<T> task, std::optional<T> *esito, std::exception_ptr *errore)
{
    try {
        esito->emplace(co_await std::move(task));
    } catch (...) {
        *errore = std::current_exception();
    }
}

inline QCoro::Task<void> attendiCatturando(QCoro::Task<void> task, std::exception_ptr *errore)
{
    try {
        co_await std::move(task);
    } catch (...) {
        *errore = std::current_exception();
    }
}
} // namespace dettaglio

// Waits for task and gives its result; its failure is thrown here.
template <typename T>
T attendi(QCoro::Task<T> task)
{
    std::exception_ptr errore;
    if constexpr (std::is_void_v<T>) {
        QCoro::waitFor(dettaglio::attendiCatturando(std::move(task), &errore));
        if (errore)
            std::rethrow_exception(errore);
    } else {
        std::optional<T> esito;
        QCoro::waitFor(dettaglio::attendiCatturando(std::move(task), &esito, &errore));
        if (errore)
            std::rethrow_exception(errore);
        return std::move(*esito);
    }
}

// A figure of /proc/self/status ("VmHWM:" is the peak), in MB.
inline double statusMb(const char *key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

// Starts the peak (VmHWM) again from the present size, so that the peak a
// benchmark reports is its own and not the seeding's. The heap the seeding
// and the raw reads freed goes back to the system first: kept by the
// allocator, it would still count in the present size.
inline void azzeraPicco()
{
    malloc_trim(0);
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

// The number of invoices a benchmark seeds: --fatture=N among the arguments
// (taken out of them), else predefinito. The goals of a benchmark depend on
// it: each size runs in its own process, so peak memory is that size's own.
inline int fattureDaArgomenti(int *argc, char **argv, int predefinito)
{
    int n = predefinito;
    int scritti = 1;
    for (int i = 1; i < *argc; ++i) {
        if (std::strncmp(argv[i], "--fatture=", 10) == 0)
            n = std::atoi(argv[i] + 10);
        else
            argv[scritti++] = argv[i];
    }
    *argc = scritti;
    return n > 0 ? n : predefinito;
}

// The median of a list of figures.
inline double mediana(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// The whole of some collections read straight from SQLite on a connection of
// its own, with the engine's settings: every row stepped and its bytes
// touched, nothing decoded. Wall time in ms; righe, when given, the rows.
inline double letturaGrezzaMs(const QString &dataFile, const QStringList &collezioni, int *righe = nullptr)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(dataFile).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_exec(db, "PRAGMA cache_size = -16000;", nullptr, nullptr, nullptr);
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT d.name, d.version, d.data FROM colls c JOIN docs d ON d.coll = c.id WHERE c.path = ?",
                       -1, &s, nullptr);
    QElapsedTimer t;
    t.start();
    int n = 0;
    qint64 bytes = 0;
    for (const QString &c : collezioni) {
        const QByteArray path = c.toUtf8();
        sqlite3_reset(s);
        sqlite3_bind_text(s, 1, path.constData(), int(path.size()), SQLITE_TRANSIENT);
        while (sqlite3_step(s) == SQLITE_ROW) {
            bytes += sqlite3_column_bytes(s, 0) + sqlite3_column_int64(s, 1);
            const auto *p = static_cast<const unsigned char *>(sqlite3_column_blob(s, 2));
            const int size = sqlite3_column_bytes(s, 2);
            bytes += size ? p[0] + p[size - 1] : 0;
            ++n;
        }
    }
    benchmark::DoNotOptimize(bytes);
    const double ms = double(t.nsecsElapsed()) / 1e6;
    sqlite3_finalize(s);
    sqlite3_close(db);
    if (righe)
        *righe = n;
    return ms;
}

// An issued invoice's register entry as the issue writes it, with its
// payload (invoice n of the seeding, dated data).
inline QVariantMap registroEmessa(QRandomGenerator &rng, int n, const QDateTime &data)
{
    const auto s = [](const char *t) { return QString::fromUtf8(t); };
    const double imponibile = 50 + rng.bounded(500000) / 100.0;
    const double totale = imponibile * 1.22;
    const QString numero = QString::number(n + 1) + QLatin1Char('/') + QString::number(data.date().year());
    const QString piva = QStringLiteral("0%1").arg(1234567000 + rng.bounded(400), 10, 10, QLatin1Char('0'));
    QVariantList righe;
    for (int r = 0; r < 3; ++r)
        righe << QVariantMap{{s("descrizione"), s("Consulenza professionale, attività n. %1").arg(r + 1)},
                             {s("quantita"), 1},
                             {s("prezzoUnitario"), imponibile / 3},
                             {s("aliquota"), 22.0}};
    const QVariantMap payload{
        {s("numero"), numero},
        {s("tipoDocumento"), s("TD01")},
        {s("cessionario"), QVariantMap{{s("denominazione"), s("Studio Bianchi %1 S.r.l.").arg(rng.bounded(400))},
                                       {s("piva"), piva},
                                       {s("indirizzo"), s("Via Garibaldi 112")},
                                       {s("comune"), s("Milano")}}},
        {s("righe"), righe},
        {s("pagamento"), QVariantMap{{s("modalita"), s("MP05")},
                                     {s("iban"), s("IT60X0542811101000000123456")},
                                     {s("rate"), QVariantList{QVariantMap{{s("scadenza"), data.addDays(30)},
                                                                          {s("importo"), totale}}}}}},
    };
    return {{s("numero"), numero},
            {s("data"), data},
            {s("clienteNome"), s("Studio Bianchi S.r.l.")},
            {s("imponibile"), imponibile},
            {s("imposta"), imponibile * 0.22},
            {s("totale"), totale},
            {s("tipoDocumento"), s("TD01")},
            {s("stato"), s("emessa")},
            {s("pagata"), rng.bounded(10) < 8},
            {s("sdiStatus"), s("consegnata")},
            {s("payload"), payload}};
}

// The archive record that mirrors a register entry.
inline QVariantMap specchioArchivio(const QVariantMap &r)
{
    const auto s = [](const char *t) { return QString::fromUtf8(t); };
    return {{s("data"), r.value(s("data"))},
            {s("imponibile"), r.value(s("imponibile"))},
            {s("iva"), r.value(s("imposta"))},
            {s("importo"), r.value(s("totale"))},
            {s("numero"), r.value(s("numero"))},
            {s("emessa"), true},
            {s("controparteNome"), r.value(s("clienteNome"))}};
}

// The signed-in user's local store, in a temporary folder.
struct StoreUtente {
    QTemporaryDir dir;
    std::shared_ptr<LocalAuthEngine> auth;
    std::shared_ptr<LocalStoreEngine> engine;
    std::shared_ptr<DocumentStore> store;
    QString uid;

    StoreUtente()
    {
        LocalAuthOptions a;
        a.dataDir = dir.filePath(QStringLiteral("auth"));
        a.hashCost = QStringLiteral("min");
        a.serveLinks = false;
        auth = std::make_shared<LocalAuthEngine>(a);
        uid = attendi(auth->createUserWithEmailAndPassword(QStringLiteral("bench@vantoro.it"),
                                                           QStringLiteral("password-bench")))
                  .user.uid;
        engine = LocalStoreEngine::open(dir.filePath(QStringLiteral("store")));
        const QString u = uid;
        engine->setIdentity([u] { return u; });
        store = std::make_shared<DocumentStore>(engine);
        Platform::setStore(store);
        Platform::setAuth(auth);
    }

    // The receivables view was written with each seeded document: a store
    // in use has it marked current, so no rebuild runs while timing.
    void segnaVistaCrediti() const { attendi(crediti_vista::segna(uid)); }

    // So were the journal's views of the register and the archive: their
    // one-time rebuild (bench_ricostruzione_viste) does not run while timing.
    void segnaVistePrimaNota() const
    {
        attendi(prima_nota_vista::segna(uid, prima_nota_vista::Fonte::registro));
        attendi(prima_nota_vista::segna(uid, prima_nota_vista::Fonte::archivio));
    }

    // The day of the n-th invoice over the ten years up to anno.
    static QDateTime giornoDieciAnni(int anno, int n)
    {
        return QDateTime(QDate(anno - n % 10, 1, 1).addDays(n % 365), QTime(10, 0));
    }

    // n register invoices over the ten years up to anno, each with its
    // archive mirror (e000000…), in batches of 500.
    void seminaEmesseDieciAnni(QRandomGenerator &rng, int n, int anno) const
    {
        const QString base = QStringLiteral("users/") + uid;
        semina(n, 500, [&](WriteBatch &batch, int i) {
            const QVariantMap r = registroEmessa(rng, i, giornoDieciAnni(anno, i));
            const QString id = QStringLiteral("e%1").arg(i, 6, 10, QLatin1Char('0'));
            batch.set(store->doc(base + QStringLiteral("/fatture_emesse/") + id), r);
            batch.set(store->doc(base + QStringLiteral("/fatture/") + id), specchioArchivio(r));
        });
    }

    // Writes n documents in batches of blocco: scrivi(batch, i) adds the i-th.
    void semina(int n, int blocco, const std::function<void(WriteBatch &, int)> &scrivi) const
    {
        for (int inizio = 0; inizio < n; inizio += blocco) {
            auto batch = store->batch();
            for (int i = inizio; i < std::min(n, inizio + blocco); ++i)
                scrivi(batch, i);
            attendi(batch.commit());
        }
    }

    // n incoming payments from inizio, passo seconds apart, in batches of
    // 250: a random amount each, and the invoice number numero(i).
    void seminaIncassi(QRandomGenerator &rng, int n, const QDateTime &inizio, qint64 passo,
                       const std::function<QString(int)> &numero) const
    {
        const auto incassi = store->collection(QStringLiteral("users/%1/incassi").arg(uid));
        semina(n, 250, [&](WriteBatch &batch, int i) {
            batch.set(incassi.doc(QStringLiteral("i%1").arg(i, 5, 10, QLatin1Char('0'))),
                      {{QStringLiteral("importo"), 20 + rng.bounded(200000) / 100.0},
                       {QStringLiteral("data"), inizio.addSecs(qint64(i) * passo)},
                       {QStringLiteral("numeroFattura"), numero(i)}});
        });
    }

    // n F24 forms in one batch: forma(i) is the i-th.
    void seminaF24(int n, const std::function<QVariantMap(int)> &forma) const
    {
        const auto f24 = store->collection(QStringLiteral("users/%1/f24").arg(uid));
        semina(n, n, [&](WriteBatch &batch, int i) {
            batch.set(f24.doc(QStringLiteral("f%1").arg(i, 4, 10, QLatin1Char('0'))), forma(i));
        });
    }

    // The rows of the calendar year anno of each collection, newest first, as
    // the screens ask for them: how many in all.
    QCoro::Task<int> righeAnno(QStringList collezioni, int anno) const
    {
        const QDateTime da(QDate(anno, 1, 1), QTime(0, 0));
        const QDateTime a(QDate(anno + 1, 1, 1), QTime(0, 0));
        int n = 0;
        for (const QString &c : collezioni) {
            const auto snap = co_await store->collection(QStringLiteral("users/%1/%2").arg(uid, c))
                                  .where(QStringLiteral("data"), FilterOp::GreaterOrEqual, da)
                                  .where(QStringLiteral("data"), FilterOp::Less, a)
                                  .orderBy(QStringLiteral("data"), true)
                                  .get();
            n += int(snap.docs.size());
        }
        co_return n;
    }
};

// The same payments in memory: the same random amounts, drawn in the same
// order; numero, when given, numbers their invoices.
inline QList<Incasso> incassiInMemoria(QRandomGenerator &rng, int n, const QDateTime &inizio, qint64 passo,
                                       const std::function<QString(int)> &numero = {})
{
    QList<Incasso> incassi;
    for (int i = 0; i < n; ++i) {
        Incasso x;
        x.importo = 20 + rng.bounded(200000) / 100.0;
        x.data = inizio.addSecs(qint64(i) * passo);
        x.dataNota = true;
        if (numero)
            x.numeroFattura = numero(i);
        incassi << x;
    }
    return incassi;
}

// The window's thread's heartbeat: a timer every 4 ms, as long as it lives.
// The longest gap between two beats (or from the last beat to now) is the
// longest the thread was held by one piece of work.
class Battito {
public:
    Battito()
    {
        m_cuore.setInterval(4);
        m_cuore.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_cuore, &QTimer::timeout, [this] {
            const qint64 ora = m_orologio.nsecsElapsed();
            m_massimo = std::max(m_massimo, ora - m_ultimo);
            m_ultimo = ora;
        });
        m_orologio.start();
        m_cuore.start();
    }
    double bloccoMs() const { return double(std::max(m_massimo, m_orologio.nsecsElapsed() - m_ultimo)) / 1e6; }
    void azzera()
    {
        m_ultimo = m_orologio.nsecsElapsed();
        m_massimo = 0;
    }

private:
    QElapsedTimer m_orologio;
    QTimer m_cuore;
    qint64 m_ultimo = 0;
    qint64 m_massimo = 0;
};

// Whether the widgets a screen discarded while building are deleted inside
// the timed span.
enum class Rimandati { inclusi, esclusi };

// The goals of a screen: its first frame (median wall time), and, when set,
// the longest the UI thread may be held by one event and the peak memory.
struct Obiettivi {
    double ms = 300;
    double bloccoMs = 0;
    double piccoMb = 0;
};

// Fails the benchmark when a median, a block or the peak is over its goal;
// the message carries the counters, which a failed benchmark does not print.
inline void verificaObiettivi(benchmark::State &state, const Obiettivi &o, double ms, double bloccoMs, double piccoMb)
{
    QString motivo;
    if (ms > o.ms)
        motivo = QStringLiteral("sopra l'obiettivo: %1 ms (obiettivo %2 ms)").arg(ms, 0, 'f', 0).arg(o.ms);
    else if (o.bloccoMs > 0 && bloccoMs > o.bloccoMs)
        motivo = QStringLiteral("thread dell'interfaccia fermo %1 ms (obiettivo %2 ms)")
                     .arg(bloccoMs, 0, 'f', 0)
                     .arg(o.bloccoMs);
    else if (o.piccoMb > 0 && piccoMb > o.piccoMb)
        motivo = QStringLiteral("picco di memoria %1 MB (obiettivo %2 MB)").arg(piccoMb, 0, 'f', 0).arg(o.piccoMb);
    if (motivo.isEmpty())
        return;
    for (auto it = state.counters.cbegin(); it != state.counters.cend(); ++it)
        motivo += QStringLiteral("; %1=%2").arg(QString::fromStdString(it->first)).arg(double(it->second), 0, 'f', 2);
    state.SkipWithError(motivo.toUtf8().constData());
}

// Opens the screen crea() makes in a 1280x860 window with a navigator and
// times it (wall clock) until pronto(screen) (60 s at most; a screen never
// ready skips with errore). Before the runs, with no screen open and no
// event pending, baseMs() times the store's own reading of the same rows
// three times: query_ms (the median), and the ratio of the screen's median
// to it, x_query. blocco_ms is the longest the UI thread stayed in one pass
// of the event loop. Over a goal, the benchmark fails.
template <typename S>
void misuraPrimoFotogramma(benchmark::State &state, const std::function<S *()> &crea,
                           const std::function<bool(S *)> &pronto, const char *errore,
                           const std::function<double()> &baseMs, Rimandati rimandati, Obiettivi obiettivi = {})
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    std::vector<double> basi;
    for (int i = 0; i < 3; ++i)
        basi.push_back(baseMs());
    const double base = mediana(basi);
    azzeraPicco();
    std::vector<double> tempi;
    double blocco = 0;
    for (auto _ : state) {
        // What the last run's screen left to delete as it closed, and what
        // it handed to workers to free, goes first: in the program it goes
        // as soon as that screen is left. Kept, it held its live queries,
        // and this run's read shared their documents.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThreadPool::globalInstance()->waitForDone();
        QWidget finestra;
        finestra.resize(1280, 860);
        auto *l = new QVBoxLayout(&finestra);
        l->setContentsMargins(0, 0, 0, 0);
        auto *nav = new VtNavigator;
        l->addWidget(nav);
        finestra.show();
        QElapsedTimer t;
        t.start();
        qint64 passo = 0;
        S *schermo = crea();
        nav->setRoot(schermo);
        blocco = std::max(blocco, double(t.nsecsElapsed() - passo) / 1e6);
        while (!pronto(schermo) && t.elapsed() < 60000) {
            passo = t.nsecsElapsed();
            QCoreApplication::processEvents();
            blocco = std::max(blocco, double(t.nsecsElapsed() - passo) / 1e6);
        }
        passo = t.nsecsElapsed();
        if (rimandati == Rimandati::inclusi)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        finestra.repaint();
        blocco = std::max(blocco, double(t.nsecsElapsed() - passo) / 1e6);
        const double ms = double(t.nsecsElapsed()) / 1e6;
        state.SetIterationTime(ms / 1e3);
        tempi.push_back(ms);
        state.PauseTiming();
        if (!pronto(schermo)) {
            // The timer stays paused: a skipped run may not resume it.
            state.SkipWithError(errore);
            break;
        }
        // What the screen left for later (a layout, a deferred build)
        // holds the UI thread too.
        QElapsedTimer dopo;
        for (int i = 0; i < 20; ++i) {
            dopo.start();
            QCoreApplication::processEvents();
            blocco = std::max(blocco, double(dopo.nsecsElapsed()) / 1e6);
        }
        state.ResumeTiming();
    }
    const double med = mediana(tempi);
    const double picco = statusMb("VmHWM:");
    state.counters["median_ms"] = med;
    state.counters["query_ms"] = base;
    state.counters["x_query"] = base > 0 ? med / base : 0;
    state.counters["blocco_ms"] = blocco;
    state.counters["peak_MB"] = picco;
    verificaObiettivi(state, obiettivi, med, blocco, picco);
}

// The time of one call of leggi, in ms.
inline double millisecondiDi(const std::function<QCoro::Task<int>()> &leggi)
{
    QElapsedTimer t;
    t.start();
    benchmark::DoNotOptimize(attendi(leggi()));
    return double(t.nsecsElapsed()) / 1e6;
}

// The main of a screen benchmark: offscreen unless told otherwise, the time
// zone, locale and theme set as the program sets them, *fatture (when given)
// read from --fatture=N; exits 1 when a benchmark failed.
inline int eseguiSchermi(int argc, char **argv, int *fatture = nullptr)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The zone named as the program names it: the C library keeps it.
    Clock::fissaFusoOrario();
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Italian, QLocale::Italy));
    VtTheme::installa();
    if (fatture)
        *fatture = fattureDaArgomenti(&argc, argv, *fatture);
    benchmark::Initialize(&argc, argv);
    const int esito = esegui();
    Platform::reset();
    return esito;
}

} // namespace bench
