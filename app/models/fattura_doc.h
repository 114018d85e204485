#pragma once
// One record of the user's invoice archive (users/{uid}/fatture): an invoice
// the user issued (revenue) or received (cost). Credit notes are stored with
// negative amounts.
#include "app_export.h"

struct MovIva; // of the VAT engine: a model names it, never includes a service

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <optional>

class DocumentSnapshot;

struct VT_APP_EXPORT FatturaDoc {
    QString id; // "" for a value not stored yet
    QDateTime data;
    double imponibile = 0;
    double iva = 0;
    double importo = 0;
    std::optional<QString> numero;
    bool emessa = true;
    std::optional<QString> controparteNome;
    std::optional<QString> contropartePiva;
    // "TD01", "TD04" ...: a credit note must never pass for the invoice that
    // carries the same number.
    QString tipoDocumento = QStringLiteral("TD01");
    // A received invoice's payment terms: what is paid to the supplier (the
    // total less the withholding the user pays to the tax office) and when.
    // Written only when known.
    std::optional<double> daPagare;
    std::optional<QDateTime> scadenza;
    std::optional<double> ritenuta;

    // `data` must be a timestamp (the current moment when missing), amounts
    // numbers (0 when missing), texts texts, `emessa` a boolean (true when
    // missing); any other kind throws TypeError.
    static FatturaDoc fromDoc(const DocumentSnapshot &doc);
    static FatturaDoc fromMap(const QString &id, const QVariantMap &m);
    // The same rules, `data` kept in the zone it was read in (the same
    // instant): for readers of many records that never show the date, since
    // turning a time to local takes a lock every thread shares.
    static FatturaDoc fromMapComeLetta(const QString &id, const QVariantMap &m);

    // The stored keys, with `createdAt` as a server timestamp: writers that
    // may land on an existing record drop it (FattureService::setConId).
    QVariantMap toMap() const;

    MovIva mov() const;

    // The reading rules every reader of the archive shares.
    // Issued unless `emessa` holds false; a non-boolean throws TypeError.
    static bool leggiEmessa(const QVariantMap &m);
    // The stored `tipoDocumento`; for older records without one, "TD04" when
    // the id is an issued credit note's (em_<year>_TD04_...) or an amount is
    // negative, else "TD01".
    static QString leggiTipoDocumento(const QString &id, const QVariantMap &m);
};
