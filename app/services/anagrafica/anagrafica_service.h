#pragma once
// The single access point to the signed-in user's registry data, all under
// users/{uid}: customers (clienti_anagrafica), payment settings and
// preferences (meta/pagamento, meta/preferenze), the numbering counters
// (meta/{serie}_{anno}), the non-fiscal documents (documenti) and the
// register of issued invoices (fatture_emesse).
//
// Without a signed-in user streams emit one empty list, reads give none (or
// 0 / 1 for the counters) and writes fail with "unauthenticated": a session
// that ended during a long operation must not look like a saved record.
#include "app_export.h"

#include "models/cliente_anagrafica.h"
#include "models/cliente_fattura.h"
#include "models/conto_pagamento.h"

#include "platform/store/document_store.h"
#include "platform/stream.h"
#include "platform/testable.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <optional>

// What registraEmissione records about an invoice just transmitted.
struct DatiEmissione {
    QString serie;  // "fatture" or "note_credito"
    QString numero; // as shown on the invoice
    QDateTime data; // its year is part of the register id
    QString clienteNome;
    double imponibile = 0;
    double imposta = 0;
    QString attivitaId;
    QString sdiStatus;
    QString tipoDocumento; // "TD01", "TD04"
    std::optional<QVariantMap> rispostaSdi;
    QVariantMap payload;
    bool pagata = false;
    std::optional<QDateTime> dataPagamento;
    ClienteFattura cliente;                    // upserted into the registry
    std::optional<QVariantMap> recordArchivio; // fatture/{idArchivio}, users outside the flat-rate regime
    std::optional<QString> idArchivio;
    std::optional<QString> documentoDaEliminare;  // an invoice saved without sending
    std::optional<QString> documentoDaConvertire; // a proforma or a quote
    // Kept while no answer of the backend is known: the invoice is reserved
    // (number, payload, idempotency key) but may not have left yet.
    bool trasmessa = true;
    // The id of its pending copy (registrazioni_sospese), dropped in the
    // same batch as the registration.
    std::optional<QString> idSospesa;
};

class VT_APP_EXPORT AnagraficaService {
public:
    static AnagraficaService &instance();

    // ---- customers ------------------------------------------------------
    // Live, ordered by denominazione (the store's text order); a customer
    // stored in a shape that cannot be read is left out and logged.
    Stream<QList<ClienteAnagrafica>> streamClienti() const;
    // Merge write when c.id is set, else a new document; returns the id.
    // letto, when given, is the copy the user's change started from: only
    // the fields that differ from it are written, onto the customer as it is
    // stored now (a field changed meanwhile on another desktop stays), and
    // a customer deleted meanwhile fails with "not-found" saying so.
    QCoro::Task<QString> salvaCliente(ClienteAnagrafica c, std::optional<ClienteAnagrafica> letto = std::nullopt) const;
    // One customer as stored, now and at every change; none when it is gone
    // or cannot be read. Without a signed-in user one none, then the end.
    Stream<std::optional<ClienteAnagrafica>> streamCliente(QString id) const;
    QCoro::Task<void> eliminaCliente(QString id) const;
    // The backend writes the customers itself; returns how many.
    QCoro::Task<int> importaDaFic() const;
    // Contact lookups by VAT number, else tax code (exact match).
    QCoro::Task<std::optional<QString>> telefonoCliente(std::optional<QString> piva,
                                                        std::optional<QString> codiceFiscale) const;
    // The e-mail, else the PEC.
    QCoro::Task<std::optional<QString>> emailCliente(std::optional<QString> piva,
                                                     std::optional<QString> codiceFiscale) const;
    QCoro::Task<std::optional<QString>> pecCliente(std::optional<QString> piva,
                                                   std::optional<QString> codiceFiscale) const;
    // Creates or completes the registry customer of an invoice.
    QCoro::Task<void> upsertDaFattura(ClienteFattura cliente) const;

