#include "incasso.h"

#include "scadenza_fattura.h"
#include "valori.h"

#include "platform/store/document_store.h"

QDateTime Incasso::dataIgnota()
{
    return QDateTime::fromMSecsSinceEpoch(0).toLocalTime();
}

Incasso Incasso::fromDoc(const DocumentSnapshot &doc)
{
    return fromMap(doc.id(), doc.data());
}

namespace {
// The receivable view's date rule without its integer milliseconds, which
// the payments never held.
std::optional<QDateTime> leggiData(const QVariant &v)
{
    if (valori::numero(v))
        return std::nullopt;
    return ScadenzaFattura::_asDateOrNull(v);
}
} // namespace

Incasso Incasso::fromMap(const QString &id, const QVariantMap &m)
{
    Incasso i;
    i.id = id;
    i.importo = valori::doubleOpt(m, QStringLiteral("importo")).value_or(0.0);
    const auto data = leggiData(m.value(QStringLiteral("data")));
    i.dataNota = data.has_value();
    i.data = data.value_or(dataIgnota());
    i.numeroFattura = valori::testoOpt(m, QStringLiteral("numeroFattura"));
    return i;
}
