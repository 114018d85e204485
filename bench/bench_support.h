#pragma once
// What the benchmarks on a store of 20,000 invoices share: a signed-up user
// on a fresh local store, registered in Platform, the batched writes that
// fill it, and the peak-memory reading.
#include "auth/local_auth_engine.h"
#include "platform.h"
#include "store/document_store.h"
#include "store/local_store_engine.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace bench {

template <typename T>
T attendi(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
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
};

} // namespace bench