    // ---- preferences and payment settings --------------------------------
    QCoro::Task<std::optional<QString>> attivitaDefault() const;
    // A blank id is ignored.
    QCoro::Task<void> setAttivitaDefault(QString id) const;
    QCoro::Task<std::optional<QVariantMap>> datiPagamento() const;
    QCoro::Task<QList<ContoPagamento>> conti() const;
    QCoro::Task<std::optional<ContoPagamento>> contoPredefinito() const;
    QCoro::Task<void> salvaDatiPagamento(QString metodo, QString iban, QString beneficiario, QString termine) const;
    // Stores the list and copies the default account's IBAN, holder and
    // payment mode to the top of meta/pagamento.
    QCoro::Task<void> salvaConti(QList<ContoPagamento> conti) const;

    // ---- numbering ("fatture", "note_credito", "proforma", "preventivi") --
    QCoro::Task<int> ultimoProgressivo(QString serie) const;
    QCoro::Task<int> prossimoNumeroProposto(int anno, QString serie) const;
    // Whether an issued invoice of that series and year already holds the
    // number: its register entry, or an archive record (an own invoice
    // imported from a file).
    QCoro::Task<bool> numeroOccupato(QString serie, int anno, int numero) const;
    // Moves the counter of that series and year up to numero (an own
    // invoice imported with it), never down.
    QCoro::Task<void> portaContatoreA(int numero, int anno, QString serie) const;
    // The larger of the stored last number + 1 and minimo (at least 1),
    // written back to the counter in one transaction; a number an invoice
    // already holds is passed over.
    QCoro::Task<int> riservaNumero(int minimo, int anno, QString serie) const;
    // Sets the current year's counter only while it still holds atteso (in
    // one transaction): none when written, else the value found and nothing
    // is written, so a counter advanced meanwhile is never rewound unseen.
    QCoro::Task<std::optional<int>> impostaProgressivoSe(int numero, QString serie, int atteso) const;
    // Gives back a number reserved for a document that was then refused
    // before anything was kept: the counter of that year steps back only while
    // it still holds numero (nobody took a later number meanwhile). True when
    // the number is free again. togliere, when given, is removed in the same
    // transaction whatever happens to the number (the pending copy of an
    // invoice the backend refused). A number the e-invoicing service has kept
    // an invoice under is refused: false, and togliere stays.
    QCoro::Task<bool> rilasciaNumero(int numero, int anno, QString serie,
                                     std::optional<DocumentReference> togliere = std::nullopt) const;
    // The highest number among the documents already issued in a series and
    // year (register of issued invoices and invoices saved without sending
    // for "fatture", the register for "note_credito", saved proforma and
    // quotes for the other two); 0 when there is none or nobody is signed in.
    QCoro::Task<int> numeroPiuAltoEmesso(QString serie, int anno) const;
    // The number a document's number text stands for: its first run of
    // digits ("12" -> 12, "FT 12/A" -> 12); 0 when it has none.
    static int numeroDaTesto(const QString &numero);

    // ---- the counter, for a reservation that writes more in its own
    // transaction (an invoice kept pending with its number) ----------------
    // The per-year counter document of a series and year.
    static DocumentReference contatore(const QString &uid, const QString &serie, int anno);
    // The last number of a series and year as stored now, the older
    // per-series counter included: what counts while the per-year one does
    // not exist yet.
    QCoro::Task<qint64> ultimoNumero(QString uid, QString serie, int anno) const;
    // The last number a counter read in a transaction holds for the year;
    // ripiego when the document does not exist.
    static qint64 ultimoNumeroLetto(const DocumentSnapshot &letto, qint64 ripiego, int anno);
    // Sets the counter of the year to numero in the transaction.
    static void scriviContatore(Transaction &tx, const DocumentReference &contatore, qint64 numero, int anno);
    // The register id of an invoice of that series, year and number.
    static QString idRegistro(const QString &serie, int anno, const QString &numero);

