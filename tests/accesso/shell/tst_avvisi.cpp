// The notices the desktop leaves on its own: an issued invoice past its due
// date and a tax deadline close, each once, at the first check and at the
// one after each midnight.
#include "schermo_fixture.h"
#include "test_await.h"
#include "test_registry.h"

#include "services/accesso/avvisi_service.h"
#include "services/fatture/crediti_vista.h"
#include "utils/numero_italiano.h"

#include <QTest>

namespace {

// Tests the notices at two levels. The table-driven tests hand made-up rows and a fixed "today" to
// avvisi::fattureScadute and avvisi::scadenzaVicina and compare the text that comes back.
// unaVoltaPerAvviso instead puts invoices and a tax deadline in the store, runs
// avvisi::controlla() and counts the documents under notifiche. avRiga and avFattura build a 500 €
// invoice in the two shapes these levels need. What the services remember between checks is shared
// state, so it has to be forgotten before a test, and again wherever a test plays a new start.
QDateTime avIl(int anno, int mese, int giorno)
{
    return QDateTime(QDate(anno, mese, giorno), QTime(10, 0));
}

// An invalid due date: none known.
ScadenzaFattura avRiga(const QString &numero, const QDate &scadenza, double pagato)
{
    ScadenzaFattura s;
    // An empty numero gives the id fatture_2026_x and leaves s.numero unset, which is how a row
    // asks for the wording without a number.
    s.id = QStringLiteral("fatture_2026_") + (numero.isEmpty() ? QStringLiteral("x") : numero);
    if (!numero.isEmpty())
        s.numero = numero;
    s.controparte = QStringLiteral("Rossi Srl");
    s.data = avIl(2026, 2, 1);
    s.importo = 500;
    s.imponibile = 500;
    s.dataNota = true;
    s.importoNoto = true;
    // With an invalid date both the due date and its "known" flag keep their defaults, so the row
    // stands for an invoice whose due date nobody knows.
    if (scadenza.isValid()) {
        s.scadenza = QDateTime(scadenza, QTime(0, 0));
        s.scadenzaNota = true;
    }
    // The part payment is dated between the invoice (1 February) and the check (10 March). What is
    // left is 500 less pagato: 300 leaves 200, 500 leaves nothing.
    if (pagato > 0)
        s.acconti << Acconto{avIl(2026, 2, 20), pagato, std::nullopt};
    return s;
}

// An issued invoice of 500 € as the editor registers it, due on scadenza.
QVariantMap avFattura(const QString &numero, const QString &scadenza)
{
    // The due date sits only in payload, under pagamento and rate, as ISO text in a single
    // instalment for the full 500. A notice that carries this date must have got it from there.
    return {
        {"numero", numero},
        {"data", avIl(2026, 2, 1)},
        {"clienteNome", "Rossi Srl"},
        {"imponibile", 500.0},
        {"imposta", 0.0},
        {"totale", 500.0},
        {"tipoDocumento", "TD01"},
        {"pagata", false},
        {"stato", "emessa"},
        {"payload",
         QVariantMap{{"numero", numero},
                     {"pagamento",
                      QVariantMap{{"modalita", "MP05"},
                                  {"rate", QVariantList{QVariantMap{{"scadenza", scadenza}, {"importo", 500.0}}}}}}}}};
}

} // namespace

class AvvisiTest : public QObject {
    Q_OBJECT

    static QList<DocumentSnapshot> notifiche(vt_test::SchermoFixture &amb)
    {
        return vt_test::await(amb.fx->store.admin().collection(amb.percorso("notifiche")).get()).docs;
    }

private slots:
    void init()
    {
        // Qt Test calls init() before each test function and each data row, so no row sees the
        // credits or the notices remembered from the one before.
        crediti_vista::dimentica();
        avvisi::_dimentica();
    }

