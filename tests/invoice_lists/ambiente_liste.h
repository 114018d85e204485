#pragma once
// The invoice pages on the embedded store: a ManualClock (today is
// 10 February 2026, 10:00), a signed-in test user, a themed window whose
// navigator holds the page under test, and writers of register entries,
// archive records and partial payments as they are stored.
#include "platform_fixture.h"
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
        pagamento.insert(QStringLiteral("rate"),
                         QVariantList{QVariantMap{{QStringLiteral("scadenza"), scadenza}, {QStringLiteral("importo"), totale}}});
    return {{QStringLiteral("numero"), numero},
            {QStringLiteral("data"), data},
            {QStringLiteral("clienteNome"), cliente},
            {QStringLiteral("imponibile"), totale},
            {QStringLiteral("imposta"), 0.0},
            {QStringLiteral("totale"), totale},
            {QStringLiteral("tipoDocumento"), tipo},
            {QStringLiteral("pagata"), false},
            {QStringLiteral("payload"), QVariantMap{{QStringLiteral("numero"), numero},
                                                    {QStringLiteral("pagamento"), pagamento}}},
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

struct Ambiente {
    std::unique_ptr<ManualClock> clock = [] {
        auto c = std::make_unique<ManualClock>(il(2026, 2, 10));
        Clock::setInstance(c.get());
        return c;
    }();
    std::unique_ptr<vt_test::PlatformFixture> fx = std::make_unique<vt_test::PlatformFixture>();
    std::unique_ptr<QWidget> finestra;
    VtNavigator *nav = nullptr;

    ~Ambiente()
    {
        finestra.reset();
        scorri();
        fx.reset();
        scorri();
        Clock::setInstance(nullptr);
    }

    QString percorso(const QString &relativo) const { return QStringLiteral("users/%1/%2").arg(fx->uid, relativo); }
    void put(const QString &relativo, const QVariantMap &dati) { fx->store.put(percorso(relativo), dati); }
    FaultInjectingStore &guasti() { return fx->store.faults(); }
    VtMessenger *messaggi() { return VtMessenger::of(finestra.get()); }

    // Shows root as the navigator's root page in a window of that size.
    template <typename W>
    W *mostra(W *root, QSize dimensione = QSize(1280, 820))
    {
        finestra = std::make_unique<QWidget>();
        finestra->resize(dimensione);
        auto *l = new QVBoxLayout(finestra.get());
        l->setContentsMargins(0, 0, 0, 0);
        nav = new VtNavigator;
        l->addWidget(nav);
        nav->setRoot(root);
        finestra->show();
        scorri();
        return root;
    }
};

} // namespace liste_test
