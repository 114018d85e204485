#pragma once
// The cards of other areas the dashboard places, each built by one function
// here, and the tax fund's two ways in (the year's deposits, the summary's
// publication): the dashboard's views name only these.
#include "app_export.h"

#include "models/scadenza.h"

#include "platform/stream.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

class QWidget;

// The fund card's fields.
struct DashboardFondo {
    double dovuto = 0;
    std::optional<double> imposta;
    std::optional<double> contributi;
    std::optional<QString> etichettaContributi;
    std::optional<QString> prossimaTitolo;
    std::optional<QDateTime> prossimaData;
    std::optional<double> prossimaImporto;
    QList<Scadenza> scadenze;
    double accantonatoPrecedente = 0;
};

// What the hero publishes at every build.
struct DashboardPubblicazione {
    std::optional<QDateTime> prossimaData;
    std::optional<QString> prossimaTitolo;
    double accantonato = 0;
    double dovuto = 0;
    double prossimaImporto = 0;
    double residuo = 0;
    double ricaviAttesi = 0;
    double sistemato = 0;
};

namespace DashboardCarte {

VT_APP_EXPORT // attuale: the card built before (given its new fields and returned), or
              // nullptr for a new one.
    VT_APP_EXPORT QWidget *
    fondoTasse(const DashboardFondo &dati, QWidget *attuale);
VT_APP_EXPORT QWidget *doveMettere();
VT_APP_EXPORT QWidget *sogliaLimite(double ricavi, double limite, QWidget *attuale);
// The year's deposits, summed.
VT_APP_EXPORT Stream<double> accantonatoAnno(int anno);
// Not awaited: the publisher decides whether to write and swallows its errors.
VT_APP_EXPORT void pubblica(const DashboardPubblicazione &dati);

} // namespace DashboardCarte
