#pragma once
// The one registry of platform engines in the process. The host (or a test
// fixture) fills it at start-up; App reaches every service through it and
// never includes an engine's header.
#include "platform_export.h"

#include <memory>

class DocumentStore;

class VT_PLATFORM_EXPORT Platform {
public:
    // Throws PlatformException "failed-precondition" when nothing is registered.
    static DocumentStore &store();
    static void setStore(std::shared_ptr<DocumentStore> store);

    // Drops every registered engine (tests, shutdown).
    static void reset();
};
