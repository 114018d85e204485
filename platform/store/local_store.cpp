/*
 * Publishes one opened engine through two stores, ordinary and elevated, and later withdraws both.
 */
#include "local_store.h"

#include "admin_store.h"

#include "../platform.h"

std::shared_ptr<LocalStoreEngine> installLocalStore(const QString &folder, std::function<QString()> identity)
{
    auto engine = LocalStoreEngine::open(folder);
    // Set before registration, so neither store is reachable without the identity callback.
    engine->setIdentity(std::move(identity));
    Platform::setStore(std::make_shared<DocumentStore>(engine));
    AdminStore::setInstance(std::make_shared<DocumentStore>(engine->elevated()));
    return engine;
}

void uninstallLocalStore()
{
    // The engine outlives this while the installer's caller keeps the returned pointer.
    Platform::setStore(nullptr);
    AdminStore::setInstance(nullptr);
}
