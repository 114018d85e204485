// The notice of new items on the embedded store: the first start only
// starts the clock, one item and many, "Più tardi", rows without a
// proposal, the assignment that respects the rows the user chose, and the
// refresh after an opened invoice.
#include "ambiente_centri.h"
#include "test_registry.h"

#include "screens/cassa/avviso_voci_nuove.h"
#include "screens/cassa/nome_voce_apribile.h"
#include "widgets/etichetta_elisa.h"
#include "widgets/glass.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace {

// An absent field reads back as an empty string, so isEmpty() in the tests below means that no
// centre was written on the row.
QString avvisoCentroDi(centri_test::Ambiente &a, const QString &relativo)
{
    return a.letto(relativo).value("centroCostoId").toString();
}

} // namespace

// Each test writes the time of the last check, stores rows around it, starts the notice with
// avvia() and then drives the dialog through its buttons or done(). Results are read from the
// embedded store only after finito(), because the notice runs as a coroutine and goes on after the
// dialog closes. A null dialog from avvia() is a result in itself: the notice ended without
// anything to show.
class CentriAvvisoTest : public QObject {
    Q_OBJECT

    std::unique_ptr<centri_test::Ambiente> m_amb;
    // Empty while the notice is running and set once its coroutine returns. Each avvia() replaces
    // it, so an earlier run has to be finished before the next one starts.
    std::shared_ptr<std::optional<bool>> m_fine;

    // The last check an hour ago; items stored after it are new.
    void verificatoPrima()
    {
        // With the clock at 10:00 the last check falls at 09:00. A test that skips this call is a
        // first start.
        m_amb->put("meta/centri_costo", {{"ultimaVerifica", m_amb->clock->now().addSecs(-3600)}});
    }
    void nuova(const QString &relativo, QVariantMap m)
    {
        // Replaces the createdAt set by the row writers, which equals the document's date. An
        // invoice dated 10 March would otherwise count as older than the check of 15 March and
        // never be announced.
        m.insert("createdAt", FieldValue::serverTimestamp());
        m_amb->put(relativo, m);
    }
    // Gives the awaited notice a bool result, so that its end can be seen as a value in m_fine.
    // The QPointer is taken by value and lives in the coroutine's frame across the suspension.
    static QCoro::Task<bool> avvisoFinito(QPointer<QWidget> contesto)
    {
        co_await mostraAvvisoVociNuove(contesto);
        co_return true;
    }
    // Runs the notice over a shown page; answers the dialog once it is open.
    AvvisoVociNuove *avvia()
    {
        QWidget *pagina = m_amb->mostra(new QWidget);
        m_fine = vt_test::avvia(avvisoFinito(pagina));
        // Waits for whichever comes first, the dialog or the end of the notice. Without the second
        // condition the tests that expect no dialog would wait for one that never opens.
        vt_test::finche([&] { return m_amb->finestra->findChild<AvvisoVociNuove *>() || m_fine->has_value(); });
        centri_test::scorri();
        return m_amb->finestra->findChild<AvvisoVociNuove *>();
    }
    bool finito()
    {
        return vt_test::finche([&] { return m_fine->has_value(); });
    }

private slots:
    void initTestCase() { VtTheme::installa(); }
    void init() { m_amb = std::make_unique<centri_test::Ambiente>(); }
    // QtTest runs this also after a failed QVERIFY, which returns early from the test, so the
    // notice may still be open here.
    void cleanup()
    {
        m_amb.reset();
        m_fine.reset();
    }

    // No last check is stored, so the invoice is not announced even though it has no centre; the
    // run only writes ultimaVerifica.
    void primoAvvioSoloOrologio()
    {
        m_amb->put("fatture/f", centri_test::ricevuta("Enel", 10, centri_test::il(2026, 3, 1)));
        QVERIFY(!avvia());
        QVERIFY(finito());
        QCOMPARE(m_amb->meta().value("ultimaVerifica").typeId(), QMetaType::QDateTime);
    }

