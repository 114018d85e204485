#include "services/backend/indici_store.h"

#include "platform/store/store_indexes.h"

void registraIndiciStore()
{
    store_indexes::registra(
        {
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
        },
        // The shared server's schema indexes "data" on its own and does not
        // list these others.
        {QStringLiteral("data"), QStringLiteral("tipo"), QStringLiteral("emessa"), QStringLiteral("numeroFattura"),
         QStringLiteral("importatoSdi"), QStringLiteral("pagato")});
}

namespace {
// Every program that loads the core has them before its first store opens;
// a program that uses only the platform calls registraIndiciStore() itself.
[[maybe_unused]] const bool kIndiciRegistrati = (registraIndiciStore(), true);
} // namespace
