#pragma once
// The invoice pages on the embedded store: a ManualClock (today is
// 10 February 2026, 10:00), a signed-in test user, a themed window whose
// navigator holds the page under test, and writers of register entries,
// archive records and partial payments as they are stored.
#include "platform_fixture.h"
#include "schermo_fixture.h"
#include "store_fixture.h"
#include "test_await.h"
#include "test_background.h"

#include "models/acconto.h"
#include "theme/vantoro_theme.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_navigator.h"

#include "platform/clock.h"

#include <QTest>
#include <QVBoxLayout>

#include <memory>

namespace liste_test {

using vt_test::finche;

inline void scorri(int giri = 5)
{
    vt_test::scorri(giri, 20);
}

// A local date-time.
inline QDateTime il(int anno, int mese, int giorno, int ora = 10)
{
    return QDateTime(QDate(anno, mese, giorno), QTime(ora, 0));
}

inline QVariantList acconti(const QList<std::pair<QDateTime, double>> &pagamenti)
{
    QVariantList out;
    for (const auto &[data, importo] : pagamenti) {
        Acconto a;
        a.data = data;
        a.importo = importo;
        out << a.toMap();
    }
    return out;
}

// A register entry (fatture_emesse) as sending an invoice writes it; scadenza, when
// valid, is its one instalment.
inline QVariantMap registro(const QString &numero, const QDateTime &data, double totale, const QString &cliente,
                            const QDateTime &scadenza = {}, const QString &tipo = QStringLiteral("TD01"))
{
    QVariantMap pagamento;
    if (scadenza.isValid())
        pagamento.insert(QStringLiteral("rate"), QVariantList{QVariantMap{{QStringLiteral("scadenza"), scadenza},
                                                                          {QStringLiteral("importo"), totale}}});
    return {{QStringLiteral("numero"), numero},
            {QStringLiteral("data"), data},
            {QStringLiteral("clienteNome"), cliente},
            {QStringLiteral("imponibile"), totale},
            {QStringLiteral("imposta"), 0.0},
            {QStringLiteral("totale"), totale},
            {QStringLiteral("tipoDocumento"), tipo},
            {QStringLiteral("pagata"), false},
            {QStringLiteral("payload"),
             QVariantMap{{QStringLiteral("numero"), numero}, {QStringLiteral("pagamento"), pagamento}}},
            {QStringLiteral("createdAt"), data}};
}

// An archive record (fatture); emessa false for a received invoice.
inline QVariantMap archivio(const QString &numero, const QDateTime &data, double importo, bool emessa,
                            const QString &controparte = {}, const QDateTime &scadenza = {})
{
    QVariantMap m{{QStringLiteral("data"), data},
                  {QStringLiteral("importo"), importo},
                  {QStringLiteral("imponibile"), importo},
                  {QStringLiteral("iva"), 0.0},
                  {QStringLiteral("emessa"), emessa}};
    if (!numero.isEmpty())
        m.insert(QStringLiteral("numero"), numero);
    if (!controparte.isEmpty())
        m.insert(QStringLiteral("controparteNome"), controparte);
    if (scadenza.isValid())
        m.insert(QStringLiteral("scadenza"), scadenza);
    return m;
}

struct Ambiente : vt_test::SchermoFixture {
    Ambiente() : SchermoFixture(il(2026, 2, 10)) {}

    void put(const QString &relativo, const QVariantMap &dati) { fx->store.put(percorso(relativo), dati); }
    FaultInjectingStore &guasti() { return fx->store.faults(); }

    template <typename W>
    W *mostra(W *root, QSize dimensione = QSize(1280, 820))
    {
        return SchermoFixture::mostra(root, dimensione);
    }
};

} // namespace liste_test
