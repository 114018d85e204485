#pragma once
// The local backend's way into the store: a DocumentStore over the same data
// that skips the access rules (it writes the keys only the backend writes,
// other users' documents, app_config ...). App never includes this header.
#include "document_store.h"

#include "../platform_export.h"

#include <memory>

class VT_PLATFORM_EXPORT AdminStore {
public:
    // Throws "failed-precondition" when none is registered.
    static DocumentStore &instance();
    static void setInstance(std::shared_ptr<DocumentStore> store);
    static bool isSet();
};