    void fattureScadute_data()
    {
        QTest::addColumn<QString>("numero");
        QTest::addColumn<QDate>("scadenza"); // invalid: none known
        QTest::addColumn<double>("pagato");
        QTest::addColumn<QString>("corpo"); // empty: no notice
        // The sentence stops just before the amount, so the rows that share it add what is left to
        // collect: 500 or 200.
        const QString ieri = QStringLiteral("La fattura n. 5 a Rossi Srl è scaduta il 09/03/2026: restano da "
                                            "incassare ");
        QTest::newRow("due yesterday, unpaid: told")
            << "5" << QDate(2026, 3, 9) << 0.0 << ieri + euro2(500) + QLatin1Char('.');
        QTest::newRow("part paid: what is left")
            << "5" << QDate(2026, 3, 9) << 300.0 << ieri + euro2(200) + QLatin1Char('.');
        QTest::newRow("without a number: its date")
            << "" << QDate(2026, 3, 9) << 0.0
            << QStringLiteral("La fattura del 01/02/2026 a Rossi Srl è scaduta il 09/03/2026: restano da incassare ") +
                   euro2(500) + QLatin1Char('.');
        // The check runs on 10 March 2026. From 8 February that is 28 days to 8 March plus 2, so
        // exactly 30, the last day a notice is given; 7 February makes 31.
        QTest::newRow("due 30 days ago: told")
            << "5" << QDate(2026, 2, 8) << 0.0
            << QStringLiteral("La fattura n. 5 a Rossi Srl è scaduta il 08/02/2026: restano da incassare ") +
                   euro2(500) + QLatin1Char('.');
        QTest::newRow("due 31 days ago: left to the overdue card") << "5" << QDate(2026, 2, 7) << 0.0 << "";
        // An invoice is overdue from the day after its due date, so one due on the day of the
        // check gives nothing.
        QTest::newRow("due today: not yet") << "5" << QDate(2026, 3, 10) << 0.0 << "";
        QTest::newRow("settled: none") << "5" << QDate(2026, 3, 9) << 500.0 << "";
        QTest::newRow("no due date known: none") << "5" << QDate() << 0.0 << "";
    }
    void fattureScadute()
    {
        QFETCH(QString, numero);
        QFETCH(QDate, scadenza);
        QFETCH(double, pagato);
        QFETCH(QString, corpo);
        const QList<Avviso> a = avvisi::fattureScadute({avRiga(numero, scadenza, pagato)}, QDate(2026, 3, 10));
        QCOMPARE(a.size(), corpo.isEmpty() ? 0 : 1);
        // The list is empty for these rows, and first() must not be called on an empty list.
        if (corpo.isEmpty())
            return;
        QCOMPARE(a.first().titolo, QStringLiteral("Fattura scaduta"));
        QCOMPARE(a.first().corpo, corpo);
        QCOMPARE(a.first().tipo, QStringLiteral("fattura_scaduta"));
        // One per invoice and due date.
        QVERIFY(a.first().id.startsWith(QStringLiteral("fattura_scaduta_") +
                                        scadenza.toString(QStringLiteral("yyyyMMdd")) + QLatin1Char('_')));
    }

    void scadenzaVicina_data()
    {
        QTest::addColumn<int>("giorni");
        QTest::addColumn<QString>("titolo");
        QTest::addColumn<QString>("atteso"); // empty: no notice
        // The days count from 9 June 2026. The window runs from 7 days ahead down to the day
        // itself: 8 and -1 both fall outside it.
        QTest::newRow("eight days on: not yet") << 8 << "Saldo IRPEF"
                                                << "";
        QTest::newRow("a week on") << 7 << "Saldo IRPEF"
                                   << "Scadenza fiscale tra 7 giorni";
        QTest::newRow("tomorrow") << 1 << "Saldo IRPEF"
                                  << "Scadenza fiscale domani";
        QTest::newRow("today") << 0 << "Saldo IRPEF"
                               << "Scadenza fiscale oggi";
        QTest::newRow("yesterday: none") << -1 << "Saldo IRPEF"
                                         << "";
        // Three days ahead is inside the window, so the blank title alone is what stops this
        // notice. A title of spaces counts as no title.
        QTest::newRow("without a title: none") << 3 << "  "
                                               << "";
    }
    void scadenzaVicina()
    {
        QFETCH(int, giorni);
        QFETCH(QString, titolo);
        QFETCH(QString, atteso);
        const QDate oggi(2026, 6, 9);
        const auto a = avvisi::scadenzaVicina(QDateTime(oggi.addDays(giorni), QTime(0, 0)), titolo, 1234.5, oggi);
        QCOMPARE(a.has_value(), !atteso.isEmpty());
        if (!a)
            return;
        QCOMPARE(a->titolo, atteso);
        // The heading changes with the distance but the body names the date: 7 days on from 9 June
        // gives "scade il 16/06/2026".
        QCOMPARE(a->corpo, QStringLiteral("Saldo IRPEF scade il %1: da versare ")
                                   .arg(oggi.addDays(giorni).toString(QStringLiteral("dd/MM/yyyy"))) +
                               euro2(1234.5) + QLatin1Char('.'));
        // One per deadline and day.
        QVERIFY(a->id.startsWith(QStringLiteral("scadenza_fiscale_") +
                                 oggi.addDays(giorni).toString(QStringLiteral("yyyyMMdd")) + QLatin1Char('_')));
    }