    // Of three stored rows only the payment is announced: one invoice is older than the last check
    // and the other already has a centre.
    void unaVoceQualsiasi()
    {
        verificatoPrima();
        nuova("incassi/i", centri_test::incasso("Cliente Verdi", 300, centri_test::il(2026, 3, 14)));
        QVariantMap vecchia = centri_test::ricevuta("Enel", 10, centri_test::il(2026, 3, 1));
        // Two hours ago, so one hour before the last check. The row goes in through put() because
        // nuova() would overwrite this time.
        vecchia.insert("createdAt", m_amb->clock->now().addSecs(-7200));
        m_amb->put("fatture/vecchia", vecchia);
        QVariantMap assegnata = centri_test::ricevuta("Tim", 10, centri_test::il(2026, 3, 2));
        assegnata.insert("centroCostoId", "utenze_telefoniche");
        nuova("fatture/assegnata", assegnata);
        AvvisoVociNuove *d = avvia();
        QVERIFY(d);
        QCOMPARE(d->findChild<QLabel *>("vtDialogTitolo")->text(), QStringLiteral("È arrivato un nuovo incasso"));
        QCOMPARE(d->_voci().size(), 1);
        // The button counts the rows that have a centre selected, not the rows listed. This
        // payment gets no proposal, hence 0 and a disabled button.
        QCOMPARE(d->bottoneAssegna()->text(), QStringLiteral("Assegna 0 voci"));
        QVERIFY(!d->bottoneAssegna()->isEnabled());
        QCOMPARE(centri_test::visibili<EtichettaElisa>(d, "avvisoRigaSotto").first()->testoIntero(),
                 QStringLiteral("Incasso · ") + euro2(300));
        d->done(QVariant());
        QVERIFY(finito());
    }

    void piuTardiSpostaLOrologio()
    {
        verificatoPrima();
        const QDateTime prima = m_amb->meta().value("ultimaVerifica").toDateTime();
        nuova("fatture/tim", centri_test::ricevuta("TIM S.p.A.", 40, centri_test::il(2026, 3, 10)));
        nuova("prima_nota/m", centri_test::movimento("Gasolio pompa", 50, false, centri_test::il(2026, 3, 11)));
        AvvisoVociNuove *d = avvia();
        QVERIFY(d);
        QCOMPARE(d->findChild<QLabel *>("vtDialogTitolo")->text(), QStringLiteral("Sono arrivate 2 nuove voci"));
        // Both rows come with a proposal, so the empty centres checked after the click show that
        // postponing discards the proposals.
        QCOMPARE(d->bottoneAssegna()->text(), QStringLiteral("Assegna 2 voci"));
        QTest::mouseClick(d->bottonePiuTardi(), Qt::LeftButton);
        QVERIFY(finito());
        QVERIFY(avvisoCentroDi(*m_amb, "fatture/tim").isEmpty());
        QVERIFY(avvisoCentroDi(*m_amb, "prima_nota/m").isEmpty());
        // The check moves on from 09:00, which is why the second run below finds nothing new
        // although both rows still lack a centre.
        QVERIFY(m_amb->meta().value("ultimaVerifica").toDateTime() > prima);
        // Not announced again, though still open.
        QVERIFY(!avvia());
        QVERIFY(finito());
    }

