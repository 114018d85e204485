#pragma once
// Reads a bank statement the user picks (delimited text, QIF or an Excel
// xlsx sheet) into a neutral statement: the movements in file order and the
// rows that gave none, counted by reason. Everything happens on the device;
// nothing is stored and no widget is involved besides the file dialog.
#include "app_export.h"

#include "models/movimento_bancario.h"
#include "platform/testable.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDate>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <exception>
#include <initializer_list>
#include <optional>
#include <string>

// Why a row (or a QIF record) gave no movement.
enum class ScartoEstratto {
    senzaData,    // no readable date (31/02 included)
    senzaImporto, // no amount, or 0
    saldo,        // an opening or closing balance line
    inAttesa,     // a movement the bank has not booked yet
    altroConto,   // a QIF block that is not a bank account (investments, lists)
    nonApprovata, // a payment refused or not approved: no money moved
};

// The part a column plays in a reading.
enum class RuoloColonna { ignora, data, importo, entrate, uscite, descrizione };

// How the sign of each movement was told.
enum class SegnoLettura {
    scritto, // the amounts carry their own sign
    coppia,  // one column of money in and one of money out
    verso,   // a column says the direction of each row (Addebito/Accredito, D/C …)
    scelto,  // the user said what the unsigned amounts are
    taciuto, // the file does not say: read as money in until the user answers
};

// What the user told about a layout of statement: each column's role and
// what the amounts without a sign are. Kept per layout, so the next file
// of the same bank reads without asking.
struct VT_APP_EXPORT SceltaLettura {
    QList<RuoloColonna> ruoli;
    bool senzaSegnoUscite = false;

    QString json() const;
    static std::optional<SceltaLettura> daJson(const QString &testo);
    bool operator==(const SceltaLettura &) const = default;
};

// How a file was read: what the page shows under "Come ho letto il file"
// and what it asks when the file is silent.
struct VT_APP_EXPORT LetturaEstratto {
    // The layout: the header's text, or the column count and the shape of
    // the first cells; empty for QIF.
    QString chiave;
    bool intestazione = false;
    QStringList colonne; // the header's names, or "Colonna 1" …
    QList<RuoloColonna> ruoli;
    int colonnaVerso = -1;
    SegnoLettura segno = SegnoLettura::scritto;
    bool senzaSegnoUscite = false; // how amounts without a sign were read
    bool sceltaUtente = false;     // read with a choice the user made
    // Why the user must be asked before anything is paired; empty when
    // the file states what was read (or the user has answered).
    QString daChiedere;
    QList<QStringList> prime; // the first data rows, cell by cell

    bool qif() const { return chiave.isEmpty(); }
    // "Data da «Data contabile» · Importo da «Importo» · …"
    QString descrizione() const;
    // How the sign was told, in words.
    QString testoSegno() const;
    static QString nomeRuolo(RuoloColonna r);
};

struct VT_APP_EXPORT EstrattoConto {
    QList<MovimentoBancario> movimenti;
    QMap<ScartoEstratto, int> scartati;
    LetturaEstratto lettura;
    // Rows of delimited text whose quote was never closed, read up to the
    // end of their line.
    int riparate = 0;

    int scartatiPer(ScartoEstratto motivo) const { return scartati.value(motivo); }
    // What the user is told beside the movements: the rows left out, each
    // kind counted apart ("Righe lasciate fuori: 2 saldi, 3 in attesa, 1 non
    // approvata, 4 senza data") and the rows read up to the end of their
    // line for an unclosed quote; empty when none.
    QString avviso() const;
};

// A file that cannot be read at all: the message is the Italian sentence
// to show after "Import non riuscito: ".
class VT_APP_EXPORT EstrattoContoErrore : public std::exception {
public:
    explicit EstrattoContoErrore(QString messaggio);
    const QString &messaggio() const { return m_messaggio; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    QString m_messaggio;
    std::string m_what;
};

// One cell of a row: its text and, for a spreadsheet cell, the number or the
// date it holds (a date-styled cell is a date, never a number).
struct VT_APP_EXPORT CellaEstratto {
    QString testo;
    std::optional<double> numero;
    std::optional<QDate> data;

