// The main window in a fresh process, on a data folder holding 20,000
// issued invoices (each a register entry with its payload and an archive
// mirror): the shell opens on its first page, and once that page has
// settled a click on "Scadenzario", "Fatture emesse" or the invoices'
// "Panoramica" is timed until the page shows its first rows (the
// schedule's cards, the list's rows, the hub's receivables figures); so is
// a customer's statement from its opening to its invoices. Each iteration
// starts the program anew (the bench runs itself with --finestra), so
// nothing is warm but the disk cache. Goals (wall time, median of the
// runs): first rows in under 300 ms, peak memory of the child (VmHWM) under
// 150 MB; with --fatture=200000, under 1 s and 400 MB; start-up of the child,
// from its launch to the shell drawn with its first page (goal: under
// 0.5 s, median of the runs), as shell_ms. The peak of the Scadenzario and of the issued
// invoices' list is also taken once the list has settled (the Scadenzario's
// answer whole and two seconds more; the list five seconds after its first
// page), as settled_MB, against the same memory goal: their first rows are
// not all they read.
#include "bench_support.h"
#include "clock.h"
#include "engines.h"
#include "settings.h"

#include "app/main.h"
#include "screens/accesso/home_shell_desktop.h"
#include "screens/fatture/estratto_cliente_screen.h"
#include "screens/fatture/fattura_dettaglio_screen.h"
#include "screens/fatture/fatture_hub_screen.h"
#include "screens/fatture/lista_documenti_view.h"
#include "screens/fatture/scadenzario_fatture_screen.h"
#include "services/cassa/prima_nota_vista.h"
#include "services/fatture/crediti_vista.h"

#include "bench_esito.h"

#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <QMouseEvent>
#include <QProcess>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

// The invoices seeded, over ten years (--fatture=N).
int kFattureFinestra = 20000;
// The goal of the start-up, from the launch to the shell drawn.
constexpr double kAvvioMs = 500;

// The data folder, laid out as the desktop program keeps it, with a
// signed-in user whose session the program finds at start.
struct CartellaFinestra {
    QTemporaryDir dir;
    QString uid;

    static CartellaFinestra &get()
    {
        static CartellaFinestra c;
        return c;
    }

    CartellaFinestra()
    {
        // Kept, to open the window on it by hand (--finestra FOLDER PAGE).
        if (qEnvironmentVariableIsSet("VT_FINESTRA_TIENI")) {
            dir.setAutoRemove(false);
            std::printf("cartella: %s\n", qPrintable(dir.path()));
        }
        LocalAuthOptions a;
        a.dataDir = dir.path();
        a.hashCost = QStringLiteral("min");
        a.serveLinks = false;
        auto auth = std::make_shared<LocalAuthEngine>(a);
        uid = bench::attendi(auth->createUserWithEmailAndPassword(QStringLiteral("bench@vantoro.it"),
                                                                  QStringLiteral("password-bench")))
                  .user.uid;
        auto engine = LocalStoreEngine::open(dir.filePath(QStringLiteral("store")));
        const QString u = uid;
        engine->setIdentity([u] { return u; });
        DocumentStore store(engine);
        const auto emesse = store.collection(QStringLiteral("users/%1/fatture_emesse").arg(uid));
        const auto fatture = store.collection(QStringLiteral("users/%1/fatture").arg(uid));
        QRandomGenerator rng(20260115u);
        for (int inizio = 0; inizio < kFattureFinestra; inizio += 500) {
            auto batch = store.batch();
            for (int n = inizio; n < std::min(kFattureFinestra, inizio + 500); ++n) {
                const QVariantMap r = bench::registroEmessa(
                    rng, n,
                    QDateTime(QDate(2017, 1, 1), QTime(9, 0)).addSecs(qint64(n) * (315360000 / kFattureFinestra)));
                batch.set(emesse.doc(QStringLiteral("r%1").arg(n, 6, 10, QLatin1Char('0'))), r);
                batch.set(fatture.doc(QStringLiteral("em_%1").arg(n, 6, 10, QLatin1Char('0'))),
                          bench::specchioArchivio(r));
            }
            bench::attendi(batch.commit());
        }
        // The receivables view (with its count by due date) and the
        // journal's views of the register and the archive were kept while
        // seeding: marked current, as a store that has always had them. Left
        // unmarked, their one-time rebuild (bench_ricostruzione_viste) would
        // run in the first child while its page is timed.
        bench::attendi(store.doc(crediti_vista::documentoStato(uid))
                           .set({{QStringLiteral("formato"), crediti_vista::kFormato},
                                 {QStringLiteral("scadenze"), crediti_vista::kFormatoScadenze}}));
        for (const auto fonte : {prima_nota_vista::Fonte::registro, prima_nota_vista::Fonte::archivio})
            bench::attendi(store.doc(prima_nota_vista::documentoStato(uid, fonte))
                               .set({{QStringLiteral("formato"), prima_nota_vista::kFormato}}));
        engine->close();
    }
};

