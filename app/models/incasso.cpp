/*
 * Converts incoming payments between stored maps and Incasso, and decides which of them the user
 * may change. Reading goes from fromDoc to fromMap, which falls back to defaults for an unknown
 * source or an unreadable date but lets a wrongly typed amount, text or flag throw. Both writers
 * start from datiIncasso, so a new stored field belongs there and in fromMap.
 */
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
std::optional<QDateTime> leggiDataIncasso(const QVariant &v)
{
    if (valori::numero(v))
        return std::nullopt;
    return ScadenzaFattura::asDateOrNull(v);
}

QVariantMap datiIncasso(const Incasso &i)
{
    // Neither the id nor dataNota is included, as neither is part of the stored document.
    return {
        {QStringLiteral("importo"), i.importo},
        {QStringLiteral("fonte"), etichetteFonte.value(i.fonte)},
        {QStringLiteral("data"), i.data},
        {QStringLiteral("descrizione"), valori::valore(i.descrizione)},
        {QStringLiteral("numeroFattura"), valori::valore(i.numeroFattura)},
        {QStringLiteral("importatoSdi"), i.importatoSdi},
        {QStringLiteral("origine"), valori::valore(i.origine)},
    };
}
} // namespace

std::optional<FonteIncasso> Incasso::fonteDa(const QString &etichetta)
{
    // A reverse lookup by scanning the values; the labels are all different, so at most one entry
    // can match. The comparison is case-sensitive.
    for (auto it = etichetteFonte.cbegin(); it != etichetteFonte.cend(); ++it)
        if (it.value() == etichetta)
            return it.key();
    return std::nullopt;
}

Incasso Incasso::fromMap(const QString &id, const QVariantMap &m)
{
    Incasso i;
    i.id = id;
    i.importo = valori::doubleOpt(m, QStringLiteral("importo")).value_or(0.0);
    const auto fonte = valori::testoOpt(m, QStringLiteral("fonte"));
    // "Contanti" gives contanti, but "contanti", any unknown label and a missing one all end as
    // pos.
    i.fonte = fonte ? fonteDa(*fonte).value_or(FonteIncasso::pos) : FonteIncasso::pos;
    const auto data = leggiDataIncasso(m.value(QStringLiteral("data")));
    i.dataNota = data.has_value();
    i.data = data.value_or(dataIgnota());
    i.descrizione = valori::testoOpt(m, QStringLiteral("descrizione"));
    i.numeroFattura = valori::testoOpt(m, QStringLiteral("numeroFattura"));
    i.importatoSdi = valori::boolOpt(m, QStringLiteral("importatoSdi")).value_or(false);
    i.origine = valori::testoOpt(m, QStringLiteral("origine"));
    // The backend's figures of a receipt: checked, not kept.
    for (const char *k : {"aliquota", "imponibile", "iva"})
        valori::doubleOpt(m, QString::fromLatin1(k));
    return i;
}

QVariantMap Incasso::toMap() const
{
    QVariantMap m = datiIncasso(*this);
    m.insert(QStringLiteral("createdAt"), FieldValue::serverTimestamp());
    return m;
}

QVariantMap Incasso::toUpdateMap() const
{
    QVariantMap m = datiIncasso(*this);
    m.insert(QStringLiteral("updatedAt"), FieldValue::serverTimestamp());
    return m;
}

bool Incasso::modificabile() const
{
    // An unset origin equals none of the texts compared here, so such a record is decided by its
    // source and importatoSdi alone.
    if (origine == QLatin1String("corvela") || origine == QLatin1String("corrispettivo_vm"))
        return false;
    // Tested before the app's own origins, so a vending receipt stays locked even when its origin
    // is "manuale".
    if (fonte == FonteIncasso::corrispettivoVending)
        return false;
    // Tested before importatoSdi: a "manuale" record with that flag set can still be edited.
    if (origine == QLatin1String("manuale") || origine == QLatin1String("ai"))
        return true;
    return !importatoSdi;
}
