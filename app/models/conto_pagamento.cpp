/*
 * Describes the kinds of payment account, converts accounts to and from their stored map, and
 * validates IBANs. The kTipi table feeds all the TipoContoX functions, and ContoPagamento relies
 * on them for its key and label. IbanCheck works in stages, from normalising through format and
 * country length to the check digits, each stage relying on the one before.
 */
#include "conto_pagamento.h"

#include "valori.h"

#include <QRegularExpression>

namespace {

// One row per kind. A new TipoConto value needs its row here, otherwise info describes it as iban
// and valori leaves it out. Row order is the order valori returns, and the first row must stay
// iban because info falls back to it.
struct InfoTipo {
    TipoConto tipo;
    const char *key;
    const char *label;
    const char *modalitaSdi;
    bool carta;
};

// clang-format off
constexpr InfoTipo kTipi[] = {
    {TipoConto::iban,       "iban",       "Conto bancario", "MP05", false},
    {TipoConto::postepay,   "postepay",   "Postepay",       "MP08", true},
    {TipoConto::visa,       "visa",       "Visa",           "MP08", true},
    {TipoConto::mastercard, "mastercard", "Mastercard",     "MP08", true},
    {TipoConto::altro,      "altro",      "Altro",          "MP05", false},
};

// Total IBAN length by country.
constexpr struct { const char *paese; int lunghezza; } kLunghezze[] = {
    {"AT", 20}, {"BE", 16}, {"BG", 22}, {"CH", 21}, {"CY", 28}, {"CZ", 24},
    {"DE", 22}, {"DK", 18}, {"EE", 20}, {"ES", 24}, {"FI", 18}, {"FR", 27},
    {"GB", 22}, {"GR", 27}, {"HR", 21}, {"HU", 28}, {"IE", 22}, {"IS", 26},
    {"IT", 27}, {"LI", 21}, {"LT", 20}, {"LU", 20}, {"LV", 21}, {"MC", 27},
    {"MT", 31}, {"NL", 18}, {"NO", 15}, {"PL", 28}, {"PT", 25}, {"RO", 24},
    {"SE", 24}, {"SI", 19}, {"SK", 24}, {"SM", 27},
};
// clang-format on

const InfoTipo &info(TipoConto tipo)
{
    for (const InfoTipo &i : kTipi)
        if (i.tipo == tipo)
            return i;
    return kTipi[0];
}

// None for a country not in the table; errore then skips the exact length test and relies on the
// general format and the check digits.
std::optional<int> lunghezzaPaese(const QString &paese)
{
    for (const auto &l : kLunghezze)
        if (paese == QLatin1String(l.paese))
            return l.lunghezza;
    return std::nullopt;
}

} // namespace

const QList<TipoConto> &TipoContoX::valori()
{
    static const QList<TipoConto> tutti = [] {
        QList<TipoConto> l;
        for (const InfoTipo &i : kTipi)
            l.append(i.tipo);
        return l;
    }();
    return tutti;
}

QString TipoContoX::key(TipoConto tipo)
{
    return QString::fromLatin1(info(tipo).key);
}

// The match is exact and case-sensitive: "visa" gives visa, while "Visa", an unknown key or none
// gives iban.
TipoConto TipoContoX::fromKey(const std::optional<QString> &key)
{
    if (key)
        for (const InfoTipo &i : kTipi)
            if (*key == QLatin1String(i.key))
                return i.tipo;
    return TipoConto::iban;
}

QString TipoContoX::label(TipoConto tipo)
{
    return QString::fromUtf8(info(tipo).label);
}

QString TipoContoX::modalitaSdi(TipoConto tipo)
{
    return QString::fromLatin1(info(tipo).modalitaSdi);
}

bool TipoContoX::isCarta(TipoConto tipo)
{
    return info(tipo).carta;
}

ContoPagamento ContoPagamento::fromMap(const QVariantMap &m)
{
    using valori::comeTesto;
    // Stored values are shown as text whatever they were saved as.
    ContoPagamento c;
    c.tipo = TipoContoX::fromKey(valori::testoOpt(m, QStringLiteral("tipo")));
    c.id = comeTesto(m.value(QStringLiteral("id")));
    c.etichetta = comeTesto(m.value(QStringLiteral("etichetta")));
    c.intestatario = comeTesto(m.value(QStringLiteral("intestatario")));
    c.iban = comeTesto(m.value(QStringLiteral("iban")));
    c.ultime4 = comeTesto(m.value(QStringLiteral("ultime4")));
    // Only a real boolean true counts. A stored 1 or "true" reads as false, without an error.
    const QVariant predefinito = m.value(QStringLiteral("predefinito"));
    c.predefinito = predefinito.typeId() == QMetaType::Bool && predefinito.toBool();
    return c;
}

