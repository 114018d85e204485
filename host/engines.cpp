#include "engines.h"
#include "avvio_server.h"

#include "auth/desktop_google_sign_in.h"
#include "auth/local_auth_engine.h"
#include "device/desktop_devices.h"
#include "error.h"
#include "functions/local_functions_engine.h"
#include "objects/local_object_storage.h"
#include "platform.h"
#include "store/local_store.h"
#include "store/pg/pg_server_config.h"

#include "services/backend/indici_store.h"
#include "services/fatture/fattura_xml_import_service.h"
#include "services/tasse/lettore_f24.h"

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QWidget>

namespace {
// Held weakly: the registry owns the engine, this only closes it at the end.
std::weak_ptr<LocalStoreEngine> g_store;
} // namespace

void registraServiziDispositivo()
{
    Platform::setPreferences(std::make_shared<SettingsPreferences>());
    Platform::setKeychain(std::make_shared<SystemKeychain>());
    Platform::setBiometrics(std::make_shared<UnavailableBiometrics>());
    Platform::setFileDialogs(std::make_shared<DesktopFileDialogs>());
    Platform::setClipboard(std::make_shared<DesktopClipboard>());
    Platform::setUrlOpener(std::make_shared<DesktopUrlOpener>());
    Platform::setShare(std::make_shared<DesktopShare>());
    Platform::setAppInfo(std::make_shared<PackagedAppInfo>());
}

LocalBackendServices serviziBackendDesktop()
{
    LocalBackendServices backend;
    backend.remote = LocalRemoteServices::fromBuildSettings();
    // The invoice sandbox reads FatturaPA files back with the app's own reader.
    backend.lettoreFatturaPa = [](const QByteArray &bytes) {
        return FatturaXmlImportService::instance().payloadDaBytes(bytes);
    };
    // "parseFattura" answers every invoice of a file that holds several, and
    // names each file of an archive it did not read.
    backend.lettoreCorpiFatturaPa = [](const QByteArray &bytes) {
        return FatturaXmlImportService::instance().leggiFile(bytes);
    };
    // F24 PDFs that carry text are read here too, by the app's reader.
    backend.lettoreF24 = [](const QByteArray &bytes) { return LettoreF24::leggi(bytes); };
    return backend;
}

void registraMotori(const QString &dataDir)
{
    // A folder set up for the shared server is started by avviaMotoriServer,
    // which waits for the server; a wrong server.ini stops here with its own
    // message.
    if (PgServerConfig::load(dataDir))
        throw PlatformException(
            QStringLiteral("platform"), QStringLiteral("failed-precondition"),
            QStringLiteral("Questa cartella dei dati è impostata per il server condiviso (file server.ini): "
                           "si apre collegandosi al server."));
    registraMotoriLocali(dataDir);
}

void registraMotoriLocali(const QString &dataDir)
{
    const QDir data(dataDir);

    registraIndiciStore();
    // The store first: its lock keeps a second instance off this folder.
    // Its access rules ask the authentication engine who is signed in.
    auto signedIn = std::make_shared<std::weak_ptr<LocalAuthEngine>>();
    g_store = installLocalStore(data.filePath(QStringLiteral("store")), [signedIn]() -> QString {
        const auto a = signedIn->lock();
        const auto user = a ? a->currentUser() : std::nullopt;
        return user ? user->uid : QString();
    });

    LocalAuthOptions authOptions;
    authOptions.dataDir = dataDir;
    auto auth = std::make_shared<LocalAuthEngine>(authOptions);
    *signedIn = auth;
    Platform::setAuth(auth);
    Platform::setGoogleSignIn(std::make_shared<DesktopGoogleSignIn>());

    std::weak_ptr<LocalAuthEngine> weakAuth = auth;
    const auto signedInUid = [weakAuth]() -> std::optional<QString> {
        const auto a = weakAuth.lock();
        const auto user = a ? a->currentUser() : std::nullopt;
        return user ? std::optional<QString>(user->uid) : std::nullopt;
    };
    auto objects = std::make_shared<LocalObjectStorage>(data.filePath(QStringLiteral("objects")), signedInUid);
    Platform::setObjects(objects);

    LocalBackendServices backend = serviziBackendDesktop();
    backend.remote.fiscoChatDataDir = dataDir;
    backend.authEngine = auth;
    backend.objects = objects;
    Platform::setFunctions(std::make_shared<LocalFunctionsEngine>(backend));

    registraServiziDispositivo();
}

void chiudiMotori()
{
    // Windows closed with WA_DeleteOnClose go now, with their subscriptions
    // to the engines; any left open go too.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QList<QPointer<QWidget>> finestre;
    for (QWidget *w : QApplication::topLevelWidgets())
        finestre.append(w);
    for (const QPointer<QWidget> &w : std::as_const(finestre))
        delete w.data(); // null when a window above it took it along
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    const auto store = g_store.lock();
    uninstallLocalStore();
    Platform::reset(); // in order: see Platform::reset
    rilasciaCartellaServer();
    if (store)
        store->close();
    g_store.reset();
}
