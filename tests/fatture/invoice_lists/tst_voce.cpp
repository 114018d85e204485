// Opening the received invoice behind a cost-centre item: the detail opens
// and the caller reloads once after it closed; an item that is not an
// invoice, or whose record is gone, opens nothing and reloads nothing.
#include "ambiente_liste.h"
#include "test_registry.h"

#include "screens/cassa/nome_voce_apribile.h"
#include "screens/fatture/fattura_dettaglio_screen.h"
#include "widgets/vt_page.h"

#include <QToolButton>

using namespace liste_test;

namespace {

// Stands in for the caller's reload and counts how often it runs. The counter is shared and taken
// by value, so the coroutine frame keeps it alive whatever happens to the widget that started it.
QCoro::Task<void> conta(std::shared_ptr<int> n)
{
    ++*n;
    co_return;
}

VoceDaClassificare voceVoce(const QString &id, TipoVoce tipo)
{
    VoceDaClassificare v;
    v.id = id;
    v.tipo = tipo;
    return v;
}

} // namespace

class VoceTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Ambiente> m_amb;

    // Shows a clickable name inside a bare container. No layout sizes it, so it gets 200 x 24 by
    // hand; the tests click at (5, 5), which must fall inside.
    NomeVoceApribile *nome(const VoceDaClassificare &v, std::shared_ptr<int> ricariche)
    {
        auto *contenitore = new QWidget;
        auto *n = new NomeVoceApribile(
            v, QStringLiteral("Enel Energia"), QFont(), Qt::white, [ricariche] { return conta(ricariche); },
            contenitore);
        n->resize(200, 24);
        m_amb->mostra(contenitore);
        return n;
    }

private slots:
    void initTestCase() { VtTheme::installa(); }
    void init() { m_amb = std::make_unique<Ambiente>(); }
    void cleanup() { m_amb.reset(); }

    void fatturaRicevutaSiApreESiRicarica()
    {
        m_amb->put(QStringLiteral("fatture/p1"), archivio("F-1", il(2026, 1, 5), 80, false, QStringLiteral("Enel")));
        auto ricariche = std::make_shared<int>(0);
        NomeVoceApribile *n = nome(voceVoce("p1", TipoVoce::fatturaPassiva), ricariche);
        QCOMPARE(n->toolTip(), QStringLiteral("Apri la fattura: vedi l'originale, segna se è pagata e torna qui"));
        QTest::mouseClick(n, Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(finche([&] { return m_amb->nav->depth() == 2; }));
        auto *dettaglio = qobject_cast<FatturaDettaglioScreen *>(m_amb->nav->top());
        QVERIFY(dettaglio);
        QVERIFY(dettaglio->_daPagare());
        // Nothing is reloaded while the detail is open: the count moves from 0 to 1 only after the
        // pop, when the user may have changed the invoice.
        QCOMPARE(*ricariche, 0);
        m_amb->nav->pop();
        QVERIFY(finche([&] { return *ricariche == 1; }));
        // Another turn of the event loop, so that a second reload still queued would show up in
        // the count.
        scorri();
        QCOMPARE(*ricariche, 1);
    }

    void fatturaEmessaNellArchivio()
    {
        // The record is an issued invoice although the item calls itself a received one. The
        // detail goes by the record, so it does not offer it as to be paid.
        m_amb->put(QStringLiteral("fatture/e1"), archivio("7", il(2026, 1, 5), 80, true, QStringLiteral("Rossi")));
        auto esito =
            vt_test::avvia(apriFatturaDiVoce(m_amb->mostra(new QWidget), voceVoce("e1", TipoVoce::fatturaPassiva)));
        QVERIFY(finche([&] { return m_amb->nav->depth() == 2; }));
        QVERIFY(!qobject_cast<FatturaDettaglioScreen *>(m_amb->nav->top())->_daPagare());
        m_amb->nav->pop();
        // The task ends when the detail is closed, not when it opens. The outer optional says that
        // it has ended, the inner value whether an invoice was opened.
        QVERIFY(finche([&] { return esito->has_value(); }));
        QVERIFY(**esito);
    }

    void recordSparitoDaUnMessaggio()
    {
        auto ricariche = std::make_shared<int>(0);
        NomeVoceApribile *n = nome(voceVoce("cancellata", TipoVoce::fatturaPassiva), ricariche);
        QTest::mouseClick(n, Qt::LeftButton, {}, QPoint(5, 5));
        // No document was stored under this id. The click ends in a message, with the depth still
        // 1 and no reload, since nothing can have changed.
        QVERIFY(finche([&] { return !m_amb->messaggi()->corrente().isEmpty(); }));
        QCOMPARE(m_amb->messaggi()->corrente(), QStringLiteral("Non riesco a leggere questa fattura in archivio."));
        scorri();
        QCOMPARE(m_amb->nav->depth(), 1);
        QCOMPARE(*ricariche, 0);
    }

    void letturaCheFallisceComeRecordSparito()
    {
        m_amb->put(QStringLiteral("fatture/p1"), archivio("F-1", il(2026, 1, 5), 80, false));
        // The document exists but reading it fails. The caller gets false and the user the same
        // message as for a missing record; the exception does not escape the task.
        m_amb->guasti().failWith(FaultInjectingStore::Get, m_amb->percorso("fatture"), QStringLiteral("unavailable"));
        auto esito =
            vt_test::avvia(apriFatturaDiVoce(m_amb->mostra(new QWidget), voceVoce("p1", TipoVoce::fatturaPassiva)));
        QVERIFY(finche([&] { return esito->has_value(); }));
        QVERIFY(!**esito);
        QCOMPARE(m_amb->messaggi()->corrente(), QStringLiteral("Non riesco a leggere questa fattura in archivio."));
    }

    void vociCheNonSonoFatture_data()
    {
        QTest::addColumn<int>("tipo");
        // The enum travels as an int, so the test column needs no metatype of its own; the test
        // casts it back.
        QTest::newRow("incasso") << int(TipoVoce::incasso);
        QTest::newRow("movimento manuale") << int(TipoVoce::movimentoManuale);
    }
    void vociCheNonSonoFatture()
    {
        QFETCH(int, tipo);
        // An invoice with the item's id does exist, so if nothing opens it is because of the
        // item's type and not for want of a record.
        m_amb->put(QStringLiteral("fatture/p1"), archivio("F-1", il(2026, 1, 5), 80, false));
        auto ricariche = std::make_shared<int>(0);
        NomeVoceApribile *n = nome(voceVoce("p1", TipoVoce(tipo)), ricariche);
        QCOMPARE(n->toolTip(), QStringLiteral("Questa voce non è una fattura: non c'è un documento da aprire."));
        QTest::mouseClick(n, Qt::LeftButton, {}, QPoint(5, 5));
        scorri();
        QCOMPARE(m_amb->nav->depth(), 1);
        // Unlike a missing record, a click here gives no message: the tooltip has already said why
        // there is nothing to open.
        QCOMPARE(m_amb->messaggi()->corrente(), QString());
        QCOMPARE(*ricariche, 0);
    }
};

VT_TEST(VoceTest)
#include "tst_voce.moc"
