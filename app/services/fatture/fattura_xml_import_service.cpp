#include "services/fatture/fattura_xml_import_service.h"
#include "services/fatture/albero_xml.h"
#include "utils/data_iso.h"
#include "utils/windows_1252.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QStringDecoder>

#include <zip.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// pem.h first: cms.h relies on declarations it brings in.
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr QByteArrayView kRadice("FatturaElettronica");

bool spazio(uchar c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Bytes that stand for C0 controls in every encoding read here and that no
// XML 1.0 document may hold.
bool controlloVietato(uchar c)
{
    return c < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

// Many bytes at a time: an attachment makes the span hundreds of KB long.
bool contieneControlli(QByteArrayView b)
{
    constexpr quint64 uno = 0x0101010101010101ull;
    constexpr quint64 alto = 0x8080808080808080ull;
    qsizetype i = 0;
#if defined(__SSE2__)
    // Sixteen at a time where the processor allows.
    const __m128i limite = _mm_set1_epi8(0x1F);
    for (; i + 16 <= b.size(); i += 16) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b.data() + i));
        // Up to 0x1F, unsigned, and not one of the three blanks.
        __m128i sotto = _mm_cmpeq_epi8(_mm_min_epu8(c, limite), c);
        const __m128i bianchi =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(c, _mm_set1_epi8('\n'))),
                         _mm_cmpeq_epi8(c, _mm_set1_epi8('\r')));
        sotto = _mm_andnot_si128(bianchi, sotto);
        if (_mm_movemask_epi8(sotto) != 0)
            return true;
    }
#endif
    for (; i + 8 <= b.size(); i += 8) {
        quint64 x;
        std::memcpy(&x, b.data() + i, 8);
        // Some byte below 0x20 (bytes from 0x80 up never count).
        if (((x - 0x20 * uno) & ~x & alto) == 0)
            continue;
        for (qsizetype k = i; k < i + 8; ++k)
            if (controlloVietato(uchar(b[k])))
                return true;
    }
    for (; i < b.size(); ++i)
        if (controlloVietato(uchar(b[i])))
            return true;
    return false;
}

// Characters of a namespace prefix (bytes >= 0x80 are parts of non-ASCII names).
bool carattereNome(uchar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c >= 0x80;
}

// Where the tag around the name found at `i` opens ("<" or "</"), skipping
// back over a namespace prefix; -1 when the name is not a tag name.
qsizetype aperturaTag(QByteArrayView b, qsizetype i, bool chiusura)
{
    qsizetype j = i;
    if (j > 0 && b[j - 1] == ':') {
        qsizetype k = j - 1;
        while (k > 0 && carattereNome(uchar(b[k - 1])))
            --k;
        if (k == j - 1)
            return -1;
        j = k;
    }
    if (chiusura)
        return (j >= 2 && b[j - 1] == '/' && b[j - 2] == '<') ? j - 2 : -1;
    return (j >= 1 && b[j - 1] == '<') ? j - 1 : -1;
}

qsizetype inizioRadice(QByteArrayView b)
{
    for (qsizetype i = b.indexOf(kRadice); i >= 0; i = b.indexOf(kRadice, i + 1)) {
        const qsizetype dopo = i + kRadice.size();
        if (dopo >= b.size())
            return -1;
        const uchar c = uchar(b[dopo]);
        if (!spazio(c) && c != '>')
            continue;
        const qsizetype apertura = aperturaTag(b, i, false);
        if (apertura >= 0)
            return apertura;
    }
    return -1;
}

// End of the last closing tag of the root that ends after `inizio`; -1 when none.
qsizetype fineRadice(QByteArrayView b, qsizetype inizio)
{
    for (qsizetype i = b.lastIndexOf(kRadice); i > inizio; i = i > 0 ? b.lastIndexOf(kRadice, i - 1) : -1) {
        qsizetype k = i + kRadice.size();
        while (k < b.size() && spazio(uchar(b[k])))
            ++k;
        if (k >= b.size() || b[k] != '>')
            continue;
        if (aperturaTag(b, i, true) >= 0)
            return k + 1;
    }
    return -1;
}

// The XML declaration that opens the document whose root starts at `radice`.
qsizetype inizioDichiarazione(QByteArrayView b, qsizetype radice)
{
    const QByteArrayView prima = b.first(radice);
    for (qsizetype i = prima.lastIndexOf("<?xml"); i >= 0; i = i > 0 ? prima.lastIndexOf("<?xml", i - 1) : -1) {
        if (i + 5 < prima.size() && spazio(uchar(prima[i + 5]))) {
            const qsizetype chiusa = prima.indexOf("?>", i);
            if (chiusa < 0)
                return -1;
            return contieneControlli(prima.sliced(i)) ? -1 : i;
        }
    }
    return -1;
}

// ---- encodings ------------------------------------------------------------

// The encoding the declaration names, trimmed and in lower case; empty when
// none is named. `scritta`, when given, receives the name exactly as written
// (a null text when none is found).
QString codificaDichiarata(QByteArrayView cut, QString *scritta = nullptr)
{
    if (!cut.startsWith("<?xml"))
        return {};
    const qsizetype fine = cut.indexOf("?>");
    static const QRegularExpression re(QStringLiteral("encoding\\s*=\\s*([\"'])([^\"']*)\\1"));
    const auto m = re.match(QString::fromLatin1(cut.first(fine)));
    if (!m.hasMatch())
        return {};
    QString nome = m.captured(2);
    if (scritta)
        *scritta = nome;
    return nome.trimmed().toLower();
}

