// The dashboard's two large sources against the services' own lists over the
// same documents: the year's archive records at the year's edges (local
// midnight of 1 January on both sides), in order across blocks of rows, a
// record that cannot be read left out, every field as the full read gives it; the open receivables with the
// register and archive rows of one invoice once (the register's values),
// unpaid invoices of earlier years, reopened and partly paid ones, and after
// random writes exactly the receivables watchEmesse lists that are not
// settled; a change reaching the list.
#include "platform_fixture.h"
#include "test_await.h"
#include "test_registry.h"

#include "platform/platform.h"
#include "services/cruscotto/dashboard_figure_fonti.h"
#include "services/fatture/fatture_service.h"
#include "services/fatture/scadenzario_service.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSet>
#include <QTest>

namespace {

// The first value of the stream that passes ok (any when not given).
template <typename T>
std::optional<T> fontiValore(const Stream<T> &s, std::function<bool(const T &)> ok = {})
{
    QObject contesto;
    std::optional<T> out;
    const StreamSubscription sub = s.listen(&contesto, [&out, ok](T v) {
        // The first accepted value wins: once out is set, later values are dropped. An empty ok
        // accepts whatever comes, since a default std::function tests false.
        if (!out && (!ok || ok(v)))
            out = std::move(v);
    });
    QElapsedTimer t;
    t.start();
    // Spins the event loop for at most 20 seconds, up to 20 ms a turn, so the stream can deliver.
    // On timeout the result is an empty optional, which a caller has to test before dereferencing.
    while (!out && t.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return out;
}

// The date-time carries no zone, so Qt takes it as local time. The tests on the year's edges
// depend on that: midnight here is local midnight, not the one of UTC.
QDateTime fontiAlle(int a, int m, int g, int h = 0, int min = 0, int sec = 0)
{
    return QDateTime(QDate(a, m, g), QTime(h, min, sec));
}

// A net amount of 100 gives VAT 22 and a gross importo of 122, the figure payments are set
// against. The map has no pagata, scadenza or acconti: a test that needs one inserts it.
QVariantMap fontiArchivio(const QDateTime &data, double imponibile, const QString &numero, bool emessa = true)
{
    return {{"data", data},
            {"imponibile", imponibile},
            {"importo", imponibile * 1.22},
            {"iva", imponibile * 0.22},
            {"numero", numero},
            {"emessa", emessa},
            {"controparteNome", QStringLiteral("Rossi srl")}};
}

// Takes the gross total, unlike the archive helper, which takes the net: 122 here matches an
// imponibile of 100 there. The payload carries one instalment for the whole total, due 30 days
// after the invoice date.
QVariantMap fontiRegistro(const QDateTime &data, double totale, const QString &numero, bool pagata)
{
    return {{"data", data},
            {"numero", numero},
            {"totale", totale},
            {"imponibile", totale / 1.22},
            {"clienteNome", QStringLiteral("Bianchi spa")},
            {"tipoDocumento", QStringLiteral("TD01")},
            {"stato", QStringLiteral("emessa")},
            {"pagata", pagata},
            {"payload",
             QVariantMap{{"pagamento", QVariantMap{{"modalita", QStringLiteral("MP05")},
                                                   {"rate", QVariantList{QVariantMap{{"scadenza", data.addDays(30)},
                                                                                     {"importo", totale}}}}}}}}};
}

// Every field of a record, its date as an instant.
QStringList fontiCampi(const QList<FatturaDoc> &l)
{
    // Dates compare as instants, whatever zone they are held in. An absent optional prints as "-",
    // apart from an empty text. Amounts print with six significant digits, the default of arg for
    // doubles.
    QStringList out;
    for (const FatturaDoc &f : l)
        out << QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9|%10")
                   .arg(f.id)
                   .arg(f.data.toMSecsSinceEpoch())
                   .arg(f.imponibile)
                   .arg(f.iva)
                   .arg(f.importo)
                   .arg(f.numero.value_or(QStringLiteral("-")))
                   .arg(f.emessa)
                   .arg(f.controparteNome.value_or(QStringLiteral("-")))
                   .arg(f.contropartePiva.value_or(QStringLiteral("-")))
                   .arg(f.tipoDocumento);
    return out;
}

QStringList fontiIds(const QList<FatturaDoc> &l)
{
    QStringList out;
    for (const FatturaDoc &f : l)
        out << f.id;
    return out;
}

// id, source, amount and what is left: the fields the two cards read.
QStringList fontiRighe(const QList<ScadenzaFattura> &l)
{
    QStringList out;
    for (const ScadenzaFattura &s : l)
        out << QStringLiteral("%1 %2 %3 %4 %5 %6")
                   .arg(s.id, s.inArchivio ? QStringLiteral("archivio") : QStringLiteral("registro"))
                   .arg(s.importo)
                   .arg(s.residuo())
                   .arg(s.scadenza.toMSecsSinceEpoch())
                   .arg(s.scadenzaNota && s.importoNoto && s.dataNota);
    return out;
}

QList<ScadenzaFattura> fontiNonSaldate(const QList<ScadenzaFattura> &l)
{
    QList<ScadenzaFattura> out;
    for (const ScadenzaFattura &s : l)
        if (!s.saldata())
            out << s;
    return out;
}

} // namespace

// The tests write documents straight into a fixture's store and, apart from the last, read them
// back twice: through DashboardFonti and through the service that lists the same records. The
// service's answer is the reference; fixed expected values stand beside it where both could be
// wrong together.
class TestDashboardFonti : public QObject {
    Q_OBJECT

private slots:
    void fattureAnnoAiBordiDellAnno()
    {
        vt_test::PlatformFixture fx;
        const QString base = QStringLiteral("users/%1/fatture/").arg(fx.uid);
        // prima lies one second before the local midnight that opens 2026 and capodanno exactly on
        // it; sanSilvestro and dopo sit the same way around the end. The year therefore includes
        // its own first instant and excludes that of the next.
        fx.store.put(base + "prima", fontiArchivio(fontiAlle(2025, 12, 31, 23, 59, 59), 100, "9/2025"));
        fx.store.put(base + "capodanno", fontiArchivio(fontiAlle(2026, 1, 1), 200, "1/2026"));
        fx.store.put(base + "costo", fontiArchivio(fontiAlle(2026, 6, 1, 12), 50, "A7", false));
        fx.store.put(base + "sanSilvestro", fontiArchivio(fontiAlle(2026, 12, 31, 23, 59, 59), 300, "2/2026"));
        fx.store.put(base + "dopo", fontiArchivio(fontiAlle(2027, 1, 1), 400, "1/2027"));
        // The date is well inside the year and only the imponibile is text, so it is the reading
        // that drops this record, not the range.
        QVariantMap rotto = fontiArchivio(fontiAlle(2026, 3, 1), 70, "3/2026");
        rotto.insert("imponibile", QStringLiteral("settanta"));
        fx.store.put(base + "rotto", rotto);

        const auto lista = fontiValore(DashboardFonti::fattureAnno(2026));
        QVERIFY(lista);
        QCOMPARE(fontiIds(*lista), (QStringList{"sanSilvestro", "costo", "capodanno"}));
        const auto servizio = fontiValore(FattureService::instance().watchAnno(2026));
        QVERIFY(servizio);
        QCOMPARE(fontiIds(*lista), fontiIds(*servizio));
        QCOMPARE(FattureService::ricaviForfettario({}, *lista, 2026),
                 FattureService::ricaviForfettario({}, *servizio, 2026));
        // 200 and 300 from the two issued invoices of 2026. The 50 of costo is listed too, but as
        // a received invoice it does not count.
        QCOMPARE(FattureService::ricaviForfettario({}, *lista, 2026), 500.0);
        // The service's records show their dates on the local clock.
        QCOMPARE(servizio->at(0).data.date(), QDate(2026, 12, 31));
        QCOMPARE(servizio->at(0).data.time(), QTime(23, 59, 59));
        QCOMPARE(servizio->at(2).data.date(), QDate(2026, 1, 1));
        QCOMPARE(servizio->at(2).data.time(), QTime(0, 0));
        // QDateTime equality compares instants, so this line alone would accept the same moment
        // held in UTC. The date and time checks above it are what pin the local clock.
        QCOMPARE(servizio->at(2).data, fontiAlle(2026, 1, 1));
    }

