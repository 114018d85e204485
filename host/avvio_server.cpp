#include "avvio_server.h"

#include "engines.h"
#include "server_auth.h"

#include "auth/desktop_google_sign_in.h"
#include "auth/pg_accounts.h"
#include "device/keychain.h"
#include "error.h"
#include "functions/functions_client.h"
#include "objects/object_storage.h"
#include "platform.h"
#include "platform/log_categorie.h"
#include "store/document_store.h"
#include "store/pg/pg_connection.h"
#include "store/pg/pg_functions_engine.h"
#include "store/pg/pg_object_storage.h"
#include "store/pg/pg_session.h"
#include "store/pg/pg_store_engine.h"

#include "screens/profilo/server_condiviso_screen.h"
#include "theme/vantoro_theme.h"
#include "widgets/glass.h"
#include "widgets/vt_dialog.h"
#include "widgets/vt_ui.h"

#include <QCoro/QCoroSignal>
#include <QDebug>
#include <QDir>
#include <QGuiApplication>
#include <QLockFile>
#include <QPointer>
#include <QPushButton>
#include <QRect>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace {

std::unique_ptr<QLockFile> g_cartellaServer;

// Connecting gives up after this long: the user gets the choice instead of
// a window that seems hung.
constexpr int kAttesaServerMs = 10000;

void prendiCartellaServer(const QString &dataDir)
{
    auto lock = std::make_unique<QLockFile>(QDir(dataDir).filePath(QStringLiteral("server.lock")));
    lock->setStaleLockTime(0); // only a dead owner frees the folder
    if (!lock->tryLock(0))
        throw PlatformException(QStringLiteral("platform"), QStringLiteral("already-open"),
                                QStringLiteral("Vantoro è già aperto su questa cartella dei dati (%1). Chiudi l'altra "
                                               "finestra di Vantoro e riprova.")
                                    .arg(QDir::toNativeSeparators(dataDir)));
    g_cartellaServer = std::move(lock);
}

QCoro::Task<QString> chiaveRegistrazione(PgServerConfig server)
{
    try {
        const std::optional<QString> k =
            co_await Platform::keychain().read(server.keychainKey(QStringLiteral("chiave")));
        if (k && !k->isEmpty())
            co_return *k;
    } catch (const PlatformException &e) {
        qCInfo(lcServer).noquote() << "portachiavi non disponibile:" << e.code();
    }
    co_return server.signUpKey;
}

// The "Server condiviso" page in the start-up window, until the user goes
// back (false) or saves, which starts the program again (true).
QCoro::Task<bool> mostraImpostazioniServer(QPointer<QWidget> finestra, QString dataDir)
{
    auto *pagina = new QWidget(finestra);
    pagina->setObjectName(QStringLiteral("serverImpostazioniPagina"));
    auto *colonna = new QVBoxLayout(pagina);
    auto *indietro = vtBottone(QStringLiteral("Indietro"), VtStileBottone::testo, pagina);
    indietro->setObjectName(QStringLiteral("serverImpostazioniIndietro"));
    colonna->addWidget(indietro, 0, Qt::AlignLeft);
    auto *schermo = new ServerCondivisoScreen(dataDir);
    colonna->addWidget(vtScorrevole(schermo), 1);
    pagina->setGeometry(finestra->rect());
    pagina->show();
    auto riparte = std::make_shared<bool>(false);
    // Saved: the program is about to start again on the new settings.
    QObject::connect(schermo, &ServerCondivisoScreen::riavvio, indietro, [riparte, indietro] {
        *riparte = true;
        indietro->click();
    });
    QPointer<QWidget> viva(pagina);
    co_await qCoro(indietro, &QPushButton::clicked);
    if (viva)
        viva->deleteLater();
    co_return *riparte;
}

} // namespace

