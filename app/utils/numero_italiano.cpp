/*
 * Turns typed text into numbers and numbers into Italian text. The reader strips blanks, the euro
 * sign and one sign, decides from the commas and points which mark is decimal, and passes the bare
 * digits to one conversion that refuses anything else. The writers round first and format
 * afterwards, either plainly for edit fields or grouped for display. Nothing is kept between calls
 * except constant locales and a pattern, each built on first use.
 */
#include "utils/numero_italiano.h"
#include "arrotondamento.h"

#include <cmath>

#include <QLocale>
#include <QRegularExpression>

namespace NumeroItaliano {

namespace {

// Compares with '0' to '9' because QChar::isDigit() would also accept the digits of other scripts.
// Empty text fails, so a missing part is never taken for a number.
bool soloCifreNumeroItaliano(QStringView s)
{
    if (s.isEmpty())
        return false;
    for (QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

// "1.234.567" with `sep` as separator: first group 1-3 digits (not a lone
// leading zero), every other group exactly three.
bool gruppiDiTre(QStringView s, QChar sep)
{
    const auto parti = s.split(sep);
    // Without a separator there is no grouping to confirm: "1234" is false here and the caller
    // reads it another way.
    if (parti.size() < 2)
        return false;
    const QStringView primo = parti.first();
    // Refusing a leading zero makes "0.500" fail as thousands, so leggi() goes on to read it as
    // 0.5.
    if (!soloCifreNumeroItaliano(primo) || primo.size() > 3 || primo.startsWith(QLatin1Char('0')))
        return false;
    for (qsizetype i = 1; i < parti.size(); ++i)
        if (parti[i].size() != 3 || !soloCifreNumeroItaliano(parti[i]))
            return false;
    return true;
}

QString senza(QStringView s, QChar c)
{
    QString out = s.toString();
    out.remove(c);
    return out;
}

// Integer part and decimals already separated: both plain digits.
std::optional<double> componi(const QString &intera, QStringView decimali, bool negativo)
{
    // A null decimali means there was no decimal mark, while an empty one means a mark with
    // nothing after it: "1.234," is refused here.
    if (!soloCifreNumeroItaliano(intera) || (!decimali.isNull() && !soloCifreNumeroItaliano(decimali)))
        return std::nullopt;
    QString testo = intera;
    if (!decimali.isNull())
        testo += QLatin1Char('.') + decimali.toString();
    bool ok = false;
    const double v = testo.toDouble(&ok); // C locale: '.' decimal
    // A run of digits too long for a double ends here instead of giving infinity.
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return negativo ? -v : v;
}

} // namespace

std::optional<double> leggi(const QString &testo)
{
    QString s = testo;
    // Blanks of any kind (the it_IT currency text carries U+00A0) and the euro sign.
    static const QRegularExpression spazi(QStringLiteral("[\\s\\x{00A0}\\x{202F}\\x{2009}]"));
    // Without its Unicode option \s matches ASCII blanks only, hence the other spaces listed by
    // code. They go wherever they stand, so "1 234,50" becomes "1234,50".
    s.remove(spazi);
    s.remove(QChar(0x20AC));
    if (s.isEmpty())
        return std::nullopt;

    bool negativo = false;
    // Looked for once the euro sign is gone, so "€ -3" gives -3. U+2212 is the typographic minus.
    // Only one sign is taken: in "--3" the second reaches componi(), which refuses it.
    if (s.startsWith(QLatin1Char('-')) || s.startsWith(QChar(0x2212)) || s.startsWith(QLatin1Char('+'))) {
        negativo = s.front() != QLatin1Char('+');
        s.remove(0, 1);
    }
    if (s.isEmpty())
        return std::nullopt;

    const qsizetype virgole = s.count(QLatin1Char(','));
    const qsizetype punti = s.count(QLatin1Char('.'));

    if (virgole == 0 && punti == 0)
        return componi(s, QStringView(), negativo);

    if (virgole > 0 && punti > 0) {
        // Both marks: the last one is the decimal separator, the other groups thousands.
        const qsizetype ultimaVirgola = s.lastIndexOf(QLatin1Char(','));
        const qsizetype ultimoPunto = s.lastIndexOf(QLatin1Char('.'));
        // In "1.234,50" the comma comes last and is decimal; in "1,234.50" the point is.
        const QChar decimale = ultimaVirgola > ultimoPunto ? QLatin1Char(',') : QLatin1Char('.');
        const QChar migliaia = decimale == QLatin1Char(',') ? QLatin1Char('.') : QLatin1Char(',');
        // A decimal mark may occur once: "1.234,5,6" is refused.
        if (s.count(decimale) != 1)
            return std::nullopt;
        const qsizetype pos = s.indexOf(decimale);
        const QStringView intera = QStringView(s).left(pos);
        // Badly grouped thousands are refused rather than joined: "12.34,5" has a group of two.
        if (!gruppiDiTre(intera, migliaia))
            return std::nullopt;
        return componi(senza(intera, migliaia), QStringView(s).mid(pos + 1), negativo);
    }

    if (virgole > 0) {
        // Italian decimal comma; a second comma is not a number.
        if (virgole != 1)
            return std::nullopt;
        const qsizetype pos = s.indexOf(QLatin1Char(','));
        const QStringView dec = QStringView(s).mid(pos + 1);
        // Digits are required on both sides, so ",5" and "5," are refused.
        if (pos == 0 || dec.isEmpty())
            return std::nullopt;
        return componi(s.left(pos), dec, negativo);
    }

    // Points only: groups of three after a point mean thousands ("52.000",
    // "1.234.567"); a single point otherwise is a decimal point ("1234.5").
    if (gruppiDiTre(s, QLatin1Char('.')))
        return componi(senza(s, QLatin1Char('.')), QStringView(), negativo);
    // Several points that do not form groups of three, as in "1.23.4", have no single reading.
    if (punti != 1)
        return std::nullopt;
    const qsizetype pos = s.indexOf(QLatin1Char('.'));
    const QStringView dec = QStringView(s).mid(pos + 1);
    if (pos == 0 || dec.isEmpty())
        return std::nullopt;
    return componi(s.left(pos), dec, negativo);
}

QString perModifica(double valore, int maxDecimali)
{
    QString t = QString::number(valore, 'f', maxDecimali);
    // Zeros are trimmed only after a decimal point; otherwise "100" written with no decimals would
    // shrink to "1". With six decimals 4.5 goes from "4.500000" to "4.5".
    if (t.contains(QLatin1Char('.'))) {
        while (t.endsWith(QLatin1Char('0')))
            t.chop(1);
        if (t.endsWith(QLatin1Char('.')))
            t.chop(1);
    }
    // A tiny negative value such as -0.0000001 rounds to "-0.000000" and is trimmed to "-0".
    if (t == QLatin1String("-0"))
        t = QStringLiteral("0");
    t.replace(QLatin1Char('.'), QLatin1Char(','));
    return t;
}

QString importoPerModifica(double valore)
{
    const double centesimi = arrotondaCentesimi(valore);
    // Tested on the rounded amount, so 1249.999 counts as whole and gives "1250".
    if (inCentesimi(centesimi) % 100 == 0)
        return perModifica(centesimi, 0);
    return QString::number(centesimi, 'f', 2).replace(QLatin1Char('.'), QLatin1Char(','));
}

bool entroFattura(double valore)
{
    // The sign does not matter and the limit itself passes; NaN and infinities do not.
    return std::isfinite(valore) && std::abs(valore) <= kMassimoFattura;
}

QString testoOltreFattura()
{
    // The figure is written out by hand and must change together with kMassimoFattura.
    return QStringLiteral("Il valore supera il massimo di una fattura elettronica (99.999.999.999,99).");
}

QString numero(double valore, int maxDecimali)
{
    static const QLocale it(QLocale::Italian, QLocale::Italy);
    const double scala = std::pow(10.0, maxDecimali);
    // Adding 0.0 turns a negative zero into a plain one, so -0.001 shows as "0" and not "-0".
    const double arrotondato = std::round(valore * scala) / scala + 0.0;
    QString t = it.toString(arrotondato, 'f', maxDecimali);
    if (maxDecimali > 0) {
        while (t.endsWith(QLatin1Char('0')))
            t.chop(1);
        if (t.endsWith(QLatin1Char(',')))
            t.chop(1);
    }
    return t;
}

QString percentuale(double percento, int maxDecimali)
{
    return numero(percento, maxDecimali) + QLatin1Char('%');
}

QString conteggio(qint64 n, const QString &singolare, const QString &plurale)
{
    static const QLocale it(QLocale::Italian, QLocale::Italy);
    // Only exactly 1 takes the singular; -1 takes the plural.
    return it.toString(n) + QLatin1Char(' ') + (n == 1 ? singolare : plurale);
}

QString preposizioneA(const QString &parola)
{
    // Decomposing splits an accented first letter into letter and accent, and the second left(1)
    // keeps the letter: "È" becomes "e".
    const QString base = parola.trimmed().left(1).normalized(QString::NormalizationForm_D).left(1).toLower();
    // The empty check is needed because contains() is true for an empty string.
    const bool vocale = !base.isEmpty() && QStringLiteral("aeiou").contains(base);
    return (vocale ? QStringLiteral("ad ") : QStringLiteral("a ")) + parola;
}

} // namespace NumeroItaliano

namespace {

const QLocale &localeEuro()
{
    static const QLocale it(QLocale::Italian, QLocale::Italy);
    return it;
}

// Whole euros are rounded from the amount itself, not from its cents: 0.496 gives 0, where going
// through 0.50 would give 1.
QString formattaEuro(double valore, int decimali)
{
    // Rounded here (halves away from zero: cents by the amounts' one rule),
    // then printed exactly; "+ 0.0" turns a rounded -0 into 0.
    const double arrotondato = (decimali == 0 ? std::round(valore) : arrotondaCentesimi(valore)) + 0.0;
    return localeEuro().toCurrencyString(arrotondato, QStringLiteral("€"), decimali);
}

} // namespace

QString euro(double importo)
{
    return formattaEuro(importo, 0);
}

QString euro2(double importo)
{
    return formattaEuro(importo, 2);
}
