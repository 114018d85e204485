#pragma once
// Import of one invoice file (e-invoice XML or signed .p7m, a PDF or a
// photo): the file is picked and handed to the backend reading service
// ("parseFattura"), whose figures come back as a FatturaResult.
#include "app_export.h"
#include "platform/device/picked_doc.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

struct VT_APP_EXPORT FatturaResult {
    std::optional<double> importo;
    std::optional<double> imponibile;
    std::optional<double> iva;
    std::optional<QDateTime> data;
    std::optional<QString> numero;
    std::optional<QString> cedentePiva; // digits only
    std::optional<QString> cedenteNome;
    std::optional<QString> cessionarioPiva; // digits only
    std::optional<QString> cessionarioNome;
    // "TD01", "TD04" ... upper case; none when the reader did not say.
    std::optional<QString> tipoDocumento;
    // What the buyer pays (net of a withholding) and by when, from the
    // file's payment terms; the withholding the buyer pays to the tax office.
    std::optional<double> importoPagamento;
    std::optional<QDateTime> scadenzaPagamento;
    std::optional<double> ritenuta;

    // The result map of "parseFattura"; an amount (or "aliquotaIva") that is
    // not a number fails with a type error.
    static FatturaResult fromMap(const QVariantMap &m);
    // Every invoice of the answer: those under "fatture" (a file may hold
    // several), else the answer itself as the one invoice.
    static QList<FatturaResult> tutteDaMappa(const QVariantMap &m);
    // Whether the user (by VAT number) issued the invoice: unless both VAT
    // numbers are known and differ, or the user's has no digits.
    bool emessaDa(const std::optional<QString> &pivaUtente) const;
    // A credit note (type beginning "TD04").
    bool notaCredito() const;
};

// Every invoice of a file, and each file of an archive not read, with why
// ("fattura_4.xml: il file è incompleto").
struct VT_APP_EXPORT FattureLette {
    QList<FatturaResult> fatture;
    QStringList nonLette;
};

class VT_APP_EXPORT FatturaImportService {
public:
    static FatturaImportService &instance();

    // The file-open dialog (xml, pdf, jpg, jpeg, png, webp, p7m); none when cancelled.
    QCoro::Task<std::optional<PickedDoc>> pick() const;
    // "parseFattura" with {dataBase64, mimeType}; nothing is caught.
    QCoro::Task<FatturaResult> analyze(PickedDoc doc) const;
    // The same, answering every invoice the file holds, in order, and the
    // files of an archive it did not read.
    QCoro::Task<FattureLette> analyzeTutte(PickedDoc doc) const;

    // The extension of a file name (after its last ".", lower case; the
    // whole name when it has none) and its MIME type.
    static QString estensione(const QString &nomeFile);
    static QString mimeType(const QString &estensione);

private:
    FatturaImportService() = default;
};
