// How the frame looks at the window size the app opens with (1280 x 820):
// one heading for every page, in the shell or pushed; a sidebar whose texts
// fit and whose icons tell the entries apart; a login card that stays put
// when its error line appears; tooltips cut to the kit's rounded shape.
#include "shell_support.h"
#include "test_registry.h"

#include "screens/accesso/home_shell_desktop.h"
#include "screens/accesso/login_screen.h"
#include "screens/accesso/notifiche_bell.h"
#include "screens/accesso/notifiche_screen.h"
#include "screens/schermate.h"
#include "widgets/vt_page.h"

#include <QAbstractButton>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

using namespace shell_test;

namespace {

// The heading's title of the page on show: its place in the window and its type size.
struct Titolo {
    QRect area;
    int pixel = 0;
    QString testo;
};

QList<QLabel *> titoliVisibili(QWidget *pagina)
{
    QList<QLabel *> out;
    for (QLabel *l : pagina->findChildren<QLabel *>(QStringLiteral("vtHeaderTitolo")))
        if (l->isVisible())
            out << l;
    return out;
}

Titolo titolo(QWidget *pagina)
{
    const auto titoli = titoliVisibili(pagina);
    if (titoli.size() != 1)
        return {};
    QLabel *l = titoli.first();
    return {QRect(l->mapTo(l->window(), QPoint()), l->size()), l->font().pixelSize(), l->text()};
}

// An icon as the sidebar draws it, reduced to its inked pixels.
QImage inchiostro(const QString &nome)
{
    return QIcon(QStringLiteral(":/icons/%1.svg").arg(nome))
        .pixmap(24, 24)
        .toImage()
        .convertToFormat(QImage::Format_ARGB32);
}

// The share of the pixels inked in either icon that only one of them inks.
double differenza(const QImage &a, const QImage &b)
{
    int inchiostrati = 0;
    int diversi = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const bool pa = qAlpha(a.pixel(x, y)) > 127;
            const bool pb = qAlpha(b.pixel(x, y)) > 127;
            inchiostrati += pa || pb;
            diversi += pa != pb;
        }
    return inchiostrati ? double(diversi) / inchiostrati : 0;
}

} // namespace

class AspettoTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Ambiente> m_amb;

