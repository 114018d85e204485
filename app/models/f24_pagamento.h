#pragma once
// The F24 payment forms of users/{uid}/f24, their tax lines and what the
// backend reading of an F24 file returns. The stored format is the one
// described by F24Pagamento::toMap; readers throw TypeError on a value of
// the wrong type.
#include "app_export.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

class DocumentSnapshot;

// One tax line of a form.
struct VT_APP_EXPORT TributoF24 {
    QString codice; // the empty text when missing
    std::optional<QString> descrizione;
    std::optional<QString> sezione; // "Erario", "INPS", "Regioni", "IMU e altri tributi locali"...
    std::optional<QString> anno;    // reference year, as text
    double importo = 0;

    // Texts of any stored kind (a numeric year becomes its digits);
    // importo a number, 0 when missing; a non-numeric importo throws TypeError.
    static TributoF24 fromMap(const QVariantMap &m);
    // The five keys, absent texts as null.
    QVariantMap toMap() const;

    // "inps", "iva" or "imposta": the section's words first, then the code.
    QString categoria() const;
    // A label for taxes that belong to no calendar deadline ("IMU",
    // "addizionale regionale IRPEF", "diritto camerale"...), or none.
    std::optional<QString> etichettaFuoriCalendario() const;

    bool operator==(const TributoF24 &) const = default;
};

struct VT_APP_EXPORT F24Pagamento {
    QString id;     // document id; empty for a form not yet stored; never written
    QDateTime data; // payment date once paid, due date while still to pay
    double totale = 0;
    QList<TributoF24> tributi;
    bool pagato = true;
    std::optional<QString> filePath; // the form's file in object storage
    bool dataNota = true;            // false: data is dataIgnota

    // The epoch moment as a local date-time: stands for a missing date.
    static QDateTime dataIgnota();

    // data: a timestamp, a date-time or an ISO text (anything else, numbers
    // included, is dataIgnota with dataNota false); totale a number (0 when
    // missing); tributi a list whose maps are read (other elements skipped);
    // pagato true unless stored exactly false; filePath text or null. A
    // totale, tributi or filePath of another type throws TypeError.
    static F24Pagamento fromDoc(const DocumentSnapshot &doc);
    static F24Pagamento fromMap(const QString &id, const QVariantMap &m);
    // The document written at creation: data, totale, tributi, pagato,
    // filePath (only when present), scadenza (data while unpaid, else null)
    // and createdAt (server timestamp).
    QVariantMap toMap() const;

    // The non-empty codes joined by " · "; "F24" for a form without lines.
    QString descrizione() const;
    // Unpaid, with a known date, due before giorno's calendar day.
    bool scadutoAl(QDate giorno) const;
    bool scadutoAl(const QDateTime &giorno) const;
    // Calendar days from giorno to the due day (QDate::daysTo): 0 on the
    // day, negative once past.
    int giorniAllaScadenza(QDate giorno) const;
    int giorniAllaScadenza(const QDateTime &giorno) const;

    bool operator==(const F24Pagamento &) const = default;
};

// What the backend reading of an F24 file returns.
struct VT_APP_EXPORT F24Result {
    std::optional<QDateTime> dataVersamento;
    std::optional<double> totale;
    QList<TributoF24> tributi;

    // totale: the stored one when a number above 0, else the lines' sum
    // when above 0, else none; dataVersamento: the value's text parsed as
    // an ISO date-time, none when absent or unreadable.
    static F24Result fromMap(const QVariantMap &m);
};
