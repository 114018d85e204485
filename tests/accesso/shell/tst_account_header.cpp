// The account header: which name it shows, the customer code read or
// assigned by the backend, silent failures and the copy buttons.
#include "shell_support.h"
#include "test_await.h"
#include "test_registry.h"

#include "screens/comuni/account_header.h"
#include "widgets/vt_messenger.h"

#include "store/fault_injecting_store.h"

#include <QLabel>
#include <QToolButton>

using namespace shell_test;

// Mounts the account header in a test window and checks what it shows for a given user document. A
// test first prepares the fixture by seeding the user's document, injecting a fault or signing
// out, then calls carica(), which mounts the header and waits until it has finished loading. The
// assertions read the header's accessors and look up its child widgets by object name. init()
// builds a new Ambiente for every test function and data row, so documents, call counts and the
// clipboard do not leak between cases.
class AccountHeaderTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Ambiente> m_amb;

    // Returns null when loading does not finish in time, so callers check the pointer before using
    // it. A second call in the same test replaces the window inside mostra(), which deletes the
    // earlier header: pointers from the previous call must not be used afterwards.
    AccountHeader *carica()
    {
        // Inside a page, as in the sidebar: hidden while it knows nothing.
        auto *pagina = new QWidget;
        auto *h = new AccountHeader;
        (new QVBoxLayout(pagina))->addWidget(h);
        m_amb->mostra(pagina);
        if (!finche([&] { return h->caricato(); }))
            return nullptr;
        // Gives work queued during loading a chance to run before a test looks for child widgets.
        scorri();
        return h;
    }

