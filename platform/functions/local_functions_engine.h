#pragma once
// The local backend: answers the callables in-process. Each call carries the
// caller's identity as a server would see it: the ID token the signed-in
// client hands over, verified by the auth engine. A uid inside the data is
// never trusted. Data and answers pass through JSON, as on the wire.
// Only the host and tests include this header (App goes through callFn).
#include "corpi_fattura_pa.h"
#include "functions_client.h"

#include <QHash>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class AuthClient;
class BackendObjects;
class DocumentStore;
class LocalAuthEngine;
class LocalObjectStorage;

// The outside services some callables forward to. Empty (the default): those
// callables answer "unavailable" without any request, so an engine built
// without them never touches the network. The host fills them from the
// build settings.
struct VT_PLATFORM_EXPORT LocalRemoteServices {
    QString viesUrl;        // VIES REST check endpoint
    QString companyBaseUrl; // company-data service; used only with a token
    QString companyToken;   // secret: never logged
    // The accounts whose courtesy e-mails the backend sends.
    QStringList courtesyEmailAllowList{};
    // The accounts that may use the vending-receipts sync.
    QStringList vendingSyncAllowList{};
    // The AI tax assistant's chat-completions endpoint; used only when all
    // three are set. The key is a secret: never logged, never built in.
    QString fiscoChatUrl{};
    QString fiscoChatModel{};
    QString fiscoChatKey{};
    // Without a key above: the data folder whose assistant settings
    // (FiscoChatSettings) are read at each question.
    QString fiscoChatDataDir{};

    static LocalRemoteServices fromBuildSettings();
};

// What the local backend reaches. The admin store writes with elevated
// rights (past the App's access rules); without one, AdminStore's. On the
// shared server the callables run here with the user's own rights instead:
// the admin store is the user's store, callerUid says who calls, and the
// per-user caches sit under users/{uid}.
struct LocalBackendServices {
    std::shared_ptr<LocalAuthEngine> authEngine; // verifies tokens, deletes accounts
    std::shared_ptr<AuthClient> authClient;      // the client whose token a call carries; default: authEngine
    std::shared_ptr<DocumentStore> adminStore;
    std::shared_ptr<LocalObjectStorage> objects;
    // Where the e-invoicing sandbox keeps its files; default: objects.
    std::shared_ptr<BackendObjects> backendObjects;
    // The caller's uid as a server vouched for it; when set it replaces the
    // ID token check. Throws a callable error when it cannot tell.
    std::function<QCoro::Task<std::optional<QString>>()> callerUid;
    // The VIES checks kept under users/{uid}/verifiche_vies, for an admin
    // store that is the user's own; otherwise under verifiche_vies/{uid},
    // out of the app's reach.
    bool cachesUnderUser = false;
    // The courtesy e-mails' folder; empty: the auth engine's.
    QString outboxFolder;
    LocalRemoteServices remote;
    // Reads a FatturaPA file (XML, signed .p7m, zip) into the invoice
    // payload; none when it holds no readable invoice. The host hands over
    // the application's reader; without one the invoice callables answer
    // without reading files back.
    std::function<std::optional<QVariantMap>(const QByteArray &)> lettoreFatturaPa;
    // The same for every invoice body of the file, in order, with each file
    // of an archive it did not read and why: "parseFattura" answers each
    // invoice and names the files not read. Without it, the first only.
    std::function<CorpiFatturaPa(const QByteArray &)> lettoreCorpiFatturaPa;
    // Reads an F24 PDF that carries text into the keys of "parseF24"
    // (tributi, totale, dataVersamento); none when the PDF holds no text.
    // The host hands over the application's reader; without one "parseF24"
    // answers "unavailable".
    std::function<std::optional<QVariantMap>(const QByteArray &)> lettoreF24;
};

// Who calls, and what the callable may reach.
struct CallContext {
    std::optional<QString> uid;
    std::optional<QString> email;
    const LocalBackendServices *services = nullptr;

    // The caller's uid; throws "unauthenticated" when nobody is signed in.
    QString requireUid() const;
    // The elevated store; throws "internal" when none is registered.
    DocumentStore &adminStore() const;
};

using CallableHandler = std::function<QCoro::Task<QVariant>(CallContext, QVariant)>;

class VT_PLATFORM_EXPORT LocalFunctionsEngine : public FunctionsClient {
public:
    // Registers every built-in callable.
    explicit LocalFunctionsEngine(LocalBackendServices services);
    ~LocalFunctionsEngine() override;

    QCoro::Task<QVariant> call(QString region, QString name, QVariant data, CallableOptions options) override;

    void registerCallable(const QString &name, CallableHandler handler);
    // Points the forwarding callables elsewhere (tests: a local server).
    void setRemoteServices(LocalRemoteServices remote) { m_services.remote = std::move(remote); }
    void setLettoreFatturaPa(std::function<std::optional<QVariantMap>(const QByteArray &)> lettore)
    {
        m_services.lettoreFatturaPa = std::move(lettore);
    }
    void setLettoreCorpiFatturaPa(std::function<CorpiFatturaPa(const QByteArray &)> lettore)
    {
        m_services.lettoreCorpiFatturaPa = std::move(lettore);
    }
    void setLettoreF24(std::function<std::optional<QVariantMap>(const QByteArray &)> lettore)
    {
        m_services.lettoreF24 = std::move(lettore);
    }
    // Documents are read here or not at all: nothing leaves the machine.
    bool leggeDocumentiInLocale() const override { return true; }
    // No reading service runs on this machine unless one is plugged in
    // (the tests' readers of receipts and certificates).
    bool haServizioLettura() const override { return m_servizioLettura; }
    void setServizioLettura(bool presente) { m_servizioLettura = presente; }

    static QString region() { return QStringLiteral("europe-west1"); }

private:
    LocalBackendServices m_services;
    QHash<QString, CallableHandler> m_handlers;
    bool m_servizioLettura = false;
};

// Every built-in callable, by subsystem (callables/*.cpp).
void registerAccountCallables(LocalFunctionsEngine &engine);
void registerFicCallables(LocalFunctionsEngine &engine);
void registerLookupCallables(LocalFunctionsEngine &engine);
void registerInvoiceCallables(LocalFunctionsEngine &engine);
void registerReadingCallables(LocalFunctionsEngine &engine);
void registerF24Callables(LocalFunctionsEngine &engine);
void registerCassaCallables(LocalFunctionsEngine &engine);
void registerCommercialistaCallables(LocalFunctionsEngine &engine);
void registerAssistenteCallables(LocalFunctionsEngine &engine);
