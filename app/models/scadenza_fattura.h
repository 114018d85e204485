#pragma once
// The view of one invoice as money to come in (a receivable: an invoice the
// user issued) or to go out (a payable: an invoice the user received): due
// date, paid state, partial payments and what is left. Built from a register
// entry (fatture_emesse) or an archive record (fatture).
#include "app_export.h"

#include "acconto.h"
#include "payload_differito.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

enum class FonteScadenza { emessa, passiva };

// In this order (the schedule's state line follows it).
enum class StatoScadenza { pagata, parziale, scaduta, oggi, inArrivo, futura };

struct VT_APP_EXPORT ScadenzaFattura {
    // The flags and the source come last, side by side: a list holds many
    // rows, and fields of one byte between fields of eight cost eight.
    QString id;
    std::optional<QString> numero; // as stored, not trimmed
    QString controparte;
    QDateTime data;
    QDateTime scadenza;
    double importo = 0;
    double imponibile = 0;
    double imposta = 0;
    // Of importo, expenses paid in the customer's name (register entries):
    // money in, but no revenue.
    double speseAnticipate = 0;
    // What the credit notes issued against this invoice take off it (a
    // positive sum; key noteCredito, one entry per credit note).
    double noteCredito = 0;
    std::optional<QDateTime> dataPagamento;
    QString tipoDocumento = QStringLiteral("TD01");
    std::optional<QString> sdiStatus;
    PayloadDifferito payload; // decoded when first read
    // A row of a list that holds its register entry's payload nowhere
    // (payloadNelRegistro): ScadenzarioService::conPayload reads it from the
    // entry. The buyer's codes, which a customer's statement checks, come
    // with the row.
    QString cessionarioPiva;
    QString cessionarioCf;
    QList<Acconto> acconti; // by date ascending
    // A received invoice's withholding, which the user pays with an F24
    // (importo is then what goes to the supplier); 0 without one.
    double ritenuta = 0;
    std::optional<QString> contropartePiva;
    FonteScadenza fonte = FonteScadenza::emessa;
    bool pagata = false;
    bool payloadNelRegistro = false;
    bool inArchivio = false;
    bool scadenzaNota = false;
    bool importoNoto = false;
    bool dataNota = false;
    bool riaperta = false;

    // The epoch moment as a local date-time: stands for every missing date.
    static QDateTime dataIgnota();

    // Factories: a stored value of the wrong kind (text under an amount,
    // `rate` that is no list, a non-text `contropartePiva`) throws TypeError;
    // missing keys take their defaults.
    static ScadenzaFattura fromEmessaRaw(const QString &id, const QVariantMap &m);
    // None for a credit note (TD04) or a reversed invoice (mode "stornato").
    static std::optional<ScadenzaFattura> fromEmessa(const QString &id, const QVariantMap &m);
    static ScadenzaFattura fromEmessaImportata(const QString &id, const QVariantMap &m);
    static ScadenzaFattura fromPassiva(const QString &id, const QVariantMap &m);

    bool isNotaCredito() const;
    double totaleAcconti() const;
    // The total less its credit notes: what the customer owes in all.
    double importoDovuto() const;
    double importoPagato() const;
    double residuo() const;
    bool saldata() const;
    bool parziale() const;
    // Open, and lowered by payments or credit notes: what is left differs
    // from the total, so screens show both.
    bool ridotta() const;
    // Calendar days (local calendar) from today to the due date; 9999 when
    // the due date, the amount or the invoice date is unknown. A pass over
    // many rows reads today once (oggi()) and gives it to each.
    int giorni() const;
    int giorni(const QDate &oggi) const;
    StatoScadenza stato() const;
    StatoScadenza stato(const QDate &oggi) const;
    // Today on the local calendar, from the injectable clock.
    static QDate oggi();

    // The map with which the lists open the invoice detail.
    QVariantMap toDettaglioMap() const;

    // A stored date as the other records and the services read it.
    static std::optional<QDateTime> asDateOrNull(const QVariant &v) { return _asDateOrNull(v); }

    // ---- reading rules shared with Acconto and the tests ------------------
    // The first instalment of the payment map that the paid-so-far amount
    // does not cover; the last one when all are covered; none without any.
    static std::optional<QDateTime> _scadenzaDaPagamento(const QVariantMap &pagamento, double pagato);
    static ScadenzaFattura _daArchivio(const QString &id, const QVariantMap &m, FonteScadenza fonte);

private:
    // A timestamp or date-time (as local time), an ISO date or date-time
    // text, integer milliseconds since the epoch; anything else gives none.
    static std::optional<QDateTime> _asDateOrNull(const QVariant &v);
};