    void fattureAnnoInOrdineOltreUnBlocco()
    {
        vt_test::PlatformFixture fx;
        // 300 rows more than a block, so the list has to be put together from at least two. The
        // rows are ten minutes apart and a year holds 52,560 such steps, so n has to stay below
        // that for them all to fall in 2026.
        const int n = DashboardFonti::kRigheBlocco + 300;
        const QString base = QStringLiteral("users/%1/fatture/").arg(fx.uid);
        for (int inizio = 0; inizio < n; inizio += 500) {
            WriteBatch b = Platform::store().batch();
            for (int i = inizio; i < std::min(n, inizio + 500); ++i)
                // Ids against the order of the dates: the list follows the dates.
                b.set(Platform::store().doc(base + QStringLiteral("f%1").arg(n - i, 5, 10, QLatin1Char('0'))),
                      fontiArchivio(fontiAlle(2026, 1, 1).addSecs(qint64(i) * 600), 10 + i % 7, QString::number(i)));
            vt_test::await(b.commit());
        }
        const auto lista = fontiValore(DashboardFonti::fattureAnno(2026));
        QVERIFY(lista);
        QCOMPARE(lista->size(), n);
        const auto servizio = fontiValore(FattureService::instance().watchAnno(2026));
        QCOMPARE(fontiIds(*lista), fontiIds(*servizio));
        QCOMPARE(FattureService::ricaviForfettario({}, *lista, 2026),
                 FattureService::ricaviForfettario({}, *servizio, 2026));
    }