    CellaEstratto() = default;
    CellaEstratto(QString t) : testo(std::move(t)) {} // NOLINT: text cells convert
    static CellaEstratto diNumero(double v);
    static CellaEstratto diData(const QDate &d);
};

// One row, sparse: the cells held, each at its column, so a sheet with one
// cell far to the right costs one cell, not thousands. A position inside the
// row's width without a cell reads as an empty cell.
class VT_APP_EXPORT RigaEstrattoConto {
public:
    RigaEstrattoConto() = default;
    // Cells from the first column on, one after the other.
    RigaEstrattoConto(std::initializer_list<CellaEstratto> celle);

    // Sets the cell at a column; the row widens to reach it.
    void imposta(int colonna, CellaEstratto cella);
    // The width: the last column the row reaches, plus one.
    int size() const { return m_larghezza; }
    // n cells from the first column on, for their texts to be set in place:
    // a reader that hands out one row at a time reuses the last row's room.
    QList<CellaEstratto> &celleDense(qsizetype n)
    {
        m_colonne.clear();
        m_celle.resize(n);
        m_larghezza = int(n);
        return m_celle;
    }
    // The cell at a column: none beyond the width, an empty one in a gap.
    const CellaEstratto *cella(int colonna) const;
    // The cells held, left to right, and the column of the k-th.
    const QList<CellaEstratto> &celle() const { return m_celle; }
    int colonna(qsizetype k) const { return m_colonne.isEmpty() ? int(k) : m_colonne[k]; }

private:
    // Empty while the cells sit at columns 0, 1, 2 … with no gap.
    QList<int> m_colonne;
    QList<CellaEstratto> m_celle;
    int m_larghezza = 0;
};

class VT_APP_EXPORT EstrattoContoImportService {
public:
    static constexpr qint64 kMaxByte = 20 * 1024 * 1024;
    // A row wider than any spreadsheet is no statement: the file is refused.
    static constexpr int kMaxLarghezza = 16384;
    // Only the columns up to here are read: a statement needs a handful.
    static constexpr int kColonneLette = 256;

    static EstrattoContoImportService &instance();

    // The file dialog (csv, txt, tsv, qif, xlsx); none when the user picks
    // nothing. A file that cannot be read throws EstrattoContoErrore; a
    // failure of the dialog itself reaches the caller.
    QCoro::Task<std::optional<EstrattoConto>> importaDaFile() const;
    // Choices the user made, by layout.
    using Scelte = QHash<QString, SceltaLettura>;
    // The file dialog alone: the picked file's bytes, none when nothing is
    // picked.
    QCoro::Task<std::optional<QByteArray>> scegliFile() const;
    // parseBytes on a worker thread, the result handed back to the caller's
    // thread, so the window stays responsive; its errors as parseBytes'.
    static QCoro::Task<EstrattoConto> leggiInDisparte(QByteArray bytes, Scelte scelte = {});

    // The file's bytes: an xlsx workbook (a zip) or text in UTF-8 (with or
    // without BOM), UTF-16 with BOM, else Windows-1252. Above kMaxByte, or a
    // damaged or old-format workbook, a row wider than kMaxLarghezza or a
    // sheet above XlsxReader::kMaxCelle throws EstrattoContoErrore.
    // A layout among scelte is read as the user said.
    static EstrattoConto parseBytes(const QByteArray &bytes, const Scelte &scelte = {});
    // Rows of cells (delimited text after splitting, or a sheet): the header
    // and column rules. Without a money column named, the amount column is
    // told from what the columns hold; a file where it cannot be told
    // throws EstrattoContoErrore.
    static EstrattoConto parseRighe(QList<RigaEstrattoConto> righe, const Scelte &scelte = {});

