#pragma once
// One customer's statement as an A4 PDF: title, customer, the summary box
// (owed, collected, invoices) and the table of the invoices, flowing over as
// many pages as the rows need with the table header repeated; saved through
// the save panel.
#include "app_export.h"

#include "services/profilo/logo_service.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// One invoice row as the statement prints it (taken from a receivable).
struct RigaEstratto {
    std::optional<QString> numero;
    QDateTime data;        // the invoice date
    double importo = 0;    // the invoice total
    bool saldata = false;  // settled (paid, or covered by partial payments)
    int giorni = 0;        // days to the due date; below 0 when overdue
    bool parziale = false; // partial payments recorded
};

// The PDF's bytes (today: the date printed after "Generato il"); throws
// PlatformException "pdf/render-failed".
// logo: the user's saved company logo, printed above the title.
VT_APP_EXPORT QByteArray estrattoClientePdf(const QString &nome, const QList<RigaEstratto> &fatture,
                                            const std::optional<QString> &piva, double deve, double incassato,
                                            const QDate &oggi, const std::optional<LogoAziendale> &logo = std::nullopt);

// Builds the statement (with the user's logo when one is saved) and offers the save panel ("Salva l'estratto di
// <nome>", Estratto_<slug>.pdf). Completes when written or cancelled; a
// rendering or write error reaches the caller.
VT_APP_EXPORT QCoro::Task<void> condividiEstrattoClientePdf(QString nome, QList<RigaEstratto> fatture,
                                                            std::optional<QString> piva, double deve, double incassato);

// The state word of a row: "Incassata", "Scaduta", "Acconto" or "Da incassare".
VT_APP_EXPORT QString _statoLabel(const RigaEstratto &riga);
// The name as a file-name part: runs outside A-Z, a-z, 0-9 become one "_",
// one "_" trimmed at each end.
VT_APP_EXPORT QString _slug(const QString &nome);
