// The statement reader: a corpus of small files as banks export them, with
// the movements each must give, and tables for the amount, date and
// separator rules.
#include "services/cassa/estratto_conto_import_service.h"
#include "services/cassa/xlsx_reader.h"
#include "test_registry.h"

#include <QFile>
#include <QLocale>
#include <QTest>

namespace {

using LetturaSvc = EstrattoContoImportService;

// Prints a movement as "2024-03-05 +1220.00 text". QString::number writes the minus itself, so the
// plus alone is added by hand. An empty description leaves a blank at the end, which the expected
// strings of files without descriptions must keep.
QString letturaRiga(const MovimentoBancario &m)
{
    return m.data.toString(Qt::ISODate) + QLatin1Char(' ') + (m.importo > 0 ? QStringLiteral("+") : QString()) +
           QString::number(m.importo, 'f', 2) + QLatin1Char(' ') + m.descrizione;
}

// Keeps the order of the movements, so comparing two lists also fails when the right rows come
// back in the wrong order.
QStringList letturaRighe(const EstrattoConto &e)
{
    QStringList out;
    for (const auto &m : e.movimenti)
        out << letturaRiga(m);
    return out;
}

// A missing fixture ends the whole program through qFatal. Returning empty bytes instead would
// look like a statement without movements and send the maintainer to the parser.
QByteArray letturaFile(const QString &nome)
{
    QFile f(vt_test::fixture(QStringLiteral("estratti/") + nome));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("fixture mancante: %s", qPrintable(nome));
    return f.readAll();
}

// The CRC-32 that zip uses, worked out bit by bit without a table: start from all ones, shift
// right, invert at the end. Slow but short, which suits the small parts written here.
quint32 letturaCrc32(const QByteArray &dati)
{
    quint32 c = 0xFFFFFFFFu;
    for (const char b : dati) {
        // Plain char may be signed: without quint8 a byte such as 0xE8 would widen to 0xFFFFFFE8
        // and disturb the upper 24 bits.
        c ^= quint8(b);
        // The subtraction makes a mask: a low bit of 1 gives 0 - 1 = 0xFFFFFFFF and lets the
        // polynomial through, a low bit of 0 gives 0 and leaves the shift alone. Unsigned
        // wrap-around is well defined.
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// A zip of stored parts: enough of a workbook for the reader.
QByteArray letturaZip(const QList<std::pair<QByteArray, QByteArray>> &parti)
{
    // Grows as header, name and data of one part after another, while centrale gathers the
    // directory entries. The directory can be appended once the last part is written, since its
    // entries hold the offsets of the parts.
    QByteArray out;
    QByteArray centrale;
    // Zip numbers are little-endian whatever the machine, so the bytes are split by shifts: 0x1234
    // goes out as 34 12. le32 sends the low half first for the same reason.
    const auto le16 = [](QByteArray &b, quint32 v) { b.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF)); };
    const auto le32 = [&le16](QByteArray &b, quint32 v) {
        le16(b, v & 0xFFFF);
        le16(b, v >> 16);
    };
    for (const auto &[nome, dati] : parti) {
        const quint32 crc = letturaCrc32(dati);
        // Taken before the header is written, so it is the offset at which this part's local
        // header begins; the directory entry stores it further down.
        const quint32 posizione = quint32(out.size());
        // The local header and the directory entry share most of their fields in the same order,
        // so one pass fills both buffers and locale picks out the differences. Moving a write
        // across one of those conditions shifts all fields after it.
        for (QByteArray *b : {&out, &centrale}) {
            const bool locale = b == &out;
            le32(*b, locale ? 0x04034b50 : 0x02014b50);
            // A directory entry has one more version field than a local header, ahead of the
            // shared ones.
            if (!locale)
                le16(*b, 20);
            // Version needed, flags, method, time and date. Method 0 means stored, which is why no
            // compressor is needed; 0x21 is 1 << 5 | 1, month 1 and day 1 of the format's first
            // year, as a date of 0 would name no valid day.
            for (quint32 v : {20u, 0u, 0u, 0u, 0x21u})
                le16(*b, v);
            // Size appears twice, as compressed and as uncompressed length: for stored data the
            // two are equal.
            for (quint32 v : {crc, quint32(dati.size()), quint32(dati.size())})
                le32(*b, v);
            le16(*b, quint32(nome.size()));
            le16(*b, 0);
            // Fields that belong to the directory entry alone: comment length, disk and
            // attributes, all zero, then the offset of the local header. They come before the
            // name, which closes both records.
            if (!locale) {
                for (int i = 0; i < 3; ++i)
                    le16(*b, 0);
                le32(*b, 0);
                le32(*b, posizione);
            }
            *b += nome;
        }
        // The data follows the local header and name in out; centrale must not receive it.
        out += dati;
    }
    // Has to be read before centrale is appended, because the closing record needs the offset
    // where the directory begins, not where it ends.
    const quint32 inizio = quint32(out.size());
    out += centrale;
    le32(out, 0x06054b50);
    // Two disk numbers, then the number of entries on this disk and in all, equal in an archive of
    // one piece. Directory size, directory offset and an empty comment's length complete the
    // record.
    for (quint32 v : {0u, 0u, quint32(parti.size()), quint32(parti.size())})
        le16(out, v);
    le32(out, quint32(centrale.size()));
    le32(out, inizio);
    le16(out, 0);
    return out;
}

} // namespace

// Qt Test runs each test function once per row of the _data function with the same name. The
// corpus and shape tests read whole fixtures through parseBytes, the inline ones pass text to
// parseText, and further down single steps of the reader are called directly, so that a failure
// there points at one rule.
class LetturaEstrattoTest : public QObject {
    Q_OBJECT

private slots:
    // A row gives the fixture, the movements as letturaRiga prints them, the balance and pending
    // rows left out, and the full warning. An empty QString() expects no warning at all, so rows
    // dropped without being announced, or announced for nothing, both fail.
    void corpus_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("attesi");
        QTest::addColumn<int>("saldi");
        QTest::addColumn<int>("inAttesa");
        QTest::addColumn<QString>("avviso"); // rows left out for want of a date or an amount

