#pragma once
// Reading an invoice's notes for the PDF: a payment plan written by the user
// (a heading in capitals that speaks of payment, then one bullet per stage
// "- Name: condition 1.500,00 €"), and the light formatting of the other
// note lines.
#include "app_export.h"

#include <QList>
#include <QSet>
#include <QString>

// One stage of a plan: its name, its condition (may be empty), its amount before VAT.
struct TappaPagamento {
    QString titolo;
    QString descrizione;
    double importo = 0;

    bool operator==(const TappaPagamento &) const = default;
};

struct VT_APP_EXPORT PianoPagamento {
    QList<TappaPagamento> tappe;
    // Positions of the note lines (split at "\n", from 0) the plan took.
    QSet<int> righeConsumate;

    bool vuoto() const { return tappe.isEmpty(); }
    double totale() const;
};

// The plan of the notes (trimmed first), or an empty one. Only the first
// payment heading is tried; any stray line in its block, or fewer than two
// stages, gives no plan and consumes nothing.
VT_APP_EXPORT PianoPagamento leggiPianoPagamento(const QString &note);

// A stage line's text (after "- " or "• ") read as a stage; false when it
// is not one (no amount, no colon, or the colon after the last amount).
VT_APP_EXPORT bool leggiTappa(const QString &testo, TappaPagamento *tappa);

// How a note line prints.
struct VT_APP_EXPORT RigaNota {
    enum class Tipo { vuota, titolo, punto, etichetta, testo };
    Tipo tipo = Tipo::vuota;
    QString testo;   // titolo, punto, testo: the text to print; etichetta: the label
    QString seguito; // etichetta: the rest after the label

    static RigaNota da(const QString &riga);
};

// Heading of the notes: capitals (accented too), digits and a few signs, 3+ characters.
VT_APP_EXPORT bool eTitoloNota(const QString &rigaTrimmata);
