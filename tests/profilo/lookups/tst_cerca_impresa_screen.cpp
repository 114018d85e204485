// The company search page: when it asks the register, what it shows, and
// what it returns to the page that opened it.
#include "lookups_support.h"
#include "screens/profilo/cerca_impresa_screen.h"
#include "test_registry.h"
#include "theme/vantoro_theme.h"
#include "widgets/vt_busy_button.h"
#include "widgets/vt_navigator.h"
#include "widgets/vt_page.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace lookups_test;

namespace {

// The register's answer for one company, in the keys the page reads. Later tests see it again as
// the name "Rossi Srl" and the subtitle "P.IVA 01234567890 · Milano (MI)".
const QVariantMap kRossi = mappa({{"companyName", "Rossi Srl"},
                                  {"vatCode", "01234567890"},
                                  {"address", mappa({{"town", "Milano"}, {"province", "MI"}})}});

} // namespace

// Drives the real page inside a navigator, with only the callable backend scripted. Each test
// scripts its answers first, then searches through the widgets and reads back the message, the
// results and the calls recorded. init() builds a new window, page and backend for every test and
// data row, so no answer or call carries over.
class CercaImpresaScreenTest : public QObject {
    Q_OBJECT

    std::shared_ptr<CallableFinti> m_fn;
    std::unique_ptr<QWidget> m_finestra;
    // Owned by m_finestra through its layout, so it is valid only between init() and cleanup().
    VtNavigator *m_nav = nullptr;
    // Two levels of optional: the outer one is empty while the page is still open; the inner one
    // is empty when the page closed without a company chosen.
    std::shared_ptr<std::optional<std::optional<CompanyResult>>> m_esito;

    // Searches the whole window, so it names one page only while a single search page is open;
    // with two, use cercaIn() on the page meant.
    CercaImpresaScreen *pagina() const { return m_finestra->findChild<CercaImpresaScreen *>(); }
    void cerca(const QString &testo)
    {
        auto *campo = pagina()->findChild<QLineEdit *>(QStringLiteral("cercaImpresaCampo"));
        campo->setText(testo);
        QTest::keyClick(campo, Qt::Key_Return);
        // The search runs as a coroutine: messages, results and recorded calls can be checked only
        // once the page is no longer busy.
        QVERIFY(vt_test::finche([this] { return !pagina()->busy(); }));
    }
    void cercaIn(CercaImpresaScreen *p, const QString &testo)
    {
        auto *campo = p->findChild<QLineEdit *>(QStringLiteral("cercaImpresaCampo"));
        campo->setText(testo);
        QTest::keyClick(campo, Qt::Key_Return);
        QVERIFY(vt_test::finche([p] { return !p->busy(); }));
    }
    QString messaggio() const
    {
        auto *l = pagina()->findChild<QLabel *>(QStringLiteral("cercaImpresaMessaggio"));
        // isVisibleTo() asks about the label relative to its page, so a hidden label counts as no
        // message, whatever text it still holds.
        return l->isVisibleTo(pagina()) ? l->text() : QString();
    }

private slots:
    void initTestCase() { VtTheme::installa(); }
    void init()
    {
        m_fn = installaCallableFinti();
        // A company found by VAT number makes the page ask these two paths as well. Left
        // unscripted they would fail with "unimplemented"; "not-found" stands for a company that
        // has neither.
        m_fn->fallisce(QStringLiteral("companyLookup/IT-pec"), QStringLiteral("not-found"));
        m_fn->fallisce(QStringLiteral("companyLookup/IT-sdicode"), QStringLiteral("not-found"));
        m_finestra = std::make_unique<QWidget>();
        m_finestra->resize(1000, 700);
        auto *l = new QVBoxLayout(m_finestra.get());
        l->setContentsMargins(0, 0, 0, 0);
        m_nav = new VtNavigator;
        l->addWidget(m_nav);
        // The root must be there before apri(), which takes the navigator's top page. It also
        // makes the depth 1 again once the search page has closed.
        m_nav->setRoot(new QWidget);
        m_finestra->show();
        // apri() finishes only when the page closes, so it is started without waiting and its
        // result is looked for later in m_esito.
        m_esito = avvia(CercaImpresaScreen::apri(m_nav->top()));
        scorri();
        QVERIFY(pagina());
        QCOMPARE(qobject_cast<VtPage *>(m_nav->top())->titolo(), QStringLiteral("Cerca impresa"));
    }
    void cleanup()
    {
        // The window goes first, while the scripted backend is still installed; Platform is reset
        // only after the events that follow have run.
        m_finestra.reset();
        scorri();
        Platform::reset();
    }

