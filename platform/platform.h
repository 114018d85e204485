#pragma once
// The one registry of platform engines in the process. The host (or a test
// fixture) fills it at start-up; App reaches every service through it and
// never includes an engine's header. Each accessor throws PlatformException
// "platform/failed-precondition" when nothing is registered for it.
#include "platform_export.h"
#include "settings.h"

#include <memory>

class AppInfo;
class AuthClient;
class Biometrics;
class Clipboard;
class DocumentStore;
class FileDialogs;
class FunctionsClient;
class GoogleSignIn;
class Keychain;
class ObjectStorage;
class Preferences;
class Share;
class UrlOpener;

class VT_PLATFORM_EXPORT Platform {
public:
    // Hosted-style services.
    static DocumentStore &store();
    static void setStore(std::shared_ptr<DocumentStore> store);
    static AuthClient &auth();
    static void setAuth(std::shared_ptr<AuthClient> auth);
    static GoogleSignIn &googleSignIn();
    static void setGoogleSignIn(std::shared_ptr<GoogleSignIn> google);
    static FunctionsClient &functions();
    static void setFunctions(std::shared_ptr<FunctionsClient> functions);
    static ObjectStorage &objects();
    static void setObjects(std::shared_ptr<ObjectStorage> objects);

    // Device services.
    static Preferences &preferences();
    static void setPreferences(std::shared_ptr<Preferences> preferences);
    static Keychain &keychain();
    static void setKeychain(std::shared_ptr<Keychain> keychain);
    static Biometrics &biometrics();
    static void setBiometrics(std::shared_ptr<Biometrics> biometrics);
    static FileDialogs &fileDialogs();
    static void setFileDialogs(std::shared_ptr<FileDialogs> dialogs);
    static Clipboard &clipboard();
    static void setClipboard(std::shared_ptr<Clipboard> clipboard);
    static UrlOpener &urlOpener();
    static void setUrlOpener(std::shared_ptr<UrlOpener> opener);
    static Share &share();
    static void setShare(std::shared_ptr<Share> share);
    static AppInfo &appInfo();
    static void setAppInfo(std::shared_ptr<AppInfo> info);

    // The backend client's default app: checks that the store, the
    // authentication and the callables are registered and keeps the
    // deployment options. Throws "failed-precondition" otherwise.
    static void initializeApp(const DeploymentOptions &options);
    static bool isInitialized();
    static const DeploymentOptions &options();

    // Drops every registered engine (tests, shutdown), the services that use
    // others first and the store last. Also done when the application object
    // is destroyed, for engines still registered then.
    static void reset();
};
