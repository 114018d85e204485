#include "services/fatture/albero_xml.h"

#include <QStringDecoder>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlversion.h>

#include <climits>
#include <memory>

namespace {

#if LIBXML_VERSION >= 21200
using ErroreAlberoXml = const xmlError *;
#else
using ErroreAlberoXml = xmlErrorPtr;
#endif

struct LiberaContestoAlberoXml {
    void operator()(xmlParserCtxtPtr c) const { xmlFreeParserCtxt(c); }
};

// Once per process, before any thread parses: the parsers made afterwards
// share nothing but libxml2's read-only tables.
void preparaLibxmlAlberoXml()
{
    static const bool pronto = [] {
        xmlInitParser();
        return true;
    }();
    (void)pronto;
}

// Blanks as QString::trimmed takes them, among single bytes.
bool spazioAlberoXml(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool blancoAlberoXml(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A pseudo-attribute's value with its character references resolved; none
// when it holds any other reference, a malformed one or a '<'.
std::optional<std::string> valoreDichiarazioneAlberoXml(std::string_view v)
{
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '<')
            return std::nullopt;
        if (v[i] != '&') {
            out += v[i];
            continue;
        }
        const std::size_t fine = v.find(';', i);
        if (fine == std::string_view::npos || fine < i + 3 || v[i + 1] != '#')
            return std::nullopt;
        const bool esadecimale = v[i + 2] == 'x';
        const std::string_view cifre = v.substr(i + (esadecimale ? 3 : 2), fine - i - (esadecimale ? 3 : 2));
        unsigned long codice = 0;
        for (char c : cifre) {
            int d = -1;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (esadecimale && c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (esadecimale && c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            if (d < 0 || codice > 0x10FFFF)
                return std::nullopt;
            codice = codice * (esadecimale ? 16 : 10) + unsigned(d);
        }
        // Only letters, digits and a few marks make a meaningful value here.
        if (cifre.empty() || codice == 0 || codice >= 0x80)
            return std::nullopt;
        out += char(codice);
        i = fine;
    }
    return out;
}

bool nomeCodificaAlberoXml(std::string_view v)
{
    if (v.empty() || !((v[0] >= 'a' && v[0] <= 'z') || (v[0] >= 'A' && v[0] <= 'Z')))
        return false;
    for (char c : v)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-'))
            return false;
    return true;
}

// The XML declaration at the start of the bytes, checked here rather than by
// libxml2, as this reader has always read it: version "1.0" first, then any
// number of encodings (the name's form checked, the name itself ignored:
// the bytes are UTF-8 by now), then any number of standalone "yes" or "no".
// Its length; 0 when there is none; -1 when it is refused.
qsizetype dichiarazioneAlberoXml(QByteArrayView b)
{
    if (!b.startsWith("<?xml") || b.size() < 6 || !blancoAlberoXml(b[5]))
        return 0;
    const std::string_view t(b.data(), std::size_t(b.size()));
    std::size_t i = 5;
    bool primo = true;
    bool standalone = false;
    for (;;) {
        const std::size_t prima = i;
        while (i < t.size() && blancoAlberoXml(t[i]))
            ++i;
        if (!primo && t.substr(i, 2) == "?>")
            return qsizetype(i + 2);
        if (i == prima)
            return -1;
        std::size_t fineNome = i;
        while (fineNome < t.size() && !blancoAlberoXml(t[fineNome]) && t[fineNome] != '=' && t[fineNome] != '?' &&
               t[fineNome] != '>' && t[fineNome] != '"' && t[fineNome] != '\'')
            ++fineNome;
        const std::string_view nome = t.substr(i, fineNome - i);
        i = fineNome;
        while (i < t.size() && blancoAlberoXml(t[i]))
            ++i;
        if (i >= t.size() || t[i] != '=')
            return -1;
        ++i;
        while (i < t.size() && blancoAlberoXml(t[i]))
            ++i;
        if (i >= t.size() || (t[i] != '"' && t[i] != '\''))
            return -1;
        const std::size_t chiusa = t.find(t[i], i + 1);
        if (chiusa == std::string_view::npos)
            return -1;
        const std::string_view grezzo = t.substr(i + 1, chiusa - i - 1);
        i = chiusa + 1;
        if (primo) {
            if (nome != "version" || grezzo != "1.0")
                return -1;
            primo = false;
            continue;
        }
        const std::optional<std::string> valore = valoreDichiarazioneAlberoXml(grezzo);
        if (!valore)
            return -1;
        if (nome == "encoding") {
            if (standalone || !nomeCodificaAlberoXml(*valore))
                return -1;
        } else if (nome == "standalone") {
            if (*valore != "yes" && *valore != "no")
                return -1;
            standalone = true;
        } else {
            return -1;
        }
    }
}

} // namespace

struct AlberoXml::Sax {
    static AlberoXml &di(void *ctx) { return *static_cast<AlberoXml *>(ctx); }

    static void rifiuta(AlberoXml &a)
    {
        a.m_rifiutato = true;
        xmlStopParser(static_cast<xmlParserCtxtPtr>(a.m_contesto));
    }

    static void apre(void *ctx, const xmlChar *locale, const xmlChar *, const xmlChar *, int, const xmlChar **, int,
                     int, const xmlChar **)
    {
        AlberoXml &a = di(ctx);
        if (a.m_rifiutato)
            return;
        if (qsizetype(a.m_aperti.size()) >= a.m_profonditaMassima) {
            rifiuta(a);
            return;
        }
        const std::string_view nome(reinterpret_cast<const char *>(locale));
        // A name that is no prefixed name is refused (see errore); were one
        // to come whole, its local part follows the last colon.
        const std::size_t duepunti = nome.rfind(':');
        const int id = duepunti == std::string_view::npos ? a.interna(locale, nome)
                                                          : a.interna(nullptr, nome.substr(duepunti + 1));
        a.m_aperti.push_back(qsizetype(a.m_nodi.size()));
        a.m_nodi.push_back({id, -1, 0, 0});
        a.m_appenaAperto = true;
        a.m_dopoTesto = false;
    }

    static void chiude(void *ctx, const xmlChar *, const xmlChar *, const xmlChar *)
    {
        AlberoXml &a = di(ctx);
        if (a.m_rifiutato || a.m_aperti.empty())
            return;
        a.m_nodi[std::size_t(a.m_aperti.back())].fine = qint32(a.m_nodi.size());
        a.m_aperti.pop_back();
        a.m_appenaAperto = false;
        a.m_dopoTesto = false;
    }

    // Text, blanks and CDATA alike; a run right after another joins it.
    static void testo(void *ctx, const xmlChar *t, int n)
    {
        AlberoXml &a = di(ctx);
        if (a.m_rifiutato)
            return;
        a.m_appenaAperto = false;
        if (a.m_aperti.empty() || n <= 0)
            return;
        if (a.m_dopoTesto)
            a.m_nodi.back().lunghezza += n;
        else
            a.m_nodi.push_back({-1, qint32(a.m_nodi.size()) + 1, qint32(a.m_testi.size()), n});
        a.m_dopoTesto = true;
        a.m_testi.append(reinterpret_cast<const char *>(t), std::size_t(n));
    }

    static void altro(void *ctx, const xmlChar *, const xmlChar *) { di(ctx).m_appenaAperto = false; }
    static void commento(void *ctx, const xmlChar *) { di(ctx).m_appenaAperto = false; }

    // No document type, hence no entity, is ever honoured.
    static void dtd(void *ctx, const xmlChar *, const xmlChar *, const xmlChar *) { rifiuta(di(ctx)); }
    static void riferimento(void *ctx, const xmlChar *) { rifiuta(di(ctx)); }

    static void errore(void *ctx, ErroreAlberoXml e)
    {
        AlberoXml &a = di(ctx);
        if (!e)
            return;
        // Namespace errors are not fatal: prefixes are no concern here.
        if (e->level == XML_ERR_FATAL)
            a.m_rifiutato = true;
        // A name with a colon that makes no prefixed name ("a:b:c", ":a",
        // "a:") is no XML name to this reader.
        else if (e->domain == XML_FROM_NAMESPACE && e->code == XML_NS_ERR_QNAME)
            a.m_rifiutato = true;
        // Nor is a processing instruction's target with a colon.
        else if (e->domain == XML_FROM_NAMESPACE && e->code == XML_NS_ERR_COLON)
            a.m_rifiutato = true;
    }
};

AlberoXml::Scorta &AlberoXml::scorta()
{
    thread_local Scorta s;
    return s;
}

AlberoXml::~AlberoXml()
{
    // Kept only up to what a long invoice needs: one thread holds little.
    constexpr std::size_t kByteTenuti = 1024 * 1024;
    Scorta &s = scorta();
    if (m_nodi.capacity() * sizeof(Nodo) <= kByteTenuti && m_nodi.capacity() > s.nodi.capacity()) {
        s.nodi = std::move(m_nodi);
        s.nodi.clear();
    }
    if (m_testi.capacity() <= kByteTenuti && m_testi.capacity() > s.testi.capacity()) {
        s.testi = std::move(m_testi);
        s.testi.clear();
    }
}

int AlberoXml::interna(const void *chiave, std::string_view locale)
{
    NomeRecente *recente = chiave ? &m_nomiLetti[posto(chiave)] : nullptr;
    if (recente && recente->chiave == chiave)
        return recente->id;
    auto it = m_nomi.find(locale);
    if (it == m_nomi.end())
        it = m_nomi.emplace(std::string(locale), int(m_nomi.size())).first;
    if (recente)
        *recente = {chiave, it->second};
    return it->second;
}

int AlberoXml::id(const char *nome) const
{
    NomeRecente &recente = m_nomiChiesti[posto(nome)];
    if (recente.chiave == nome)
        return recente.id;
    const auto it = m_nomi.find(std::string_view(nome));
    recente = {nome, it == m_nomi.end() ? -2 : it->second};
    return recente.id;
}

int AlberoXml::primo(int el, const char *nome) const
{
    if (el < 0)
        return -1;
    const int n = id(nome);
    for (qsizetype i = el + 1; i < m_nodi[std::size_t(el)].fine; i = m_nodi[std::size_t(i)].fine)
        if (m_nodi[std::size_t(i)].nome == n)
            return int(i);
    return -1;
}

int AlberoXml::primoOvunque(int el, const char *nome) const
{
    if (el < 0)
        return -1;
    const int n = id(nome);
    for (qsizetype i = el + 1; i < m_nodi[std::size_t(el)].fine; ++i)
        if (m_nodi[std::size_t(i)].nome == n)
            return int(i);
    return -1;
}

QList<int> AlberoXml::tutti(int el, const char *nome) const
{
    QList<int> out;
    if (el < 0)
        return out;
    const int n = id(nome);
    for (qsizetype i = el + 1; i < m_nodi[std::size_t(el)].fine; ++i)
        if (m_nodi[std::size_t(i)].nome == n)
            out.append(int(i));
    return out;
}

QByteArrayView AlberoXml::byteTesto(int el, QByteArray &appoggio) const
{
    if (el < 0)
        return {};
    // One run is the common case: its bytes are read where they lie.
    QByteArrayView bytes;
    int runs = 0;
    for (qsizetype i = el + 1; i < m_nodi[std::size_t(el)].fine; ++i) {
        const Nodo &n = m_nodi[std::size_t(i)];
        if (n.nome != -1)
            continue;
        const QByteArrayView run(m_testi.data() + n.testo, n.lunghezza);
        if (runs == 0)
            bytes = run;
        else {
            if (runs == 1)
                appoggio = bytes.toByteArray();
            appoggio += run;
        }
        ++runs;
    }
    if (runs > 1)
        bytes = appoggio;
    // The single-byte blanks first, so that indentation is never decoded.
    qsizetype da = 0;
    qsizetype a = bytes.size();
    while (da < a && spazioAlberoXml(bytes[da]))
        ++da;
    while (a > da && spazioAlberoXml(bytes[a - 1]))
        --a;
    return bytes.sliced(da, a - da);
}

std::optional<QString> AlberoXml::testo(int el) const
{
    QByteArray appoggio;
    const QByteArrayView dentro = byteTesto(el, appoggio);
    if (dentro.isEmpty())
        return std::nullopt;
    // QString::fromUtf8 would drop a leading U+FEFF: here it is text.
    QString t =
        dentro.startsWith("\xef\xbb\xbf")
            ? QString(QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom).decode(dentro))
            : QString::fromUtf8(dentro);
    t = std::move(t).trimmed();
    if (t.isEmpty())
        return std::nullopt;
    return t;
}

// Just inside FatturaElettronica/FatturaElettronicaBody/Allegati/Attachment,
// nothing of its content read yet.
bool AlberoXml::inAllegato() const
{
    static constexpr std::string_view percorso[] = {"FatturaElettronica", "FatturaElettronicaBody", "Allegati",
                                                    "Attachment"};
    if (!m_appenaAperto || m_aperti.size() != std::size(percorso))
        return false;
    for (std::size_t i = 0; i < std::size(percorso); ++i)
        if (const auto it = m_nomi.find(percorso[i]);
            it == m_nomi.end() || m_nodi[std::size_t(m_aperti[i])].nome != it->second)
            return false;
    return true;
}

QByteArray AlberoXml::righeUnificate(QByteArrayView utf8)
{
    QByteArray out(utf8.size(), Qt::Uninitialized);
    char *scritto = out.data();
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        if (c != '\r') {
            *scritto++ = c;
            continue;
        }
        *scritto++ = '\n';
        if (i + 1 < utf8.size() && utf8[i + 1] == '\n')
            ++i;
    }
    out.truncate(scritto - out.constData());
    return out;
}

