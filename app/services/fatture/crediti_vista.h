#pragma once
// The receivables view: for each register entry (fatture_emesse) and each
// archive record (fatture) that gives a receivable, a small row holding only
// the keys the receivables' rows are read from, under the same id:
//   users/{uid}/fatture_emesse/_crediti/crediti_righe/{id} from users/{uid}/fatture_emesse/{id}
//   users/{uid}/fatture/_crediti/crediti_righe/{id}        from users/{uid}/fatture/{id}
// (the document _crediti itself is never written: the sources' queries do
// not see it)
// Rows are written by the store in the same commit as their document (a
// derivation registered when the library loads), so the lists read small
// rows and never see a row ahead of or behind its document. A row read with
// rigaRegistro or the archive's converter gives the very row the document
// gives, but for a register entry's payload, read when an invoice is opened.
// users/{uid}/crediti_vista/stato holds the format of the rows; a store
// without it (older, or of an older format) is rebuilt from the documents.
#include "app_export.h"

#include "models/scadenza_fattura.h"

#include "platform/store/document_store.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace crediti_vista {

// Bumped when the rows' keys change: older views are rebuilt (with the
// invoices by key, crediti_aperti, and their count).
constexpr int kFormato = 8;
// Bumped when the counts of the open invoices by due date (scadenze_aperte)
// change: older counts are made again from the invoices by key, which
// takes far less than a rebuild.
constexpr int kFormatoScadenze = 2;
// Rows written per transaction while rebuilding: a batch is written on the
// window's thread.
constexpr int kRigheRicostruzione = 50;

VT_APP_EXPORT QString collezioneRegistro(const QString &uid);
VT_APP_EXPORT QString collezioneArchivio(const QString &uid);
VT_APP_EXPORT QString documentoStato(const QString &uid);

// Each row also names its buyer by normalised key, so one customer's rows
// are read through the store's indexes: kCampoPiva from the register entry's
// payload.cessionario.piva or the archive record's contropartePiva,
// kCampoCf from the entry's payload.cessionario.codiceFiscale; absent when
// empty. Looser than the statement's own check, never stricter: two codes
// equal once trimmed (and, for the tax code, in upper case) have one key.
inline constexpr char kCampoPiva[] = "chiavePiva";
inline constexpr char kCampoCf[] = "chiaveCf";
// The keys of a register entry and of an archive record that their
// receivables are read from (the payload aside).
VT_APP_EXPORT const QStringList &chiaviRegistro();
VT_APP_EXPORT const QStringList &chiaviArchivio();
// The key of a VAT number or tax code: without spaces, in upper case,
// without a leading "IT" country prefix; empty only for a blank code.
VT_APP_EXPORT QString chiaveCliente(const QString &codice);

// The row a register entry or an archive record (path under users/{uid})
// keeps in the view; none when it gives no receivable or is not one of them.
VT_APP_EXPORT std::optional<QVariantMap> riga(const QString &path, const std::optional<QVariantMap> &documento);
// The receivable a register row of the view gives: the entry's own, with
// the due date its terms gave and without its payload (the row holds none:
// ScadenzarioService::conPayload reads it from the entry).
VT_APP_EXPORT std::optional<ScadenzaFattura> rigaRegistro(const DocumentSnapshot &riga);
// The key a row was merged by when written (ScadenzarioService::chiaveDedup
// of its receivable), read alone; empty for a row without one.
VT_APP_EXPORT QString chiaveRiga(const DocumentSnapshot &riga);
// The view row's path of a source document's path; empty when not one.
VT_APP_EXPORT QString percorsoRiga(const QString &path);

// Rebuilds the view of uid from the documents when its format mark is
// missing or older; once per user and store in a process once done.
VT_APP_EXPORT QCoro::Task<void> assicura(QString uid);
// Marks the view of uid current, as it stands.
VT_APP_EXPORT QCoro::Task<void> segna(QString uid);
// Rebuilds it whatever the mark says.
VT_APP_EXPORT QCoro::Task<void> ricostruisci(QString uid);
// Forgets which views were found current (tests that age a store).
VT_APP_EXPORT void dimentica();

} // namespace crediti_vista
