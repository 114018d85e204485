#pragma once
// Issued, received and credit-note invoices as live lists of receivables and
// payables, and their paid state. Issued invoices come from two sources, the
// register (fatture_emesse) and the archive (fatture): an invoice present in
// both is listed once, with the register's values.
#include "app_export.h"

#include "models/acconto.h"
#include "models/scadenza_fattura.h"

#include "platform/store/document_store.h"
#include "platform/stream.h"
#include "platform/testable.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

class CreditiModel;

class VT_APP_EXPORT ScadenzarioService {
public:
    static ScadenzarioService &instance();

    // Every stream gives one empty list and ends without a signed-in user. A
    // record that cannot be read is left out and logged with its id; an error
    // of a query reaches the listener as an error of the stream.

    // The receivables: the register's issued invoices merged with the
    // archive's issued records by chiaveDedup (archive keys first, in the
    // archive's order, then the register-only rows by date); credit notes
    // and reversed invoices are left out. Every listener of the signed-in
    // user shares one model and its two queries, started with the first
    // listener and stopped when the last one goes; a listener that comes
    // when both sources have answered gets the current list at once. After
    // a query failed, a new listener starts a model of its own.
    Stream<QList<ScadenzaFattura>> watchEmesse() const;
    // The archive's received invoices, newest invoice date first.
    Stream<QList<ScadenzaFattura>> watchPassive() const;

    // How long a one-shot read waits for its queries.
    static constexpr qint64 kAttesaUnaVoltaMs = 20000;
    // The receivables read once: the list watchEmesse gives once both of
    // its sources have answered (its first list may lack one of them).
    // Fails with the error of either query, or with TimeoutException when
    // they have not both answered within attesaMs of the clock. Empty
    // without a signed-in user. While the shared model of watchEmesse has
    // both sources it answers from there, without queries of its own.
    QCoro::Task<QList<ScadenzaFattura>> caricaEmesseUnaVolta(qint64 attesaMs = kAttesaUnaVoltaMs) const;
    // The payables read once, as watchPassive gives them, on the same terms.
    QCoro::Task<QList<ScadenzaFattura>> caricaPassiveUnaVolta(qint64 attesaMs = kAttesaUnaVoltaMs) const;
    // The register's issued credit notes, newest first.
    Stream<QList<ScadenzaFattura>> watchNoteCredito() const;

    // year_TYPE_number ("2024_TD01_12/2024"), or "id_" + the id without a
    // number; the number only trimmed, compared exactly.
    static QString chiaveDedup(const ScadenzaFattura &s);
    // `stato` missing, null or exactly "emessa".
    static bool emissioneValida(const QVariantMap &m);

    // The row with its register entry's payload, read now when the row
    // holds it nowhere (payloadNelRegistro): what an invoice's detail and a
    // reminder read. The row as it is otherwise, and without a payload when
    // the entry is gone or its payload is no map; fails when the read fails.
    QCoro::Task<ScadenzaFattura> conPayload(ScadenzaFattura s) const;

    QCoro::Task<void> segnaPagata(ScadenzaFattura s, bool pagata) const;
    // Stores pagata, dataPagamento (when paid: the start of the given day,
    // else now; null when not paid) and riaperta (not pagata); the partial
    // payments stay. Fails with "not-found" when the invoice no longer
    // exists, rather than leaving a bare record.
    QCoro::Task<void> segnaPagataById(QString id, bool pagata, bool inArchivio,
                                      std::optional<QDate> dataPagamento = std::nullopt) const;
    // Stores the partial payments by date, and the paid state they give
    // against totale (settled from totale - 0.005, never when totale is 0).
    // precedenti, when given, is the list the caller's change started from:
    // the change (payments added and removed) is then applied to the list
    // stored at the time of the write, so a payment saved meanwhile by
    // another window or the reconciliation is kept. Read and write are one
    // transaction. Returns the list stored; fails with "not-found" when the
    // invoice no longer exists.
    // pagataVista, when given, is the paid state the caller's copy showed:
    // when the stored one differs (another desktop marked the invoice paid
    // or open, or settled it, since the copy was read) nothing is written
    // and the call fails with "failed-precondition" saying so.
    QCoro::Task<QList<Acconto>> salvaAccontiById(QList<Acconto> acconti, QString id, bool inArchivio, double totale,
                                                 std::optional<QList<Acconto>> precedenti = std::nullopt,
                                                 std::optional<bool> pagataVista = std::nullopt) const;

    // One invoice's detail map (ScadenzaFattura::toDettaglioMap) as it is
    // stored, now and at every change, wherever the change was made: an open
    // detail follows it. None when the invoice is gone or no longer one the
    // receivables list (a credit note, a reversed invoice). Without a
    // signed-in user one none, then the end.
    Stream<std::optional<QVariantMap>> watchDettaglio(QString id, bool inArchivio) const;
    static std::optional<QVariantMap> _dettaglioDa(const DocumentSnapshot &d, bool inArchivio);

    // The writes above on a given store, the document given by its path
    // (another desktop's connection, in the tests).
    static QCoro::Task<void> _segnaPagataSu(DocumentStore store, QString percorso, bool pagata, QDateTime quando);
    static QCoro::Task<QList<Acconto>> _salvaAccontiSu(DocumentStore store, QString percorso, QList<Acconto> acconti,
                                                       double totale, std::optional<QList<Acconto>> precedenti,
                                                       std::optional<bool> pagataVista);

    // ---- internals shared with the tests ----------------------------------
    static QList<ScadenzaFattura> unisci(const QList<ScadenzaFattura> &archivio,
                                         const QList<ScadenzaFattura> &registro);
    static QList<ScadenzaFattura> _righeRegistro(const QuerySnapshot &snap);
    static QList<ScadenzaFattura> _righeArchivioEmesse(const QuerySnapshot &snap);
    // salvati with the payments of precedenti missing from nuovi taken out
    // and those of nuovi missing from precedenti added.
    static QList<Acconto> _applicaModifica(const QList<Acconto> &salvati, const QList<Acconto> &precedenti,
                                           const QList<Acconto> &nuovi);
    // One document's row of each source; none when the source leaves it
    // out; throws when it cannot be read.
    static std::optional<ScadenzaFattura> rigaRegistro(const DocumentSnapshot &d);
    static std::optional<ScadenzaFattura> rigaArchivioEmessa(const DocumentSnapshot &d);
    static DocumentReference _documento(const QString &uid, const QString &id, bool inArchivio);

private:
    VT_TESTABLE(CaricaFattureTest);
    VT_TESTABLE(CreditiClienteTest);
    VT_TESTABLE(CreditiModelTest);
    VT_TESTABLE(RicostruzioneCreditiTest);
    VT_TESTABLE(VistaCreditiTest);
    // The model watchEmesse shares now, if any.
    static std::shared_ptr<CreditiModel> _modelloEmesse();
    ScadenzarioService() = default;
};
