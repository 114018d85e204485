#include "services/fisco/giorni_fiscali.h"

#include <array>
#include <utility>

namespace {
constexpr std::array<std::pair<int, int>, 10> kFestivi{{
    {1, 1},
    {1, 6},
    {4, 25},
    {5, 1},
    {6, 2},
    {8, 15},
    {11, 1},
    {12, 8},
    {12, 25},
    {12, 26},
}};
constexpr int kMaxSpostamenti = 10;
} // namespace

bool GiorniFiscali::festivo(QDate d)
{
    for (const auto &[mese, giorno] : kFestivi)
        if (d.month() == mese && d.day() == giorno)
            return true;
    return false;
}

QDate GiorniFiscali::slitta(QDate d)
{
    // Whole calendar days, never hours: a clock change cannot shift the result.
    for (int spostamenti = 0;; ++spostamenti) {
        const bool lavorativo = d.dayOfWeek() < Qt::Saturday && !festivo(d);
        if (lavorativo || spostamenti == kMaxSpostamenti)
            return d;
        d = d.addDays(1);
    }
}

QDateTime GiorniFiscali::slitta(const QDateTime &dt)
{
    return slitta(dt.date()).startOfDay();
}
