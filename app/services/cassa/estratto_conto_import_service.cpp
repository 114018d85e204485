#include "services/cassa/estratto_conto_import_service.h"

#include "services/cassa/xlsx_reader.h"

#include "platform/device/file_dialogs.h"
#include "platform/platform.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <cmath>

namespace {

// The keyword lists of the columns, each tried in order.
const QStringList kEstrattoChiaviData{
    QStringLiteral("data valuta"),  QStringLiteral("data contabile"), QStringLiteral("data operazione"),
    QStringLiteral("data"),         QStringLiteral("booking date"),   QStringLiteral("transaction date"),
    QStringLiteral("date"),         QStringLiteral("buchungstag"),    QStringLiteral("buchungsdatum"),
    QStringLiteral("datum"),        QStringLiteral("valuta")};
const QStringList kEstrattoChiaviImporto{QStringLiteral("importo"), QStringLiteral("amount"), QStringLiteral("betrag"),
                                         QStringLiteral("bedrag"),  QStringLiteral("umsatz"), QStringLiteral("valore")};
const QStringList kEstrattoChiaviAccrediti{
    QStringLiteral("accrediti"), QStringLiteral("entrate"),  QStringLiteral("avere"),   QStringLiteral("accredito"),
    QStringLiteral("credit"),    QStringLiteral("money in"), QStringLiteral("paid in"), QStringLiteral("haben")};
const QStringList kEstrattoChiaviAddebiti{
    QStringLiteral("addebiti"), QStringLiteral("uscite"),    QStringLiteral("dare"),     QStringLiteral("addebito"),
    QStringLiteral("debit"),    QStringLiteral("money out"), QStringLiteral("paid out"), QStringLiteral("soll")};
const QStringList kEstrattoChiaviDescrizione{
    QStringLiteral("descrizione"),      QStringLiteral("causale"),      QStringLiteral("operazione"),
    QStringLiteral("dettagli"),         QStringLiteral("description"),  QStringLiteral("details"),
    QStringLiteral("verwendungszweck"), QStringLiteral("buchungstext"), QStringLiteral("beschreibung"),
    QStringLiteral("omschrijving"),     QStringLiteral("mededelingen")};
const QStringList kEstrattoChiaviStato{QStringLiteral("stato"), QStringLiteral("status"), QStringLiteral("info")};

// What a header row holds: a date word and one of these.
const QStringList kEstrattoParoleData{QStringLiteral("data"), QStringLiteral("date"), QStringLiteral("datum"),
                                      QStringLiteral("buchungstag")};
const QStringList kEstrattoParoleHeader{
    QStringLiteral("importo"),     QStringLiteral("descrizione"),      QStringLiteral("causale"),
    QStringLiteral("accrediti"),   QStringLiteral("addebiti"),         QStringLiteral("amount"),
    QStringLiteral("description"), QStringLiteral("betrag"),           QStringLiteral("bedrag"),
    QStringLiteral("umsatz"),      QStringLiteral("verwendungszweck"), QStringLiteral("buchungstext"),
    QStringLiteral("omschrijving")};

// The values of a direction column.
const QSet<QString> kEstrattoVersoUscita{QStringLiteral("d"),     QStringLiteral("dare"),  QStringLiteral("af"),
                                         QStringLiteral("s"),     QStringLiteral("soll"),  QStringLiteral("debit"),
                                         QStringLiteral("dr"),    QStringLiteral("debet")};
const QSet<QString> kEstrattoVersoEntrata{QStringLiteral("a"),      QStringLiteral("avere"), QStringLiteral("bij"),
                                          QStringLiteral("h"),      QStringLiteral("haben"), QStringLiteral("credit"),
                                          QStringLiteral("cr"),     QStringLiteral("c")};

const QStringList kEstrattoMesi{QStringLiteral("gennaio"), QStringLiteral("febbraio"), QStringLiteral("marzo"),
                                QStringLiteral("aprile"),  QStringLiteral("maggio"),   QStringLiteral("giugno"),
                                QStringLiteral("luglio"),  QStringLiteral("agosto"),   QStringLiteral("settembre"),
                                QStringLiteral("ottobre"), QStringLiteral("novembre"), QStringLiteral("dicembre")};

const QStringList kEstrattoInAttesa{QStringLiteral("pending"), QStringLiteral("in lavorazione"),
                                    QStringLiteral("non contabilizzato"), QStringLiteral("non contabilizzata"),
                                    QStringLiteral("non contabilizzati"), QStringLiteral("vorgemerkt")};

const QRegularExpression &estrattoReDmy()
{
    static const QRegularExpression re(QStringLiteral("^(\\d{1,2})[/.\\-](\\d{1,2})[/.\\-](\\d{2,4})(?!\\d)"));
    return re;
}
const QRegularExpression &estrattoReYmd()
{
    static const QRegularExpression re(QStringLiteral("^(\\d{4})[/.\\-](\\d{1,2})[/.\\-](\\d{1,2})(?!\\d)"));
    return re;
}
const QRegularExpression &estrattoReMese()
{
    static const QRegularExpression re(
        QStringLiteral("^(\\d{1,2})[\\s.\\-/]*([a-z]{3,9})\\.?[\\s.\\-/]*(\\d{4}|\\d{2})(?!\\d)"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}
// Two numbers at the start of a date, for deciding their order.
const QRegularExpression &estrattoReCoppia()
{
    static const QRegularExpression re(QStringLiteral("^(\\d{1,2})\\s*[/.\\- ]\\s*(\\d{1,2})"));
    return re;
}
const QRegularExpression &estrattoReQif()
{
    static const QRegularExpression re(
        QStringLiteral("^(\\d{1,2})\\s*[/.\\- ]\\s*(\\d{1,2})\\s*[/.\\- ]\\s*(\\d{2,4})(?!\\d)"));
    return re;
}
const QRegularExpression &estrattoReSaldo()
{
    static const QRegularExpression re(
        QStringLiteral("^(?:saldo(?:\\s+(?:iniziale|finale|contabile|disponibile|liquido|precedente|attuale|al|"
                       "alla|di apertura|di chiusura|d'apertura|inizio|fine|alt|neu|begin|eind)\\b.*)?$"
                       "|(?:opening|closing|starting|ending|final|initial|available|ledger)\\s+balance\\b.*"
                       "|balance(?:\\s+(?:brought|carried)\\s+forward\\b.*)?$"
                       "|(?:anfangssaldo|endsaldo|schlusssaldo|alter saldo|neuer saldo|alter kontostand|"
                       "neuer kontostand|kontostand|beginsaldo|eindsaldo|openingssaldo|slotsaldo)\\b.*)"));
    return re;
}

QDate estrattoData(int anno, int mese, int giorno)
{
    if (anno >= 100 && anno < 1000)
        return {};
    if (anno <= 99)
        anno += 2000;
    // QDate refuses 31/02 and month 13: impossible dates are no dates.
    return QDate(anno, mese, giorno);
}

// The index of an Italian month name or its start ("lug", "sett"), 1..12.
int estrattoMese(const QString &parola)
{
    const QString p = parola.toLower();
    for (int i = 0; i < kEstrattoMesi.size(); ++i)
        if (p.size() >= 3 && kEstrattoMesi[i].startsWith(p))
            return i + 1;
    return 0;
}

// The 32 characters Windows-1252 puts where Latin-1 has control codes.
QString estrattoWindows1252(const QByteArray &b)
{
    static const char16_t kAlti[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                       0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
    QString out;
    out.resize(b.size());
    QChar *d = out.data();
    for (qsizetype i = 0; i < b.size(); ++i) {
        const auto c = static_cast<unsigned char>(b[i]);
        d[i] = c >= 0x80 && c < 0xA0 ? QChar(kAlti[c - 0x80]) : QChar(c);
    }
    return out;
}

bool estrattoVuota(const RigaEstrattoConto &r)
{
    return std::all_of(r.begin(), r.end(), [](const CellaEstratto &c) {
        return !c.numero && !c.data && EstrattoContoImportService::_trim(c.testo).isEmpty();
    });
}

// Day and month of a text date in the order being decided: whether the
// first and the second number are above 12.
struct EstrattoOrdine {
    bool primoGrande = false;
    bool secondoGrande = false;
    void nota(const QString &valore)
    {
        const auto m = estrattoReCoppia().match(valore);
        if (!m.hasMatch())
            return;
        primoGrande = primoGrande || m.captured(1).toInt() > 12;
        secondoGrande = secondoGrande || m.captured(2).toInt() > 12;
    }
    bool giornoPrima() const { return !(secondoGrande && !primoGrande); }
};

std::optional<QDate> estrattoDataCella(const CellaEstratto &c, bool giornoPrima)
{
    if (c.data)
        return c.data;
    if (c.numero)
        return std::nullopt;
    return EstrattoContoImportService::_parseData(c.testo, giornoPrima);
}

// An amount read from a cell, and whether its sign was written.
struct EstrattoImporto {
    double valore = 0;
    bool segnoScritto = false;
};

std::optional<EstrattoImporto> estrattoImportoCella(const CellaEstratto &c)
{
    if (c.data)
        return std::nullopt;
    if (c.numero)
        return EstrattoImporto{*c.numero, *c.numero < 0};
    if (EstrattoContoImportService::_sembraData(c.testo))
        return std::nullopt;
    const auto v = EstrattoContoImportService::_parseNum(c.testo);
    if (!v)
        return std::nullopt;
    // "-12,50", "(12,50)", "12,50-" and "+12,50" carry their sign.
    return EstrattoImporto{*v, *v < 0 || c.testo.contains(QLatin1Char('+'))};
}

// Card and reference numbers: digits only, long or with a leading 0.
bool estrattoRiferimento(const CellaEstratto &c)
{
    if (c.numero)
        return std::floor(*c.numero) == *c.numero && std::abs(*c.numero) >= 1e7;
    const QString t = EstrattoContoImportService::_trim(c.testo);
    static const QRegularExpression cifre(QStringLiteral("^\\d+$"));
    if (!cifre.match(t).hasMatch())
        return false;
    return t.size() >= 8 || (t.size() > 1 && t.startsWith(QLatin1Char('0')));
}

QString estrattoTestoCella(const CellaEstratto &c)
{
    return EstrattoContoImportService::_trim(c.testo).simplified();
}

// Whether a text cell could be a word of a description: no number, no date.
bool estrattoSoloTesto(const CellaEstratto &c)
{
    if (c.numero || c.data)
        return false;
    const QString t = EstrattoContoImportService::_trim(c.testo);
    return t.isEmpty() || (!EstrattoContoImportService::_parseNum(t) && !EstrattoContoImportService::_sembraData(t));
}

int estrattoVerso(const CellaEstratto &c)
{
    const QString t = EstrattoContoImportService::_trim(c.testo).toLower();
    if (kEstrattoVersoUscita.contains(t))
        return -1;
    if (kEstrattoVersoEntrata.contains(t))
        return 1;
    return 0;
}

} // namespace

// ---- values ------------------------------------------------------------------

EstrattoContoErrore::EstrattoContoErrore(QString messaggio)
    : m_messaggio(std::move(messaggio)), m_what(m_messaggio.toStdString())
{
}

CellaEstratto CellaEstratto::diNumero(double v)
{
    CellaEstratto c(QString::number(v, 'g', 15));
    c.numero = v;
    return c;
}

CellaEstratto CellaEstratto::diData(const QDate &d)
{
    CellaEstratto c(d.toString(QStringLiteral("dd/MM/yyyy")));
    c.data = d;
    return c;
}

// ---- the service ---------------------------------------------------------------

EstrattoContoImportService &EstrattoContoImportService::instance()
{
    static EstrattoContoImportService s;
    return s;
}

QCoro::Task<std::optional<EstrattoConto>> EstrattoContoImportService::importaDaFile() const
{
    const QStringList estensioni{QStringLiteral("csv"), QStringLiteral("txt"), QStringLiteral("tsv"),
                                 QStringLiteral("qif"), QStringLiteral("xlsx")};
    const std::optional<PickedFile> file =
        co_await Platform::fileDialogs().pickFile(QStringLiteral("Scegli l'estratto conto"), estensioni);
    if (!file)
        co_return std::nullopt;
    co_return parseBytes(file->bytes);
}

EstrattoConto EstrattoContoImportService::parseBytes(const QByteArray &bytes)
{
    if (bytes.size() > kMaxByte)
        throw EstrattoContoErrore(QStringLiteral("il file supera i 20 MB. Scarica dalla banca un periodo più breve."));
    if (bytes.startsWith(QByteArrayLiteral("PK\x03\x04"))) {
        const QList<RigaEstrattoConto> righe = XlsxReader::primoFoglio(bytes);
        return parseRighe(righe);
    }
    if (bytes.startsWith(QByteArrayLiteral("\xD0\xCF\x11\xE0")))
        throw EstrattoContoErrore(QStringLiteral(
            "è un file Excel del vecchio formato (.xls) o protetto da password. Aprilo e salvalo come .xlsx "
            "senza password o come CSV, poi riprova."));
    return parseText(_decodifica(bytes));
}

QString EstrattoContoImportService::_decodifica(const QByteArray &bytes)
{
    if (bytes.startsWith(QByteArrayLiteral("\xFF\xFE")))
        return QStringDecoder(QStringDecoder::Utf16LE, QStringDecoder::Flag::Stateless)(bytes.mid(2));
    if (bytes.startsWith(QByteArrayLiteral("\xFE\xFF")))
        return QStringDecoder(QStringDecoder::Utf16BE, QStringDecoder::Flag::Stateless)(bytes.mid(2));
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString testo = utf8(bytes);
    if (!utf8.hasError())
        return testo;
    // Not UTF-8: the Windows code page of most bank exports ("€" is 0x80).
    return estrattoWindows1252(bytes);
}

QString EstrattoContoImportService::_trim(const QString &s)
{
    qsizetype inizio = 0;
    qsizetype fine = s.size();
    const auto bianco = [](QChar c) { return c.isSpace() || c == QChar(0xFEFF); };
    while (inizio < fine && bianco(s[inizio]))
        ++inizio;
    while (fine > inizio && bianco(s[fine - 1]))
        --fine;
    return s.mid(inizio, fine - inizio);
}

EstrattoConto EstrattoContoImportService::parseText(const QString &testo)
{
    if (_isQif(testo))
        return _parseQif(testo);
    static const QRegularExpression aCapo(QStringLiteral("\r\n|\r|\n"));
    QStringList prime;
    for (const QString &l : testo.split(aCapo)) {
        if (!_trim(l).isEmpty())
            prime << l;
        if (prime.size() == 5)
            break;
    }
    if (prime.isEmpty())
        return {};
    const QChar sep = _rilevaSeparatore(prime);
    QList<RigaEstrattoConto> righe;
    for (const QStringList &r : _splitCsv(testo, sep)) {
        RigaEstrattoConto riga;
        riga.reserve(r.size());
        for (const QString &c : r)
            riga << CellaEstratto(c);
        righe << riga;
    }
    return parseRighe(righe);
}

bool EstrattoContoImportService::_isQif(const QString &testo)
{
    const QString inizio = _trim(testo.left(4096));
    if (inizio.startsWith(QStringLiteral("!Type:")) || inizio.startsWith(QStringLiteral("!type:")) ||
        inizio.startsWith(QStringLiteral("!Account"), Qt::CaseInsensitive) ||
        inizio.startsWith(QStringLiteral("!Option:"), Qt::CaseInsensitive))
        return true;
    static const QRegularExpression aCapo(QStringLiteral("\r\n|\r|\n"));
    const QStringList righe = testo.left(200000).split(aCapo);
    bool d = false;
    bool t = false;
    for (int i = 0; i < std::min<qsizetype>(30, righe.size()); ++i) {
        d = d || righe[i].startsWith(QLatin1Char('D'));
        t = t || righe[i].startsWith(QLatin1Char('T')) || righe[i].startsWith(QLatin1Char('U'));
    }
    return d && t && (testo.contains(QStringLiteral("\n^")) || testo.contains(QStringLiteral("^\n")));
}

bool EstrattoContoImportService::_qifDayFirst(const QStringList &date)
{
    EstrattoOrdine o;
    for (QString v : date)
        o.nota(_trim(v.replace(QLatin1Char('\''), QLatin1Char('/'))));
    return o.giornoPrima();
}

std::optional<QDate> EstrattoContoImportService::_parseDataQif(const QString &valore, bool giornoPrima)
{
    QString v = valore;
    v = _trim(v.replace(QLatin1Char('\''), QLatin1Char('/')));
    const auto m = estrattoReQif().match(v);
    if (!m.hasMatch())
        return _parseData(v, true);
    const int a = m.captured(1).toInt();
    const int b = m.captured(2).toInt();
    const QDate d = giornoPrima ? estrattoData(m.captured(3).toInt(), b, a) : estrattoData(m.captured(3).toInt(), a, b);
    if (!d.isValid())
        return std::nullopt;
    return d;
}

EstrattoConto EstrattoContoImportService::_parseQif(const QString &testo)
{
    static const QRegularExpression aCapo(QStringLiteral("\r\n|\r|\n"));
    const QStringList righe = testo.split(aCapo);
    static const QSet<QString> kTipiBanca{QStringLiteral("bank"), QStringLiteral("cash"), QStringLiteral("ccard"),
                                          QStringLiteral("oth a"), QStringLiteral("oth l")};
    // Which blocks are bank accounts: a file without headers is one.
    const auto bancario = [](const QString &intestazione, bool prima) -> bool {
        const QString h = intestazione.mid(1).trimmed().toLower();
        if (h.startsWith(QStringLiteral("type:")))
            return kTipiBanca.contains(h.mid(5).trimmed());
        if (h.startsWith(QStringLiteral("account")))
            return false;
        return prima;
    };

    // Day and month order from the dates of the bank blocks only.
    QStringList date;
    bool inBanca = true;
    for (const QString &r : righe) {
        const QString l = _trim(r);
        if (l.startsWith(QLatin1Char('!')))
            inBanca = bancario(l, inBanca);
        else if (inBanca && l.startsWith(QLatin1Char('D')))
            date << l.mid(1);
    }
    const bool giornoPrima = _qifDayFirst(date);

    EstrattoConto out;
    struct Record {
        bool usato = false;
        std::optional<QDate> data;
        std::optional<double> importo;
        QString beneficiario;
        QString memo;
    } rec;
    inBanca = true;
    const auto chiudi = [&] {
        if (rec.usato) {
            if (!inBanca)
                ++out.scartati[ScartoEstratto::altroConto];
            else if (!rec.data)
                ++out.scartati[ScartoEstratto::senzaData];
            else if (!rec.importo || *rec.importo == 0)
                ++out.scartati[ScartoEstratto::senzaImporto];
            else {
                QStringList parti;
                for (const QString &p : {rec.beneficiario, rec.memo})
                    if (!_trim(p).isEmpty())
                        parti << _trim(p).simplified();
                out.movimenti << MovimentoBancario{*rec.data, *rec.importo, parti.join(QStringLiteral(" · "))};
            }
        }
        rec = Record();
    };
    for (const QString &r : righe) {
        const QString l = _trim(r);
        if (l.isEmpty())
            continue;
        const QChar codice = l[0];
        const QString valore = _trim(l.mid(1));
        if (codice == QLatin1Char('!')) {
            chiudi();
            inBanca = bancario(l, inBanca);
            continue;
        }
        if (codice == QLatin1Char('^')) {
            chiudi();
            continue;
        }
        rec.usato = true;
        if (codice == QLatin1Char('D')) {
            rec.data = _parseDataQif(valore, giornoPrima);
        } else if (codice == QLatin1Char('T') || codice == QLatin1Char('U')) {
            rec.importo = _parseNum(valore);
        } else if (codice == QLatin1Char('P')) {
            rec.beneficiario = valore;
        } else if (codice == QLatin1Char('M')) {
            // A memo over several lines: the later lines go on from the first.
            rec.memo = rec.memo.isEmpty() ? valore : rec.memo + QLatin1Char(' ') + valore;
        }
    }
    chiudi();
    return out;
}

QChar EstrattoContoImportService::_rilevaSeparatore(const QStringList &righe)
{
    const QString t = righe.mid(0, 5).join(QLatin1Char('\n'));
    const qsizetype puntiVirgola = t.count(QLatin1Char(';'));
    const qsizetype virgole = t.count(QLatin1Char(','));
    const qsizetype tab = t.count(QLatin1Char('\t'));
    if (tab >= puntiVirgola && tab >= virgole)
        return QLatin1Char('\t');
    return puntiVirgola < virgole ? QLatin1Char(',') : QLatin1Char(';');
}

QList<QStringList> EstrattoContoImportService::_splitCsv(const QString &testo, QChar separatore)
{
    QList<QStringList> out;
    QStringList celle;
    QString cella;
    bool virgolette = false;
    // Quotes may span lines; an unclosed quote at the end of the file makes
    // the text from that record on read again without spanning.
    bool suPiuRighe = true;
    qsizetype inizioRecord = 0;
    const auto chiudiRecord = [&] {
        celle << _trim(cella);
        cella.clear();
        if (std::any_of(celle.begin(), celle.end(), [](const QString &c) { return !c.isEmpty(); }))
            out << celle;
        celle.clear();
    };
    const qsizetype n = testo.size();
    for (qsizetype i = 0; i <= n; ++i) {
        if (i == n) {
            if (virgolette && suPiuRighe) {
                virgolette = false;
                suPiuRighe = false;
                celle.clear();
                cella.clear();
                i = inizioRecord - 1;
                continue;
            }
            if (!celle.isEmpty() || !cella.isEmpty())
                chiudiRecord();
            break;
        }
        const QChar c = testo[i];
        const bool aCapo = c == QLatin1Char('\n') || c == QLatin1Char('\r');
        if (virgolette) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < n && testo[i + 1] == QLatin1Char('"')) {
                    cella += c;
                    ++i;
                } else {
                    virgolette = false;
                }
                continue;
            }
            if (!aCapo || suPiuRighe) {
                cella += c;
                continue;
            }
            virgolette = false;
        }
        if (c == QLatin1Char('"') && _trim(cella).isEmpty()) {
            // A quote opens only at the start of a cell; inside one it is text.
            cella.clear();
            virgolette = true;
        } else if (c == separatore) {
            celle << _trim(cella);
            cella.clear();
        } else if (aCapo) {
            chiudiRecord();
            if (c == QLatin1Char('\r') && i + 1 < n && testo[i + 1] == QLatin1Char('\n'))
                ++i;
            inizioRecord = i + 1;
        } else {
            cella += c;
        }
    }
    return out;
}

