#pragma once
// The nightly import of vending-machine receipts from Corvela, which lives
// in the backend: the shared configuration document app_config/corvela_sync
// (written only by the backend) and the two callables that start an import
// and switch it on or off. No state.
#include "app_export.h"

#include "platform/stream.h"
#include "platform/testable.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

class VT_APP_EXPORT CorvelaSyncService {
public:
    static CorvelaSyncService &instance();

    // The document's data, live; none while it does not exist.
    Stream<std::optional<QVariantMap>> watch() const;
    // "corvelaSyncOra": {disattivato, importati}.
    QCoro::Task<QVariantMap> importaOra() const;
    // "corvelaSyncImposta" with {attivo}.
    QCoro::Task<void> imposta(bool attivo) const;

    // Whether the signed-in account sees the sync (the build's allow-list).
    static bool abilitato();

private:
    VT_TESTABLE(IncassiScreenTest);
    // Tests: replaces the build's allow-list (none restores it).
    static void _setAllowList(std::optional<QStringList> lista);
    CorvelaSyncService() = default;
};
