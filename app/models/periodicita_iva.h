#pragma once
// The VAT settlement period of a profile; the VAT engine computes with it.
#include "app_export.h"

#include <QString>

#include <optional>

enum class PeriodicitaIva { mensile, trimestrale };

struct VT_APP_EXPORT PeriodicitaIvaX {
    // Stored as the value's name.
    static QString key(PeriodicitaIva p);
    // The value whose name equals the text exactly; none otherwise.
    static std::optional<PeriodicitaIva> fromKey(const std::optional<QString> &key);
};
