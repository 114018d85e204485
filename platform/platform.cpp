#include "platform.h"

#include "error.h"
#include "store/document_store.h"

namespace {
struct Registry {
    std::shared_ptr<DocumentStore> store;
};
Registry &registry()
{
    static Registry r;
    return r;
}

[[noreturn]] void missing(const char *what)
{
    throw PlatformException(QStringLiteral("platform"), QStringLiteral("failed-precondition"),
                            QStringLiteral("nessun servizio registrato: %1").arg(QLatin1String(what)));
}
} // namespace

DocumentStore &Platform::store()
{
    if (!registry().store)
        missing("store");
    return *registry().store;
}

void Platform::setStore(std::shared_ptr<DocumentStore> store)
{
    registry().store = std::move(store);
}

void Platform::reset()
{
    registry() = Registry{};
}
