#include "services/fisco/rates_config.h"

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/platform.h"
#include "platform/store/document_store.h"
#include "utils/log_categorie.h"

#include <QDebug>

namespace {

// Owns the reference for as long as the read runs, even past a time-out.
QCoro::Task<DocumentSnapshot> leggiRatesConfig(DocumentReference ref)
{
    DocumentSnapshot snap = co_await ref.get();
    co_return snap;
}

QCoro::Task<DocumentSnapshot> leggiParametri()
{
    const DocumentReference ref = Platform::store().doc(QStringLiteral("app_config/forfettario_rates"));
    DocumentSnapshot snap = co_await withTimeout(leggiRatesConfig(ref), 6000, ref.path());
    co_return snap;
}

} // namespace

// ---------------------------------------------------------------- RatesService

RatesService &RatesService::instance()
{
    static RatesService s;
    return s;
}

void RatesService::reset()
{
    m_config = RatesConfig{};
    m_ultimoProblema.reset();
}

QCoro::Task<RatesConfig> RatesService::load()
{
    m_ultimoProblema.reset();
    std::optional<DocumentSnapshot> snap;
    QString errore;
    try {
        snap = co_await leggiParametri();
    } catch (const std::exception &e) {
        errore = errorText(e);
    } catch (...) {
        errore = QStringLiteral("errore sconosciuto");
    }
    _applica(snap, errore);
    // A copy: QCoro's co_return of an lvalue moves from it.
    RatesConfig inUso = m_config;
    co_return inUso;
}

void RatesService::_applica(const std::optional<DocumentSnapshot> &snap, QString errore)
{
    QString problema;
    if (errore.isEmpty() && snap && snap->exists()) {
        try {
            const RatesConfig letta = RatesConfig::fromMap(snap->data());
            const QStringList problemi = letta.problemi();
            if (problemi.isEmpty())
                m_config = letta;
            else
                problema = QStringLiteral("valori remoti scartati: ") + problemi.join(QStringLiteral("; "));
        } catch (const std::exception &e) {
            errore = errorText(e);
        }
    }
    if (!errore.isEmpty())
        problema = QStringLiteral("lettura app_config/forfettario_rates fallita: ") + errore;
    if (!problema.isEmpty()) {
        m_ultimoProblema = problema;
        qCWarning(lcFisco).noquote() << QStringLiteral("RatesService: ") + problema;
    }
}