bool AlberoXml::leggi(const QString &xml, int profonditaMassima)
{
    QByteArray utf8 = xml.toUtf8();
    if (utf8.contains('\r'))
        utf8 = righeUnificate(utf8);
    return analizza(utf8, profonditaMassima, {});
}

bool AlberoXml::leggi(QByteArrayView utf8, int profonditaMassima, const Intervalli &allegati)
{
    return analizza(utf8, profonditaMassima, allegati);
}

bool AlberoXml::analizza(QByteArrayView xml, int profonditaMassima, const Intervalli &allegati)
{
    if (xml.size() > INT_MAX)
        return false;
    preparaLibxmlAlberoXml();

    xmlSAXHandler sax{};
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = &Sax::apre;
    sax.endElementNs = &Sax::chiude;
    sax.characters = &Sax::testo;
    sax.ignorableWhitespace = &Sax::testo;
    sax.cdataBlock = &Sax::testo;
    sax.processingInstruction = &Sax::altro;
    sax.comment = &Sax::commento;
    sax.internalSubset = &Sax::dtd;
    sax.externalSubset = &Sax::dtd;
    sax.reference = &Sax::riferimento;
    sax.serror = &Sax::errore;

    std::unique_ptr<xmlParserCtxt, LiberaContestoAlberoXml> contesto(
        xmlCreatePushParserCtxt(&sax, this, nullptr, 0, nullptr));
    if (!contesto)
        return false;
    // Nothing is ever fetched; the bytes are UTF-8 whatever they declare.
    // Huge: the caller's caps bound the input, and a single text (an
    // attachment that is not skipped) may pass libxml2's 10 MB default.
    // Old10: names are made of the characters XML 1.0 first allowed, as
    // this reader has always taken them.
    xmlCtxtUseOptions(contesto.get(), XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_IGNORE_ENC | XML_PARSE_OLD10 |
                                          XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    xmlSwitchEncoding(contesto.get(), XML_CHAR_ENCODING_UTF8);
    m_contesto = contesto.get();
    m_profonditaMassima = profonditaMassima;
    // The parser's names live as long as it does.
    m_nomiLetti.fill({});

    const qsizetype primo = allegati.empty() ? xml.size() : allegati.front().first;
    if (m_nodi.empty())
        m_nodi.swap(scorta().nodi);
    if (m_testi.empty())
        m_testi.swap(scorta().testi);
    // Guesses from what common invoices hold, so that neither grows often.
    m_nodi.reserve(std::size_t(primo / 16));
    m_testi.reserve(std::size_t(primo / 4));

    const auto passa = [&](qsizetype da, qsizetype fino, bool fine) {
        xmlParseChunk(contesto.get(), xml.data() + da, int(fino - da), fine ? 1 : 0);
        return !m_rifiutato;
    };
    const bool letto = [&] {
        // A byte order mark is no part of the document.
        qsizetype da = xml.startsWith("\xef\xbb\xbf") ? 3 : 0;
        const qsizetype dichiarazione = dichiarazioneAlberoXml(xml.sliced(da));
        if (dichiarazione < 0)
            return false;
        da += dichiarazione;
        // What follows the declaration is no document start to libxml2:
        // a second declaration there would pass for the first.
        if (dichiarazione > 0 && dichiarazioneAlberoXml(xml.sliced(da)) != 0)
            return false;
        // The parser gets the bytes up to each attachment's content; when
        // it then stands right inside that attachment (it has taken the
        // start tag whole), it goes on after the content. Base64 text is
        // plain characters wherever it sits, so taking it out changes
        // nothing but the attachment's own text, which is never read.
        for (const auto &[inizio, fine] : allegati) {
            if (inizio < da)
                continue;
            if (!passa(da, inizio, false))
                return false;
            da = inAllegato() ? fine : inizio;
        }
        return passa(da, xml.size(), true) && contesto->wellFormed;
    }();
    m_contesto = nullptr;
    return letto && m_aperti.empty() && !m_nodi.empty();
}
