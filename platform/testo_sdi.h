#pragma once
// The texts of an e-invoice: the FatturaPA schema takes Latin-1 only. What
// the user pastes from the web or a word processor is made to fit where it
// can: invisible characters (zero-width spaces and joiners, soft hyphens,
// direction marks, variation selectors) are dropped, typographic marks and
// a few symbols become their plain forms (’ → ', – → -, … → ..., € → EUR,
// ™ → TM, • → -, ≥ → >=, → → ->). What is left outside Latin-1 (an emoji,
// Chinese) cannot be written and is named to the user.
//
// Header-only beside the cent rule, so that the editor, which tells the
// user at the line they type, and the invoice sandbox, which writes the
// file, judge a text alike.
#include <QChar>
#include <QHash>
#include <QString>
#include <QStringList>

namespace testo_sdi {

inline bool invisibile(char32_t c)
{
    return c == 0x00AD || (c >= 0x200B && c <= 0x200F) || c == 0x2060 || c == 0xFEFF || c == 0xFE0E || c == 0xFE0F;
}

// The plain form of a character that has one; null when it has none.
inline QString sostituto(char32_t c)
{
    static const QHash<char32_t, QString> tabella = {
        {0x2018, QStringLiteral("'")},   {0x2019, QStringLiteral("'")},   {0x201A, QStringLiteral("'")},
        {0x2032, QStringLiteral("'")},   {0x201C, QStringLiteral("\"")},  {0x201D, QStringLiteral("\"")},
        {0x201E, QStringLiteral("\"")},  {0x2033, QStringLiteral("\"")},  {0x2010, QStringLiteral("-")},
        {0x2011, QStringLiteral("-")},   {0x2012, QStringLiteral("-")},   {0x2013, QStringLiteral("-")},
        {0x2014, QStringLiteral("-")},   {0x2212, QStringLiteral("-")},   {0x2022, QStringLiteral("-")},
        {0x20AC, QStringLiteral("EUR")}, {0x2026, QStringLiteral("...")}, {0x2122, QStringLiteral("TM")},
        {0x2265, QStringLiteral(">=")},  {0x2264, QStringLiteral("<=")},  {0x2192, QStringLiteral("->")},
        {0x2190, QStringLiteral("<-")},  {0x00A0, QStringLiteral(" ")},   {0x202F, QStringLiteral(" ")},
        {0x2007, QStringLiteral(" ")},   {0x2009, QStringLiteral(" ")},   {0x200A, QStringLiteral(" ")},
    };
    return tabella.value(c);
}

// The text as the file writes it (not trimmed here); characters that have
// no plain form stay, for caratteriNonAmmessi to name.
inline QString perSdi(const QString &testo)
{
    QString out;
    out.reserve(testo.size());
    for (const char32_t c : testo.toUcs4()) {
        if (invisibile(c))
            continue;
        const QString s = sostituto(c);
        if (!s.isNull())
            out += s;
        else
            out += QString::fromUcs4(&c, 1);
    }
    return out;
}

// The characters of the text that the file cannot carry even after
// perSdi, each once, in order of appearance.
inline QStringList caratteriNonAmmessi(const QString &testo)
{
    QStringList out;
    for (const char32_t c : perSdi(testo).toUcs4()) {
        if (c <= 0xFF)
            continue;
        const QString s = QString::fromUcs4(&c, 1);
        if (!out.contains(s))
            out << s;
    }
    return out;
}

// "Il carattere «🎂» alla riga 2 non è accettato dallo SdI: ..." for the
// characters of caratteriNonAmmessi; dove says where ("alla riga 2",
// "nella denominazione del cliente"). Empty for no characters.
inline QString messaggioCaratteri(const QStringList &caratteri, const QString &dove)
{
    if (caratteri.isEmpty())
        return QString();
    QStringList citati;
    for (const QString &c : caratteri)
        citati << QStringLiteral("«") + c + QStringLiteral("»");
    if (citati.size() == 1)
        return QStringLiteral("Il carattere ") + citati.first() + QLatin1Char(' ') + dove +
               QStringLiteral(" non è accettato dallo SdI: toglilo o scrivilo a parole.");
    const QString ultimo = citati.takeLast();
    return QStringLiteral("I caratteri ") + citati.join(QStringLiteral(", ")) + QStringLiteral(" e ") + ultimo +
           QLatin1Char(' ') + dove + QStringLiteral(" non sono accettati dallo SdI: toglili o scrivili a parole.");
}

} // namespace testo_sdi
