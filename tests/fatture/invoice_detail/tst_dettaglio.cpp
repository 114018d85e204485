// The invoice detail: which controls each kind of invoice shows and lets the
// user use, the header amounts and lines, the paid toggle undone on a
// failing write, duplicating into the editor, and the e-invoice file through
// the client's seam (a readable file is previewed and kept, an unreadable
// one is offered as a file).
#include "clock.h"
#include "platform_fixture.h"
#include "test_await.h"
#include "test_registry.h"

#include "models/fattura_payload.h"
#include "models/valori.h"
#include "screens/fatture/fattura_dettaglio_screen.h"
#include "services/accesso/auth_service.h"
#include "services/fatture/fattura_service.h"
#include "widgets/duo_cta_rail.h"
#include "widgets/foldable.h"
#include "widgets/vt_dialog.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_navigator.h"

#include "platform/spawn.h"
#include "store/fault_injecting_store.h"
#include "utils/log_categorie.h"

#include <QAbstractButton>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Gathers the names of the visible controls in one fixed order. The tests compare whole lists, so
// order counts as much as content: expected lists must run visualizza, vediFile, sollecito,
// linkCarta, ricevuta, invia, salvaPdf, salvaXml, duplica, pagata. A new control has to be added
// to this table too, or the matrix will not notice it.
QStringList visibili(const ControlliDettaglio &c)
{
    QStringList l;
    // The table holds pointers into c, not copies, so it is only valid while the caller's object
    // lives, which here is the length of the call.
    const QList<std::pair<QString, const Controllo *>> tutti{{"visualizza", &c.visualizza}, {"vediFile", &c.vediFile},
                                                             {"sollecito", &c.sollecito},   {"linkCarta", &c.linkCarta},
                                                             {"ricevuta", &c.ricevuta},     {"invia", &c.invia},
                                                             {"salvaPdf", &c.salvaPdf},     {"salvaXml", &c.salvaXml},
                                                             {"duplica", &c.duplica},       {"pagata", &c.pagata}};
    for (const auto &[nome, ctl] : tutti)
        if (ctl->visibile)
            l << nome;
    return l;
}

// The three entries in righe each exercise a different path. The first has a fractional quantity
// (2.5 × 100 = 250), the second has no quantity at all and must fall back to 1, and the third is a
// plain string that readers of the payload have to skip. Tests that count lines therefore expect
// 2, not 3.
QVariantMap payloadBase()
{
    return {
        {"numero", "7"},
        {"tipoDocumento", "TD01"},
        {"cessionario", QVariantMap{{"denominazione", "Rossi Srl"}, {"piva", "01234567890"}}},
        {"righe",
         QVariantList{
             QVariantMap{{"descrizione", "Consulenza"}, {"quantita", 2.5}, {"prezzoUnitario", 100.0}, {"aliquota", 22}},
             QVariantMap{{"descrizione", "Esente"}, {"prezzoUnitario", 50.0}, {"aliquota", 0}, {"natura", "N2.2"}},
             QVariant("non una riga")}},
        {"note", "Grazie"}};
}

// The starting point is an issued, unpaid invoice with its lines and no openapiId. Tests derive
// the other kinds from it: removing payload makes it imported, TD04 makes it a credit note,
// daPagare makes it received, and adding openapiId makes the original file count as available.
QVariantMap mappaEmessa(const QString &id)
{
    return {{"id", id},
            {"inArchivio", false},
            {"numero", "7"},
            {"data", QDateTime(QDate(2026, 2, 3), QTime(9, 0))},
            {"clienteNome", "Rossi Srl"},
            {"imponibile", 300.0},
            {"imposta", 66.0},
            {"totale", 366.0},
            {"daPagare", false},
            {"pagata", false},
            {"sdiStatus", "Consegnata"},
            {"tipoDocumento", "TD01"},
            {"payload", payloadBase()},
            {"acconti", QVariantList{}}};
}

// A file that cannot be opened gives an empty array rather than an error, so a caller has to check
// for emptiness before relying on the content.
QByteArray fixture(const QString &nome)
{
    QFile f(vt_test::fixture(QStringLiteral("fatturapa/") + nome));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The label on screen now (the rebuilt sections replace the old ones at the next turn).
QString testoDi(QWidget &w, const char *nome)
{
    // Only the pending deletions are flushed here. Without this the old label, still a child of
    // the widget, could be found first and its outdated text returned. The named label must exist,
    // because the result of findChild is used directly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return w.findChild<QLabel *>(nome)->text();
}

// True once fatto holds; false when it did not come in 5 s (the test fails).
[[nodiscard]] bool attendi(const std::function<bool()> &fatto)
{
    // qWaitFor keeps the event loop turning while it polls, so coroutines, timers and deferred
    // deletions can progress between two checks of the condition.
    return QTest::qWaitFor(fatto, 5000);
}

// What the fake e-invoicing client answered and how often it was asked.
struct ClienteFinto {
    static inline int chiamate = 0;
    static inline EsitoOriginale esito;
    // Both arguments are ignored, so the same answer comes back whatever invoice is asked for. The
    // coroutine never suspends, and it returns a copy of esito, which stays in place for the next
    // request.
    static QCoro::Task<EsitoOriginale> originale(QString, bool)
    {
        ++chiamate;
        co_return esito;
    }
};

} // namespace

