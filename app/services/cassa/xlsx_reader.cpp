/*
 * Reads the first sheet of an xlsx workbook held in memory into statement rows of text, numbers
 * and dates. The zip archive hands out its XML parts one at a time, and each is walked node by
 * node with a streaming reader. The workbook part gives the date system and the sheet's path; the
 * shared strings and the styles must be loaded before the sheet, because its cells refer to both
 * by index. Damage to the archive or to the XML of a part ends the whole read with an
 * EstrattoContoErrore, so no partial list is returned.
 */
#include "services/cassa/xlsx_reader.h"

#include <libxml/parser.h>
#include <libxml/xmlreader.h>
#include <zip.h>

#include <QHash>
#include <QLocale>
#include <QVector>

#include <cmath>
#include <memory>

namespace {

// Shared by failures to open or unpack, by malformed XML and by a missing workbook or sheet. A
// password is named too because an encrypted xlsx is not a plain zip archive, so it fails on
// opening.
const QString kXlsxDanneggiato = QStringLiteral("il file xlsx è danneggiato o protetto da password.");

// The workbook in memory; closed (without writing) on destruction.
class XlsxArchivio {
public:
    // The zero passed to zip_source_buffer_create leaves the bytes in the caller's ownership, and
    // libzip does not copy them: dati must outlive this object.
    explicit XlsxArchivio(const QByteArray &dati)
    {
        zip_error_t errore;
        zip_error_init(&errore);
        zip_source_t *sorgente = zip_source_buffer_create(dati.constData(), zip_uint64_t(dati.size()), 0, &errore);
        if (sorgente) {
            // Once the open succeeds the archive owns the source; only after a failed open must it
            // be freed here. The destructor does not run when the constructor throws, so nothing
            // may be left held at that point.
            m_zip = zip_open_from_source(sorgente, ZIP_RDONLY, &errore);
            if (!m_zip)
                zip_source_free(sorgente);
        }
        zip_error_fini(&errore);
        if (!m_zip)
            throw EstrattoContoErrore(kXlsxDanneggiato);
    }
    ~XlsxArchivio() { zip_discard(m_zip); }
    XlsxArchivio(const XlsxArchivio &) = delete;
    XlsxArchivio &operator=(const XlsxArchivio &) = delete;

    bool contiene(const QString &nome) const { return zip_name_locate(m_zip, nome.toUtf8().constData(), 0) >= 0; }

    // The unpacked part, at most kMaxParte bytes; none when it is missing.
    std::optional<QByteArray> leggi(const QString &nome) const
    {
        // A missing part is a normal answer, since some parts are optional; a part that is there
        // but cannot be opened or unpacked throws.
        const zip_int64_t indice = zip_name_locate(m_zip, nome.toUtf8().constData(), 0);
        if (indice < 0)
            return std::nullopt;
        zip_file_t *f = zip_fopen_index(m_zip, zip_uint64_t(indice), 0);
        if (!f)
            throw EstrattoContoErrore(kXlsxDanneggiato);
        QByteArray out;
        char blocco[65536];
        for (;;) {
            const zip_int64_t letti = zip_fread(f, blocco, sizeof blocco);
            if (letti < 0) {
                zip_fclose(f);
                throw EstrattoContoErrore(kXlsxDanneggiato);
            }
            // Zero bytes mark the end of the part, a negative count a failed unpack. The handle is
            // closed by hand on each way out, throws included.
            if (letti == 0)
                break;
            // The sizes the archive declares may lie: count what comes out.
            if (out.size() + letti > XlsxReader::kMaxParte) {
                zip_fclose(f);
                throw EstrattoContoErrore(QStringLiteral("il foglio xlsx è troppo grande da leggere."));
            }
            out.append(blocco, qsizetype(letti));
        }
        zip_fclose(f);
        return out;
    }

private:
    zip_t *m_zip = nullptr;
};

// A streaming reader over one XML part; no network, no entity loading.
class XlsxXml {
public:
    // The reader works on m_dati, the object's own copy, so a caller's buffer may go away. m_dati
    // has to stay declared before m_r: members are initialised in declaration order, and m_r is
    // built from it. The parser's own messages are silenced; errors still arrive through the
    // result of avanti.
    explicit XlsxXml(const QByteArray &dati)
        : m_dati(dati),
          m_r(xmlReaderForMemory(m_dati.constData(), int(m_dati.size()), nullptr, nullptr,
                                 XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT))
    {
        if (!m_r)
            throw EstrattoContoErrore(kXlsxDanneggiato);
    }
    ~XlsxXml() { xmlFreeTextReader(m_r); }
    XlsxXml(const XlsxXml &) = delete;
    XlsxXml &operator=(const XlsxXml &) = delete;

