// The main window as a user meets it: the desktop program's engines on a
// data folder of ten years (N issued invoices, --fatture=N, 20,000 unless
// told: seven in ten in the register with their payload and archive mirror,
// the rest in the archive alone; N/10 received, N/4 payments, 100 F24 forms
// of the year, 2,000 journal rows, 400 customers), the shell opened on the
// dashboard, then a click from the dashboard to each page in turn and back.
// A 4 ms heartbeat on the window's thread gives the longest single event.
// Each run starts the program anew (the bench runs itself with --giro), so
// nothing is warm but the disk cache.
//
// Two starts: an ordinary one (the views the store keeps are current), and
// the first start after an update (none of them exists yet: the dashboard
// waits for their rebuild, with the progress dialog).
//
// Figures, each with its goal (over one the program exits 1):
// - avvio_ms: from the launch to the dashboard complete (every source
//   answered, the figures drawn): 300 ms at 20,000, 1 s at 200,000;
// - each page: from the click to its first content (no loading state left
//   on it), median of the runs: 300 ms at 20,000 (the analytics 200 ms),
//   1 s at 200,000; the dashboard again, from each page, the same;
// - blocco_avvio_ms, blocco_ms: the longest single event of the window's
//   thread from the shell's making to the dashboard complete, and over the
//   rest of the tour; blocco_<page>_ms, blocco_cruscotto_da_<page>_ms: the
//   same from the click on the page (on the dashboard) to the next click,
//   the time read on it included: 100 ms each;
// - picco_MB: the peak memory of the program (VmHWM): 150 MB at 20,000, 400
//   MB at 200,000.
// After an update the views of the whole store are rebuilt first, at the
// rebuilds' own pace: that start is held to blocco_ms and picco_MB alone,
// 250 MB at 20,000 and 600 MB at 200,000.
#include "bench_support.h"
#include "clock.h"
#include "engines.h"
#include "settings.h"

#include "app/main.h"
#include "models/cliente_anagrafica.h"
#include "models/profilo_fiscale.h"
#include "platform/store/derived_writes.h"
#include "screens/accesso/home_shell_desktop.h"
#include "screens/cruscotto/dashboard_screen.h"
#include "services/cassa/centri_vista.h"
#include "widgets/vt_spinner.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QRandomGenerator>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

int kFattureGiro = 20000;

// The pages the tour opens, by their entry in the shell (label, group).
struct VoceGiro {
    const char *etichetta;
    const char *gruppo;
    const char *nome; // as printed
};
const VoceGiro kVociGiro[] = {
    {"Panoramica", "FATTURE", "panoramica"},
    {"Fatture emesse", "FATTURE", "emesse"},
    {"Fatture ricevute", "FATTURE", "ricevute"},
    {"Anagrafica clienti", "FATTURE", "clienti"},
    {"Situazione", "", "situazione"},
    {"Incassi", "", "incassi"},
    {"Prima nota", "", "prima_nota"},
    {"Centri di costo", "", "centri"},
    {"Scadenzario", "", "scadenzario"},
    {"Riconciliazione", "", "riconciliazione"},
    {"Scadenze fiscali", "", "scadenze"},
};

bool grande()
{
    return kFattureGiro > 20000;
}

double obiettivoPaginaMs(const QString &nome)
{
    if (grande())
        return 1000;
    return nome == QLatin1String("situazione") ? 200 : 300;
}

// A data folder laid out as the desktop program keeps it, with a signed-in
// user whose session the program finds at start. With viste false, a store
// of an earlier version: its documents without any of the views' rows.
//
// VT_GIRO_CARTELLA=<folder>: the ordinary start's store is seeded there once
// and used again by later runs of the same size (seeding 200,000 takes
// minutes); the store after an update is always seeded anew.
struct CartellaGiro {
    QTemporaryDir temporanea;
    QString percorso;
    QString uid;

    const QString &path() const { return percorso; }
    QString filePath(const QString &nome) const { return QDir(percorso).filePath(nome); }

