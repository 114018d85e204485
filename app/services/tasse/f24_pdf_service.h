#pragma once
// The one-table summary of the year's payments ("Prospetto versamenti"): for
// each deadline with an estimated amount its date, title, tax-code hint,
// amount and what is still to pay after the F24 forms matched to it. A
// provisional document ("BOZZA"), not an official F24. A4, Poppins embedded
// (the invoice PDF's fonts), the table's header row repeated on every page.
#include "app_export.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

struct F24Riga {
    QDateTime scadenza;
    QString descrizione;
    QString codiceTributo;
    double importo = 0;
    double pagato = 0; // covered by F24 forms
    // The row's caveat (balance and first advance: last year's balance not
    // included), printed under its description; empty for the other rows.
    QString avvertenza;

    // importo - pagato, never below 0.
    double daPagare() const;
};

class VT_APP_EXPORT F24PdfService {
public:
    static F24PdfService &instance();

    // The PDF's bytes, dated oggi. Throws PlatformException "pdf/render-failed".
    QByteArray genera(int anno, const QString &nome, const std::optional<QString> &piva, const QList<F24Riga> &righe,
                      QDate oggi) const;
    // Builds the PDF (dated today) and offers it for saving as
    // "Vantoro_prospetto_<anno>.pdf" ("Salva il prospetto <anno>");
    // completes when it is written or the user cancels. Nothing is caught.
    QCoro::Task<void> condividi(int anno, QString nome, std::optional<QString> piva, QList<F24Riga> righe) const;

    static QString nomeFile(int anno) { return QStringLiteral("Vantoro_prospetto_%1.pdf").arg(anno); }
    static QString titoloDialogo(int anno) { return QStringLiteral("Salva il prospetto %1").arg(anno); }

private:
    F24PdfService() = default;
};
