/*
 * Converts partial payments between stored maps and structs, and compares them. The list reader
 * passes each entry through the single reader, then sorts what was readable. A note is kept as
 * read; writing and comparing both go through one cleaning helper, so a payment still matches its
 * stored copy when only outer spaces differ.
 */
#include "acconto.h"

#include "scadenza_fattura.h"
#include "valori.h"

#include <algorithm>

namespace {
std::optional<QString> notaPulita(const std::optional<QString> &n)
{
    if (valori::vuoto(n))
        return std::nullopt;
    return n->trimmed();
}
} // namespace

std::optional<Acconto> Acconto::fromMap(const QVariant &v)
{
    if (!valori::mappa(v))
        return std::nullopt;
    const QVariantMap m = v.toMap();
    const auto importo = valori::doubleOpt(m, QStringLiteral("importo"));
    if (!importo)
        return std::nullopt;
    Acconto a;
    a.importo = *importo;
    a.data = ScadenzaFattura::asDateOrNull(m.value(QStringLiteral("data"))).value_or(ScadenzaFattura::dataIgnota());
    const QVariant nota = m.value(QStringLiteral("nota"));
    if (!valori::nullo(nota))
        a.nota = valori::comeTesto(nota);
    return a;
}

QList<Acconto> Acconto::listaDa(const QVariantMap &m)
{
    const QVariant v = m.value(QStringLiteral("acconti"));
    if (!valori::lista(v))
        return {};
    QList<Acconto> out;
    for (const QVariant &e : v.toList()) {
        if (auto a = fromMap(e))
            out << *a;
    }
    // Stable, so payments with the same date keep their stored order.
    std::stable_sort(out.begin(), out.end(), [](const Acconto &a, const Acconto &b) { return a.data < b.data; });
    return out;
}

QVariantMap Acconto::toMap() const
{
    QVariantMap m{
        {QStringLiteral("data"), data},
        {QStringLiteral("importo"), importo},
    };
    if (auto n = notaPulita(nota))
        m.insert(QStringLiteral("nota"), *n);
    return m;
}

bool Acconto::stessoDi(const Acconto &o) const
{
    // Comparing epoch milliseconds ignores the time zone each date is expressed in; amounts must
    // be exactly equal, with no rounding tolerance.
    return data.toMSecsSinceEpoch() == o.data.toMSecsSinceEpoch() && importo == o.importo &&
           notaPulita(nota) == notaPulita(o.nota);
}
