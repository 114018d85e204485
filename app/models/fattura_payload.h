#pragma once
// The invoice payload: the one FatturaPA-shaped map in which an invoice or
// document is sent, stored, rendered and read back.
#include "app_export.h"
#include "models/cliente_fattura.h"
#include "models/riga_fattura.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

// What the editor hands over to build a payload.
struct DatiFatturaPayload {
    QVariantMap cedente; // the issuer block, stored unchanged
    ClienteFattura cliente;
    QDateTime data;
    QString numero;
    qint64 progressivo = 0;
    QString tipoDocumento;
    QList<RigaFattura> righe;
    QString modalitaPagamento;
    QString iban;
    QString beneficiario;
    // Each with "scadenza" (a date-time, or a date) and "importo" (a number).
    QList<QVariantMap> rate;
    std::optional<bool> senzaDatiPagamento;
    QString note;
    std::optional<QString> numeroFatturaCollegata;
    std::optional<QDateTime> dataFatturaCollegata;
};

VT_APP_EXPORT QVariantMap buildFatturaPayload(const DatiFatturaPayload &dati);

// Read a payload's lines and customer back, with the format's defaults;
// throw TypeError (models/type_error.h) when a key holds the wrong kind of value.
VT_APP_EXPORT QList<RigaFattura> righeDaPayload(const QVariantMap &payload);
VT_APP_EXPORT ClienteFattura clienteDaPayload(const QVariantMap &payload);
