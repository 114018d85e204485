#pragma once
// The callables on the shared server. The privileged ones run inside the
// server as SECURITY DEFINER functions, found by name in a fixed table (see
// serverCallables); every other one runs on this machine as the embedded
// backend runs it, but with the signed-in account's own rights: its store is
// the account's store under the server's rules, its sandbox files are the
// account's objects, and the caller is the uid the server answers for the
// connection (never a token made here).
//
//   auto fn = std::make_shared<PgFunctionsEngine>([auth] { return auth->connection(); }, desktop);
//
// Failures are callable errors (plugin "firebase_functions"), as from any
// FunctionsClient.
#include "pg_connection.h"

#include "../../functions/functions_client.h"
#include "../../functions/local_functions_engine.h"
#include "../../platform_export.h"

#include <functional>
#include <memory>

class VT_PLATFORM_EXPORT PgFunctionsEngine : public FunctionsClient {
public:
    // The signed-in account's connection; null when nobody is signed in.
    using ConnectionSource = std::function<std::shared_ptr<PgConnection>()>;

    // desktop: what the callables run here reach (outside services, the
    // FatturaPA and F24 readers, the courtesy e-mails' folder); its store,
    // objects, auth and identity are replaced by the account's own.
    explicit PgFunctionsEngine(ConnectionSource connection, LocalBackendServices desktop = {});
    ~PgFunctionsEngine() override;

    QCoro::Task<QVariant> call(QString region, QString name, QVariant data, CallableOptions options) override;
    // Documents are read on this machine, as by the embedded backend.
    bool leggeDocumentiInLocale() const override { return true; }

    struct Impl;

private:
    std::shared_ptr<Impl> d;
};
