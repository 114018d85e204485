#pragma once
// The amount of an invoice line: quantity × unit price rounded to cents,
// computed on the decimal numbers the user typed, not on their doubles'
// product. A double read back at its shortest is the number as typed (up
// to 15 significant digits, all the editor takes); the product of the two
// is then exact in 128-bit integers, and halves go away from zero.
// 667.464,285 × 0,150007 is 100.124,314...: 100.124,31, where the double
// product read back at 14 digits gave 100.124,32.
//
// Header-only beside the cent rule, so that the app and the invoice
// sandbox, which writes the same lines into the XML file, share it.
#include "arrotondamento.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace importo_riga {

// GCC's and Clang's 128-bit integer, an extension ISO C++ does not have.
__extension__ typedef unsigned __int128 Cifre;

// A finite double as digits × 10^esponente, the digits those of its
// shortest decimal form.
struct Decimale {
    Cifre cifre = 0;
    int esponente = 0;
};

inline Decimale decimaleDi(double v)
{
    char testo[40];
    const auto fine = std::to_chars(testo, testo + sizeof testo - 1, std::abs(v), std::chars_format::scientific);
    *fine.ptr = '\0';
    Decimale d;
    int decimali = 0;
    bool dopoPunto = false;
    const char *c = testo;
    for (; *c && *c != 'e'; ++c) {
        if (*c == '.') {
            dopoPunto = true;
            continue;
        }
        d.cifre = d.cifre * 10 + unsigned(*c - '0');
        if (dopoPunto)
            ++decimali;
    }
    d.esponente = (*c == 'e' ? std::atoi(c + 1) : 0) - decimali;
    return d;
}

} // namespace importo_riga

inline double importoRiga(double quantita, double prezzo)
{
    if (!std::isfinite(quantita) || !std::isfinite(prezzo) || quantita == 0.0 || prezzo == 0.0)
        return arrotondaCentesimi(quantita * prezzo);
    using importo_riga::Cifre;
    using importo_riga::decimaleDi;
    const auto q = decimaleDi(quantita);
    const auto p = decimaleDi(prezzo);
    // Each at most 17 digits: the product stays below 10^34.
    Cifre prodotto = q.cifre * p.cifre;
    // The product is prodotto × 10^(scala - 2) euro, so prodotto × 10^scala cents.
    constexpr Cifre kMassimoCentesimi = static_cast<Cifre>(1) << 62;
    const int scala = q.esponente + p.esponente + 2;
    qint64 centesimi = 0;
    if (scala >= 0) {
        // Whole cents already; amounts far beyond an invoice's take the
        // double rule.
        for (int i = 0; i < scala; ++i) {
            if (prodotto > kMassimoCentesimi)
                return arrotondaCentesimi(quantita * prezzo);
            prodotto *= 10;
        }
        if (prodotto > kMassimoCentesimi)
            return arrotondaCentesimi(quantita * prezzo);
        centesimi = qint64(prodotto);
    } else if (scala >= -38) {
        Cifre divisore = 1;
        for (int i = 0; i < -scala; ++i)
            divisore *= 10;
        const Cifre resto = prodotto % divisore;
        prodotto /= divisore;
        if (resto >= divisore - resto)
            ++prodotto;
        if (prodotto > kMassimoCentesimi)
            return arrotondaCentesimi(quantita * prezzo);
        centesimi = qint64(prodotto);
    }
    if (centesimi == 0)
        return 0.0;
    const double importo = double(centesimi) / 100.0;
    return (quantita < 0) != (prezzo < 0) ? -importo : importo;
}
