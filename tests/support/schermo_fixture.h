#pragma once
// A screen under test: the manual clock, the signed-in platform fixture and a
// window whose navigator holds the screen as its root page.

#include "platform_fixture.h"
#include "services/fatture/ricostruzione_viste.h"
#include "test_background.h"
#include "widgets/foldable.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_navigator.h"

#include "clock.h"

#include <QVBoxLayout>
#include <QWidget>

#include <memory>

namespace vt_test {

struct SchermoFixture {
    // The clock goes in before the fixture, so its time-outs follow it.
    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<PlatformFixture> fx;
    std::unique_ptr<QWidget> finestra;
    VtNavigator *nav = nullptr;

    explicit SchermoFixture(const QDateTime &adesso) : clock(std::make_unique<ManualClock>(adesso))
    {
        Clock::setInstance(clock.get());
        fx = std::make_unique<PlatformFixture>();
    }
    ~SchermoFixture()
    {
        finestra.reset();
        scorri();
        // A rebuild a screen started runs to its end on its own, on the
        // store: it ends before the store closes.
        vt_test::finche([] { return !ricostruzione_viste::inCorso(); });
        fx.reset();
        scorri();
        Clock::setInstance(nullptr);
    }
    SchermoFixture(const SchermoFixture &) = delete;
    SchermoFixture &operator=(const SchermoFixture &) = delete;

    QString percorso(const QString &relativo) const { return QStringLiteral("users/%1/%2").arg(fx->uid, relativo); }
    VtMessenger *messaggi() { return VtMessenger::of(finestra.get()); }

    // Shows root in a window of that size; a right padding above 8 in a narrow
    // portrait window makes a closed dual-screen view.
    template <typename W>
    W *mostra(W *root, QSize dimensione, QMargins padding = {})
    {
        finestra = std::make_unique<QWidget>();
        finestra->resize(dimensione);
        if (!padding.isNull())
            FoldableContext::setPaddingVista(finestra.get(), padding);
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

} // namespace vt_test
