/*
 * Holds the process's single store: setInstance must fill the slot before instance is called.
 */
#include "admin_store.h"

#include "store_error.h"

namespace {
std::shared_ptr<DocumentStore> &slot()
{
    static std::shared_ptr<DocumentStore> s;
    return s;
}
} // namespace

DocumentStore &AdminStore::instance()
{
    if (!slot())
        store_error::raise(QStringLiteral("failed-precondition"),
                           QStringLiteral("Archivio dati del servizio non disponibile."));
    // The reference carries no ownership: a later setInstance may destroy the store behind it.
    return *slot();
}

void AdminStore::setInstance(std::shared_ptr<DocumentStore> store)
{
    slot() = std::move(store);
}

bool AdminStore::isSet()
{
    return slot() != nullptr;
}
