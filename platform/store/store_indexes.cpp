#include "store_indexes.h"

#include <QHash>
#include <QSet>

namespace store_indexes {

namespace {

// Each field is one that a service of the app filters or orders on.
const QHash<QString, QStringList> &indexTable()
{
    static const QHash<QString, QStringList> table{
        {QStringLiteral("clienti_anagrafica"),
         {QStringLiteral("denominazione"), QStringLiteral("piva"), QStringLiteral("codiceFiscale")}},
        {QStringLiteral("documenti"), {QStringLiteral("createdAt"), QStringLiteral("tipo")}},
        {QStringLiteral("fatture_emesse"), {QStringLiteral("createdAt"), QStringLiteral("data")}},
        {QStringLiteral("crediti_righe"),
         {QStringLiteral("data"), QStringLiteral("chiavePiva"), QStringLiteral("chiaveCf")}},
        {QStringLiteral("crediti_fatture"), {QStringLiteral("aperta"), QStringLiteral("ordine")}},
        {QStringLiteral("fatture"), {QStringLiteral("data"), QStringLiteral("emessa")}},
        {QStringLiteral("pn_pagamenti"), {QStringLiteral("data")}},
        {QStringLiteral("pn_chiavi"), {QStringLiteral("data")}},
        {QStringLiteral("incassi"),
         {QStringLiteral("data"), QStringLiteral("numeroFattura"), QStringLiteral("importatoSdi")}},
        {QStringLiteral("prima_nota"), {QStringLiteral("data")}},
        {QStringLiteral("salvadanaio"), {QStringLiteral("data")}},
        {QStringLiteral("f24"), {QStringLiteral("data"), QStringLiteral("pagato")}},
        {QStringLiteral("listino_prodotti"), {QStringLiteral("descrizione")}},
        {QStringLiteral("notifiche"), {QStringLiteral("createdAt"), QStringLiteral("letta")}},
        {QStringLiteral("messages"), {QStringLiteral("createdAt")}},
    };
    return table;
}

// Indexed by the embedded store only: the shared engine's schema indexes
// "data" on its own and does not list the others.
const QSet<QString> &embeddedOnly()
{
    static const QSet<QString> fields{QStringLiteral("data"),         QStringLiteral("tipo"),
                                      QStringLiteral("emessa"),       QStringLiteral("numeroFattura"),
                                      QStringLiteral("importatoSdi"), QStringLiteral("pagato")};
    return fields;
}

} // namespace

QStringList fieldsFor(const QString &collectionId)
{
    return indexTable().value(collectionId);
}

QStringList allFields()
{
    QStringList out;
    for (const QStringList &fields : indexTable()) {
        for (const QString &f : fields) {
            if (!embeddedOnly().contains(f))
                out += f;
        }
    }
    out.removeDuplicates();
    out.sort();
    return out;
}

} // namespace store_indexes