    // ---- non-fiscal documents --------------------------------------------
    // The 50 newest, as maps of `id` and the stored keys.
    Stream<QList<QVariantMap>> streamDocumenti() const;
    // The `limite` newest of the kinds in tipi, newest first: the kinds are
    // filtered by the query itself, so newer documents of other kinds never
    // push these out. With "proforma" among them, documents stored without a
    // kind count as proforma (those among the `limite` newest of all kinds).
    Stream<QList<QVariantMap>> streamDocumenti(QSet<QString> tipi, int limite) const;
    QCoro::Task<std::optional<QVariantMap>> leggiDocumento(QString id) const;
    // Returns the new document's id.
    QCoro::Task<QString> salvaDocumento(QString tipo, QString numero, QDateTime data, QString clienteNome,
                                        double imponibile, double imposta, QVariantMap payload) const;
    QCoro::Task<void> aggiornaDocumento(QString id, QString numero, QDateTime data, QString clienteNome,
                                        double imponibile, double imposta, QVariantMap payload) const;
    QCoro::Task<void> eliminaDocumento(QString id) const;

    // One batch after a successful transmission: register entry, archive
    // record, customer upsert, source document, the pending copy; durable. Returns the register id
    // written: the plain one, or the plain one with a "~N" suffix when the
    // plain id already holds a different invoice (which is never overwritten).
    // ---- register of issued invoices --------------------------------------
    QCoro::Task<QString> registraEmissione(DatiEmissione e) const;
    // Up to the 300 newest entries that count as issued, as maps.
    Stream<QList<QVariantMap>> streamEmesse() const;

    static QString _serieDocId(const QString &serie, int anno);
    static QVariantMap _datiContatore(qint64 progressivo, int anno);
    // Looks the block's customer up (VAT number, else tax code, else name) and
    // merges; none when there is nothing to write.
    QCoro::Task<std::optional<ClienteAnagrafica>> _preparaUpsertCliente(ClienteFattura blocco) const;
    // The first customer with that VAT number, else that tax code.
    QCoro::Task<std::optional<QVariantMap>> _cercaCliente(std::optional<QString> piva,
                                                          std::optional<QString> codiceFiscale) const;
    // The last number of a series and year, with the legacy fallback.
    QCoro::Task<qint64> _leggiProgressivo(QString uid, QString serie, int anno) const;

    static CollectionReference _clienti(const QString &uid);
    static DocumentReference _meta(const QString &uid, const QString &id);
    static DocumentReference _metaPagamento(const QString &uid);
    static DocumentReference _metaSerie(const QString &uid, const QString &serie, int anno);

    // The register of issued invoices, and whether one of its entries counts
    // as issued: for the readers of the register outside this class.
    static CollectionReference emesse(const QString &uid) { return _emesse(uid); }
    static bool emessaReale(const QVariantMap &voce) { return _emessaReale(voce); }
    // The counter of a stored map for a year: 0 without a map or when its
    // `anno` is another year.
    static qint64 _progressivoDa(const std::optional<QVariantMap> &dati, int anno);
    // The names of the collections kept here, under the user's document.
    static QString collezioneClienti() { return QStringLiteral("clienti_anagrafica"); }
    static QString collezioneEmesse() { return QStringLiteral("fatture_emesse"); }

private:
    VT_TESTABLE(NumerazioneTest);
    // ---- internals shared by the operations above (and the tests) --------
    static QString _idEmessa(const QString &serie, int anno, const QString &numero);
    VT_TESTABLE(DocumentiEmesseTest);
    VT_TESTABLE(PagamentoNumerazioneTest);
    VT_TESTABLE(RegistryRecordsTest);
    VT_TESTABLE(TestDettaglioDocumento);
    VT_TESTABLE(TestModulo);
    static CollectionReference _emesse(const QString &uid);
    static bool _emessaReale(const QVariantMap &voce);
    static QVariantMap _datiEmessa(const DatiEmissione &e);
    // The registry record an invoice's customer block gives, merged with the
    // stored customer it matched (idEsistente "" and esistente empty when none).
    static ClienteAnagrafica _unisciCliente(const ClienteFattura &blocco, const QString &idEsistente,
                                            const QVariantMap &esistente);
    static CollectionReference _documenti(const QString &uid);
    QCoro::Task<void> impostaProgressivo(int numero, QString serie) const;
    // Before transmitting: the number of another invoice that already holds
    // the register id this number cleans to ("FT 12/A" and "FT-12-A" share
    // one), or none when the id is free or held by this same number.
    QCoro::Task<std::optional<QString>> numeroCheOccupaId(QString serie, int anno, QString numero) const;
    AnagraficaService() = default;
};