private slots:
    void initTestCase() { VtTheme::installa(); }
    void cleanup() { m_amb.reset(); }

    void unaSolaTestataPerOgniPagina()
    {
        m_amb = std::make_unique<Ambiente>();
        auto *s = m_amb->mostra(new HomeShellDesktop);
        const Titolo primo = titolo(s->pagina());
        QCOMPARE(primo.testo, QStringLiteral("Salvadanaio"));
        // The notifications page and a list page put their heading where the
        // first page does, in the same type.
        for (int voce : {18, 2, 10}) {
            s->seleziona(voce);
            scorri();
            const Titolo t = titolo(s->pagina());
            QVERIFY2(!t.testo.isEmpty(), qPrintable(HomeShellDesktop::_dests()[voce].label));
            QCOMPARE(t.area.topLeft(), primo.area.topLeft());
            QCOMPARE(t.pixel, primo.pixel);
        }
    }

    void paginaApertaMostraIlTitoloUnaVolta()
    {
        m_amb = std::make_unique<Ambiente>();
        auto *s = m_amb->mostra(new HomeShellDesktop);
        const Titolo nellaShell = titolo(s->pagina());
        auto esito = avvia(m_amb->nav->push(Schermate::fatturaNuova(QStringLiteral("fattura"))));
        scorri();
        QWidget *pagina = m_amb->nav->top();
        QCOMPARE(titoliVisibili(pagina).size(), 1);
        int comparse = 0;
        for (QLabel *l : pagina->findChildren<QLabel *>())
            comparse += l->isVisible() && l->text() == QLatin1String("Nuova fattura");
        QCOMPARE(comparse, 1);
        // The same heading as the shell's pages, with the way back beside it.
        const Titolo t = titolo(pagina);
        QCOMPARE(t.area.top(), nellaShell.area.top());
        QCOMPARE(t.pixel, nellaShell.pixel);
        QVERIFY(pagina->findChild<QWidget *>(QStringLiteral("vtPageIndietro"))->isVisible());
        m_amb->nav->pop();
        scorri();
        QVERIFY(esito->has_value());
    }

    void notifichePerCampanellaConLaStessaTestata()
    {
        m_amb = std::make_unique<Ambiente>();
        auto *s = m_amb->mostra(new HomeShellDesktop);
        const Titolo nellaShell = titolo(s->pagina());
        auto *bell = new NotificheBell(s);
        bell->click();
        QVERIFY(finche([&] { return m_amb->nav->depth() == 2; }));
        scorri();
        QWidget *pagina = m_amb->nav->top();
        QVERIFY(qobject_cast<NotificheScreen *>(pagina));
        const Titolo t = titolo(pagina);
        QCOMPARE(t.testo, QStringLiteral("Notifiche"));
        QCOMPARE(t.area.top(), nellaShell.area.top());
        QCOMPARE(t.pixel, nellaShell.pixel);
    }

    void laBarraLateraleMostraOgniTestoIntero()
    {
        m_amb = std::make_unique<Ambiente>();
        auto *s = m_amb->mostra(new HomeShellDesktop);
        const auto &dests = HomeShellDesktop::_dests();
        // Selected entries are bold: each label must fit both ways.
        for (int scelta : {0, 5, 6, 10}) {
            s->seleziona(scelta);
            scorri(1);
            for (int i = 0; i < dests.size(); ++i)
                QCOMPARE(s->voce(i)->property("testoMostrato").toString(), dests[i].label);
        }
    }

    void nessunaRigaTagliataAMetaInUnaFinestraBassa()
    {
        m_amb = std::make_unique<Ambiente>();
        auto *s = m_amb->mostra(new HomeShellDesktop);
        m_amb->finestra->resize(900, 600);
        scorri();
        auto *area = s->findChild<QScrollArea *>(QStringLiteral("shellScorriDestinazioni"));
        QVERIFY(area->verticalScrollBar()->maximum() > 0); // the list does scroll at this height
        QWidget *vista = area->viewport();
        const QRegion mostrata = vista->mask().isEmpty() ? QRegion(vista->rect()) : vista->mask() & vista->rect();
        int intere = 0;
        for (int i = 0; i < HomeShellDesktop::_dests().size(); ++i) {
            const QRect r(s->voce(i)->mapTo(vista, QPoint()), s->voce(i)->size());
            const QRect visibile = (mostrata & r).boundingRect();
            QVERIFY2(visibile.isEmpty() || visibile.height() == r.height(),
                     qPrintable(HomeShellDesktop::_dests()[i].label));
            intere += !visibile.isEmpty();
        }
        QVERIFY(intere >= 4);
    }

    void ogniVoceHaLaSuaIcona()
    {
        const auto &dests = HomeShellDesktop::_dests();
        for (int i = 0; i < dests.size(); ++i)
            for (int j = i + 1; j < dests.size(); ++j) {
                // Below this share two icons read as the same drawing at sidebar size.
                const double d = differenza(inchiostro(dests[i].icon), inchiostro(dests[j].icon));
                QVERIFY2(d > 0.17,
                         qPrintable(QStringLiteral("%1 / %2: %3").arg(dests[i].label, dests[j].label).arg(d)));
            }
    }

    void laSchedaDiAccessoNonSaltaConLErrore()
    {
        vt_test::PlatformFixtureOptions opzioni;
        opzioni.signIn = false;
        m_amb = std::make_unique<Ambiente>(opzioni);
        auto *login = m_amb->mostra(new LoginScreen);
        auto *scheda = login->findChild<QWidget *>(QStringLiteral("loginCard"));
        auto *errore = login->findChild<QLabel *>(QStringLiteral("loginErrore"));
        const QPoint prima = scheda->mapTo(login, QPoint());
        QVERIFY(errore->isHidden());

        m_amb->fx->auth->faults.fail(QStringLiteral("signInWithEmailAndPassword"), QStringLiteral("user-not-found"));
        login->findChild<QLineEdit *>(QStringLiteral("loginEmail"))->setText(QStringLiteral("nessuno@vantoro.it"));
        login->findChild<QLineEdit *>(QStringLiteral("loginPassword"))->setText(QStringLiteral("segreta-123"));
        login->findChild<QPushButton *>(QStringLiteral("loginAccedi"))->click();
        QVERIFY(finche([&] { return !errore->isHidden(); }));
        scorri();
        QCOMPARE(scheda->mapTo(login, QPoint()), prima);
        // A two-line error grows the card downwards only, too.
        m_amb->fx->auth->faults.fail(QStringLiteral("signInWithEmailAndPassword"), QStringLiteral("internal"),
                                     QStringLiteral("dettaglio molto lungo ").repeated(8));
        login->findChild<QPushButton *>(QStringLiteral("loginAccedi"))->click();
        QVERIFY(finche([&] { return errore->text().contains(QLatin1String("dettaglio")); }));
        scorri();
        QCOMPARE(scheda->mapTo(login, QPoint()), prima);
    }
};

VT_TEST(AspettoTest)
#include "tst_aspetto.moc"
