// The documents list: its kinds filtered before the limit (newer quotes never
// hide unsent invoices), more on request, the rows' texts, the error state
// with "Riprova", and selection and deletion in two panes and in one.
#include "documenti_support.h"

#include "screens/fatture/documenti_list_screen.h"
#include "screens/fatture/documento_dettaglio_screen.h"
#include "services/anagrafica/anagrafica_service.h"
#include "widgets/vt_fab.h"

#include "store/fault_injecting_store.h"

#include "platform/spawn.h"

#include "test_registry.h"
#include "utils/log_categorie.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace documenti_test;

namespace {

// Gives the shown rows' ids in display order. A list that has not loaded yet gives the same empty
// result as a loaded one without rows, so tests that care first wait for righe() to hold a value.
QStringList idRighe(const DocumentiListScreen &s)
{
    QStringList ids;
    if (s.righe())
        for (const QVariantMap &v : *s.righe())
            ids << v.value(QStringLiteral("id")).toString();
    return ids;
}

// Finds the one tinted row that is really on screen. Hidden matches are skipped, and both none and
// more than one give nullptr, so a double tint fails the test as surely as a missing one.
QWidget *rigaScelta(QWidget *s)
{
    const auto righe = s->findChildren<QWidget *>(QStringLiteral("documentoRigaScelta"));
    QList<QWidget *> visibili;
    for (QWidget *r : righe)
        if (r->isVisible())
            visibili << r;
    return visibili.size() == 1 ? visibili.first() : nullptr;
}

} // namespace

// Each test drives a real DocumentiListScreen against the fixture's store. Qt Test runs init and
// cleanup around every test and every data row, so no document, fault or window passes from one to
// the next.
class TestElencoDocumenti : public QObject {
    Q_OBJECT
    std::unique_ptr<Ambiente> m_amb;

private slots:
    void init() { m_amb = std::make_unique<Ambiente>(); }
    void cleanup() { m_amb.reset(); }

