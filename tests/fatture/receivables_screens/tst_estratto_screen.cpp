// The client statement on the embedded store: which invoices belong to the
// customer, the rows with their states and the totals (one invoice paid in
// two instalments), the two empty states, a failing stream shown with its
// way back, and the export handing the rows to the PDF.
#include "ambiente_crediti.h"
#include "test_registry.h"

#include "screens/fatture/estratto_cliente_screen.h"
#include "services/fatture/scadenzario_service.h"
#include "widgets/glass.h"
#include "widgets/vt_ui.h"

#include "store/fault_injecting_store.h"

#include <QAbstractButton>
#include <QFile>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace crediti_test;

namespace {

// The id and name are fixed and just the two tax identifiers vary, so a matching test turns on
// them alone. An absent value (nullopt) and an empty string are different inputs here, and
// messaggiVuoti expects a different message for each.
ClienteAnagrafica cliente(std::optional<QString> piva, std::optional<QString> cf = std::nullopt)
{
    ClienteAnagrafica c;
    c.id = QStringLiteral("c1");
    c.denominazione = QStringLiteral("Rossi Srl");
    c.piva = std::move(piva);
    c.codiceFiscale = std::move(cf);
    return c;
}

// The buyer goes under payload/cessionario, the same place Emessa::mappa() writes it for a
// register entry. Everything else stays at its default, so the match can rest on nothing but these
// fields.
ScadenzaFattura conCessionario(const QVariantMap &cessionario)
{
    ScadenzaFattura s;
    s.payload = QVariantMap{{"cessionario", cessionario}};
    return s;
}

// visibili() sorts by vertical position, so comparing this list with an expected one checks the
// order of the rows on screen as well as their texts.
QStringList testi(QWidget *w, const char *nome)
{
    QStringList out;
    for (QLabel *l : visibili<QLabel>(w, QString::fromLatin1(nome)))
        out << l->text();
    return out;
}

} // namespace

// Each test gets its own Ambiente from init(), with an empty store and the clock at 15 January
// 2026, and cleanup() drops it. The tests write their entries, open the screen through schermo(),
// then compare the computed statement with what the labels show. Due dates are chosen around that
// fixed today, so moving the clock would change the expected states.
class EstrattoScreenTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Ambiente> m_amb;

    EstrattoClienteScreen *schermo(const ClienteAnagrafica &c)
    {
        auto *s = m_amb->mostra(new EstrattoClienteScreen(c, true, [] {}), 700);
        // Waiting for either a statement or an error lets the failing-stream test use the same
        // helper. The extra rounds that follow give the widgets time to be laid out before they
        // are looked up by visibility and position.
        finche([s] { return s->estratto().has_value() || s->errore().has_value(); });
        scorri();
        return s;
    }