enum class CodificaXmlImport { utf8, latin1, windows1252, altra };

CodificaXmlImport tipoCodificaXmlImport(const QString &nome)
{
    if (nome.isEmpty() || nome == QLatin1String("utf-8") || nome == QLatin1String("utf8"))
        return CodificaXmlImport::utf8;
    static const QStringList latin1{QStringLiteral("iso-8859-1"), QStringLiteral("iso8859-1"),
                                    QStringLiteral("iso_8859-1"), QStringLiteral("latin1"),
                                    QStringLiteral("latin-1"),    QStringLiteral("us-ascii"),
                                    QStringLiteral("ascii")};
    if (latin1.contains(nome))
        return CodificaXmlImport::latin1;
    if (nome == QLatin1String("windows-1252") || nome == QLatin1String("cp1252") || nome == QLatin1String("x-cp1252"))
        return CodificaXmlImport::windows1252;
    return CodificaXmlImport::altra;
}

// Malformed sequences become U+FFFD, as a lenient reader would show them;
// an encoding this system cannot decode gives nothing.
std::optional<QString> decodificaFatturaXmlImport(QByteArrayView cut)
{
    const QString nome = codificaDichiarata(cut);
    switch (tipoCodificaXmlImport(nome)) {
    case CodificaXmlImport::utf8:
        return QString::fromUtf8(cut);
    case CodificaXmlImport::latin1:
        return QString::fromLatin1(cut);
    case CodificaXmlImport::windows1252:
        return Windows1252::decodifica(cut);
    case CodificaXmlImport::altra:
        break;
    }
    QStringDecoder altro(nome.toLatin1().constData());
    if (!altro.isValid())
        return std::nullopt;
    return QString(altro.decode(cut));
}

bool decodificabileFatturaXmlImport(QByteArrayView cut)
{
    const QString nome = codificaDichiarata(cut);
    return tipoCodificaXmlImport(nome) != CodificaXmlImport::altra ||
           QStringDecoder(nome.toLatin1().constData()).isValid();
}

// Whether the cut's bytes can go to the XML parser as they are (UTF-8) or
// turned into UTF-8 byte by byte (Latin-1), and read as
// decodificaFatturaXmlImport would decode them: well-formed UTF-8, or
// Latin-1, under a name both read alike. Anything else is decoded here first.
std::optional<CodificaXmlImport> leggibileDaByteXmlImport(QByteArrayView cut)
{
    if (cut.startsWith("<?xml")) {
        // A second "encoding" could be the one the parser takes.
        const QByteArrayView dichiarazione = cut.first(cut.indexOf("?>"));
        const qsizetype prima = dichiarazione.indexOf("encoding");
        if (prima >= 0 && dichiarazione.indexOf("encoding", prima + 1) >= 0)
            return std::nullopt;
    }
    QString scritta;
    const CodificaXmlImport tipo = tipoCodificaXmlImport(codificaDichiarata(cut, &scritta));
    const auto perParser = scritta.isNull() ? std::optional(QStringConverter::Utf8)
                                            : QStringConverter::encodingForName(scritta.toLatin1().constData());
    if (tipo == CodificaXmlImport::utf8 && perParser == QStringConverter::Utf8 && cut.isValidUtf8())
        return tipo;
    if (tipo == CodificaXmlImport::latin1 && perParser == QStringConverter::Latin1)
        return tipo;
    return std::nullopt;
}

// ---- attachments ----------------------------------------------------------

constexpr QByteArrayView kAllegatoXmlImport("Attachment");
// Shorter contents are read as they come: skipping them saves nothing.
constexpr qsizetype kAllegatoMinimoXmlImport = 1024;

constexpr std::array<bool, 256> kBase64XmlImport = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[std::size_t(c)] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                            c == '/' || c == '=' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
    return t;
}();

// The first place from `j` (up to `n`) whose byte is not of base64 text or a
// blank; sixteen bytes at a time where the processor allows: an attachment
// is hundreds of KB long.
qsizetype fineBase64XmlImport(const uchar *byte, qsizetype j, qsizetype n)
{
#if defined(__SSE2__)
    const auto tra = [](__m128i c, char da, char a) {
        return _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8(char(da - 1))),
                             _mm_cmplt_epi8(c, _mm_set1_epi8(char(a + 1))));
    };
    const auto uguale = [](__m128i c, char x) { return _mm_cmpeq_epi8(c, _mm_set1_epi8(x)); };
    for (; j + 16 <= n; j += 16) {
        // Bytes from 0x80 up are negative here, so outside every range.
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(byte + j));
        __m128i ok = _mm_or_si128(_mm_or_si128(tra(c, 'A', 'Z'), tra(c, 'a', 'z')), tra(c, '0', '9'));
        ok = _mm_or_si128(ok, _mm_or_si128(uguale(c, '+'), uguale(c, '/')));
        ok = _mm_or_si128(ok, _mm_or_si128(uguale(c, '='), uguale(c, ' ')));
        ok = _mm_or_si128(ok, _mm_or_si128(uguale(c, '\t'), uguale(c, '\n')));
        ok = _mm_or_si128(ok, uguale(c, '\r'));
        const int tutti = _mm_movemask_epi8(ok);
        if (tutti != 0xFFFF)
            return j + std::countr_one(unsigned(tutti));
    }
#endif
    while (j < n && kBase64XmlImport[byte[j]])
        ++j;
    return j;
}

