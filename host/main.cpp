// The desktop program: registers the platform engines on the user's data
// folder, then hands over to App; it ends when the last window closes, and
// tears the engines down before the application object goes.
#include "app/main.h"
#include "applicazione.h"
#include "avvio_server.h"
#include "engines.h"
#include "finestra.h"
#include "gia_aperto.h"
#include "istanza_unica.h"
#include "utils/log_categorie.h"

#include "clock.h"
#include "error.h"
#include "spawn.h"
#include "store/pg/pg_server_config.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <csignal>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_segnali[2] = {-1, -1};

void suSegnale(int)
{
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(g_segnali[1], &c, 1);
}

// Ctrl+C in a terminal, or the session ending, closes the windows as the
// user would: the program then ends the ordinary way, its data closed in
// order, instead of dying with the store open.
void chiudiSuSegnale()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_segnali) != 0)
        return;
    auto *avviso = new QSocketNotifier(g_segnali[0], QSocketNotifier::Read, qApp);
    QObject::connect(avviso, &QSocketNotifier::activated, qApp, [] {
        char c = 0;
        [[maybe_unused]] const auto n = ::read(g_segnali[0], &c, 1);
        QApplication::closeAllWindows();
        QCoreApplication::quit();
    });
    struct sigaction azione = {};
    azione.sa_handler = suSegnale;
    sigemptyset(&azione.sa_mask);
    azione.sa_flags = SA_RESTART;
    for (int segnale : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(segnale, &azione, nullptr);
}

// Another window of Vantoro holds this data folder: it comes to the front
// and this program ends, or the user is told. The first program may still
// be starting: the request is tried again for a moment.
QCoro::Task<void> giaAperto(QString dataDir, QString motivo)
{
    qCWarning(lcAvvio).noquote() << motivo;
    const bool mostrata = co_await istanza_unica::chiediDiMostrarsi(dataDir);
    if (mostrata) {
        qCInfo(lcAvvio).noquote() << "Vantoro è già aperto: la sua finestra è in primo piano";
        // Queued: this may run before the event loop has started.
        QMetaObject::invokeMethod(
            qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
        co_return;
    }
    mostraGiaAperto(QStringLiteral("Vantoro è già aperto in un'altra finestra, ma non risponde. Chiudi "
                                   "l'altra finestra di Vantoro (o attendi che finisca) e riprova."));
}

// A folder set for the shared server: the engines wait for the server (or
// the user's choice of the local data), then the app starts as usual.
QCoro::Task<void> avviaSulServer(QString dataDir, PgServerConfig server)
{
    std::optional<QString> giaApertoMotivo;
    try {
        co_await avviaMotoriServer(dataDir, server);
    } catch (const PlatformException &e) {
        // New server settings saved: the program is starting again.
        if (e.code() == QLatin1String("cancelled"))
            co_return;
        if (e.code() != QLatin1String("already-open")) {
            vantoro::mostraErroreFatale(e.message().isEmpty() ? e.toString() : e.message());
            co_return;
        }
        giaApertoMotivo = e.message();
    }
    if (giaApertoMotivo) {
        co_await giaAperto(dataDir, *giaApertoMotivo);
        co_return;
    }
    istanza_unica::ascolta(dataDir, qApp);
    try {
        co_await vantoro::avvio();
    } catch (const std::exception &e) {
        vantoro::mostraErroreFatale(errorText(e));
    }
}

int avvia(int argc, char **argv)
{
    const QString dataDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(dataDir);
    QFile::setPermissions(dataDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    try {
        if (const std::optional<PgServerConfig> server = PgServerConfig::load(dataDir)) {
            spawn(avviaSulServer(dataDir, *server), lcAvvio());
            return QApplication::exec();
        }
        registraMotori(dataDir);
    } catch (const PlatformException &e) {
        if (e.code() == QLatin1String("already-open")) {
            spawn(giaAperto(dataDir, e.message()), lcAvvio());
            return QApplication::exec();
        }
        vantoro::mostraErroreFatale(e.message().isEmpty() ? e.toString() : e.message());
        return QApplication::exec();
    } catch (const std::exception &e) {
        vantoro::mostraErroreFatale(errorText(e));
        return QApplication::exec();
    }
    // Later starts on this folder call this window to the front.
    istanza_unica::ascolta(dataDir, qApp);
    return vantoro::main(argc, argv);
}

} // namespace

int main(int argc, char **argv)
{
    Clock::fissaFusoOrario();
    QApplication qapp(argc, argv);
    configuraApplicazione();
    ricordaFrameFinestra(qApp);
    chiudiSuSegnale();

    const int esito = avvia(argc, argv);
    // The window has closed; the application object still exists.
    chiudiMotori();
    // The settings asked for a new start (another engine): the new program
    // starts once this one has freed the data folder.
    if (qApp->property("vtRiavvia").toBool())
        QProcess::startDetached(QCoreApplication::applicationFilePath(), QCoreApplication::arguments().mid(1));
    return esito;
}