    void assegnaLeProposte()
    {
        verificatoPrima();
        nuova("fatture/tim", centri_test::ricevuta("TIM S.p.A.", 40, centri_test::il(2026, 3, 10)));
        nuova("incassi/x", centri_test::incasso("Qualcosa", 5, centri_test::il(2026, 3, 9)));
        AvvisoVociNuove *d = avvia();
        QVERIFY(d);
        const auto sotto = centri_test::visibili<EtichettaElisa>(d, "avvisoRigaSotto");
        // Rows are listed from the newest date: the invoice of 10 March is first, the payment of 9
        // March last.
        QCOMPARE(sotto.size(), 2);
        QCOMPARE(sotto.first()->testoIntero(),
                 QStringLiteral("Fattura ricevuta · ") + euro2(40) + QStringLiteral(" · Da pagare · ho letto «tim»"));
        QCOMPARE(centri_test::visibili<QComboBox>(d, "avvisoCentro").last()->placeholderText(),
                 QStringLiteral("Scegli un centro"));
        // Two rows are listed but only the invoice has a centre, so one is counted and the payment
        // is left unassigned in the store.
        QCOMPARE(d->bottoneAssegna()->text(), QStringLiteral("Assegna 1 voce"));
        QTest::mouseClick(d->bottoneAssegna(), Qt::LeftButton);
        QVERIFY(finito());
        QCOMPARE(avvisoCentroDi(*m_amb, "fatture/tim"), QStringLiteral("utenze_telefoniche"));
        QVERIFY(avvisoCentroDi(*m_amb, "incassi/x").isEmpty());
        QCOMPARE(m_amb->messaggi()->corrente(), QStringLiteral("Attribuita 1 voce a un centro di costo."));
    }

    // Two invoices share a VAT number but get different centres by hand. Neither assignment may
    // spread to the other row through the common supplier.
    void righeScelteNonSiSovrascrivono()
    {
        verificatoPrima();
        nuova("fatture/a", centri_test::ricevuta("Rossi Srl", 40, centri_test::il(2026, 3, 10), "01234567890"));
        nuova("fatture/b", centri_test::ricevuta("Rossi Srl", 60, centri_test::il(2026, 3, 9), "01234567890"));
        AvvisoVociNuove *d = avvia();
        QVERIFY(d);
        const QString a = d->_voci()[0].chiave();
        const QString b = d->_voci()[1].chiave();
        d->scegli(a, "merci");
        d->scegli(b, "manutenzioni");
        QVERIFY(d->toccata(a) && d->toccata(b));
        QTest::mouseClick(d->bottoneAssegna(), Qt::LeftButton);
        QVERIFY(finito());
        QCOMPARE(avvisoCentroDi(*m_amb, "fatture/a"), QStringLiteral("merci"));
        QCOMPARE(avvisoCentroDi(*m_amb, "fatture/b"), QStringLiteral("manutenzioni"));
        // The memory holds one centre per supplier, keyed here by VAT number. With two choices by
        // hand, the one of the lower row, b, remains.
        QCOMPARE(m_amb->meta().value("fornitori").toMap().value("piva:01234567890").toString(),
                 QStringLiteral("manutenzioni"));
        QCOMPARE(m_amb->messaggi()->corrente(), QStringLiteral("Attribuite 2 voci a un centro di costo."));
    }

    void laMemoriaTieneLaScelta()
    {
        verificatoPrima();
        // Rows of one supplier: the first left as proposed, the second chosen.
        nuova("fatture/proposta",
              centri_test::ricevuta("Enel Energia", 40, centri_test::il(2026, 3, 10), "01234567890"));
        nuova("fatture/scelta", centri_test::ricevuta("Enel Energia", 60, centri_test::il(2026, 3, 9), "01234567890"));
        nuova("fatture/segue", centri_test::ricevuta("E. E. Srl", 20, centri_test::il(2026, 3, 8), "01234567890"));
        AvvisoVociNuove *d = avvia();
        QVERIFY(d);
        QCOMPARE(d->_voci().size(), 3);
        QCOMPARE(d->selezione(d->_voci()[0].chiave()), std::optional<QString>("utenze_energia"));
        // The third invoice has the same VAT number but a name that yields no proposal, so it
        // starts without a selection.
        QVERIFY(!d->selezione(d->_voci()[2].chiave()));
        d->scegli(d->_voci()[1].chiave(), "utenze_riscaldamento");
        QTest::mouseClick(d->bottoneAssegna(), Qt::LeftButton);
        QVERIFY(finito());
        QCOMPARE(avvisoCentroDi(*m_amb, "fatture/proposta"), QStringLiteral("utenze_energia"));
        QCOMPARE(avvisoCentroDi(*m_amb, "fatture/scelta"), QStringLiteral("utenze_riscaldamento"));
        // The row without a choice followed its supplier.
        QCOMPARE(avvisoCentroDi(*m_amb, "fatture/segue"), QStringLiteral("utenze_energia"));
        // The memory keeps the centre picked by hand, not the one proposed for the first row,
        // although that proposal was also saved and was followed by the third row.
        QCOMPARE(m_amb->meta().value("fornitori").toMap().value("piva:01234567890").toString(),
                 QStringLiteral("utenze_riscaldamento"));
    }