// Line breaks some writers put in base64 text as character references.
qsizetype riferimentoACapoXmlImport(QByteArrayView b, qsizetype i)
{
    static constexpr QByteArrayView riferimenti[] = {"&#13;", "&#10;", "&#xD;", "&#xA;", "&#xd;", "&#xa;"};
    const QByteArrayView resto = b.sliced(i);
    for (QByteArrayView r : riferimenti)
        if (resto.startsWith(r))
            return r.size();
    return 0;
}

// The spans of base64 text that are the whole content of an Attachment tag
// (a start tag without attributes, the text, an end tag). Whether a span is
// really an attachment's content is for the parser to say.
std::vector<std::pair<qsizetype, qsizetype>> contenutiAllegatiXmlImport(QByteArrayView b)
{
    std::vector<std::pair<qsizetype, qsizetype>> out;
    // The C library's search: the whole file is searched, and most files hold no attachment.
    const auto cerca = [b](qsizetype da) -> qsizetype {
        if (da >= b.size())
            return -1;
        const void *p = memmem(b.data() + da, std::size_t(b.size() - da), kAllegatoXmlImport.data(),
                               std::size_t(kAllegatoXmlImport.size()));
        return p ? static_cast<const char *>(p) - b.data() : -1;
    };
    for (qsizetype i = cerca(0); i >= 0; i = cerca(i + 1)) {
        if (aperturaTag(b, i, false) < 0)
            continue;
        qsizetype k = i + kAllegatoXmlImport.size();
        while (k < b.size() && spazio(uchar(b[k])))
            ++k;
        if (k >= b.size() || b[k] != '>')
            continue;
        const qsizetype inizio = k + 1;
        const auto *byte = reinterpret_cast<const uchar *>(b.data());
        qsizetype j = inizio;
        for (;;) {
            j = fineBase64XmlImport(byte, j, b.size());
            const qsizetype r = j < b.size() ? riferimentoACapoXmlImport(b, j) : 0;
            if (r == 0)
                break;
            j += r;
        }
        if (j + 1 >= b.size() || b[j] != '<' || b[j + 1] != '/' || j - inizio < kAllegatoMinimoXmlImport)
            continue;
        out.emplace_back(inizio, j);
        i = j;
    }
    return out;
}

// ---- reading the document -------------------------------------------------

// A body (or the file) that cannot be read.
struct Illeggibile {};

char16_t unitaXmlImport(QChar c)
{
    return c.unicode();
}

char16_t unitaXmlImport(char c)
{
    return char16_t(uchar(c));
}

// [+-]? (digits [. digits?] | . digits) [(e|E) [+-]? digits], ASCII digits
// only; `s` holds chars or QChars.
template <typename Testo>
bool formaNumeroXmlImport(const Testo &s)
{
    const auto n = qsizetype(s.size());
    qsizetype i = 0;
    const auto e = [&](char16_t c) { return i < n && unitaXmlImport(s[i]) == c; };
    const auto cifre = [&] {
        const qsizetype da = i;
        while (i < n && unitaXmlImport(s[i]) >= u'0' && unitaXmlImport(s[i]) <= u'9')
            ++i;
        return i - da;
    };
    if (e(u'+') || e(u'-'))
        ++i;
    const qsizetype intere = cifre();
    qsizetype decimali = 0;
    if (e(u'.')) {
        ++i;
        decimali = cifre();
    }
    if (intere == 0 && decimali == 0)
        return false;
    if (e(u'e') || e(u'E')) {
        ++i;
        if (e(u'+') || e(u'-'))
            ++i;
        if (cifre() == 0)
            return false;
    }
    return i == n;
}

// The value of a number of that form, when it is an ordinary one: both this
// and QString::toDouble round correctly, so they agree; signs, zeros, and
// values beyond the double range are left to QString::toDouble.
std::optional<double> decimaleComuneXmlImport(std::string_view s)
{
    if (s.starts_with('+'))
        return std::nullopt;
    double v = 0;
    const auto [fine, errore] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (errore != std::errc() || fine != s.data() + s.size() || !std::isnormal(v))
        return std::nullopt;
    return v;
}

// Trimmed text, "," read as ".", parsed as a decimal number; empty counts as
// missing; text that does not parse makes the body unreadable.
std::optional<double> numeroFatturaXmlImport(const AlberoXml &a, int el, const char *nome)
{
    const int dove = a.primoOvunque(el, nome);
    if (dove < 0)
        return std::nullopt;
    // Plain ASCII, the common case, is read from its bytes: it trims and
    // reads as its text would. Anything else goes through the text.
    QByteArray appoggio;
    const QByteArrayView b = a.byteTesto(dove, appoggio);
    char testo[64];
    const bool ascii =
        b.size() <= qsizetype(sizeof testo) && std::all_of(b.begin(), b.end(), [](char c) { return uchar(c) < 0x80; });
    if (ascii) {
        if (b.isEmpty())
            return std::nullopt;
        std::replace_copy(b.begin(), b.end(), testo, ',', '.');
        const std::string_view s(testo, std::size_t(b.size()));
        if (!formaNumeroXmlImport(s))
            throw Illeggibile{};
        if (const std::optional<double> v = decimaleComuneXmlImport(s))
            return v;
    }
    const std::optional<QString> t = a.testo(dove);
    if (!t)
        return std::nullopt;
    const QString s = QString(*t).replace(QLatin1Char(','), QLatin1Char('.'));
    if (!ascii) {
        if (!formaNumeroXmlImport(s))
            throw Illeggibile{};
        if (s.size() <= qsizetype(sizeof testo)) {
            for (qsizetype i = 0; i < s.size(); ++i)
                testo[i] = char(s[i].unicode());
            if (const std::optional<double> v = decimaleComuneXmlImport(std::string_view(testo, std::size_t(s.size()))))
                return v;
        }
    }
    bool ok = false;
    const double v = s.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        throw Illeggibile{};
    return v;
}

