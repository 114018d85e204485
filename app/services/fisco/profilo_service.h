#pragma once
// Reads, watches and saves the signed-in user's fiscal profile, the map
// field "profilo" of users/{uid}. Keeps no state. Without a signed-in user
// the reads give none, watch() ends at once and save() does nothing.
#include "app_export.h"
#include "models/profilo_fiscale.h"
#include "platform/stream.h"

#include <QCoro/QCoroTask>

#include <QStringList>

#include <optional>

class DocumentReference;

class VT_APP_EXPORT ProfiloService {
public:
    static ProfiloService &instance();

    // The strict read of the start-up gate (which retries it): the server
    // only, 20 s at most; every error reaches the caller.
    QCoro::Task<std::optional<ProfiloFiscale>> loadOrThrow();
    // The tolerant read of the screens: the server (10 s), then the store's
    // own fallback (5 s), then none. Never fails.
    QCoro::Task<std::optional<ProfiloFiscale>> load();
    // One value per change of the user document; a wrong-typed stored value
    // is an error event and the stream goes on.
    Stream<std::optional<ProfiloFiscale>> watch();
    // A merge write of all 25 keys: absent values clear the stored ones,
    // other keys of the document (and of the stored map) stay.
    QCoro::Task<void> save(ProfiloFiscale profilo);
    // The same write without the keys listed: their stored values stay
    // (the keys a form does not edit).
    QCoro::Task<void> save(ProfiloFiscale profilo, QStringList chiaviIntatte);

private:
    ProfiloService() = default;
    static std::optional<DocumentReference> _doc();
};
