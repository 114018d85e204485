#pragma once
// The open invoices counted by due date, kept where they are written: how
// many are still to be settled and for how much, day by day, one document
// per month of due date (id "yyyy-MM", fields n{dd} and c{dd}: the count
// and what is left of them in cents) and one for those without a known due
// date (id "senza", fields n and c):
//   users/{uid}/fatture_emesse/_crediti/crediti_scadenze/{mese}  the receivables the lists show
//   users/{uid}/fatture/_crediti/debiti_scadenze/{mese}          the received invoices
// The invoices' overview sums them, and counts the overdue ones for any
// day, without reading a single invoice. The receivables view's derivation
// adds to them in the same commit as the documents; its rebuild counts
// them anew (conta).
#include "app_export.h"

#include "models/scadenza_fattura.h"

#include "platform/store/derived_writes.h"
#include "platform/store/document_store.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QMap>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace scadenze_aperte {

VT_APP_EXPORT QString collezioneEmesse(const QString &uid);
VT_APP_EXPORT QString collezionePassive(const QString &uid);

// Where an open invoice is counted: its month's document and its day's
// fields; none for a settled one.
struct Voce {
    QString mese;   // the document's id
    QString giorno; // the fields' suffix ("" in "senza")
    qint64 centesimi = 0;
    bool operator==(const Voce &) const = default;
};
VT_APP_EXPORT std::optional<Voce> voce(const ScadenzaFattura &s);

// Adds (segno +1) or takes away (-1) an invoice's place in the counts of
// collezione.
VT_APP_EXPORT void aggiungi(derived_writes::Derived &d, const QString &collezione, const std::optional<Voce> &v,
                            int segno);

// The received invoice an archive record gives (emessa false, as the
// schedule of payables reads them); none for any other record. Throws when
// it cannot be read.
VT_APP_EXPORT std::optional<ScadenzaFattura> passiva(const QString &id, const std::optional<QVariantMap> &record);

// The counts as read back.
struct Conto {
    qint64 numero = 0;
    qint64 centesimi = 0;
    bool operator==(const Conto &) const = default;
};
struct Scadenze {
    QMap<QDate, Conto> perGiorno;
    Conto senzaScadenza;
    bool operator==(const Scadenze &) const = default;

    Conto totale() const;
    // The open invoices due before oggi.
    qint64 scaduteAl(const QDate &oggi) const;
};
VT_APP_EXPORT Scadenze leggi(const QList<DocumentSnapshot> &documenti);
// The counts the open ones among rows give, as written.
VT_APP_EXPORT Scadenze conta(const QList<ScadenzaFattura> &righe);

// Counts both kinds anew from the invoices of uid (the open ones by key,
// which must be current, and the archive's received records) and writes
// what differs.
VT_APP_EXPORT QCoro::Task<void> riconta(QString uid);

} // namespace scadenze_aperte