QVariantMap ContoPagamento::toMap() const
{
    return {
        {QStringLiteral("id"), id},
        {QStringLiteral("etichetta"), etichetta},
        {QStringLiteral("tipo"), TipoContoX::key(tipo)},
        {QStringLiteral("intestatario"), intestatario},
        {QStringLiteral("iban"), iban},
        {QStringLiteral("ultime4"), ultime4},
        {QStringLiteral("predefinito"), predefinito},
    };
}

// Returns a changed copy and leaves this account as it is. It does not touch other accounts, so
// keeping a single default is up to the caller.
ContoPagamento ContoPagamento::copyWith(bool nuovoPredefinito) const
{
    ContoPagamento c = *this;
    c.predefinito = nuovoPredefinito;
    return c;
}

QString ContoPagamento::ibanFormattato() const
{
    QString compatto;
    for (const QChar c : iban)
        if (!c.isSpace())
            compatto += c;
    compatto = compatto.toUpper();
    QStringList gruppi;
    // The last group may be shorter: the 27 characters of an Italian IBAN give six groups of four
    // and one of three.
    for (qsizetype i = 0; i < compatto.size(); i += 4)
        gruppi.append(compatto.mid(i, 4));
    return gruppi.join(QLatin1Char(' '));
}

// The IBAN comes first even for a card kind, so a Postepay with an IBAN shows that instead of its
// digits. A Visa without one shows "Visa ••••1234", or just "Visa" when the digits are missing
// too.
QString ContoPagamento::descrizione() const
{
    if (!iban.isEmpty())
        return ibanFormattato();
    if (!ultime4.isEmpty())
        return TipoContoX::label(tipo) + QStringLiteral(" ••••") + ultime4;
    return TipoContoX::label(tipo);
}

QString IbanCheck::normalizza(const QString &iban)
{
    QString out;
    out.reserve(iban.size());
    for (const QChar c : iban)
        if (!c.isSpace() && c != QLatin1Char('-'))
            out += c;
    return out.toUpper();
}

// Tests run from coarse to fine and the first failure gives the message, so a wrong length is
// reported as such and not as wrong check digits.
std::optional<QString> IbanCheck::errore(const QString &iban)
{
    const QString s = normalizza(iban);
    if (s.isEmpty())
        return std::nullopt;
    // Two letters, two check digits and 10 to 30 more characters, so 14 to 34 in all. Passing it
    // guarantees that the country code and the first four characters used below exist.
    static const QRegularExpression formato(QStringLiteral("^[A-Z]{2}[0-9]{2}[A-Z0-9]{10,30}$"));
    if (!formato.match(s).hasMatch())
        return QStringLiteral("Formato IBAN non valido.");
    const QString paese = s.left(2);
    if (const auto attesa = lunghezzaPaese(paese); attesa && *attesa != s.size())
        return QStringLiteral("Un IBAN %1 ha %2 caratteri, questo ne ha %3.").arg(paese).arg(*attesa).arg(s.size());
    if (!_resto97(s))
        return QStringLiteral("IBAN non valido (cifre di controllo errate).");
    return std::nullopt;
}

// The country code and check digits move to the end, letters become numbers from A = 10 to Z = 35,
// and the resulting long number must leave 1 when divided by 97. For example,
// GB82WEST12345698765432 becomes 3214282912345698765432161182.
bool IbanCheck::_resto97(const QString &iban)
{
    const QString ruotato = iban.mid(4) + iban.left(4);
    QString cifre;
    cifre.reserve(ruotato.size() * 2);
    for (const QChar c : ruotato) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            cifre += c;
        else if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            cifre += QString::number(c.unicode() - 'A' + 10);
        else
            return false; // not an IBAN character: cannot pass
    }
    // Seven digits at a time keep the running number well inside 64 bits.
    qint64 r = 0;
    // Each remainder is put in front of the next digits, as in long division, so the value modulo
    // 97 is kept. For the number above the pieces 3214282, 9123456, 9876543 and 2161182 leave 90,
    // 74, 1 and 1, and the IBAN passes. A shorter last piece works the same way.
    for (qsizetype i = 0; i < cifre.size(); i += 7) {
        const QString pezzo = cifre.mid(i, 7);
        r = (QString::number(r) + pezzo).toLongLong() % 97;
    }
    return r == 1;
}