    explicit CartellaGiro(bool viste)
    {
        percorso = temporanea.path();
        const QString tenuta = qEnvironmentVariable("VT_GIRO_CARTELLA");
        if (viste && !tenuta.isEmpty()) {
            temporanea.remove();
            percorso = tenuta;
            QDir().mkpath(percorso);
            QFile segno(filePath(QStringLiteral("seminata")));
            if (segno.open(QIODevice::ReadOnly)) {
                const QList<QByteArray> campi = segno.readAll().trimmed().split(' ');
                if (campi.size() == 2 && campi[0].toInt() == kFattureGiro) {
                    uid = QString::fromUtf8(campi[1]);
                    std::printf("cartella già seminata: %s\n", qPrintable(percorso));
                    return;
                }
                std::printf("la cartella %s è di un'altra misura\n", qPrintable(percorso));
                std::exit(2);
            }
        }
        if (qEnvironmentVariableIsSet("VT_GIRO_TIENI")) {
            temporanea.setAutoRemove(false);
            std::printf("cartella: %s\n", qPrintable(percorso));
        }
        if (!viste)
            for (const char *nome : {"crediti", "prima_nota", "centri"})
                derived_writes::remove(QString::fromLatin1(nome));
        LocalAuthOptions a;
        a.dataDir = percorso;
        a.hashCost = QStringLiteral("min");
        a.serveLinks = false;
        auto auth = std::make_shared<LocalAuthEngine>(a);
        uid = bench::attendi(auth->createUserWithEmailAndPassword(QStringLiteral("bench@vantoro.it"),
                                                                  QStringLiteral("password-bench")))
                  .user.uid;
        auto engine = LocalStoreEngine::open(filePath(QStringLiteral("store")));
        const QString u = uid;
        engine->setIdentity([u] { return u; });
        auto store = std::make_shared<DocumentStore>(engine);
        Platform::setStore(store);
        semina(*store);
        if (viste) {
            // Written with each document: a store in use has them current.
            bench::attendi(crediti_vista::segna(uid));
            bench::attendi(prima_nota_vista::segna(uid, prima_nota_vista::Fonte::registro));
            bench::attendi(prima_nota_vista::segna(uid, prima_nota_vista::Fonte::archivio));
            bench::attendi(centri_vista::segna(uid));
        }
        Platform::reset();
        store.reset();
        engine->close();
        if (viste && !tenuta.isEmpty()) {
            QFile segno(filePath(QStringLiteral("seminata")));
            if (segno.open(QIODevice::WriteOnly))
                segno.write(QByteArray::number(kFattureGiro) + ' ' + uid.toUtf8());
        }
    }

