#pragma once
// Publishes the tax fund's short summary into the user document
// (users/{uid}.fondoTasse, a merge write) for the backend. Writes only when
// the residual moved by more than 1 euro or 5 minutes passed since the last
// write of the same signed-in session; never fails.
#include "app_export.h"
#include "platform/testable.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

struct FondoTasseDati {
    std::optional<QDateTime> prossimaData; // the next open deadline
    std::optional<QString> prossimaTitolo;
    double prossimaImporto = 0;
    double accantonato = 0;
    double dovuto = 0;
    double residuo = 0;
    double ricaviAttesiResidui = 0;
    double sistemato = 0;
};

class VT_APP_EXPORT FondoTasseSync {
public:
    // Writes when due (see above); failures are logged and forgotten, so the
    // next call tries again.
    static QCoro::Task<void> pubblica(FondoTasseDati dati);

    // The map written as fondoTasse (aggiornatoAt a server timestamp),
    // amounts rounded to cents; anno from the clock.
    static QVariantMap _mappa(const FondoTasseDati &dati);

private:
    VT_TESTABLE(FondoCardTest);
    VT_TESTABLE(IncassiScreenTest);
    VT_TESTABLE(RegoleIncassiTest);
    // Tests: forgets the last publish.
    static void _azzera();
    VT_TESTABLE(FondoServiziTest);
    // residuo / ricaviAttesiResidui x 100 when ricaviAttesiResidui > 1 and
    // residuo > 0; else none (written as null).
    static std::optional<double> _percentualeResidua(double residuo, double ricaviAttesiResidui);
};
