// Partial payments: how the dialog reads the amount typed (the app's number
// reader: "12.5" is twelve and a half), its refusals, the card's totals and a
// failed write that leaves the card as it was.
#include "platform_fixture.h"
#include "test_await.h"
#include "test_registry.h"

#include "screens/fatture/acconti_card.h"
#include "widgets/vt_messenger.h"

#include "store/fault_injecting_store.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

class TestAcconti : public QObject {
    Q_OBJECT
private slots:
    // An amount of -1 marks a refusal and must come with its message; accepted rows expect an
    // empty one.
    void lettura_data()
    {
        QTest::addColumn<QString>("testo");
        QTest::addColumn<double>("residuo");
        QTest::addColumn<double>("importo"); // -1: refused
        QTest::addColumn<QString>("errore");
        const QString nonValido = QStringLiteral("Inserisci un importo valido.");
        // With a comma present the dot groups thousands; in the next row, with no comma, the dot
        // is the decimal separator.
        QTest::newRow("migliaia col punto e decimali con la virgola") << "1.234,50" << 5000.0 << 1234.5 << "";
        QTest::newRow("punto decimale: 12.5 è dodici e cinquanta") << "12.5" << 500.0 << 12.5 << "";
        QTest::newRow("arrotondato ai centesimi") << "10,126" << 500.0 << 10.13 << "";
        QTest::newRow("euro e spazi intorno") << " 1 234,50 € " << 5000.0 << 1234.5 << "";
        // Rounding comes before the limit: 150,004 becomes 150.00 and fits, while 150,01 in the
        // next row is a whole cent over.
        QTest::newRow("entro mezzo centesimo dal residuo") << "150,004" << 150.0 << 150.0 << "";
        QTest::newRow("oltre il residuo")
            << "150,01" << 150.0 << -1.0 << "L'importo supera il residuo di 150,00\u00A0€.";
        // A remainder of zero is a real limit, not the absence of one.
        QTest::newRow("totale zero rifiuta ogni importo")
            << "0,01" << 0.0 << -1.0 << "L'importo supera il residuo di 0,00\u00A0€.";
        QTest::newRow("zero") << "0" << 150.0 << -1.0 << nonValido;
        // Rounds to 0.00 and is therefore refused like a typed zero, with the invalid amount
        // message instead of the one about the remainder.
        QTest::newRow("meno di mezzo centesimo") << "0,004" << 150.0 << -1.0 << nonValido;
        QTest::newRow("negativo") << "-5" << 150.0 << -1.0 << nonValido;
        QTest::newRow("lettere") << "abc" << 150.0 << -1.0 << nonValido;
        QTest::newRow("vuoto") << "" << 150.0 << -1.0 << nonValido;
    }
    // Presence is compared first, so the value is read only when there is one. The tolerance of
    // 1e-9 absorbs floating point noise but would still catch an unrounded 10.126 where 10.13 is
    // due.
    void lettura()
    {
        QFETCH(QString, testo);
        QFETCH(double, residuo);
        QFETCH(double, importo);
        QFETCH(QString, errore);
        const DialogAcconto::Lettura l = DialogAcconto::leggiImporto(testo, residuo);
        QCOMPARE(l.importo.has_value(), importo >= 0);
        if (l.importo)
            QVERIFY2(qAbs(*l.importo - importo) < 1e-9, qPrintable(QString::number(*l.importo, 'f', 6)));
        QCOMPARE(l.errore, errore);
    }

    void dialogoRestaApertoPoiRegistra()
    {
        QWidget finestra;
        auto *dialogo = new DialogAcconto(&finestra, 150, true);
        // The task is started here and awaited only after the second confirmation: the refused
        // amount leaves the dialog open, so waiting earlier would never get a result.
        QCoro::Task<QVariant> esito = dialogo->run();
        dialogo->importo()->setText(QStringLiteral("200"));
        dialogo->_conferma();
        // isVisibleTo() ignores whether the parent window is on screen, which it never is here;
        // isVisible() would be false even with the error showing.
        QVERIFY(dialogo->errore()->isVisibleTo(dialogo));
        QCOMPARE(dialogo->errore()->text(), QStringLiteral("L'importo supera il residuo di 150,00\u00A0€."));
        const QDateTime scelta(QDate(2026, 1, 20), QTime(0, 0));
        dialogo->setData(scelta);
        dialogo->importo()->setText(QStringLiteral("12,5"));
        dialogo->nota()->setText(QStringLiteral(" bonifico "));
        dialogo->_conferma();
        // A QCoro task can only be moved, so esito is given up to the wait and must not be used
        // afterwards.
        const QVariantMap m = vt_test::await(std::move(esito)).toMap();
        QCOMPARE(m.value("importo").toDouble(), 12.5);
        QCOMPARE(m.value("data").toDateTime(), scelta);
        // The note comes back with its outer spaces: the dialog does not trim it.
        QCOMPARE(m.value("nota").toString(), QStringLiteral(" bonifico "));
    }