    void tooShortAsksNothing()
    {
        // Four characters as typed but two once trimmed: the blanks don't count towards the
        // minimum of three.
        cerca(QStringLiteral(" ab "));
        QCOMPARE(messaggio(), QStringLiteral("Inserisci almeno 3 caratteri (nome o P.IVA)."));
        QVERIFY(m_fn->chiamate.isEmpty());
    }

    void whichLookup_data()
    {
        QTest::addColumn<QString>("testo");
        QTest::addColumn<bool>("trovataPerPiva");
        QTest::addColumn<QStringList>("percorsi");
        // Only eleven digits, after trimming, go to IT-start. A company found there is completed
        // by IT-pec and IT-sdicode, and no text search is made.
        QTest::newRow("bare VAT number with blanks around: register lookup")
            << " 01234567890 " << true << QStringList{"IT-start", "IT-pec", "IT-sdicode"};
        QTest::newRow("VAT number unknown: text search follows")
            << "01234567890" << false << QStringList{"IT-start", "IT-search"};
        QTest::newRow("country prefix: text search") << "IT01234567890" << true << QStringList{"IT-search"};
        QTest::newRow("blank inside: text search") << "01234 567890" << true << QStringList{"IT-search"};
        QTest::newRow("a name: text search") << "Rossi" << true << QStringList{"IT-search"};
    }
    void whichLookup()
    {
        QFETCH(QString, testo);
        QFETCH(bool, trovataPerPiva);
        QFETCH(QStringList, percorsi);
        // An unknown VAT number is a successful answer whose "data" is null, not a failure. That
        // is what lets the text search follow; compare registerErrorShownWithoutTextSearch().
        m_fn->risponde(QStringLiteral("companyLookup/IT-start"),
                       conData(trovataPerPiva ? QVariant(kRossi) : QVariant()));
        m_fn->risponde(QStringLiteral("companyLookup/IT-search"), conData(QVariantList{kRossi, mappa({{"vat", "1"}})}));
        cerca(testo);
        QCOMPARE(m_fn->percorsi(), percorsi);
        // The text search is scripted with two companies and the register with one, so the count
        // also tells which answer filled the list.
        QCOMPARE(pagina()->risultati().size(), percorsi.contains(QStringLiteral("IT-search")) ? 2 : 1);
        QCOMPARE(messaggio(), QString());
        // The text search is the last call made. Its text lies in a "query" map inside the data,
        // and a blank in the middle, as in "01234 567890", is sent as typed.
        if (percorsi.contains(QStringLiteral("IT-search")))
            QCOMPARE(m_fn->chiamate.last()
                         .dati.toMap()
                         .value(QStringLiteral("query"))
                         .toMap()
                         .value(QStringLiteral("query"))
                         .toString(),
                     testo.trimmed());
    }

    void registerErrorShownWithoutTextSearch()
    {
        // A failure such as an expired session ends the search: IT-start is the only path asked,
        // and the button is enabled again for another try.
        m_fn->fallisce(QStringLiteral("companyLookup/IT-start"), QStringLiteral("unauthenticated"));
        cerca(QStringLiteral("01234567890"));
        QCOMPARE(messaggio(), QStringLiteral("Sessione scaduta: rientra."));
        QCOMPARE(m_fn->percorsi(), QStringList{"IT-start"});
        QVERIFY(pagina()->risultati().isEmpty());
        QVERIFY(pagina()->findChild<VtBusyButton *>(QStringLiteral("cercaImpresaCerca"))->isEnabled());
    }

    void nothingFound()
    {
        m_fn->risponde(QStringLiteral("companyLookup/IT-search"), conData(QVariantList{}));
        cerca(QStringLiteral("Nessuno"));
        QCOMPARE(messaggio(), QStringLiteral("Nessuna impresa trovata."));
    }