    // Only the fields a record is read from are decoded: the same records,
    // values and rules as the service's full read.
    void fattureAnnoComeIlServizio_data()
    {
        QTest::addColumn<QVariantMap>("campi"); // over a plain record; invalid removes
        // letta tells whether the changed record must still be listed. The expected values are not
        // written here: the service's reading is the yardstick.
        QTest::addColumn<bool>("letta");
        QTest::newRow("nota di credito senza tipo, importi negativi")
            << QVariantMap{{"imponibile", -100.0}, {"importo", -122.0}} << true;
        QTest::newRow("tipo con spazi") << QVariantMap{{"tipoDocumento", QStringLiteral(" TD04 ")}} << true;
        // An invalid QVariant takes the field out of the record, whereas the null row below stores
        // a real null: QVariant::fromValue(nullptr) is valid and passes isValid().
        QTest::newRow("emessa assente vale emessa") << QVariantMap{{"emessa", QVariant()}} << true;
        QTest::newRow("importi interi") << QVariantMap{{"imponibile", qint64(100)}, {"importo", 122}} << true;
        QTest::newRow("valori nulli") << QVariantMap{{"numero", QVariant::fromValue(nullptr)},
                                                     {"iva", QVariant::fromValue(nullptr)}}
                                      << true;
        QTest::newRow("campi in più mai letti")
            << QVariantMap{{"scadenza", fontiAlle(2026, 9, 1)},
                           {"payload", QVariantMap{{"righe", QVariantList{QVariantMap{{"descrizione", "x"}}}}}}}
            << true;
        QTest::newRow("numero non testo, scartata") << QVariantMap{{"numero", 12}} << false;
        QTest::newRow("partita IVA non testo, scartata") << QVariantMap{{"contropartePiva", 123456}} << false;
        QTest::newRow("emessa non booleano, scartata") << QVariantMap{{"emessa", QStringLiteral("sì")}} << false;
        QTest::newRow("iva non numero, scartata") << QVariantMap{{"iva", QStringLiteral("22%")}} << false;
    }

    void fattureAnnoComeIlServizio()
    {
        QFETCH(QVariantMap, campi);
        QFETCH(bool, letta);
        vt_test::PlatformFixture fx;
        const QString base = QStringLiteral("users/%1/fatture/").arg(fx.uid);
        // piana is never altered, so the lists have a record to compare even in the rows where
        // prova is dropped.
        fx.store.put(base + "piana", fontiArchivio(fontiAlle(2026, 2, 1, 9), 80, "1/2026"));
        QVariantMap m = fontiArchivio(fontiAlle(2026, 5, 4, 18, 30), 100, "2/2026");
        m.insert("contropartePiva", QStringLiteral("IT01234567890"));
        for (auto it = campi.cbegin(); it != campi.cend(); ++it) {
            if (it.value().isValid())
                m.insert(it.key(), it.value());
            else
                m.remove(it.key());
        }
        fx.store.put(base + "prova", m);

        const auto lista = fontiValore(DashboardFonti::fattureAnno(2026));
        const auto servizio = fontiValore(FattureService::instance().watchAnno(2026));
        QVERIFY(lista && servizio);
        // Checked apart from the comparison below, which would also pass if both readings lost the
        // record.
        QCOMPARE(fontiIds(*lista).contains(QStringLiteral("prova")), letta);
        QCOMPARE(fontiCampi(*lista), fontiCampi(*servizio));
        QCOMPARE(FattureService::ricaviForfettario({}, *lista, 2026),
                 FattureService::ricaviForfettario({}, *servizio, 2026));
    }

