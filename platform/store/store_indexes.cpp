#include "store_indexes.h"

#include <QHash>

namespace store_indexes {

namespace {

// Each field is one that a service of the app filters or orders on.
const QHash<QString, QStringList> &indexTable()
{
    static const QHash<QString, QStringList> table{
        {QStringLiteral("clienti_anagrafica"),
         {QStringLiteral("denominazione"), QStringLiteral("piva"), QStringLiteral("codiceFiscale")}},
        {QStringLiteral("documenti"), {QStringLiteral("createdAt")}},
        {QStringLiteral("fatture_emesse"), {QStringLiteral("createdAt")}},
        {QStringLiteral("listino_prodotti"), {QStringLiteral("descrizione")}},
        {QStringLiteral("notifiche"), {QStringLiteral("createdAt"), QStringLiteral("letta")}},
    };
    return table;
}

} // namespace

QStringList fieldsFor(const QString &collectionId)
{
    return indexTable().value(collectionId);
}

QStringList allFields()
{
    QStringList out;
    for (const QStringList &fields : indexTable())
        out += fields;
    out.removeDuplicates();
    out.sort();
    return out;
}

} // namespace store_indexes