void registraServiziServer(const QString &dataDir, const std::shared_ptr<AuthServerCondiviso> &auth)
{
    // Held weakly: the registry owns the authentication.
    std::weak_ptr<AuthServerCondiviso> weak = auth;
    const auto connessione = [weak]() -> std::shared_ptr<PgConnection> {
        const auto a = weak.lock();
        return a ? a->connessioneUtente() : nullptr;
    };
    Platform::setObjects(std::make_shared<PgObjectStorage>(connessione));
    LocalBackendServices desktop = serviziBackendDesktop();
    desktop.outboxFolder = QDir(dataDir).filePath(QStringLiteral("outbox"));
    desktop.remote.fiscoChatDataDir = dataDir;
    Platform::setFunctions(std::make_shared<PgFunctionsEngine>(connessione, std::move(desktop)));
}

void rilasciaCartellaServer()
{
    g_cartellaServer.reset();
}

QCoro::Task<void> registraMotoriServer(QString dataDir, PgServerConfig server)
{
    if (!g_cartellaServer)
        prendiCartellaServer(dataDir);
    const QString chiave = co_await chiaveRegistrazione(server);
    // A desktop with an account starts as the account: the sign-up role,
    // whose sessions the server keeps few and short, is not needed.
    const AccessoRicordato accesso = co_await accessoRicordato(server);
    std::shared_ptr<PgConnection> anonima;
    std::shared_ptr<PgConnection> conn;
    if (accesso.sessione) {
        conn = accesso.sessione->connection;
    } else {
        if (chiave.isEmpty())
            throw PlatformException(QStringLiteral("platform"), QStringLiteral("unauthenticated"),
                                    QStringLiteral("Manca la chiave di registrazione del server condiviso: "
                                                   "inseriscila in Profilo › Server condiviso."));
        QList<std::pair<QByteArray, QByteArray>> anonimo = server.params();
        anonimo.append({QByteArray("user"), pg_accounts::signUpRoleOf(server.dbname).toUtf8()});
        anonimo.append({QByteArray("password"), chiave.toUtf8()});
        try {
            anonima = co_await PgConnection::connectTo(anonimo, kAttesaServerMs);
        } catch (const PlatformException &e) {
            if (e.code() != QLatin1String("invalid-credential"))
                throw;
            throw PlatformException(QStringLiteral("platform"), QStringLiteral("unauthenticated"),
                                    QStringLiteral("Il server condiviso non accetta la chiave di registrazione di "
                                                   "questo computer: controllala in Profilo › Server condiviso."));
        }
        conn = anonima;
    }
    auto engine = std::make_shared<PgStoreEngine>(conn);
    co_await engine->start(); // the schema version first
    auto session = std::make_shared<PgSessionStore>(engine);
    Platform::setStore(std::make_shared<DocumentStore>(session));
    auto auth = std::make_shared<AuthServerCondiviso>(server, chiave, session, anonima);
    Platform::setAuth(auth);
    Platform::setGoogleSignIn(std::make_shared<DesktopGoogleSignIn>());
    registraServiziServer(dataDir, auth);
    auth->entratoAllAvvio(accesso);
}

QString titoloServerNonUsabile(const PlatformException &e)
{
    if (e.code() == QLatin1String("failed-precondition"))
        return QStringLiteral("Server condiviso da aggiornare");
    // The server answered, and refused: not "unreachable".
    if (e.message() == PgConnection::computerRefusedText())
        return QStringLiteral("Computer non abilitato sul server condiviso");
    if (e.code() == QLatin1String("unauthenticated") || e.code() == QLatin1String("invalid-credential"))
        return QStringLiteral("Chiave di registrazione da controllare");
    if (e.code() == QLatin1String("resource-exhausted"))
        return QStringLiteral("Server condiviso occupato");
    return QStringLiteral("Server condiviso non raggiungibile");
}

