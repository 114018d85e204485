#pragma once
// The one cent-rounding rule of invoices, archive and receivables.
#include "app_export.h"

// Multiplies by 100, rounds to the nearest whole number with halves away from
// zero and divides by 100, on plain doubles with no decimal correction: 1.005
// (stored just below) gives 1.00, 2.675 (times 100 exactly 267.5) gives 2.68.
VT_APP_EXPORT double arrotondaCentesimi(double importo);