    // ---- the steps, shared with the tests ---------------------------------
    static QString _decodifica(const QByteArray &bytes);
    // White space and the byte-order mark off both ends.
    static QString trim(const QString &s);
    // Records of trimmed cells; a quoted cell may hold separators and line
    // breaks, but a quote still open where the next line starts like a row
    // (a date, or a full row's separators) was never closed: it is read as
    // text and its cell ends at the end of the line. Records with blank
    // cells only are dropped; cells beyond kColonneLette are not kept, and a
    // record of more than kMaxLarghezza cells throws EstrattoContoErrore.
    static QList<RigaEstrattoConto> _splitCsv(const QString &testo, QChar separatore);
    // The index of the header row among the first 100, or -1: a row of
    // words naming a date and a statement column, matched as whole words
    // ("Datei" is no "date"); among several, the first whose following rows
    // hold a date and an amount in the columns it names.
    static int _trovaHeader(const QList<RigaEstrattoConto> &righe);
    // The first keyword (in list order) found as whole words in a header
    // cell (left to right, case and accents folded, a plural "s" allowed),
    // skipping the excluded positions; -1 when none.
    static int _indexWhereAny(const QStringList &header, const QStringList &chiavi, const QSet<int> &esclusi = {});
    // Whether the text has the shape of a date (even an impossible one).
    static bool sembraData(const QString &testo);
    // Whether a text cell makes its row an opening or closing balance: after
    // any leading marks, words that say it is a balance ("SALDO FINALE",
    // "Saldo contabile al 31/03/2024", "Opening balance", "Anfangssaldo",
    // "Eindsaldo" …) followed by nothing that names a counterpart: at most a
    // date, an amount, a currency and linking words. "Saldo al ricevimento
    // FT 12" and a bare "Saldo" are payments.
    static bool rigaSaldo(const QString &cella);
    // "Pending", "In lavorazione", "Non contabilizzato" …
    static bool inAttesa(const QString &cella, bool colonnaStato);
    // "NOT APPROVED", "Rifiutata", "Declined" …
    static bool nonApprovata(const QString &cella, bool colonnaStato);

    // The reading steps this file's table readers share with the class.
    static bool isQif(const QString &testo) { return _isQif(testo); }
    static EstrattoConto parseQif(const QString &testo) { return _parseQif(testo); }
    static QChar rilevaSeparatore(const QStringList &righe) { return _rilevaSeparatore(righe); }
    static std::optional<QDate> parseData(const QString &testo, bool giornoPrima = true)
    {
        return _parseData(testo, giornoPrima);
    }
    static std::optional<double> parseNum(const QString &testo) { return _parseNum(testo); }
    static QString descrizioneFallback(const RigaEstrattoConto &riga, const QSet<int> &esclusi)
    {
        return _descrizioneFallback(riga, esclusi);
    }

private:
    VT_TESTABLE(LetturaEstrattoTest);
    static bool _isQif(const QString &testo);
    static EstrattoConto _parseQif(const QString &testo);
    static QChar _rilevaSeparatore(const QStringList &righe);
    // d/m/y (m/d/y when giornoPrima is false), y-m-d, a day, a month name
    // and a year ("24 lug 2024", "12 Oct 2023", "03. Dez. 2023"), or a month
    // name, a day and a year ("Oct 12, 2023"); month names in Italian,
    // English, German, French and Spanish; a year up to 99 is 2000 + it.
    // Impossible dates (31/02) are none.
    static std::optional<QDate> _parseData(const QString &testo, bool giornoPrima = true);
    // An amount: "(45,00)", "€ -7,5", "1.234,56", "1,234.56", "12.50-"; a
    // sign only at the start or the end; "€", "$", "£" and "EUR" ignored.
    static std::optional<double> _parseNum(const QString &testo);
    // The longest cell that is neither a date nor a number of more than two
    // digits, outside the excluded positions; empty when none.
    static QString _descrizioneFallback(const RigaEstrattoConto &riga, const QSet<int> &esclusi);
    static std::optional<QDate> _parseDataQif(const QString &valore, bool giornoPrima);
    // The text of a QIF file or of delimited text.
    static EstrattoConto parseText(const QString &testo, const Scelte &scelte = {});
    // Day first unless some second number is above 12 and no first one is.
    // A year of two digits is 19yy after "/", 20yy after "'" (as Quicken
    // writes the years from 2000).
    static bool _qifDayFirst(const QStringList &date);
    EstrattoContoImportService() = default;
};
