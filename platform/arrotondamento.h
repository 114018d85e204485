#pragma once
// The one cent-rounding rule of every amount: invoice lines and totals, the
// e-invoice file, the PDF, the archive, receivables and dashboards.
//
// Halves go away from zero on the decimal value the amount stands for, not on
// the binary double that holds it: 5,75 × 22 % is 1,265 and gives 1,27 (the
// double is just below 1,265, and rounding it as it is gave 1,26); 1,005 gives
// 1,01, 2,675 gives 2,68. The decimal value is the double read back with 14
// significant digits: enough for every amount an e-invoice can carry (at most
// 99.999.999.999,99) plus the digit that decides the half, and far above the
// few units of the last place that a product or a quotient of typed values
// moves a double from it.
//
// Here beside the platform's other shared rules so that the app and the
// invoice sandbox, which writes the same amounts into the XML file, round
// with this very function.
#include <QtGlobal>

#include <charconv>
#include <cmath>
#include <cstdlib>

inline double arrotondaCentesimi(double importo)
{
    if (!std::isfinite(importo) || importo == 0.0)
        return importo + 0.0; // "+ 0.0": never a negative zero
    const double assoluto = std::abs(importo);
    // Beyond an e-invoice's amounts 14 digits no longer reach the half cent.
    if (assoluto >= 1e11)
        return std::round(importo * 100.0) / 100.0;
    // d.ddddddddddddde±XX: 14 significant digits and the power of ten.
    char testo[32];
    const auto fine = std::to_chars(testo, testo + sizeof testo - 1, assoluto, std::chars_format::scientific, 13);
    *fine.ptr = '\0';
    qint64 cifre = testo[0] - '0';
    for (int i = 2; i < 15; ++i)
        cifre = cifre * 10 + (testo[i] - '0');
    const int esponente = std::atoi(testo + 16);
    // The amount is cifre × 10^(esponente - 13), so its cents are cifre / 10^scala.
    // Below 1e11 the scale is at least 1; from 15 on the cents are 0.
    const int scala = 11 - esponente;
    qint64 centesimi = 0;
    if (scala < 15) {
        qint64 divisore = 1;
        for (int i = 0; i < scala; ++i)
            divisore *= 10;
        centesimi = cifre / divisore;
        if ((cifre % divisore) * 2 >= divisore)
            ++centesimi;
    }
    if (centesimi == 0)
        return 0.0;
    const double arrotondato = double(centesimi) / 100.0;
    return importo < 0 ? -arrotondato : arrotondato;
}

// An amount in whole cents, by the same rule.
inline qint64 inCentesimi(double importo)
{
    return std::llround(arrotondaCentesimi(importo) * 100.0);
}