    void semina(DocumentStore &store) const
    {
        const int anno = Clock::instance().today().year();
        QRandomGenerator rng(20261218u);
        const QString base = QStringLiteral("users/") + uid;
        const auto scrivi = [&store](int n, int blocco, const std::function<void(WriteBatch &, int)> &f) {
            for (int inizio = 0; inizio < n; inizio += blocco) {
                auto batch = store.batch();
                for (int i = inizio; i < std::min(n, inizio + blocco); ++i)
                    f(batch, i);
                bench::attendi(batch.commit());
            }
        };
        bench::attendi(store.doc(base).set(ProfiloFiscale().toMap()));
        const auto quando = [anno](int n) { return bench::StoreUtente::giornoDieciAnni(anno, n); };
        const int registro = kFattureGiro * 7 / 10;
        const int archivio = kFattureGiro - registro;
        scrivi(registro, 500, [&](WriteBatch &batch, int i) {
            const QVariantMap r = bench::registroEmessa(rng, i, quando(i));
            const QString id = QStringLiteral("e%1").arg(i, 6, 10, QLatin1Char('0'));
            batch.set(store.doc(base + QStringLiteral("/fatture_emesse/") + id), r);
            batch.set(store.doc(base + QStringLiteral("/fatture/") + id), bench::specchioArchivio(r));
        });
        scrivi(archivio + kFattureGiro / 10, 500, [&](WriteBatch &batch, int n) {
            QVariantMap r = bench::specchioArchivio(bench::registroEmessa(rng, registro + n, quando(n)));
            if (n >= archivio)
                r.insert(QStringLiteral("emessa"), false);
            r.insert(QStringLiteral("pagata"), n % 3 != 0);
            r.insert(QStringLiteral("scadenza"), quando(n).addDays(30));
            batch.set(store.doc(base + QStringLiteral("/fatture/a%1").arg(n, 6, 10, QLatin1Char('0'))), r);
        });
        const int incassi = kFattureGiro / 4;
        scrivi(incassi, 250, [&](WriteBatch &batch, int i) {
            const int n = i * 2;
            batch.set(
                store.doc(base + QStringLiteral("/incassi/i%1").arg(i, 6, 10, QLatin1Char('0'))),
                {{QStringLiteral("importo"), 20 + rng.bounded(200000) / 100.0},
                 {QStringLiteral("data"),
                  QDateTime(QDate(anno - 9, 1, 1), QTime(9, 0)).addSecs(qint64(i) * (315360000 / incassi))},
                 {QStringLiteral("numeroFattura"), QStringLiteral("%1/%2").arg(n + 1).arg(quando(n).date().year())}});
        });
        const QDateTime inizio(QDate(anno, 1, 1), QTime(9, 0));
        scrivi(100, 100, [&](WriteBatch &batch, int i) {
            const double totale = 100 + rng.bounded(300000) / 100.0;
            batch.set(store.doc(base + QStringLiteral("/f24/f%1").arg(i, 4, 10, QLatin1Char('0'))),
                      {{QStringLiteral("data"), inizio.addSecs(qint64(i) * 300000)},
                       {QStringLiteral("totale"), totale},
                       {QStringLiteral("tributi"),
                        QVariantList{QVariantMap{{QStringLiteral("codice"), QStringLiteral("1792")},
                                                 {QStringLiteral("sezione"), QStringLiteral("Erario")},
                                                 {QStringLiteral("anno"), QString::number(anno)},
                                                 {QStringLiteral("importo"), totale}}}},
                       {QStringLiteral("pagato"), i % 10 != 0}});
        });
        scrivi(2000, 500, [&](WriteBatch &batch, int n) {
            QVariantMap m{{QStringLiteral("importo"), 10 + n % 90},
                          {QStringLiteral("descrizione"), QStringLiteral("Spesa")}};
            // One in ten undated: the cost centres' view holds those.
            if (n % 10 != 0)
                m.insert(QStringLiteral("data"), quando(n));
            batch.set(store.doc(base + QStringLiteral("/prima_nota/p%1").arg(n, 5, 10, QLatin1Char('0'))), m);
        });
        scrivi(400, 400, [&](WriteBatch &batch, int n) {
            ClienteAnagrafica c;
            c.denominazione = QStringLiteral("Studio Bianchi %1 S.r.l.").arg(n);
            c.piva = QStringLiteral("0%1").arg(1234567000 + n, 10, 10, QLatin1Char('0'));
            c.comune = QStringLiteral("Milano");
            c.provincia = QStringLiteral("MI");
            batch.set(store.doc(base + QStringLiteral("/clienti_anagrafica/c%1").arg(n, 4, 10, QLatin1Char('0'))),
                      c.toMap());
        });
    }
};

// Runs the event loop until fatto() holds or limiteMs pass; a timer wakes
// the loop at least every 5 ms to ask.
template <typename F>
bool giroFinche(F fatto, qint64 limiteMs)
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

int indiceGiro(const QString &etichetta, const QString &gruppo)
{
    const auto &dest = HomeShellDesktop::_dests();
    for (int i = 0; i < dest.size(); ++i)
        if (dest[i].label == etichetta && (gruppo.isEmpty() || dest[i].group == gruppo))
            return i;
    return -1;
}

// A page has its first content once it is shown with no loading state left
// on it (a page just added to the shell is shown a turn of the loop later:
// until then its spinners are not visible either).
bool senzaAttesa(QWidget *pagina)
{
    if (!pagina->isVisible())
        return false;
    if (auto *d = qobject_cast<DashboardScreen *>(pagina))
        return d->completo() && d->body()->isVisible();
    for (VtSpinner *s : pagina->findChildren<VtSpinner *>())
        if (s->isVisible())
            return false;
    return true;
}