    // The next node; false at the end. A malformed part throws.
    bool avanti()
    {
        const int esito = xmlTextReaderRead(m_r);
        if (esito < 0)
            throw EstrattoContoErrore(kXlsxDanneggiato);
        return esito == 1;
    }
    int tipo() const { return xmlTextReaderNodeType(m_r); }
    bool apertura() const { return tipo() == XML_READER_TYPE_ELEMENT; }
    bool chiusura() const { return tipo() == XML_READER_TYPE_END_ELEMENT; }
    // An element written as <t/> gives an opening node and no closing one. Callers that set a flag
    // on opening must ask this first, or the flag would stay set for what follows.
    bool vuoto() const { return xmlTextReaderIsEmptyElement(m_r) == 1; }
    // Whitespace nodes count as text, so a string made only of spaces is kept.
    bool testo() const
    {
        const int t = tipo();
        return t == XML_READER_TYPE_TEXT || t == XML_READER_TYPE_CDATA || t == XML_READER_TYPE_WHITESPACE ||
               t == XML_READER_TYPE_SIGNIFICANT_WHITESPACE;
    }
    bool nome(const char *n) const
    {
        const xmlChar *locale = xmlTextReaderConstLocalName(m_r);
        return locale && qstrcmp(reinterpret_cast<const char *>(locale), n) == 0;
    }
    QString valore() const
    {
        const xmlChar *v = xmlTextReaderConstValue(m_r);
        return v ? QString::fromUtf8(reinterpret_cast<const char *>(v)) : QString();
    }
    // The attribute by local name; with prefissato, only a prefixed one
    // (r:id). The reader stays on the element.
    QString attributo(const char *n, bool prefissato = false)
    {
        QString out;
        if (xmlTextReaderMoveToFirstAttribute(m_r) != 1)
            return out;
        do {
            const xmlChar *nomeLocale = xmlTextReaderConstLocalName(m_r);
            const xmlChar *prefisso = xmlTextReaderConstPrefix(m_r);
            if (nomeLocale && qstrcmp(reinterpret_cast<const char *>(nomeLocale), n) == 0 &&
                (!prefissato || prefisso)) {
                out = valore();
                break;
            }
        } while (xmlTextReaderMoveToNextAttribute(m_r) == 1);
        // Back to the element: while the reader stands on an attribute, nome, tipo and vuoto would
        // answer for the attribute, and callers ask vuoto after reading attributes.
        xmlTextReaderMoveToElement(m_r);
        return out;
    }

private:
    QByteArray m_dati;
    xmlTextReaderPtr m_r;
};

// Gives the shared strings in file order. Cells point to them by position, so each <si> must add
// exactly one entry, even an empty one, or later indexes would shift. The text runs of one entry
// are joined: runs "Boni" and "fico" give "Bonifico". Phonetic hints (rPh) are left out, as they
// would repeat the word in another script.
QStringList xlsxStringhe(const QByteArray &dati)
{
    QStringList out;
    XlsxXml x(dati);
    QString corrente;
    bool inSi = false;
    int inFonetica = 0;
    bool inT = false;
    while (x.avanti()) {
        if (x.apertura()) {
            if (x.nome("si")) {
                inSi = true;
                corrente.clear();
                if (x.vuoto()) {
                    out << QString();
                    inSi = false;
                }
            } else if (x.nome("rPh")) {
                inFonetica += x.vuoto() ? 0 : 1;
            } else if (x.nome("t")) {
                inT = !x.vuoto();
            }
        } else if (x.chiusura()) {
            if (x.nome("si") && inSi) {
                out << corrente;
                inSi = false;
            } else if (x.nome("rPh")) {
                inFonetica = std::max(0, inFonetica - 1);
            } else if (x.nome("t")) {
                inT = false;
            }
        } else if (inSi && inT && inFonetica == 0 && x.testo()) {
            // Appended, not assigned: an entry can hold several runs, and one run can arrive as
            // several nodes.
            corrente += x.valore();
        }
    }
    return out;
}

// Per cell style (index of cellXfs): whether it shows a date.
QVector<bool> xlsxStiliData(const QByteArray &dati)
{
    // Custom format codes by id. One pass is enough because the number formats come before cellXfs
    // in a styles part.
    QHash<int, QString> formati;
    QVector<bool> out;
    XlsxXml x(dati);
    bool inCellXfs = false;
    while (x.avanti()) {
        if (x.apertura()) {
            if (x.nome("numFmt")) {
                formati.insert(x.attributo("numFmtId").toInt(), x.attributo("formatCode"));
            } else if (x.nome("cellXfs")) {
                inCellXfs = !x.vuoto();
            } else if (inCellXfs && x.nome("xf")) {
                // xf elements also appear in cellStyleXfs; only those inside cellXfs are the ones
                // a cell's style index counts. An id with no custom code passes an empty text and
                // is judged by its number alone.
                const int id = x.attributo("numFmtId").toInt();
                out << XlsxReader::formatoData(id, formati.value(id));
            }
        } else if (x.chiusura() && x.nome("cellXfs")) {
            inCellXfs = false;
        }
    }
    return out;
}

} // namespace

