/*
 * Reads ISO text in two steps: one expression checks the form and captures the fields, then QDate
 * or QDateTime checks that the values exist. The captured hour tells a date from a date-time in
 * all three readers.
 */
#include "utils/data_iso.h"

#include <QRegularExpression>

namespace DataIso {

namespace {

const QRegularExpression &formaIso()
{
    // [0-9], not \d: Qt's expressions take any Unicode digit for \d.
    static const QRegularExpression re(QStringLiteral(
        "^([0-9]{4})-([0-9]{2})-([0-9]{2})"
        "(?:[T ]([0-9]{2}):([0-9]{2})(?::[0-9]{2}(?:[.,][0-9]{1,9})?)?(?:Z|[+-][0-9]{2}(?::?[0-9]{2})?)?)?$"));
    return re;
}

std::optional<QDate> dataIsoDi(const QRegularExpressionMatch &m)
{
    // The expression lets 2026-02-30 through; the calendar check here refuses it.
    const QDate d(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    return d.isValid() ? std::optional<QDate>(d) : std::nullopt;
}

} // namespace

std::optional<QDate> giorno(const QString &testo)
{
    const QRegularExpressionMatch m = formaIso().match(testo);
    if (!m.hasMatch() || m.capturedLength(4) > 0)
        return std::nullopt;
    return dataIsoDi(m);
}

std::optional<QDateTime> momento(const QString &testo)
{
    const QRegularExpressionMatch m = formaIso().match(testo);
    if (!m.hasMatch())
        return std::nullopt;
    const std::optional<QDate> d = dataIsoDi(m);
    if (!d)
        return std::nullopt;
    if (m.capturedLength(4) == 0)
        return d->startOfDay();
    QString t = testo;
    // The match guarantees ten characters of date, so index 10 is the separator; a blank becomes
    // the T of the ISO form.
    t[10] = QLatin1Char('T');
    const QDateTime dt = QDateTime::fromString(t, Qt::ISODateWithMs);
    return dt.isValid() ? std::optional<QDateTime>(dt) : std::nullopt;
}

std::optional<QDate> giornoScritto(const QString &testo)
{
    const QRegularExpressionMatch m = formaIso().match(testo);
    if (!m.hasMatch())
        return std::nullopt;
    // The time must be real too: "2026-03-10T25:00" gives no day.
    if (m.capturedLength(4) > 0 && !momento(testo))
        return std::nullopt;
    return dataIsoDi(m);
}

} // namespace DataIso
