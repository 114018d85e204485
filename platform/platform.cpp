/*
 * Holds one process-wide set of engine pointers behind static accessors. A setter stores its
 * engine and makes sure the clean-up at application end is registered; a getter hands out a
 * reference, or throws when its slot is empty. The setters for the store, the authentication and
 * the callables have to run before initializeApp, which checks those three slots. Replacing or
 * dropping the store also advances a counter, which platformStoreGeneration gives to callers.
 */
#include "platform.h"
#include "store_generation.h"

#include "auth/auth_client.h"
#include "device/app_info.h"
#include "device/biometrics.h"
#include "device/clipboard.h"
#include "device/file_dialogs.h"
#include "device/keychain.h"
#include "device/preferences.h"
#include "device/share.h"
#include "device/url_opener.h"
#include "error.h"
#include "functions/functions_client.h"
#include "objects/object_storage.h"
#include "store/document_store.h"

#include <QCoreApplication>

namespace {
struct Registry {
    std::shared_ptr<DocumentStore> store;
    std::shared_ptr<AuthClient> auth;
    std::shared_ptr<GoogleSignIn> google;
    std::shared_ptr<FunctionsClient> functions;
    std::shared_ptr<ObjectStorage> objects;
    std::shared_ptr<Preferences> preferences;
    std::shared_ptr<Keychain> keychain;
    std::shared_ptr<Biometrics> biometrics;
    std::shared_ptr<FileDialogs> fileDialogs;
    std::shared_ptr<Clipboard> clipboard;
    std::shared_ptr<UrlOpener> urlOpener;
    std::shared_ptr<Share> share;
    std::shared_ptr<AppInfo> appInfo;
    bool initialized = false;
    DeploymentOptions options;
};
// Built on first use, so a setter can run at any point of start-up without depending on the order
// of static initialisation.
Registry &registry()
{
    static Registry r;
    return r;
}

// Engines still registered when the application object goes are dropped
// while it is being destroyed, not by the static registry after it (their
// databases would close once Qt's SQL layer is gone).
void dropAtApplicationEnd()
{
    // The initialiser of a local static runs once, so the routine is added a single time however
    // many setters are called; the comma expression only supplies a value to store.
    static const bool added = (qAddPostRoutine(&Platform::reset), true);
    Q_UNUSED(added);
}

[[noreturn]] void missing(const char *what)
{
    throw PlatformException(QStringLiteral("platform"), QStringLiteral("failed-precondition"),
                            QStringLiteral("nessun servizio registrato: %1").arg(QLatin1String(what)));
}

// The reference is borrowed from the registry: replacing the engine or calling reset can destroy
// it, so callers should not keep it across either.
template <typename T>
T &get(const std::shared_ptr<T> &p, const char *what)
{
    if (!p)
        missing(what);
    return *p;
}
} // namespace

// Generates one getter and setter pair per service; #getter turns the accessor's name into the
// text of the exception. The store is written out by hand below because its setter also has to
// advance the generation counter.
#define VT_SERVICE(Type, getter, setter, member)                                                                       \
    Type &Platform::getter()                                                                                           \
    {                                                                                                                  \
        return get(registry().member, #getter);                                                                        \
    }                                                                                                                  \
    void Platform::setter(std::shared_ptr<Type> v)                                                                     \
    {                                                                                                                  \
        dropAtApplicationEnd();                                                                                        \
        registry().member = std::move(v);                                                                              \
    }

namespace {
// Starts at 0 and goes up by one with each setStore and each reset. It lives outside Registry, so
// that reset, which assigns a fresh Registry, does not send it back to an earlier value.
quint64 &generazioneStore()
{
    static quint64 g = 0;
    return g;
}
} // namespace

DocumentStore &Platform::store()
{
    return get(registry().store, "store");
}
void Platform::setStore(std::shared_ptr<DocumentStore> v)
{
    dropAtApplicationEnd();
    registry().store = std::move(v);
    // Advances even when the same pointer, or a null one, is set: a changed number means the slot
    // was written, not that the engine differs.
    ++generazioneStore();
}
quint64 platformStoreGeneration()
{
    return generazioneStore();
}
VT_SERVICE(AuthClient, auth, setAuth, auth)
VT_SERVICE(GoogleSignIn, googleSignIn, setGoogleSignIn, google)
VT_SERVICE(FunctionsClient, functions, setFunctions, functions)
VT_SERVICE(ObjectStorage, objects, setObjects, objects)
VT_SERVICE(Preferences, preferences, setPreferences, preferences)
VT_SERVICE(Keychain, keychain, setKeychain, keychain)
VT_SERVICE(Biometrics, biometrics, setBiometrics, biometrics)
VT_SERVICE(FileDialogs, fileDialogs, setFileDialogs, fileDialogs)
VT_SERVICE(Clipboard, clipboard, setClipboard, clipboard)
VT_SERVICE(UrlOpener, urlOpener, setUrlOpener, urlOpener)
VT_SERVICE(Share, share, setShare, share)
VT_SERVICE(AppInfo, appInfo, setAppInfo, appInfo)

#undef VT_SERVICE

void Platform::initializeApp(const DeploymentOptions &options)
{
    // All three checks come before the first write, so a call that throws leaves the earlier
    // options and the initialised flag as they were.
    Registry &r = registry();
    if (!r.store)
        missing("store");
    if (!r.auth)
        missing("auth");
    if (!r.functions)
        missing("functions");
    r.options = options;
    r.initialized = true;
}

bool Platform::isInitialized()
{
    return registry().initialized;
}

const DeploymentOptions &Platform::options()
{
    return registry().options;
}

void Platform::reset()
{
    // From the services that use others to the ones they use: the callables'
    // backend (it holds the authentication and the objects), Google, the
    // authentication, the device services, the store last.
    Registry &r = registry();
    // Cleared first, so code that runs while the engines are being destroyed already sees the
    // platform as not initialised.
    r.initialized = false;
    // Each reset gives up the registry's share only; an engine that someone else still holds lives
    // on past this point.
    r.functions.reset();
    r.objects.reset();
    r.google.reset();
    r.auth.reset();
    r.preferences.reset();
    r.keychain.reset();
    r.biometrics.reset();
    r.fileDialogs.reset();
    r.clipboard.reset();
    r.urlOpener.reset();
    r.share.reset();
    r.appInfo.reset();
    r.store.reset();
    // The slots are empty by now; this assignment clears the deployment options too.
    r = Registry{};
    ++generazioneStore();
}
