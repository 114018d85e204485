#pragma once
// What the register keeps of an issued invoice must fit in one stored
// document: the invoice once (its payload), and of the intermediary's
// answer only what risposta_sdi keeps.
#include "app_export.h"

#include "services/anagrafica/anagrafica_service.h"

#include <QVariantMap>

namespace voce_registro {

// Room kept in the entry for the intermediary's answer and the register's
// own fields (timestamps, totals), beside what the editor knows before sending.
inline constexpr qsizetype kRiservaRisposta = 16 * 1024;

// Whether the invoice's pending copy and register entry fit the store's
// cap for a document, the answer's room included.
VT_APP_EXPORT bool entra(const DatiEmissione &dati);

// The user's message for an invoice that would not fit.
VT_APP_EXPORT QString testoTroppoGrande(bool notaCredito);

} // namespace voce_registro
