#pragma once
// The tax parameters in use: the built-in set of the record (RatesConfig,
// models/parametri_fiscali.h) can be replaced once per run by the shared
// configuration document app_config/forfettario_rates, taken whole or not at all.
#include "app_export.h"
#include "models/parametri_fiscali.h"
#include "platform/testable.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

class DocumentSnapshot;

// Holds the one RatesConfig in use for the whole process.
class VT_APP_EXPORT RatesService {
public:
    static RatesService &instance();

    // Reads app_config/forfettario_rates (6 s at most) and returns the record
    // in use afterwards. Never fails: a missing, invalid or unreadable
    // document keeps the record in use and sets ultimoProblema.
    QCoro::Task<RatesConfig> load();

    const RatesConfig &config() const { return m_config; }

    // Back to the built-in set (tests).
    void reset();

private:
    VT_TESTABLE(RatesServiceTest);
    // The text of the last discarded or failed load, or none.
    const std::optional<QString> &ultimoProblema() const { return m_ultimoProblema; }
    RatesService() = default;
    // Takes a read document (or the read's error) into the record in use.
    void _applica(const std::optional<DocumentSnapshot> &snap, QString errore);

    RatesConfig m_config;
    std::optional<QString> m_ultimoProblema;
};
