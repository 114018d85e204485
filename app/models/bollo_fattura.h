#pragma once
// Italian stamp duty on VAT-free documents: which lines count, and when it is due.
#include "app_export.h"
#include "models/riga_fattura.h"

#include <QList>
#include <QString>

// A document owes the duty when its base is above this amount (77.47 owes none).
inline constexpr double kSogliaBollo = 77.47;

// Empty, N1, N2 (N2, N2.1, N2.2 ...), N3.5, N4 and N5 count towards the base.
VT_APP_EXPORT bool naturaScontaBollo(const QString &natura);
// Sum of the rate-0 lines whose natura counts, N1 lines (the refund line
// among them) left out; a rate-0 line without natura is N2.2 for a flat-rate
// issuer ("RF19"). Rounded to cents.
VT_APP_EXPORT double baseBollo(const QList<RigaFattura> &righe, const QString &regime);
VT_APP_EXPORT bool bolloDovuto(const QList<RigaFattura> &righe, const QString &regime);