int EstrattoContoImportService::_trovaHeader(const QList<RigaEstrattoConto> &righe)
{
    for (int i = 0; i < std::min<qsizetype>(15, righe.size()); ++i) {
        QStringList celle;
        bool valori = false;
        for (const CellaEstratto &c : righe[i]) {
            celle << _trim(c.testo).toLower();
            // A row holding a date or an amount is data, whatever its words.
            valori = valori || c.data || c.numero || _parseData(c.testo) || _parseNum(c.testo);
        }
        if (valori)
            continue;
        const QString testo = celle.join(QLatin1Char(' '));
        const auto contiene = [&testo](const QStringList &parole) {
            return std::any_of(parole.begin(), parole.end(), [&testo](const QString &p) { return testo.contains(p); });
        };
        if (contiene(kEstrattoParoleData) && contiene(kEstrattoParoleHeader))
            return i;
    }
    return -1;
}

int EstrattoContoImportService::_indexWhereAny(const QStringList &header, const QStringList &chiavi,
                                               const QSet<int> &esclusi)
{
    for (const QString &k : chiavi)
        for (int i = 0; i < header.size(); ++i)
            if (!esclusi.contains(i) && header[i].contains(k))
                return i;
    return -1;
}

std::optional<QDate> EstrattoContoImportService::_parseData(const QString &testo, bool giornoPrima)
{
    const QString t = _trim(testo);
    if (t.isEmpty())
        return std::nullopt;
    QDate d;
    if (const auto m = estrattoReDmy().match(t); m.hasMatch()) {
        const int a = m.captured(1).toInt();
        const int b = m.captured(2).toInt();
        d = giornoPrima ? estrattoData(m.captured(3).toInt(), b, a) : estrattoData(m.captured(3).toInt(), a, b);
    } else if (const auto y = estrattoReYmd().match(t); y.hasMatch()) {
        d = estrattoData(y.captured(1).toInt(), y.captured(2).toInt(), y.captured(3).toInt());
    } else if (const auto n = estrattoReMese().match(t); n.hasMatch()) {
        const int mese = estrattoMese(n.captured(2));
        if (mese > 0)
            d = estrattoData(n.captured(3).toInt(), mese, n.captured(1).toInt());
    }
    if (!d.isValid())
        return std::nullopt;
    return d;
}

