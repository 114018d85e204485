#pragma once
// Start-up of the embedded store for the host: opens the engine in folder
// (QStandardPaths::AppDataLocation in the program), wires the identity
// callback, registers the App's store with Platform and the elevated one
// with AdminStore. Throws what LocalStoreEngine::open throws; on
// "already-open" the host shows the message and quits.
#include "local_store_engine.h"

#include "../platform_export.h"

VT_PLATFORM_EXPORT std::shared_ptr<LocalStoreEngine> installLocalStore(const QString &folder,
                                                                       std::function<QString()> identity);
// Unregisters both stores (shutdown, tests).
VT_PLATFORM_EXPORT void uninstallLocalStore();