        // Two rows speak of "saldo" and are still payments of an invoice; the three real balance
        // lines are counted. The wording matters too: three give "3 saldi", while the files with
        // one expect "1 saldo".
        QTest::newRow("italian: preamble, value date, balance lines out, 'saldo fattura' in")
            << "italiano_preambolo.csv"
            << QStringList{"2024-03-05 +1220.00 Bonifico da Alfa Srl saldo fattura 12",
                           "2024-03-06 +300.00 SALDO FATTURA 12 BETA", "2024-03-10 -45.30 Pagamento POS Esselunga"}
            << 3 << 0 << "Righe lasciate fuori: 3 saldi";
        QTest::newRow("dare and avere columns")
            << "dare_avere.csv"
            << QStringList{"2024-03-05 -82.40 Addebito SDD Enel", "2024-03-07 +500.00 Accredito bonifico Gamma"} << 0
            << 0 << QString();
        // "Importo dare" contains the word for the amount. Taken as the amount column it would
        // give the 2.50 fee as money in and miss the 1000.00 in the other column.
        QTest::newRow("'importo dare' is a debit column, not the amount")
            << "importo_dare_avere.csv"
            << QStringList{"2024-03-05 -2.50 Commissioni", "2024-03-06 +1000.00 Bonifico in entrata"} << 0 << 0
            << QString();
        // The amounts carry no sign of their own; the letter in the D/A column supplies it, also
        // on the "Storno" row, whose text alone does not settle the direction.
        QTest::newRow("unsigned amounts take the D/A column's sign")
            << "segno_da.csv"
            << QStringList{"2024-03-05 -250.00 Pagamento fornitore", "2024-03-06 +1000.00 Incasso cliente",
                           "2024-03-07 -30.00 Storno"}
            << 0 << 0 << QString();
        QTest::newRow("windows-1252 keeps the euro sign")
            << "windows1252.csv"
            << QStringList{QStringLiteral("2024-03-05 -3.50 Caffè al bar €"),
                           QStringLiteral("2024-03-06 +12.00 Più entrate")}
            << 0 << 0 << QString();
        QTest::newRow("utf-16 with byte-order mark")
            << "utf16.csv" << QStringList{QStringLiteral("2024-03-05 +5.00 Bonifico Città € 5")} << 0 << 0 << QString();
        QTest::newRow("english header, ISO dates, parentheses, quoted comma")
            << "iso_parentesi.csv"
            << QStringList{"2024-03-05 +12.50 Refund, shop", "2024-03-06 -4.00 Card fee",
                           "2024-03-07 +1234.56 Transfer"}
            << 0 << 0 << QString();
        // With no names to go by, the columns are told apart by their content, and long digit runs
        // such as card numbers must not be taken for money.
        QTest::newRow("header-less tsv: card and reference numbers are no amounts")
            << "senza_header.tsv" << QStringList{"2024-03-05 -23.99 AMAZON EU", "2024-03-07 +10.00 RIMBORSO"} << 0 << 0
            << QString();
        // The 15 in the first date can be nothing but a day. The second date would also read as 4
        // February, so the order found on one row has to hold for the whole file.
        QTest::newRow("month-first file")
            << "mese_prima.csv" << QStringList{"2024-03-15 +1200.00 Client payment", "2024-04-02 -800.00 Rent"} << 0
            << 0 << QString();
        QTest::newRow("german: Buchungstag, Betrag, booked and pending")
            << "tedesco.csv"
            << QStringList{"2024-03-05 -85.00 Stadtwerke Abschlag", "2024-03-06 +1190.00 Rechnung 12 Delta GmbH"} << 1
            << 1 << "Righe lasciate fuori: 1 saldo, 1 in attesa";
        QTest::newRow("dutch: Af/Bij direction, Bedrag, Omschrijving")
            << "olandese.csv" << QStringList{"2024-03-05 -23.45 Albert Heijn", "2024-03-06 +1500.00 Klant BV"} << 1 << 0
            << "Righe lasciate fuori: 1 saldo";
        QTest::newRow("quoted line breaks and a continuation line")
            << "multiriga.csv"
            << QStringList{"2024-03-05 +100.00 Bonifico da Rossi fattura 7",
                           "2024-03-06 -50.00 Pagamento ordinante Bianchi", "2024-03-07 -1.00 Disse \"ok\""}
            << 0 << 0 << QString();
        QTest::newRow("pending rows by word or status column")
            << "in_attesa.csv" << QStringList{"2024-03-05 -10.00 Pagamento carta"} << 0 << 3
            << "Righe lasciate fuori: 3 in attesa";
        // The impossible date is counted as a row without a date; it is not moved on to 2 March.
        QTest::newRow("italian month names; 31/02 refused")
            << "mesi_italiani.csv" << QStringList{"2024-07-24 +100.00 Bonifico", "2025-01-03 -20.00 Addebito"} << 0 << 0
            << "Righe lasciate fuori: 1 senza data";
        QTest::newRow("xlsx: first sheet, date cells, gaps, rich strings")
            << "estratto.xlsx"
            << QStringList{"2024-03-05 +1220.00 Bonifico da Rossi & C.", "2024-03-06 -350.75 Pagamento F24"} << 1 << 1
            << "Righe lasciate fuori: 1 saldo, 1 in attesa";
        // The same expected rows as the workbook above. The two date systems lie 1462 days apart,
        // so missing the workbook's flag would shift each date by about four years.
        QTest::newRow("xlsx in the 1904 date system")
            << "estratto_1904.xlsx"
            << QStringList{"2024-03-05 +1220.00 Bonifico da Rossi & C.", "2024-03-06 -350.75 Pagamento F24"} << 1 << 1
            << "Righe lasciate fuori: 1 saldo, 1 in attesa";
        QTest::newRow("balance rows behind a separator, quotes or marks")
            << "saldo_separatore.csv"
            << QStringList{"2018-01-02 -120.00 PAGAMENTO POS SUPERMERCATO",
                           "2018-01-15 +28479.05 BONIFICO DA CLIENTE ALFA FT 3"}
            << 2 << 0 << "Righe lasciate fuori: 2 saldi";
        QTest::newRow("english Debit and Credit, Details")
            << "inglese_debit_credit.csv"
            << QStringList{"2024-03-05 -23.50 CARD PAYMENT TO TESCO", "2024-03-06 +1200.00 INVOICE 12 ACME LTD"} << 0
            << 0 << QString();
        QTest::newRow("english Withdrawals and Deposits with their currency, Transactions")
            << "inglese_withdrawals.csv"
            << QStringList{"2024-03-05 -85.00 DIRECT DEBIT BRITISH GAS",
                           "2024-03-06 +1500.00 FASTER PAYMENT FROM CLIENT LTD"}
            << 0 << 0 << QString();
        QTest::newRow("english Paid out and Paid in, Narrative")
            << "inglese_paid_out.csv"
            << QStringList{"2024-03-05 -120.00 COUNCIL TAX", "2024-03-06 +400.00 INVOICE 7 ROSSI"} << 0 << 0
            << QString();
        // A bare "SALDO" with 80.00 is kept as a movement, in line with righeDiSaldo below, where
        // the word alone is no balance.
        QTest::newRow("'saldo' paying an invoice is a movement, balances are not")
            << "saldo_pagamenti.csv"
            << QStringList{"2024-02-05 +1220.00 SALDO AL RICEVIMENTO FT 12",
                           "2024-02-06 +350.00 Saldo alla consegna FT 13", "2024-02-07 +80.00 SALDO"}
            << 2 << 0 << "Righe lasciate fuori: 2 saldi";
        // XFD is 24 * 676 + 6 * 26 + 4 = 16384, the last column of a sheet. A cell there makes
        // each row as wide as a row can be, and the few useful cells must still be found.
        QTest::newRow("xlsx: a cell in the last column (XFD) on every row")
            << "colonna_xfd.xlsx"
            << QStringList{"2024-03-05 +1220.00 Bonifico da Rossi", "2024-03-06 -350.75 Pagamento F24",
                           "2024-03-07 -2.50 Commissioni"}
            << 0 << 0 << QString();
        QTest::newRow("a preamble with header-like words above the real header")
            << "preambolo_tedesco.csv"
            << QStringList{QStringLiteral("2018-12-27 -5.50 Bäckerei Sonnenschein"),
                           QStringLiteral("2018-12-28 +120.00 Rechnung 4 Müller GmbH")}
            << 0 << 0 << QString();
        // The names cover the two amounts but no text column, so the description has to be found
        // from the cells.
        QTest::newRow("german Soll and Haben, no description column named")
            << "soll_haben.csv"
            << QStringList{"2024-01-02 -1250.00 Finanzamt Steuerzahlung", "2024-01-05 +3000.00 Kunde Alfa GmbH"} << 0
            << 0 << QString();
        // The blank at the end of the expected strings is letturaRiga's separator before an empty
        // description: the rows are kept although there is no text to show.
        QTest::newRow("dare and avere without a description")
            << "dare_avere_senza_descrizione.csv" << QStringList{"2024-01-16 -1250.00 ", "2024-01-20 +800.00 "} << 0
            << 0 << QString();
        QTest::newRow("an id column beside an amount no header names")
            << "id_accanto_importo.csv"
            << QStringList{"2023-10-03 -1.00 Acquisto app", "2023-10-04 +20.00 Ricarica",
                           "2023-10-05 -4.99 Abbonamento"}
            << 0 << 0 << QString();
        // The numbers 101 to 104 rise steadily from row to row, much as a running balance might,
        // while the real amount stays at 100.00.
        QTest::newRow("cheque numbers that grow by one are no amounts")
            << "assegni.csv"
            << QStringList{"2023-10-02 -100.00 CHECK 101", "2023-10-05 -100.00 CHECK 102",
                           "2023-10-09 -100.00 CHECK 103", "2023-10-16 -100.00 CHECK 104"}
            << 0 << 0 << QString();
        QTest::newRow("an '...Amount' column of zeros is not the amount")
            << "importo_a_zero.csv" << QStringList{"2023-10-12 -7.49 Spotify AB", "2023-10-13 +20.00 Mario Rossi"} << 0
            << 0 << QString();
        QTest::newRow("english and german month names, a month first")
            << "mesi_stranieri.csv"
            << QStringList{"2023-10-12 -3.50 Card payment London", "2023-11-14 +250.00 Gutschrift Kunde",
                           QStringLiteral("2023-12-03 -2.40 Bäckerei"), "2024-03-02 -800.00 Miete",
                           "2024-01-05 +10.00 Refund"}
            << 0 << 0 << QString();
        // Eight digits count as a date here because the column is known to hold dates; _parseData
        // on its own refuses the same form, as its table shows.
        QTest::newRow("yyyymmdd in the date column")
            << "data_otto_cifre.csv" << QStringList{"2023-10-12 -12.50 Card payment", "2023-10-13 +1500.00 Salary"} << 0
            << 0 << QString();
        QTest::newRow("rows without a date or an amount are counted")
            << "righe_scartate.csv" << QStringList{"2024-03-05 +100.00 Bonifico", "2024-03-08 -20.00 Pagamento"} << 0
            << 0 << "Righe lasciate fuori: 1 senza data, 2 senza importo";
        // The warning reports a repaired line, not a lost one: the movements are all there, so
        // nothing stands under the rows left out.
        QTest::newRow("an unclosed quote ends at the end of its line")
            << "virgoletta_aperta.csv"
            << QStringList{"2024-03-05 -3.50 Coffee shop", "2024-03-06 -12.00 Lunch, office", "2024-03-07 -8.00 Book"}
            << 0 << 0 << "1 riga con una virgoletta non chiusa letta fino a fine riga";
        // Payee and memo are joined with " · ", and further memo lines follow after a blank. The
        // record of 0.00 and the one of another account are left out, each under its own kind.
        QTest::newRow("qif: several accounts, investments left out, memo lines joined")
            << "conti.qif"
            << QStringList{"2024-05-03 -1234.56 Affitto · Marzo canone", "2024-03-15 +500.00 Cliente Alfa",
                           "2024-03-25 -19.99 Netflix"}
            << 0 << 0 << "Righe lasciate fuori: 1 senza importo, 1 di un altro conto";
    }
    void corpus()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, attesi);
        QFETCH(int, saldi);
        QFETCH(int, inAttesa);
        QFETCH(QString, avviso);
        const EstrattoConto e = LetturaSvc::parseBytes(letturaFile(file));
        QCOMPARE(letturaRighe(e), attesi);
        // Asked by kind as well as through the text below, so that a wrong count can be told from
        // a change of wording. Kinds without a column of their own, such as rows lacking a date,
        // are checked by the warning alone.
        QCOMPARE(e.scartatiPer(ScartoEstratto::saldo), saldi);
        QCOMPARE(e.scartatiPer(ScartoEstratto::inAttesa), inAttesa);
        QCOMPARE(e.avviso(), avviso);
    }

    // Shapes where the money's direction or the rows to read are easy to get
    // wrong: what is read, whether the file leaves the user to say what the
    // amounts are, and the rows left out by kind.
    void forme_data()
    {
        // chiede says whether the reader must leave a question open in lettura.daChiedere. The
        // movements are compared in either case, because a doubtful file still yields a
        // provisional reading.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("attesi");
        QTest::addColumn<bool>("chiede");
        QTest::addColumn<QString>("avviso");
        // The first amount column is provisionally money in and the second money out, here with a
        // plausible result. sceltaDellUtente uses this same file to turn the two round.
        QTest::newRow("no header, a column of money in and one of money out: asked")
            << "senza_header_coppia.csv"
            << QStringList{"2016-08-07 -10.10 FastPay Pagamento carta 1234",
                           "2016-06-10 +39.30 Bonifico Da Rossi Mario", "2016-06-12 -5.00 Commissione Canone mensile"}
            << true << QString();
        // The unsigned charges come out positive, which is wrong for purchases but is what the
        // file says as written; the question stays open until the user settles it.
        QTest::newRow("card: unsigned charges beside a '+ ... CR' repayment: asked")
            << "carta_inglese.csv"
            << QStringList{"2024-03-05 +18.89 AMAZON UK", "2024-03-06 +1100.00 PAYMENT RECEIVED",
                           "2024-03-07 +4.20 TESCO"}
            << true << QString();
        QTest::newRow("card list with plain positive amounts: asked")
            << "carta_italiana.csv"
            << QStringList{"2024-03-03 +18.89 AMAZON MARKETPLACE", "2024-03-04 +45.20 ESSELUNGA"} << true << QString();
        QTest::newRow("'Debito/Credito' holding Addebito and Accredito, 'Testo'")
            << "debito_credito.csv"
            << QStringList{QStringLiteral("2024-03-05 -45.20 Migros Zürich"), "2024-03-06 +10.00 Rimborso"} << false
            << QString();
        QTest::newRow("'Credit/Debit Amount' with signed values is the amount")
            << "credit_debit_amount.csv" << QStringList{"2024-03-05 -45.20 Card purchase", "2024-03-06 +1500.00 Salary"}
            << false << QString();
        QTest::newRow("header under 27 lines of account data")
            << "header_sotto.csv"
            << QStringList{"2024-03-05 -45.30 Esselunga", "2024-03-06 +1220.00 Da Alfa Srl fattura 12"} << false
            << QString();
        // A balance that follows the movements looks like money on each row. Reading it as the
        // amount would give plausible but false figures.
        QTest::newRow("'Buchung' names the date; the running balance is no amount")
            << "buchung.csv"
            << QStringList{QStringLiteral("2018-12-27 -5.50 Bäckerei Sonnenschein"),
                           QStringLiteral("2018-12-28 +120.00 Rechnung 4 Müller GmbH")}
            << false << QString();
        QTest::newRow("a label cell before the column names")
            << "etichetta_header.csv"
            << QStringList{"2024-03-01 -23.45 Albert Heijn", "2024-03-02 +1500.00 Klant BV factuur 9"} << false
            << QString();
        QTest::newRow("available-funds lines without a header are no movements")
            << "saldi_senza_header.csv"
            << QStringList{"2024-03-05 +100.00 Bonifico Rossi", "2024-03-06 -20.00 Pagamento"} << false
            << "Righe lasciate fuori: 2 saldi";
        QTest::newRow("qif: 19yy and 'yy years, a split's date, the opening balance")
            << "quicken_anni.qif" << QStringList{"1995-01-17 -25.00 Grocer", "2020-02-14 -100.00 Split shop"} << false
            << "Righe lasciate fuori: 1 saldo";
    }
    void forme()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, attesi);
        QFETCH(bool, chiede);
        QFETCH(QString, avviso);
        const EstrattoConto e = LetturaSvc::parseBytes(letturaFile(file));
        QCOMPARE(letturaRighe(e), attesi);
        // isEmpty() and chiede must differ: with chiede true the list of questions has to hold
        // something, with false it has to be empty. The description of the reading is printed when
        // this fails.
        QVERIFY2(e.lettura.daChiedere.isEmpty() != chiede, qPrintable(e.lettura.descrizione()));
        QCOMPARE(e.avviso(), avviso);
    }

    // The same four checks as forme, with the text in the row itself, so that the input and the
    // rule it exercises can be read side by side.
    void righeInLinea_data()
    {
        QTest::addColumn<QString>("testo");
        QTest::addColumn<QStringList>("attesi");
        QTest::addColumn<bool>("chiede");
        QTest::addColumn<QString>("avviso");
        // Both signs come out the wrong way round for a file that lists debit before credit: the
        // first column is provisionally money in, so 23.50 becomes +23.50 and 1200.00 becomes
        // -1200.00. Nothing in the rows proves either order, hence the question.
        QTest::newRow("british export without a header: date, description, debit, credit")
            << "05/03/2024,TESCO STORES,23.50,\n06/03/2024,ACME LTD INVOICE 12,,1200.00\n"
            << QStringList{"2024-03-05 +23.50 TESCO STORES", "2024-03-06 -1200.00 ACME LTD INVOICE 12"} << true
            << QString();
        // The last column runs on from row to row, 987,70 + 100,00 = 1.087,70, so it is the
        // balance and the one before it the amount. The reading is right, but without names it is
        // still put to the user.
        QTest::newRow("without a header: an amount and a running balance")
            << "05/03/2024;Negozio;-12,30;987,70\n06/03/2024;Cliente;100,00;1.087,70\n"
            << QStringList{"2024-03-05 -12.30 Negozio", "2024-03-06 +100.00 Cliente"} << true << QString();
        QTest::newRow("all amounts positive under 'Importo': asked")
            << "Data;Descrizione;Importo\n05/03/2024;Bonifico Rossi;100,00\n"
            << QStringList{"2024-03-05 +100.00 Bonifico Rossi"} << true << QString();
        // The same row as above but for the sign: one written "+" shows that the file marks
        // direction, so its positive amounts can be taken at their word.
        QTest::newRow("a '+' on every amount states it")
            << "Data;Descrizione;Importo\n05/03/2024;Bonifico Rossi;+100,00\n"
            << QStringList{"2024-03-05 +100.00 Bonifico Rossi"} << false << QString();
        QTest::newRow("D/C values in the row")
            << "Date;Details;Amount;D/C\n05/03/2024;Fee;2,50;D\n06/03/2024;Refund;4,00;C\n"
            << QStringList{"2024-03-05 -2.50 Fee", "2024-03-06 +4.00 Refund"} << false << QString();
        // The names decide and not the position. Without a header the first of two such columns
        // was taken for money in; here "Uscite" comes first and gives -82.40 with no question.
        QTest::newRow("Uscite before Entrate")
            << "Data;Uscite;Entrate;Descrizione\n05/03/2024;82,40;;Enel\n06/03/2024;;500,00;Gamma\n"
            << QStringList{"2024-03-05 -82.40 Enel", "2024-03-06 +500.00 Gamma"} << false << QString();
        QTest::newRow("without a header, yyyymmdd dates")
            << "20231012;Card payment;-12,50\n20231013;Salary;1500,00\n"
            << QStringList{"2023-10-12 -12.50 Card payment", "2023-10-13 +1500.00 Salary"} << false << QString();
        // Three lines are left out as balances: the opening one, the total, and the one whose text
        // repeats its own amount after "Available". Counting the total as a movement would book
        // the 10,00 twice.
        QTest::newRow("balance, available, opening and total lines")
            << "Fecha;Concepto;Importe\n01/03/2024;Saldo Anterior;1.000,00\n05/03/2024;Compra;-10,00\n"
               "31/03/2024;Totale movimenti;-10,00\n31/03/2024;Available 990,00;990,00\n"
            << QStringList{"2024-03-05 -10.00 Compra"} << false << "Righe lasciate fuori: 3 saldi";
        // "NOT APPROVED" and "Declined" make the two not approved, "PENDING" the one in waiting.
        // The last row lacks both date and amount and is counted once, as without a date.
        QTest::newRow("not approved and pending rows, each counted apart")
            << "Date,Description,Amount,Status\n05/03/2024,Coffee,-3.50,COMPLETED\n06/03/2024,Shop,-20.00,NOT "
               "APPROVED\n07/03/2024,Taxi,-9.00,PENDING\n08/03/2024,Bar,-1.00,Declined\n,Nota,,\n"
            << QStringList{"2024-03-05 -3.50 Coffee"} << false
            << "Righe lasciate fuori: 1 in attesa, 2 non approvate, 1 senza data";
        // The three numbered cells are joined in order. "Ora" stands among the text-like columns,
        // but 10:22 must not find its way into the description.
        QTest::newRow("numbered description columns are joined, not the time")
            << "Data;Ora;Importo;Descrizione 1;Descrizione 2;Descrizione 3\n05/03/2024;10:22;-12,00;PAGAMENTO "
               "POS;ESSELUNGA;MILANO\n"
            << QStringList{"2024-03-05 -12.00 PAGAMENTO POS ESSELUNGA MILANO"} << false << QString();
        // The longer text replaces the shorter one; joining the two would give "Bonifico Bonifico
        // da Rossi fattura 7".
        QTest::newRow("'Descrizione estesa' beside 'Descrizione'")
            << "Data;Descrizione;Descrizione estesa;Importo\n05/03/2024;Bonifico;Bonifico da Rossi fattura 7;-1,00\n"
            << QStringList{"2024-03-05 -1.00 Bonifico da Rossi fattura 7"} << false << QString();
        QTest::newRow("'Testo di avviso' is the description")
            << "Data;Importo;Testo di avviso\n05/03/2024;-1,00;Addebito SDD Enel\n"
            << QStringList{"2024-03-05 -1.00 Addebito SDD Enel"} << false << QString();
        // Three text cells compete here, and the identifier and the account number come before the
        // name, so taking the first one or the longest one would be wrong.
        QTest::newRow("a name, not a UUID or an IBAN")
            << "05/03/2024;3f2b8c1e-9a4d-4e2b-8f6a-1c2d3e4f5a6b;NL02RABO0123456789;Klant BV;-1,00\n"
            << QStringList{"2024-03-05 -1.00 Klant BV"} << false << QString();
    }
    void righeInLinea()
    {
        QFETCH(QString, testo);
        QFETCH(QStringList, attesi);
        QFETCH(bool, chiede);
        QFETCH(QString, avviso);
        const EstrattoConto e = LetturaSvc::parseText(testo);
        QCOMPARE(letturaRighe(e), attesi);
        QVERIFY2(e.lettura.daChiedere.isEmpty() != chiede, qPrintable(e.lettura.descrizione()));
        QCOMPARE(e.avviso(), avviso);
    }

    // The user's answer, kept for the layout, reads the file straight away
    // and as told; another layout is not touched by it.
    void sceltaDellUtente()
    {
        const QByteArray coppia = letturaFile("senza_header_coppia.csv");
        const EstrattoConto prima = LetturaSvc::parseBytes(coppia);
        QVERIFY(!prima.lettura.daChiedere.isEmpty());
        // One role for each column, in file order, with both text columns kept as description.
        // This list is what a SceltaLettura replaces, so its length has to match the layout.
        QCOMPARE(prima.lettura.ruoli,
                 (QList<RuoloColonna>{RuoloColonna::data, RuoloColonna::entrate, RuoloColonna::uscite,
                                      RuoloColonna::descrizione, RuoloColonna::descrizione}));
        // Read the other way round.
        SceltaLettura s{{RuoloColonna::data, RuoloColonna::uscite, RuoloColonna::entrate, RuoloColonna::descrizione,
                         RuoloColonna::descrizione},
                        false};
        // The choice is stored as JSON, so it must come back equal after a round trip; daJson
        // gives an optional, tested before it is dereferenced.
        const auto riletta = SceltaLettura::daJson(s.json());
        QVERIFY(riletta && *riletta == s);
        // Choices are looked up by the layout key the first reading reported, not by file name or
        // content of the rows.
        const LetturaSvc::Scelte scelte{{prima.lettura.chiave, s}};
        const EstrattoConto dopo = LetturaSvc::parseBytes(coppia, scelte);
        // The same three rows with the signs turned: -10.10 has become +10.10 and +39.30 has
        // become -39.30. Dates and descriptions stay as they were, since those roles did not
        // change.
        QCOMPARE(letturaRighe(dopo), (QStringList{"2016-08-07 +10.10 FastPay Pagamento carta 1234",
                                                  "2016-06-10 -39.30 Bonifico Da Rossi Mario",
                                                  "2016-06-12 +5.00 Commissione Canone mensile"}));
        // An answered layout must not raise the question again, and segno records that the
        // direction came from the user and not from the reader's own findings.
        QVERIFY(dopo.lettura.daChiedere.isEmpty());
        QCOMPARE(dopo.lettura.segno, SegnoLettura::scelto);
        // A second statement of the same bank: same layout, other rows.
        const EstrattoConto seconda = LetturaSvc::parseText(QStringLiteral("01/09/2016;;\"7,5\";Bar;Caffè\n"), scelte);
        // The 7,5 stands in the third column, which the choice made money in. That it is positive
        // shows that other rows gave the same layout key and found the stored choice.
        QCOMPARE(letturaRighe(seconda), QStringList{QStringLiteral("2016-09-01 +7.50 Bar Caffè")});
        QVERIFY(seconda.lettura.daChiedere.isEmpty());

        // Unsigned amounts said to be money out; a '+' and a CR stay money in.
        const QByteArray carta = letturaFile("carta_inglese.csv");
        const EstrattoConto c = LetturaSvc::parseBytes(carta);
        // Keeps the roles the reader found and changes the flag alone: true tells it that amounts
        // written without a sign are money out.
        SceltaLettura uscite{c.lettura.ruoli, true};
        QCOMPARE(letturaRighe(LetturaSvc::parseBytes(carta, {{c.lettura.chiave, uscite}})),
                 (QStringList{"2024-03-05 -18.89 AMAZON UK", "2024-03-06 +1100.00 PAYMENT RECEIVED",
                              "2024-03-07 -4.20 TESCO"}));
        // The stored choice belongs to the other file's key, so this one still asks. Applying it
        // here would put five roles on a layout they were not made for.
        QVERIFY(!LetturaSvc::parseBytes(carta, {{prima.lettura.chiave, s}}).lettura.daChiedere.isEmpty());
        // A card's charges written positive, its payment negative.
        const QString positivi =
            QStringLiteral("Date,Description,Amount\n05/03/2024,Shop,18.89\n06/03/2024,Payment,-500.00\n");
        const LetturaEstratto l = LetturaSvc::parseText(positivi).lettura;
        // With the flag on, a list that mixes plain and negative amounts is turned as a whole:
        // 18.89 becomes -18.89, and the payment of -500.00 becomes +500.00.
        QCOMPARE(letturaRighe(LetturaSvc::parseText(positivi, {{l.chiave, SceltaLettura{l.ruoli, true}}})),
                 (QStringList{"2024-03-05 -18.89 Shop", "2024-03-06 +500.00 Payment"}));
        // An unknown role name makes the whole stored choice void; dropping that one entry would
        // move the roles after it to the wrong columns.
        QVERIFY(!SceltaLettura::daJson(QStringLiteral("{\"ruoli\":[\"cancella\"]}")));
    }

    // Looks at the counts behind the corpus row for the same file, so that the investment record
    // is known to be left out as another account's and not for lack of an amount.
    void qifLasciaFuoriGliInvestimenti()
    {
        const EstrattoConto e = LetturaSvc::parseBytes(letturaFile("conti.qif"));
        QVERIFY(e.scartatiPer(ScartoEstratto::altroConto) >= 1);
        QCOMPARE(e.scartatiPer(ScartoEstratto::senzaImporto), 1); // the 0.00 record
    }

    void testiDelimitati_data()
    {
        QTest::addColumn<QString>("testo");
        QTest::addColumn<QStringList>("attesi");
        // The data row holds two semicolons and two commas, one in the text and one in the amount.
        // With the comma as separator "1,00" would fall into two cells.
        QTest::newRow("as many semicolons as commas: semicolon")
            << "Data;Descrizione;Importo\n05/03/2024;Uno, due;1,00\n"
            << QStringList{"2024-03-05 +1.00 Uno, due"};
        QTest::newRow("value date wins over booking date")
            << "Data contabile;Data valuta;Descrizione;Importo\n01/03/2024;04/03/2024;X;1,00\n"
            << QStringList{"2024-03-04 +1.00 X"};
        // A 0 in the main amount column counts as not filled in, and the pair is used instead. The
        // debit already written as -50,00 stays -50.00: negating it once more would turn it into
        // money in.
        QTest::newRow("amount 0 falls back on credits and debits")
            << "Data;Descrizione;Importo;Accrediti;Addebiti\n05/03/2024;A;0;100,00;\n06/03/2024;B;0;;-50,00\n"
            << QStringList{"2024-03-05 +100.00 A", "2024-03-06 -50.00 B"};
        // The word stands in both names, "Data operazione" and "Operazione"; if the first were
        // taken for the description, the row would lose its date.
        QTest::newRow("'operazione' never takes the date column")
            << "Data operazione;Importo;Operazione\n05/03/2024;-5,00;Prelievo\n"
            << QStringList{"2024-03-05 -5.00 Prelievo"};
        QTest::newRow("header on the 16th line is found")
            << QString(QStringLiteral("x;y\n").repeated(15) +
                       "Data;Descrizione;Importo\n05/03/2024;Negozio;-12,30;0,005\n")
            << QStringList{"2024-03-05 -12.30 Negozio"};
        // No movements and no exception: text without columns gives an empty statement, unlike the
        // files in fileRifiutati_data, which throw.
        QTest::newRow("a file of one column has no movements") << "solo testo\naltro testo\n" << QStringList{};
        // Reading on to the next quote would swallow the following row. The stray quote is
        // dropped, the semicolon on its line separates again, and both movements survive.
        QTest::newRow("unclosed quote: its line is read as text up to the end")
            << "Data;Descrizione;Importo\n05/03/2024;\"Senza chiusura;1,00\n06/03/2024;Dopo;2,00\n"
            << QStringList{"2024-03-05 +1.00 Senza chiusura", "2024-03-06 +2.00 Dopo"};
        QTest::newRow("unclosed quote on the last line")
            << "Data;Descrizione;Importo\n05/03/2024;Prima;2,00\n06/03/2024;\"Senza chiusura;1,00\n"
            << QStringList{"2024-03-05 +2.00 Prima", "2024-03-06 +1.00 Senza chiusura"};
        // The counterpart of the unclosed quote: the lines after the first do not begin like a
        // row, so they belong to the cell, and their line breaks become blanks.
        QTest::newRow("a quoted cell over lines that do not start like rows")
            << "Data;Descrizione;Importo\n05/03/2024;\"Bonifico\ndal cliente\nRossi\";3,00\n"
            << QStringList{"2024-03-05 +3.00 Bonifico dal cliente Rossi"};
        QTest::newRow("a date never reads as an amount in the fallback") << "05/03/2024;2024-03-06;Spesa;-7,00\n"
                                                                         << QStringList{"2024-03-05 -7.00 Spesa"};
        QTest::newRow("empty text") << "" << QStringList{};
        QTest::newRow("english Money out and Money in")
            << "Date,Description,Money out,Money in\n05/03/2024,Rent,800.00,\n06/03/2024,Client,,1000.00\n"
            << QStringList{"2024-03-05 -800.00 Rent", "2024-03-06 +1000.00 Client"};
        QTest::newRow("english Debits and Credits")
            << "Date;Details;Debits;Credits\n05/03/2024;Fee;2,50;\n06/03/2024;Refund;;4,00\n"
            << QStringList{"2024-03-05 -2.50 Fee", "2024-03-06 +4.00 Refund"};
        QTest::newRow("french Débit and Crédit")
            << QStringLiteral(
                   "Date;Libellé;Débit;Crédit\n05/03/2024;Prélèvement EDF;82,40;\n06/03/2024;Virement;;500,00\n")
            << QStringList{QStringLiteral("2024-03-05 -82.40 Prélèvement EDF"), "2024-03-06 +500.00 Virement"};
        QTest::newRow("spanish Cargo and Abono")
            << "Fecha;Concepto;Cargo;Abono\n05/03/2024;Recibo luz;82,40;\n06/03/2024;Transferencia;;500,00\n"
            << QStringList{"2024-03-05 -82.40 Recibo luz", "2024-03-06 +500.00 Transferencia"};
        QTest::newRow("spanish Debe and Haber without a description")
            << "Fecha;Debe;Haber\n05/03/2024;82,40;\n06/03/2024;;500,00\n"
            << QStringList{"2024-03-05 -82.40 ", "2024-03-06 +500.00 "};
        QTest::newRow("english Debit and Credit without a description")
            << "Date,Debit,Credit\n05/03/2024,82.40,\n06/03/2024,,500.00\n"
            << QStringList{"2024-03-05 -82.40 ", "2024-03-06 +500.00 "};
        // Both names hold a header word inside a longer one. Taken as a header, this line would
        // put the amount first and the date second, the reverse of the row below.
        QTest::newRow("header words count only whole: 'Datei' is no date, 'Umsatzanzeige' no amount")
            << "Umsatzanzeige;Datei erstellt am 28.12.2018\n27.12.2018;Kauf;-5,50\n"
            << QStringList{"2018-12-27 -5.50 Kauf"};
        QTest::newRow("a column named by the amount word alone wins over one that holds it")
            << "Date;Shipping Amount;Amount;Description\n05/03/2024;4,90;-29,90;Order\n"
            << QStringList{"2024-03-05 -29.90 Order"};
        // Whole numbers are accepted as money here because one of them is signed; two unsigned
        // columns of whole numbers are refused in fileRifiutati_data.
        QTest::newRow("no amount named: a column of signed whole euros is the amount")
            << "Data;Descrizione;Euro\n05/03/2024;Affitto;-800\n06/03/2024;Cliente;1200\n"
            << QStringList{"2024-03-05 -800.00 Affitto", "2024-03-06 +1200.00 Cliente"};
        // Each line has 3 + 10000 columns, so the width limit has to stay above that. The row of
        // 200000 further down tests the other side.
        QTest::newRow("a wide file within the limit still reads")
            << QString("Data;Descrizione;Importo" + QString(";").repeated(10000) + "\n05/03/2024;Affitto;1,00" +
                       QString(";x").repeated(10000) + "\n")
            << QStringList{"2024-03-05 +1.00 Affitto"};
    }
    void testiDelimitati()
    {
        QFETCH(QString, testo);
        QFETCH(QStringList, attesi);
        // Compares the movements and nothing else, so a row here says nothing on whether the
        // reader would also ask about the direction.
        QCOMPARE(letturaRighe(LetturaSvc::parseText(testo)), attesi);
    }

    void parseNum_data()
    {
        QTest::addColumn<QString>("testo");
        QTest::addColumn<bool>("numero");
        QTest::addColumn<double>("valore");
        QTest::newRow("parentheses are negative") << "(45,00)" << true << -45.0;
        QTest::newRow("euro sign and a sign before") << "€ -7,5" << true << -7.5;
        QTest::newRow("italian grouping") << "1.234,56" << true << 1234.56;
        QTest::newRow("english grouping") << "1,234.56" << true << 1234.56;
        // A single dot is decimal even where Italian grouping would use one; with both marks
        // present, the last one is the decimal mark, as in the two rows above.
        QTest::newRow("dot only is the decimal mark") << "12.5" << true << 12.5;
        QTest::newRow("trailing minus") << "1.234,56-" << true << -1234.56;
        QTest::newRow("explicit plus") << "+100,00" << true << 100.0;
        QTest::newRow("EUR and pound stripped") << "EUR 12,00" << true << 12.0;
        QTest::newRow("pound sign") << "£3.20" << true << 3.2;
        QTest::newRow("no-break space grouping") << QString("1\u00A0234,00") << true << 1234.0;
        QTest::newRow("a lone minus is no number") << "-" << false << 0.0;
        // A minus counts at either end, as in "1.234,56-", but between digits it makes the text no
        // number, which also keeps references and ISO dates out of the amounts.
        QTest::newRow("a minus inside is no sign") << "12-34" << false << 0.0;
        QTest::newRow("an ISO date is no amount") << "2024-03-05" << false << 0.0;
        QTest::newRow("a dotted date is no amount") << "05.03.2024" << false << 0.0;
        QTest::newRow("words") << "Bonifico" << false << 0.0;
        QTest::newRow("infinity is no amount") << "inf" << false << 0.0;
        QTest::newRow("exponent is no amount") << "1e5" << false << 0.0;
        QTest::newRow("empty") << "  " << false << 0.0;
    }
    void parseNum()
    {
        QFETCH(QString, testo);
        QFETCH(bool, numero);
        QFETCH(double, valore);
        const auto v = LetturaSvc::_parseNum(testo);
        // Whether there is a number is checked apart from its value: the 0.0 in the refused rows
        // is a filler and must not be confused with an amount of zero.
        QCOMPARE(v.has_value(), numero);
        if (numero)
            QCOMPARE(*v, valore);
    }

    // giornoPrima settles the order for numeric dates; rows with a month name come out the same
    // wherever the day stands. A null QDate() as expected value means that the text must be
    // refused.
    void parseData_data()
    {
        QTest::addColumn<QString>("testo");
        QTest::addColumn<bool>("giornoPrima");
        QTest::addColumn<QDate>("attesa");
        QTest::newRow("two-digit year") << "05/03/24" << true << QDate(2024, 3, 5);
        QTest::newRow("ISO") << "2024-03-05" << true << QDate(2024, 3, 5);
        QTest::newRow("dots with a time after") << "5.3.2024 10:30" << true << QDate(2024, 3, 5);
        QTest::newRow("month first when told") << "03/15/2024" << false << QDate(2024, 3, 15);
        QTest::newRow("31 February refused") << "31/02/2024" << true << QDate();
        // With the day first this has a month 13. It is refused and not silently read as 13 May,
        // since a file with mixed orders would otherwise go unnoticed.
        QTest::newRow("month 13 refused") << "05/13/2024" << true << QDate();
        QTest::newRow("italian short month") << "24 lug 2024" << true << QDate(2024, 7, 24);
        QTest::newRow("italian month, two-digit year") << "3-gen-25" << true << QDate(2025, 1, 3);
        QTest::newRow("italian full month") << "1 settembre 2024" << true << QDate(2024, 9, 1);
        QTest::newRow("english short month") << "12 Oct 2023" << true << QDate(2023, 10, 12);
        QTest::newRow("german short month with dots") << "03. Dez. 2023" << true << QDate(2023, 12, 3);
        QTest::newRow("german umlaut") << QStringLiteral("2. März 2024") << true << QDate(2024, 3, 2);
        QTest::newRow("austrian Jänner") << QStringLiteral("12. Jänner 2024") << true << QDate(2024, 1, 12);
        QTest::newRow("french short month with accent") << QStringLiteral("5 févr. 2024") << true << QDate(2024, 2, 5);
        QTest::newRow("french juillet") << "3 juil. 2024" << true << QDate(2024, 7, 3);
        // "jui" begins both juin and juillet. An ambiguous start gives no date, while "juil."
        // above has one letter more and is enough.
        QTest::newRow("a start that fits two months is none") << "3 jui 2024" << true << QDate();
        QTest::newRow("spanish month") << "5 ene 2024" << true << QDate(2024, 1, 5);
        QTest::newRow("month first with a comma") << "Oct 12, 2023" << true << QDate(2023, 10, 12);
        QTest::newRow("month first in full") << "September 3rd 2023" << true << QDate(2023, 9, 3);
        QTest::newRow("a word that is no month") << "Marco 12, 2023" << true << QDate();
        QTest::newRow("eight digits outside a date column are no date") << "20231012" << true << QDate();
        QTest::newRow("not a month") << "3 xyz 2025" << true << QDate();
        // The year must end where its digits end: cutting "20245" to 2024 would accept a damaged
        // date.
        QTest::newRow("trailing digits are no date") << "05/03/20245" << true << QDate();
        QTest::newRow("three-digit year") << "05/03/202" << true << QDate();
        QTest::newRow("words") << "ieri" << true << QDate();
    }
    void parseData()
    {
        QFETCH(QString, testo);
        QFETCH(bool, giornoPrima);
        QFETCH(QDate, attesa);
        // A missing result is turned into a null QDate, so refused rows and good ones go through
        // the same comparison.
        QCOMPARE(LetturaSvc::_parseData(testo, giornoPrima).value_or(QDate()), attesa);
    }

    void qifDate_data()
    {
        QTest::addColumn<QStringList>("date");
        QTest::addColumn<QStringList>("attese");
        // The 15 cannot be a month, so the whole list is month first and "04/02" becomes 2 April.
        // In the next row 15 stands first and the same "04/02" becomes 4 February.
        QTest::newRow("second number above 12: month first")
            << QStringList{"03/15/2024", "04/02/2024"} << QStringList{"2024-03-15", "2024-04-02"};
        QTest::newRow("first number above 12: day first")
            << QStringList{"15/03/2024", "04/02/2024"} << QStringList{"2024-03-15", "2024-02-04"};
        QTest::newRow("no evidence: day first") << QStringList{"01/02/2024"} << QStringList{"2024-02-01"};
        // The 14 in the last date makes the list month first, which is why " 3/ 5/95" is 5 March.
        // The mark before the year picks the century for two digits; a year of four digits is
        // taken as it is.
        QTest::newRow("blanks; two-digit years are 19yy after a slash, 20yy after an apostrophe")
            << QStringList{" 3/ 5/95", "1/ 5'24", "2/14'2020"} << QStringList{"1995-03-05", "2024-01-05", "2020-02-14"};
        QTest::newRow("year-first falls back on the general rule")
            << QStringList{"2024-03-05"} << QStringList{"2024-03-05"};
    }
    void qifDate()
    {
        QFETCH(QStringList, date);
        QFETCH(QStringList, attese);
        // The order is decided once from all the dates and then applied to each: a date such as
        // 04/02 gives no evidence by itself.
        const bool giornoPrima = LetturaSvc::_qifDayFirst(date);
        QStringList lette;
        for (const QString &d : date)
            lette << LetturaSvc::_parseDataQif(d, giornoPrima).value_or(QDate()).toString(Qt::ISODate);
        QCOMPARE(lette, attese);
    }

    void qifRecord()
    {
        // Four records, each ended by "^" but the last, which ends with the text and must still
        // count. The first has an amount of zero, the second no date, and the fourth gives U and T
        // with different values.
        const EstrattoConto e = LetturaSvc::parseText(
            "!Type:Bank\nD01/02/2024\nT0.00\n^\nT5.00\nPSenza data\n^\nD02/02/2024\nT-5.00\nPACME\nMRent\n^\n"
            "D03/02/2024\nU7.00\nT7.50\nPUltimo");
        // +7.50 shows that T is the amount used, not the 7.00 under U. None of the dates has a
        // number above 12, so 03/02 is read day first as 3 February.
        QCOMPARE(letturaRighe(e), (QStringList{"2024-02-02 -5.00 ACME · Rent", "2024-02-03 +7.50 Ultimo"}));
        QCOMPARE(e.scartatiPer(ScartoEstratto::senzaImporto), 1);
        QCOMPARE(e.scartatiPer(ScartoEstratto::senzaData), 1);
    }

    // Counts decide, and ties follow a fixed preference: tab before semicolon, semicolon before
    // comma. Text without any of the three falls back on tab.
    void separatore_data()
    {
        QTest::addColumn<QString>("testo");
        QTest::addColumn<QString>("atteso");
        QTest::newRow("tie of semicolons and commas: semicolon") << "a;b,c"
                                                                 << ";";
        QTest::newRow("more commas") << "a,b,c;d"
                                     << ",";
        QTest::newRow("no separators: tab") << "abc"
                                            << "\t";
        QTest::newRow("tabs win ties") << "a\tb;c"
                                       << "\t";
    }
    void separatore()
    {
        QFETCH(QString, testo);
        QFETCH(QString, atteso);
        QCOMPARE(QString(LetturaSvc::_rilevaSeparatore(testo.split('\n'))), atteso);
    }

    void righeDiSaldo_data()
    {
        QTest::addColumn<QString>("cella");
        QTest::addColumn<bool>("saldo");
        // Marks, quotes and dashes before the words do not hide a balance, and a date or an amount
        // may follow them. What these rows share is that nothing after the balance words points to
        // a payment.
        for (const char *s :
             {"SALDO FINALE", "Saldo contabile al 31/03/2024", "SALDO INIZIALE", "Opening balance", "Closing Balance",
              "Anfangssaldo", "Neuer Kontostand", "Beginsaldo", "Eindsaldo", "|SALDO FINALE", "\"*** Saldo iniziale\"",
              "- Saldo disponibile: EUR 1.200,00", "Saldo al 31/01/2018", "Saldo alla data del 31.01.2018",
              "Kontostand am 31.03.2024", "Closing balance as of 31/01/2024"})
            QTest::newRow(s) << QString(s) << true;
        // "Saldo finale fattura 3 Rossi" opens just like a balance line, and the invoice after it
        // makes it a payment: the whole cell counts, not its first words. A wrong true here would
        // drop real money from the statement.
        for (const char *s : {"SALDO FATTURA 12", "Bonifico a saldo", "Saldo a credito cliente", "Balance transfer fee",
                              "Pagamento", "Saldo", "SALDO AL RICEVIMENTO FT 12", "Saldo alla consegna FT 12",
                              "Saldo finale fattura 3 Rossi", "|SALDO"})
            QTest::newRow(s) << QString(s) << false;
    }
    void righeDiSaldo()
    {
        QFETCH(QString, cella);
        QFETCH(bool, saldo);
        QCOMPARE(LetturaSvc::rigaSaldo(cella), saldo);
    }

    void descrizioneDiRipiego()
    {
        // A reference number never, a short number may.
        QCOMPARE(LetturaSvc::_descrizioneFallback({CellaEstratto("000123"), CellaEstratto("12")}, {}),
                 QStringLiteral("12"));
        // With two equally good texts, the first in the row is taken.
        QCOMPARE(LetturaSvc::_descrizioneFallback({CellaEstratto("ab"), CellaEstratto("cd")}, {}),
                 QStringLiteral("ab"));
    }

    void fileRifiutati_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("messaggio");
        // One byte above kMaxByte, so the row follows the constant if it changes; the "20 MB" in
        // the expected message does not.
        QTest::newRow("above 20 MiB") << QByteArray(LetturaSvc::kMaxByte + 1, 'a') << "20 MB";
        // Both columns hold unsigned whole numbers and no header names them. The reader has to
        // refuse here, as picking either one would book made-up amounts.
        QTest::newRow("no column can be told to be the amount")
            << QByteArray("05/03/2024;Spesa;12;7\n06/03/2024;Altro;30;2\n") << "manca la colonna degli importi";
        // The byte counts passed for this row and the next are the full lengths of the literals, 8
        // + 5 = 13 and 4 + 17 = 21. They have to be changed together with the text.
        QTest::newRow("old xls") << QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 rest", 13) << ".xls";
        QTest::newRow("damaged xlsx") << QByteArray("PK\x03\x04 not really a zip", 21) << "danneggiato";
        // Wider and larger than any statement: refused with a clear message.
        const QLocale it(QLocale::Italian, QLocale::Italy);
        // 200003 cells against a header of three: the data row alone breaks the limit. The number
        // in the message is formatted with the Italian locale, as its grouping is part of the text
        // compared.
        QTest::newRow("a delimited row wider than a sheet")
            << QByteArray("Data;Descrizione;Importo\n05/03/2024;Uno;1,00" + QByteArray(";x").repeated(200000) + "\n")
            << "più di " + it.toString(LetturaSvc::kMaxLarghezza) + " colonne";
        // One cell above the cap, each written as an empty "<c/>": cells count even without a
        // value, because a sheet of nothing but empty ones costs memory as well.
        const QByteArray foglio = "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                                  "<sheetData><row r=\"1\">" +
                                  QByteArray("<c/>").repeated(XlsxReader::kMaxCelle + 1) +
                                  "</row></sheetData></worksheet>";
        // The workbook part lists no sheets, and the expected message about cells shows that
        // sheet1.xml is read all the same. letturaZip stores the large part uncompressed.
        QTest::newRow("an xlsx sheet with more cells than the cap")
            << letturaZip({{"xl/workbook.xml", "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/"
                                               "main\"><sheets/></workbook>"},
                           {"xl/worksheets/sheet1.xml", foglio}})
            << "più di " + it.toString(XlsxReader::kMaxCelle) + " celle";
    }
    void fileRifiutati()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, messaggio);
        try {
            // Has to throw: if it returns, QFAIL ends the row as failed. The handler takes
            // EstrattoContoErrore alone, so an exception of another type does not pass for a
            // proper refusal.
            LetturaSvc::parseBytes(bytes);
            QFAIL("accepted");
        } catch (const EstrattoContoErrore &e) {
            QVERIFY2(e.messaggio().contains(messaggio), qPrintable(e.messaggio()));
        }
    }

    void xlsxPassi()
    {
        // Column letters become a zero-based index, with A worth 1 before the final subtraction:
        // AB is 1 * 26 + 2 = 28, hence 27. A reference without letters gives -1, which must not be
        // used as an index.
        QCOMPARE(XlsxReader::_colonna("A1"), 0);
        QCOMPARE(XlsxReader::_colonna("AB12"), 27);
        QCOMPARE(XlsxReader::_colonna("12"), -1);
        QCOMPARE(XlsxReader::_dataSeriale(45356, false), QDate(2024, 3, 5));
        // The fraction is the time of day and is cut off, not rounded: at .99 rounding would move
        // the movement to 6 March.
        QCOMPARE(XlsxReader::_dataSeriale(45356.99, false), QDate(2024, 3, 5));
        // Serial 60 stands for 29 February 1900, a day that never existed but is counted in the
        // 1900 system. So 59 is 28 February and 61 is 1 March, and later serials need one day less
        // than a plain count.
        QCOMPARE(XlsxReader::_dataSeriale(59, false), QDate(1900, 2, 28));
        QCOMPARE(XlsxReader::_dataSeriale(61, false), QDate(1900, 3, 1));
        QCOMPARE(XlsxReader::_dataSeriale(0, true), QDate());
        // 45356 - 1462 = 43894 gives the same 5 March 2024 in the 1904 system. Serial 0 is
        // expected to give no date there.
        QCOMPARE(XlsxReader::_dataSeriale(43894, true), QDate(2024, 3, 5));
        // Format 14 is a built-in date and needs no code. Custom formats, from 164 on, are judged
        // by their code.
        QVERIFY(XlsxReader::_formatoData(14, {}));
        QVERIFY(XlsxReader::_formatoData(164, "dd/mm/yyyy;@"));
        QVERIFY(XlsxReader::_formatoData(165, "[$-410]d mmm yy"));
        // The bracketed part holds a currency and a locale, not date letters; the format above has
        // such brackets too and is a date because of the d, mmm and yy outside them.
        QVERIFY(!XlsxReader::_formatoData(166, "#,##0.00\\ [$€-410]"));
        // The d and y of "days" stand inside quotes and are literal text. Counting them would turn
        // plain amounts into dates.
        QVERIFY(!XlsxReader::_formatoData(167, "0.00 \"days\""));
        QVERIFY(!XlsxReader::_formatoData(0, "General"));
    }
};

VT_TEST(LetturaEstrattoTest)
#include "tst_lettura_estratto.moc"
