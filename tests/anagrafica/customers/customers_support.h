#pragma once
// Shared bits of the customer and price-list tests: a ManualClock, the
// embedded engines with a signed-in user, a themed window of a chosen size
// whose navigator holds the screen under test, a company register answered
// by a fake "companyLookup" callable, and small helpers to drive sheets,
// dialogs and snack bars.
#include "clock.h"
#include "functions/callable_args.h"
#include "functions/local_functions_engine.h"
#include "platform_fixture.h"
#include "test_await.h"
#include "test_background.h"
#include "theme/vantoro_theme.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_modal.h"
#include "widgets/vt_navigator.h"

#include <QHash>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

namespace customers_test {

using vt_test::avvia;
using vt_test::finche;

inline void scorri(int giri = 5)
{
    vt_test::scorri(giri, 10);
}

// The company register behind the fake callable: base records by VAT
// number, and the error code a VAT number fails with.
struct Registro {
    QHash<QString, QVariantMap> imprese;
    QHash<QString, QString> errori;
    QStringList richieste; // the VAT numbers of the base lookups, in order
};

inline QCoro::Task<QVariant> rispondiRegistro(std::shared_ptr<Registro> r, QVariant data)
{
    const QVariantMap m = data.toMap();
    const QString path = m.value(QStringLiteral("path")).toString();
    const QString id = m.value(QStringLiteral("id")).toString();
    if (path != QLatin1String("IT-start"))
        co_return QVariantMap{{QStringLiteral("data"), QVariant()}};
    r->richieste << id;
    if (r->errori.contains(id))
        callable::error(r->errori.value(id), QStringLiteral("Errore del registro di prova."));
    if (!r->imprese.contains(id))
        co_return QVariantMap{{QStringLiteral("data"), QVariant()}};
    co_return QVariantMap{{QStringLiteral("data"), r->imprese.value(id)}};
}

struct Ambiente {
    std::unique_ptr<ManualClock> clock = [] {
        auto c = std::make_unique<ManualClock>();
        Clock::setInstance(c.get());
        return c;
    }();
    std::unique_ptr<vt_test::PlatformFixture> fx = std::make_unique<vt_test::PlatformFixture>();
    std::shared_ptr<Registro> registro = std::make_shared<Registro>();
    std::unique_ptr<QWidget> finestra;
    VtNavigator *nav = nullptr;

    Ambiente()
    {
        auto r = registro;
        fx->functionsEngine->registerCallable(QStringLiteral("companyLookup"),
                                              [r](CallContext, QVariant d) { return rispondiRegistro(r, d); });
    }
    ~Ambiente()
    {
        finestra.reset();
        scorri();
        fx.reset();
        scorri();
        Clock::setInstance(nullptr);
    }

    QString utente() const { return QStringLiteral("users/") + fx->uid; }

    // Shows root as the navigator's root page in a window of that size.
    template <typename W>
    W *mostra(W *root, int larghezza, int altezza = 900)
    {
        finestra = std::make_unique<QWidget>();
        finestra->resize(larghezza, altezza);
        auto *l = new QVBoxLayout(finestra.get());
        l->setContentsMargins(0, 0, 0, 0);
        nav = new VtNavigator;
        l->addWidget(nav);
        nav->setRoot(root);
        finestra->show();
        scorri();
        return root;
    }

    VtMessenger *messaggi() { return VtMessenger::of(finestra.get()); }
    // Whether the snack bar shows testo: the ones before it in the queue
    // are dismissed as time would.
    bool vedo(const QString &testo)
    {
        return vedoChe([&](const QString &t) { return t == testo; });
    }
    bool vedoInizio(const QString &inizio)
    {
        return vedoChe([&](const QString &t) { return t.startsWith(inizio); });
    }
    template <typename F>
    bool vedoChe(F vale)
    {
        return finche([&] {
            VtMessenger *m = messaggi();
            if (vale(m->corrente()))
                return true;
            if (!m->corrente().isEmpty() && m->inAttesa() > 0)
                m->hideCurrentSnackBar();
            return false;
        });
    }

    // The modal on top (a sheet or a dialog), or nullptr.
    VtModal *modale()
    {
        const auto aperti = VtModal::aperti(finestra.get());
        return aperti.isEmpty() ? nullptr : aperti.last();
    }
    template <typename T>
    T *nelModale(const QString &nome = {})
    {
        VtModal *m = modale();
        return m ? m->findChild<T *>(nome) : nullptr;
    }
    // Clicks a button of the open dialog ("vtConfermaAzione" ...).
    void rispondi(const QString &bottone)
    {
        QVERIFY(finche([&] { return nelModale<QPushButton>(bottone) != nullptr; }));
        nelModale<QPushButton>(bottone)->click();
        scorri();
    }
};

// Replaces a line edit's text as a user would.
inline void scrivi(QLineEdit *e, const QString &testo)
{
    e->setFocus();
    e->selectAll();
    e->del();
    // QTest types ASCII only; other letters go in as the keyboard's text would.
    for (const QChar c : testo) {
        if (c.unicode() < 0x80)
            QTest::keyClick(e, c.toLatin1());
        else
            e->insert(QString(c));
    }
}

inline void tocca(QWidget *w)
{
    if (!w) {
        QTest::qFail("nothing to tap", __FILE__, __LINE__);
        return;
    }
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(4, w->height() / 2));
}

// The visible list row whose property nome holds id, once it is there.
inline QWidget *rigaCon(QWidget *s, const char *nome, const QString &id)
{
    QWidget *trovata = nullptr;
    finche([&] {
        for (auto *w : s->findChildren<QWidget *>())
            if (w->property(nome).toString() == id && w->isVisible())
                trovata = w;
        return trovata != nullptr;
    });
    return trovata;
}

} // namespace customers_test