void inserisci(QVariantMap &m, const char *chiave, const std::optional<QString> &v)
{
    if (v)
        m.insert(QString::fromLatin1(chiave), *v);
}

// A party's own identifiers sit in its DatiAnagrafici: a customer's
// RappresentanteFiscale carries the tax representative's VAT number and
// name, which must never pass for the customer's.
std::optional<QString> idFiscale(const AlberoXml &a, int dati)
{
    return a.testo(a.primo(a.primo(dati, "IdFiscaleIVA"), "IdCodice"));
}

std::optional<QString> denominazione(const AlberoXml &a, int dati)
{
    const int anagrafica = a.primo(dati, "Anagrafica");
    if (auto d = a.testo(anagrafica, "Denominazione"))
        return d;
    QStringList parti;
    if (auto n = a.testo(anagrafica, "Nome"))
        parti << *n;
    if (auto c = a.testo(anagrafica, "Cognome"))
        parti << *c;
    if (parti.isEmpty())
        return std::nullopt;
    return parti.join(QLatin1Char(' '));
}

QVariantMap parte(const AlberoXml &a, int el)
{
    QVariantMap m;
    if (el < 0)
        return m;
    const int dati = a.primo(el, "DatiAnagrafici");
    m.insert(QStringLiteral("denominazione"), denominazione(a, dati).value_or(QString()));
    inserisci(m, "piva", idFiscale(a, dati));
    inserisci(m, "codiceFiscale", a.testo(a.primo(dati, "CodiceFiscale")));
    const int sede = a.primo(el, "Sede");
    m.insert(QStringLiteral("indirizzo"), a.testo(sede, "Indirizzo").value_or(QString()));
    m.insert(QStringLiteral("cap"), a.testo(sede, "CAP").value_or(QString()));
    m.insert(QStringLiteral("comune"), a.testo(sede, "Comune").value_or(QString()));
    inserisci(m, "provincia", a.testo(sede, "Provincia"));
    m.insert(QStringLiteral("nazione"), a.testo(sede, "Nazione").value_or(QStringLiteral("IT")));
    inserisci(m, "regimeFiscale", a.testo(a.primo(dati, "RegimeFiscale")));
    return m;
}

QVariantMap riga(const AlberoXml &a, int linea)
{
    double quantita = numeroFatturaXmlImport(a, linea, "Quantita").value_or(1);
    double prezzo = numeroFatturaXmlImport(a, linea, "PrezzoUnitario").value_or(0);
    if (const auto totale = numeroFatturaXmlImport(a, linea, "PrezzoTotale");
        totale && std::abs(*totale - quantita * prezzo) > 0.02) {
        // Keep the line's total when quantity and price do not make it.
        prezzo = *totale;
        quantita = 1;
    }
    QVariantMap m;
    m.insert(QStringLiteral("descrizione"), a.testo(linea, "Descrizione").value_or(QString()));
    m.insert(QStringLiteral("quantita"), quantita);
    m.insert(QStringLiteral("prezzoUnitario"), prezzo);
    m.insert(QStringLiteral("aliquota"), numeroFatturaXmlImport(a, linea, "AliquotaIVA").value_or(0));
    inserisci(m, "codice", a.testo(a.primoOvunque(linea, "CodiceArticolo"), "CodiceValore"));
    inserisci(m, "natura", a.testo(linea, "Natura"));
    inserisci(m, "riferimentoNormativo", a.testo(linea, "RiferimentoNormativo"));
    return m;
}