// The child: the program's engines on the folder, the window with the
// shell, the tour. Prints "nome ms" per page, then "avvio ms", "blocco ms",
// "picco MB"; or "errore <why>".
int giroFiglio(const QString &cartella, qint64 lancio)
{
    registraMotori(cartella);
    Platform::initializeApp(BuildSettings::deploymentOptions());
    bench::Battito battito;
    // The same, from each click to the next: which page held the window.
    bench::Battito passo;
    int esito = 0;
    const qint64 limite = grande() ? 300000 : 60000;
    {
        auto *shell = new HomeShellDesktop;
        auto *finestra = new vantoro::VantoroApp(shell);
        finestra->resize(1280, 860);
        finestra->show();
        const auto pronta = [shell](QWidget *prima) {
            return [shell, prima] {
                QWidget *p = shell->pagina();
                return p && p != prima && senzaAttesa(p);
            };
        };
        if (!giroFinche(pronta(nullptr), limite)) {
            std::printf("errore cruscotto incompleto\n");
            esito = 1;
        } else {
            finestra->repaint();
            std::printf("avvio %.2f\n", double(QDateTime::currentMSecsSinceEpoch() - lancio));
            // The start's longest event apart from the tour's.
            std::printf("blocco_avvio %.2f\n", battito.bloccoMs());
            battito.azzera();
        }
        const int cruscotto = indiceGiro(QStringLiteral("Salvadanaio"), {});
        // A moment on each page, as a user reads it: what it left for later
        // counts in the heartbeat too.
        const auto leggi = [] { giroFinche([] { return false; }, 700); };
        if (!esito)
            leggi();
        // VT_GIRO_PAGINE=<name,...>: the tour of those pages alone.
        const QStringList solo = qEnvironmentVariable("VT_GIRO_PAGINE").split(QLatin1Char(','), Qt::SkipEmptyParts);
        for (const VoceGiro &v : kVociGiro) {
            if (esito)
                break;
            if (!solo.isEmpty() && !solo.contains(QString::fromUtf8(v.nome)))
                continue;
            const int i = indiceGiro(QString::fromUtf8(v.etichetta), QString::fromUtf8(v.gruppo));
            QAbstractButton *voce = i >= 0 ? shell->voce(i) : nullptr;
            QAbstractButton *torna = cruscotto >= 0 ? shell->voce(cruscotto) : nullptr;
            if (!voce || !torna) {
                std::printf("errore voce %s non trovata\n", v.nome);
                esito = 1;
                break;
            }
            for (const bool andata : {true, false}) {
                QWidget *prima = shell->pagina();
                if (!andata)
                    std::printf("blocco_%s %.2f\n", v.nome, passo.bloccoMs());
                passo.azzera();
                QElapsedTimer t;
                t.start();
                (andata ? voce : torna)->click();
                if (!giroFinche(pronta(prima), limite)) {
                    std::printf("errore %s senza contenuto in %lld s\n", v.nome, limite / 1000);
                    esito = 1;
                    break;
                }
                finestra->repaint();
                std::printf("%s%s %.2f\n", andata ? "" : "cruscotto_da_", v.nome, double(t.nsecsElapsed()) / 1e6);
                std::fflush(stdout);
                if (qEnvironmentVariableIsSet("VT_GIRO_EVENTI"))
                    std::fprintf(stderr, "memoria %s%s: %.0f MB, picco %.0f MB\n", andata ? "" : "cruscotto_da_",
                                 v.nome, bench::statusMb("VmRSS:"), bench::statusMb("VmHWM:"));
                if (andata)
                    leggi();
            }
            leggi();
            std::printf("blocco_cruscotto_da_%s %.2f\n", v.nome, passo.bloccoMs());
        }
        std::printf("blocco %.2f\n", battito.bloccoMs());
        std::printf("picco %.2f\n", bench::statusMb("VmHWM:"));
        std::fflush(stdout);
        delete finestra;
    }
    chiudiMotori();
    return esito;
}

// The runs of one start, each in a fresh child on cartella; the figures of
// each (by name) gathered.
bool giri(const QString &cartella, int volte, std::map<std::string, std::vector<double>> *figure)
{
    for (int i = 0; i < volte; ++i) {
        QProcess figlio;
        figlio.setProcessChannelMode(QProcess::SeparateChannels);
        figlio.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--giro"), cartella, QString::number(QDateTime::currentMSecsSinceEpoch())});
        figlio.waitForFinished(grande() ? 3600000 : 600000);
        const QList<QByteArray> righe = figlio.readAllStandardOutput().trimmed().split('\n');
        for (const QByteArray &r : righe) {
            const QList<QByteArray> campi = r.split(' ');
            if (campi.value(0) == "errore") {
                std::printf("  %s\n", r.constData());
                return false;
            }
            bool ok = false;
            const double x = campi.value(1).toDouble(&ok);
            if (ok)
                (*figure)[campi.value(0).toStdString()].push_back(x);
        }
        if (figlio.exitStatus() != QProcess::NormalExit || figlio.exitCode() != 0) {
            std::printf("  il programma è finito male (%d)\n", figlio.exitCode());
            return false;
        }
    }
    return true;
}

