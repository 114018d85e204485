#pragma once
// One dated payment or reminder of the user's tax calendar. Rows are rebuilt
// from the profile, the tax parameters and the engines' results every time
// a screen or card needs them (services/tasse/scadenze_builder.h) and are
// never stored. Callers that match or cover rows key them by their index in
// the list they were given, never by value: two rows may be equal.
#include "app_export.h"

#include <QDate>
#include <QDateTime>
#include <QString>

#include <optional>

// In this order.
enum class TipoScadenza {
    imposta,       // income tax balance and advances, IRES/IRAP
    inpsFissa,     // fixed INPS instalments of artisans and traders
    inpsVariabile, // professional-fund contribution and declaration
    iva,           // VAT settlements
};

struct VT_APP_EXPORT Scadenza {
    QDateTime data; // local midnight of the due day, after the fiscal shift
    QString titolo;
    QString descrizione;
    std::optional<double> importo; // none: no estimate (not the same as 0)
    TipoScadenza tipo = TipoScadenza::imposta;
    std::optional<double> imposta; // tax share of importo (income-tax rows)
    std::optional<double> inps;    // INPS share of importo (income-tax rows)
    bool promemoria = false;       // a reminder with nothing to pay
    bool annoPrecedente = false;   // settles the previous year (last year's 4th fixed instalment)
    // The row of the balance and first advance: its amount is only this
    // year's first advance, since last year's balance cannot be known here.
    // Wherever its amount is shown, avvertenza is shown beside it.
    bool soloPrimoAcconto = false;
    QString avvertenza; // empty unless soloPrimoAcconto

    // Calendar days from oggi's local day to the due day (QDate::daysTo, so a
    // clock change never shortens the count): 0 on the due day, negative
    // once it has passed.
    int giorniMancanti(QDate oggi) const;
    int giorniMancanti(const QDateTime &oggi) const;
    bool passata(QDate oggi) const { return giorniMancanti(oggi) < 0; }
    bool passata(const QDateTime &oggi) const { return giorniMancanti(oggi) < 0; }

    bool operator==(const Scadenza &) const = default;
};
