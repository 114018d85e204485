#pragma once
// The receivables by invoice, two documents per merge key
// (ScadenzarioService::chiaveDedup), under the same id (the key, escaped):
//   users/{uid}/fatture_emesse/_crediti/crediti_fonti/{id}
// holds the view rows (crediti_vista) of every register entry and archive
// record with that key;
//   users/{uid}/fatture_emesse/_crediti/crediti_fatture/{id}
// the row the lists show for it (when they show one), with whether it is
// still to be settled and where the lists place it. The lists merge the two
// sources by that key and show the register's values; an archive mirror
// carries a paid state of its own, so which invoices are open can only be
// told where both sources meet. The pages that need only the open
// receivables (the dashboard, the invoices' overview, the overdue card)
// read them here, not every receivable.
// Written by the receivables view's derivation, in the same commit as the
// documents; rebuilt with that view.
#include "app_export.h"

#include "models/scadenza_fattura.h"

#include "platform/store/derived_writes.h"
#include "platform/store/document_store.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace crediti_aperti {

// Whether the invoice is still to be settled (indexed: the open ones are
// read alone).
inline constexpr char kCampoAperta[] = "aperta";

// Where the list by invoice date, newest first, places the invoice (text
// that sorts in that order; indexed: the list is read a page at a time).
// Absent when no list shows it.
inline constexpr char kCampoOrdine[] = "ordine";

// The invoices as shown, and the document of a key there.
VT_APP_EXPORT QString collezione(const QString &uid);
// The progressive of an invoice number: its first run of digits ("12" of
// "FT 12/2026"), -1 without one. The list by invoice date puts the higher
// first among the invoices of one day: the time a stored date carries is
// when its form was opened, not an order.
VT_APP_EXPORT qint64 progressivo(const QString &numero);
VT_APP_EXPORT QString percorso(const QString &uid, const QString &chiave);

// How many invoices shown are settled, kept with them (kCampoSaldate of
// that document; absent: none): the schedule counts them behind its toggle
// without reading them.
inline constexpr char kCampoSaldate[] = "saldate";
VT_APP_EXPORT QString documentoConteggi(const QString &uid);

// One source document's view row before and after a commit.
struct Cambio {
    QString sorgente; // users/{uid}/{fatture_emesse|fatture}/{id}
    std::optional<QVariantMap> prima;
    std::optional<QVariantMap> dopo;
};
// The documents the changes rewrite, to be read first.
VT_APP_EXPORT QStringList letture(const QList<Cambio> &cambi);
// Their writes, from their stored states, and the count they change.
VT_APP_EXPORT derived_writes::Derived scritture(const QList<Cambio> &cambi, const derived_writes::Read &letti);

// Where the merged list places an invoice: the archive's records first, by
// id, then the invoices only in the register, newest first.
struct Posto {
    bool soloRegistro = false;
    QByteArray data; // the sort key of the register entry's date
    QByteArray id;   // as ids compare: UTF-8
};
VT_APP_EXPORT bool prima(const Posto &a, const Posto &b);

// The receivable a document of the invoices as shown gives, as the merged
// list shows it, and its place there; none when it gives none. Throws when
// it cannot be read.
struct Riga {
    ScadenzaFattura scadenza;
    Posto posto;
};
VT_APP_EXPORT std::optional<Riga> riga(const DocumentSnapshot &d);

// Brings the documents of uid in line with the view's rows, a batch of keys
// per transaction, then counts the settled ones and the open ones by due
// date (scadenze_aperte) anew; the view's rows must be current.
VT_APP_EXPORT QCoro::Task<void> ricostruisci(QString uid);

} // namespace crediti_aperti