private slots:
    void initTestCase() { VtTheme::installa(); }
    void init() { m_amb = std::make_unique<Ambiente>(); }
    void cleanup() { m_amb.reset(); }

    void appartiene_data()
    {
        // The identifiers travel as QVariant because an invalid one can stand for "not stored",
        // which a QString column could not tell apart from an empty string.
        QTest::addColumn<QVariant>("piva");
        QTest::addColumn<QVariant>("cf");
        QTest::addColumn<QVariantMap>("cessionario");
        QTest::addColumn<bool>("suo");
        const QVariant nessuno;
        // Blanks are dropped on both sides: " 01234567897 " and "01234567897 " still match.
        QTest::newRow("stessa P.IVA, spazi tolti")
            << QVariant(" 01234567897 ") << nessuno << QVariantMap{{"piva", "01234567897 "}} << true;
        QTest::newRow("codice fiscale in minuscolo nel registro")
            << nessuno << QVariant("rssmra80a01h501u") << QVariantMap{{"codiceFiscale", "RSSMRA80A01H501U"}} << true;
        // Unlike the codice fiscale in the row above, the P.IVA is compared with its case:
        // DE123456789 and de123456789 are two customers.
        QTest::newRow("P.IVA estera con maiuscole diverse")
            << QVariant("DE123456789") << nessuno << QVariantMap{{"piva", "de123456789"}} << false;
        // An empty P.IVA must not equal a missing one, or a customer saved with a blank field
        // would collect each invoice that has no P.IVA.
        QTest::newRow("P.IVA vuota non aggancia la fattura senza P.IVA")
            << QVariant("") << nessuno << QVariantMap{{"denominazione", "Rossi"}} << false;
        QTest::newRow("altro cliente") << QVariant("01234567897") << nessuno << QVariantMap{{"piva", "12345678903"}}
                                       << false;
    }
    void appartiene()
    {
        QFETCH(QVariant, piva);
        QFETCH(QVariant, cf);
        QFETCH(QVariantMap, cessionario);
        QFETCH(bool, suo);
        const auto testo = [](const QVariant &v) {
            return v.isValid() ? std::optional<QString>(v.toString()) : std::nullopt;
        };
        QCOMPARE(EstrattoClienteScreen::_appartiene(cliente(testo(piva), testo(cf)), conCessionario(cessionario)), suo);
    }

    // An equal number in contropartePiva is not enough for _appartiene when the payload holds no
    // buyer. Imported records reach the statement all the same, as the "A1" one in righeETotali
    // shows.
    void archivioSenzaPayloadNonAggancia()
    {
        ScadenzaFattura s;
        s.contropartePiva = QStringLiteral("01234567897");
        QVERIFY(!EstrattoClienteScreen::_appartiene(cliente(QStringLiteral("01234567897")), s));
    }

    void righeETotali()
    {
        // Paid in two instalments through the service, as the detail's card does.
        m_amb->emessa("e1", {"1/2025", il(2025, 11, 3), 1000, il(2025, 12, 3)});
        vt_test::await(ScadenzarioService::instance().salvaAccontiById(
            {Acconto{il(2025, 12, 1), 400, QStringLiteral("bonifico")}}, "e1", false, 1000));
        // The second save passes the whole list again, the 400 already stored and the new 600.
        // Together they reach the 1000 total, so the invoice counts as collected without being
        // marked by hand.
        vt_test::await(ScadenzarioService::instance().salvaAccontiById(
            {Acconto{il(2025, 12, 1), 400, QStringLiteral("bonifico")}, Acconto{il(2025, 12, 20), 600, std::nullopt}},
            "e1", false, 1000));
        // Overdue with a partial payment.
        Emessa parziale{"2/2025", il(2025, 12, 1), 500, il(2026, 1, 5)};
        // 100 of 500 leaves 400 owed, and the due date of 5 January is ten days past: this is one
        // of the two overdue invoices.
        parziale.acconti = {acconto(il(2025, 12, 10), 100)};
        m_amb->emessa("e2", parziale);
        // Due in three days.
        m_amb->emessa("e3", {"1/2026", il(2026, 1, 10), 200, il(2026, 1, 18)});
        // Marked paid with only part of it recorded: counts whole.
        Emessa pagata{"3/2025", il(2025, 12, 15), 300, il(2026, 1, 14)};
        pagata.pagata = true;
        pagata.acconti = {acconto(il(2025, 12, 20), 50)};
        m_amb->emessa("e4", pagata);
        // Another customer's, and an archive record with the customer's VAT
        // number (an own invoice imported from a file): the customer's.
        m_amb->emessa("x1", {"4/2025", il(2025, 12, 16), 999, il(2026, 1, 30), "Bianchi", "12345678903"});
        QVariantMap imp = archivio("A1", il(2025, 12, 2), 70, true, "Rossi Srl", il(2025, 12, 30));
        // archivio() writes no VAT number, so the test adds the one that ties this record to the
        // customer.
        imp.insert("contropartePiva", "01234567897");
        m_amb->fattura("imp", imp);

        auto *s = schermo(cliente(QStringLiteral("01234567897")));
        const auto e = s->estratto();
        QVERIFY(e);
        QCOMPARE(e->fatture.size(), 5);
        // 500 less 100 on 2/2025, then 1/2026 and A1 in full: 670.
        QCOMPARE(e->deve, 400.0 + 200.0 + 70.0);
        // The whole of 1/2025, the 100 received on 2/2025, and 300 rather than 50 for 3/2025,
        // since the paid mark outweighs the recorded instalments: 1400.
        QCOMPARE(e->incassato, 1000.0 + 100.0 + 300.0);
        // 2/2025, due on 5 January, and A1, due on 30 December.
        QCOMPARE(e->scadute, 2);

        QCOMPARE(visibili<QLabel>(s, "estrattoCliente").first()->text(), QStringLiteral("ROSSI SRL"));
        QCOMPARE(visibili<QLabel>(s, "estrattoDeve").first()->text(), QStringLiteral("670,00\u00A0€"));
        // Rows go from the newest invoice date to the oldest, whatever the due date: 10 January,
        // 15, 2 and 1 December, 3 November. The positions used below on e->fatture follow the same
        // order.
        QCOMPARE(testi(s, "estrattoRigaNumero"), (QStringList{"Fattura n. 1/2026", "Fattura n. 3/2025", "Fattura n. A1",
                                                              "Fattura n. 2/2025", "Fattura n. 1/2025"}));
        QCOMPARE(testi(s, "estrattoRigaStato"),
                 (QStringList{"10/01/2026 · Scade il 18/01/2026", "15/12/2025 · Incassata",
                              "02/12/2025 · Scaduta il 30/12/2025", "01/12/2025 · Scaduta il 05/01/2026",
                              "03/11/2025 · Incassata"}));
        QCOMPARE(testi(s, "estrattoRigaImporto").first(), QStringLiteral("200,00\u00A0€"));
        // Only the unsettled ones can be reminded.
        QCOMPARE(visibili(s, "estrattoSollecita").size(), 3);
        // The figures row: collected, invoices and overdue.
        QStringList cifre;
        // The texts are gathered from the whole box and looked for one by one, so the check does
        // not depend on how the figures are arranged.
        for (QLabel *l : s->findChild<QWidget *>("estrattoNumeri")->findChildren<QLabel *>())
            cifre << l->text();
        QVERIFY2(cifre.contains("1.400,00\u00A0€") && cifre.contains("5") && cifre.contains("2"),
                 qPrintable(cifre.join('|')));

        // The PDF rows: "Da incassare" for the one due soon, "Scaduta" for the overdue partial.
        QCOMPARE(_statoLabel(EstrattoClienteScreen::_rigaPdf(e->fatture.at(0))), QStringLiteral("Da incassare"));
        // 2/2025 has an instalment and is also past its due date: being overdue wins. Without a
        // due date the same kind of invoice reads "Acconto", as statoAccontoSenzaScadenza checks.
        QCOMPARE(_statoLabel(EstrattoClienteScreen::_rigaPdf(e->fatture.at(3))), QStringLiteral("Scaduta"));
        QCOMPARE(_statoLabel(EstrattoClienteScreen::_rigaPdf(e->fatture.at(4))), QStringLiteral("Incassata"));

        // A reopened invoice comes back as owed.
        vt_test::await(ScadenzarioService::instance().segnaPagataById("e4", false, false));
        // The new state arrives through the stream, after the write has finished, so the test
        // waits for the figure to move before comparing it.
        QVERIFY(finche([&] { return s->estratto() && s->estratto()->deve > 670; }));
        // Once reopened, 3/2025 counts by its instalments again: 300 less 50 adds 250 to the 670
        // owed.
        QCOMPARE(s->estratto()->deve, 920.0);
    }

    // Screen and PDF word the same invoice differently. With 100 of 300 received and no due date,
    // the screen line says "Da incassare" while the PDF row says "Acconto".
    void statoAccontoSenzaScadenza()
    {
        Emessa e{"5/2025", il(2025, 12, 1), 300, std::nullopt};
        e.acconti = {acconto(il(2025, 12, 5), 100)};
        m_amb->emessa("e1", e);
        auto *s = schermo(cliente(QStringLiteral("01234567897")));
        const ScadenzaFattura v = s->estratto()->fatture.first();
        QCOMPARE(EstrattoClienteScreen::_stato(v).testo, QStringLiteral("Da incassare"));
        QCOMPARE(_statoLabel(EstrattoClienteScreen::_rigaPdf(v)), QStringLiteral("Acconto"));
        ScadenzaFattura parziale = v;
        // With a known due date that is still ahead, the screen line turns to the instalment and
        // what is left: 300 less 100 is 200.
        parziale.scadenzaNota = true;
        parziale.scadenza = il(2026, 2, 1);
        QCOMPARE(EstrattoClienteScreen::_stato(parziale).testo, QStringLiteral("Acconto · resta 200,00\u00A0€"));
    }

    void messaggiVuoti_data()
    {
        QTest::addColumn<QVariant>("piva");
        QTest::addColumn<QString>("inizio");
        QTest::newRow("né P.IVA né codice fiscale")
            << QVariant() << QString("Questo cliente non ha né P.IVA né codice fiscale");
        // A P.IVA stored as an empty string still counts as present for the message: the customer
        // is told there are no invoices, not that the identifiers are missing.
        QTest::newRow("P.IVA salvata vuota") << QVariant("") << QString("Nessuna fattura emessa a questo cliente.");
        QTest::newRow("nessuna fattura sua")
            << QVariant("99999999999") << QString("Nessuna fattura emessa a questo cliente.");
    }
    void messaggiVuoti()
    {
        QFETCH(QVariant, piva);
        QFETCH(QString, inizio);
        // The store holds an invoice of another P.IVA, so the empty state comes from the matching
        // and not from an empty store.
        m_amb->emessa("e1", {"1/2026", il(2026, 1, 2), 100, il(2026, 2, 1)});
        auto *s = schermo(cliente(piva.isValid() ? std::optional<QString>(piva.toString()) : std::nullopt));
        const auto vuoti = visibili(s, "estrattoVuoto");
        QCOMPARE(vuoti.size(), 1);
        QVERIFY2(vuoti.first()->property("messaggio").toString().startsWith(inizio),
                 qPrintable(vuoti.first()->property("messaggio").toString()));
        QVERIFY(visibili(s, "estrattoRiepilogo").isEmpty());
    }

    // The invoice sits in the register while the fault hits the archive, so one failing source is
    // enough to replace the statement with the error. Figures from the other source alone would
    // look complete.
    void flussoCheFallisceMostrato()
    {
        m_amb->emessa("e1", {"1/2026", il(2026, 1, 2), 100, il(2026, 2, 1)});
        const int guasto =
            m_amb->fx->store.faults().failWith(FaultInjectingStore::Listen, m_amb->percorso("fatture"), "unavailable");
        auto *s = schermo(cliente(QStringLiteral("01234567897")));
        QVERIFY(finche([&] { return s->errore().has_value(); }));
        scorri();
        QVERIFY(!visibili(s, "erroreCaricamento").isEmpty());
        QVERIFY(visibili(s, "estrattoVuoto").isEmpty());
        QVERIFY(visibili(s, "estrattoRiepilogo").isEmpty());

        // The fault has to go before the click, so that the retry can open its stream.
        m_amb->fx->store.faults().remove(guasto);
        visibili<QAbstractButton>(s, "erroreCaricamentoRiprova").first()->click();
        QVERIFY(finche([&] { return !visibili(s, "estrattoRiepilogo").isEmpty(); }));
        QCOMPARE(s->estratto()->deve, 100.0);
    }

    void unaPaginaAllaVolta()
    {
        auto batch = m_amb->fx->store.admin().batch();
        // One invoice a day from 1 January 2025, numbered 1 to 120, for 10 each. The padded ids
        // run from f000 to f119, so f000 is invoice number 1.
        for (int i = 0; i < 120; ++i)
            batch.set(m_amb->fx->store.admin().doc(
                          m_amb->percorso(QStringLiteral("fatture_emesse/f%1").arg(i, 3, 10, QChar('0')))),
                      Emessa{QString::number(i + 1), il(2025, 1, 1).addDays(i), 10, il(2025, 2, 1).addDays(i)}.mappa());
        vt_test::await(batch.commit());
        auto *s = schermo(cliente(QStringLiteral("01234567897")));
        QCOMPARE(s->estratto()->fatture.size(), 120);
        QCOMPARE(s->righeMostrate(), EstrattoClienteScreen::kPasso);
        QCOMPARE(visibili(s, "estrattoRiga").size(), EstrattoClienteScreen::kPasso);
        // The figures count every invoice, drawn or not.
        QCOMPARE(visibili<QLabel>(s, "estrattoDeve").first()->text(), QStringLiteral("1.200,00\u00A0€"));

        // Scrolling to the end brings the rest, a page at a time, in order.
        auto *barra = s->findChild<QScrollArea *>("estrattoScorri")->verticalScrollBar();
        // The bar is sent to its maximum again on each turn because the range grows with the rows
        // added. The limit of 20 turns ends the loop if nothing more is drawn, and the comparison
        // after it then fails.
        for (int i = 0; i < 20 && s->righeMostrate() < 120; ++i) {
            barra->setValue(barra->maximum());
            scorri();
        }
        QCOMPARE(s->righeMostrate(), 120);
        QStringList attese;
        for (int i = 120; i >= 1; --i)
            attese << QStringLiteral("Fattura n. %1").arg(i);
        QCOMPARE(testi(s, "estrattoRigaNumero"), attese);

        // A change keeps every row drawn so far.
        vt_test::await(ScadenzarioService::instance().segnaPagataById("f000", true, false));
        QVERIFY(finche([&] { return s->estratto() && s->estratto()->deve < 1200; }));
        scorri();
        // Paying f000 takes the total to 1190 and refreshes the list, which must not fall back to
        // the first kPasso rows under a user who has scrolled down.
        QCOMPARE(s->righeMostrate(), 120);
    }

    void condividiDaIlPdfDelleRighe()
    {
        m_amb->emessa("e1", {"1/2026", il(2026, 1, 2), 100, il(2026, 2, 1)});
        auto *s = schermo(cliente(QStringLiteral("01234567897")));
        const QString file = m_amb->fx->dataDir() + QStringLiteral("/estratto.pdf");
        // The answer of the save dialog is queued before the click, because the export asks for
        // the path as part of handling it.
        m_amb->fx->device.fileDialogs->saves.push_back(file);
        visibili<QAbstractButton>(s, "estrattoCondividi").first()->click();
        QVERIFY(finche([&] { return QFile::exists(file); }));
        // The suggested file name replaces the blank in "Rossi Srl" with an underscore, while the
        // dialog title keeps the name as written.
        QCOMPARE(m_amb->fx->device.fileDialogs->calls.last().suggestedName, QStringLiteral("Estratto_Rossi_Srl.pdf"));
        QCOMPARE(m_amb->fx->device.fileDialogs->calls.last().title, QStringLiteral("Salva l'estratto di Rossi Srl"));
    }
};

VT_TEST(EstrattoScreenTest)
#include "tst_estratto_screen.moc"
