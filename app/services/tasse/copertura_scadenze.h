#pragma once
// How much of each tax deadline the paid F24 forms already cover, which
// deadlines were settled by compensating an earlier overpayment, and what was
// paid that belongs to no deadline. Pure computation on values.
//
// Rows and forms are identified by their index in the lists passed to
// abbinaF24AlleScadenze, never by value: two equal rows get two entries. A
// caller that reorders its rows carries the indices along.
//
// Distances are calendar days of the local calendar (QDate::daysTo), never
// 24-hour spans: a line "within 45 days" of a deadline is one whose local
// day is at most 45 calendar days from the deadline's.
#include "app_export.h"
#include "models/f24_pagamento.h"
#include "models/scadenza.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// An overpayment that matches no later instalment and no covered deadline.
struct EccedenzaF24 {
    QDateTime data; // local midnight of the forms' day
    double importo = 0;
    bool operator==(const EccedenzaF24 &) const = default;
};

// A tax paid that is no calendar deadline (IMU, regional surcharge...).
struct FuoriCalendarioF24 {
    QDateTime data; // local midnight of the forms' day
    double importo = 0;
    QString nome; // TributoF24::etichettaFuoriCalendario
    bool operator==(const FuoriCalendarioF24 &) const = default;
};

// Paid beyond a deadline that was already fully covered.
struct PiuDelDovutoF24 {
    QDateTime data; // local midnight of the forms' day
    double importo = 0;
    int scadenza = -1; // index of the row in the deadlines passed in
    bool operator==(const PiuDelDovutoF24 &) const = default;
};

struct VT_APP_EXPORT CoperturaScadenze {
    // Row index -> amount covered by F24 lines (compensations included).
    // Every row with an amount above 0 has an entry, possibly 0; a row
    // without an amount has one only when a form was matched to it.
    QMap<int, double> coperto;
    // Row index -> date of the form whose overpayment settled the row.
    QMap<int, QDateTime> compensataIl;
    // Row index -> categoriaDi of the row, for every entry of coperto.
    QMap<int, QString> categorie;
    // Each list summed per calendar day (and label, and row), by day.
    QList<EccedenzaF24> eccedenze;
    QList<FuoriCalendarioF24> fuoriCalendario;
    QList<PiuDelDovutoF24> piuDelDovuto;
    // Left unassigned over all lines; the eccedenze are part of it.
    double residuoNonAbbinato = 0;

    // "inps" (fixed INPS and professional fund), "iva" or "imposta".
    static QString categoriaDi(TipoScadenza tipo);
    static QString categoriaDi(const Scadenza &riga) { return categoriaDi(riga.tipo); }

    // The covered amount of a row, 0 without an entry.
    double copertoDi(int riga) const { return coperto.value(riga, 0.0); }
    double totaleCoperto() const;
    // totaleCoperto + fuoriCalendario + piuDelDovuto + residuoNonAbbinato.
    double totalePagato() const;
    // The covered amount of the rows of one category.
    double copertoPerCategoria(const QString &categoria) const;

    // The sentence telling that part of what was paid came from credits used
    // in compensation: only when totalePagato exceeds the forms' own totals
    // (pagatoF24) by more than 0.50; none otherwise, never a negative difference.
    std::optional<QString> notaCompensazione(double pagatoF24) const;
};

// Matches the lines of the forms (the callers pass paid forms) to the
// deadlines: nearest lines first within 45 days, same category first, then
// forms without lines; deadlines without an amount take the lines of the
// form f24Match finds; then what is left becomes compensations,
// overpayments of covered deadlines, out-of-calendar taxes or excess.
VT_APP_EXPORT CoperturaScadenze abbinaF24AlleScadenze(const QList<F24Pagamento> &f24, const QList<Scadenza> &scadenze);

// The index of the first form, in list order, dated within 20 calendar days
// of the row's due day (either way); none otherwise.
VT_APP_EXPORT std::optional<int> f24Match(const Scadenza &scadenza, const QList<F24Pagamento> &f24);