    void cartaSaldataETotaleZero()
    {
        vt_test::PlatformFixture fx;
        // No payments are listed, yet a card marked as paid counts its whole total of 500 as
        // collected and accepts no more.
        AccontiCard pagata(QStringLiteral("x"), false, 500, {}, true, true, {});
        QCOMPARE(pagata.findChild<QLabel *>("accontiVersato")->text(), QStringLiteral("Incassato: 500,00\u00A0€"));
        QCOMPARE(pagata.findChild<QLabel *>("accontiResiduo")->text(), QStringLiteral("Saldata"));
        QVERIFY(!pagata.findChild<QPushButton *>("accontiAggiungi")->isEnabled());

        // Nothing is left to pay on a total of zero, but that alone does not make the card
        // settled: it is not marked as paid, so it shows a remainder and keeps its button enabled.
        AccontiCard zero(QStringLiteral("y"), false, 0, {}, false, false, {});
        QVERIFY(!zero.saldata());
        QCOMPARE(zero.findChild<QLabel *>("accontiVersato")->text(), QStringLiteral("Pagato: 0,00\u00A0€"));
        QCOMPARE(zero.findChild<QLabel *>("accontiResiduo")->text(), QStringLiteral("Residuo 0,00\u00A0€"));
        QVERIFY(zero.findChild<QPushButton *>("accontiAggiungi")->isEnabled());
    }

    void scritturaFallitaLasciaLaLista()
    {
        vt_test::PlatformFixture fx;
        const QString percorso = QStringLiteral("users/%1/fatture/f1").arg(fx.uid);
        Acconto primo;
        primo.data = QDateTime(QDate(2026, 1, 10), QTime(9, 0));
        primo.importo = 300;
        // The stored document matches the card's starting state, 300 paid out of 1000, so the card
        // and the store agree before the first write.
        fx.store.put(percorso, {{"totale", 1000.0}, {"pagata", false}, {"acconti", QVariantList{primo.toMap()}}});
        int avvisi = 0;
        QList<Acconto> ricevuti;
        // The callback writes to locals by reference, so both are declared before the card and
        // outlive it.
        AccontiCard card(QStringLiteral("f1"), true, 1000, {primo}, true, false, [&](QList<Acconto> l) {
            ++avvisi;
            ricevuti = l;
        });
        Acconto secondo;
        // Dated before the first payment but passed after it, so the sorting shows; its 700 brings
        // 300 up to the full 1000.
        secondo.data = QDateTime(QDate(2026, 1, 5), QTime(9, 0));
        secondo.importo = 700;

        fx.store.faults().failWith(FaultInjectingStore::Commit, QStringLiteral("users"), QStringLiteral("unavailable"),
                                   10);
        // _salva() takes the complete new list, not just the added payment. On failure the card
        // keeps its single payment, leaves the saving state and does not call the callback.
        vt_test::await(card._salva({primo, secondo}));
        QCOMPARE(card.acconti().size(), 1);
        QVERIFY(!card.salvando());
        QCOMPARE(avvisi, 0);
        QVERIFY(VtMessenger::of(&card)->corrente().startsWith(QStringLiteral("Non salvato: ")));
        QCOMPARE(card.findChild<QLabel *>("accontiResiduo")->text(), QStringLiteral("Residuo 700,00\u00A0€"));

        fx.store.faults().clear();
        // The same call again, now without the fault, shows that the failed attempt does not block
        // a retry.
        vt_test::await(card._salva({primo, secondo}));
        QCOMPARE(avvisi, 1);
        QCOMPARE(ricevuti.size(), 2);
        QCOMPARE(ricevuti[0].importo, 700.0); // by date
        QVERIFY(card.saldata());
        // The paid flag is written to the document together with the payments, since 300 + 700
        // reaches the total.
        QCOMPARE(fx.store.read(percorso).data().value("pagata").toBool(), true);
    }
};

VT_TEST(TestAcconti)
#include "tst_acconti.moc"
