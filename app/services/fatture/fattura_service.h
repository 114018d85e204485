#pragma once
// The invoice service: the client of the e-invoicing callables
// ("fatturaOpenapi" to validate and issue, "fatturaOriginale" for the
// transmitted file, "fatturePassiveSync" for received invoices). It holds no
// state; every call goes through callFn with a client time-out at least as
// long as the wait of that call.
#include "app_export.h"
#include "platform/testable.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <exception>
#include <optional>
#include <string>

// The e-invoicing service refused the request. Its text form is messaggio,
// or the "not available" sentence when messaggio is empty.
class VT_APP_EXPORT ErroreServizioFattura : public std::exception {
public:
    // From a server text: a leading "fatturaOpenapi:" and the blanks after it
    // are dropped, the rest trimmed.
    explicit ErroreServizioFattura(const QString &testoServer = {});
    const QString &messaggio() const { return m_messaggio; }
    QString testo() const;
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    QString m_messaggio;
    std::string m_what;
};

// The chosen activity is outside the company's corporate purpose; nothing was sent.
class VT_APP_EXPORT FatturaFuoriOggetto : public std::exception {
public:
    explicit FatturaFuoriOggetto(QString messaggio);
    const QString &messaggio() const { return m_messaggio; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    QString m_messaggio;
    std::string m_what;
};

// Fetching the transmitted file failed; callers show messaggio.
class VT_APP_EXPORT ErroreOriginaleFattura : public std::exception {
public:
    explicit ErroreOriginaleFattura(QString messaggio);
    const QString &messaggio() const { return m_messaggio; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    QString m_messaggio;
    std::string m_what;
};

// The request went out but its outcome is unknown (no answer in time, or
// the service dropped it): the invoice may have been issued. A plain error
// whose text form is "Exception: " + messaggio.
class VT_APP_EXPORT EsitoIncertoFattura : public std::exception {
public:
    EsitoIncertoFattura();
    const QString &messaggio() const { return m_messaggio; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    QString m_messaggio;
    std::string m_what;
};

// The transmitted file and its MIME type.
struct VT_APP_EXPORT OriginaleFattura {
    QByteArray bytes;
    QString contentType;

    // "fattura_<number>.<xml|xml.p7m|zip>"; the number keeps only ASCII
    // letters, digits, "_" and "-" (anything else becomes "_").
    QString nomeFile(const std::optional<QString> &numero) const;
};

// Result of FatturaService::originale: exactly one of the two is set.
struct VT_APP_EXPORT EsitoOriginale {
    std::optional<OriginaleFattura> file;
    std::optional<QVariantMap> payload;
};

// The outcome of a synchronisation of received invoices.
struct VT_APP_EXPORT EsitoPassive {
    int ricevute = 0;
    // "ricevutiDaOpenapi" and "scartatiNonMiei" among others.
    QVariantMap diagnostica;

    // The backend's answer: "ricevute" and "diagnostica" (0 and empty when
    // missing); a value of the wrong type fails with a type error.
    static EsitoPassive fromResult(const QVariant &risultato);

    // How many documents the intermediary returned.
    int _i() const;
    // How many of them were not addressed to the user.
    int _nonMiei() const;
    // The intermediary returned documents but none belonged to the user.
    bool tuttoScartato() const;
    QString messaggio() const;
};

class VT_APP_EXPORT FatturaService {
public:
    // The waits of the three calls; the client's own time-out is set a
    // little longer, so the wait decides.
    static constexpr qint64 kTimeoutFatturaMs = 115000;
    static constexpr qint64 kTimeoutOriginaleMs = 70000;
    static constexpr qint64 kTimeoutPassiveMs = 90000;
    static constexpr qint64 kMargineClientMs = 5000;

    // The uncertain-outcome text ("... esito è INCERTO ... NON riemetterla ...").
    static const QString &testoEsitoIncerto();

    static FatturaService &instance();

    // "fatturaOpenapi" with op "invoice_validate": the whole answer map.
    QCoro::Task<QVariantMap> validaFattura(QVariantMap payload) const;

    // Checks the activity (FatturaFuoriOggetto, nothing sent), then
    // "fatturaOpenapi" with op "invoice_create" and the idempotency key of
    // the series, the year and the number, so a repeat never issues twice.
    // serie: the numbering series; none takes it from the document type
    // ("note_credito" for TD04, else "fatture").
    QCoro::Task<QVariantMap> creaFattura(QVariantMap payload, std::optional<QString> attivitaId,
                                         QStringList attivitaConsentite, std::optional<QString> serie = {}) const;

    // Sends {op, payload, [idempotenza]} and waits 115 s. Time-out (ours or
    // the client's) -> EsitoIncertoFattura; "unavailable" on invoice_create
    // -> EsitoIncertoFattura; "resource-exhausted" -> ErroreServizioFattura;
    // anything else passed on unchanged.
    QCoro::Task<QVariantMap> _call(QString op, QVariantMap payload, QVariantMap idempotenza = {}) const;

    // The transmitted file of an issued invoice (inArchivio: it lives in
    // "fatture", else in "fatture_emesse"). Fails with ErroreOriginaleFattura.
    QCoro::Task<EsitoOriginale> originale(QString docId, bool inArchivio) const;
    // Whether the stored record of the invoice shows it went through the
    // e-invoicing service (its id there, or the id of the exchange system's
    // answer), so that its transmitted file can be asked for. False without
    // a signed-in user or without the record; a failed read reaches the caller.
    QCoro::Task<bool> originaleInviato(QString docId, bool inArchivio) const;
    // Whether invoices go to the real exchange system: the service's
    // configured environment is production and the user is not set to the
    // sandbox. A failed read reaches the caller.
    QCoro::Task<bool> inProduzione() const;

    // Time-outs and callable errors reach the caller, which shows their text.
    QCoro::Task<EsitoPassive> sincronizzaPassive() const;

    // {serie, anno, numero} of an invoice payload: the year of its date, its
    // number as text (trimmed).
    static QVariantMap chiaveIdempotenza(const QVariantMap &payload, const QString &serie);
    // The numbering series of an issued payload by its document type.
    static QString serieDi(const QVariantMap &payload);

private:
    VT_TESTABLE(ClientiFatturaTest);
    static QString _messaggioOriginale(const QString &codice, const std::optional<QString> &messaggio);
    FatturaService() = default;
};