QVariantMap corpo(const AlberoXml &a, int body, const QVariantMap &cedente, const QVariantMap &cessionario)
{
    const int generali = a.primoOvunque(body, "DatiGeneraliDocumento");

    QString testoData = a.testo(generali, "Data").value_or(QString());
    if (testoData.size() >= 10)
        testoData.truncate(10);
    const QDate data = DataIso::giorno(testoData).value_or(QDate());
    if (!data.isValid())
        throw Illeggibile{};

    const std::optional<QString> tipo = a.testo(generali, "TipoDocumento");
    if (!tipo) // a credit note read as an invoice would add instead of subtract
        throw Illeggibile{};

    numeroFatturaXmlImport(a, generali, "ImportoTotaleDocumento");
    for (int riepilogo : a.tutti(body, "DatiRiepilogo")) {
        numeroFatturaXmlImport(a, riepilogo, "ImponibileImporto");
        numeroFatturaXmlImport(a, riepilogo, "Imposta");
    }

    QVariantList righe;
    for (int linea : a.tutti(body, "DettaglioLinee"))
        righe.append(riga(a, linea));

    QVariantMap pagamento;
    QVariantList rate;
    const QList<int> dettagli = a.tutti(body, "DettaglioPagamento");
    for (int dettaglio : dettagli) {
        const std::optional<QString> scadenza = a.testo(dettaglio, "DataScadenzaPagamento");
        const std::optional<double> importo = numeroFatturaXmlImport(a, dettaglio, "ImportoPagamento");
        if (!scadenza && !importo)
            continue;
        QVariantMap rata;
        if (scadenza)
            rata.insert(QStringLiteral("scadenza"), scadenza->left(10));
        if (importo)
            rata.insert(QStringLiteral("importo"), *importo);
        rate.append(rata);
    }
    if (!dettagli.isEmpty()) {
        const int primo = dettagli.first();
        inserisci(pagamento, "modalita", a.testo(primo, "ModalitaPagamento"));
        inserisci(pagamento, "iban", a.testo(primo, "IBAN"));
        inserisci(pagamento, "beneficiario", a.testo(primo, "Beneficiario"));
    }
    if (!rate.isEmpty())
        pagamento.insert(QStringLiteral("rate"), rate);

    // The withholding the buyer keeps and pays itself (one block per kind).
    double ritenuta = 0;
    bool conRitenuta = false;
    for (int dati : a.tutti(generali, "DatiRitenuta"))
        if (const std::optional<double> r = numeroFatturaXmlImport(a, dati, "ImportoRitenuta")) {
            ritenuta += *r;
            conRitenuta = true;
        }

    QStringList causali;
    for (int causale : a.tutti(body, "Causale"))
        if (auto t = a.testo(causale))
            causali << *t;

    QVariantMap p;
    p.insert(QStringLiteral("numero"), a.testo(generali, "Numero").value_or(QString()));
    p.insert(QStringLiteral("data"), data.toString(Qt::ISODate));
    p.insert(QStringLiteral("tipoDocumento"), tipo->toUpper());
    p.insert(QStringLiteral("cedente"), cedente);
    p.insert(QStringLiteral("cessionario"), cessionario);
    p.insert(QStringLiteral("righe"), righe);
    p.insert(QStringLiteral("bollo"),
             a.testo(generali, "BolloVirtuale").value_or(QString()).toUpper() == QLatin1String("SI"));
    if (!pagamento.isEmpty())
        p.insert(QStringLiteral("pagamento"), pagamento);
    if (conRitenuta)
        p.insert(QStringLiteral("ritenuta"), ritenuta);
    if (!causali.isEmpty())
        p.insert(QStringLiteral("note"), causali.join(QLatin1Char('\n')));
    // The invoice a credit note (or a correction) refers to.
    const int collegata = a.primoOvunque(body, "DatiFattureCollegate");
    if (const std::optional<QString> idCollegata = a.testo(collegata, "IdDocumento")) {
        QVariantMap fc{{QStringLiteral("numero"), *idCollegata}};
        if (const std::optional<QString> dataCollegata = a.testo(collegata, "Data"))
            if (const std::optional<QDate> g = DataIso::giorno(dataCollegata->left(10)))
                fc.insert(QStringLiteral("data"), g->toString(Qt::ISODate));
        p.insert(QStringLiteral("fatturaCollegata"), fc);
    }
    return p;
}

std::optional<QList<QVariantMap>> documento(const AlberoXml &a)
{
    const int header = a.primo(a.radice(), "FatturaElettronicaHeader");
    const int trasmissione = a.primo(header, "DatiTrasmissione");
    const QVariantMap cedente = parte(a, a.primo(header, "CedentePrestatore"));
    QVariantMap cessionario = parte(a, a.primo(header, "CessionarioCommittente"));
    if (!cessionario.isEmpty()) {
        inserisci(cessionario, "codiceDestinatario", a.testo(trasmissione, "CodiceDestinatario"));
        inserisci(cessionario, "pec", a.testo(trasmissione, "PECDestinatario"));
    }

    const QList<int> bodies = a.tutti(a.radice(), "FatturaElettronicaBody");
    if (bodies.isEmpty())
        return std::nullopt;
    // Every body must be readable: one that is not makes the file unreadable.
    QList<QVariantMap> tutti;
    try {
        for (int body : bodies)
            tutti.append(corpo(a, body, cedente, cessionario));
    } catch (const Illeggibile &) {
        return std::nullopt;
    }
    return tutti;
}

// ---- signed envelopes -----------------------------------------------------

struct LiberaBio {
    void operator()(BIO *b) const { BIO_free(b); }
};
struct LiberaCms {
    void operator()(CMS_ContentInfo *c) const { CMS_ContentInfo_free(c); }
};

// The content of a CMS signed-data envelope in DER or BER, chunks joined;
// the signature is not checked.
std::optional<QByteArray> contenutoBusta(QByteArrayView der)
{
    if (der.size() < 2 || uchar(der[0]) != 0x30 || der.size() > INT_MAX)
        return std::nullopt;
    std::optional<QByteArray> out;
    {
        std::unique_ptr<BIO, LiberaBio> bio(BIO_new_mem_buf(der.data(), int(der.size())));
        std::unique_ptr<CMS_ContentInfo, LiberaCms> cms(bio ? d2i_CMS_bio(bio.get(), nullptr) : nullptr);
        if (cms && OBJ_obj2nid(CMS_get0_type(cms.get())) == NID_pkcs7_signed) {
            ASN1_OCTET_STRING **contenuto = CMS_get0_content(cms.get());
            if (contenuto && *contenuto)
                out = QByteArray(reinterpret_cast<const char *>(ASN1_STRING_get0_data(*contenuto)),
                                 ASN1_STRING_length(*contenuto));
        }
    }
    ERR_clear_error();
    return out;
}

// ---- zip archives ---------------------------------------------------------

struct ChiudiZip {
    void operator()(zip_t *z) const { zip_discard(z); }
};
struct ChiudiVoce {
    void operator()(zip_file_t *f) const { zip_fclose(f); }
};

