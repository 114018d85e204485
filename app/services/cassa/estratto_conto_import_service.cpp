#include "services/cassa/estratto_conto_import_service.h"

#include "services/cassa/xlsx_reader.h"
#include "utils/windows_1252.h"

#include "platform/device/file_dialogs.h"
#include "platform/platform.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QPromise>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QThreadPool>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <new>
#include <utility>
#include <variant>

namespace {

// The keyword lists of the columns, each tried in order. A keyword is one
// or more whole words of a header cell, lower case and without accents
// ("Débit" is debit); a final "s" of the cell's word is allowed (Debits).
const QStringList kEstrattoChiaviData{QStringLiteral("data valuta"),     QStringLiteral("data contabile"),
                                      QStringLiteral("data operazione"), QStringLiteral("data"),
                                      QStringLiteral("booking date"),    QStringLiteral("transaction date"),
                                      QStringLiteral("posting date"),    QStringLiteral("date"),
                                      QStringLiteral("buchungstag"),     QStringLiteral("buchungsdatum"),
                                      QStringLiteral("buchung"),         QStringLiteral("boekdatum"),
                                      QStringLiteral("transactiedatum"), QStringLiteral("datum"),
                                      QStringLiteral("valutadatum"),     QStringLiteral("rentedatum"),
                                      QStringLiteral("fecha"),           QStringLiteral("valuta")};
const QStringList kEstrattoChiaviImporto{QStringLiteral("importo"), QStringLiteral("amount"), QStringLiteral("betrag"),
                                         QStringLiteral("bedrag"),  QStringLiteral("umsatz"), QStringLiteral("importe"),
                                         QStringLiteral("montant"), QStringLiteral("valor"),  QStringLiteral("valore")};
const QStringList kEstrattoChiaviAccrediti{
    QStringLiteral("accrediti"), QStringLiteral("entrate"), QStringLiteral("entrata"), QStringLiteral("avere"),
    QStringLiteral("accredito"), QStringLiteral("credito"), QStringLiteral("credit"),  QStringLiteral("deposit"),
    QStringLiteral("money in"),  QStringLiteral("paid in"), QStringLiteral("haben"),   QStringLiteral("gutschrift"),
    QStringLiteral("eingang"),   QStringLiteral("bij"),     QStringLiteral("abono"),   QStringLiteral("haber"),
    QStringLiteral("ingresos"),  QStringLiteral("ingreso")};
const QStringList kEstrattoChiaviAddebiti{
    QStringLiteral("addebiti"),  QStringLiteral("uscite"),   QStringLiteral("uscita"), QStringLiteral("dare"),
    QStringLiteral("addebito"),  QStringLiteral("debito"),   QStringLiteral("debit"),  QStringLiteral("withdrawal"),
    QStringLiteral("money out"), QStringLiteral("paid out"), QStringLiteral("soll"),   QStringLiteral("lastschrift"),
    QStringLiteral("belastung"), QStringLiteral("ausgang"),  QStringLiteral("af"),     QStringLiteral("cargo"),
    QStringLiteral("debe"),      QStringLiteral("gastos"),   QStringLiteral("gasto")};
const QStringList kEstrattoChiaviDescrizione{QStringLiteral("descrizione"),
                                             QStringLiteral("causale"),
                                             QStringLiteral("operazione"),
                                             QStringLiteral("dettagli"),
                                             QStringLiteral("description"),
                                             QStringLiteral("details"),
                                             QStringLiteral("verwendungszweck"),
                                             QStringLiteral("buchungstext"),
                                             QStringLiteral("beschreibung"),
                                             QStringLiteral("omschrijving"),
                                             QStringLiteral("beschrijving"),
                                             QStringLiteral("mededelingen"),
                                             QStringLiteral("narrative"),
                                             QStringLiteral("transactions"),
                                             QStringLiteral("concepto"),
                                             QStringLiteral("libelle"),
                                             QStringLiteral("testo"),
                                             QStringLiteral("text"),
                                             QStringLiteral("memo"),
                                             QStringLiteral("descricao"),
                                             QStringLiteral("historico")};
// The counterpart's name: the description when the row has none.
const QStringList kEstrattoChiaviNome{QStringLiteral("naam tegenpartij"),
                                      QStringLiteral("beneficiario"),
                                      QStringLiteral("ordinante"),
                                      QStringLiteral("controparte"),
                                      QStringLiteral("payee"),
                                      QStringLiteral("counterparty"),
                                      QStringLiteral("merchant"),
                                      QStringLiteral("empfanger"),
                                      QStringLiteral("auftraggeber"),
                                      QStringLiteral("name"),
                                      QStringLiteral("nome"),
                                      QStringLiteral("naam")};
const QStringList kEstrattoChiaviStato{QStringLiteral("stato"), QStringLiteral("status"), QStringLiteral("state"),
                                       QStringLiteral("info")};
// A running balance is never the amount.
const QStringList kEstrattoChiaviSaldo{QStringLiteral("saldo"), QStringLiteral("balance"), QStringLiteral("kontostand"),
                                       QStringLiteral("solde"), QStringLiteral("disponibile")};
// Words that extend a description column without naming another one
// ("Descrizione estesa", "Description 2").
const QSet<QString> kEstrattoParoleEstesa{QStringLiteral("estesa"), QStringLiteral("completa"),
                                          QStringLiteral("extended"), QStringLiteral("lunga"),
                                          QStringLiteral("aggiuntiva")};

// What a header row holds: a date word and one of these, as whole words.
const QStringList kEstrattoParoleData{
    QStringLiteral("data"),        QStringLiteral("date"),          QStringLiteral("datum"),
    QStringLiteral("buchungstag"), QStringLiteral("buchungsdatum"), QStringLiteral("buchung"),
    QStringLiteral("boekdatum"),   QStringLiteral("valutadatum"),   QStringLiteral("fecha")};
const QStringList kEstrattoParoleHeader = [] {
    QStringList out{QStringLiteral("descrizione"),      QStringLiteral("causale"),      QStringLiteral("description"),
                    QStringLiteral("verwendungszweck"), QStringLiteral("buchungstext"), QStringLiteral("omschrijving"),
                    QStringLiteral("beschrijving"),     QStringLiteral("details"),      QStringLiteral("transactions"),
                    QStringLiteral("narrative"),        QStringLiteral("concepto"),     QStringLiteral("libelle")};
    // Every money column names a header: one amount, or a debit and credit pair.
    out << kEstrattoChiaviImporto << kEstrattoChiaviAccrediti << kEstrattoChiaviAddebiti;
    out.removeAll(QStringLiteral("valore"));
    out.removeAll(QStringLiteral("valor"));
    out.removeAll(QStringLiteral("af"));
    out.removeAll(QStringLiteral("bij"));
    return out;
}();
// Words that may stand beside an amount word in the name of the amount
// column itself ("Amount (EUR)", "Umsatz in EUR").
const QSet<QString> kEstrattoParoleValuta{QStringLiteral("eur"), QStringLiteral("euro"), QStringLiteral("usd"),
                                          QStringLiteral("gbp"), QStringLiteral("chf"),  QStringLiteral("in"),
                                          QStringLiteral("en")};

// The values of a direction column, lower case without accents.
const QSet<QString> kEstrattoVersoUscita{
    QStringLiteral("d"),         QStringLiteral("dare"),        QStringLiteral("af"),
    QStringLiteral("s"),         QStringLiteral("soll"),        QStringLiteral("debit"),
    QStringLiteral("dr"),        QStringLiteral("db"),          QStringLiteral("debet"),
    QStringLiteral("addebito"),  QStringLiteral("debito"),      QStringLiteral("uscita"),
    QStringLiteral("belastung"), QStringLiteral("lastschrift"), QStringLiteral("cargo"),
    QStringLiteral("debe"),      QStringLiteral("out"),         QStringLiteral("-")};
const QSet<QString> kEstrattoVersoEntrata{
    QStringLiteral("a"),         QStringLiteral("avere"),   QStringLiteral("bij"),     QStringLiteral("h"),
    QStringLiteral("haben"),     QStringLiteral("credit"),  QStringLiteral("cr"),      QStringLiteral("c"),
    QStringLiteral("accredito"), QStringLiteral("credito"), QStringLiteral("entrata"), QStringLiteral("gutschrift"),
    QStringLiteral("abono"),     QStringLiteral("haber"),   QStringLiteral("in"),      QStringLiteral("+")};

// Month names, lower case without accents, in Italian, English, German
// (Austrian "Jänner" too), French and Spanish; each list in month order.
const QList<QStringList> kEstrattoMesi{
    {QStringLiteral("gennaio"), QStringLiteral("january"), QStringLiteral("januar"), QStringLiteral("janner"),
     QStringLiteral("janvier"), QStringLiteral("enero")},
    {QStringLiteral("febbraio"), QStringLiteral("february"), QStringLiteral("februar"), QStringLiteral("feber"),
     QStringLiteral("fevrier"), QStringLiteral("febrero")},
    {QStringLiteral("marzo"), QStringLiteral("march"), QStringLiteral("marz"), QStringLiteral("maerz"),
     QStringLiteral("mrz"), QStringLiteral("mars")},
    {QStringLiteral("aprile"), QStringLiteral("april"), QStringLiteral("avril"), QStringLiteral("abril")},
    {QStringLiteral("maggio"), QStringLiteral("may"), QStringLiteral("mai"), QStringLiteral("mayo")},
    {QStringLiteral("giugno"), QStringLiteral("june"), QStringLiteral("juni"), QStringLiteral("juin"),
     QStringLiteral("junio")},
    {QStringLiteral("luglio"), QStringLiteral("july"), QStringLiteral("juli"), QStringLiteral("juillet"),
     QStringLiteral("julio")},
    {QStringLiteral("agosto"), QStringLiteral("august"), QStringLiteral("aout")},
    {QStringLiteral("settembre"), QStringLiteral("september"), QStringLiteral("septembre"),
     QStringLiteral("septiembre"), QStringLiteral("setiembre")},
    {QStringLiteral("ottobre"), QStringLiteral("october"), QStringLiteral("oktober"), QStringLiteral("octobre"),
     QStringLiteral("octubre")},
    {QStringLiteral("novembre"), QStringLiteral("november"), QStringLiteral("noviembre")},
    {QStringLiteral("dicembre"), QStringLiteral("december"), QStringLiteral("dezember"), QStringLiteral("decembre"),
     QStringLiteral("diciembre")},
};

const QStringList kEstrattoInAttesa{QStringLiteral("pending"),
                                    QStringLiteral("in lavorazione"),
                                    QStringLiteral("non contabilizzato"),
                                    QStringLiteral("non contabilizzata"),
                                    QStringLiteral("non contabilizzati"),
                                    QStringLiteral("vorgemerkt")};

const QRegularExpression &estrattoReMese()
{
    static const QRegularExpression re(
        QStringLiteral("^(\\d{1,2})[\\s.\\-/]*([a-z]{3,9})\\.?[\\s.\\-/]*(\\d{4}|\\d{2})(?!\\d)"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}
// A month first: "Oct 12, 2023", "October 3rd 2023".
const QRegularExpression &estrattoReMesePrima()
{
    static const QRegularExpression re(
        QStringLiteral("^([a-z]{3,9})\\.?\\s*(\\d{1,2})(?:st|nd|rd|th)?,?\\s+(\\d{4})(?!\\d)"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}
// A balance line: the words that say it is a balance, then at most a date,
// an amount, a currency or a few linking words ("Saldo contabile al
// 31/03/2024", "Closing balance as of 31 Jan 2024"). Any other word names
// a counterpart or an invoice ("Saldo al ricevimento FT 12", "Saldo finale
// fattura 3"): that is a payment. A bare "Saldo" is a payment as well.
const QRegularExpression &estrattoReSaldo()
{
    static const QRegularExpression re(QStringLiteral(
        "^(?:saldo\\s+(?:iniziale|finale|contabile|disponibile|liquido|precedente|attuale|di apertura|"
        "di chiusura|d'apertura|d'inizio|inizio periodo|fine periodo|alt|neu|begin|eind|anterior|anteriore|"
        "inicial|final|actual|disponible)"
        "|saldo(?=\\s+(?:al|alla data(?:\\s+del)?|del)\\s+\\d)"
        "|solde(?:\\s+(?:initial|final|precedent|disponible|au|de debut|de fin|d'ouverture|de cloture))?"
        "|disponibilita(?:\\s+(?:al|alla data|del))?"
        "|(?:opening|closing|starting|ending|final|initial|available|ledger|current)\\s+balance"
        "|available(?:\\s+(?:funds|credit|amount))?"
        "|balance(?:\\s+(?:brought|carried)\\s+forward)?"
        "|verfugbar(?:er betrag)?"
        // A bare "Total" may be a merchant: the English word needs what it totals.
        "|(?:totale|totali|totaal|totaux)(?:\\s+(?:movimenti|operazioni|periodo|generale|entrate|uscite|"
        "addebiti|accrediti|dare|avere))?"
        "|totals?\\s+(?:debits?|credits?|transactions|payments|deposits|withdrawals|amount|balance|general)"
        "|summe|gesamtsumme|totaal"
        "|anfangssaldo|endsaldo|schlusssaldo|alter saldo|neuer saldo|alter kontostand|neuer kontostand|kontostand"
        "|beginsaldo|eindsaldo|openingssaldo|slotsaldo)"
        // What may follow: dates, amounts, currencies, linking words.
        "(?:[\\s.,:;/()\\-+*|'\"\\x{20AC}$\\x{00A3}]|\\d|\\b(?:al|alla|del|della|data|il|at|as|of|on|per|am|zum|"
        "op|conto|c/c|corrente|periodo|giorno|iniziale|finale|contabile|disponibile|liquido|eur|euro|usd|gbp|chf"
        "|escluso|esclusa|incluso|inclusa|fido|fidi|affidamento|accordato|ad oggi|oggi|ore"
        "|gen|feb|mar|apr|mag|giu|lug|ago|set|ott|nov|dic|jan|may|jun|jul|aug|sep|oct|dec)\\b)*$"));
    return re;
}

bool estrattoBianco(QChar c)
{
    return c.isSpace() || c == QChar(0xFEFF);
}

QStringView estrattoTrimVista(QStringView s)
{
    qsizetype inizio = 0;
    qsizetype fine = s.size();
    while (inizio < fine && estrattoBianco(s[inizio]))
        ++inizio;
    while (fine > inizio && estrattoBianco(s[fine - 1]))
        --fine;
    return s.sliced(inizio, fine - inizio);
}

// The words of a header cell: lower case, accents off, split at anything
// that is neither a letter nor a digit ("Descrizione/Causale", "Débit").
QStringList estrattoParole(const QString &cella)
{
    const QString t = cella.normalized(QString::NormalizationForm_D);
    QStringList out;
    QString parola;
    for (const QChar c : t) {
        if (c.category() == QChar::Mark_NonSpacing)
            continue;
        if (c.isLetterOrNumber()) {
            parola += c.toLower();
        } else if (!parola.isEmpty()) {
            out << parola;
            parola.clear();
        }
    }
    if (!parola.isEmpty())
        out << parola;
    return out;
}

// Whether the words hold the keyword's words one after the other, each
// whole ("Umsatzanzeige" never holds "umsatz", "Datei" never "date"); a
// final "s" is allowed ("Withdrawals").
bool estrattoHaChiave(const QStringList &parole, const QString &chiave)
{
    const QStringList k = chiave.split(QLatin1Char(' '));
    const auto uguale = [](const QString &parola, const QString &c) {
        return parola == c ||
               (parola.size() == c.size() + 1 && parola.endsWith(QLatin1Char('s')) && parola.startsWith(c));
    };
    for (qsizetype i = 0; i + k.size() <= parole.size(); ++i) {
        qsizetype j = 0;
        while (j < k.size() && uguale(parole[i + j], k[j]))
            ++j;
        if (j == k.size())
            return true;
    }
    return false;
}

bool estrattoHaUna(const QStringList &parole, const QStringList &chiavi)
{
    return std::any_of(chiavi.begin(), chiavi.end(),
                       [&parole](const QString &k) { return estrattoHaChiave(parole, k); });
}

// The lines of a text, ended by "\n", "\r\n" or "\r", as views into it.
struct EstrattoLinee {
    QStringView testo;
    qsizetype pos = 0;

    bool prossima(QStringView &riga)
    {
        const qsizetype n = testo.size();
        if (pos > n)
            return false;
        const QChar *d = testo.data();
        qsizetype i = pos;
        while (i < n && d[i] != QLatin1Char('\n') && d[i] != QLatin1Char('\r'))
            ++i;
        riga = testo.sliced(pos, i - pos);
        if (i < n && d[i] == QLatin1Char('\r') && i + 1 < n && d[i + 1] == QLatin1Char('\n'))
            ++i;
        pos = i + 1;
        return true;
    }
};

// Reads the start of a date by hand (the rules are those of a regular
// expression, at a fraction of its cost on hundreds of thousands of rows).
struct EstrattoScansione {
    QStringView t;
    qsizetype i = 0;

    // From min to max digits, greedy, and no digit right after when
    // chiuso is set.
    bool cifre(int min, int max, int &v, bool chiuso = false)
    {
        v = 0;
        int k = 0;
        while (i < t.size() && k < max && t[i].isDigit() && t[i].unicode() < 128) {
            v = v * 10 + (t[i].unicode() - '0');
            ++i;
            ++k;
        }
        if (k < min)
            return false;
        return !(chiuso && i < t.size() && t[i].unicode() >= '0' && t[i].unicode() <= '9');
    }
    // One of "/", "." and "-" (and, with spazi, blanks around it or a
    // blank alone).
    bool separatore(bool spazi)
    {
        if (!spazi) {
            if (i < t.size() && (t[i] == QLatin1Char('/') || t[i] == QLatin1Char('.') || t[i] == QLatin1Char('-'))) {
                ++i;
                return true;
            }
            return false;
        }
        bool blank = false;
        while (i < t.size() && t[i].isSpace()) {
            blank = blank || t[i] == QLatin1Char(' ');
            ++i;
        }
        if (i < t.size() && (t[i] == QLatin1Char('/') || t[i] == QLatin1Char('.') || t[i] == QLatin1Char('-')))
            ++i;
        else if (!blank)
            return false;
        while (i < t.size() && t[i].isSpace())
            ++i;
        return true;
    }
};

// d/m/y: one or two digits, one or two, two to four (no digit after).
bool estrattoDmy(QStringView t, int &a, int &b, int &c)
{
    EstrattoScansione s{t};
    return s.cifre(1, 2, a) && s.separatore(false) && s.cifre(1, 2, b) && s.separatore(false) && s.cifre(2, 4, c, true);
}
// y-m-d: four digits, one or two, one or two (no digit after).
bool estrattoYmd(QStringView t, int &a, int &b, int &c)
{
    EstrattoScansione s{t};
    return s.cifre(4, 4, a) && s.separatore(false) && s.cifre(1, 2, b) && s.separatore(false) && s.cifre(1, 2, c, true);
}
// The two numbers at the start of a date, blanks allowed around the mark.
bool estrattoCoppiaData(QStringView t, int &a, int &b)
{
    EstrattoScansione s{t};
    return s.cifre(1, 2, a) && s.separatore(true) && s.cifre(1, 2, b);
}
// A QIF date: two numbers and a year, blanks allowed around the marks.
bool estrattoDataQif(QStringView t, int &a, int &b, int &c)
{
    EstrattoScansione s{t};
    return s.cifre(1, 2, a) && s.separatore(true) && s.cifre(1, 2, b) && s.separatore(true) && s.cifre(2, 4, c, true);
}

bool estrattoHaLettere(QStringView t)
{
    return std::any_of(t.begin(), t.end(), [](QChar c) { return c.isLetter(); });
}

// Whether the text holds a root of the balance words ("sald", "balance",
// "tota" …) in any case: one pass, as it runs on every text cell.
bool estrattoRadiceSaldo(QStringView t)
{
    const auto uguale = [&t](qsizetype i, const char *resto) {
        for (; *resto; ++resto, ++i)
            if (i >= t.size() || t[i].toLower() != QLatin1Char(*resto))
                return false;
        return true;
    };
    for (qsizetype i = 0; i < t.size(); ++i) {
        const char16_t u = t[i].unicode() | 0x20;
        if ((u == 's' && (uguale(i + 1, "ald") || uguale(i + 1, "olde") || uguale(i + 1, "umme"))) ||
            (u == 'b' && uguale(i + 1, "alance")) || (u == 'k' && uguale(i + 1, "ontostand")) ||
            (u == 'd' && uguale(i + 1, "isponibilit")) || (u == 'a' && uguale(i + 1, "vailable")) ||
            (u == 't' && uguale(i + 1, "ota")) || (u == 'v' && uguale(i + 1, "erf")))
            return true;
    }
    return false;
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

// The month of a name or of its start of three letters or more ("lug",
// "Oct", "Dez", "sept"), in any of the languages above, 1..12; 0 when it is
// none or when the start fits two months ("jui": juin or juillet).
int estrattoMese(QStringView p)
{
    if (p.size() < 3)
        return 0;
    int trovato = 0;
    for (int i = 0; i < kEstrattoMesi.size(); ++i)
        for (const QString &nome : kEstrattoMesi[i])
            if (p.size() <= nome.size() && QStringView(nome).startsWith(p, Qt::CaseInsensitive)) {
                if (trovato != 0 && trovato != i + 1)
                    return 0;
                trovato = i + 1;
            }
    return trovato;
}

// The text without accents ("Déc." is "Dec.", "März" is "Marz"); the
// text itself when it has none.
QString estrattoSenzaAccenti(QStringView t)
{
    if (std::all_of(t.begin(), t.end(), [](QChar c) { return c.unicode() < 128; }))
        return t.toString();
    const QString d = t.toString().normalized(QString::NormalizationForm_D);
    QString out;
    out.reserve(d.size());
    for (const QChar c : d)
        if (c.category() != QChar::Mark_NonSpacing)
            out += c;
    return out;
}

// yyyymmdd, eight digits alone ("20231012"), as a date column may hold.
std::optional<QDate> estrattoOttoCifre(QStringView t)
{
    if (t.size() != 8 ||
        !std::all_of(t.begin(), t.end(), [](QChar c) { return c.unicode() >= '0' && c.unicode() <= '9'; }))
        return std::nullopt;
    const int v = t.toInt();
    const QDate d(v / 10000, v / 100 % 100, v % 100);
    if (!d.isValid() || d.year() < 1900)
        return std::nullopt;
    return d;
}

bool estrattoVuota(const RigaEstrattoConto &r)
{
    return std::all_of(r.celle().begin(), r.celle().end(), [](const CellaEstratto &c) {
        return !c.numero && !c.data && EstrattoContoImportService::trim(c.testo).isEmpty();
    });
}

// Day and month of a text date in the order being decided: whether the
// first and the second number are above 12.
struct EstrattoOrdine {
    bool primoGrande = false;
    bool secondoGrande = false;
    void nota(QStringView valore)
    {
        int a = 0;
        int b = 0;
        if (!estrattoCoppiaData(valore, a, b))
            return;
        primoGrande = primoGrande || a > 12;
        secondoGrande = secondoGrande || b > 12;
    }
    bool giornoPrima() const { return !(secondoGrande && !primoGrande); }
};

// The date of a cell; in a column named as the date, eight digits are
// read as yyyymmdd as well.
std::optional<QDate> estrattoDataCella(const CellaEstratto &c, bool giornoPrima, bool colonnaData = false)
{
    if (c.data)
        return c.data;
    if (c.numero) {
        if (colonnaData && *c.numero >= 1e7 && *c.numero < 1e8 && std::floor(*c.numero) == *c.numero)
            return estrattoOttoCifre(QString::number(qint64(*c.numero)));
        return std::nullopt;
    }
    if (const auto d = EstrattoContoImportService::parseData(c.testo, giornoPrima))
        return d;
    if (colonnaData)
        return estrattoOttoCifre(estrattoTrimVista(c.testo));
    return std::nullopt;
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
    if (EstrattoContoImportService::sembraData(c.testo))
        return std::nullopt;
    const auto v = EstrattoContoImportService::parseNum(c.testo);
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
    // Checked by hand: it runs on every cell of a file told by content.
    const QStringView t = estrattoTrimVista(c.testo);
    if (t.isEmpty() ||
        !std::all_of(t.begin(), t.end(), [](QChar ch) { return ch.unicode() >= '0' && ch.unicode() <= '9'; }))
        return false;
    return t.size() >= 8 || (t.size() > 1 && t.startsWith(QLatin1Char('0')));
}

QString estrattoTestoCella(const CellaEstratto &c)
{
    // Most cells are simple already: kept as they are, with no copy.
    const QString &t = c.testo;
    bool semplice = t.isEmpty() || (!estrattoBianco(t.front()) && !estrattoBianco(t.back()));
    for (qsizetype i = 0; semplice && i < t.size(); ++i)
        if (t[i].isSpace() && (t[i] != QLatin1Char(' ') || (i + 1 < t.size() && t[i + 1].isSpace())))
            semplice = false;
    return semplice ? t : EstrattoContoImportService::trim(t).simplified();
}

// Whether a text cell could be a word of a description: no number, no date.
bool estrattoSoloTesto(const CellaEstratto &c)
{
    if (c.numero || c.data)
        return false;
    const QString t = EstrattoContoImportService::trim(c.testo);
    return t.isEmpty() || (!EstrattoContoImportService::parseNum(t) && !EstrattoContoImportService::sembraData(t));
}

int estrattoVerso(const CellaEstratto &c)
{
    if (c.numero || c.data || c.testo.size() > 12)
        return 0;
    const QString t = estrattoSenzaAccenti(EstrattoContoImportService::trim(c.testo).toLower());
    if (kEstrattoVersoUscita.contains(t))
        return -1;
    if (kEstrattoVersoEntrata.contains(t))
        return 1;
    return 0;
}

// A text that outlives the table it was read from: cells of delimited text
// point into the table's buffer.
QString estrattoPropria(QString s)
{
    s.detach();
    return s;
}

// Delimited text split once into cells that are slices of one buffer, so
// a file of millions of short rows costs eight bytes a cell rather than a
// string each. A quoted cell is unescaped in place, inside its own slice.
// Rows are read one at a time through a row of cells that point into the
// buffer: the row handed out holds until the next one is asked for.
class EstrattoTabellaTesto {
public:
    // separatoriRiga: the separators of a full row, for telling whether a
    // line starts like one.
    EstrattoTabellaTesto(QString testo, QChar separatore, int separatoriRiga)
        : m_testo(std::move(testo)), m_separatore(separatore), m_separatoriRiga(separatoriRiga)
    {
        dividi();
    }

    qsizetype size() const { return m_righe.size() - 1; }
    const RigaEstrattoConto &operator[](qsizetype r) const
    {
        if (r != m_caricata) {
            // Text cells only: their number and date stay empty.
            const qint32 inizio = m_righe[r];
            QList<CellaEstratto> &celle = m_riga.celleDense(m_righe[r + 1] - inizio);
            for (qsizetype k = 0; k < celle.size(); ++k) {
                const Fetta &f = m_celle[inizio + k];
                celle[k].testo = QString::fromRawData(m_testo.constData() + f.inizio, f.lunghezza);
            }
            m_caricata = r;
        }
        return m_riga;
    }
    // Rows whose quote was never closed: read up to the end of their line.
    int riparate() const { return m_riparate; }

private:
    struct Fetta {
        qint32 inizio;
        qint32 lunghezza;
    };

    static bool aCapo(QChar c) { return c == QLatin1Char('\n') || c == QLatin1Char('\r'); }

    // Whether the line from p starts like a row: a date at its start (or
    // in a first quoted cell), or as many separators as a full row and its
    // quotes in pairs. A line that goes on a quoted cell holds the quote
    // that closes it.
    bool comeRiga(qsizetype p) const
    {
        const QChar *d = m_testo.constData();
        const qsizetype n = m_testo.size();
        qsizetype fine = p;
        while (fine < n && !aCapo(d[fine]))
            ++fine;
        QStringView riga(d + p, fine - p);
        riga = estrattoTrimVista(riga);
        if (riga.startsWith(QLatin1Char('"')))
            riga = riga.sliced(1);
        int a = 0;
        int b = 0;
        int c = 0;
        if (estrattoDmy(riga, a, b, c) || estrattoYmd(riga, a, b, c))
            return true;
        if (m_separatoriRiga <= 0)
            return false;
        qsizetype separatori = 0;
        qsizetype virgolette = 0;
        for (qsizetype i = p; i < fine; ++i) {
            separatori += d[i] == m_separatore ? 1 : 0;
            virgolette += d[i] == QLatin1Char('"') ? 1 : 0;
        }
        return separatori == m_separatoriRiga && virgolette % 2 == 0;
    }

    void aggiungi(int colonna, qsizetype inizio, qsizetype fine, bool &piena)
    {
        const QChar *d = m_testo.constData();
        while (inizio < fine && estrattoBianco(d[inizio]))
            ++inizio;
        while (fine > inizio && estrattoBianco(d[fine - 1]))
            --fine;
        piena = piena || fine > inizio;
        if (colonna < EstrattoContoImportService::kColonneLette)
            m_celle.append(Fetta{qint32(inizio), qint32(fine - inizio)});
    }

    void dividi()
    {
        const qsizetype n = m_testo.size();
        QChar *d = m_testo.data();
        const QChar sep = m_separatore;
        // At most one cell per separator or line break, one row per line.
        qsizetype separatori = 0;
        qsizetype linee = 0;
        for (qsizetype i = 0; i < n; ++i) {
            separatori += d[i] == sep ? 1 : 0;
            linee += aCapo(d[i]) ? 1 : 0;
        }
        m_celle.reserve(separatori + linee + 1);
        m_righe.reserve(linee + 2);
        m_righe.append(0);
        // Quotes may span lines; once a quote has run to the end of the file
        // unclosed, every later quote ends at the end of its line, so the
        // text is never walked more than twice.
        bool suPiuRighe = true;
        qsizetype i = 0;
        while (i < n) {
            int colonna = 0;
            bool piena = false;
            bool riparata = false;
            for (;;) {
                // One cell: blanks, then a quoted or a plain text.
                qsizetype inizio = i;
                while (i < n && d[i] != sep && !aCapo(d[i]) && estrattoBianco(d[i]))
                    ++i;
                bool letta = false;
                if (i < n && d[i] == QLatin1Char('"')) {
                    const qsizetype virgoletta = i;
                    qsizetype j = i + 1;
                    bool chiusa = false;
                    bool doppie = false;
                    while (j < n) {
                        if (d[j] == QLatin1Char('"')) {
                            if (j + 1 < n && d[j + 1] == QLatin1Char('"')) {
                                doppie = true;
                                j += 2;
                                continue;
                            }
                            chiusa = true;
                            break;
                        }
                        if (aCapo(d[j])) {
                            qsizetype dopo = j + 1;
                            if (d[j] == QLatin1Char('\r') && dopo < n && d[dopo] == QLatin1Char('\n'))
                                ++dopo;
                            if (!suPiuRighe || dopo >= n || comeRiga(dopo))
                                break;
                            j = dopo;
                            continue;
                        }
                        ++j;
                    }
                    if (chiusa) {
                        // The text between the quotes, then whatever follows
                        // up to the separator, written over the quotes.
                        qsizetype w = virgoletta;
                        for (qsizetype k = virgoletta + 1; k < j; ++k) {
                            d[w++] = d[k];
                            if (doppie && d[k] == QLatin1Char('"'))
                                ++k;
                        }
                        i = j + 1;
                        while (i < n && d[i] != sep && !aCapo(d[i]))
                            d[w++] = d[i++];
                        aggiungi(colonna, virgoletta, w, piena);
                        letta = true;
                    } else {
                        // Never closed: the quote is read as text and the
                        // cell ends at a separator or the end of the line.
                        if (j >= n)
                            suPiuRighe = false;
                        riparata = true;
                        inizio = virgoletta + 1;
                        i = inizio;
                    }
                }
                if (!letta) {
                    while (i < n && d[i] != sep && !aCapo(d[i]))
                        ++i;
                    aggiungi(colonna, inizio, i, piena);
                }
                if (++colonna > EstrattoContoImportService::kMaxLarghezza)
                    throw EstrattoContoErrore(
                        QStringLiteral("una riga del file ha più di %1 colonne: non sembra un estratto conto. Scarica "
                                       "dalla banca il file dei movimenti in CSV.")
                            .arg(QLocale(QLocale::Italian, QLocale::Italy)
                                     .toString(EstrattoContoImportService::kMaxLarghezza)));
                if (i < n && d[i] == sep) {
                    ++i;
                    // A separator at the end of the text still opens a last cell.
                    if (i == n)
                        aggiungi(colonna++, i, i, piena);
                    else
                        continue;
                }
                break;
            }
            // The end of the line (or of the text) ends the row.
            if (i < n) {
                if (d[i] == QLatin1Char('\r') && i + 1 < n && d[i + 1] == QLatin1Char('\n'))
                    ++i;
                ++i;
            }
            if (piena) {
                m_righe.append(qint32(m_celle.size()));
                m_riparate += riparata ? 1 : 0;
            } else {
                m_celle.resize(m_righe.last());
            }
        }
    }

    QString m_testo;
    QChar m_separatore;
    int m_separatoriRiga = 0;
    QList<Fetta> m_celle;
    QList<qint32> m_righe; // the first cell of each row, then the end
    int m_riparate = 0;
    mutable RigaEstrattoConto m_riga;
    mutable qsizetype m_caricata = -1;
};

// The first keyword (in list order) held by a column's words (left to
// right), skipping the excluded columns; -1 when none.
int estrattoIndice(const QList<QStringList> &parole, const QStringList &chiavi, const QSet<int> &esclusi = {})
{
    for (const QString &k : chiavi)
        for (int i = 0; i < parole.size(); ++i)
            if (!esclusi.contains(i) && estrattoHaChiave(parole[i], k))
                return i;
    return -1;
}

// The words of each column of a header row.
QList<QStringList> estrattoParoleRiga(const RigaEstrattoConto &h)
{
    QList<QStringList> parole(std::min(h.size(), EstrattoContoImportService::kColonneLette));
    for (qsizetype k = 0; k < h.celle().size(); ++k)
        if (h.colonna(k) < parole.size())
            parole[h.colonna(k)] = estrattoParole(h.celle()[k].testo);
    return parole;
}

// The columns a header names by their words alone.
struct EstrattoNomi {
    QSet<int> date;  // every column named like a date: never an amount
    QSet<int> saldi; // running balances: never an amount
    int data = -1;
    int accrediti = -1;
    int addebiti = -1;
    int importo = -1;
    QList<int> importi; // every column named by an amount word, best first
};

// Whether a column's name holds both a money-in and a money-out word
// ("Credit/Debit Amount", "Debito/Credito", "Af Bij"): a signed amount or
// a direction, never one side of a pair.
bool estrattoDueVersi(const QStringList &parole)
{
    return estrattoHaUna(parole, kEstrattoChiaviAccrediti) && estrattoHaUna(parole, kEstrattoChiaviAddebiti);
}

// The columns named by an amount word, best first: a name that is the
// amount word alone ("Amount", "Importo (EUR)") before one that only holds
// it ("Shipping and Handling Amount"), each group in keyword order; then
// the columns named by both directions.
QList<int> estrattoCandidatiImporto(const QList<QStringList> &parole, const QSet<int> &fuori)
{
    QList<int> soli;
    QList<int> altri;
    for (const QString &k : kEstrattoChiaviImporto)
        for (int i = 0; i < parole.size(); ++i) {
            if (fuori.contains(i) || soli.contains(i) || altri.contains(i) || !estrattoHaChiave(parole[i], k))
                continue;
            QStringList resto = parole[i];
            resto.removeIf([](const QString &p) { return kEstrattoParoleValuta.contains(p); });
            (resto.size() == 1 && estrattoHaChiave(resto, k) ? soli : altri) << i;
        }
    for (int i = 0; i < parole.size(); ++i)
        if (!fuori.contains(i) && !soli.contains(i) && !altri.contains(i) && estrattoDueVersi(parole[i]))
            altri << i;
    return soli + altri;
}

EstrattoNomi estrattoNomi(const QList<QStringList> &parole, const QSet<int> &escluse = {})
{
    EstrattoNomi n;
    for (int i = 0; i < parole.size(); ++i) {
        if (estrattoHaUna(parole[i], kEstrattoChiaviData))
            n.date << i;
        else if (estrattoHaUna(parole[i], kEstrattoChiaviSaldo) && !estrattoHaUna(parole[i], kEstrattoChiaviImporto))
            n.saldi << i;
    }
    n.data = estrattoIndice(parole, kEstrattoChiaviData);
    QSet<int> fuori = n.date + n.saldi + escluse;
    QSet<int> nonCoppia = fuori;
    for (int i = 0; i < parole.size(); ++i)
        if (estrattoDueVersi(parole[i]))
            nonCoppia << i;
    n.accrediti = estrattoIndice(parole, kEstrattoChiaviAccrediti, nonCoppia);
    if (n.accrediti >= 0)
        fuori << n.accrediti;
    n.addebiti = estrattoIndice(parole, kEstrattoChiaviAddebiti, nonCoppia + fuori);
    if (n.addebiti >= 0)
        fuori << n.addebiti;
    // "Importo dare" and "Importo avere" are the debit and credit columns,
    // not one signed amount.
    n.importi = estrattoCandidatiImporto(parole, fuori);
    n.importo = n.importi.value(0, -1);
    return n;
}

// The header's words moved by a number of cells: with a label cell before
// the names (spostamento 1), the second cell names the first column.
QList<QStringList> estrattoSposta(const QList<QStringList> &parole, int spostamento)
{
    if (spostamento >= 0)
        return parole.mid(spostamento);
    QList<QStringList> out(-spostamento);
    return out + parole;
}

struct EstrattoHeader {
    int riga = -1;
    int spostamento = 0;
};

// Whether the rows under a header candidate hold what it names: a date in
// its date column and a number in one of its money columns.
template <typename Tabella>
bool estrattoHeaderRegge(const Tabella &righe, qsizetype posizione, const QList<QStringList> &parole)
{
    const EstrattoNomi n = estrattoNomi(parole);
    QList<int> soldi = n.importi;
    soldi << n.accrediti << n.addebiti;
    if (n.data < 0 || std::all_of(soldi.begin(), soldi.end(), [](int j) { return j < 0; }))
        return false;
    for (qsizetype r = posizione + 1; r < std::min<qsizetype>(posizione + 11, righe.size()); ++r) {
        const RigaEstrattoConto &riga = righe[r];
        const CellaEstratto *d = riga.cella(n.data);
        if (!d || !estrattoDataCella(*d, true, true))
            continue;
        for (const int j : soldi)
            if (const CellaEstratto *c = riga.cella(j); c && estrattoImportoCella(*c))
                return true;
    }
    return false;
}

// The header row among the first 100: a row of words (no date, no money)
// naming a date and a column of the statement, all as whole words. Among
// several such rows the first whose following rows hold a date and an
// amount where it says wins (a label cell before the names moves them onto
// the columns they name); else the first.
template <typename Tabella>
EstrattoHeader estrattoTrovaHeader(const Tabella &righe)
{
    EstrattoHeader primo;
    for (int i = 0; i < std::min<qsizetype>(100, righe.size()); ++i) {
        QList<QStringList> parole;
        {
            const RigaEstrattoConto &r = righe[i];
            // A row holding a date or money is data, whatever its words.
            const bool valori = std::any_of(r.celle().begin(), r.celle().end(), [](const CellaEstratto &c) {
                if (c.data || EstrattoContoImportService::parseData(c.testo))
                    return true;
                if (c.numero)
                    return std::floor(*c.numero) != *c.numero;
                return EstrattoContoImportService::parseNum(c.testo) &&
                       (c.testo.contains(QLatin1Char(',')) || c.testo.contains(QLatin1Char('.')));
            });
            if (valori)
                continue;
            parole = estrattoParoleRiga(r);
        }
        const bool data = std::any_of(parole.begin(), parole.end(),
                                      [](const QStringList &p) { return estrattoHaUna(p, kEstrattoParoleData); });
        const bool altro = std::any_of(parole.begin(), parole.end(),
                                       [](const QStringList &p) { return estrattoHaUna(p, kEstrattoParoleHeader); });
        if (!data || !altro)
            continue;
        for (const int spostamento : {0, 1, 2, -1})
            if (estrattoHeaderRegge(righe, i, estrattoSposta(parole, spostamento)))
                return {i, spostamento};
        if (primo.riga < 0)
            primo.riga = i;
    }
    return primo;
}

// What a cell shows of money: whether it reads as a number, whether that
// is money (not 0, with decimals, a written sign or a currency), and, for a
// number without decimals, its digits as a whole number.
struct EstrattoTratti {
    bool numero = false;
    bool soldi = false;
    std::optional<qint64> intero;
};

EstrattoTratti estrattoTratti(const CellaEstratto &c)
{
    EstrattoTratti t;
    if (estrattoRiferimento(c))
        return t;
    const auto v = estrattoImportoCella(c);
    if (!v)
        return t;
    t.numero = true;
    if (c.numero) {
        const bool tondo = std::floor(*c.numero) == *c.numero;
        t.soldi = *c.numero != 0 && (!tondo || *c.numero < 0);
        if (tondo && std::abs(*c.numero) < 1e15)
            t.intero = qint64(*c.numero);
        return t;
    }
    const QStringView s = estrattoTrimVista(c.testo);
    const auto cifra = [](QChar ch) { return ch.unicode() >= '0' && ch.unicode() <= '9'; };
    // Decimals: one or two digits after the last mark, nothing after them
    // but a sign, a currency or blanks ("1.234" is a whole number).
    qsizetype fine = s.size();
    while (fine > 0 && !cifra(s[fine - 1]))
        --fine;
    qsizetype inizio = fine;
    while (inizio > 0 && cifra(s[inizio - 1]))
        --inizio;
    const bool decimali =
        inizio > 0 && (s[inizio - 1] == QLatin1Char(',') || s[inizio - 1] == QLatin1Char('.')) && fine - inizio <= 2;
    const bool valuta =
        std::any_of(
            s.begin(), s.end(),
            [](QChar ch) { return ch.unicode() == 0x20AC || ch == QLatin1Char('$') || ch.unicode() == 0x00A3; }) ||
        s.contains(u"EUR", Qt::CaseInsensitive);
    t.soldi = v->valore != 0 && (decimali || v->segnoScritto || valuta);
    if (!decimali) {
        qint64 n = 0;
        int cifre = 0;
        for (const QChar ch : s)
            if (cifra(ch) && ++cifre <= 18)
                n = n * 10 + (ch.unicode() - '0');
        t.intero = n;
    }
    return t;
}

// The column of a row's date, told by its shape before the order of day
// and month is known: the date column when it holds one, else the first
// cell that looks like a date; -1 when none.
int estrattoColonnaData(const RigaEstrattoConto &riga, int colData)
{
    const auto data = [](const CellaEstratto &c, bool colonna) {
        if (c.data)
            return true;
        if (c.numero)
            return colonna && estrattoDataCella(c, true, true).has_value();
        return EstrattoContoImportService::sembraData(c.testo) ||
               (colonna && estrattoOttoCifre(estrattoTrimVista(c.testo)).has_value());
    };
    if (colData >= 0) {
        const CellaEstratto *c = riga.cella(colData);
        return c && data(*c, true) ? colData : -1;
    }
    for (qsizetype k = 0; k < riga.celle().size(); ++k)
        if (data(riga.celle()[k], false))
            return riga.colonna(k);
    return -1;
}

// The amount column of a file whose header names none, from what the
// columns hold in the rows with a date: the first column from the left
// whose values read as money, filled in at least half of those rows. Whole
// numbers that go up or down by one (a row counter, cheque numbers) are
// never money; other whole numbers count only when no column holds money
// and no other column holds them. Rows are noted one by one, in the same
// pass as the other looks at the data.
class EstrattoColonnaImporto {
public:
    // A row and the column of its date (-1 when it has none), the date
    // told by its shape: the order of day and month is not known yet.
    void nota(const RigaEstrattoConto &riga, int colonnaData)
    {
        if (colonnaData < 0)
            return;
        ++m_conData;
        for (qsizetype k = 0; k < riga.celle().size(); ++k) {
            const int j = riga.colonna(k);
            if (j >= m_conti.size() || j == colonnaData)
                continue;
            const EstrattoTratti t = estrattoTratti(riga.celle()[k]);
            if (!t.numero)
                continue;
            Conto &conto = m_conti[j];
            ++conto.numeri;
            conto.soldi += t.soldi ? 1 : 0;
            if (!t.intero) {
                conto.sequenza = false;
                conto.nonZero += 1;
                continue;
            }
            conto.nonZero += *t.intero != 0 ? 1 : 0;
            if (conto.ultimo) {
                if (std::abs(*t.intero - *conto.ultimo) == 1)
                    ++conto.passi;
                else
                    conto.sequenza = false;
            }
            conto.ultimo = t.intero;
        }
    }
    // The rows noted that hold a date.
    qsizetype conData() const { return m_conData; }
    // The column, outside the excluded ones; -1 when none can be told.
    int scegli(const QSet<int> &fuori) const
    {
        int interi = -1;
        int quantiInteri = 0;
        for (int j = 0; j < m_conti.size(); ++j) {
            const Conto &c = m_conti[j];
            if (fuori.contains(j) || c.numeri == 0 || c.numeri * 2 < m_conData || (c.sequenza && c.passi > 0))
                continue;
            if (c.soldi > 0)
                return j;
            if (c.nonZero > 0) {
                interi = interi < 0 ? j : interi;
                ++quantiInteri;
            }
        }
        return quantiInteri == 1 ? interi : -1;
    }
    // The columns that hold money (decimals, a sign or a currency) in at
    // least a tenth of the rows with a date, left to right: a pair of
    // columns of money in and out each fill only part of the rows.
    QList<int> soldi(const QSet<int> &fuori) const
    {
        QList<int> out;
        for (int j = 0; j < m_conti.size(); ++j) {
            const Conto &c = m_conti[j];
            if (!fuori.contains(j) && c.soldi > 0 && c.numeri * 10 >= m_conData && !(c.sequenza && c.passi > 0))
                out << j;
        }
        return out;
    }

private:
    struct Conto {
        qsizetype numeri = 0;
        qsizetype soldi = 0;
        qsizetype nonZero = 0;
        qsizetype passi = 0; // consecutive whole numbers one apart
        bool sequenza = true;
        std::optional<qint64> ultimo;
    };
    QList<Conto> m_conti = QList<Conto>(EstrattoContoImportService::kColonneLette);
    qsizetype m_conData = 0;
};

// Whether a cell holds an internal id (a UUID) or an account number (an
// IBAN): never a description while the row holds a name.
bool estrattoCodice(QStringView t)
{
    t = estrattoTrimVista(t);
    const auto hex = [](QChar c) {
        return c.isDigit() || (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'));
    };
    if (t.size() == 36 && t[8] == QLatin1Char('-') && t[13] == QLatin1Char('-') && t[18] == QLatin1Char('-') &&
        t[23] == QLatin1Char('-')) {
        for (qsizetype i = 0; i < t.size(); ++i)
            if (i != 8 && i != 13 && i != 18 && i != 23 && !hex(t[i]))
                return false;
        return true;
    }
    if (t.size() < 15 || t.size() > 42 || !t[0].isUpper() || !t[1].isUpper() || !t[2].isDigit() || !t[3].isDigit())
        return false;
    int alnum = 0;
    for (const QChar c : t) {
        if (c == QLatin1Char(' '))
            continue;
        if (!(c.isDigit() || (c.isUpper() && c.unicode() < 128)))
            return false;
        ++alnum;
    }
    return alnum >= 15 && alnum <= 34;
}

// The description columns: the one its keyword names first, then the
// columns named the same but for a number or a word such as "estesa"
// ("Descrizione 2", "Descrizione estesa").
QList<int> estrattoColonneDescrizione(const QList<QStringList> &parole, const QSet<int> &fuori)
{
    const int prima = estrattoIndice(parole, kEstrattoChiaviDescrizione, fuori);
    if (prima < 0)
        return {};
    const auto radice = [](QStringList p) {
        p.removeIf([](const QString &w) {
            return kEstrattoParoleEstesa.contains(w) ||
                   std::all_of(w.begin(), w.end(), [](QChar c) { return c.isDigit(); });
        });
        return p;
    };
    const QStringList r = radice(parole[prima]);
    QList<int> out;
    for (int i = 0; i < parole.size(); ++i)
        if (!fuori.contains(i) && (i == prima || (!r.isEmpty() && radice(parole[i]) == r)))
            out << i;
    return out;
}

// The texts of several description cells joined, a text already held by
// another left out ("Bonifico" beside "Bonifico da Rossi fattura 7").
QString estrattoUnisci(const QStringList &testi)
{
    QStringList out;
    for (const QString &t : testi) {
        if (t.isEmpty() || std::any_of(out.begin(), out.end(), [&t](const QString &o) { return o.contains(t); }))
            continue;
        out.removeIf([&t](const QString &o) { return t.contains(o); });
        out << t;
    }
    return out.join(QLatin1Char(' '));
}

// Whether a text may hold a balance, pending or refused word: each of them
// has four letters or more, and most cells of a large file (a code, a
// currency, a sign) have fewer.
bool estrattoParoleFuoriPossibili(const QString &t)
{
    return estrattoTrimVista(t).size() >= 4;
}

// Whether a row is a balance, pending or refused whatever its columns: its
// money tells nothing of the columns of the movements.
bool estrattoRigaFuori(const RigaEstrattoConto &riga)
{
    return std::any_of(riga.celle().begin(), riga.celle().end(), [](const CellaEstratto &c) {
        return !c.numero && !c.data && estrattoParoleFuoriPossibili(c.testo) &&
               (EstrattoContoImportService::rigaSaldo(c.testo) ||
                EstrattoContoImportService::inAttesa(c.testo, false) ||
                EstrattoContoImportService::nonApprovata(c.testo, false));
    });
}

// The layout of a file, for remembering how the user read it: the header's
// text, or the column count and the shape of the first cells of the first
// row with a date (D a date, N a number or nothing, T a text).
QString estrattoForma(const RigaEstrattoConto &riga)
{
    QString forma;
    for (int j = 0; j < std::min(riga.size(), 4); ++j) {
        const CellaEstratto *c = riga.cella(j);
        if (c && estrattoDataCella(*c, true, true))
            forma += QLatin1Char('D');
        else if (!c || estrattoTrimVista(c->testo).isEmpty() || estrattoImportoCella(*c))
            forma += QLatin1Char('N');
        else
            forma += QLatin1Char('T');
    }
    return QStringLiteral("n:%1:%2").arg(riga.size()).arg(forma);
}

// The rows of a file (a sheet, or delimited text after splitting) into the
// statement: the header and column rules, or the user's choice for the
// layout. Rows are read one at a time by index, never two held at once.
template <typename Tabella>
EstrattoConto estrattoLeggiRighe(const Tabella &righe, const EstrattoContoImportService::Scelte &scelte)
{
    EstrattoConto out;
    LetturaEstratto &lettura = out.lettura;
    if (righe.size() == 0)
        return out;
    const int kColonne = EstrattoContoImportService::kColonneLette;

    const EstrattoHeader header = estrattoTrovaHeader(righe);
    const int posHeader = header.riga;
    QList<QStringList> parole;
    QStringList nomiHeader;
    if (posHeader >= 0) {
        const RigaEstrattoConto &h = righe[posHeader];
        parole = estrattoSposta(estrattoParoleRiga(h), header.spostamento);
        for (int j = 0; j < std::min(h.size(), kColonne); ++j) {
            const CellaEstratto *c = h.cella(j);
            // Own copies: the cells of delimited text point into the table.
            nomiHeader << (c ? estrattoPropria(EstrattoContoImportService::trim(c->testo).simplified()) : QString());
        }
        nomiHeader = header.spostamento >= 0 ? nomiHeader.mid(header.spostamento)
                                             : QStringList(-header.spostamento) + nomiHeader;
    }
    const qsizetype primaDati = posHeader + 1;

    // The first rows as they are, the width of the table and the layout.
    int nColonne = int(parole.size());
    QString forma;
    // The columns of words in those rows, for a description no header
    // names: not a date, a number, an id, a direction or one value repeated
    // ("EUR").
    QHash<int, QString> testuali; // the first text of each column
    QHash<int, int> volte;
    QSet<int> diverse;
    for (qsizetype r = primaDati; r < std::min<qsizetype>(primaDati + 50, righe.size()); ++r) {
        const RigaEstrattoConto &riga = righe[r];
        nColonne = std::max(nColonne, std::min(riga.size(), kColonne));
        for (qsizetype k = 0; k < riga.celle().size(); ++k) {
            const CellaEstratto &c = riga.celle()[k];
            const QStringView t = estrattoTrimVista(c.testo);
            const bool codiceValuta =
                t.size() == 3 && std::all_of(t.begin(), t.end(), [](QChar ch) { return ch.isUpper(); });
            if (c.numero || c.data || t.size() < 3 || codiceValuta || !estrattoHaLettere(t) || estrattoVerso(c) != 0 ||
                estrattoCodice(t) || !estrattoSoloTesto(c) || EstrattoContoImportService::rigaSaldo(c.testo))
                continue;
            const int j = riga.colonna(k);
            const auto it = testuali.constFind(j);
            if (it == testuali.cend())
                testuali.insert(j, t.toString());
            else if (*it != t)
                diverse << j;
            ++volte[j];
        }
        if (forma.isEmpty() && std::any_of(riga.celle().begin(), riga.celle().end(), [](const CellaEstratto &c) {
                return estrattoDataCella(c, true, true).has_value();
            }))
            forma = estrattoForma(riga);
        if (lettura.prime.size() < 6) {
            QStringList celle;
            for (int j = 0; j < std::min(riga.size(), kColonne); ++j) {
                const CellaEstratto *c = riga.cella(j);
                celle << (c ? estrattoPropria(estrattoTestoCella(*c)) : QString());
            }
            lettura.prime << celle;
        }
    }
    lettura.intestazione = posHeader >= 0;
    if (posHeader >= 0) {
        QStringList chiave = nomiHeader;
        while (!chiave.isEmpty() && chiave.last().isEmpty())
            chiave.removeLast();
        lettura.chiave = QStringLiteral("h:") + chiave.join(QLatin1Char('|')).toLower();
    } else {
        lettura.chiave = forma.isEmpty() ? QStringLiteral("n:%1").arg(nColonne) : forma;
    }
    for (int j = 0; j < nColonne; ++j) {
        const QString nome = nomiHeader.value(j);
        lettura.colonne << (nome.isEmpty() ? QStringLiteral("Colonna %1").arg(j + 1) : nome);
    }
    const auto sceltaTrovata = scelte.constFind(lettura.chiave);
    const SceltaLettura *scelta =
        sceltaTrovata != scelte.cend() && !sceltaTrovata->ruoli.isEmpty() ? &*sceltaTrovata : nullptr;
    const auto ruoloScelto = [scelta](RuoloColonna ruolo) {
        QList<int> out;
        for (int j = 0; scelta && j < scelta->ruoli.size(); ++j)
            if (scelta->ruoli[j] == ruolo)
                out << j;
        return out;
    };

    const EstrattoNomi nomiData = estrattoNomi(parole);
    QSet<int> colonneData = nomiData.date;
    int colData = nomiData.data;
    if (scelta) {
        const QList<int> date = ruoloScelto(RuoloColonna::data);
        colData = date.value(0, -1);
        colonneData = QSet<int>(date.begin(), date.end());
    }
    // Without a header, the date column is the one holding the most dates
    // (yyyymmdd too), the leftmost among equals.
    if (colData < 0) {
        QList<int> date(kColonne, 0);
        for (qsizetype r = primaDati; r < std::min<qsizetype>(primaDati + 200, righe.size()); ++r) {
            const RigaEstrattoConto &riga = righe[r];
            for (qsizetype k = 0; k < riga.celle().size(); ++k)
                if (const int j = riga.colonna(k);
                    j < kColonne && !nomiData.saldi.contains(j) && estrattoDataCella(riga.celle()[k], true, true))
                    ++date[j];
        }
        for (int j = 0; j < kColonne; ++j)
            if (date[j] > 0 && (colData < 0 || date[j] > date[colData]))
                colData = j;
        if (colData >= 0)
            colonneData << colData;
    }

    // One look at every data row before reading them: the direction column,
    // the order of day and month and, when the header names no money
    // column, what each column holds.
    // A direction column (D/A, Af/Bij, S/H, Addebito/Accredito, + and -):
    // every filled cell of the data rows is one of those values; a column
    // stops counting at its first other value.
    QList<int> pieni(kColonne, 0);
    QList<bool> escluse(kColonne, false);
    QList<int> segni(kColonne, 0); // 1 a word, 2 a "+", 4 a "-"
    if (colData >= 0 && colData < kColonne)
        escluse[colData] = true;
    EstrattoOrdine ordine;
    const bool soldiNominati = !scelta && (nomiData.importo >= 0 || nomiData.accrediti >= 0 || nomiData.addebiti >= 0);
    EstrattoColonnaImporto contenuto;
    for (qsizetype r = primaDati; r < righe.size(); ++r) {
        const RigaEstrattoConto &riga = righe[r];
        for (qsizetype k = 0; k < riga.celle().size(); ++k) {
            const int j = riga.colonna(k);
            if (j >= kColonne || escluse[j])
                continue;
            const CellaEstratto &c = riga.celle()[k];
            if (!c.numero && !c.data && estrattoTrimVista(c.testo).isEmpty())
                continue;
            ++pieni[j];
            const int verso = estrattoVerso(c);
            escluse[j] = verso == 0;
            if (verso != 0) {
                const QStringView t = estrattoTrimVista(c.testo);
                segni[j] |= t == u"+" ? 2 : t == u"-" ? 4 : 1;
            }
        }
        const int colonnaData = estrattoColonnaData(riga, colData);
        if (const CellaEstratto *c = riga.cella(colonnaData); c && !c->data && !c->numero)
            ordine.nota(estrattoTrimVista(c->testo));
        // Only a row with a date is noted: the words are looked at only there.
        if (!soldiNominati && !scelta && colonnaData >= 0 && !estrattoRigaFuori(riga))
            contenuto.nota(riga, colonnaData);
    }
    int colVerso = -1;
    // A column of signs alone needs both: a column of dashes is no direction.
    for (int j = 0; j < kColonne && colVerso < 0; ++j)
        if (!escluse[j] && pieni[j] > 0 && ((segni[j] & 1) || segni[j] == 6))
            colVerso = j;
    const bool giornoPrima = ordine.giornoPrima();

    QSet<int> nonImporto;
    if (colVerso >= 0)
        nonImporto << colVerso;
    const EstrattoNomi nomi = estrattoNomi(parole, nonImporto);
    int colAccrediti = nomi.accrediti;
    int colAddebiti = nomi.addebiti;
    // Among the columns named by an amount word, the first that holds money
    // that is not 0: "Shipping and Handling Amount", all 0,00, is not it.
    int colImporto = -1;
    for (qsizetype i = 0; !scelta && i < nomi.importi.size() && colImporto < 0; ++i)
        for (qsizetype r = primaDati; r < righe.size(); ++r)
            if (const CellaEstratto *c = righe[r].cella(nomi.importi[i])) {
                if (const auto v = estrattoImportoCella(*c); v && v->valore != 0) {
                    colImporto = nomi.importi[i];
                    break;
                }
            }
    QSet<int> nonDescrizione = colonneData + nonImporto + nomi.saldi;
    for (const int j : {colAccrediti, colAddebiti, colImporto})
        if (j >= 0)
            nonDescrizione << j;
    QList<int> colDescrizioni = estrattoColonneDescrizione(parole, nonDescrizione);
    for (const int j : colDescrizioni)
        nonDescrizione << j;
    const int colStato = estrattoIndice(parole, kEstrattoChiaviStato, nonDescrizione);
    const int colNome = estrattoIndice(parole, kEstrattoChiaviNome, nonDescrizione + QSet<int>{colStato});
    if (colDescrizioni.isEmpty() && colNome < 0 && !scelta) {
        QSet<int> fuori = colonneData + nonImporto + nomi.saldi;
        for (const int j : {colAccrediti, colAddebiti, colImporto, colStato})
            fuori << j;
        for (auto it = testuali.cbegin(); it != testuali.cend(); ++it)
            if (!fuori.contains(it.key()) && (diverse.contains(it.key()) || volte.value(it.key()) == 1))
                colDescrizioni << it.key();
        std::sort(colDescrizioni.begin(), colDescrizioni.end());
    }

    // What the file leaves unsaid, asked before anything is paired.
    QString daChiedere;
    bool coppiaTaciuta = false;
    if (scelta) {
        colImporto = ruoloScelto(RuoloColonna::importo).value(0, -1);
        colAccrediti = ruoloScelto(RuoloColonna::entrate).value(0, -1);
        colAddebiti = ruoloScelto(RuoloColonna::uscite).value(0, -1);
        colDescrizioni = ruoloScelto(RuoloColonna::descrizione);
        if (colVerso >= 0 && scelta->ruoli.value(colVerso) != RuoloColonna::ignora)
            colVerso = -1;
    } else if (colImporto < 0 && colAccrediti < 0 && colAddebiti < 0) {
        // No money column named: the columns are told from what they hold,
        // and a file where nothing holds money is refused rather than read
        // with a guessed amount.
        if (soldiNominati)
            for (qsizetype r = primaDati; r < righe.size(); ++r)
                if (const int colonnaData = estrattoColonnaData(righe[r], colData);
                    colonnaData >= 0 && !estrattoRigaFuori(righe[r]))
                    contenuto.nota(righe[r], colonnaData);
        const QSet<int> fuori = colonneData + nonImporto + nomi.saldi;
        const QList<int> soldi = contenuto.soldi(fuori);
        colImporto = contenuto.scegli(fuori);
        if (soldi.size() >= 2) {
            // Two columns of money: a pair when a row fills one or the other.
            qsizetype entrambe = 0;
            qsizetype una = 0;
            for (qsizetype r = primaDati; r < righe.size(); ++r) {
                const RigaEstrattoConto &riga = righe[r];
                const auto piena = [&riga](int j) {
                    const CellaEstratto *c = riga.cella(j);
                    const auto v = c ? estrattoImportoCella(*c) : std::nullopt;
                    return v && v->valore != 0;
                };
                const bool a = piena(soldi[0]);
                const bool b = piena(soldi[1]);
                entrambe += a && b ? 1 : 0;
                una += a || b ? 1 : 0;
            }
            if (una > 0 && entrambe * 20 <= una) {
                colImporto = -1;
                colAccrediti = soldi[0];
                colAddebiti = soldi[1];
                coppiaTaciuta = true;
                daChiedere = QStringLiteral("Il file ha due colonne di importi e non dice quale sia delle entrate e "
                                            "quale delle uscite.");
            } else {
                if (colImporto < 0)
                    colImporto = soldi[0];
                daChiedere = QStringLiteral("Più colonne del file contengono importi e nessuna si chiama "
                                            "«Importo»: non so quale sia l'importo dei movimenti.");
            }
        } else if (soldi.size() == 1 && colImporto < 0) {
            colImporto = soldi[0];
        }
        if (colImporto < 0 && colAccrediti < 0 && contenuto.conData() > 0)
            throw EstrattoContoErrore(QStringLiteral(
                "nel file manca la colonna degli importi: nessuna colonna si chiama \"Importo\", \"Dare\" o "
                "\"Avere\" e nessuna contiene cifre con i decimali. Scarica dalla banca il file dei movimenti con "
                "l'intestazione delle colonne."));
    }

    // Counted here, put in the result once: a file may have millions of rows.
    int saldi = 0;
    int inAttesa = 0;
    int rifiutate = 0;
    int senzaData = 0;
    int senzaImporto = 0;
    qsizetype meno = 0;       // amounts with a minus written
    qsizetype senzaSegno = 0; // amounts with no sign and no direction
    qsizetype conVerso = 0;   // signs told by the direction column
    bool dopoMovimento = false;
    const bool uscite = scelta && scelta->senzaSegnoUscite;
    for (qsizetype r = primaDati; r < righe.size(); ++r) {
        const RigaEstrattoConto &riga = righe[r];
        bool attesa = false;
        bool saldo = false;
        bool rifiutata = false;
        for (qsizetype k = 0; k < riga.celle().size(); ++k) {
            const int j = riga.colonna(k);
            const CellaEstratto &c = riga.celle()[k];
            if (c.numero || c.data || !estrattoParoleFuoriPossibili(c.testo))
                continue;
            attesa = attesa || EstrattoContoImportService::inAttesa(c.testo, j == colStato);
            rifiutata = rifiutata || EstrattoContoImportService::nonApprovata(c.testo, j == colStato);
            saldo = saldo || EstrattoContoImportService::rigaSaldo(c.testo);
        }
        if (attesa || saldo || rifiutata) {
            ++(rifiutata ? rifiutate : attesa ? inAttesa : saldi);
            dopoMovimento = false;
            continue;
        }

        std::optional<QDate> data;
        if (colData >= 0) {
            if (const CellaEstratto *c = riga.cella(colData))
                data = estrattoDataCella(*c, giornoPrima, true);
        }
        if (!data) {
            // A line of text under a movement: the rest of its description.
            if (dopoMovimento && std::all_of(riga.celle().begin(), riga.celle().end(), estrattoSoloTesto)) {
                QStringList parti;
                for (const int j : colDescrizioni)
                    if (const CellaEstratto *c = riga.cella(j); c && !estrattoTestoCella(*c).isEmpty())
                        parti << estrattoTestoCella(*c);
                if (parti.isEmpty())
                    for (const CellaEstratto &c : riga.celle())
                        if (!estrattoTestoCella(c).isEmpty())
                            parti << estrattoTestoCella(c);
                MovimentoBancario &ultimo = out.movimenti.last();
                ultimo.descrizione =
                    estrattoPropria((ultimo.descrizione + QLatin1Char(' ') + parti.join(QLatin1Char(' '))).trimmed());
                continue;
            }
            ++senzaData;
            dopoMovimento = false;
            continue;
        }

        std::optional<EstrattoImporto> importo;
        bool daCoppia = false;
        if (const CellaEstratto *c = riga.cella(colImporto))
            importo = estrattoImportoCella(*c);
        if (!importo || importo->valore == 0) {
            const auto leggi = [&](int j) {
                const CellaEstratto *c = riga.cella(j);
                const auto v = c ? estrattoImportoCella(*c) : std::nullopt;
                return v ? v->valore : 0.0;
            };
            const double accredito = leggi(colAccrediti);
            const double addebito = leggi(colAddebiti);
            if (accredito != 0 || addebito != 0) {
                importo = EstrattoImporto{std::abs(accredito) - std::abs(addebito), true};
                daCoppia = true;
            }
        }
        if (!importo || importo->valore == 0) {
            ++senzaImporto;
            dopoMovimento = false;
            continue;
        }
        double valore = importo->valore;
        if (!daCoppia) {
            const CellaEstratto *v = riga.cella(colVerso);
            const int verso = v ? estrattoVerso(*v) : 0;
            if (valore < 0) {
                ++meno;
                // Unsigned amounts said to be money out: a minus is the other
                // way (a card's payments beside its charges).
                if (uscite)
                    valore = -valore;
            } else if (importo->segnoScritto) {
                // "+12,50": money in, as written.
            } else if (verso != 0) {
                valore = verso * std::abs(valore);
                ++conVerso;
            } else {
                ++senzaSegno;
                if (uscite)
                    valore = -valore;
            }
        }

        QString descrizione;
        if (!colDescrizioni.isEmpty()) {
            QStringList testi;
            for (const int j : colDescrizioni)
                if (const CellaEstratto *c = riga.cella(j))
                    testi << estrattoTestoCella(*c);
            descrizione = colDescrizioni.size() == 1 ? testi.value(0) : estrattoUnisci(testi);
        }
        if (descrizione.isEmpty() && colNome >= 0)
            if (const CellaEstratto *c = riga.cella(colNome))
                descrizione = estrattoTestoCella(*c);
        if (descrizione.isEmpty() && colDescrizioni.isEmpty() && colNome < 0) {
            QSet<int> esclusi = colonneData;
            for (const int j : {colData, colImporto, colVerso, colAccrediti, colAddebiti})
                if (j >= 0)
                    esclusi << j;
            descrizione = EstrattoContoImportService::descrizioneFallback(riga, esclusi);
        }
        out.movimenti << MovimentoBancario{*data, valore, estrattoPropria(std::move(descrizione))};
        dopoMovimento = true;
    }
    for (const auto &[motivo, quante] :
         {std::pair{ScartoEstratto::saldo, saldi}, std::pair{ScartoEstratto::inAttesa, inAttesa},
          std::pair{ScartoEstratto::nonApprovata, rifiutate}, std::pair{ScartoEstratto::senzaData, senzaData},
          std::pair{ScartoEstratto::senzaImporto, senzaImporto}})
        if (quante > 0)
            out.scartati[motivo] = quante;

    // How the file was read, and what it leaves unsaid.
    if (scelta) {
        lettura.segno = SegnoLettura::scelto;
        lettura.sceltaUtente = true;
        lettura.senzaSegnoUscite = scelta->senzaSegnoUscite;
    } else if (colImporto < 0) {
        lettura.segno = SegnoLettura::coppia;
    } else if (meno == 0 && senzaSegno > 0) {
        // Every amount without a sign and no direction on some of them: money
        // in or out is not said (a card's charges, a list of payments).
        lettura.segno = SegnoLettura::taciuto;
        if (daChiedere.isEmpty())
            daChiedere = QStringLiteral("Gli importi del file non hanno segno e il file non dice se sono entrate o "
                                        "uscite.");
    } else {
        lettura.segno = conVerso > 0 ? SegnoLettura::verso : SegnoLettura::scritto;
    }
    if (coppiaTaciuta && !scelta)
        lettura.segno = SegnoLettura::taciuto;
    lettura.daChiedere = daChiedere;
    lettura.colonnaVerso = colVerso < nColonne ? colVerso : -1;
    lettura.ruoli = QList<RuoloColonna>(nColonne, RuoloColonna::ignora);
    const auto imposta = [&lettura](int j, RuoloColonna ruolo) {
        if (j >= 0 && j < lettura.ruoli.size())
            lettura.ruoli[j] = ruolo;
    };
    imposta(colData, RuoloColonna::data);
    imposta(colImporto, RuoloColonna::importo);
    imposta(colAccrediti, RuoloColonna::entrate);
    imposta(colAddebiti, RuoloColonna::uscite);
    for (const int j : colDescrizioni)
        imposta(j, RuoloColonna::descrizione);
    return out;
}

// The separators of a full row: the most on one of the first five lines.
int estrattoSeparatoriRiga(const QString &testo, QChar separatore)
{
    qsizetype massimo = 0;
    int viste = 0;
    EstrattoLinee linee{testo};
    for (QStringView l; viste < 5 && linee.prossima(l);) {
        if (estrattoTrimVista(l).isEmpty())
            continue;
        ++viste;
        massimo = std::max(massimo, l.count(separatore));
    }
    return int(std::min<qsizetype>(massimo, EstrattoContoImportService::kMaxLarghezza));
}

// The text of a file: QIF, or delimited text split into the table above.
EstrattoConto estrattoLeggiTesto(QString testo, const EstrattoContoImportService::Scelte &scelte)
{
    if (EstrattoContoImportService::isQif(testo))
        return EstrattoContoImportService::parseQif(testo);
    QStringList prime;
    EstrattoLinee linee{testo};
    for (QStringView l; prime.size() < 5 && linee.prossima(l);)
        if (!estrattoTrimVista(l).isEmpty())
            prime << l.toString();
    if (prime.isEmpty())
        return {};
    const QChar separatore = EstrattoContoImportService::rilevaSeparatore(prime);
    const int separatoriRiga = estrattoSeparatoriRiga(testo, separatore);
    const EstrattoTabellaTesto tabella(std::move(testo), separatore, separatoriRiga);
    EstrattoConto out = estrattoLeggiRighe(tabella, scelte);
    out.riparate = tabella.riparate();
    return out;
}

} // namespace

// ---- values ------------------------------------------------------------------

EstrattoContoErrore::EstrattoContoErrore(QString messaggio)
    : m_messaggio(std::move(messaggio)), m_what(m_messaggio.toStdString())
{
}

QString EstrattoConto::avviso() const
{
    QStringList fuori;
    const auto conta = [&](ScartoEstratto motivo, const char *una, const char *piu) {
        const int n = scartatiPer(motivo);
        if (n > 0)
            fuori << QString::number(n) + QLatin1Char(' ') + QString::fromUtf8(n == 1 ? una : piu);
    };
    conta(ScartoEstratto::saldo, "saldo", "saldi");
    conta(ScartoEstratto::inAttesa, "in attesa", "in attesa");
    conta(ScartoEstratto::nonApprovata, "non approvata", "non approvate");
    conta(ScartoEstratto::senzaData, "senza data", "senza data");
    conta(ScartoEstratto::senzaImporto, "senza importo", "senza importo");
    conta(ScartoEstratto::altroConto, "di un altro conto", "di altri conti");
    QStringList parti;
    if (!fuori.isEmpty())
        parti << QStringLiteral("Righe lasciate fuori: ") + fuori.join(QStringLiteral(", "));
    if (riparate == 1)
        parti << QStringLiteral("1 riga con una virgoletta non chiusa letta fino a fine riga");
    else if (riparate > 1)
        parti << QStringLiteral("%1 righe con una virgoletta non chiusa lette fino a fine riga").arg(riparate);
    return parti.join(QStringLiteral("; "));
}

namespace {
const std::pair<RuoloColonna, const char *> kEstrattoRuoli[] = {
    {RuoloColonna::ignora, "ignora"},   {RuoloColonna::data, "data"},     {RuoloColonna::importo, "importo"},
    {RuoloColonna::entrate, "entrate"}, {RuoloColonna::uscite, "uscite"}, {RuoloColonna::descrizione, "descrizione"}};
} // namespace

QString SceltaLettura::json() const
{
    QJsonArray r;
    for (const RuoloColonna ruolo : ruoli)
        for (const auto &[valore, nome] : kEstrattoRuoli)
            if (valore == ruolo)
                r.append(QString::fromLatin1(nome));
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("ruoli"), r}, {QStringLiteral("senzaSegnoUscite"), senzaSegnoUscite}})
            .toJson(QJsonDocument::Compact));
}

std::optional<SceltaLettura> SceltaLettura::daJson(const QString &testo)
{
    const QJsonDocument d = QJsonDocument::fromJson(testo.toUtf8());
    if (!d.isObject())
        return std::nullopt;
    SceltaLettura s;
    for (const QJsonValue &v : d.object().value(QStringLiteral("ruoli")).toArray()) {
        const auto it = std::find_if(std::begin(kEstrattoRuoli), std::end(kEstrattoRuoli),
                                     [&v](const auto &r) { return v.toString() == QLatin1String(r.second); });
        if (it == std::end(kEstrattoRuoli))
            return std::nullopt;
        s.ruoli << it->first;
    }
    if (s.ruoli.isEmpty() || s.ruoli.size() > EstrattoContoImportService::kColonneLette)
        return std::nullopt;
    s.senzaSegnoUscite = d.object().value(QStringLiteral("senzaSegnoUscite")).toBool();
    return s;
}

QString LetturaEstratto::nomeRuolo(RuoloColonna r)
{
    switch (r) {
    case RuoloColonna::data:
        return QStringLiteral("Data");
    case RuoloColonna::importo:
        return QStringLiteral("Importo");
    case RuoloColonna::entrate:
        return QStringLiteral("Entrate");
    case RuoloColonna::uscite:
        return QStringLiteral("Uscite");
    case RuoloColonna::descrizione:
        return QStringLiteral("Descrizione");
    case RuoloColonna::ignora:
        break;
    }
    return QStringLiteral("Ignora");
}

QString LetturaEstratto::testoSegno() const
{
    switch (segno) {
    case SegnoLettura::scritto:
        return QStringLiteral("scritto negli importi, come dice il file");
    case SegnoLettura::coppia:
        return QStringLiteral("dalle colonne delle entrate e delle uscite, come dice il file");
    case SegnoLettura::verso:
        return QStringLiteral("dalla colonna «%1» (addebito o accredito), come dice il file")
            .arg(colonne.value(colonnaVerso));
    case SegnoLettura::scelto:
        return senzaSegnoUscite ? QStringLiteral("come hai scelto tu, gli importi senza segno sono uscite")
                                : QStringLiteral("come hai scelto tu, gli importi senza segno sono entrate");
    case SegnoLettura::taciuto:
        break;
    }
    return QStringLiteral("il file non lo dice");
}

QString LetturaEstratto::descrizione() const
{
    if (qif())
        return QStringLiteral("File QIF: data, importo con il suo segno, beneficiario e nota di ogni movimento.");
    QStringList parti;
    for (const RuoloColonna ruolo : {RuoloColonna::data, RuoloColonna::importo, RuoloColonna::entrate,
                                     RuoloColonna::uscite, RuoloColonna::descrizione}) {
        QStringList nomi;
        for (int j = 0; j < ruoli.size(); ++j)
            if (ruoli[j] == ruolo)
                nomi << QStringLiteral("«") + colonne.value(j) + QStringLiteral("»");
        if (!nomi.isEmpty())
            parti << nomeRuolo(ruolo) + QStringLiteral(" da ") + nomi.join(QStringLiteral(" + "));
    }
    QString t = parti.join(QStringLiteral(" · ")) + QStringLiteral(". Segno: ") + testoSegno() + QLatin1Char('.');
    if (!intestazione)
        t = QStringLiteral("Senza intestazione. ") + t;
    return t;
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

RigaEstrattoConto::RigaEstrattoConto(std::initializer_list<CellaEstratto> celle)
{
    int j = 0;
    for (const CellaEstratto &c : celle)
        imposta(j++, c);
}

void RigaEstrattoConto::imposta(int colonna, CellaEstratto cella)
{
    m_larghezza = std::max(m_larghezza, colonna + 1);
    // Dense while the cells come one column after the other.
    if (m_colonne.isEmpty() && colonna == m_celle.size()) {
        m_celle.append(std::move(cella));
        return;
    }
    if (m_colonne.isEmpty()) {
        m_colonne.reserve(m_celle.size() + 1);
        for (int j = 0; j < m_celle.size(); ++j)
            m_colonne.append(j);
    }
    // Cells come left to right; a later one at a held column replaces it.
    if (m_colonne.isEmpty() || m_colonne.last() < colonna) {
        m_colonne.append(colonna);
        m_celle.append(std::move(cella));
        return;
    }
    const auto it = std::lower_bound(m_colonne.begin(), m_colonne.end(), colonna);
    const qsizetype i = it - m_colonne.begin();
    if (it != m_colonne.end() && *it == colonna) {
        m_celle[i] = std::move(cella);
        return;
    }
    m_colonne.insert(i, colonna);
    m_celle.insert(i, std::move(cella));
}

const CellaEstratto *RigaEstrattoConto::cella(int colonna) const
{
    static const CellaEstratto kVuota;
    if (colonna < 0 || colonna >= m_larghezza)
        return nullptr;
    if (m_colonne.isEmpty())
        return colonna < m_celle.size() ? &m_celle[colonna] : &kVuota;
    const auto it = std::lower_bound(m_colonne.begin(), m_colonne.end(), colonna);
    return it != m_colonne.end() && *it == colonna ? &m_celle[it - m_colonne.begin()] : &kVuota;
}

// ---- the service ---------------------------------------------------------------

EstrattoContoImportService &EstrattoContoImportService::instance()
{
    static EstrattoContoImportService s;
    return s;
}

QCoro::Task<std::optional<EstrattoConto>> EstrattoContoImportService::importaDaFile() const
{
    const std::optional<QByteArray> bytes = co_await scegliFile();
    if (!bytes)
        co_return std::nullopt;
    co_return co_await leggiInDisparte(*bytes);
}

QCoro::Task<std::optional<QByteArray>> EstrattoContoImportService::scegliFile() const
{
    const QStringList estensioni{QStringLiteral("csv"), QStringLiteral("txt"), QStringLiteral("tsv"),
                                 QStringLiteral("qif"), QStringLiteral("xlsx")};
    const std::optional<PickedFile> file =
        co_await Platform::fileDialogs().pickFile(QStringLiteral("Scegli l'estratto conto"), estensioni);
    if (!file)
        co_return std::nullopt;
    co_return file->bytes;
}

namespace {
// What the worker hands back: the statement, or the message of a file that
// cannot be read.
using EsitoLettura = std::variant<EstrattoConto, QString>;

QCoro::Task<EsitoLettura> estrattoAttendi(QFuture<EsitoLettura> futuro)
{
    const EsitoLettura esito = co_await futuro;
    co_return esito;
}
} // namespace

QCoro::Task<EstrattoConto> EstrattoContoImportService::leggiInDisparte(QByteArray bytes, Scelte scelte)
{
    XlsxReader::prepara();
    auto promessa = std::make_shared<QPromise<EsitoLettura>>();
    QFuture<EsitoLettura> futuro = promessa->future();
    promessa->start();
    QThreadPool::globalInstance()->start([promessa, bytes = std::move(bytes), scelte = std::move(scelte)] {
        try {
            promessa->addResult(EsitoLettura(parseBytes(bytes, scelte)));
        } catch (const EstrattoContoErrore &e) {
            promessa->addResult(EsitoLettura(e.messaggio()));
        } catch (const std::bad_alloc &) {
            promessa->addResult(EsitoLettura(
                QStringLiteral("il file è troppo grande da leggere con la memoria libera. Scarica dalla banca un "
                               "periodo più breve.")));
        } catch (const std::exception &) {
            promessa->addResult(EsitoLettura(QStringLiteral("il file non si può leggere.")));
        }
        promessa->finish();
    });
    EsitoLettura esito = co_await estrattoAttendi(futuro);
    if (const QString *errore = std::get_if<QString>(&esito))
        throw EstrattoContoErrore(*errore);
    co_return std::move(std::get<EstrattoConto>(esito));
}

EstrattoConto EstrattoContoImportService::parseBytes(const QByteArray &bytes, const Scelte &scelte)
{
    if (bytes.size() > kMaxByte)
        throw EstrattoContoErrore(QStringLiteral("il file supera i 20 MB. Scarica dalla banca un periodo più breve."));
    if (bytes.startsWith(QByteArrayLiteral("PK\x03\x04"))) {
        return parseRighe(XlsxReader::primoFoglio(bytes), scelte);
    }
    if (bytes.startsWith(QByteArrayLiteral("\xD0\xCF\x11\xE0")))
        throw EstrattoContoErrore(QStringLiteral(
            "è un file Excel del vecchio formato (.xls) o protetto da password. Aprilo e salvalo come .xlsx "
            "senza password o come CSV, poi riprova."));
    return estrattoLeggiTesto(_decodifica(bytes), scelte);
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
    return Windows1252::decodifica(bytes);
}

QString EstrattoContoImportService::trim(const QString &s)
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

EstrattoConto EstrattoContoImportService::parseText(const QString &testo, const Scelte &scelte)
{
    return estrattoLeggiTesto(testo, scelte);
}

bool EstrattoContoImportService::_isQif(const QString &testo)
{
    const QStringView inizio = estrattoTrimVista(QStringView(testo).left(4096));
    if (inizio.startsWith(u"!Type:") || inizio.startsWith(u"!type:") ||
        inizio.startsWith(u"!Account", Qt::CaseInsensitive) || inizio.startsWith(u"!Option:", Qt::CaseInsensitive))
        return true;
    bool d = false;
    bool t = false;
    EstrattoLinee linee{testo};
    QStringView riga;
    for (int i = 0; i < 30 && linee.prossima(riga); ++i) {
        d = d || riga.startsWith(QLatin1Char('D'));
        t = t || riga.startsWith(QLatin1Char('T')) || riga.startsWith(QLatin1Char('U'));
    }
    return d && t && (testo.contains(QStringLiteral("\n^")) || testo.contains(QStringLiteral("^\n")));
}

bool EstrattoContoImportService::_qifDayFirst(const QStringList &date)
{
    EstrattoOrdine o;
    for (QString v : date)
        o.nota(trim(v.replace(QLatin1Char('\''), QLatin1Char('/'))));
    return o.giornoPrima();
}

std::optional<QDate> EstrattoContoImportService::_parseDataQif(const QString &valore, bool giornoPrima)
{
    QString v = valore;
    // Quicken marks the years from 2000 with an apostrophe ("2/14'20"); a
    // year of two digits after a slash is of the 1900s ("01/17/95").
    const bool duemila = v.contains(QLatin1Char('\''));
    v = trim(v.replace(QLatin1Char('\''), QLatin1Char('/')));
    int a = 0;
    int b = 0;
    int c = 0;
    if (!estrattoDataQif(v, a, b, c))
        return _parseData(v, true);
    if (c <= 99)
        c += duemila ? 2000 : 1900;
    const QDate d = giornoPrima ? estrattoData(c, b, a) : estrattoData(c, a, b);
    if (!d.isValid())
        return std::nullopt;
    return d;
}

EstrattoConto EstrattoContoImportService::_parseQif(const QString &testo)
{
    static const QSet<QString> kTipiBanca{QStringLiteral("bank"), QStringLiteral("cash"), QStringLiteral("ccard"),
                                          QStringLiteral("oth a"), QStringLiteral("oth l")};
    // Which blocks are bank accounts: a file without headers is one.
    const auto bancario = [](QStringView intestazione, bool prima) -> bool {
        const QString h = intestazione.mid(1).trimmed().toString().toLower();
        if (h.startsWith(QStringLiteral("type:")))
            return kTipiBanca.contains(h.mid(5).trimmed());
        if (h.startsWith(QStringLiteral("account")))
            return false;
        return prima;
    };

    // Day and month order from the dates of the bank blocks only.
    EstrattoOrdine ordine;
    bool inBanca = true;
    {
        EstrattoLinee linee{testo};
        for (QStringView r; linee.prossima(r);) {
            const QStringView l = estrattoTrimVista(r);
            if (l.startsWith(QLatin1Char('!'))) {
                inBanca = bancario(l, inBanca);
            } else if (inBanca && l.startsWith(QLatin1Char('D'))) {
                const QStringView v = estrattoTrimVista(l.sliced(1));
                if (v.contains(QLatin1Char('\'')))
                    ordine.nota(trim(v.toString().replace(QLatin1Char('\''), QLatin1Char('/'))));
                else
                    ordine.nota(v);
            }
        }
    }
    const bool giornoPrima = ordine.giornoPrima();

    EstrattoConto out;
    struct Record {
        bool usato = false;
        std::optional<QDate> data;
        std::optional<double> importo;
        QString beneficiario;
        QString memo;
        bool divisa = false; // past the first split line: its lines are the split's
    } rec;
    inBanca = true;
    // Inside an "!Account" list: records that name accounts, no movements.
    bool inConti = false;
    const auto chiudi = [&] {
        if (rec.usato && !inConti) {
            if (!inBanca)
                ++out.scartati[ScartoEstratto::altroConto];
            else if (!rec.data)
                ++out.scartati[ScartoEstratto::senzaData];
            else if (!rec.importo || *rec.importo == 0)
                ++out.scartati[ScartoEstratto::senzaImporto];
            else if (rigaSaldo(rec.beneficiario) || (rec.beneficiario.isEmpty() && rigaSaldo(rec.memo)))
                // "POpening Balance" with the account itself as category.
                ++out.scartati[ScartoEstratto::saldo];
            else {
                QStringList parti;
                for (const QString &p : {rec.beneficiario, rec.memo})
                    if (!trim(p).isEmpty())
                        parti << trim(p).simplified();
                out.movimenti << MovimentoBancario{*rec.data, *rec.importo, parti.join(QStringLiteral(" · "))};
            }
        }
        rec = Record();
    };
    EstrattoLinee linee{testo};
    for (QStringView r; linee.prossima(r);) {
        const QStringView l = estrattoTrimVista(r);
        if (l.isEmpty())
            continue;
        const QChar codice = l[0];
        if (codice == QLatin1Char('!')) {
            chiudi();
            inBanca = bancario(l, inBanca);
            inConti = l.mid(1).trimmed().startsWith(u"account", Qt::CaseInsensitive);
            continue;
        }
        if (codice == QLatin1Char('^')) {
            chiudi();
            continue;
        }
        rec.usato = true;
        const QStringView valore = estrattoTrimVista(l.sliced(1));
        if (codice == QLatin1Char('S')) {
            rec.divisa = true;
        } else if (codice == QLatin1Char('D')) {
            if (!rec.divisa)
                rec.data = _parseDataQif(valore.toString(), giornoPrima);
        } else if (codice == QLatin1Char('T') || codice == QLatin1Char('U')) {
            rec.importo = _parseNum(valore.toString());
        } else if (codice == QLatin1Char('P')) {
            rec.beneficiario = valore.toString();
        } else if (codice == QLatin1Char('M')) {
            // A memo over several lines: the later lines go on from the first.
            rec.memo = rec.memo.isEmpty() ? valore.toString() : rec.memo + QLatin1Char(' ') + valore.toString();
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

QList<RigaEstrattoConto> EstrattoContoImportService::_splitCsv(const QString &testo, QChar separatore)
{
    const EstrattoTabellaTesto tabella(testo, separatore, estrattoSeparatoriRiga(testo, separatore));
    QList<RigaEstrattoConto> out;
    for (qsizetype r = 0; r < tabella.size(); ++r) {
        const RigaEstrattoConto &riga = tabella[r];
        RigaEstrattoConto copia;
        for (qsizetype k = 0; k < riga.celle().size(); ++k)
            copia.imposta(riga.colonna(k), CellaEstratto(estrattoPropria(riga.celle()[k].testo)));
        out << copia;
    }
    return out;
}

int EstrattoContoImportService::_trovaHeader(const QList<RigaEstrattoConto> &righe)
{
    return estrattoTrovaHeader(righe).riga;
}

int EstrattoContoImportService::_indexWhereAny(const QStringList &header, const QStringList &chiavi,
                                               const QSet<int> &esclusi)
{
    QList<QStringList> parole;
    for (const QString &h : header)
        parole << estrattoParole(h);
    return estrattoIndice(parole, chiavi, esclusi);
}

std::optional<QDate> EstrattoContoImportService::_parseData(const QString &testo, bool giornoPrima)
{
    const QStringView t = estrattoTrimVista(testo);
    if (t.isEmpty())
        return std::nullopt;
    // A month name first ("Oct 12, 2023"): only when the first word is one.
    if (t[0].isLetter()) {
        qsizetype fine = 0;
        while (fine < t.size() && fine < 12 && t[fine].isLetter())
            ++fine;
        const QStringView parola = t.first(fine);
        const bool ascii = std::all_of(parola.begin(), parola.end(), [](QChar c) { return c.unicode() < 128; });
        if (fine < 3 || (ascii ? estrattoMese(parola) : estrattoMese(estrattoSenzaAccenti(parola))) == 0)
            return std::nullopt;
        const auto n = estrattoReMesePrima().match(estrattoSenzaAccenti(t));
        if (!n.hasMatch())
            return std::nullopt;
        const QDate d = estrattoData(n.captured(3).toInt(), estrattoMese(n.captured(1)), n.captured(2).toInt());
        return d.isValid() ? std::optional<QDate>(d) : std::nullopt;
    }
    // Every other date shape starts with a digit.
    if (t[0].unicode() < '0' || t[0].unicode() > '9')
        return std::nullopt;
    QDate d;
    int a = 0;
    int b = 0;
    int c = 0;
    if (estrattoDmy(t, a, b, c)) {
        d = giornoPrima ? estrattoData(c, b, a) : estrattoData(c, a, b);
    } else if (estrattoYmd(t, a, b, c)) {
        d = estrattoData(a, b, c);
    } else if (estrattoHaLettere(t)) {
        if (const auto n = estrattoReMese().match(estrattoSenzaAccenti(t)); n.hasMatch()) {
            const int mese = estrattoMese(n.captured(2));
            if (mese > 0)
                d = estrattoData(n.captured(3).toInt(), mese, n.captured(1).toInt());
        }
    }
    if (!d.isValid())
        return std::nullopt;
    return d;
}

bool EstrattoContoImportService::sembraData(const QString &testo)
{
    const QStringView t = estrattoTrimVista(testo);
    if (t.isEmpty() || t[0].unicode() < '0' || t[0].unicode() > '9')
        return false;
    int a = 0;
    int b = 0;
    int c = 0;
    if (estrattoDmy(t, a, b, c) || estrattoYmd(t, a, b, c))
        return true;
    // A month name needs letters; amounts have none.
    if (!estrattoHaLettere(t))
        return false;
    const auto n = estrattoReMese().match(estrattoSenzaAccenti(t));
    return n.hasMatch() && estrattoMese(n.captured(2)) > 0;
}

std::optional<double> EstrattoContoImportService::_parseNum(const QString &testo)
{
    // One pass into a small buffer: no string is built per cell.
    QStringView t = estrattoTrimVista(testo);
    if (t.isEmpty())
        return std::nullopt;
    bool negativo = false;
    if (t.startsWith(QLatin1Char('(')) && t.endsWith(QLatin1Char(')'))) {
        negativo = true;
        t = t.size() >= 2 ? t.sliced(1, t.size() - 2) : QStringView();
    }
    // Currency symbols, "EUR" and blanks go; digits, marks and signs stay;
    // anything else is no number.
    char buf[64];
    int n = 0;
    for (qsizetype i = 0; i < t.size(); ++i) {
        const char16_t u = t[i].unicode();
        if (u == 0x20AC || u == '$' || u == 0x00A3 || t[i].isSpace())
            continue;
        if ((u == 'E' || u == 'e') && i + 2 < t.size() &&
            (t[i + 1] == QLatin1Char('U') || t[i + 1] == QLatin1Char('u')) &&
            (t[i + 2] == QLatin1Char('R') || t[i + 2] == QLatin1Char('r'))) {
            i += 2;
            continue;
        }
        if (!((u >= '0' && u <= '9') || u == ',' || u == '.' || u == '+' || u == '-') || n >= int(sizeof buf))
            return std::nullopt;
        buf[n++] = char(u);
    }
    // A sign counts only at the start or at the end.
    int inizio = 0;
    if (n > 0 && (buf[0] == '-' || buf[0] == '+')) {
        negativo = negativo || buf[0] == '-';
        inizio = 1;
    }
    if (n > inizio && (buf[n - 1] == '-' || buf[n - 1] == '+')) {
        negativo = negativo || buf[n - 1] == '-';
        --n;
    }
    if (n <= inizio)
        return std::nullopt;
    // The mark that comes last is the decimal one when both are there; a
    // comma alone is decimal, a dot alone too.
    int virgola = -1;
    int punto = -1;
    for (int i = inizio; i < n; ++i) {
        if (buf[i] == ',')
            virgola = i;
        else if (buf[i] == '.')
            punto = i;
    }
    const char migliaia = virgola >= 0 && punto >= 0 ? (virgola > punto ? '.' : ',') : 0;
    char numero[64];
    int m = 0;
    int punti = 0;
    int cifre = 0;
    for (int i = inizio; i < n; ++i) {
        char c = buf[i];
        if (c == migliaia)
            continue;
        if (c == ',')
            c = '.';
        if (c == '.')
            ++punti;
        else if (c >= '0' && c <= '9')
            ++cifre;
        else
            return std::nullopt;
        numero[m++] = c;
    }
    if (punti > 1 || cifre == 0)
        return std::nullopt;
    double v = 0;
    const auto [fine, errore] = std::from_chars(numero, numero + m, v);
    if (errore != std::errc() || fine != numero + m || !std::isfinite(v))
        return std::nullopt;
    return negativo ? -v : v;
}

QString EstrattoContoImportService::_descrizioneFallback(const RigaEstrattoConto &riga, const QSet<int> &esclusi)
{
    QString scelta;
    for (qsizetype k = 0; k < riga.celle().size(); ++k) {
        if (esclusi.contains(riga.colonna(k)))
            continue;
        const CellaEstratto &c = riga.celle()[k];
        if (c.data || sembraData(c.testo) || _parseData(c.testo) || estrattoCodice(c.testo))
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

bool EstrattoContoImportService::rigaSaldo(const QString &cella)
{
    // Cheap first look: most cells hold none of the balance words.
    if (!estrattoRadiceSaldo(cella))
        return false;
    // Separators, quotes and marks a bank puts before the words ("|SALDO
    // FINALE", "*** Saldo iniziale") are no part of them.
    QString t = estrattoSenzaAccenti(trim(cella).toLower().simplified());
    qsizetype inizio = 0;
    while (inizio < t.size() && !t[inizio].isLetter())
        ++inizio;
    t = t.mid(inizio);
    return !t.isEmpty() && estrattoReSaldo().match(t).hasMatch();
}

bool EstrattoContoImportService::inAttesa(const QString &cella, bool colonnaStato)
{
    // Cheap first look: the marker's own words, anywhere in a status cell,
    // else as the first word.
    static const QStringList kIndizi{QStringLiteral("pending"), QStringLiteral("lavorazione"),
                                     QStringLiteral("contabilizzat"), QStringLiteral("vorgemerkt")};
    static const QStringList kInizi{QStringLiteral("pending"), QStringLiteral("in"), QStringLiteral("non"),
                                    QStringLiteral("vorgemerkt")};
    const QStringView v = estrattoTrimVista(cella);
    // Outside a status column the marker comes first: most cells fail on
    // their first letter.
    if (v.isEmpty())
        return false;
    if (const char16_t u = v[0].unicode() | 0x20; !colonnaStato && u != 'p' && u != 'i' && u != 'n' && u != 'v')
        return false;
    if (colonnaStato ? std::none_of(kIndizi.begin(), kIndizi.end(),
                                    [&v](const QString &m) { return v.contains(m, Qt::CaseInsensitive); })
                     : std::none_of(kInizi.begin(), kInizi.end(),
                                    [&v](const QString &m) { return v.startsWith(m, Qt::CaseInsensitive); }))
        return false;
    const QString t = trim(cella).toLower().simplified();
    for (const QString &m : kEstrattoInAttesa) {
        if (colonnaStato ? t.contains(m) : t == m)
            return true;
        // "Pending - Amazon": the marker as the first words.
        if (t.startsWith(m) && t.size() > m.size() && !t[m.size()].isLetter())
            return true;
    }
    return false;
}

bool EstrattoContoImportService::nonApprovata(const QString &cella, bool colonnaStato)
{
    static const QStringList kParole{
        QStringLiteral("not approved"),    QStringLiteral("non approvata"),   QStringLiteral("non approvato"),
        QStringLiteral("non autorizzata"), QStringLiteral("non autorizzato"), QStringLiteral("rifiutata"),
        QStringLiteral("rifiutato"),       QStringLiteral("respinta"),        QStringLiteral("respinto"),
        QStringLiteral("declined"),        QStringLiteral("refused"),         QStringLiteral("rejected"),
        QStringLiteral("failed"),          QStringLiteral("abgelehnt"),       QStringLiteral("geweigerd"),
        QStringLiteral("rechazada"),       QStringLiteral("rechazado"),       QStringLiteral("refusee"),
        QStringLiteral("refuse"),          QStringLiteral("non riuscita"),    QStringLiteral("non riuscito")};
    const QStringView v = estrattoTrimVista(cella);
    // Cheap first look: a status word is short and starts with one of these.
    if (v.isEmpty() || v.size() > (colonnaStato ? 40 : 16))
        return false;
    if (const char16_t u = v[0].unicode() | 0x20; u != 'n' && u != 'r' && u != 'd' && u != 'f' && u != 'a' && u != 'g')
        return false;
    const QString t = estrattoSenzaAccenti(v.toString().toLower().simplified());
    for (const QString &p : kParole)
        if (t == p || (colonnaStato && t.startsWith(p) && !t[p.size()].isLetter()))
            return true;
    return false;
}

EstrattoConto EstrattoContoImportService::parseRighe(QList<RigaEstrattoConto> righe, const Scelte &scelte)
{
    righe.removeIf(estrattoVuota);
    return estrattoLeggiRighe(righe, scelte);
}
