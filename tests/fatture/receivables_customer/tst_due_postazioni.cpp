// Two desktops on one account changing the same invoice or customer, each
// from the copy it read before the other's change: on the embedded store (a
// second window) and (VT_TEST_ENGINE=postgres) on the shared engine (a
// second connection). Neither change is lost without a word, and an open
// detail or form shows what the other desktop stored.
#include "store_fixture.h"
#include "test_await.h"
#include "test_registry.h"

#include "auth/local_auth_engine.h"
#include "platform/platform.h"
#include "screens/anagrafica/form_cliente.h"
#include "screens/fatture/fattura_dettaglio_screen.h"
#include "services/anagrafica/anagrafica_service.h"
#include "services/fatture/scadenzario_service.h"

#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

struct Postazioni {
    QTemporaryDir dir;
    std::shared_ptr<LocalAuthEngine> auth;
    QString uid;
    std::unique_ptr<StoreFixture> fx;

    Postazioni()
    {
        LocalAuthOptions a;
        a.dataDir = dir.path();
        a.hashCost = QStringLiteral("min");
        a.linkPort = 0;
        auth = std::make_shared<LocalAuthEngine>(a);
        uid = vt_test::await(auth->createUserWithEmailAndPassword(QStringLiteral("ufficio@vantoro.it"),
                                                                  QStringLiteral("password-test")))
                  .user.uid;
        fx = std::make_unique<StoreFixture>(uid);
        Platform::setAuth(auth);
    }
    ~Postazioni()
    {
        fx.reset();
        Platform::reset();
    }
    QString fattura() const { return QStringLiteral("users/%1/fatture_emesse/fatture_2026_10").arg(uid); }
    QString cliente() const { return QStringLiteral("users/%1/clienti_anagrafica/c1").arg(uid); }
};

const QDateTime kGiorno(QDate(2026, 3, 5), QTime(10, 0));

QVariantMap fatturaDieci()
{
    return {{QStringLiteral("numero"), QStringLiteral("10")},
            {QStringLiteral("data"), kGiorno},
            {QStringLiteral("clienteNome"), QStringLiteral("Bianchi S.r.l.")},
            {QStringLiteral("imponibile"), 100.0},
            {QStringLiteral("imposta"), 22.0},
            {QStringLiteral("totale"), 122.0},
            {QStringLiteral("tipoDocumento"), QStringLiteral("TD01")},
            {QStringLiteral("pagata"), false},
            {QStringLiteral("dataPagamento"), QVariant::fromValue(nullptr)}};
}

Acconto acconto(double importo)
{
    return Acconto{kGiorno.addDays(1), importo, std::nullopt};
}

double somma(const QList<Acconto> &l)
{
    double s = 0;
    for (const Acconto &a : l)
        s += a.importo;
    return s;
}

// What a desktop does, from the copy both read first (open, no payments).
enum class Azione { SegnaIncassata, Acconto20, Acconto30 };

// Here: the app's own services on this process's store. There: the same
// writes on the other desktop's store.
QString esegui(Postazioni &p, DocumentStore altro, bool qui, Azione a)
{
    const QList<Acconto> copia;
    try {
        if (a == Azione::SegnaIncassata) {
            if (qui)
                vt_test::await(
                    ScadenzarioService::instance().segnaPagataById(QStringLiteral("fatture_2026_10"), true, false));
            else
                vt_test::await(ScadenzarioService::_segnaPagataSu(altro, p.fattura(), true, kGiorno));
        } else {
            const QList<Acconto> nuova{acconto(a == Azione::Acconto20 ? 20 : 30)};
            if (qui)
                vt_test::await(ScadenzarioService::instance().salvaAccontiById(nuova, QStringLiteral("fatture_2026_10"),
                                                                               false, 122, copia, false));
            else
                vt_test::await(ScadenzarioService::_salvaAccontiSu(altro, p.fattura(), nuova, 122, copia, false));
        }
    } catch (const PlatformException &e) {
        return e.code();
    }
    return {};
}

} // namespace

class DuePostazioniTest : public QObject {
    Q_OBJECT

private slots:
    void changesFromEarlierCopiesAreNotLost_data()
    {
        QTest::addColumn<bool>("primaQui");
        QTest::addColumn<int>("prima");
        QTest::addColumn<int>("dopo");
        QTest::addColumn<QString>("erroreDopo");
        QTest::addColumn<bool>("pagata");
        QTest::addColumn<double>("versato");
        const int segna = int(Azione::SegnaIncassata), a20 = int(Azione::Acconto20), a30 = int(Azione::Acconto30);
        // The paid mark is never undone by a partial payment decided on the
        // open invoice: that desktop is told, and nothing of its is written.
        QTest::newRow("paid here, then a partial payment there is refused")
            << true << segna << a20 << QStringLiteral("failed-precondition") << true << 0.0;
        QTest::newRow("paid there, then a partial payment here is refused")
            << false << segna << a20 << QStringLiteral("failed-precondition") << true << 0.0;
        // The paid mark keeps the payments recorded before it.
        QTest::newRow("partial payment there, then paid here: both kept")
            << false << a20 << segna << QString() << true << 20.0;
        QTest::newRow("partial payment here, then paid there: both kept")
            << true << a20 << segna << QString() << true << 20.0;
        QTest::newRow("a partial payment on each desktop: both kept")
            << true << a20 << a30 << QString() << false << 50.0;
    }
    void changesFromEarlierCopiesAreNotLost()
    {
        QFETCH(bool, primaQui);
        QFETCH(int, prima);
        QFETCH(int, dopo);
        QFETCH(QString, erroreDopo);
        QFETCH(bool, pagata);
        QFETCH(double, versato);
        Postazioni p;
        p.fx->put(p.fattura(), fatturaDieci());
        const DocumentStore altro = p.fx->otherDesktop();

        QCOMPARE(esegui(p, altro, primaQui, Azione(prima)), QString());
        QCOMPARE(esegui(p, altro, !primaQui, Azione(dopo)), erroreDopo);

        const QVariantMap salvata = p.fx->read(p.fattura()).data();
        QCOMPARE(salvata.value(QStringLiteral("pagata")).toBool(), pagata);
        QCOMPARE(somma(Acconto::listaDa(salvata)), versato);
    }

