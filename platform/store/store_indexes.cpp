#include "store_indexes.h"

#include <QHash>

namespace store_indexes {

QStringList fieldsFor(const QString &collectionId)
{
    // Each field is one that a service of the app filters or orders on.
    static const QHash<QString, QStringList> table{
        {QStringLiteral("clienti_anagrafica"),
         {QStringLiteral("denominazione"), QStringLiteral("piva"), QStringLiteral("codiceFiscale")}},
        {QStringLiteral("documenti"), {QStringLiteral("createdAt")}},
        {QStringLiteral("fatture_emesse"), {QStringLiteral("createdAt")}},
        {QStringLiteral("listino_prodotti"), {QStringLiteral("descrizione")}},
        {QStringLiteral("notifiche"), {QStringLiteral("createdAt"), QStringLiteral("letta")}},
    };
    return table.value(collectionId);
}

} // namespace store_indexes
