#pragma once
// VAT settlement periods of a year from the user's VAT movements, with the
// December advance by the historic method. Pure computation, no rounding.
#include "app_export.h"
#include "models/periodicita_iva.h"
#include "platform/testable.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// One VAT movement: an issued invoice (VAT due) or a received one (VAT credit).
struct MovIva {
    QDateTime data; // only its year and month count
    double iva = 0;
    bool emessa = false;
};

struct PeriodoIva {
    QString etichetta;
    QDate scadenza; // already moved to a working day
    double ivaDebito = 0;
    double ivaCredito = 0;
    double creditoPrecedente = 0;
    double daVersare = 0;
    double credito = 0;
    double interessi = 0; // the 1% quarterly filers add; not part of daVersare
    bool saldoAnnuale = false;
    bool acconto = false;
    // The last period of the year before, due in this year (December in
    // January, the fourth quarter in March): it carries its amount here.
    bool annoPrecedente = false;
};

class VT_APP_EXPORT IvaEngine {
public:
    // The previous year's last period when it falls due in anno with
    // something to pay, the periods with movements of year anno in calendar
    // order, then the December advance computed from the previous year's
    // movements, if due.
    static QList<PeriodoIva> calcola(int anno, const QList<MovIva> &movimenti, PeriodicitaIva periodicita);

    static QList<PeriodoIva> _mensile(const QList<MovIva> &movimenti, int anno);
    // Quarterly filers pay 1% more on every quarter with something to pay,
    // the fourth (settled with the annual balance) included.
    static QList<PeriodoIva> _trimestrale(const QList<MovIva> &movimenti, int anno);
    static std::optional<PeriodoIva> _accontoStorico(const QList<MovIva> &precedenti, int anno,
                                                     PeriodicitaIva periodicita);

private:
    VT_TESTABLE(IvaEngineTest);
    static QDate _scadenzaTrimestrale(int anno, int trimestre);
};