bool eArchivio(QByteArrayView b)
{
    return b.startsWith("PK\x03\x04") || b.startsWith("PK\x05\x06") || b.startsWith("PK\x07\x08");
}

const QString kNonFattura = QStringLiteral("non contiene una fattura elettronica");
const QString kBustaDanneggiata =
    QStringLiteral("la busta firmata (.p7m) è danneggiata: non se ne può estrarre la fattura");
const QString kXmlNonValido =
    QStringLiteral("il testo XML non è valido (un tag è interrotto, non chiuso o scritto male)");
const QString kSenzaDati = QStringLiteral("non contiene una fattura elettronica leggibile: mancano dati essenziali");

// Why bytes that gave no invoice text hold none: what they look like.
QString motivoSenzaFattura(QByteArrayView b, const QString &nome)
{
    const bool busta =
        (!b.isEmpty() && uchar(b[0]) == 0x30) || nome.endsWith(QLatin1String(".p7m"), Qt::CaseInsensitive);
    const qsizetype radice = inizioRadice(b);
    if (radice < 0)
        return busta ? kBustaDanneggiata : kNonFattura;
    const qsizetype fine = fineRadice(b, radice);
    if (fine < 0)
        return QStringLiteral("il file è incompleto");
    if (b.first(radice).indexOf("<!DOCTYPE") >= 0)
        return QStringLiteral("contiene una dichiarazione DOCTYPE, che per sicurezza non viene letta");
    if (busta)
        return kBustaDanneggiata;
    if (contieneControlli(b.sliced(radice, fine - radice)))
        return QStringLiteral("contiene caratteri di controllo che un file XML non può contenere");
    return QStringLiteral("usa una codifica dei caratteri che non so leggere");
}

} // namespace

FatturaXmlImportService &FatturaXmlImportService::instance()
{
    static FatturaXmlImportService servizio;
    return servizio;
}

FatturaXmlImportService::FatturaXmlImportService() : m_limiti() {}

FatturaXmlImportService::FatturaXmlImportService(Limiti limiti) : m_limiti(limiti) {}

std::optional<QVariantMap> FatturaXmlImportService::payloadDaBytes(const QByteArray &bytes) const
{
    const QList<QVariantMap> tutti = payloadsDaBytes(bytes);
    if (tutti.isEmpty())
        return std::nullopt;
    return tutti.first();
}

QList<QVariantMap> FatturaXmlImportService::payloadsDaBytes(const QByteArray &bytes) const
{
    if (bytes.size() > m_limiti.byteFile)
        return {};
    QString motivo;
    const std::optional<QList<Voce>> voci = _voci(bytes, &motivo);
    if (!voci)
        return {};
    QList<QVariantMap> tutti;
    for (const Voce &v : *voci) {
        // An invoice file that cannot be read makes the file unreadable, as an
        // unreadable body does: nothing is imported in part without a word.
        if (v.bloccante)
            return {};
        if (!v.ritaglio)
            continue;
        const std::optional<QList<QVariantMap>> payload = _payloadDaRitaglio(v.ritaglio->vista());
        if (!payload)
            return {};
        tutti += *payload;
    }
    return tutti;
}

CorpiFatturaPa FatturaXmlImportService::leggiFile(const QByteArray &bytes) const
{
    CorpiFatturaPa out;
    if (bytes.size() > m_limiti.byteFile)
        return out;
    const std::optional<QList<Voce>> voci = _voci(bytes, &out.motivo);
    if (!voci)
        return out;
    for (const Voce &v : *voci) {
        QString motivo = v.motivo;
        if (v.ritaglio) {
            if (std::optional<QList<QVariantMap>> payload = _payloadDaRitaglio(v.ritaglio->vista(), &motivo)) {
                out.corpi += std::move(*payload);
                continue;
            }
        }
        if (v.nome.isEmpty())
            out.motivo = motivo;
        else
            out.nonLetti.append(v.nome + QStringLiteral(": ") + motivo);
    }
    return out;
}

std::optional<QList<QVariantMap>> FatturaXmlImportService::_payloadDaRitaglio(QByteArrayView cut, QString *motivo) const
{
    // The text is never longer than its bytes: within the cap, the bytes go
    // to the parser as they are, as the text would.
    const std::optional<CodificaXmlImport> codifica =
        cut.size() <= m_limiti.byteFile ? leggibileDaByteXmlImport(cut) : std::nullopt;
    if (codifica) {
        // The parser reads UTF-8 only, with its line ends made one.
        QByteArray convertiti;
        QByteArrayView utf8 = cut;
        if (*codifica == CodificaXmlImport::latin1) {
            convertiti = QString::fromLatin1(cut).toUtf8();
            utf8 = convertiti;
        }
        if (utf8.contains('\r')) {
            convertiti = AlberoXml::righeUnificate(utf8);
            utf8 = convertiti;
        }
        AlberoXml albero;
        if (!albero.leggi(utf8, m_limiti.profonditaXml, contenutiAllegatiXmlImport(utf8))) {
            if (motivo)
                *motivo = kXmlNonValido;
            return std::nullopt;
        }
        std::optional<QList<QVariantMap>> tutti = documento(albero);
        if (!tutti && motivo)
            *motivo = kSenzaDati;
        return tutti;
    }
    const std::optional<QString> xml = decodificaFatturaXmlImport(cut);
    if (!xml) {
        if (motivo)
            *motivo = QStringLiteral("usa una codifica dei caratteri che non so leggere");
        return std::nullopt;
    }
    // The text alone: whether it parses tells the two reasons apart.
    std::optional<QList<QVariantMap>> tutti = _payloadsDaXml(*xml);
    if (!tutti && motivo) {
        AlberoXml albero;
        *motivo = albero.leggi(*xml, m_limiti.profonditaXml) ? kSenzaDati : kXmlNonValido;
    }
    return tutti;
}

