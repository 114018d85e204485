#include "screens/cruscotto/dashboard_carte.h"

#include <QWidget>

// Until the tax-fund cards land these build nothing: the dashboard leaves
// their places empty and counts no deposits.
namespace DashboardCarte {

QWidget *fondoTasse(const DashboardFondo &, QWidget *)
{
    return nullptr;
}

QWidget *doveMettere()
{
    return nullptr;
}

QWidget *sogliaLimite(double, double, QWidget *)
{
    return nullptr;
}

Stream<double> accantonatoAnno(int)
{
    return Stream<double>::value(0.0);
}

void pubblica(const DashboardPubblicazione &) {}

} // namespace DashboardCarte
