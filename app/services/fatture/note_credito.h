#pragma once
// A credit note issued against one of the user's invoices is recorded on
// that invoice (key noteCredito: {credit note's register id: {importo,
// numero}}), on its register entry and on its archive record alike: every
// reader of the invoice's open amount (receivables, statements, reminders,
// the overviews) then takes it off what is owed.
#include "app_export.h"

#include "platform/store/document_store.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>
#include <utility>

namespace note_credito {

// The invoice a credit note names (payload.fatturaCollegata): its number and
// the year to look it up in (its date's, else the credit note's).
struct Riferimento {
    QString numero;
    int anno = 0;
};
VT_APP_EXPORT std::optional<Riferimento> riferimento(const QVariantMap &payload, const QDateTime &dataNota);

// One document that might hold the invoice: its path and stored keys.
struct Candidato {
    QString path;
    QVariantMap dati;
    bool registro = false;
};
// Those that hold it: the issued invoices (no credit note, no discarded
// entry) with exactly that number; when none has it, those whose number
// stands for the same figure ("5" for "5/2025"), but only when they are
// all one invoice.
VT_APP_EXPORT QStringList scegli(const QList<Candidato> &candidati, const QString &numero);

// The documents of uid that hold the invoice.
VT_APP_EXPORT QCoro::Task<QList<DocumentReference>> fatture(QString uid, Riferimento r);

// What a merge write into each of them adds for one credit note.
VT_APP_EXPORT QVariantMap voce(const QString &idNota, const QString &numeroNota, double totale);

// Records the register's credit notes of uid on their invoices, where a
// store written before this was done lacks them. Idempotent.
VT_APP_EXPORT QCoro::Task<void> collegaRegistrate(QString uid);

} // namespace note_credito