    void aNewSearchStartsFromAnEmptyList()
    {
        m_fn->risponde(QStringLiteral("companyLookup/IT-search"), conData(QVariantList{kRossi}));
        cerca(QStringLiteral("Rossi"));
        QCOMPARE(pagina()->risultati().size(), 1);
        // Replaces the answer scripted above under the same key, so the second search fails after
        // the first has filled the list.
        m_fn->fallisce(QStringLiteral("companyLookup/IT-search"), QStringLiteral("unavailable"));
        cerca(QStringLiteral("Bianchi"));
        QVERIFY(pagina()->risultati().isEmpty());
        // Cards are named by their position from 0, so not finding number 0 means that no card of
        // the first search is left.
        QVERIFY(!pagina()->findChild<QWidget *>(QStringLiteral("cercaImpresaRisultato0")));
        QCOMPARE(messaggio(), QStringLiteral("Connessione assente: non riesco a raggiungere il registro."));
    }

    // No register in this version: said so, with the way on by hand.
    void notAvailableOffersTypingByHand()
    {
        auto *aMano = pagina()->findChild<QPushButton *>(QStringLiteral("cercaImpresaAMano"));
        // The button exists from the start but stays hidden until a search reports that the
        // register isn't available.
        QVERIFY(aMano && !aMano->isVisibleTo(pagina()));
        m_fn->fallisce(QStringLiteral("companyLookup/IT-search"), QStringLiteral("failed-precondition"));
        cerca(QStringLiteral("Rossi"));
        QCOMPARE(messaggio(), CompanyException::kNonDisponibile);
        QVERIFY(aMano->isVisibleTo(pagina()));
        // A second page opened over the first, this time through apriScelta(), whose result also
        // tells whether the user chose to type by hand.
        auto scelta = avvia(CercaImpresaScreen::apriScelta(m_nav->top()));
        scorri();
        auto *seconda = qobject_cast<VtPage *>(m_nav->top())->findChild<CercaImpresaScreen *>();
        QVERIFY(seconda);
        cercaIn(seconda, QStringLiteral("Rossi"));
        seconda->findChild<QPushButton *>(QStringLiteral("cercaImpresaAMano"))->click();
        QVERIFY(vt_test::finche([&] { return scelta->has_value(); }));
        QVERIFY(scelta->value().aMano);
        QVERIFY(!scelta->value().impresa);
    }

    void tappingACardReturnsIt()
    {
        // The nameless company comes first, so clicking card 1 and getting "Rossi Srl" shows that
        // a card returns its own company and not simply the first.
        m_fn->risponde(QStringLiteral("companyLookup/IT-search"),
                       conData(QVariantList{mappa({{"vat", "09876543210"}}), kRossi}));
        cerca(QStringLiteral("Rossi"));
        auto *senzaNome = pagina()->findChild<QWidget *>(QStringLiteral("cercaImpresaRisultato0"));
        QVERIFY(senzaNome);
        QCOMPARE(senzaNome->findChild<QLabel *>(QStringLiteral("cercaImpresaNome"))->text(),
                 QStringLiteral("(senza nome)"));
        auto *rossi = pagina()->findChild<QWidget *>(QStringLiteral("cercaImpresaRisultato1"));
        QCOMPARE(rossi->findChild<QLabel *>(QStringLiteral("cercaImpresaSottotitolo"))->toolTip(),
                 QStringLiteral("P.IVA 01234567890 · Milano (MI)"));
        QTest::mouseClick(rossi, Qt::LeftButton);
        QVERIFY(vt_test::finche([this] { return m_esito->has_value(); }));
        // The wait above only shows that the page has closed; this checks that it closed with a
        // company.
        QVERIFY(m_esito->value());
        QCOMPARE(m_esito->value()->ragioneSociale, QStringLiteral("Rossi Srl"));
        QCOMPARE(m_nav->depth(), 1);
    }

    void goingBackReturnsNothing()
    {
        m_nav->top()->findChild<QToolButton *>(QStringLiteral("vtPageIndietro"))->click();
        QVERIFY(vt_test::finche([this] { return m_esito->has_value(); }));
        // Closed, but with the inner optional empty: going back is an answer of its own, distinct
        // from a page still open.
        QVERIFY(!m_esito->value());
    }
};

VT_TEST(CercaImpresaScreenTest)
#include "tst_cerca_impresa_screen.moc"
