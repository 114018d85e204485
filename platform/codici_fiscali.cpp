/*
 * Normalises and checks Italian partita IVA and codice fiscale codes, and words the error shown
 * for a typed one. The two error functions take raw text, strip it to a canonical form, then test
 * length, shape and check character in that order, so the message names the first thing wrong. The
 * validity functions expect text already normalised: lower case or separators make them fail.
 * Nothing is shared between calls except constant data.
 */
#include "codici_fiscali.h"

#include <QRegularExpression>

namespace codici_fiscali {
namespace {

// Values of a character in an odd position (1st, 3rd ...): digits as the
// letter of the same rank (0 as A ...).
constexpr int kDispariCodiceFiscale[26] = {1,  0,  5, 7, 9, 13, 15, 17, 19, 21, 2,  4,  18,
                                           20, 11, 3, 6, 8, 12, 14, 16, 10, 22, 25, 24, 23};

// Rank 0-9 for digits and 0-25 for upper-case letters; -1 for anything else, which callers must
// test before using it as a table index.
int rangoCodiceFiscale(QChar c)
{
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
        return c.unicode() - '0';
    if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
        return c.unicode() - 'A';
    return -1;
}

// A personal code's shape; the digits may be letters for homonyms.
bool formaCodiceFiscale(const QString &c)
{
    static const QRegularExpression forma(
        QStringLiteral("^[A-Z]{6}[0-9LMNPQRSTUV]{2}[ABCDEHLMPRST][0-9LMNPQRSTUV]{2}[A-Z][0-9LMNPQRSTUV]{3}[A-Z]$"));
    return forma.match(c).hasMatch();
}

// ASCII digits only, so subtracting '0' afterwards gives 0 to 9. Empty text is refused.
bool soloCifreCodice(const QString &s)
{
    for (const QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return !s.isEmpty();
}

} // namespace

QString normalizzaCodice(const QString &testo)
{
    QString out;
    out.reserve(testo.size());
    for (const QChar c : testo)
        if (!c.isSpace() && c != QLatin1Char('.') && c != QLatin1Char('-'))
            out += c.toUpper();
    return out;
}

QString normalizzaPartitaIva(const QString &testo)
{
    QString s = normalizzaCodice(testo);
    // Only a full "IT" plus 11 characters loses the prefix; a shorter "IT123" stays whole and
    // fails the length test later.
    if (s.size() == 13 && s.startsWith(QLatin1String("IT")))
        s = s.mid(2);
    return s;
}

bool partitaIvaValida(const QString &p)
{
    if (p.size() != 11 || !soloCifreCodice(p))
        return false;
    int somma = 0;
    for (int i = 0; i < 10; ++i) {
        int d = p[i].unicode() - '0';
        if (i % 2 == 1) {
            d *= 2;
            // Same as adding the two digits of the product: 8 doubles to 16 and counts as 7.
            if (d > 9)
                d -= 9;
        }
        somma += d;
    }
    // For 12345678903 the sum is 47, so the check digit is 3. The outer % 10 turns 10 into 0 when
    // the sum is a multiple of ten.
    return (10 - somma % 10) % 10 == p[10].unicode() - '0';
}

std::optional<QChar> carattereDiControllo(const QString &primi15)
{
    if (primi15.size() != 15)
        return std::nullopt;
    int somma = 0;
    for (int i = 0; i < 15; ++i) {
        const int r = rangoCodiceFiscale(primi15[i]);
        if (r < 0)
            return std::nullopt;
        // Positions are counted from 1: index 0 is the first, odd, one.
        somma += i % 2 == 0 ? kDispariCodiceFiscale[r] : r;
    }
    // A sum of 122 leaves 18, which gives 'S'.
    return QChar(QLatin1Char(char('A' + somma % 26)));
}

bool codiceFiscaleValido(const QString &c)
{
    if (c.size() == 11)
        return partitaIvaValida(c);
    if (!formaCodiceFiscale(c))
        return false;
    // Letters standing in for digits are summed as typed, not turned back into digits first.
    const auto controllo = carattereDiControllo(c.left(15));
    return controllo && *controllo == c[15];
}

std::optional<QString> errorePartitaIva(const QString &testo)
{
    const QString p = normalizzaPartitaIva(testo);
    if (p.isEmpty())
        return std::nullopt;
    if (p.size() != 11 || !soloCifreCodice(p))
        return QStringLiteral("La partita IVA italiana ha 11 cifre.");
    if (!partitaIvaValida(p))
        return QStringLiteral("Partita IVA non valida: la cifra di controllo (l'ultima) non torna. Controlla di "
                              "averla scritta bene.");
    return std::nullopt;
}

std::optional<QString> erroreCodiceFiscale(const QString &testo)
{
    const QString c = normalizzaCodice(testo);
    if (c.isEmpty())
        return std::nullopt;
    // Eleven characters that are not all digits fall through to the length message below.
    if (c.size() == 11 && soloCifreCodice(c)) {
        if (!partitaIvaValida(c))
            return QStringLiteral("Codice fiscale non valido: la cifra di controllo (l'ultima) non torna. Controlla "
                                  "di averlo scritto bene.");
        return std::nullopt;
    }
    if (c.size() != 16)
        return QStringLiteral("Il codice fiscale ha 16 caratteri (11 cifre per una società).");
    if (!formaCodiceFiscale(c))
        return QStringLiteral("Il codice fiscale non è scritto nella forma giusta (6 lettere, 2 cifre, 1 lettera, "
                              "2 cifre, 1 lettera, 3 cifre, 1 lettera).");
    // Length and shape already hold here, so only the check letter can fail.
    if (!codiceFiscaleValido(c))
        return QStringLiteral("Codice fiscale non valido: il carattere di controllo (l'ultimo) non torna. "
                              "Controlla di averlo scritto bene.");
    return std::nullopt;
}

} // namespace codici_fiscali
