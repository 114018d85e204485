#pragma once
// The short summary of one year for the accountant: who the taxpayer is,
// every amount the year's revenue counts (for the flat-rate regime the
// money received: payments, the app's own invoices paid, imported invoices;
// otherwise the issued invoices, or the year's statement), for the
// flat-rate regime an estimate of tax and contributions, and the deposits
// set aside in the tax fund. A4 in Poppins (the invoice PDF's fonts); long
// tables go on over further pages.
#include "app_export.h"
#include "utils/data_italiana.h"

#include "models/bilancio.h"
#include "models/incasso.h"
#include "models/profilo_fiscale.h"
#include "models/versamento.h"
#include "platform/testable.h"
#include "services/fatture/fatture_service.h"
#include "services/fisco/tax_engine.h"
#include "services/profilo/logo_service.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>

#include <optional>

class VT_APP_EXPORT ReportPdfService {
public:
    static ReportPdfService &instance();

    // Everything one report shows, read beforehand.
    struct Dati {
        int anno = 0;
        QDate oggi;
        QString nome;           // the taxpayer
        QString rigaAnagrafica; // may be empty
        // Every amount the revenue counts; its total is the revenue.
        QList<FattureService::VoceRicavo> voci;
        bool cassa = true;            // the flat-rate regime: money received ("Incassi"), else "Ricavi"
        QList<Versamento> versamenti; // newest first
        std::optional<EsitoFiscale> stima;
        double ricaviStima = 0; // the revenue the estimate is made on
        QString etichettaContributi = QStringLiteral("Contributi previdenziali");
        std::optional<LogoAziendale> logo; // the user's saved company logo
    };

    // Reads the profile, the year's payments, invoices and deposits, builds
    // the PDF and offers it for saving as "Vantoro_riepilogo_<anno>.pdf";
    // completes when written or when the user cancels. Failures propagate.
    QCoro::Task<void> generaEcondividi(int anno);
    // What generaEcondividi puts in the PDF of a year, read from the store.
    QCoro::Task<Dati> leggi(int anno);
    // The amounts of a revenue outside the flat-rate regime: the year's
    // statement when it gives the revenue, else the issued invoices.
    static QList<FattureService::VoceRicavo> vociRicavi(const QList<Bilancio> &bilanci,
                                                        const QList<FatturaDoc> &fatture, int anno);

    // The PDF's bytes; throws PlatformException "pdf/render-failed".
    QByteArray genera(const Dati &dati) const;

    static QString nomeFile(int anno) { return QStringLiteral("Vantoro_riepilogo_%1.pdf").arg(anno); }
    static QString titoloDialogo(int anno) { return QStringLiteral("Salva il riepilogo %1").arg(anno); }

    // "1.234,50 €" (as euro2) and "dd/MM/yyyy", in it_IT.
    QString euroReport(double v) const;
    QString dataReport(const QDate &d) const { return DataItaliana::testo(d); }

private:
    VT_TESTABLE(ReportTest);
    // "Società SRL · P.IVA … · ATECO …"; empty without a profile.
    static QString _rigaAnagrafica(const std::optional<ProfiloFiscale> &profilo);
    ReportPdfService();

    QLocale m_locale;
};