// Qt Test runs each private slot as a test, and a slot with the _data suffix fills the rows for
// its namesake. Tests that build a screen create their PlatformFixture first: locals are destroyed
// in reverse order, so the screen goes before the platform it uses.
class TestDettaglio : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this after every test and every data row, also when one fails halfway. The two
    // overrides are static members of the screen class, so a value left behind would change the
    // result of whichever test runs next.
    void cleanup()
    {
        FatturaDettaglioScreen::setFonteOriginale({});
        FatturaDettaglioScreen::setAllowListCarta(std::nullopt);
    }

    // Each row gives the six inputs of the rule and the complete list of controls expected, so an
    // extra control fails the row just as a missing one does.
    void matrice_data()
    {
        QTest::addColumn<bool>("daPagare");
        QTest::addColumn<bool>("notaCredito");
        QTest::addColumn<bool>("pagata");
        QTest::addColumn<bool>("haPayload");
        // An int rather than a bool, because the availability of the original has three states and
        // matrice() turns -1 into an empty optional.
        QTest::addColumn<int>("originale"); // -1 not known yet, 0 no, 1 yes
        QTest::addColumn<bool>("carta");
        QTest::addColumn<QStringList>("attesi");
        // Shared by two rows on purpose: an original not yet verified must show the same controls
        // as one known to be absent, so salvaXml appears only after a positive answer.
        const QStringList emessaDaIncassare{"visualizza", "sollecito", "invia", "salvaPdf", "duplica", "pagata"};
        QTest::newRow("emessa da incassare") << false << false << false << true << 0 << false << emessaDaIncassare;
        QTest::newRow("emessa da incassare, conto con link carta")
            << false << false << false << true << 0 << true
            << QStringList{"visualizza", "sollecito", "linkCarta", "invia", "salvaPdf", "duplica", "pagata"};
        // Being paid swaps sollecito for ricevuta and removes linkCarta even though the account
        // may use cards. The original is available in this row, which adds salvaXml.
        QTest::newRow("emessa incassata: ricevuta, niente sollecito né carta")
            << false << false << true << true << 1 << true
            << QStringList{"visualizza", "ricevuta", "invia", "salvaPdf", "salvaXml", "duplica", "pagata"};
        QTest::newRow("emessa con originale ancora da verificare")
            << false << false << false << true << -1 << false << emessaDaIncassare;
        // A credit note drops sollecito, linkCarta, duplica and pagata, although this row is
        // unpaid and has the card allowed, so the document kind wins over both flags.
        QTest::newRow("nota di credito con originale") << false << true << false << true << 1 << true
                                                       << QStringList{"visualizza", "invia", "salvaPdf", "salvaXml"};
        // Marked paid, yet no ricevuta shows up: for a credit note the paid flag brings no control
        // with it.
        QTest::newRow("nota di credito senza originale")
            << false << true << true << true << 0 << false << QStringList{"visualizza", "invia", "salvaPdf"};
        // Without a payload there are no lines to draw, so vediFile takes the place of visualizza
        // when the original exists. The two never appear together in these rows.
        QTest::newRow("importata con originale: vedi il file")
            << false << false << false << false << 1 << false
            << QStringList{"vediFile", "sollecito", "invia", "salvaPdf", "salvaXml", "duplica", "pagata"};
        // With neither payload nor original, visualizza is still listed; matrice() checks
        // separately that it is disabled.
        QTest::newRow("importata senza originale: visualizza spento")
            << false << false << false << false << 0 << false
            << QStringList{"visualizza", "sollecito", "invia", "salvaPdf", "duplica", "pagata"};
        // A received invoice keeps only a way to view it and the paid toggle. salvaXml stays away
        // even with the original available, and linkCarta even with the card allowed.
        QTest::newRow("ricevuta con originale")
            << true << false << false << false << 1 << true << QStringList{"vediFile", "pagata"};
        QTest::newRow("ricevuta senza originale")
            << true << false << true << false << 0 << true << QStringList{"visualizza", "pagata"};
    }
    void matrice()
    {
        QFETCH(bool, daPagare);
        QFETCH(bool, notaCredito);
        QFETCH(bool, pagata);
        QFETCH(bool, haPayload);
        QFETCH(int, originale);
        QFETCH(bool, carta);
        QFETCH(QStringList, attesi);
        StatoControlli s;
        s.daPagare = daPagare;
        s.notaCredito = notaCredito;
        s.pagata = pagata;
        s.haPayload = haPayload;
        // Three states are folded into the optional: -1 gives nullopt, 0 gives false and 1 gives
        // true. Passing false for -1 would lose the difference between unknown and absent.
        s.originaleDisponibile = originale < 0 ? std::nullopt : std::optional<bool>(originale == 1);
        s.cartaConsentita = carta;
        const ControlliDettaglio c = controlliDettaglio(s);
        QCOMPARE(visibili(c), attesi);
        // Enabling is checked for hidden controls as well: in the row of an imported invoice with
        // its original, visualizza is not shown and must still be off. visualizza and invia depend
        // on the payload, while salvaPdf stays enabled without one.
        QCOMPARE(c.visualizza.attivo, haPayload);
        QCOMPARE(c.invia.attivo, haPayload);
        QVERIFY(c.salvaPdf.attivo);
    }

    // Three independent activities are tried in turn on the same state: occupato for the shared
    // controls, scaricoXml for the XML button and caricoOriginale for the file view. Each must
    // switch off its own controls and change its own label.
    void occupatoSpegneIControlliCondivisi()
    {
        StatoControlli s;
        s.haPayload = true;
        s.cartaConsentita = true;
        s.originaleDisponibile = true;
        s.occupato = true;
        ControlliDettaglio c = controlliDettaglio(s);
        QVERIFY(!c.visualizza.attivo);
        QVERIFY(!c.invia.attivo);
        QVERIFY(!c.salvaPdf.attivo);
        QVERIFY(!c.linkCarta.attivo);
        QCOMPARE(c.linkCarta.etichetta, QStringLiteral("Genero il link…"));
        // The XML download has its own flag, so the general busy state leaves this button usable.
        QVERIFY(c.salvaXml.attivo);
        s.occupato = false;
        s.scaricoXml = true;
        c = controlliDettaglio(s);
        QVERIFY(!c.salvaXml.attivo);
        QCOMPARE(c.salvaXml.etichetta, QStringLiteral("Scarico il file…"));
        QCOMPARE(c.linkCarta.etichetta, QStringLiteral("Paga ora con carta (link)"));
        // vediFile needs a missing payload and an available original; originaleDisponibile is
        // still true from the start of the test, so dropping the payload is enough to make it
        // visible.
        s.haPayload = false;
        s.caricoOriginale = true;
        c = controlliDettaglio(s);
        QVERIFY(c.vediFile.visibile && !c.vediFile.attivo);
        QCOMPARE(c.vediFile.etichetta, QStringLiteral("Scarico il documento…"));
    }

    // The maps hold only the amounts that matter, which leaves the remaining keys absent. A
    // missing total is computed (100 + 22 = 122), while a VAT of 0 is replaced by total minus
    // taxable amount when the gap is real (122 - 100 = 22).
    void importiDellaTestata_data()
    {
        QTest::addColumn<QVariantMap>("mappa");
        QTest::addColumn<double>("imposta");
        QTest::addColumn<double>("totale");
        QTest::newRow("senza totale: imponibile più IVA")
            << QVariantMap{{"imponibile", 100.0}, {"imposta", 22.0}} << 22.0 << 122.0;
        QTest::newRow("IVA a 0 con totale più alto: la differenza")
            << QVariantMap{{"imponibile", 100.0}, {"imposta", 0.0}, {"totale", 122.0}} << 22.0 << 122.0;
        // The gap is 0.003, below the 0.004 threshold, so it counts as rounding: the VAT stays 0
        // and the total is kept as stored, not reset to 100.
        QTest::newRow("IVA a 0 e totale entro 0,004: resta 0")
            << QVariantMap{{"imponibile", 100.0}, {"imposta", 0.0}, {"totale", 100.003}} << 0.0 << 100.003;
    }
    void importiDellaTestata()
    {
        QFETCH(QVariantMap, mappa);
        QFETCH(double, imposta);
        QFETCH(double, totale);
        const auto i = FatturaDettaglioScreen::_importiTestata(mappa);
        // An absolute tolerance is used because one row expects exactly 0, where a relative
        // comparison would leave no margin at all.
        QVERIFY(qAbs(i.imposta - imposta) < 1e-9);
        QVERIFY(qAbs(i.totale - totale) < 1e-9);
    }

    // First the number format alone, with a decimal comma and no padding zeros (2 stays "2"), then
    // the same format inside a screen built from the payload.
    void quantitaConDecimaliENotaDiCredito()
    {
        QCOMPARE(FatturaDettaglioScreen::_numeroRiga(2.5), QStringLiteral("2,5"));
        QCOMPARE(FatturaDettaglioScreen::_numeroRiga(2), QStringLiteral("2"));
        QCOMPARE(FatturaDettaglioScreen::_numeroRiga(0.125), QStringLiteral("0,125"));

        vt_test::PlatformFixture fx;
        QVariantMap m = mappaEmessa(QStringLiteral("e1"));
        FatturaDettaglioScreen schermo(m, true);
        // The label's index follows the position in righe. The no-break space before the euro sign
        // is part of the expected text, so an ordinary space would fail the comparison.
        QCOMPARE(schermo.findChild<QLabel *>("rigaDettaglio_0")->text(),
                 QStringLiteral("2,5 × 100,00\u00A0€ · IVA 22%"));
        QCOMPARE(schermo.findChild<QLabel *>("rigaImporto_0")->text(), QStringLiteral("250,00\u00A0€"));
        QVERIFY(!schermo.findChild<QLabel *>("rigaDettaglio_2")); // the entry that is no map

        // A credit note reads negative whatever the sign it was stored with.
        for (double segno : {1.0, -1.0}) {
            // Both the total and the taxable amount change sign together, as +366 and then -366,
            // and the screen must show the same −366,00 € in both cases. Simply negating the
            // stored value would turn the second one positive.
            QVariantMap nc = mappaEmessa(QStringLiteral("n1"));
            nc["tipoDocumento"] = "TD04";
            nc["totale"] = segno * 366.0;
            nc["imponibile"] = segno * 300.0;
            FatturaDettaglioScreen s(nc, true);
            QCOMPARE(s.findChild<QLabel *>("dettaglioTotale")->text(), QStringLiteral("\u2212366,00\u00A0€"));
            QVERIFY(!s.findChild<QPushButton *>("dettaglioTogglePagata"));
            QVERIFY(!s.findChild<QWidget *>("accontiCard"));
        }
    }

    // The paid state lives in four places: the screen's flag, its detail map, the label and the
    // stored document. The test checks all of them after a failed write and again after a good
    // one, since undoing only some would leave them in disagreement.
    void togglePagataAnnullatoSeLaScritturaFallisce()
    {
        vt_test::PlatformFixture fx;
        const QString percorso = QStringLiteral("users/%1/fatture_emesse/e1").arg(fx.uid);
        // The document is stored under the same id, e1, that the screen receives in its map, so
        // the toggle has a record to write and the test can read the result back at this path.
        fx.store.put(percorso, {{"numero", "7"}, {"totale", 366.0}, {"pagata", false}});
        FatturaDettaglioScreen schermo(mappaEmessa(QStringLiteral("e1")), true);
        QCOMPARE(testoDi(schermo, "dettaglioStatoPagata"), QStringLiteral("Da incassare"));

        // The final 1 limits the fault to a single commit. The first toggle uses it up, which is
        // why the second one further down succeeds without any reset.
        fx.store.faults().failWith(FaultInjectingStore::Commit, QStringLiteral("users"), QStringLiteral("unavailable"),
                                   1);
        vt_test::await(schermo._togglePagata());
        QVERIFY(!schermo.pagata());
        QCOMPARE(schermo.dettaglio().value("pagata").toBool(), false);
        QCOMPARE(testoDi(schermo, "dettaglioStatoPagata"), QStringLiteral("Da incassare"));
        // The full message is passed to QVERIFY2 so that a failure prints what was really shown,
        // as only the prefix is fixed here.
        QVERIFY2(VtMessenger::of(&schermo)->corrente().startsWith(QStringLiteral("Non salvato: ")),
                 qPrintable(VtMessenger::of(&schermo)->corrente()));
        QCOMPARE(fx.store.read(percorso).data().value("pagata").toBool(), false);

        // The same tap with a working store sticks.
        vt_test::await(schermo._togglePagata());
        QVERIFY(schermo.pagata());
        QCOMPARE(schermo.dettaglio().value("pagata").toBool(), true);
        QCOMPARE(testoDi(schermo, "dettaglioStatoPagata"), QStringLiteral("Incassata"));
        QCOMPARE(fx.store.read(percorso).data().value("pagata").toBool(), true);
        // Paying replaces the reminder with the receipt button. The old section remains a child
        // until its deferred deletion runs, and findChild would still return it in the second
        // check.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(schermo.findChild<QWidget *>("dettaglioRicevuta"));
        QVERIFY(!schermo.findChild<QWidget *>("dettaglioSollecita"));
    }

    // Checks what the editor receives for values the payload leaves out: country IT, recipient
    // code 0000000, no PEC and a quantity of 1. A VAT rate of 0 is a real value and must arrive
    // together with its natura, N2.2, instead of being replaced by a default.
    void duplicaTieneNaturaEDefault()
    {
        const DatiDuplica d = FatturaDettaglioScreen::_datiDuplica(payloadBase(), mappaEmessa("x"));
        QCOMPARE(d.cliente.denominazione, QStringLiteral("Rossi Srl"));
        QCOMPARE(d.cliente.nazione, QStringLiteral("IT"));
        QCOMPARE(d.cliente.codiceDestinatario, QStringLiteral("0000000"));
        QVERIFY(!d.cliente.pec);
        // Three entries go in and two come out, because the one that is not a map is dropped.
        QCOMPARE(d.righe.size(), 2);
        QCOMPARE(d.righe[0].quantita, 2.5);
        QCOMPARE(d.righe[1].quantita, 1.0);
        QCOMPARE(d.righe[1].aliquota, 0.0);
        QCOMPARE(d.righe[1].natura, std::optional<QString>(QStringLiteral("N2.2")));
        QCOMPARE(d.note, QStringLiteral("Grazie"));
        // Without a customer block, the detail's name.
        QVariantMap p = payloadBase();
        p.remove("cessionario");
        QCOMPARE(FatturaDettaglioScreen::_datiDuplica(p, mappaEmessa("x")).cliente.denominazione,
                 QStringLiteral("Rossi Srl"));
    }

    // A real XML sample is needed here because the preview opens only if the file can be parsed.
    // The test follows the navigator's depth, from 1 to 2 when the preview is pushed and back to 1
    // when it is popped.
    void originaleLeggibileMostratoEPoiTenuto()
    {
        vt_test::PlatformFixture fx;
        ClienteFinto::chiamate = 0;
        ClienteFinto::esito = {OriginaleFattura{fixture("fattura_bom.xml"), "application/xml"}, std::nullopt};
        // A sample that could not be read would arrive as empty bytes and fail much later as an
        // unreadable invoice; stopping here points at the real cause.
        QVERIFY(!ClienteFinto::esito.file->bytes.isEmpty());
        // The fake must be installed before the screen is built, since the screen starts looking
        // for the original without being asked.
        FatturaDettaglioScreen::setFonteOriginale(&ClienteFinto::originale);

        QVariantMap m = mappaEmessa(QStringLiteral("i1"));
        m.remove("payload");
        m["inArchivio"] = true;
        m["openapiId"] = "abc";
        VtNavigator nav;
        auto *schermo = new FatturaDettaglioScreen(m, false);
        nav.setRoot(schermo);
        // Availability is an empty optional until the check has finished, so the test waits for
        // any answer first and compares its value afterwards.
        QVERIFY(attendi([&] { return schermo->originaleDisponibile().has_value(); }));
        QCOMPARE(schermo->originaleDisponibile(), std::optional<bool>(true));
        QVERIFY(schermo->findChild<QPushButton *>("dettaglioVediFile"));
        QVERIFY(schermo->findChild<QWidget *>("dettaglioSalvaXml"));

        for (int volta = 1; volta <= 2; ++volta) {
            // The viewing is spawned rather than awaited, which leaves the test free to watch the
            // preview open and close it itself.
            spawn(schermo->_vediOriginale(), lcFatture(), QStringLiteral("[test]"));
            QVERIFY(attendi([&] { return nav.depth() == 2; }));
            QCOMPARE(nav.depth(), 2);
            QCOMPARE(ClienteFinto::chiamate, 1); // the second viewing reuses the payload read
            // Popping inside the loop brings the depth back to 1, so the second round starts from
            // the same state as the first and its wait for depth 2 is meaningful.
            nav.pop();
            QVERIFY(attendi([&] { return nav.depth() == 1; }));
        }
    }

    // The bytes are not XML, so no preview can be built and a dialog offers to save them. Unlike a
    // readable original, nothing is kept from the attempt, and viewing it again repeats the whole
    // path.
    void originaleIlleggibileOffertoComeFile()
    {
        vt_test::PlatformFixture fx;
        ClienteFinto::chiamate = 0;
        ClienteFinto::esito = {OriginaleFattura{"non una fattura", "application/xml"}, std::nullopt};
        FatturaDettaglioScreen::setFonteOriginale(&ClienteFinto::originale);
        QVariantMap m = mappaEmessa(QStringLiteral("i2"));
        m.remove("payload");
        m["openapiId"] = "abc";
        FatturaDettaglioScreen schermo(m, true);
        for (int volta = 1; volta <= 2; ++volta) {
            // The timer is set before the await because the viewing waits for the dialog to be
            // answered: the click has to come from the event loop that runs meanwhile. Using the
            // screen as context cancels the timer if the screen is destroyed first.
            QTimer::singleShot(50, &schermo, [&] {
                auto *d = schermo.window()->findChild<VtDialog *>("dialogoDocumentoScaricato");
                QVERIFY(d);
                d->findChild<QPushButton *>("documentoSalva")->click();
            });
            vt_test::await(schermo._vediOriginale());
            QCOMPARE(ClienteFinto::chiamate, volta); // fetched again each time
        }
        // One share for each round. The file name and the subject are both built from the number 7
        // in the detail map.
        QCOMPARE(fx.device.share->fileSets.size(), 2);
        QCOMPARE(fx.device.share->fileSets[0][0].name, QStringLiteral("fattura_7.xml"));
        QCOMPARE(fx.device.share->subjects[0], QStringLiteral("Fattura 7"));
    }

    // No fake source is installed here, so the screen finds the file by its normal route. The test
    // issues an invoice, stores the service's answer on the document, and then asks a screen with
    // the same id for the XML.
    void fileOriginaleDallaSandbox()
    {
        // Issued through the local e-invoicing sandbox, which keeps the XML it wrote.
        vt_test::PlatformFixture fx;
        DatiFatturaPayload d;
        d.cedente = {{"piva", "01234567897"},
                     {"codiceFiscale", "RSSMRA80A01H501U"},
                     {"denominazione", "Studio Rossi"},
                     {"regimeFiscale", "RF01"},
                     {"indirizzo", "Via Roma 1"},
                     {"cap", "00100"},
                     {"comune", "Roma"},
                     {"provincia", "RM"},
                     {"nazione", "IT"}};
        d.cliente.denominazione = "Bianchi S.r.l.";
        d.cliente.piva = QStringLiteral("09876543217");
        d.cliente.indirizzo = "Corso Italia 10";
        d.cliente.cap = "20122";
        d.cliente.comune = "Milano";
        d.cliente.provincia = "MI";
        d.cliente.nazione = "IT";
        d.cliente.codiceDestinatario = "ABC1234";
        d.data = QDateTime(QDate(2026, 3, 5), QTime(10, 0));
        d.numero = "8";
        d.progressivo = 8;
        d.tipoDocumento = "TD01";
        RigaFattura r;
        r.descrizione = "Consulenza";
        r.quantita = 1;
        r.prezzoUnitario = 100;
        r.aliquota = 22;
        d.righe = {r};
        const QVariantMap payload = buildFatturaPayload(d);
        // Only the data part of the answer is kept, which is the shape stored as rispostaSdi
        // below.
        const QVariantMap risposta =
            vt_test::await(FatturaService::instance().creaFattura(payload, std::nullopt, {})).value("data").toMap();
        fx.store.put(QStringLiteral("users/%1/fatture_emesse/s8").arg(fx.uid),
                     {{"numero", "8"}, {"tipoDocumento", "TD01"}, {"rispostaSdi", risposta}, {"totale", 122.0}});

        // The id must match the stored document s8. Only the outer number is changed to 8, while
        // the payload in the map still says 7, so finding <Numero>8</Numero> proves that the XML
        // comes from the issued file and not from the screen's own lines.
        QVariantMap m = mappaEmessa(QStringLiteral("s8"));
        m["numero"] = "8";
        FatturaDettaglioScreen schermo(m, true);
        vt_test::await(schermo._scaricaXmlOriginale());
        QCOMPARE(fx.device.share->fileSets.size(), 1);
        const SharedFile file = fx.device.share->fileSets[0][0];
        QCOMPARE(file.name, QStringLiteral("fattura_8.xml"));
        QVERIFY(file.bytes.contains("FatturaElettronica"));
        QVERIFY(file.bytes.contains("<Numero>8</Numero>"));
        QCOMPARE(fx.device.share->subjects[0], QStringLiteral("Fattura elettronica n. 8"));
    }

    // The client answers with invoice data but no file. The download must end with an explanation
    // and hand nothing to the share sheet, not even an empty file.
    void salvaXmlSenzaFileSpiegaPerche()
    {
        vt_test::PlatformFixture fx;
        ClienteFinto::esito = {std::nullopt, QVariantMap{{"numero", "7"}}};
        FatturaDettaglioScreen::setFonteOriginale(&ClienteFinto::originale);
        FatturaDettaglioScreen schermo(mappaEmessa(QStringLiteral("e3")), true);
        vt_test::await(schermo._scaricaXmlOriginale());
        QVERIFY(VtMessenger::of(&schermo)->corrente().startsWith(
            QStringLiteral("Il servizio di fatturazione non ci ha consegnato il file originale")));
        QVERIFY(fx.device.share->fileSets.isEmpty());
    }

    // An empty list admits nobody, unlike nullopt, which removes the override as cleanup() does.
    // The list is set before each screen is built, and the inner block destroys the first screen
    // before the list changes.
    void linkCartaSoloPerIContiAmmessi()
    {
        vt_test::PlatformFixture fx;
        FatturaDettaglioScreen::setAllowListCarta(QStringList{});
        {
            FatturaDettaglioScreen s(mappaEmessa(QStringLiteral("e4")), true);
            QVERIFY(!s.findChild<QWidget *>("dettaglioLinkCarta"));
        }
        FatturaDettaglioScreen::setAllowListCarta(QStringList{fx.uid});
        FatturaDettaglioScreen s(mappaEmessa(QStringLiteral("e4")), true);
        QVERIFY(s.findChild<QWidget *>("dettaglioLinkCarta"));
        // The local backend has no card provider: the failure is shown, the busy flag cleared.
        vt_test::await(s._pagaOraLink());
        // A busy flag left on after an error would keep the shared controls disabled for as long
        // as the screen stays open.
        QVERIFY(!s.occupato());
        QVERIFY2(VtMessenger::of(&s)->corrente().startsWith(QStringLiteral("Errore: ")) ||
                     VtMessenger::of(&s)->corrente() == QStringLiteral("Non sono riuscito a generare il link."),
                 qPrintable(VtMessenger::of(&s)->corrente()));
        QVERIFY(fx.device.share->texts.isEmpty());
    }

    // The PDF button remains enabled without a payload, so the tap itself has to cope: sending is
    // disabled, whereas saving runs and answers with a message.
    void salvaPdfSenzaPayload()
    {
        vt_test::PlatformFixture fx;
        QVariantMap m = mappaEmessa(QStringLiteral("e5"));
        m.remove("payload");
        FatturaDettaglioScreen s(m, true);
        QVERIFY(!s.findChild<QPushButton *>("dettaglioInvia")->isEnabled());
        vt_test::await(s._condividiPdf());
        QCOMPARE(VtMessenger::of(&s)->corrente(),
                 QStringLiteral("Dati insufficienti per generare il PDF di questa fattura."));
    }

    // On a closed dual-screen view the action buttons become the rail, in
    // its order, with the list's enabling; the notes stay on the page.
    void railPerTipo_data()
    {
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<QStringList>("attese");
        QTest::newRow("issued and unpaid, account with the card link")
            << "da incassare"
            << QStringList{
                   "Visualizza fattura", "Sollecita il pagamento", "Paga ora con carta (link)", "Invia al cliente",
                   "Salva PDF",          "Duplica fattura"};
        QTest::newRow("issued and paid, file available")
            << "incassata" << QStringList{"Visualizza fattura", "Invia ricevuta al cliente",
                                          "Invia al cliente",   "Salva PDF",
                                          "Scarica XML",        "Duplica fattura"};
        QTest::newRow("credit note") << "nota di credito"
                                     << QStringList{"Visualizza fattura", "Invia al cliente", "Salva PDF",
                                                    "Scarica XML"};
        QTest::newRow("imported without lines nor file: view and send disabled")
            << "importata"
            << QStringList{"Visualizza fattura (spento)",
                           "Sollecita il pagamento",
                           "Paga ora con carta (link)",
                           "Invia al cliente (spento)",
                           "Salva PDF",
                           "Duplica fattura"};
        QTest::newRow("received, file available") << "ricevuta" << QStringList{"Vedi la fattura"};
        QTest::newRow("received without file") << "ricevuta senza file" << QStringList{"Visualizza fattura (spento)"};
    }
    // The first column is not only a label: its exact text selects below how the base map is
    // changed. The account is always on the card list, so the card link is absent only where the
    // invoice itself rules it out.
    void railPerTipo()
    {
        QFETCH(QString, tipo);
        QFETCH(QStringList, attese);
        vt_test::PlatformFixture fx;
        FatturaDettaglioScreen::setAllowListCarta(QStringList{fx.uid});
        QVariantMap m = mappaEmessa(QStringLiteral("r1"));
        // "da incassare" matches no branch and keeps the base map. The prefix test catches both
        // received rows, and the exact comparison inside it gives the original only to the one
        // that has a file.
        if (tipo == QLatin1String("incassata")) {
            m["pagata"] = true;
            m["openapiId"] = "abc";
        } else if (tipo == QLatin1String("nota di credito")) {
            m["tipoDocumento"] = "TD04";
            m["openapiId"] = "abc";
        } else if (tipo == QLatin1String("importata")) {
            m.remove("payload");
        } else if (tipo.startsWith(QLatin1String("ricevuta"))) {
            m.remove("payload");
            m["daPagare"] = true;
            if (tipo == QLatin1String("ricevuta"))
                m["openapiId"] = "abc";
        }
        // A 500 × 900 window with uneven padding reproduces the closed dual-screen view. The
        // layout makes the screen a child of this window, so both are destroyed together at the
        // end.
        QWidget finestra;
        finestra.resize(500, 900);
        FoldableContext::setPaddingVista(&finestra, QMargins(0, 24, 12, 20));
        auto *l = new QVBoxLayout(&finestra);
        l->setContentsMargins(0, 0, 0, 0);
        auto *s = new FatturaDettaglioScreen(m, true);
        l->addWidget(s);
        finestra.show();
        // Waiting for the rail alone is not enough: the answer about the original adds or removes
        // buttons, so comparing earlier could catch an intermediate list.
        QVERIFY(attendi([&] { return s->originaleDisponibile().has_value() && s->rail(); }));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(s->rail());
        QStringList viste;
        for (QAbstractButton *b : s->rail()->pulsanti())
            viste << b->toolTip() + (b->isEnabled() ? QString() : QStringLiteral(" (spento)"));
        QCOMPARE(viste, attese);
        QVERIFY(!s->findChild<QWidget *>("dettaglioAzioni"));
        if (!tipo.startsWith(QLatin1String("ricevuta")))
            QVERIFY(s->findChild<QLabel *>("dettaglioNotaCortesia"));

        // A normal window: the buttons come back to the list, the rail goes.
        FoldableContext::setPaddingVista(&finestra, {});
        finestra.resize(1000, 800);
        QVERIFY(attendi([&] { return !s->rail(); }));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!s->rail());
        QVERIFY(s->findChild<QWidget *>("dettaglioAzioni"));
    }

    // While a card link is being made the shared controls lose their handlers on the rail.
    void railOccupata()
    {
        ManualClock orologio(QDateTime(QDate(2026, 3, 10), QTime(9, 0)));
        // The clock is installed before the fixture is created, and the inner block destroys
        // fixture and window before it is removed, so nothing is left using it.
        Clock::setInstance(&orologio);
        {
            vt_test::PlatformFixture fx;
            FatturaDettaglioScreen::setAllowListCarta(QStringList{fx.uid});
            // The delay is 60000 ms on the manual clock; the later advance by the same amount is
            // what lets the request finish.
            fx.functions->faults.delay(QStringLiteral("avviaPagamentoFatturaMypos"), 60000);
            QWidget finestra;
            finestra.resize(500, 900);
            FoldableContext::setPaddingVista(&finestra, QMargins(0, 24, 12, 20));
            auto *l = new QVBoxLayout(&finestra);
            auto *s = new FatturaDettaglioScreen(mappaEmessa(QStringLiteral("r2")), true);
            l->addWidget(s);
            finestra.show();
            QVERIFY(attendi([&] { return s->originaleDisponibile().has_value() && s->rail(); }));
            // Flushes the old buttons, then lists the tooltips of the disabled ones. With no rail
            // it returns an empty list as well, hence the wait for the rail before the first use.
            const auto spenti = [&] {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                QStringList out;
                if (s->rail())
                    for (QAbstractButton *b : s->rail()->pulsanti())
                        if (!b->isEnabled())
                            out << b->toolTip();
                return out;
            };
            QVERIFY(spenti().isEmpty());
            spawn(s->_pagaOraLink(), lcFatture(), QStringLiteral("[test]"));
            QVERIFY(attendi([&] { return s->occupato(); }));
            // Four shared controls go off and the link button shows its progress text. The
            // reminder and the duplicate button are missing from the list because they stay
            // enabled.
            QCOMPARE(spenti(), (QStringList{"Visualizza fattura", "Genero il link…", "Invia al cliente", "Salva PDF"}));
            orologio.advance(60000);
            QVERIFY(attendi([&] { return !s->occupato(); }));
            QVERIFY(spenti().isEmpty());
        }
        Clock::setInstance(nullptr);
    }
};

// Adds the class to the test registry. The moc include after it is required because a class with
// Q_OBJECT is declared in a .cpp file, so its generated code has to be compiled here.
VT_TEST(TestDettaglio)
#include "tst_dettaglio.moc"