    // Mixes 3 unsent invoices with 60 newer quotes. If the limit were applied before the kind
    // filter, the newest entries would all be quotes and the invoice list would come up short.
    void tipiFiltratiPrimaDelLimite()
    {
        // The last value is the entry's minute: f0 to f2 get 0 to 2, so newest first reads f2, f1,
        // f0.
        for (int i = 0; i < 3; ++i)
            m_amb->metti({QStringLiteral("f%1").arg(i), QStringLiteral("fattura_non_trasmessa"), QString::number(i + 1),
                          QStringLiteral("Rossi"), 100, i});
        // Minutes 100 to 159 make every quote newer than every invoice. The ids are padded to two
        // digits, from q00 to q59.
        for (int i = 0; i < 60; ++i)
            m_amb->metti({QStringLiteral("q%1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("preventivo"),
                          QString::number(i + 1), QStringLiteral("Bianchi"), 50, 100 + i});

        auto *fatture = m_amb->mostra(new DocumentiListScreen(DocumentiListScreen::fattureNonTrasmesse()));
        QVERIFY(finche([&] { return fatture->righe().has_value(); }));
        QCOMPARE(idRighe(*fatture), (QStringList{"f2", "f1", "f0"}));
        // Three rows fit in one page, so there is nothing more to ask for and no button.
        QVERIFY(!fatture->findChild<QWidget *>(QStringLiteral("documentiMostraAltri")));

        auto *preventivi = m_amb->mostra(new DocumentiListScreen(DocumentiListScreen::proformaEPreventivi()));
        QVERIFY(finche([&] { return preventivi->righe().has_value(); }));
        // The 60 quotes must exceed kPagina for this check to mean anything, and a single click
        // below must be enough to reach them all.
        QCOMPARE(preventivi->righe()->size(), DocumentiListScreen::kPagina);
        QCOMPARE(preventivi->righe()->first().value("id").toString(), QStringLiteral("q59"));
        auto *altri = preventivi->findChild<QPushButton *>(QStringLiteral("documentiMostraAltri"));
        QVERIFY(altri);
        altri->click();
        QVERIFY(finche([&] { return preventivi->righe() && preventivi->righe()->size() == 60; }));
        QCOMPARE(preventivi->righe()->last().value("id").toString(), QStringLiteral("q00"));
        // findChild still returns a widget that waits for deletion, so the event loop gets a few
        // turns before the button is expected to be gone.
        scorri();
        QVERIFY(!preventivi->findChild<QWidget *>(QStringLiteral("documentiMostraAltri")));
    }

    void streamUnitoSegueLeModifiche()
    {
        // A kind-filtered live list follows additions, conversions and
        // deletions; an entry stored without a kind counts as proforma.
        Voce senzaTipo{QStringLiteral("s"), QString(), QStringLiteral("4")};
        // Minutes 1, 2 and 3 put the entries in the order s, p, f. The invoice f is the newest, so
        // a missing filter would show it first.
        senzaTipo.minuto = 1;
        m_amb->metti(senzaTipo);
        m_amb->metti({QStringLiteral("p"), QStringLiteral("proforma"), QStringLiteral("5"), QStringLiteral("R"), 1, 2});
        m_amb->metti({QStringLiteral("f"), QStringLiteral("fattura_non_trasmessa"), QStringLiteral("9"),
                      QStringLiteral("R"), 1, 3});
        QList<QList<QVariantMap>> ricevute;
        // Declared after ricevute and therefore destroyed before it: the listener's context ends
        // while the list that the callback fills still exists.
        QObject contesto;
        AnagraficaService::instance()
            .streamDocumenti(DocumentiListScreen::proformaEPreventivi(), 10)
            .listen(&contesto, [&](QList<QVariantMap> l) { ricevute << l; });
        // Looks at the latest delivery and needs at least one, hence the wait for a non-empty
        // ricevute before its first call.
        const auto ids = [&] {
            QStringList out;
            for (const QVariantMap &v : ricevute.last())
                out << v.value("id").toString();
            return out;
        };
        QVERIFY(finche([&] { return !ricevute.isEmpty(); }));
        QCOMPARE(ids(), (QStringList{"p", "s"}));
        m_amb->metti(
            {QStringLiteral("q"), QStringLiteral("preventivo"), QStringLiteral("1"), QStringLiteral("R"), 1, 4});
        // Deliveries arrive later through the event loop, so the expected list is waited for
        // instead of compared right after the write.
        QVERIFY(finche([&] { return ids() == QStringList{"q", "p", "s"}; }));
        m_amb->fx->store.remove(m_amb->percorso(QStringLiteral("p")));
        QVERIFY(finche([&] { return ids() == QStringList{"q", "s"}; }));
    }

    // Qt Test calls this before init, when m_amb does not exist yet. The rows are therefore built
    // from plain Voce values, and the current day is written out as a literal.
    void testiDelleRighe_data()
    {
        QTest::addColumn<QVariantMap>("voce");
        QTest::addColumn<QString>("titolo");
        QTest::addColumn<QString>("sotto");
        QTest::addColumn<QString>("importo");
        const QString oggi = QStringLiteral("10/03/2026"); // the test clock's day
        Voce base{QStringLiteral("a")};
        QTest::newRow("proforma") << base.mappa() << QStringLiteral("Proforma n. 7 · Rossi Srl")
                                  << QStringLiteral("05/03/2026") << QStringLiteral("244,00\u00A0€");
        // Starting again from base keeps the rows independent: a change made for one row, such as
        // extra, does not leak into the next.
        Voce v = base;
        v.tipo.clear();
        QTest::newRow("senza tipo: proforma") << v.mappa() << QStringLiteral("Proforma n. 7 · Rossi Srl")
                                              << QStringLiteral("05/03/2026") << QStringLiteral("244,00\u00A0€");
        // Each missing field has its own fallback: a dash for the number, nothing after the
        // separator for the customer, zero for the total. A date stored as text is not parsed: the
        // row shows the clock's day, 10/03/2026, and not 05/03/2026.
        QVariantMap m = base.mappa();
        m.remove("numero");
        m.remove("clienteNome");
        m.remove("totale");
        m["data"] = "2026-03-05";
        QTest::newRow("senza numero, cliente, totale; data non timestamp")
            << m << QStringLiteral("Proforma n. - · ") << oggi << QStringLiteral("0,00\u00A0€");
        v = base;
        v.tipo = "preventivo";
        // The converted state is appended to the date line, while the title and the amount stay as
        // they are for an open quote.
        v.extra = {{"stato", "convertito"}};
        QTest::newRow("preventivo convertito")
            << v.mappa() << QStringLiteral("Preventivo n. 7 · Rossi Srl") << QStringLiteral("05/03/2026 · convertito")
            << QStringLiteral("244,00\u00A0€");
        v = base;
        v.tipo = "fattura_non_trasmessa";
        QTest::newRow("fattura non trasmessa") << v.mappa() << QStringLiteral("Fattura n. 7 · Rossi Srl")
                                               << QStringLiteral("05/03/2026") << QStringLiteral("244,00\u00A0€");
    }
    // Calls the text functions on the class itself, with no screen open. The clock set up by init
    // still matters, because the row without a timestamp falls back to its day.
    void testiDelleRighe()
    {
        QFETCH(QVariantMap, voce);
        QFETCH(QString, titolo);
        QFETCH(QString, sotto);
        QFETCH(QString, importo);
        QCOMPARE(DocumentiListScreen::_titoloRiga(voce), titolo);
        QCOMPARE(DocumentiListScreen::_sottotitoloRiga(voce), sotto);
        QCOMPARE(DocumentiListScreen::_importoRiga(voce), importo);
    }

    // Runs both configurations on an empty store: the unsent invoices offer no button to create
    // one, the proformas and quotes do.
    void vuotoEPulsanteNuovoPerConfigurazione()
    {
        auto *fatture = m_amb->mostra(new DocumentiListScreen(DocumentiListScreen::fattureNonTrasmesse()));
        QVERIFY(finche([&] { return fatture->findChild<QLabel *>(QStringLiteral("documentiVuoto")); }));
        QCOMPARE(fatture->findChild<QLabel *>(QStringLiteral("documentiVuoto"))->text(),
                 DocumentiListScreen::_testoVuoto(true));
        QVERIFY(!fatture->findChild<VtFab *>());
        auto *proforma = m_amb->mostra(new DocumentiListScreen(DocumentiListScreen::proformaEPreventivi()));
        QVERIFY(finche([&] { return proforma->findChild<QLabel *>(QStringLiteral("documentiVuoto")); }));
        QCOMPARE(proforma->findChild<QLabel *>(QStringLiteral("documentiVuoto"))->text(),
                 QStringLiteral("Nessun documento. Crea una proforma o un preventivo col pulsante \"Nuovo\"."));
        QVERIFY(proforma->findChild<VtFab *>(QStringLiteral("documentiNuovo"))->isVisible());
        // A new quote opens the editor for that kind.
        proforma->_nuovo(QStringLiteral("preventivo"));
        QVERIFY(finche([&] { return m_amb->nav->depth() == 2; }));
        // findChild looks below the object it is called on, so the editor is expected inside the
        // pushed page and not as the page itself.
        auto *editor = m_amb->nav->top()->findChild<FatturaNuovaScreen *>();
        QVERIFY(editor);
        QCOMPARE(editor->stato().parametri.tipo, QStringLiteral("preventivo"));
        QVERIFY(!editor->stato().parametri.origineNonTrasmessa);
    }

    void streamInErroreMostraRiprova()
    {
        // One stored entry makes the outcomes distinct: an error shows the error widget, a good
        // read shows row a, and the empty text would be wrong in both cases.
        m_amb->metti({QStringLiteral("a"), QStringLiteral("proforma")});
        // Set before the screen opens, because opening it starts the listening. The fault is never
        // cleared here: it is used up by the first attempt, so the retry gets through.
        m_amb->fx->store.faults().failWith(FaultInjectingStore::Listen, m_amb->utente() + QStringLiteral("/documenti"),
                                           QStringLiteral("unavailable"), 1);
        auto *s = m_amb->mostra(new DocumentiListScreen(DocumentiListScreen::proformaEPreventivi()));
        QVERIFY(finche([&] { return s->findChild<QWidget *>(QStringLiteral("documentiErrore")); }));
        QVERIFY(s->errore().contains(QStringLiteral("unavailable")));
        // A failed read must not pass for an empty list.
        QVERIFY(!s->findChild<QLabel *>(QStringLiteral("documentiVuoto")));
        auto *riprova = s->findChild<QWidget *>(QStringLiteral("documentiErrore"))->findChild<QPushButton *>();
        QVERIFY(riprova);
        riprova->click();
        QVERIFY(finche([&] { return idRighe(*s) == QStringList{"a"}; }));
        scorri();
        QVERIFY(!s->findChild<QWidget *>(QStringLiteral("documentiErrore")));
    }

    void duePannelliSelezioneEdEliminazione()
    {
        // Minutes 1, 2 and 3 make the display order c, b, a, so c is the row shown by default and
        // b sits at index 1.
        m_amb->metti(
            {QStringLiteral("a"), QStringLiteral("proforma"), QStringLiteral("1"), QStringLiteral("Alfa"), 10, 1});
        m_amb->metti(
            {QStringLiteral("b"), QStringLiteral("preventivo"), QStringLiteral("2"), QStringLiteral("Beta"), 20, 2});
        m_amb->metti(
            {QStringLiteral("c"), QStringLiteral("proforma"), QStringLiteral("3"), QStringLiteral("Gamma"), 30, 3});
        auto *s = m_amb->mostra(new DocumentiListScreen(DocumentiListScreen::proformaEPreventivi()));
        QVERIFY(finche([&] { return s->dettaglio() != nullptr; }));
        QVERIFY(s->duePannelli());
        // Nothing selected: the first row is shown and tinted.
        QCOMPARE(s->dettaglio()->id(), QStringLiteral("c"));
        QVERIFY(s->dettaglio()->incorporato());
        QCOMPARE(rigaScelta(s)->property("documentoId").toString(), QStringLiteral("c"));
        QVERIFY(!s->findChild<QLabel *>(QStringLiteral("documentoRigaFreccia")));

        s->_tocca(s->righe()->at(1));
        scorri();
        // With two panes a tap changes the detail beside the list and pushes no page.
        QCOMPARE(m_amb->nav->depth(), 1);
        QCOMPARE(s->selezionato(), std::optional<QString>(QStringLiteral("b")));
        QCOMPARE(s->dettaglio()->id(), QStringLiteral("b"));
        QCOMPARE(rigaScelta(s)->property("documentoId").toString(), QStringLiteral("b"));

        // A change delivered by the list reaches the shown detail.
        QVariantMap b = Voce{QStringLiteral("b"),
                             QStringLiteral("preventivo"),
                             QStringLiteral("2"),
                             QStringLiteral("Beta Spa"),
                             20,
                             2}
                            .dati();
        // Rewrites the entry with another customer name and the same minute, so its place in the
        // list does not change and only the detail's content has to follow.
        m_amb->fx->store.put(m_amb->percorso(QStringLiteral("b")), b);
        QVERIFY(finche([&] {
            // The label may be missing or hidden while the detail is being rebuilt, so both count
            // as not ready yet.
            auto *l = s->dettaglio()->findChild<QLabel *>(QStringLiteral("documentoCliente"));
            return l && l->isVisible() && l->text() == QStringLiteral("Beta Spa");
        }));

        // Deleting the shown entry: the first row takes its place.
        spawn(s->dettaglio()->_elimina(QStringLiteral("Preventivo")), lcFatture(), QStringLiteral("[test]"));
        // spawn starts the deletion without waiting for it. The coroutine is suspended on its
        // question, which leaves the test free to answer the dialog.
        QCOMPARE(m_amb->dialogo(), QStringLiteral("Elimino preventivo n. 2?"));
        m_amb->rispondi(QStringLiteral("vtConfermaAzione"));
        QVERIFY(finche([&] { return idRighe(*s) == QStringList{"c", "a"}; }));
        QVERIFY(finche([&] { return s->dettaglio() && s->dettaglio()->id() == QStringLiteral("c"); }));
        // c is shown as the default first row and not as a choice of the user, so the selection
        // has to be empty again.
        QVERIFY(!s->selezionato());
        QVERIFY(!m_amb->fx->store.read(m_amb->percorso(QStringLiteral("b"))).exists());
        QCOMPARE(rigaScelta(s)->property("documentoId").toString(), QStringLiteral("c"));
    }

    void unPannelloApreLaPagina()
    {
        m_amb->metti(
            {QStringLiteral("a"), QStringLiteral("proforma"), QStringLiteral("1"), QStringLiteral("Alfa"), 10, 1});
        // At a width of 700 the screen falls back to one pane: no detail, no tinted row, and an
        // arrow on the row instead.
        auto *s = m_amb->mostra(new DocumentiListScreen(DocumentiListScreen::proformaEPreventivi()), QSize(700, 900));
        QVERIFY(finche([&] { return s->righe().has_value(); }));
        scorri();
        QVERIFY(!s->duePannelli());
        QVERIFY(!s->dettaglio());
        QVERIFY(!rigaScelta(s));
        QVERIFY(s->findChild<QLabel *>(QStringLiteral("documentoRigaFreccia")));
        s->_tocca(s->righe()->first());
        QVERIFY(finche([&] { return m_amb->nav->depth() == 2; }));
        // Here the pushed page is the detail screen itself, and it must know that it is not
        // embedded, since that decides whether it closes after a deletion.
        auto *d = qobject_cast<DocumentoDettaglioScreen *>(m_amb->nav->top());
        QVERIFY(d);
        QVERIFY(!d->incorporato());
        // Deleted from the pushed page: the page closes itself.
        spawn(d->_elimina(QStringLiteral("Proforma")), lcFatture(), QStringLiteral("[test]"));
        m_amb->rispondi(QStringLiteral("vtConfermaAzione"));
        QVERIFY(finche([&] { return m_amb->nav->depth() == 1; }));
        // The list under the page stayed alive and followed the deletion of its last entry, so it
        // now shows the empty text.
        QVERIFY(finche([&] { return s->findChild<QLabel *>(QStringLiteral("documentiVuoto")); }));
    }
};

// The class is declared in a .cpp file with Q_OBJECT, so its moc output has to be included here as
// well.
VT_TEST(TestElencoDocumenti)
#include "tst_elenco.moc"