QCoro::Task<bool> avviaMotoriServer(QString dataDir, PgServerConfig server)
{
    registraServiziDispositivo(); // the keychain holds the key and the sign-in
    for (;;) {
        QString messaggio;
        QString titolo;
        try {
            co_await registraMotoriServer(dataDir, server);
            co_return true;
        } catch (const PlatformException &e) {
            // A server older than this build (updated by its administrator,
            // meanwhile the local data or other server settings) and a full
            // server ("too many connections", which frees up again) are cases
            // to retry too.
            if (e.code() != QLatin1String("failed-precondition") && e.code() != QLatin1String("unavailable") &&
                e.code() != QLatin1String("unauthenticated") && e.code() != QLatin1String("invalid-credential") &&
                e.code() != QLatin1String("resource-exhausted"))
                throw;
            messaggio = e.message();
            titolo = titoloServerNonUsabile(e);
        }
        qCWarning(lcServer).noquote() << messaggio;
        const std::optional<bool> riprova = co_await chiediRiprovaODatiLocali(messaggio, titolo, dataDir);
        if (!riprova)
            throw PlatformException(QStringLiteral("platform"), QStringLiteral("cancelled"),
                                    QStringLiteral("Vantoro riparte con le nuove impostazioni del server."));
        if (!*riprova)
            break;
    }
    // The local data of this folder, for this run; server.ini stays.
    rilasciaCartellaServer();
    registraMotoriLocali(dataDir);
    co_return false;
}

QCoro::Task<std::optional<bool>> chiediRiprovaODatiLocali(QString messaggio, QString titolo, QString dataDir)
{
    // The theme the main window would have installed.
    VtTheme::installa();
    auto *finestra = new GlassBackground;
    finestra->setObjectName(QStringLiteral("serverNonRaggiungibile"));
    finestra->setWindowTitle(QStringLiteral("Vantoro"));
    finestra->resize(600, 320);
    // In the middle of the screen, where the main window would have come.
    if (const QScreen *schermo = QGuiApplication::primaryScreen()) {
        QRect posto(QPoint(), finestra->size());
        posto.moveCenter(schermo->availableGeometry().center());
        finestra->move(posto.topLeft());
    }
    finestra->show();
    QPointer<GlassBackground> vivo(finestra);

    QVariant scelta;
    for (;;) {
        auto *dialogo = new VtDialog(finestra, titolo);
        dialogo->setObjectName(QStringLiteral("serverNonRaggiungibileDialogo"));
        dialogo->setTesto(messaggio + QStringLiteral("\n\nPuoi riprovare, controllare le impostazioni del server, "
                                                     "oppure lavorare per ora sui dati di questo computer: i dati del "
                                                     "server non cambiano."));
        dialogo->setChiudibileFuori(false);
        dialogo->aggiungiAzione(QStringLiteral("Impostazioni del server"), QVariant(QStringLiteral("impostazioni")),
                                VtStileBottone::testo, QStringLiteral("serverImpostazioni"));
        dialogo->aggiungiAzione(QStringLiteral("Usa i dati locali"), QVariant(false), VtStileBottone::testo,
                                QStringLiteral("serverDatiLocali"));
        dialogo->aggiungiAzione(QStringLiteral("Riprova"), QVariant(true), VtStileBottone::pieno,
                                QStringLiteral("serverRiprova"));
        // The window as tall as the message needs: a long one (a server to
        // update) is not cut short. Within the screen.
        {
            QWidget *pannello = dialogo->pannello();
            const int largo = std::min(560, finestra->width() - 80);
            const int serve =
                (pannello->hasHeightForWidth() ? pannello->heightForWidth(largo) : pannello->sizeHint().height()) + 48;
            int alto = std::max(320, serve);
            if (const QScreen *schermo = QGuiApplication::primaryScreen())
                alto = std::min(alto, schermo->availableGeometry().height());
            if (alto > finestra->height())
                finestra->resize(finestra->width(), alto);
        }
        scelta = co_await dialogo->run();
        if (!vivo || scelta.typeId() != QMetaType::QString)
            break;
        // The "Server condiviso" page over the window, with a way back.
        const bool riparte = co_await mostraImpostazioniServer(QPointer<QWidget>(vivo.data()), dataDir);
        if (riparte)
            co_return std::nullopt;
    }
    // Hidden before it goes: closing the last window would end the program.
    if (vivo) {
        vivo->hide();
        vivo->deleteLater();
    }
    co_return scelta.toBool();
}