std::optional<QVariantMap> FatturaXmlImportService::payloadDaXml(const QString &xml) const
{
    const std::optional<QList<QVariantMap>> tutti = _payloadsDaXml(xml);
    if (!tutti)
        return std::nullopt;
    return tutti->first();
}

std::optional<QList<QVariantMap>> FatturaXmlImportService::_payloadsDaXml(const QString &xml) const
{
    if (xml.size() > m_limiti.byteFile)
        return std::nullopt;
    QString testo = xml;
    if (const auto cut = _ritagliaFattura(xml.toUtf8()))
        testo = QString::fromUtf8(*cut);
    else if (testo.startsWith(QChar(0xFEFF)))
        testo.remove(0, 1);
    AlberoXml albero;
    if (!albero.leggi(testo, m_limiti.profonditaXml))
        return std::nullopt;
    return documento(albero);
}

namespace {

// Where _ritagliaFattura cuts: start and length.
std::optional<std::pair<qsizetype, qsizetype>> spanFatturaXmlImport(QByteArrayView bytes)
{
    const qsizetype radice = inizioRadice(bytes);
    if (radice < 0)
        return std::nullopt;
    const qsizetype fine = fineRadice(bytes, radice);
    if (fine < 0)
        return std::nullopt;
    // A document type declaration is never honoured, so its document is not read.
    if (bytes.first(radice).indexOf("<!DOCTYPE") >= 0)
        return std::nullopt;
    if (contieneControlli(bytes.sliced(radice, fine - radice)))
        return std::nullopt;
    const qsizetype dichiarazione = inizioDichiarazione(bytes, radice);
    const qsizetype inizio = dichiarazione >= 0 ? dichiarazione : radice;
    return std::pair(inizio, fine - inizio);
}

} // namespace

std::optional<QByteArray> FatturaXmlImportService::_ritagliaFattura(QByteArrayView bytes)
{
    const auto span = spanFatturaXmlImport(bytes);
    if (!span)
        return std::nullopt;
    return bytes.sliced(span->first, span->second).toByteArray();
}

std::optional<FatturaXmlImportService::Ritaglio>
FatturaXmlImportService::_ritaglioDaBusta(const QByteArray &bytes) const
{
    // A cut whose encoding cannot be decoded ends the search in these bytes.
    if (const auto span = spanFatturaXmlImport(bytes)) {
        Ritaglio r{bytes, span->first, span->second};
        if (!decodificabileFatturaXmlImport(r.vista()))
            return std::nullopt;
        return r;
    }
    // A signed envelope whose content is split into chunks: let OpenSSL join them.
    if (std::optional<QByteArray> contenuto = contenutoBusta(bytes))
        if (const auto span = spanFatturaXmlImport(*contenuto)) {
            Ritaglio r{std::move(*contenuto), span->first, span->second};
            if (!decodificabileFatturaXmlImport(r.vista()))
                return std::nullopt;
            return r;
        }
    return std::nullopt;
}

std::optional<FatturaXmlImportService::Ritaglio> FatturaXmlImportService::_ritaglio(const QByteArray &bytes) const
{
    QString motivo;
    std::optional<QList<Voce>> voci = _voci(bytes, &motivo);
    if (!voci)
        return std::nullopt;
    for (Voce &v : *voci) {
        if (v.bloccante)
            return std::nullopt;
        if (v.ritaglio)
            return std::move(v.ritaglio);
    }
    return std::nullopt;
}

std::optional<QList<FatturaXmlImportService::Voce>> FatturaXmlImportService::_voci(const QByteArray &bytes,
                                                                                   QString *motivo) const
{
    if (auto cut = _ritaglioDaBusta(bytes))
        return QList<Voce>{Voce{QString(), std::move(*cut), QString(), false}};

    // Base64 text of an XML file or of a signed envelope.
    QByteArray compatti;
    compatti.reserve(bytes.size());
    for (char c : bytes)
        if (!spazio(uchar(c)) && c != '\f' && c != '\v')
            compatti.append(c);
    std::optional<QByteArray> decodificati;
    if (!compatti.isEmpty()) {
        auto d = QByteArray::fromBase64Encoding(std::move(compatti), QByteArray::AbortOnBase64DecodingErrors);
        if (d) {
            if (auto cut = _ritaglioDaBusta(d.decoded))
                return QList<Voce>{Voce{QString(), std::move(*cut), QString(), false}};
            decodificati = std::move(d.decoded);
        }
    }

    if (bytes.size() >= 5 && bytes.startsWith("PK"))
        return _vociDaZip(bytes, motivo);
    // A signed envelope around a zip of invoices.
    if (const std::optional<QByteArray> contenuto = contenutoBusta(bytes))
        if (contenuto->size() >= 5 && contenuto->startsWith("PK"))
            return _vociDaZip(*contenuto, motivo);
    // No invoice in the file: why, as far as its bytes tell.
    const QByteArrayView guardati =
        decodificati && !decodificati->isEmpty() ? QByteArrayView(*decodificati) : QByteArrayView(bytes);
    return QList<Voce>{Voce{QString(), std::nullopt, motivoSenzaFattura(guardati, QString()), true}};
}

