#pragma once
// The cash journal's view of the invoices: what a year's journal needs of
// each register entry (fatture_emesse) and archive record (fatture), kept
// by the store in the same commit as the document (a derivation registered
// when the library loads), so that a year's load reads only the invoices
// paid in that year instead of every invoice of every year.
//
// Two kinds of rows, under the source's own path (faults, rules and tests
// that name a source reach its view too):
//   {fonte}/_prima_nota/pn_pagamenti/{id}~{n}: one per distinct date on
//       which the document gives a journal row (a partial payment, the
//       payment of the rest, the payment in full); `data` is that date,
//       `tipo` what the document is, `campi` the keys its rows are made of
//       (type, number, counterpart, dates, total, paid flag, partial
//       payments), kept once the whole document has been read as the
//       lists read it.
//   {fonte}/_prima_nota/pn_chiavi/{id}: one per receivable, with the keys of
//       its place among the receivables (ScadenzarioService::chiaveDedup):
//       `data` the invoice's date as read, `numero`, `tipoDocumento`, and
//       for the register `ordine`, the stored `data` its list is sorted by.
// A year is read by `data` alone, the one field both engines index in every
// collection; the rows hold no year computed at write time, so the year's
// edges are those of the reader's local calendar.
// users/{uid}/prima_nota_vista/{registro|archivio} holds each source's
// format; a source without it (older, or of an older format) is rebuilt
// from its documents.
#include "app_export.h"

#include "models/scadenza_fattura.h"

#include "platform/store/document_store.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace prima_nota_vista {

// Bumped when the rows change: older views are rebuilt.
constexpr int kFormato = 2;
// Source documents rebuilt per transaction: each gives a few rows, and a
// batch is written on the window's thread.
constexpr int kDocumentiRicostruzione = 50;

enum class Fonte { registro, archivio };

// What a payment row's document is.
enum class Tipo { emessa, notaCredito, ricevuta };

VT_APP_EXPORT QString collezionePagamenti(const QString &uid, Fonte fonte);
VT_APP_EXPORT QString collezioneChiavi(const QString &uid, Fonte fonte);
VT_APP_EXPORT QString documentoStato(const QString &uid, Fonte fonte);

// The dates on which an invoice gives journal rows (movimenti_fattura::
// righe), valid ones only, each once, oldest first.
VT_APP_EXPORT QList<QDateTime> datePagamento(const ScadenzaFattura &f);

// A row's document as read by the lists: its id, what it is, and the
// ScadenzaFattura the journal's rows are made from.
struct VT_APP_EXPORT Pagata {
    Fonte fonte = Fonte::registro;
    Tipo tipo = Tipo::emessa;
    ScadenzaFattura fattura;
    QByteArray ordine; // register: the sort key of the stored `data`
};
// The document a payment row stands for; none when the row cannot be read.
VT_APP_EXPORT std::optional<Pagata> leggiPagamento(const DocumentSnapshot &riga, Fonte fonte);

// A receivable's place among the receivables, from its key row.
struct VT_APP_EXPORT Chiave {
    QString id;
    QString chiave;    // ScadenzarioService::chiaveDedup
    QByteArray ordine; // register: the sort key of the stored `data`
};
VT_APP_EXPORT std::optional<Chiave> leggiChiave(const DocumentSnapshot &riga, Fonte fonte);

// The view rows (path -> data) of a source document's state (path under
// users/{uid}); empty when the path is not a source document's, the
// document is absent or gives no row.
VT_APP_EXPORT QHash<QString, QVariantMap> righe(const QString &path, const std::optional<QVariantMap> &documento);

// Rebuilds a source's view from its documents when its format mark is
// missing or older; once per user, source and store in a process once done.
// Two callers at once share one rebuild, which runs to its end even when a
// caller stops waiting.
VT_APP_EXPORT QCoro::Task<void> assicura(QString uid, Fonte fonte);
// Rebuilds it whatever the mark says, then marks it.
VT_APP_EXPORT QCoro::Task<void> ricostruisci(QString uid, Fonte fonte);
// Marks it current as it stands.
VT_APP_EXPORT QCoro::Task<void> segna(QString uid, Fonte fonte);
// Forgets which views were found current (tests that age a store).
VT_APP_EXPORT void dimentica();

} // namespace prima_nota_vista