bool EstrattoContoImportService::_sembraData(const QString &testo)
{
    const QString t = _trim(testo);
    if (estrattoReDmy().match(t).hasMatch() || estrattoReYmd().match(t).hasMatch())
        return true;
    const auto n = estrattoReMese().match(t);
    return n.hasMatch() && estrattoMese(n.captured(2)) > 0;
}

std::optional<double> EstrattoContoImportService::_parseNum(const QString &testo)
{
    QString t = _trim(testo);
    if (t.isEmpty())
        return std::nullopt;
    bool negativo = false;
    if (t.startsWith(QLatin1Char('(')) && t.endsWith(QLatin1Char(')'))) {
        negativo = true;
        t = t.mid(1, t.size() - 2);
    }
    t.remove(QChar(0x20AC)).remove(QLatin1Char('$')).remove(QChar(0x00A3));
    t.remove(QStringLiteral("EUR"), Qt::CaseInsensitive);
    t.removeIf([](QChar c) { return c.isSpace(); });
    // A sign counts only at the start or at the end.
    if (t.startsWith(QLatin1Char('-')) || t.startsWith(QLatin1Char('+'))) {
        negativo = negativo || t[0] == QLatin1Char('-');
        t.remove(0, 1);
    }
    if (t.endsWith(QLatin1Char('-')) || t.endsWith(QLatin1Char('+'))) {
        negativo = negativo || t.back() == QLatin1Char('-');
        t.chop(1);
    }
    if (t.isEmpty())
        return std::nullopt;
    const qsizetype virgola = t.lastIndexOf(QLatin1Char(','));
    const qsizetype punto = t.lastIndexOf(QLatin1Char('.'));
    if (virgola >= 0 && punto >= 0) {
        if (virgola > punto) {
            t.remove(QLatin1Char('.'));
            t.replace(QLatin1Char(','), QLatin1Char('.'));
        } else {
            t.remove(QLatin1Char(','));
        }
    } else if (virgola >= 0) {
        t.replace(QLatin1Char(','), QLatin1Char('.'));
    }
    static const QRegularExpression numero(QStringLiteral("^(\\d+\\.?\\d*|\\.\\d+)$"));
    if (!numero.match(t).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return negativo ? -v : v;
}

QString EstrattoContoImportService::_descrizioneFallback(const RigaEstrattoConto &riga, const QSet<int> &esclusi)
{
    QString scelta;
    for (int i = 0; i < riga.size(); ++i) {
        if (esclusi.contains(i))
            continue;
        const CellaEstratto &c = riga[i];
        if (c.data || _sembraData(c.testo) || _parseData(c.testo))
            continue;
        if (c.numero || _parseNum(c.testo)) {
            qsizetype cifre = 0;
            for (QChar ch : c.testo)
                cifre += ch.isDigit() ? 1 : 0;
            if (cifre > 2)
                continue;
        }
        const QString t = estrattoTestoCella(c);
        if (t.size() > scelta.size())
            scelta = t;
    }
    return scelta;
}

bool EstrattoContoImportService::_rigaSaldo(const QString &cella)
{
    const QString t = _trim(cella).toLower().simplified();
    return !t.isEmpty() && estrattoReSaldo().match(t).hasMatch();
}

bool EstrattoContoImportService::_inAttesa(const QString &cella, bool colonnaStato)
{
    const QString t = _trim(cella).toLower().simplified();
    for (const QString &m : kEstrattoInAttesa) {
        if (colonnaStato ? t.contains(m) : t == m)
            return true;
        // "Pending - Amazon": the marker as the first words.
        if (t.startsWith(m) && t.size() > m.size() && !t[m.size()].isLetter())
            return true;
    }
    return false;
}

EstrattoConto EstrattoContoImportService::parseRighe(const QList<RigaEstrattoConto> &tutte)
{
    QList<RigaEstrattoConto> righe;
    righe.reserve(tutte.size());
    for (const RigaEstrattoConto &r : tutte)
        if (!estrattoVuota(r))
            righe << r;
    EstrattoConto out;
    if (righe.isEmpty())
        return out;

    const int posHeader = _trovaHeader(righe);
    QStringList header;
    if (posHeader >= 0)
        for (const CellaEstratto &c : righe[posHeader])
            header << _trim(c.testo).toLower();
    const qsizetype primaDati = posHeader + 1;

    // Every column named like a date: never the amount nor the description.
    QSet<int> colonneData;
    for (int i = 0; i < header.size(); ++i)
        for (const QString &k : kEstrattoChiaviData)
            if (header[i].contains(k))
                colonneData << i;
    const int colData = _indexWhereAny(header, kEstrattoChiaviData);

    // A direction column (D/A, Af/Bij, S/H, Debit/Credit): every filled
    // cell of the data rows is one of those words.
    int colVerso = -1;
    {
        qsizetype larghezza = 0;
        for (qsizetype r = primaDati; r < righe.size(); ++r)
            larghezza = std::max(larghezza, righe[r].size());
        for (int j = 0; j < larghezza && colVerso < 0; ++j) {
            if (j == colData)
                continue;
            int pieni = 0;
            bool tutte = true;
            for (qsizetype r = primaDati; r < righe.size() && tutte; ++r) {
                if (j >= righe[r].size())
                    continue;
                const CellaEstratto &c = righe[r][j];
                if (!c.numero && !c.data && _trim(c.testo).isEmpty())
                    continue;
                ++pieni;
                tutte = estrattoVerso(c) != 0;
            }
            if (tutte && pieni > 0)
                colVerso = j;
        }
    }

    QSet<int> nonImporto = colonneData;
    if (colVerso >= 0)
        nonImporto << colVerso;
    QSet<int> nonMovimento = nonImporto;
    const int colAccrediti = _indexWhereAny(header, kEstrattoChiaviAccrediti, nonMovimento);
    if (colAccrediti >= 0)
        nonMovimento << colAccrediti;
    const int colAddebiti = _indexWhereAny(header, kEstrattoChiaviAddebiti, nonMovimento);
    if (colAddebiti >= 0)
        nonMovimento << colAddebiti;
    // "Importo dare" and "Importo avere" are the debit and credit columns,
    // not one signed amount.
    const int colImporto = _indexWhereAny(header, kEstrattoChiaviImporto, nonMovimento);
    QSet<int> nonDescrizione = nonMovimento;
    if (colImporto >= 0)
        nonDescrizione << colImporto;
    const int colDescrizione = _indexWhereAny(header, kEstrattoChiaviDescrizione, nonDescrizione);
    if (colDescrizione >= 0)
        nonDescrizione << colDescrizione;
    const int colStato = _indexWhereAny(header, kEstrattoChiaviStato, nonDescrizione);

    const auto cella = [](const RigaEstrattoConto &r, int j) -> const CellaEstratto * {
        return j >= 0 && j < r.size() ? &r[j] : nullptr;
    };

    // The text date of each row, for the order of day and month.
    EstrattoOrdine ordine;
    for (qsizetype r = primaDati; r < righe.size(); ++r) {
        if (colData >= 0) {
            if (const CellaEstratto *c = cella(righe[r], colData); c && !c->data && !c->numero)
                ordine.nota(_trim(c->testo));
            continue;
        }
        for (const CellaEstratto &c : righe[r])
            if (!c.data && !c.numero && _sembraData(c.testo)) {
                ordine.nota(_trim(c.testo));
                break;
            }
    }
    const bool giornoPrima = ordine.giornoPrima();

    bool dopoMovimento = false;
    for (qsizetype r = primaDati; r < righe.size(); ++r) {
        const RigaEstrattoConto &riga = righe[r];

        bool attesa = false;
        bool saldo = false;
        for (int j = 0; j < riga.size(); ++j) {
            const CellaEstratto &c = riga[j];
            if (c.numero || c.data)
                continue;
            attesa = attesa || _inAttesa(c.testo, j == colStato);
            saldo = saldo || _rigaSaldo(c.testo);
        }
        if (attesa || saldo) {
            ++out.scartati[attesa ? ScartoEstratto::inAttesa : ScartoEstratto::saldo];
            dopoMovimento = false;
            continue;
        }

        std::optional<QDate> data;
        if (colData >= 0) {
            if (const CellaEstratto *c = cella(riga, colData))
                data = estrattoDataCella(*c, giornoPrima);
        } else {
            for (const CellaEstratto &c : riga)
                if ((data = estrattoDataCella(c, giornoPrima)))
                    break;
        }
        if (!data) {
            // A line of text under a movement: the rest of its description.
            if (dopoMovimento && std::all_of(riga.begin(), riga.end(), estrattoSoloTesto)) {
                QString seguito;
                if (const CellaEstratto *c = cella(riga, colDescrizione); c && !estrattoTestoCella(*c).isEmpty()) {
                    seguito = estrattoTestoCella(*c);
                } else {
                    QStringList parti;
                    for (const CellaEstratto &c : riga)
                        if (!estrattoTestoCella(c).isEmpty())
                            parti << estrattoTestoCella(c);
                    seguito = parti.join(QLatin1Char(' '));
                }
                MovimentoBancario &ultimo = out.movimenti.last();
                ultimo.descrizione = (ultimo.descrizione + QLatin1Char(' ') + seguito).trimmed();
                continue;
            }
            ++out.scartati[ScartoEstratto::senzaData];
            dopoMovimento = false;
            continue;
        }

        std::optional<EstrattoImporto> importo;
        if (const CellaEstratto *c = cella(riga, colImporto))
            importo = estrattoImportoCella(*c);
        if (!importo || importo->valore == 0) {
            const auto leggi = [&](int j) {
                const CellaEstratto *c = cella(riga, j);
                const auto v = c ? estrattoImportoCella(*c) : std::nullopt;
                return v ? v->valore : 0.0;
            };
            const double accredito = leggi(colAccrediti);
            const double addebito = leggi(colAddebiti);
            if (accredito != 0 || addebito != 0)
                importo = EstrattoImporto{std::abs(accredito) - std::abs(addebito), true};
        }
        if (!importo) {
            for (int j = 0; j < riga.size(); ++j) {
                if (j == colData || colonneData.contains(j) || estrattoRiferimento(riga[j]))
                    continue;
                const auto v = estrattoImportoCella(riga[j]);
                if (v && std::abs(v->valore) >= 0.01) {
                    importo = v;
                    break;
                }
            }
        }
        if (!importo || importo->valore == 0) {
            ++out.scartati[ScartoEstratto::senzaImporto];
            dopoMovimento = false;
            continue;
        }
        double valore = importo->valore;
        if (!importo->segnoScritto)
            if (const CellaEstratto *c = cella(riga, colVerso); c && estrattoVerso(*c) != 0)
                valore = estrattoVerso(*c) * std::abs(valore);

        QString descrizione;
        if (colDescrizione >= 0) {
            if (const CellaEstratto *c = cella(riga, colDescrizione))
                descrizione = estrattoTestoCella(*c);
        } else {
            QSet<int> esclusi = colonneData;
            for (int j : {colData, colImporto, colVerso})
                if (j >= 0)
                    esclusi << j;
            descrizione = _descrizioneFallback(riga, esclusi);
        }
        out.movimenti << MovimentoBancario{*data, valore, descrizione};
        dopoMovimento = true;
    }
    return out;
}