    void creditiApertiUnaVoltaPerFattura()
    {
        vt_test::PlatformFixture fx;
        const QString registro = QStringLiteral("users/%1/fatture_emesse/").arg(fx.uid);
        const QString archivio = QStringLiteral("users/%1/fatture/").arg(fx.uid);
        // Paid in the register, its archive mirror still unpaid: settled.
        fx.store.put(registro + "r1", fontiRegistro(fontiAlle(2026, 2, 1, 10), 122, "1/2026", true));
        // Same number and year as r1, so it is the same invoice. The register says paid and wins:
        // neither r1 nor a1 is expected.
        fx.store.put(archivio + "a1", fontiArchivio(fontiAlle(2026, 2, 1, 10), 100, "1/2026"));
        // Unpaid in the register, the mirror marked paid: open, with the register's amount.
        fx.store.put(registro + "r2", fontiRegistro(fontiAlle(2026, 3, 1, 10), 244, "2/2026", false));
        // The mirror differs in amount as well: 150 net gives 183 gross, against 244 in the
        // register. The check on r2 further down tells which one was used.
        QVariantMap pagata = fontiArchivio(fontiAlle(2026, 3, 1, 10), 150, "2/2026");
        pagata.insert("pagata", true);
        fx.store.put(archivio + "a2", pagata);
        // The same number on 31 December and on 1 January: two invoices of two years.
        fx.store.put(registro + "r3", fontiRegistro(fontiAlle(2025, 12, 31, 23, 30), 61, "3", false));
        // Only an hour separates the two dates, 23:30 and 0:30, but the year changes in between.
        // An equal number is not enough to join two rows, so r3 and a3 both stay.
        fx.store.put(archivio + "a3", fontiArchivio(fontiAlle(2026, 1, 1, 0, 30), 50, "3"));
        // Years ago and never paid; reopened after being paid; partly paid; settled by its payments.
        fx.store.put(archivio + "vecchia", fontiArchivio(fontiAlle(2019, 5, 10, 9), 80, "7/2019"));
        // riaperta outweighs pagata: with both true the invoice is open again.
        QVariantMap riaperta = fontiArchivio(fontiAlle(2026, 4, 1, 9), 90, "4/2026");
        riaperta.insert("pagata", true);
        riaperta.insert("riaperta", true);
        fx.store.put(archivio + "riaperta", riaperta);
        QVariantMap parziale = fontiArchivio(fontiAlle(2026, 4, 2, 9), 100, "5/2026");
        // The gross is 122, so the payment of 22 leaves 100 and the invoice stays open.
        parziale.insert("acconti", QVariantList{QVariantMap{{"data", fontiAlle(2026, 4, 20)}, {"importo", 22.0}}});
        fx.store.put(archivio + "parziale", parziale);
        QVariantMap acconti = fontiArchivio(fontiAlle(2026, 4, 3, 9), 100, "6/2026");
        // Here the payments reach the full 122. No pagata is set, yet nothing is left and the
        // invoice counts as settled.
        acconti.insert("acconti", QVariantList{QVariantMap{{"data", fontiAlle(2026, 4, 20)}, {"importo", 122.0}}});
        fx.store.put(archivio + "saldataConAcconti", acconti);
        // A received invoice is no receivable.
        fx.store.put(archivio + "ricevuta", fontiArchivio(fontiAlle(2026, 2, 5, 9), 40, "F-1", false));

        const auto aperti = fontiValore(DashboardFonti::creditiAperti());
        QVERIFY(aperti);
        QSet<QString> ids;
        for (const ScadenzaFattura &s : *aperti)
            ids.insert(s.id);
        QCOMPARE(ids, (QSet<QString>{"r2", "r3", "a3", "vecchia", "riaperta", "parziale"}));
        for (const ScadenzaFattura &s : *aperti)
            if (s.id == "r2")
                QCOMPARE(s.importo, 244.0);
        const auto emesse = fontiValore(ScadenzarioService::instance().watchEmesse());
        QVERIFY(emesse);
        QCOMPARE(fontiRighe(*aperti), fontiRighe(fontiNonSaldate(*emesse)));
    }

