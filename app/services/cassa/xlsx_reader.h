#pragma once
// The first sheet of an Excel workbook (.xlsx) as rows of cells, for the
// statement reader: each cell at its column (rows are sparse, and columns
// beyond the reader's EstrattoContoImportService::kColonneLette are left out),
// numbers as numbers, date-styled cells as dates (1900 and 1904 systems),
// shared and inline strings as text. The zip is read in memory and every
// part is capped, so a crafted file cannot unpack without limit.
#include "app_export.h"

#include "platform/testable.h"
#include "services/cassa/estratto_conto_import_service.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>

class VT_APP_EXPORT XlsxReader {
public:
    // The most an unpacked part (sheet, strings, styles) may hold.
    static constexpr qint64 kMaxParte = 64 * 1024 * 1024;
    // A sheet with more cells is refused: no statement comes near it.
    static constexpr qint64 kMaxCelle = 2'000'000;

    // Sets the XML library up; called on the UI thread before a sheet is
    // read on a worker.
    static void prepara();

    // Throws EstrattoContoErrore when the workbook cannot be read.
    static QList<RigaEstrattoConto> primoFoglio(const QByteArray &zip);

    // Whether a number format shows a date (the styles' reader in this file).
    static bool formatoData(int numFmtId, const QString &codice) { return _formatoData(numFmtId, codice); }

private:
    VT_TESTABLE(LetturaEstrattoTest);
    // ---- steps shared with the tests --------------------------------------
    // The 0-based column of a cell reference ("C7" is 2), -1 without letters.
    static int _colonna(const QString &riferimento);
    // Whether a number format shows a date: the built-in date formats, or a
    // format code with a day or a year in it.
    static bool _formatoData(int numFmtId, const QString &codice);
    // The day of a serial number (its time of day dropped); invalid below 1.
    static QDate _dataSeriale(double seriale, bool dal1904);
};