// Prints each figure (its median; the peak and the block at their worst)
// against its goal; false when one is over.
bool confronta(const std::map<std::string, std::vector<double>> &figure, bool dopoAggiornamento)
{
    bool ok = true;
    const auto riga = [&ok](const std::string &nome, double valore, double obiettivo, const char *unita) {
        const bool sopra = valore > obiettivo;
        ok = ok && !sopra;
        std::printf("  %-28s %10.1f %s  (obiettivo %.0f %s)%s\n", nome.c_str(), valore, unita, obiettivo, unita,
                    sopra ? "  MANCATO" : "");
    };
    for (const auto &[nome, valori] : figure) {
        // After an update the whole store's views are rebuilt first, at the
        // rebuilds' own pace: that start is held to the heartbeat and the
        // memory alone.
        const bool blocco = nome.rfind("blocco", 0) == 0;
        if (dopoAggiornamento && !blocco && nome != "picco")
            continue;
        if (blocco)
            riga(nome + "_ms", *std::max_element(valori.begin(), valori.end()), 100, "ms");
        else if (nome == "picco")
            riga(nome + "_MB", *std::max_element(valori.begin(), valori.end()),
                 dopoAggiornamento ? (grande() ? 600 : 250) : (grande() ? 400 : 150), "MB");
        else if (nome == "avvio")
            riga(nome + "_ms", bench::mediana(valori), grande() ? 1000 : 300, "ms");
        else {
            const QString pagina = QString::fromStdString(nome).remove(QStringLiteral("cruscotto_da_"));
            const bool cruscotto = pagina.size() != qsizetype(nome.size());
            riga(nome + "_ms", bench::mediana(valori), cruscotto ? (grande() ? 1000 : 300) : obiettivoPaginaMs(pagina),
                 "ms");
        }
    }
    return ok;
}

// With VT_GIRO_EVENTI set, each event of the window's thread over 50 ms is
// told on stderr (receiver's class and name, event type): where a block is;
// and the memory after each page.
class ApplicazioneGiro : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject *o, QEvent *e) override
    {
        if (!m_racconta || m_livello > 0)
            return QApplication::notify(o, e);
        ++m_livello;
        QElapsedTimer t;
        t.start();
        const QByteArray classe = o->metaObject()->className();
        const QString nome = o->objectName();
        const int tipo = int(e->type());
        const bool esito = QApplication::notify(o, e);
        --m_livello;
        const qint64 ms = t.elapsed();
        if (ms > 50)
            std::fprintf(stderr, "evento %lld ms: %s '%s' tipo %d\n", ms, classe.constData(), qPrintable(nome), tipo);
        return esito;
    }

private:
    const bool m_racconta = qEnvironmentVariableIsSet("VT_GIRO_EVENTI");
    int m_livello = 0;
};

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    Clock::fissaFusoOrario();
    ApplicazioneGiro app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Italian, QLocale::Italy));
    kFattureGiro = bench::fattureDaArgomenti(&argc, argv, kFattureGiro);
    if (argc == 4 && qstrcmp(argv[1], "--giro") == 0) {
        // The child knows the size from the folder it is given.
        kFattureGiro = qEnvironmentVariableIntValue("VT_GIRO_FATTURE");
        return giroFiglio(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toLongLong());
    }
    qputenv("VT_GIRO_FATTURE", QByteArray::number(kFattureGiro));
    bool ok = true;
    {
        std::printf("Finestra, avvio ordinario: %d fatture\n", kFattureGiro);
        std::fflush(stdout);
        CartellaGiro cartella(true);
        std::map<std::string, std::vector<double>> figure;
        const bool fatti = giri(cartella.path(), grande() ? 1 : 3, &figure);
        ok = fatti && confronta(figure, false) && ok;
    }
    {
        std::printf("Finestra, primo avvio dopo un aggiornamento: %d fatture\n", kFattureGiro);
        std::fflush(stdout);
        CartellaGiro cartella(false);
        std::map<std::string, std::vector<double>> figure;
        const bool fatti = giri(cartella.path(), 1, &figure);
        ok = fatti && confronta(figure, true) && ok;
    }
    std::printf(ok ? "Tutti gli obiettivi raggiunti.\n" : "Obiettivi mancati.\n");
    return ok ? 0 : 1;
}
