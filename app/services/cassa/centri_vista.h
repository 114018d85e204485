#pragma once
// The cost centres' undated records: an item whose `data` is not a
// timestamp counts in the current year, and no query on `data` can find it
// (a document lacking the field, or holding another kind of value, is never
// in a range of timestamps). Each such record of the three item collections
// keeps an empty row under the same id:
//   users/{uid}/{fatture|incassi|prima_nota}/_centri/centri_senza_data/{id}
// (the document _centri itself is never written: the sources' queries do
// not see it). Rows are written by the store in the same commit as their
// record (a derivation registered when the library loads), so the current
// year is the year's range of `data` plus these few records.
// users/{uid}/centri_vista/stato holds the format of the rows; a store
// without it (older, or of an older format) is rebuilt from the records.
#include "app_export.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace centri_vista {

// Bumped when what the rows stand for changes: older views are rebuilt.
constexpr int kFormato = 1;
// Records checked per transaction while rebuilding.
constexpr int kRigheRicostruzione = 100;

// The view of one source collection ("fatture", "incassi", "prima_nota").
VT_APP_EXPORT QString collezione(const QString &uid, const QString &fonte);
VT_APP_EXPORT QString documentoStato(const QString &uid);
// The view row's path of a record's path; empty when not one of the sources.
VT_APP_EXPORT QString percorsoRiga(const QString &path);
// Whether a record (its fields; none: absent) has a row: it exists and its
// `data` is not a timestamp.
VT_APP_EXPORT bool senzaData(const std::optional<QVariantMap> &documento);

// Rebuilds the view of uid from the records when its format mark is missing
// or older; once per user and store in a process once done.
VT_APP_EXPORT QCoro::Task<void> assicura(QString uid);
// Marks the view of uid current, as it stands.
VT_APP_EXPORT QCoro::Task<void> segna(QString uid);
// Rebuilds it whatever the mark says.
VT_APP_EXPORT QCoro::Task<void> ricostruisci(QString uid);
// Forgets which views were found current (tests that age a store).
VT_APP_EXPORT void dimentica();

} // namespace centri_vista
