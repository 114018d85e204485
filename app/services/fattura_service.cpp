#include "fattura_service.h"

#include "backend/fn_call.h"

#include "clock.h"
#include "error.h"

#include <cmath>

namespace {

[[noreturn]] void erroreTipo(const QString &chiave, const QVariant &v)
{
    throw PlatformException(QStringLiteral("fattura"), QStringLiteral("type-error"),
                            QStringLiteral("\"%1\" non è un numero (%2)").arg(chiave, QString::fromLatin1(v.typeName())));
}

// A whole number of a backend result: the fraction dropped, 0 when absent or null.
int intero(const QVariantMap &m, const QString &chiave)
{
    const QVariant v = m.value(chiave);
    if (!v.isValid() || v.isNull())
        return 0;
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return int(v.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        if (!std::isfinite(d))
            erroreTipo(chiave, v);
        return int(std::trunc(d));
    }
    default:
        erroreTipo(chiave, v);
    }
}

} // namespace

EsitoPassive EsitoPassive::fromResult(const QVariant &risultato)
{
    if (risultato.typeId() != QMetaType::QVariantMap)
        throw PlatformException(QStringLiteral("fattura"), QStringLiteral("type-error"),
                                QStringLiteral("risposta della sincronizzazione non valida"));
    const QVariantMap m = risultato.toMap();
    EsitoPassive e;
    e.ricevute = intero(m, QStringLiteral("ricevute"));
    const QVariant diag = m.value(QStringLiteral("diagnostica"));
    if (diag.isValid() && !diag.isNull()) {
        if (diag.typeId() != QMetaType::QVariantMap)
            throw PlatformException(QStringLiteral("fattura"), QStringLiteral("type-error"),
                                    QStringLiteral("\"diagnostica\" non è una mappa"));
        e.diagnostica = diag.toMap();
    }
    // Read now, so a wrong type fails the synchronisation rather than the message.
    e.ricevutiDaOpenapi();
    e.scartatiNonMiei();
    return e;
}

int EsitoPassive::ricevutiDaOpenapi() const
{
    return intero(diagnostica, QStringLiteral("ricevutiDaOpenapi"));
}

int EsitoPassive::scartatiNonMiei() const
{
    return intero(diagnostica, QStringLiteral("scartatiNonMiei"));
}

bool EsitoPassive::tuttoScartato() const
{
    return ricevute == 0 && ricevutiDaOpenapi() >= 1;
}

QString EsitoPassive::messaggio() const
{
    if (ricevute > 0)
        return QStringLiteral("%1 fatture ricevute sincronizzate ✓").arg(ricevute);
    if (ricevute < 0 || ricevutiDaOpenapi() < 1)
        return QStringLiteral("Nessuna nuova fattura ricevuta.");
    return QStringLiteral("Openapi ha restituito %1 documenti ma nessuno risulta intestato a te (%2 scartati). "
                          "Controlla la partita IVA nel profilo.")
        .arg(ricevutiDaOpenapi())
        .arg(scartatiNonMiei());
}

FatturaService &FatturaService::instance()
{
    static FatturaService s;
    return s;
}

QCoro::Task<EsitoPassive> FatturaService::sincronizzaPassive() const
{
    const QVariant risultato = co_await withTimeout(callFn(QStringLiteral("fatturePassiveSync"), QVariantMap{}),
                                                    kTimeoutPassiveMs, QStringLiteral("fatturePassiveSync"));
    co_return EsitoPassive::fromResult(risultato);
}
