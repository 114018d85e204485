// Day distances across the spring clock change of Europe/Rome (31 March
// 2024, a 23-hour day): every count is in calendar days, so none of them
// comes out one short.
#include "calendario_test.h"

#include "services/tasse/copertura_scadenze.h"
#include "test_registry.h"

#include <QTest>

#include <ctime>

namespace {

using calendario_test::f24Di;
using calendario_test::quando;
using calendario_test::scadenzaDi;
using calendario_test::tributoDi;

F24Pagamento erarioOraLegale(const QDateTime &data, double importo)
{
    return f24Di(data, importo, {tributoDi("1792", importo, "Erario")});
}

} // namespace

class OraLegaleTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        qputenv("TZ", "Europe/Rome");
        tzset();
        // The cases below only mean something over the short day.
        QCOMPARE(quando(2024, 3, 31).secsTo(quando(2024, 4, 1)), 23 * 3600);
    }

    void giorniMancanti()
    {
        const Scadenza s = scadenzaDi(quando(2024, 4, 2), 100, TipoScadenza::iva);
        QCOMPARE(s.giorniMancanti(quando(2024, 3, 29)), 4);
        QCOMPARE(s.giorniMancanti(quando(2024, 3, 29, 12)), 4);
        QVERIFY(!s.passata(quando(2024, 4, 2, 23, 59)));
    }

    void f24ScadutoDiDomenica()
    {
        const F24Pagamento f = f24Di(quando(2024, 3, 31), 100, {}, false);
        QCOMPARE(f.giorniAllaScadenza(quando(2024, 3, 29)), 2);
        QCOMPARE(f.giorniAllaScadenza(quando(2024, 4, 1)), -1);
        QVERIFY(f.scadutoAl(quando(2024, 4, 1)));
        QCOMPARE(f.giorniAllaScadenza(quando(2024, 3, 31, 23, 30)), 0);
        QVERIFY(!f.scadutoAl(quando(2024, 3, 31, 23, 30)));
    }

    void finestraDi45Giorni()
    {
        const QList<Scadenza> scadenze{scadenzaDi(quando(2024, 4, 1), 200, TipoScadenza::imposta)};
        // 46 calendar days before (45 days and 23 hours).
        const auto fuori = abbinaF24AlleScadenze({erarioOraLegale(quando(2024, 2, 15), 100)}, scadenze);
        QCOMPARE(fuori.copertoDi(0), 0.0);
        QCOMPARE(fuori.eccedenze, (QList<EccedenzaF24>{{quando(2024, 2, 15), 100}}));
        QCOMPARE(abbinaF24AlleScadenze({erarioOraLegale(quando(2024, 2, 16), 100)}, scadenze).copertoDi(0), 100.0);

        // Paid again 46 calendar days after a covered deadline: an excess, not
        // an overpayment of that deadline.
        const QList<Scadenza> febbraio{scadenzaDi(quando(2024, 2, 15), 100, TipoScadenza::imposta)};
        const auto c = abbinaF24AlleScadenze(
            {erarioOraLegale(quando(2024, 2, 15), 100), erarioOraLegale(quando(2024, 4, 1), 50)}, febbraio);
        QCOMPARE(c.copertoDi(0), 100.0);
        QVERIFY(c.piuDelDovuto.isEmpty());
        QCOMPARE(c.eccedenze, (QList<EccedenzaF24>{{quando(2024, 4, 1), 50}}));
    }

    void finestraDelMatch()
    {
        const Scadenza s = scadenzaDi(quando(2024, 4, 10), std::nullopt, TipoScadenza::inpsFissa);
        // 21 calendar days before (20 days and 23 hours).
        QCOMPARE(f24Match(s, {erarioOraLegale(quando(2024, 3, 20), 100)}), std::nullopt);
        QCOMPARE(f24Match(s, {erarioOraLegale(quando(2024, 3, 21), 100)}), std::optional<int>(0));
    }

    void vicinanzaInGiorni()
    {
        // 27 March at noon and 6 April are both 5 calendar days from 1 April:
        // a tie, so list order decides and the April form pays.
        const QList<F24Pagamento> f24{erarioOraLegale(quando(2024, 4, 6), 100),
                                      erarioOraLegale(quando(2024, 3, 27, 12), 100)};
        const auto c = abbinaF24AlleScadenze(f24, {scadenzaDi(quando(2024, 4, 1), 100, TipoScadenza::imposta)});
        QCOMPARE(c.copertoDi(0), 100.0);
        QCOMPARE(c.piuDelDovuto.size(), 1);
        QCOMPARE(c.piuDelDovuto.first().data, quando(2024, 3, 27));
    }
};

VT_TEST(OraLegaleTest)
#include "tst_ora_legale.moc"
