#pragma once
// Totals of a list of lines: VAT once per rate on that rate's rounded taxable.
#include "app_export.h"
#include "models/riga_fattura.h"

#include <QList>

struct VT_APP_EXPORT TotaliFattura {
    double imponibile = 0; // rounded to cents
    double imposta = 0;    // rounded to cents

    static TotaliFattura da(const QList<RigaFattura> &righe);
    // imponibile + imposta rounded to cents.
    double totale() const;
};