std::optional<QString> FatturaXmlImportService::_estraiXml(const QByteArray &bytes) const
{
    if (bytes.size() > m_limiti.byteFile)
        return std::nullopt;
    const std::optional<Ritaglio> cut = _ritaglio(bytes);
    if (!cut)
        return std::nullopt;
    return decodificaFatturaXmlImport(cut->vista());
}

std::optional<QList<FatturaXmlImportService::Voce>> FatturaXmlImportService::_vociDaZip(const QByteArray &bytes,
                                                                                        QString *motivo) const
{
    const QString danneggiato = QStringLiteral("L'archivio zip è danneggiato e non si apre.");
    // Read from memory: nothing of the archive is written to disk.
    zip_error_t errore;
    zip_error_init(&errore);
    zip_source_t *sorgente = zip_source_buffer_create(bytes.constData(), zip_uint64_t(bytes.size()), 0, &errore);
    if (!sorgente) {
        zip_error_fini(&errore);
        *motivo = danneggiato;
        return std::nullopt;
    }
    std::unique_ptr<zip_t, ChiudiZip> archivio(zip_open_from_source(sorgente, ZIP_RDONLY, &errore));
    zip_error_fini(&errore);
    if (!archivio) {
        zip_source_free(sorgente);
        *motivo = danneggiato;
        return std::nullopt;
    }

    const zip_int64_t voci = zip_get_num_entries(archivio.get(), 0);
    if (voci < 0) {
        *motivo = danneggiato;
        return std::nullopt;
    }
    if (voci > m_limiti.vociZip) {
        *motivo = QStringLiteral("L'archivio contiene più di %1 file: dividilo in archivi più piccoli e importali "
                                 "uno alla volta. Non ho importato nulla.")
                      .arg(m_limiti.vociZip);
        return std::nullopt;
    }

    QList<Voce> out;
    qsizetype totale = 0;
    constexpr qsizetype kBlocco = 64 * 1024;
    for (zip_int64_t i = 0; i < voci; ++i) {
        const char *nomeZip = zip_get_name(archivio.get(), zip_uint64_t(i), 0);
        if (nomeZip && QByteArrayView(nomeZip).endsWith('/'))
            continue; // a folder
        const QString nome = nomeZip ? QString::fromUtf8(nomeZip) : QStringLiteral("file n. %1").arg(i + 1);
        std::unique_ptr<zip_file_t, ChiudiVoce> voce(zip_fopen_index(archivio.get(), zip_uint64_t(i), 0));
        if (!voce) {
            const int codice = zip_error_code_zip(zip_get_error(archivio.get()));
            QString perche = QStringLiteral("non si apre: l'archivio è danneggiato in questo punto");
            if (codice == ZIP_ER_NOPASSWD || codice == ZIP_ER_WRONGPASSWD || codice == ZIP_ER_ENCRNOTSUPP)
                perche = QStringLiteral("è protetto da password");
            else if (codice == ZIP_ER_COMPNOTSUPP)
                perche = QStringLiteral("è compresso in un formato che non so leggere");
            zip_error_clear(archivio.get());
            out.append(Voce{nome, std::nullopt, perche, false});
            continue;
        }

        // The sizes in the archive's headers are not trusted: count what inflates.
        QByteArray dati;
        QString saltata;
        bool rotta = false;
        for (;;) {
            const qsizetype spazioVoce = m_limiti.byteVoceZip - dati.size();
            const qsizetype spazioTotale = m_limiti.byteTotaliZip - totale;
            const qsizetype chiesti = std::min({kBlocco, spazioVoce + 1, spazioTotale + 1});
            const qsizetype inizio = dati.size();
            dati.resize(inizio + chiesti);
            const zip_int64_t letti = zip_fread(voce.get(), dati.data() + inizio, zip_uint64_t(chiesti));
            if (letti < 0) {
                rotta = true;
                break;
            }
            dati.resize(inizio + qsizetype(letti));
            totale += qsizetype(letti);
            if (totale > m_limiti.byteTotaliZip) {
                *motivo = QStringLiteral("L'archivio supera i %1 MB una volta estratto (arrivato a «%2»): non l'ho "
                                         "letto. Dividilo in archivi più piccoli. Non ho importato nulla.")
                              .arg(m_limiti.byteTotaliZip / (1024 * 1024))
                              .arg(nome);
                return std::nullopt;
            }
            if (dati.size() > m_limiti.byteVoceZip) {
                saltata = QStringLiteral("supera i %1 MB: è troppo grande per una fattura elettronica")
                              .arg(m_limiti.byteVoceZip / (1024 * 1024));
                break;
            }
            if (dati.size() >= 4 && inizio < 4 && eArchivio(dati)) {
                saltata = QStringLiteral("è un archivio dentro l'archivio: estrailo e importa i suoi file");
                break;
            }
            if (letti == 0)
                break;
        }
        if (rotta) {
            // What inflates wrongly (a broken entry, a wrong checksum) is damaged.
            out.append(Voce{nome, std::nullopt, QStringLiteral("è danneggiato nell'archivio e non si estrae"), true});
            continue;
        }
        if (!saltata.isEmpty()) {
            out.append(Voce{nome, std::nullopt, saltata, false});
            continue;
        }
        if (auto cut = _ritaglioDaBusta(dati))
            out.append(Voce{nome, std::move(*cut), QString(), false});
        else
            out.append(Voce{nome, std::nullopt, motivoSenzaFattura(dati, nome), false});
    }
    return out;
}