private slots:
    void initTestCase() { VtTheme::installa(); }
    void init() { m_amb = std::make_unique<Ambiente>(); }
    void cleanup() { m_amb.reset(); }

    void nome_data()
    {
        QTest::addColumn<QVariantMap>("documento");
        QTest::addColumn<QString>("nome");
        // Blanks on both sides, so the expected name also proves that the company name is trimmed.
        const QVariantMap societa{{QStringLiteral("ragioneSociale"), QStringLiteral("  Rossi Servizi srl ")}};
        QTest::newRow("the company name comes first")
            << QVariantMap{{QStringLiteral("profilo"), societa},
                           {QStringLiteral("displayName"), QStringLiteral("Mario")}}
            << "Rossi Servizi srl";
        QTest::newRow("a blank company name gives way to the display name")
            << QVariantMap{{QStringLiteral("profilo"),
                            QVariantMap{{QStringLiteral("ragioneSociale"), QStringLiteral("  ")}}},
                           {QStringLiteral("displayName"), QStringLiteral(" Mario Rossi ")}}
            << "Mario Rossi";
        // The key is present but holds an invalid QVariant, which has to fall through just as a
        // blank string does.
        QTest::newRow("a null company name gives way too")
            << QVariantMap{{QStringLiteral("profilo"), QVariantMap{{QStringLiteral("ragioneSociale"), QVariant()}}},
                           {QStringLiteral("displayName"), QStringLiteral("Mario")}}
            << "Mario";
        QTest::newRow("no profile and no display name: the document's e-mail")
            << QVariantMap{{QStringLiteral("email"), QStringLiteral("mario@studio.it")}} << "mario@studio.it";
        QTest::newRow("nothing in the document: the signed-in e-mail") << QVariantMap{} << "utente.test@vantoro.it";
        // Unlike a blank company name, an empty display name stops the search: the e-mail in the
        // same document is not used.
        QTest::newRow("a present but empty display name is kept")
            << QVariantMap{{QStringLiteral("displayName"), QString()},
                           {QStringLiteral("email"), QStringLiteral("x@y.it")}}
            << "";
        QTest::newRow("a profile that is not a map is ignored")
            << QVariantMap{{QStringLiteral("profilo"), QStringLiteral("Rossi")},
                           {QStringLiteral("displayName"), QStringLiteral("Mario")}}
            << "Mario";
    }
    void nome()
    {
        QFETCH(QVariantMap, documento);
        QFETCH(QString, nome);
        // With a code already in the document, these rows exercise the name alone, without the
        // backend having to assign one.
        documento.insert(QStringLiteral("codiceCliente"), QStringLiteral("VT4K7M2P"));
        m_amb->fx->store.put(m_amb->utente(), documento);
        auto *h = carica();
        QVERIFY(h);
        QCOMPARE(h->nome(), nome);
        // The name label must exist exactly when there is a name. For the empty row this demands
        // its absence, while the SDI row and the header itself still have to be visible.
        QCOMPARE(h->findChild<QWidget *>(QStringLiteral("accountHeaderNome")) != nullptr, !nome.isEmpty());
        QVERIFY(h->findChild<QWidget *>(QStringLiteral("accountHeaderSdi")));
        QVERIFY(h->isVisible());
    }

    void nomeComeScritto()
    {
        // As rich text this would turn into bold type and an image to load from a device that
        // never ends, so the labels must treat it as plain characters.
        const QString nome = QStringLiteral("<b>x</b><img src=\"/dev/zero\">");
        m_amb->fx->store.put(m_amb->utente(), {{QStringLiteral("displayName"), nome},
                                               {QStringLiteral("codiceCliente"), QStringLiteral("<i>VT4K7M2P</i>")}});
        auto *h = carica();
        QVERIFY(h);
        const auto etichette = h->findChildren<QLabel *>();
        // Guards the loop below, which would pass without checking anything if no labels were
        // found.
        QVERIFY(etichette.size() >= 4);
        for (QLabel *l : etichette) {
            QCOMPARE(l->textFormat(), Qt::PlainText);
            // A tooltip holding markup is escaped, so it shows the text as written.
            QVERIFY2(l->toolTip().isEmpty() || !l->toolTip().contains(QLatin1String("<b>")), qPrintable(l->toolTip()));
        }
        auto *etichettaNome = h->findChild<QLabel *>(QStringLiteral("accountHeaderNome"));
        // Qt detects rich text in tooltips on its own, whatever the label's textFormat, so the
        // tooltip has to carry the escaped form, with "<b>" written as "&lt;b&gt;".
        QVERIFY(etichettaNome->toolTip().contains(nome.toHtmlEscaped()));
    }

    void codiceAssegnatoPoiLetto()
    {
        // No codiceCliente here, which is what makes the header ask the backend for one.
        m_amb->fx->store.put(m_amb->utente(), {{QStringLiteral("displayName"), QStringLiteral("Mario")}});
        auto *h = carica();
        QVERIFY(h);
        QVERIFY(h->codiceCliente().startsWith(QStringLiteral("VT")));
        QCOMPARE(m_amb->fx->functions->faults.calls(QStringLiteral("assegnaCodiceCliente")), 1);
        QVERIFY(h->findChild<QWidget *>(QStringLiteral("accountHeaderCodice")));
        // Copied now because the next carica() deletes this header.
        const QString codice = h->codiceCliente();

        // The next header finds it in the document and asks nothing.
        auto *dopo = carica();
        QVERIFY(dopo);
        QCOMPARE(dopo->codiceCliente(), codice);
        QCOMPARE(m_amb->fx->functions->faults.calls(QStringLiteral("assegnaCodiceCliente")), 1);
        QCOMPARE(m_amb->fx->store.read(m_amb->utente()).get(QStringLiteral("codiceCliente")).toString(),
                 dopo->codiceCliente());
    }

    void backendInErrore()
    {
        m_amb->fx->store.put(m_amb->utente(), {{QStringLiteral("displayName"), QStringLiteral("Mario")}});
        // A failed assignment costs the code row and nothing else: the name and the SDI row stay,
        // and carica() still sees the header as loaded.
        m_amb->fx->functions->faults.fail(QStringLiteral("assegnaCodiceCliente"), QStringLiteral("unavailable"));
        auto *h = carica();
        QVERIFY(h);
        QCOMPARE(h->nome(), QStringLiteral("Mario"));
        QVERIFY(h->codiceCliente().isEmpty());
        QVERIFY(h->findChild<QWidget *>(QStringLiteral("accountHeaderSdi")));
        QVERIFY(!h->findChild<QWidget *>(QStringLiteral("accountHeaderCodice")));
    }

    void documentoIlleggibile()
    {
        // The fault hits the listener on the user's document. The header must still report that it
        // is loaded, then stay hidden, and it must not request a code: a failed read does not show
        // that the code is missing.
        m_amb->fx->store.faults().failWith(FaultInjectingStore::Listen, m_amb->utente(), QStringLiteral("unavailable"));
        auto *h = carica();
        QVERIFY(h);
        QVERIFY(h->nome().isEmpty());
        QVERIFY(h->isHidden());
        QCOMPARE(m_amb->fx->functions->faults.calls(QStringLiteral("assegnaCodiceCliente")), 0);
    }

    void senzaUtenteVuoto()
    {
        // Must come before carica(), so that the header starts with no user at all.
        m_amb->fx->signOut();
        auto *h = carica();
        QVERIFY(h);
        QVERIFY(h->isHidden());
    }

    void copiaSdi()
    {
        m_amb->fx->store.put(m_amb->utente(), {{QStringLiteral("displayName"), QStringLiteral("Mario")},
                                               {QStringLiteral("codiceCliente"), QStringLiteral("VT4K7M2P")}});
        auto *h = carica();
        QVERIFY(h);
        auto *sdi = h->findChild<QWidget *>(QStringLiteral("accountHeaderSdi"));
        // Both rows name their copy button accountHeaderCopia, so the search starts from the row
        // and not from the header.
        sdi->findChild<QToolButton *>(QStringLiteral("accountHeaderCopia"))->click();
        QCOMPARE(m_amb->fx->device.clipboard->text(), QStringLiteral("RGF2LLP"));
        auto *msg = VtMessenger::of(h);
        QCOMPARE(msg->corrente(), QStringLiteral("SDI copiato"));
        // The message lasts 1000 ms on the manual clock: still there after 999, gone once the last
        // millisecond passes.
        m_amb->clock->advance(999);
        scorri();
        QCOMPARE(msg->corrente(), QStringLiteral("SDI copiato"));
        m_amb->clock->advance(1);
        QVERIFY(finche([&] { return msg->corrente().isEmpty(); }));

        auto *codice = h->findChild<QWidget *>(QStringLiteral("accountHeaderCodice"));
        codice->findChild<QToolButton *>(QStringLiteral("accountHeaderCopia"))->click();
        QCOMPARE(m_amb->fx->device.clipboard->text(), QStringLiteral("VT4K7M2P"));
        QCOMPARE(msg->corrente(), QStringLiteral("Codice Cliente copiato"));
    }
};

VT_TEST(AccountHeaderTest)
#include "tst_account_header.moc"