// Sets up libxml2's global state, which has to be done on one thread before several threads parse
// at once.
void XlsxReader::prepara()
{
    xmlInitParser();
}

// Built-in formats are known by id, as the file need not carry their code. For the others the code
// is stripped of its literal parts and searched for a day or year letter: "dd/mm/yyyy" is a date,
// while '0.00 "dovuto"' and "[Red]0.00" are not, although both contain a d. An m alone does not
// count, since it also stands for minutes, so "h:mm" stays a number.
bool XlsxReader::_formatoData(int numFmtId, const QString &codice)
{
    if ((numFmtId >= 14 && numFmtId <= 17) || numFmtId == 22 || (numFmtId >= 27 && numFmtId <= 36) ||
        (numFmtId >= 50 && numFmtId <= 58))
        return true;
    if (codice.isEmpty())
        return false;
    // Quoted text, escaped characters and [colour] or [$€-410] parts say
    // nothing about dates.
    QString pulito;
    bool virgolette = false;
    int parentesi = 0;
    for (qsizetype i = 0; i < codice.size(); ++i) {
        const QChar c = codice[i];
        if (c == QLatin1Char('"')) {
            virgolette = !virgolette;
        } else if (virgolette) {
            continue;
        } else if (c == QLatin1Char('\\')) {
            // Skips the escaped character as well, so a literal \d is not taken for a day.
            ++i;
        } else if (c == QLatin1Char('[')) {
            ++parentesi;
        } else if (c == QLatin1Char(']')) {
            parentesi = std::max(0, parentesi - 1);
        } else if (parentesi == 0) {
            pulito += c.toLower();
        }
    }
    if (pulito == QLatin1String("general"))
        return false;
    return pulito.contains(QLatin1Char('d')) || pulito.contains(QLatin1Char('y'));
}

// Converts a day count to a date, dropping the time of day in the fraction: 45292.75 gives 1
// January 2024, and so does 43830 in the 1904 system. Values that are not finite or lie outside
// the range give an invalid date, which the caller then keeps as a number.
QDate XlsxReader::_dataSeriale(double seriale, bool dal1904)
{
    if (!std::isfinite(seriale) || seriale < 1 || seriale > 2958465)
        return {};
    const qint64 giorni = qint64(std::floor(seriale));
    if (dal1904)
        return QDate(1904, 1, 1).addDays(giorni);
    // Excel counts a 29 February 1900 that never was (serial 60).
    if (giorni < 60)
        return QDate(1899, 12, 31).addDays(giorni);
    // The base one day earlier absorbs the day that never was: serial 59 gives 28 February 1900
    // from the other base, 60 gives the same day from this one, and 61 gives 1 March.
    return QDate(1899, 12, 30).addDays(giorni);
}