    // The dialog stays open under the invoice page and reloads its rows on return. The three
    // suppliers differ and have no VAT number, so no row can influence another.
    void ricaricaDopoLaFattura()
    {
        verificatoPrima();
        nuova("fatture/f", centri_test::ricevuta("Ditta Sconosciuta", 40, centri_test::il(2026, 3, 10)));
        nuova("fatture/g", centri_test::ricevuta("Altra Ditta", 30, centri_test::il(2026, 3, 9)));
        nuova("fatture/h", centri_test::ricevuta("Terza Ditta", 20, centri_test::il(2026, 3, 8)));
        AvvisoVociNuove *d = avvia();
        QVERIFY(d);
        d->scegli(d->_voci()[1].chiave(), "merci");
        auto *nome = centri_test::visibili<NomeVoceApribile>(d, "nomeVoceApribile").first();
        // Clicks near the left corner of the name; without a point QTest would click the centre of
        // the widget.
        QTest::mouseClick(nome, Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(vt_test::finche([&] { return m_amb->nav->depth() == 2; }));
        // Meanwhile: f is paid, g and h are assigned elsewhere.
        QVariantMap f = m_amb->letto("fatture/f");
        // The stored map is read and put back with one key changed, so the other fields of the row
        // are kept.
        f.insert("pagata", true);
        m_amb->put("fatture/f", f);
        QVariantMap g = m_amb->letto("fatture/g");
        g.insert("centroCostoId", "marketing");
        m_amb->put("fatture/g", g);
        QVariantMap h = m_amb->letto("fatture/h");
        h.insert("centroCostoId", "banca");
        m_amb->put("fatture/h", h);
        m_amb->nav->pop();
        // The reload is asynchronous, and the paid flag of the first row shows that it has
        // arrived. The selections are compared only after that.
        QVERIFY(vt_test::finche([&] { return d->_voci()[0].pagata; }));
        centri_test::scorri();
        QVERIFY(
            centri_test::visibili<EtichettaElisa>(d, "avvisoRigaSotto").first()->testoIntero().contains(" · Pagata"));
        // The chosen row keeps the user's choice; the other takes its centre.
        QCOMPARE(d->selezione(d->_voci()[1].chiave()), std::optional<QString>("merci"));
        QCOMPARE(d->selezione(d->_voci()[2].chiave()), std::optional<QString>("banca"));
        d->done(QVariant());
        QVERIFY(finito());
    }

    void letturaFallitaInSilenzio()
    {
        verificatoPrima();
        nuova("fatture/f", centri_test::ricevuta("Enel", 10, centri_test::il(2026, 3, 1)));
        // Only the query on payments fails. The new invoice could still be read, yet the notice
        // does not open with a partial list.
        m_amb->guasti().failWith(FaultInjectingStore::Query, m_amb->percorso("incassi"), QStringLiteral("unavailable"));
        const QDateTime prima = m_amb->meta().value("ultimaVerifica").toDateTime();
        QVERIFY(!avvia());
        QVERIFY(finito());
        QCOMPARE(m_amb->messaggi()->corrente(), QString());
        // The last check stays where it was, so the invoice still counts as new at a later run.
        QCOMPARE(m_amb->meta().value("ultimaVerifica").toDateTime(), prima);
    }
};

VT_TEST(CentriAvvisoTest)
#include "tst_avviso.moc"
