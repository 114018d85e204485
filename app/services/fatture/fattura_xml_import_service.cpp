#include "services/fatture/fattura_xml_import_service.h"
#include "utils/data_iso.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <zip.h>

// pem.h first: cms.h relies on declarations it brings in.
#include <openssl/pem.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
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

bool contieneControlli(QByteArrayView b)
{
    for (char c : b)
        if (controlloVietato(uchar(c)))
            return true;
    return false;
}

// Characters of a namespace prefix (bytes >= 0x80 are parts of non-ASCII names).
bool carattereNome(uchar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
        || c == '.' || c >= 0x80;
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

const char16_t kWindows1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Done by hand: Qt offers windows-1252 only where it is built with ICU.
QString daWindows1252(QByteArrayView b)
{
    QString s(b.size(), Qt::Uninitialized);
    QChar *out = s.data();
    for (qsizetype i = 0; i < b.size(); ++i) {
        const uchar c = uchar(b[i]);
        out[i] = (c >= 0x80 && c < 0xA0) ? QChar(kWindows1252[c - 0x80]) : QChar(char16_t(c));
    }
    return s;
}

QString codificaDichiarata(QByteArrayView cut)
{
    if (!cut.startsWith("<?xml"))
        return {};
    const qsizetype fine = cut.indexOf("?>");
    static const QRegularExpression re(QStringLiteral("encoding\\s*=\\s*([\"'])([^\"']*)\\1"));
    const auto m = re.match(QString::fromLatin1(cut.first(fine)));
    return m.hasMatch() ? m.captured(2).trimmed().toLower() : QString();
}

// Malformed sequences become U+FFFD, as a lenient reader would show them;
// an encoding this system cannot decode gives nothing.
std::optional<QString> decodificaFatturaXmlImport(QByteArrayView cut)
{
    const QString nome = codificaDichiarata(cut);
    if (nome.isEmpty() || nome == QLatin1String("utf-8") || nome == QLatin1String("utf8"))
        return QString::fromUtf8(cut);
    static const QStringList latin1{QStringLiteral("iso-8859-1"), QStringLiteral("iso8859-1"),
                                    QStringLiteral("iso_8859-1"), QStringLiteral("latin1"),
                                    QStringLiteral("latin-1"),    QStringLiteral("us-ascii"),
                                    QStringLiteral("ascii")};
    if (latin1.contains(nome))
        return QString::fromLatin1(cut);
    if (nome == QLatin1String("windows-1252") || nome == QLatin1String("cp1252") || nome == QLatin1String("x-cp1252"))
        return daWindows1252(cut);
    QStringDecoder altro(nome.toLatin1().constData());
    if (!altro.isValid())
        return std::nullopt;
    return QString(altro.decode(cut));
}

// ---- the parsed tree ------------------------------------------------------

// Elements and text runs in document order; an element's descendants are the
// nodes between it and `fine`. Names are local names (prefix dropped), interned.
struct Nodo {
    int nome;  // -1 for a text run
    qsizetype fine;
    QString testo;
};

class Albero {
public:
    bool leggi(const QString &xml, int profonditaMassima);

    int radice() const { return 0; }
    int id(const char *nome) const { return m_nomi.value(QString::fromLatin1(nome), -2); }

    // _first: the first direct child element with the name.
    int primo(int el, const char *nome) const
    {
        if (el < 0)
            return -1;
        const int n = id(nome);
        for (qsizetype i = el + 1; i < m_nodi[el].fine; i = m_nodi[i].fine)
            if (m_nodi[i].nome == n)
                return int(i);
        return -1;
    }
    // _firstAnywhere: the first descendant element with the name.
    int primoOvunque(int el, const char *nome) const
    {
        if (el < 0)
            return -1;
        const int n = id(nome);
        for (qsizetype i = el + 1; i < m_nodi[el].fine; ++i)
            if (m_nodi[i].nome == n)
                return int(i);
        return -1;
    }
    // _all: every descendant element with the name, in document order.
    QList<int> tutti(int el, const char *nome) const
    {
        QList<int> out;
        if (el < 0)
            return out;
        const int n = id(nome);
        for (qsizetype i = el + 1; i < m_nodi[el].fine; ++i)
            if (m_nodi[i].nome == n)
                out.append(int(i));
        return out;
    }
    // _text: the trimmed text content of the element; nothing when empty.
    std::optional<QString> testo(int el) const
    {
        if (el < 0)
            return std::nullopt;
        QString t;
        for (qsizetype i = el + 1; i < m_nodi[el].fine; ++i)
            if (m_nodi[i].nome == -1)
                t += m_nodi[i].testo;
        t = t.trimmed();
        if (t.isEmpty())
            return std::nullopt;
        return t;
    }
    // _text with a name: of the first descendant with that name.
    std::optional<QString> testo(int el, const char *nome) const { return testo(primoOvunque(el, nome)); }

private:
    std::vector<Nodo> m_nodi;
    QHash<QString, int> m_nomi;
};

bool Albero::leggi(const QString &xml, int profonditaMassima)
{
    QXmlStreamReader r(xml);
    // Prefixes are matched away by local name, so an undeclared one is no reason to refuse.
    r.setNamespaceProcessing(false);
    QList<qsizetype> aperti;
    while (!r.atEnd()) {
        switch (r.readNext()) {
        case QXmlStreamReader::StartElement: {
            if (aperti.size() >= profonditaMassima)
                return false;
            const QStringView qn = r.qualifiedName();
            const QString locale = qn.sliced(qn.lastIndexOf(QLatin1Char(':')) + 1).toString();
            auto it = m_nomi.constFind(locale);
            if (it == m_nomi.constEnd())
                it = m_nomi.insert(locale, int(m_nomi.size()));
            aperti.append(qsizetype(m_nodi.size()));
            m_nodi.push_back({it.value(), -1, {}});
            break;
        }
        case QXmlStreamReader::EndElement:
            m_nodi[aperti.takeLast()].fine = qsizetype(m_nodi.size());
            break;
        case QXmlStreamReader::Characters:
            if (!aperti.isEmpty())
                m_nodi.push_back({-1, qsizetype(m_nodi.size()) + 1, r.text().toString()});
            break;
        case QXmlStreamReader::DTD:            // no DTD, hence no entity, is ever honoured
        case QXmlStreamReader::EntityReference: // an entity left unresolved
            return false;
        default:
            break;
        }
    }
    return !r.hasError() && !m_nodi.empty();
}

// ---- reading the document -------------------------------------------------

// A body (or the file) that cannot be read.
struct Illeggibile {};

// Trimmed text, "," read as ".", parsed as a decimal number; empty counts as
// missing; text that does not parse makes the body unreadable.
std::optional<double> numeroFatturaXmlImport(const Albero &a, int el, const char *nome)
{
    const std::optional<QString> t = a.testo(el, nome);
    if (!t)
        return std::nullopt;
    static const QRegularExpression re(QStringLiteral("^[+-]?(\\d+(\\.\\d*)?|\\.\\d+)([eE][+-]?\\d+)?$"));
    const QString s = QString(*t).replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = re.match(s).hasMatch() ? s.toDouble(&ok) : 0;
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
std::optional<QString> idFiscale(const Albero &a, int dati)
{
    return a.testo(a.primo(a.primo(dati, "IdFiscaleIVA"), "IdCodice"));
}

std::optional<QString> denominazione(const Albero &a, int dati)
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

QVariantMap parte(const Albero &a, int el)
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

QVariantMap riga(const Albero &a, int linea)
{
    double quantita = numeroFatturaXmlImport(a, linea, "Quantita").value_or(1);
    double prezzo = numeroFatturaXmlImport(a, linea, "PrezzoUnitario").value_or(0);
    if (const auto totale = numeroFatturaXmlImport(a, linea, "PrezzoTotale"); totale && std::abs(*totale - quantita * prezzo) > 0.02) {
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

QVariantMap corpo(const Albero &a, int body, const QVariantMap &cedente, const QVariantMap &cessionario)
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
    p.insert(QStringLiteral("bollo"), a.testo(generali, "BolloVirtuale").value_or(QString()).toUpper()
                                          == QLatin1String("SI"));
    if (!pagamento.isEmpty())
        p.insert(QStringLiteral("pagamento"), pagamento);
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

std::optional<QVariantMap> documento(const Albero &a)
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
    std::optional<QVariantMap> primo;
    try {
        // Every body must be readable, though only the first is returned.
        for (int body : bodies) {
            QVariantMap p = corpo(a, body, cedente, cessionario);
            if (!primo)
                primo = std::move(p);
        }
    } catch (const Illeggibile &) {
        return std::nullopt;
    }
    return primo;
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

} // namespace

FatturaXmlImportService &FatturaXmlImportService::instance()
{
    static FatturaXmlImportService servizio;
    return servizio;
}

FatturaXmlImportService::FatturaXmlImportService()
    : m_limiti()
{
}

FatturaXmlImportService::FatturaXmlImportService(Limiti limiti)
    : m_limiti(limiti)
{
}

std::optional<QVariantMap> FatturaXmlImportService::payloadDaBytes(const QByteArray &bytes) const
{
    const std::optional<QString> xml = _estraiXml(bytes);
    if (!xml)
        return std::nullopt;
    return payloadDaXml(*xml);
}

std::optional<QVariantMap> FatturaXmlImportService::payloadDaXml(const QString &xml) const
{
    if (xml.size() > m_limiti.byteFile)
        return std::nullopt;
    QString testo = xml;
    if (const auto cut = _ritagliaFattura(xml.toUtf8()))
        testo = QString::fromUtf8(*cut);
    else if (testo.startsWith(QChar(0xFEFF)))
        testo.remove(0, 1);
    Albero albero;
    if (!albero.leggi(testo, m_limiti.profonditaXml))
        return std::nullopt;
    return documento(albero);
}

std::optional<QByteArray> FatturaXmlImportService::_ritagliaFattura(QByteArrayView bytes)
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
    return bytes.sliced(inizio, fine - inizio).toByteArray();
}

std::optional<QString> FatturaXmlImportService::_xmlDaBusta(QByteArrayView bytes) const
{
    if (auto cut = _ritagliaFattura(bytes))
        return decodificaFatturaXmlImport(*cut);
    // A signed envelope whose content is split into chunks: let OpenSSL join them.
    if (auto contenuto = contenutoBusta(bytes))
        if (auto cut = _ritagliaFattura(*contenuto))
            return decodificaFatturaXmlImport(*cut);
    return std::nullopt;
}

std::optional<QString> FatturaXmlImportService::_estraiXml(const QByteArray &bytes) const
{
    if (bytes.size() > m_limiti.byteFile)
        return std::nullopt;

    if (auto xml = _xmlDaBusta(bytes))
        return xml;

    // Base64 text of an XML file or of a signed envelope.
    QByteArray compatti;
    compatti.reserve(bytes.size());
    for (char c : bytes)
        if (!spazio(uchar(c)) && c != '\f' && c != '\v')
            compatti.append(c);
    if (!compatti.isEmpty()) {
        const auto decodificati = QByteArray::fromBase64Encoding(compatti, QByteArray::AbortOnBase64DecodingErrors);
        if (decodificati)
            if (auto xml = _xmlDaBusta(*decodificati))
                return xml;
    }

    if (bytes.size() < 5 || !bytes.startsWith("PK"))
        return std::nullopt;
    return _xmlDaZip(bytes);
}

std::optional<QString> FatturaXmlImportService::_xmlDaZip(const QByteArray &bytes) const
{
    // Read from memory: nothing of the archive is written to disk.
    zip_error_t errore;
    zip_error_init(&errore);
    zip_source_t *sorgente = zip_source_buffer_create(bytes.constData(), zip_uint64_t(bytes.size()), 0, &errore);
    if (!sorgente) {
        zip_error_fini(&errore);
        return std::nullopt;
    }
    std::unique_ptr<zip_t, ChiudiZip> archivio(zip_open_from_source(sorgente, ZIP_RDONLY, &errore));
    zip_error_fini(&errore);
    if (!archivio) {
        zip_source_free(sorgente);
        return std::nullopt;
    }

    const zip_int64_t voci = zip_get_num_entries(archivio.get(), 0);
    if (voci < 0 || voci > m_limiti.vociZip)
        return std::nullopt;

    qsizetype totale = 0;
    constexpr qsizetype kBlocco = 64 * 1024;
    for (zip_int64_t i = 0; i < voci; ++i) {
        const char *nome = zip_get_name(archivio.get(), zip_uint64_t(i), 0);
        if (!nome || QByteArrayView(nome).endsWith('/'))
            continue; // a folder
        std::unique_ptr<zip_file_t, ChiudiVoce> voce(zip_fopen_index(archivio.get(), zip_uint64_t(i), 0));
        if (!voce)
            continue; // encrypted, or a compression this reader lacks

        // The sizes in the archive's headers are not trusted: count what inflates.
        QByteArray dati;
        bool saltata = false;
        for (;;) {
            const qsizetype spazioVoce = m_limiti.byteVoceZip - dati.size();
            const qsizetype spazioTotale = m_limiti.byteTotaliZip - totale;
            const qsizetype chiesti = std::min({kBlocco, spazioVoce + 1, spazioTotale + 1});
            const qsizetype inizio = dati.size();
            dati.resize(inizio + chiesti);
            const zip_int64_t letti = zip_fread(voce.get(), dati.data() + inizio, zip_uint64_t(chiesti));
            if (letti < 0)
                return std::nullopt; // damaged entry
            dati.resize(inizio + qsizetype(letti));
            totale += qsizetype(letti);
            if (totale > m_limiti.byteTotaliZip)
                return std::nullopt;
            if (dati.size() > m_limiti.byteVoceZip) {
                saltata = true; // too large for an invoice: skipped
                break;
            }
            if (dati.size() >= 4 && inizio < 4 && eArchivio(dati)) {
                saltata = true; // nested archives are not opened
                break;
            }
            if (letti == 0)
                break;
        }
        if (saltata)
            continue;
        if (auto xml = _xmlDaBusta(dati))
            return xml;
    }
    return std::nullopt;
}