// Zero-based column from a reference, read as base 26 with A as 1: "AB12" gives 1 * 26 + 2 = 28,
// so 27. The first character that is not a letter ends the reading. No letters at all, or more
// than three, give -1; the limit also keeps the sum from overflowing.
int XlsxReader::_colonna(const QString &riferimento)
{
    int col = 0;
    int lettere = 0;
    for (const QChar c : riferimento) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) {
            col = col * 26 + (c.unicode() - 'A' + 1);
        } else if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) {
            col = col * 26 + (c.unicode() - 'a' + 1);
        } else {
            break;
        }
        if (++lettere > 3)
            return -1;
    }
    return lettere == 0 ? -1 : col - 1;
}

QList<RigaEstrattoConto> XlsxReader::primoFoglio(const QByteArray &zip)
{
    const XlsxArchivio archivio(zip);

    // The first sheet of the workbook, through its relationship.
    bool dal1904 = false;
    QString idFoglio;
    if (const auto wb = archivio.leggi(QStringLiteral("xl/workbook.xml"))) {
        XlsxXml x(*wb);
        while (x.avanti()) {
            if (!x.apertura())
                continue;
            if (x.nome("workbookPr")) {
                const QString v = x.attributo("date1904").toLower();
                dal1904 = v == QLatin1String("1") || v == QLatin1String("true");
            } else if (x.nome("sheet") && idFoglio.isEmpty()) {
                // Only the first sheet with a relationship id is taken, in workbook order, which
                // need not be the order of the part names.
                idFoglio = x.attributo("id", true);
            }
        }
    } else {
        throw EstrattoContoErrore(kXlsxDanneggiato);
    }
    QString percorso;
    if (!idFoglio.isEmpty())
        if (const auto rels = archivio.leggi(QStringLiteral("xl/_rels/workbook.xml.rels"))) {
            XlsxXml x(*rels);
            while (x.avanti())
                if (x.apertura() && x.nome("Relationship") && x.attributo("Id") == idFoglio) {
                    const QString target = x.attributo("Target");
                    // A target is relative to xl/ unless it starts with a slash:
                    // "worksheets/sheet2.xml" and "/xl/worksheets/sheet2.xml" both lead to
                    // "xl/worksheets/sheet2.xml".
                    percorso = target.startsWith(QLatin1Char('/')) ? target.mid(1) : QStringLiteral("xl/") + target;
                    break;
                }
        }
    // When the relationship is missing or leads nowhere, the usual name of the first sheet is
    // tried before giving up.
    if (percorso.isEmpty() || !archivio.contiene(percorso))
        percorso = QStringLiteral("xl/worksheets/sheet1.xml");
    const auto foglio = archivio.leggi(percorso);
    if (!foglio)
        throw EstrattoContoErrore(kXlsxDanneggiato);

    // Both parts are optional. Without the strings, cells that refer to them come out empty;
    // without the styles, date serials stay plain numbers.
    QStringList stringhe;
    if (const auto s = archivio.leggi(QStringLiteral("xl/sharedStrings.xml")))
        stringhe = xlsxStringhe(*s);
    QVector<bool> stiliData;
    if (const auto s = archivio.leggi(QStringLiteral("xl/styles.xml")))
        stiliData = xlsxStiliData(*s);

    QList<RigaEstrattoConto> righe;
    RigaEstrattoConto riga;
    bool inRiga = false;
    // The cell being read.
    int colonna = -1;
    QString tipo;
    int stile = 0;
    QString valore;
    bool inValore = false;
    bool inInline = false;
    bool inCella = false;

    qint64 celle = 0;
    // Turns the state gathered for a cell into a value, according to its type attribute, and
    // stores it in the row. It must run once per cell, after its text is complete and before the
    // next cell overwrites that state. Columns outside those read are dropped, as are error cells
    // and cells that end up empty.
    const auto chiudiCella = [&] {
        if (colonna < 0 || colonna >= EstrattoContoImportService::kColonneLette)
            return;
        CellaEstratto c;
        if (tipo == QLatin1String("s")) {
            bool ok = false;
            const int i = valore.trimmed().toInt(&ok);
            // An index that is not a number or lies outside the list leaves the cell empty instead
            // of failing the whole import.
            if (ok && i >= 0 && i < stringhe.size())
                c = CellaEstratto(stringhe[i]);
        } else if (tipo == QLatin1String("inlineStr") || tipo == QLatin1String("str")) {
            c = CellaEstratto(valore);
        } else if (tipo == QLatin1String("b")) {
            c = CellaEstratto(valore.trimmed() == QLatin1String("1") ? QStringLiteral("VERO")
                                                                     : QStringLiteral("FALSO"));
        } else if (tipo == QLatin1String("d")) {
            // The first ten characters are the date of an ISO text: "2024-03-05T00:00:00" gives 5
            // March 2024.
            const QDate d = QDate::fromString(valore.trimmed().left(10), Qt::ISODate);
            if (d.isValid())
                c = CellaEstratto::diData(d);
        } else if (tipo != QLatin1String("e") && !valore.trimmed().isEmpty()) {
            bool ok = false;
            const double v = valore.trimmed().toDouble(&ok);
            if (ok && std::isfinite(v)) {
                // Only the style tells a date from an amount, as both are stored as numbers. A
                // style index beyond the table counts as not a date.
                const bool data = stile >= 0 && stile < stiliData.size() && stiliData[stile];
                const QDate d = data ? _dataSeriale(v, dal1904) : QDate();
                c = d.isValid() ? CellaEstratto::diData(d) : CellaEstratto::diNumero(v);
            }
        }
        if (c.numero || c.data || !c.testo.isEmpty())
            riga.imposta(colonna, std::move(c));
    };
    // Rows with no cell read are left out: they would give nothing.
    const auto chiudiRiga = [&] {
        if (!riga.celle().isEmpty())
            righe << std::move(riga);
        // The row may just have been moved from, so it is replaced before being used again.
        riga = RigaEstrattoConto();
    };

    XlsxXml x(*foglio);
    while (x.avanti()) {
        if (x.apertura()) {
            if (x.nome("row")) {
                inRiga = true;
                riga = RigaEstrattoConto();
                // Makes a first cell without a reference fall in column 0.
                colonna = -1;
                if (x.vuoto()) {
                    inRiga = false;
                    chiudiRiga();
                }
            } else if (inRiga && x.nome("c")) {
                // Counts each cell of the sheet, including empty ones and those in columns not
                // read, so the work is bounded even when little would be kept.
                if (++celle > kMaxCelle)
                    throw EstrattoContoErrore(
                        QStringLiteral("il foglio xlsx ha più di %1 celle: non sembra un estratto conto. Salva dalla "
                                       "banca solo i movimenti, o un periodo più breve.")
                            .arg(QLocale(QLocale::Italian, QLocale::Italy).toString(kMaxCelle)));
                const int c = _colonna(x.attributo("r"));
                // The reference is optional: a cell without one follows the cell before it, so
                // after C5 (column 2) it goes to column 3. The column moves on for dropped cells
                // too, which keeps this right.
                colonna = c >= 0 ? c : colonna + 1;
                tipo = x.attributo("t");
                stile = x.attributo("s").toInt();
                valore.clear();
                inCella = true;
                // An empty cell such as <c r="B2"/> has no closing node, so it is finished here.
                if (x.vuoto()) {
                    chiudiCella();
                    inCella = false;
                }
            } else if (inCella && x.nome("v")) {
                // Text is gathered only inside <v>, or inside a <t> of an inline string, so a
                // formula's own text never mixes with its result.
                inValore = !x.vuoto();
            } else if (inCella && x.nome("is")) {
                inInline = !x.vuoto();
            } else if (inInline && x.nome("t")) {
                inValore = !x.vuoto();
            } else if (inInline && x.nome("rPh")) {
                inValore = false;
            }
        } else if (x.chiusura()) {
            if (x.nome("row") && inRiga) {
                inRiga = false;
                chiudiRiga();
            } else if (x.nome("c") && inCella) {
                chiudiCella();
                inCella = false;
            } else if (x.nome("v") || x.nome("t")) {
                inValore = false;
            } else if (x.nome("is")) {
                inInline = false;
            }
        } else if (inValore && x.testo()) {
            // Adds up the pieces, since an inline string can be split into several runs.
            valore += x.valore();
        }
    }
    return righe;
}