// Runs the event loop until fatto() holds or limiteMs pass. Asked after
// each turn of the loop, which waits for events (a timer wakes it at least
// every 5 ms): a loop that never waits would keep the program's thread
// busy with the question.
template <typename F>
bool finestraFinche(F fatto, qint64 limiteMs)
{
    QElapsedTimer t;
    t.start();
    QTimer sveglia;
    sveglia.start(5);
    while (!fatto()) {
        if (t.elapsed() > limiteMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

int indiceVoce(const QString &etichetta, const QString &gruppo)
{
    const auto &dest = HomeShellDesktop::_dests();
    for (int i = 0; i < dest.size(); ++i)
        if (dest[i].label == etichetta && (gruppo.isEmpty() || dest[i].group == gruppo))
            return i;
    return -1;
}

// Clicks the first card or row of the page shown and waits for the
// invoice's detail.
void apriPrima(QWidget *finestra)
{
    QWidget *voce = nullptr;
    for (const char *nome : {"scadenzaCard", "listaDocumentiRiga"})
        if (!voce)
            voce = finestra->findChild<QWidget *>(QString::fromLatin1(nome));
    if (!voce)
        return;
    const QPointF punto(10, 10);
    QMouseEvent premi(QEvent::MouseButtonPress, punto, voce->mapToGlobal(punto), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent lascia(QEvent::MouseButtonRelease, punto, voce->mapToGlobal(punto), Qt::LeftButton, Qt::NoButton,
                       Qt::NoModifier);
    QApplication::sendEvent(voce, &premi);
    QApplication::sendEvent(voce, &lascia);
    finestraFinche([finestra] { return finestra->findChild<FatturaDettaglioScreen *>() != nullptr; }, 10000);
}

// The Scadenzario's settled invoices opened, as their toggle opens them, and
// the list scrolled to them, to look at them.
void mostraSaldate(QWidget *finestra)
{
    auto *s = finestra->findChild<ScadenzarioFattureScreen *>();
    auto *area = finestra->findChild<QScrollArea *>(QStringLiteral("scadenzarioScorri"));
    if (!s || !area)
        return;
    s->setMostraSaldate(true);
    finestraFinche([s] { return s->elenco().has_value(); }, 60000);
    QWidget *interruttore = nullptr;
    for (int i = 0; i < 200 && !interruttore; ++i) {
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        finestraFinche([] { return false; }, 20);
        interruttore = s->findChild<QWidget *>(QStringLiteral("scadenzarioSaldate"));
    }
    if (interruttore) {
        finestraFinche([] { return false; }, 100);
        area->verticalScrollBar()->setValue(interruttore->mapTo(area->widget(), QPoint()).y() - 200);
    }
}

// The issued invoices' list scrolled to its end `volte` times, as a wheel
// would, each time waiting for what that reads; then searched for cerca,
// when given. To look at it.
void scorriLista(QWidget *finestra, int volte, const QString &cerca)
{
    auto *l = finestra->findChild<ListaDocumentiView *>();
    auto *area = finestra->findChild<QScrollArea *>(QStringLiteral("listaDocumentiArea"));
    if (!l || !area)
        return;
    for (int i = 0; i < volte; ++i) {
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        finestraFinche([] { return false; }, 300);
    }
    if (!cerca.isEmpty()) {
        l->setRicerca(cerca);
        finestraFinche([l] { return !l->righeChieste() && !l->mostrati().isEmpty(); }, 60000);
    }
}

// The child: the program's engines on the folder, the main window with the
// shell, the click, the first rows. Prints "ms MB shell-ms" or a reason.
int finestraFiglio(const QString &cartella, const QString &destinazione, qint64 lancio)
{
    registraMotori(cartella);
    // The steps of the program's start that the shell relies on.
    Platform::initializeApp(BuildSettings::deploymentOptions());
    int esito = 1;
    {
        auto *shell = new HomeShellDesktop;
        auto *finestra = new vantoro::VantoroApp(shell);
        finestra->show();
        // The first page on screen, and a moment for it to settle, as a
        // user reads it before the click.
        finestraFinche([shell] { return shell->pagina() != nullptr; }, 60000);
        finestra->repaint();
        const double shellMs = double(QDateTime::currentMSecsSinceEpoch() - lancio);
        finestraFinche([] { return false; }, 1500);
        // What the click opens and how its first rows show.
        std::function<void()> apri;
        std::function<bool()> pronta;
        std::unique_ptr<EstrattoClienteScreen> estratto;
        if (destinazione == QLatin1String("estratto")) {
            // A customer's statement, as the customer's page opens it: the
            // invoices issued to one of the bench's 400 buyers.
            ClienteAnagrafica cliente;
            cliente.denominazione = QStringLiteral("Studio Bianchi 7 S.r.l.");
            cliente.piva = QStringLiteral("0%1").arg(1234567007, 10, 10, QLatin1Char('0'));
            apri = [&estratto, cliente] {
                estratto = std::make_unique<EstrattoClienteScreen>(cliente, false);
                estratto->resize(900, 860);
                estratto->show();
            };
            pronta = [&estratto] {
                const auto e = estratto->estratto();
                return e && !e->fatture.isEmpty();
            };
        } else {
            const bool scadenzario = destinazione == QLatin1String("scadenzario");
            const bool emesse = destinazione == QLatin1String("emesse");
            const int i = scadenzario ? indiceVoce(QStringLiteral("Scadenzario"), {})
                          : emesse    ? indiceVoce(QStringLiteral("Fatture emesse"), QStringLiteral("FATTURE"))
                                      : indiceVoce(QStringLiteral("Panoramica"), QStringLiteral("FATTURE"));
            if (QAbstractButton *voce = shell->voce(i))
                apri = [voce] { voce->click(); };
            pronta = [shell, scadenzario, emesse] {
                QWidget *p = shell->pagina();
                if (scadenzario) {
                    auto *s = qobject_cast<ScadenzarioFattureScreen *>(p);
                    return s && s->cardMostrate() > 0;
                }
                if (emesse) {
                    auto *l = qobject_cast<ListaDocumentiView *>(p);
                    return l && l->righeCostruite() > 0;
                }
                auto *card = p ? p->findChild<_ScadenzarioCard *>() : nullptr;
                return card && card->riepilogo().aperteIncassare > 0;
            };
        }
        if (!apri) {
            std::printf("voce non trovata\n");
        } else {
            QElapsedTimer t;
            t.start();
            apri();
            const bool pronte = finestraFinche(pronta, 60000);
            finestra->repaint();
            const double ms = double(t.nsecsElapsed()) / 1e6;
            if (pronte) {
                const double mb = bench::statusMb("VmHWM:");
                double dopo = mb;
                if (auto *s = qobject_cast<ScadenzarioFattureScreen *>(shell->pagina())) {
                    finestraFinche([s] { return s->elenco().has_value(); }, 60000);
                    finestraFinche([] { return false; }, 2000);
                    dopo = bench::statusMb("VmHWM:");
                } else if (qobject_cast<ListaDocumentiView *>(shell->pagina())) {
                    // Its first page, and whatever is read behind it.
                    finestraFinche([] { return false; }, 5000);
                    dopo = bench::statusMb("VmHWM:");
                }
                std::printf("%.2f %.2f %.2f %.2f\n", ms, mb, shellMs, dopo);
                esito = 0;
                // With VT_FINESTRA_APRI, the first invoice of the page opened
                // as a click opens it, to look at its detail.
                if (qEnvironmentVariableIsSet("VT_FINESTRA_APRI"))
                    apriPrima(finestra);
                if (qEnvironmentVariableIsSet("VT_FINESTRA_SALDATE"))
                    mostraSaldate(finestra);
                // With VT_FINESTRA_SCORRI=N (and VT_FINESTRA_CERCA), the list
                // of issued invoices scrolled (and searched).
                if (qEnvironmentVariableIsSet("VT_FINESTRA_SCORRI") || qEnvironmentVariableIsSet("VT_FINESTRA_CERCA"))
                    scorriLista(finestra, qEnvironmentVariableIntValue("VT_FINESTRA_SCORRI"),
                                qEnvironmentVariable("VT_FINESTRA_CERCA"));
                // On screen a while longer, to be looked at.
                const qint64 resta = qEnvironmentVariableIntValue("VT_FINESTRA_RESTA_MS");
                if (resta > 0)
                    finestraFinche([] { return false; }, resta);
            } else {
                std::printf("nessuna riga in 60 s\n");
            }
        }
        std::fflush(stdout);
        estratto.reset();
        delete finestra;
    }
    chiudiMotori();
    return esito;
}

// Each run in a fresh child; the median of the runs against the raw read of
// the register and the archive (x_grezza, read in this process before).
// Over a goal the benchmark fails.
void misuraFinestra(benchmark::State &state, const QString &destinazione)
{
    const CartellaFinestra &c = CartellaFinestra::get();
    const QString cartella = c.dir.path();
    const QString base = QStringLiteral("users/%1/").arg(c.uid);
    std::vector<double> grezze;
    for (int i = 0; i < 3; ++i)
        grezze.push_back(
            bench::letturaGrezzaMs(cartella + QStringLiteral("/store/vantoro.db"),
                                   {base + QStringLiteral("fatture_emesse"), base + QStringLiteral("fatture")}));
    double mb = 0;
    double dopoMb = 0;
    std::vector<double> shell;
    std::vector<double> tempi;
    for (auto _ : state) {
        QProcess figlio;
        figlio.setProcessChannelMode(QProcess::SeparateChannels);
        // The start-up is timed from the launch, the loading of the
        // program and its libraries included.
        figlio.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--finestra"), cartella, destinazione,
                                                               QString::number(QDateTime::currentMSecsSinceEpoch())});
        figlio.waitForFinished(180000);
        const QList<QByteArray> campi = figlio.readAllStandardOutput().trimmed().split('\n').last().split(' ');
        bool ok = false;
        const double ms = campi.value(0).toDouble(&ok);
        if (!ok || figlio.exitCode() != 0) {
            state.SkipWithError(campi.join(' ').constData());
            break;
        }
        state.SetIterationTime(ms / 1e3);
        tempi.push_back(ms);
        mb = std::max(mb, campi.value(1).toDouble());
        shell.push_back(campi.value(2).toDouble());
        dopoMb = std::max(dopoMb, campi.value(3).toDouble());
    }
    const double med = bench::mediana(tempi);
    state.counters["median_ms"] = med;
    state.counters["grezza_ms"] = bench::mediana(grezze);
    state.counters["x_grezza"] = med / std::max(0.001, bench::mediana(grezze));
    state.counters["peak_MB"] = mb;
    const double shellMs = bench::mediana(shell);
    state.counters["shell_ms"] = shellMs;
    if (destinazione == QLatin1String("scadenzario") || destinazione == QLatin1String("emesse"))
        state.counters["settled_MB"] = dopoMb;
    if (!tempi.empty()) {
        const bool grande = kFattureFinestra > 20000;
        bench::verificaObiettivi(state, bench::Obiettivi{grande ? 1000.0 : 300.0, 0, grande ? 400.0 : 150.0}, med, 0,
                                 std::max(mb, dopoMb));
        if (shellMs > kAvvioMs)
            state.SkipWithError(QStringLiteral("avvio sopra l'obiettivo: %1 ms (obiettivo %2 ms)")
                                    .arg(shellMs, 0, 'f', 0)
                                    .arg(kAvvioMs)
                                    .toUtf8()
                                    .constData());
    }
}

void BM_FinestraScadenzario(benchmark::State &state)
{
    misuraFinestra(state, QStringLiteral("scadenzario"));
}
BENCHMARK(BM_FinestraScadenzario)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FinestraEstrattoCliente(benchmark::State &state)
{
    misuraFinestra(state, QStringLiteral("estratto"));
}
BENCHMARK(BM_FinestraEstrattoCliente)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FinestraFattureEmesse(benchmark::State &state)
{
    misuraFinestra(state, QStringLiteral("emesse"));
}
BENCHMARK(BM_FinestraFattureEmesse)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FinestraPanoramicaFatture(benchmark::State &state)
{
    misuraFinestra(state, QStringLiteral("panoramica"));
}
BENCHMARK(BM_FinestraPanoramicaFatture)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    Clock::fissaFusoOrario();
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Italian, QLocale::Italy));
    if (argc == 5 && qstrcmp(argv[1], "--finestra") == 0)
        return finestraFiglio(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                              QByteArray(argv[4]).toLongLong());
    kFattureFinestra = bench::fattureDaArgomenti(&argc, argv, kFattureFinestra);
    benchmark::Initialize(&argc, argv);
    const int esito = bench::esegui();
    return esito;
}