    void creditiApertiComeLeEmesseDopoScrittureACaso()
    {
        vt_test::PlatformFixture fx;
        // The seed is drawn at random but kept and printed on failure. To play a failure again,
        // put the number from the message in place of the generated one.
        const quint32 seme = QRandomGenerator::global()->generate();
        QRandomGenerator rng(seme);
        // An hour the clock skips in spring (02:00 on the change's day) is
        // no time at all, and the store refuses it: the next hour instead.
        const auto giorno = [&rng] {
            // 1000 days from 1 January 2024 reach 26 September 2026, so the dates spread over
            // three years and one number can belong to different invoices.
            const QDate d = QDate(2024, 1, 1).addDays(rng.bounded(1000));
            const int ora = int(rng.bounded(24));
            const QDateTime t(d, QTime(ora, 0));
            return t.isValid() ? t : QDateTime(d, QTime(ora + 1, 0));
        };
        // 120 writes share 60 ids and 25 numbers, so documents get overwritten and a register row
        // and an archive row can meet on one number and year. About half the writes go to each
        // collection.
        for (int i = 0; i < 120; ++i) {
            const QString id = QStringLiteral("d%1").arg(rng.bounded(60));
            const QString numero = QString::number(1 + rng.bounded(25));
            if (rng.bounded(2)) {
                QVariantMap m = fontiRegistro(giorno(), 10 + rng.bounded(500), numero, rng.bounded(3) == 0);
                if (rng.bounded(6) == 0)
                    m.insert("tipoDocumento", QStringLiteral("TD04"));
                if (rng.bounded(5) == 0)
                    m.insert("riaperta", true);
                fx.store.put(QStringLiteral("users/%1/fatture_emesse/%2").arg(fx.uid, id), m);
            } else {
                QVariantMap m = fontiArchivio(giorno(), 10 + rng.bounded(500), numero, rng.bounded(5) != 0);
                if (rng.bounded(3) == 0)
                    m.insert("pagata", true);
                if (rng.bounded(4) == 0)
                    m.remove("data");
                if (rng.bounded(4) == 0)
                    m.insert("scadenza", giorno());
                // The payment runs from 0 to 299 and the gross from 12.20 to about 621, so it may
                // leave a residue, cover the amount or exceed it.
                if (rng.bounded(5) == 0)
                    m.insert("acconti",
                             QVariantList{QVariantMap{{"data", giorno()}, {"importo", double(rng.bounded(300))}}});
                fx.store.put(QStringLiteral("users/%1/fatture/%2").arg(fx.uid, id), m);
            }
        }
        const auto aperti = fontiValore(DashboardFonti::creditiAperti());
        const auto emesse = fontiValore(ScadenzarioService::instance().watchEmesse());
        QVERIFY(aperti && emesse);
        QVERIFY2(fontiRighe(*aperti) == fontiRighe(fontiNonSaldate(*emesse)),
                 qPrintable(QStringLiteral("seme %1").arg(seme)));
    }

    void creditiApertiSeguonoIlPagamento()
    {
        vt_test::PlatformFixture fx;
        const QString archivio = QStringLiteral("users/%1/fatture/").arg(fx.uid);
        fx.store.put(archivio + "a", fontiArchivio(fontiAlle(2026, 2, 1, 10), 100, "1/2026"));
        fx.store.put(archivio + "b", fontiArchivio(fontiAlle(2026, 2, 2, 10), 100, "2/2026"));
        QObject contesto;
        QList<QList<ScadenzaFattura>> ricevute;
        // Listens directly because fontiValore stops at the first accepted value, while here a
        // later list matters. Each list is stored, so last() is the newest state.
        DashboardFonti::creditiAperti().listen(&contesto, [&ricevute](QList<ScadenzaFattura> l) { ricevute << l; });
        QVERIFY(QTest::qWaitFor([&] { return !ricevute.isEmpty(); }, 20000));
        QCOMPARE(ricevute.last().size(), 2);
        // creditiAperti is not asked again after the payment: the shorter list has to come from
        // the listener already open.
        vt_test::await(ScadenzarioService::instance().segnaPagataById(QStringLiteral("a"), true, true));
        QVERIFY(QTest::qWaitFor([&] { return ricevute.last().size() == 1; }, 20000));
        QCOMPARE(ricevute.last().first().id, QStringLiteral("b"));
    }
};

// The class with Q_OBJECT is declared in a .cpp, so its moc output has to be included here, after
// the class.
VT_TEST(TestDashboardFonti)
#include "tst_dashboard_fonti.moc"