    // At start: the overdue invoice and the close deadline, once; a start
    // again writes nothing (a notice read stays read); after midnight the
    // invoice fallen due meanwhile is told.
    void unaVoltaPerAvviso()
    {
        VT_EMBEDDED_ONLY("l'ambiente delle schermate usa il motore locale");
        vt_test::SchermoFixture amb(avIl(2026, 3, 10));
        // On 10 March invoice 1 is 28 days overdue, within the 30 that are told, and invoice 2 has
        // two days to go. With the deadline of 16 March, six days ahead, the first check has two
        // notices to write.
        amb.fx->store.put(amb.percorso("fatture_emesse/fatture_2026_1"), avFattura("1", "2026-02-10"));
        amb.fx->store.put(amb.percorso("fatture_emesse/fatture_2026_2"), avFattura("2", "2026-03-12"));
        const QVariantMap fondo{
            {"prossimaScadenza",
             QVariantMap{{"titolo", "Saldo IRPEF"}, {"data", avIl(2026, 3, 16)}, {"importo", 1200.0}}}};
        // Merged, so the other fields of the user document stay as the fixture wrote them.
        vt_test::await(amb.fx->store.admin()
                           .doc(QStringLiteral("users/") + amb.fx->uid)
                           .set({{"fondoTasse", fondo}}, SetOptions::mergeAll()));

        vt_test::await(avvisi::controlla());
        QList<DocumentSnapshot> lette = notifiche(amb);
        QCOMPARE(lette.size(), 2);
        QStringList tipi;
        for (const DocumentSnapshot &d : lette) {
            tipi << d.get("tipo").toString();
            QCOMPARE(d.get("letta"), QVariant(false));
            QVERIFY(d.get("createdAt").toDateTime().isValid());
        }
        // Sorted because the test cares which kinds were written, not in what order the collection
        // returns them.
        tipi.sort();
        QCOMPARE(tipi, (QStringList{"fattura_scaduta", "scadenza_fiscale"}));
        // The document id joins the kind, the due day and the invoice id. The same invoice and due
        // date lead to the same path, so a repeated check can find the notice already there.
        const QString fattura = amb.percorso("notifiche/fattura_scaduta_20260210_fatture_2026_1");
        QVERIFY(amb.fx->store.read(fattura).exists());
        QVERIFY(amb.fx->store.read(fattura).get("corpo").toString().contains(QStringLiteral("n. 1 a Rossi Srl")));

        // Read, then a new start: nothing again, the read one stays read.
        vt_test::await(amb.fx->store.admin().doc(fattura).set({{"letta", true}}, SetOptions::mergeAll()));
        // Plays a restart: the service forgets what it did in this run, and only the stored
        // notices can keep the next check from writing them again.
        avvisi::_dimentica();
        vt_test::await(avvisi::controlla());
        QCOMPARE(notifiche(amb).size(), 2);
        // A check that wrote the notice again would put letta back to false, as it is on a fresh
        // one.
        QCOMPARE(amb.fx->store.read(fattura).get("letta"), QVariant(true));

        // The daily check: invoice n. 2 falls due on the 12th, told on the 13th.
        avvisi::_dimentica();
        AvvisiGiornalieri giornaliero;
        vt_test::scorri();
        QCOMPARE(notifiche(amb).size(), 2);
        // Three days on from 10 March at 10:00 is 13 March at 10:00, past three midnights. Invoice
        // 2, due on the 12th, is overdue from the 13th.
        amb.clock->advance(qint64(3) * 24 * 3600 * 1000);
        QVERIFY(vt_test::finche([&] { return notifiche(amb).size() == 3; }));
        QVERIFY(amb.fx->store.read(amb.percorso("notifiche/fattura_scaduta_20260312_fatture_2026_2")).exists());
        avvisi::_dimentica();
        vt_test::await(avvisi::controlla());
        // The deadline of 16 March is still in its window, now three days ahead, but its id holds
        // the deadline's day and not the day of the check, so it adds no fourth notice.
        QCOMPARE(notifiche(amb).size(), 3);
    }
};

VT_TEST(AvvisiTest)
#include "tst_avvisi.moc"