    // Invoice n. 10 open on this desktop: the other one marks it paid, then
    // open again; the detail follows, and its card with it.
    void anOpenInvoiceFollowsTheOtherDesktop()
    {
        Postazioni p;
        p.fx->put(p.fattura(), fatturaDieci());
        const DocumentStore altro = p.fx->otherDesktop();
        const auto riga = ScadenzaFattura::fromEmessa(QStringLiteral("fatture_2026_10"), fatturaDieci());
        QVERIFY(riga);
        FatturaDettaglioScreen schermo(riga->toDettaglioMap(), false);
        QVERIFY(!schermo.pagata());

        vt_test::await(ScadenzarioService::_segnaPagataSu(altro, p.fattura(), true, kGiorno));
        QTRY_VERIFY(schermo.pagata());
        QCOMPARE(schermo.controlli().pagata.etichetta, QStringLiteral("Segna da incassare"));

        vt_test::await(ScadenzarioService::_segnaPagataSu(altro, p.fattura(), false, kGiorno));
        vt_test::await(
            ScadenzarioService::_salvaAccontiSu(altro, p.fattura(), {acconto(20)}, 122, QList<Acconto>{}, false));
        QTRY_COMPARE(schermo._versato(), 20.0);
        QVERIFY(!schermo.pagata());
        QCOMPARE(schermo._residuo(), 102.0);
    }

    // The form opened on a customer: the other desktop stores a new phone;
    // the form shows it, and saving an e-mail typed here keeps both.
    void aCustomerEditKeepsTheOtherDesktopsChange()
    {
        Postazioni p;
        p.fx->put(p.cliente(), {{QStringLiteral("denominazione"), QStringLiteral("Bianchi S.r.l.")},
                                {QStringLiteral("piva"), QStringLiteral("09876543217")},
                                {QStringLiteral("telefono"), QStringLiteral("02 111")},
                                {QStringLiteral("fonte"), QStringLiteral("manuale")}});
        const ClienteAnagrafica letto = ClienteAnagrafica::fromDoc(p.fx->read(p.cliente()));
        const DocumentStore altro = p.fx->otherDesktop();
        FormCliente form(letto);

        vt_test::await(altro.doc(p.cliente()).update({{QStringLiteral("telefono"), QStringLiteral("02 222")}}));
        auto *telefono = form.findChild<QLineEdit *>(QStringLiteral("clienteTelefono"));
        QTRY_COMPARE(telefono->text(), QStringLiteral("02 222"));

        // Saved from the copy read before the phone changed: only the e-mail.
        ClienteAnagrafica mio = letto;
        mio.email = QStringLiteral("amministrazione@bianchi.it");
        vt_test::await(AnagraficaService::instance().salvaCliente(mio, letto));
        const QVariantMap salvato = p.fx->read(p.cliente()).data();
        QCOMPARE(salvato.value(QStringLiteral("telefono")).toString(), QStringLiteral("02 222"));
        QCOMPARE(salvato.value(QStringLiteral("email")).toString(), QStringLiteral("amministrazione@bianchi.it"));

        // Deleted there meanwhile: told, and not brought back half empty.
        vt_test::await(altro.doc(p.cliente()).remove());
        mio.telefono = QStringLiteral("02 333");
        QCOMPARE(failureCode(AnagraficaService::instance().salvaCliente(mio, letto)), QStringLiteral("not-found"));
        QVERIFY(!p.fx->read(p.cliente()).exists());
    }

    void formFieldsFollowOnlyWhereUntouched()
    {
        FormCliente::Campi letti, ora, salvati;
        letti.tel = ora.tel = QStringLiteral("02 111");
        letti.email = QStringLiteral("a@x.it");
        ora.email = QStringLiteral("b@x.it"); // typed here
        salvati = letti;
        salvati.tel = QStringLiteral("02 222");
        salvati.email = QStringLiteral("c@x.it");
        const FormCliente::Campi out = FormCliente::_seguiCampi(ora, letti, salvati);
        QCOMPARE(out.tel, QStringLiteral("02 222"));
        QCOMPARE(out.email, QStringLiteral("b@x.it"));
    }
};

VT_TEST(DuePostazioniTest)

#include "tst_due_postazioni.moc"
