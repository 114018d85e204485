#include "periodicita_iva.h"

QString PeriodicitaIvaX::key(PeriodicitaIva p)
{
    return p == PeriodicitaIva::mensile ? QStringLiteral("mensile") : QStringLiteral("trimestrale");
}

std::optional<PeriodicitaIva> PeriodicitaIvaX::fromKey(const std::optional<QString> &key)
{
    if (!key)
        return std::nullopt;
    for (PeriodicitaIva p : {PeriodicitaIva::mensile, PeriodicitaIva::trimestrale})
        if (*key == PeriodicitaIvaX::key(p))
            return p;
    return std::nullopt;
}
