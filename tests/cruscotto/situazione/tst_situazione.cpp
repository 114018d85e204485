// Business analytics: the aggregation of the three collections on small
// fixtures, the reader (no user, a year from the store), the cash forecast,
// the map's points and radii, the map against a tile server on loopback,
// and the screen's tabs on a seeded year.
#include "models/fattura_doc.h"
#include "screens/cruscotto/mappa_geo.h"
#include "screens/cruscotto/situazione_screen.h"
#include "services/accesso/auth_service.h"
#include "services/accesso/onboarding_service.h"
#include "services/cruscotto/situazione_service.h"
#include "services/fatture/fatture_service.h"
#include "services/preferenze_utente.h"
#include "test_await.h"
#include "test_registry.h"

#include "clock.h"
#include "device/preferences.h"
#include "platform.h"
#include "platform_fixture.h"
#include "settings.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QDateTime>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimeZone>

#include <algorithm>

using vt_test::await;
using Doc = SituazioneService::Documento;

namespace {

// Midnight in local time, since no zone is given.
QDateTime situazioneTestData(int a, int m, int g)
{
    return QDateTime(QDate(a, m, g), QTime(0, 0));
}

// A register record. VAT and total follow from the net amount, so 100 gives 22 and 122. The time
// is 10:00, well away from midnight. There is no `pagata` key, so the invoice counts as open until
// a test adds one, and no `payload` key unless something is passed.
QVariantMap registroTest(const QString &numero, QDate data, double imponibile,
                         const QString &tipo = QStringLiteral("TD01"), QVariantMap payload = {})
{
    QVariantMap m{{"numero", numero},
                  {"data", QDateTime(data, QTime(10, 0))},
                  {"imponibile", imponibile},
                  {"imposta", imponibile * 0.22},
                  {"totale", imponibile * 1.22},
                  {"tipoDocumento", tipo},
                  {"clienteNome", QStringLiteral("Rossi Srl")}};
    if (!payload.isEmpty())
        m.insert(QStringLiteral("payload"), payload);
    return m;
}

// An archive record, which starts from the gross amount: 244 gives a net 200 and VAT of 44. It
// falls due 30 days after its date, and `emessa` tells an issued invoice (true) from a received
// one (false).
QVariantMap archivioTest(const QString &numero, QDate data, double importo, bool emessa)
{
    return {{"numero", numero},
            {"data", QDateTime(data, QTime(10, 0))},
            {"scadenza", QDateTime(data.addDays(30), QTime(10, 0))},
            {"importo", importo},
            {"imponibile", importo / 1.22},
            {"iva", importo - importo / 1.22},
            {"emessa", emessa},
            {"controparteNome", QStringLiteral("Bianchi Spa")}};
}

// value under a dotted path of m, creating the maps on the way.
void situazioneTestImposta(QVariantMap &m, const QStringList &passi, const QVariant &valore)
{
    // The last step of the path: the value goes in here, replacing what was there.
    if (passi.size() == 1) {
        m.insert(passi.first(), valore);
        return;
    }
    // A key that isn't there gives an empty map, which is how the levels on the way are created.
    // toMap() returns a copy, so the changed inner map has to be put back below or the new value
    // would be lost.
    QVariantMap dentro = m.value(passi.first()).toMap();
    situazioneTestImposta(dentro, passi.mid(1), valore);
    m.insert(passi.first(), dentro);
}

// Every figure and every list, in order, exactly: the store's path reads
// the same documents in the same order as the aggregation.
void situazioneTestUguali(const SituazioneData &d, const SituazioneData &atteso)
{
    // A failed QCOMPARE returns from this helper and not from the test that called it. A caller
    // that goes on afterwards has to look at QTest::currentTestFailed().
    QCOMPARE(d.nEmesse, atteso.nEmesse);
    QCOMPARE(d.nRicevute, atteso.nRicevute);
    QCOMPARE(d.fatturato, atteso.fatturato);
    QCOMPARE(d.costi, atteso.costi);
    QCOMPARE(d.ivaVendite, atteso.ivaVendite);
    QCOMPARE(d.ivaAcquisti, atteso.ivaAcquisti);
    QCOMPARE(d.crediti, atteso.crediti);
    QCOMPARE(d.debiti, atteso.debiti);
    // Month by month, so that an amount placed in the wrong month shows even when the year's
    // totals agree.
    for (int t = 0; t < 4; ++t)
        for (int m = 0; m < 3; ++m) {
            const MeseTri &a = d.trimestri[t].mesi[m];
            const MeseTri &b = atteso.trimestri[t].mesi[m];
            QCOMPARE(a.fatturato, b.fatturato);
            QCOMPARE(a.costi, b.costi);
            QCOMPARE(a.noteCredito, b.noteCredito);
            QCOMPARE(a.ivaEmessa, b.ivaEmessa);
            QCOMPARE(a.ivaRicevuta, b.ivaRicevuta);
        }
    // The lists become lists of strings so that one QCOMPARE checks length, content and order
    // together. Seventeen significant digits tell two different doubles apart, whereas QCOMPARE on
    // the doubles themselves allows a small relative difference.
    const auto geo = [](const QList<GeoRiga> &l) {
        QStringList out;
        for (const GeoRiga &g : l)
            out << QStringLiteral("%1 %2 %3").arg(g.etichetta).arg(g.documenti).arg(g.totale, 0, 'g', 17);
        return out;
    };
    const auto conti = [](const QList<ContoRiga> &l) {
        QStringList out;
        for (const ContoRiga &c : l)
            out << QStringLiteral("%1 %2 %3").arg(c.nome).arg(c.documenti).arg(c.totale, 0, 'g', 17);
        return out;
    };
    const auto prodotti = [](const QList<ProdottoRiga> &l) {
        QStringList out;
        for (const ProdottoRiga &p : l)
            out << QStringLiteral("%1 %2 %3").arg(p.descrizione).arg(p.quantita, 0, 'g', 17).arg(p.ricavo, 0, 'g', 17);
        return out;
    };
    // Open items are identified by id, due date in local time and counterparty; their order
    // matters as much as their presence.
    const auto aperte = [](const QList<ScadenzaFattura> &l) {
        QStringList out;
        for (const ScadenzaFattura &s : l)
            out << s.id + QLatin1Char(' ') + s.scadenza.toLocalTime().toString(Qt::ISODate) + QLatin1Char(' ') +
                       s.controparte;
        return out;
    };
    QCOMPARE(geo(d.geoProvince), geo(atteso.geoProvince));
    QCOMPARE(geo(d.geoNazioni), geo(atteso.geoNazioni));
    QCOMPARE(conti(d.clienti), conti(atteso.clienti));
    QCOMPARE(conti(d.fornitori), conti(atteso.fornitori));
    QCOMPARE(prodotti(d.prodotti), prodotti(atteso.prodotti));
    QCOMPARE(aperte(d.creditiAperti), aperte(atteso.creditiAperti));
    QCOMPARE(aperte(d.debitiAperti), aperte(atteso.debitiAperti));
}

// Writes the documents under the signed-in user's collection in batches of 250, waiting for each
// commit before the next. 4100 documents take 17 batches: 16 full ones and a last one of 100. On
// return the whole list is in the store, so a read can follow at once.
void situazioneTestScrivi(vt_test::PlatformFixture &fx, const QString &collezione,
                          const QList<SituazioneService::Documento> &docs)
{
    const auto c = fx.store.admin().collection("users/" + fx.uid + "/" + collezione);
    for (qsizetype i = 0; i < docs.size(); i += 250) {
        auto batch = fx.store.admin().batch();
        // The limit is the smaller of the two, so the last batch stops at the end of the list.
        for (qsizetype j = i; j < std::min(docs.size(), i + 250); ++j)
            batch.set(c.doc(docs[j].id), docs[j].dati);
        await(batch.commit());
    }
}

} // namespace

// Most tests give the same records to two paths: SituazioneService::aggrega, which works on lists
// in memory, and carica, which reads the signed-in user's store. The first is checked against
// figures worked out by hand, the second against those figures or against the first. Tests that
// touch the store make a PlatformFixture of their own, so records don't pass from one test to
// another.
class SituazioneTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this once, before the first test. The clock stands at 15 May 2026, which is why
    // 2026 is the current year in the expected lists of years.
    void initTestCase()
    {
        m_clock = new ManualClock(situazioneTestData(2026, 5, 15));
        Clock::setInstance(m_clock);
    }
    void cleanupTestCase()
    {
        // The clock is taken out of use before it is deleted; the other way round, Clock would
        // hold a pointer to freed memory for a moment.
        Clock::setInstance(nullptr);
        delete m_clock;
    }

    void senzaDocumenti()
    {
        // With no documents the result still has its four quarters of three months, all at zero,
        // so a screen can go through them without special cases. vuota() is a different thing: it
        // has no quarters at all, and that is how a reader with no user can be told from a year
        // with no invoices.
        const SituazioneData d = SituazioneService::aggrega({}, {}, {}, 2026);
        QCOMPARE(d.fatturato, 0.0);
        QCOMPARE(d.margine, 0.0);
        QCOMPARE(d.trimestri.size(), 4);
        for (const Trimestre &t : d.trimestri) {
            QCOMPARE(t.mesi.size(), 3);
            QCOMPARE(t.utile(), 0.0);
        }
        QVERIFY(d.geoProvince.isEmpty() && d.clienti.isEmpty() && d.creditiAperti.isEmpty());
        QVERIFY(SituazioneData::vuota().trimestri.isEmpty());
    }

    // A copy in the archive is recognised by year as well as number, since numbering starts again
    // each year. Matching on the number alone would drop the invoice of 2024.
    void stessoNumeroDueAnni()
    {
        // Number 1 in 2025 and in 2026 in the register; the archive holds a
        // copy of the 2026 one (left out) and a 2025 number 1 of its own
        // register copy (left out), plus number 1 of 2024 (counted).
        const QList<Doc> emesse{{"r1", registroTest("1", QDate(2025, 3, 1), 100)},
                                {"r2", registroTest("1", QDate(2026, 3, 1), 200)}};
        const QList<Doc> archivio{{"a1", archivioTest("1", QDate(2026, 3, 2), 244, true)},
                                  {"a2", archivioTest("1", QDate(2024, 3, 2), 122, true)},
                                  {"a3", archivioTest("", QDate(2026, 4, 2), 122, true)}};
        // a3 has no number to match, so it counts as an invoice of its own: 200 from r2 plus 122 /
        // 1.22 = 100 makes 300.
        const SituazioneData d = SituazioneService::aggrega(emesse, archivio, {}, 2026);
        QCOMPARE(d.nEmesse, 2); // r2 and a3
        QCOMPARE(d.fatturato, 300.0);
        // The register holds nothing for 2024, so a2 isn't a copy of anything and gives 122 / 1.22
        // = 100.
        const SituazioneData d24 = SituazioneService::aggrega(emesse, archivio, {}, 2024);
        QCOMPARE(d24.nEmesse, 1);
        QCOMPARE(d24.fatturato, 100.0);
    }

    void notaDiCreditoLuoghiProdotti()
    {
        // The province comes with spaces and in lower case and must end up as "MI". The second
        // line has neither description nor quantity: it is to be listed as "Prodotto" with a
        // quantity of 1.
        QVariantMap payloadA{
            {"cessionario", QVariantMap{{"provincia", " mi "}, {"nazione", "it"}}},
            {"righe",
             QVariantList{QVariantMap{{"descrizione", "Consulenza"}, {"quantita", 2}, {"prezzoUnitario", 50.0}},
                          QVariantMap{{"prezzoUnitario", 10.0}}}}};
        // No place at all here, just a VAT number: the country has to come from customer c1 in the
        // registry.
        QVariantMap payloadB{
            {"cessionario", QVariantMap{{"piva", "de123"}}},
            {"righe",
             QVariantList{QVariantMap{{"descrizione", "Consulenza"}, {"quantita", 1.5}, {"prezzoUnitario", 50.0}}}}};
        QVariantMap senzaLuogo = registroTest("3", QDate(2026, 6, 1), 50);
        QVariantMap conPiva = registroTest("4", QDate(2026, 6, 2), 70);
        // This VAT number stands on the record itself, not in a payload, and the registry holds it
        // as " it999 ". The two have to match in spite of case and spaces.
        conPiva.insert(QStringLiteral("contropartePiva"), QStringLiteral("IT999"));
        const QList<Doc> emesse{{"r1", registroTest("1", QDate(2026, 3, 31), 100, "TD01", payloadA)},
                                {"r2", registroTest("2", QDate(2026, 4, 1), 100, "TD01", payloadB)},
                                {"r3", senzaLuogo},
                                {"r4", conPiva},
                                {"nc", registroTest("NC1", QDate(2026, 4, 10), 30, "TD04")}};
        const QList<Doc> clienti{{"c1", {{"piva", "de123"}, {"nazione", "DE"}}},
                                 {"c2", {{"piva", " it999 "}, {"provincia", "to"}}}};
        const SituazioneData d = SituazioneService::aggrega(emesse, {}, clienti, 2026);
        // The credit note isn't counted among the issued invoices, but it does lower the revenue:
        // 100 + 100 + 50 + 70 = 320, less 30.
        QCOMPARE(d.nEmesse, 4);
        QCOMPARE(d.fatturato, 320.0 - 30.0);
        QVERIFY(qAbs(d.ivaVendite - (320.0 - 30.0) * 0.22) < 1e-9);
        // 31 March in the first quarter, 1 April in the second.
        QVERIFY(qAbs(d.trimestri[0].fatturato() - 122.0) < 1e-9);
        // The quarters hold gross amounts, unlike the year's net revenue: 100 becomes 122 and the
        // note's 30 becomes 36.6. The note's amount is kept positive in a figure of its own.
        QVERIFY(qAbs(d.trimestri[1].noteCredito() - 36.6) < 1e-9);
        // Credit notes are never open receivables.
        for (const ScadenzaFattura &s : d.creditiAperti)
            QVERIFY(!s.isNotaCredito());
        QCOMPARE(d.creditiAperti.size(), 4);

        // Compared through a hash, so this test doesn't fix the order of the places. The four
        // invoices add up to 1 + 1 + 2: r2 and r3 are the two without a province, as c1 in the
        // registry has a country but no province.
        QHash<QString, int> prov;
        for (const GeoRiga &g : d.geoProvince)
            prov.insert(g.etichetta, g.documenti);
        QCOMPARE(prov.value("MI"), 1);
        QCOMPARE(prov.value("TO"), 1);  // from the registry by VAT number
        QCOMPARE(prov.value("N/D"), 2); // no province anywhere
        QHash<QString, int> naz;
        for (const GeoRiga &g : d.geoNazioni)
            naz.insert(g.etichetta, g.documenti);
        QCOMPARE(naz.value("DE"), 1);
        // r1 says "it"; r3 and r4 have no country anywhere and are counted as Italian.
        QCOMPARE(naz.value("IT"), 3);

        // Lines with the same description are added together across invoices: 2 + 1.5 = 3.5 units,
        // and 2 x 50 + 1.5 x 50 = 175. The line of 10 follows it.
        QCOMPARE(d.prodotti.size(), 2);
        QCOMPARE(d.prodotti[0].descrizione, QStringLiteral("Consulenza"));
        QCOMPARE(d.prodotti[0].quantita, 3.5);
        QCOMPARE(d.prodotti[0].ricavo, 175.0);
        QCOMPARE(d.prodotti[1].descrizione, QStringLiteral("Prodotto"));
        QCOMPARE(d.prodotti[1].quantita, 1.0);
    }

    // One invoice of 1000 + 220 in the register and a second document of
    // 100 + 22 beside it: a credit note lowers the year whatever sign it was
    // stored with and wherever it is kept, an invoice counts as stored; the
    // dashboard's revenue reads archive records by the same rule.
    void segnoDelleNoteDiCredito_data()
    {
        // `segnoSalvato` is the sign the second document is stored with; the last three columns
        // are the expected figures for the two documents together. `utilePrimoTrimestre` is gross,
        // the revenue is net.
        QTest::addColumn<bool>("inArchivio");
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<double>("segnoSalvato");
        QTest::addColumn<double>("fatturato");
        QTest::addColumn<double>("ivaVendite");
        QTest::addColumn<double>("utilePrimoTrimestre");
        // Adding gives 1000 + 100 = 1100 net, 220 + 22 = 242 of VAT and 1220 + 122 = 1342 gross.
        // Subtracting gives 900, 198 and 1098, which is what the other rows expect except for the
        // archive's positive invoice.
        QTest::newRow("fattura del registro") << false << "TD01" << 1.0 << 1100.0 << 242.0 << 1342.0;
        // An invoice stored with a minus keeps its sign, so it gives the same figures as a credit
        // note without being one.
        QTest::newRow("fattura del registro salvata negativa") << false << "TD01" << -1.0 << 900.0 << 198.0 << 1098.0;
        QTest::newRow("nota del registro salvata positiva") << false << "TD04" << 1.0 << 900.0 << 198.0 << 1098.0;
        QTest::newRow("nota del registro salvata negativa") << false << "TD04" << -1.0 << 900.0 << 198.0 << 1098.0;
        QTest::newRow("fattura dell'archivio") << true << "TD01" << 1.0 << 1100.0 << 242.0 << 1342.0;
        QTest::newRow("fattura dell'archivio salvata negativa") << true << "TD01" << -1.0 << 900.0 << 198.0 << 1098.0;
        QTest::newRow("nota dell'archivio salvata positiva") << true << "TD04" << 1.0 << 900.0 << 198.0 << 1098.0;
        QTest::newRow("nota importata nell'archivio (negativa)") << true << "TD04" << -1.0 << 900.0 << 198.0 << 1098.0;
    }
    void segnoDelleNoteDiCredito()
    {
        QFETCH(bool, inArchivio);
        QFETCH(QString, tipo);
        QFETCH(double, segnoSalvato);
        QFETCH(double, fatturato);
        QFETCH(double, ivaVendite);
        QFETCH(double, utilePrimoTrimestre);
        // The fixed invoice of 1000. Both documents are dated in February, so the first quarter
        // holds the whole of them.
        QList<Doc> emesse{{"r1", registroTest("1", QDate(2026, 2, 10), 1000)}};
        QList<Doc> archivio;
        if (inArchivio) {
            const QVariantMap a{{"numero", "NC7"},
                                {"data", QDateTime(QDate(2026, 2, 20), QTime(10, 0))},
                                {"imponibile", 100.0 * segnoSalvato},
                                {"iva", 22.0 * segnoSalvato},
                                {"importo", 122.0 * segnoSalvato},
                                {"tipoDocumento", tipo},
                                {"emessa", true},
                                {"pagata", true}};
            archivio << Doc{"em_2026_NC7", a};
            // The dashboard's own revenue of the same record: its signed share.
            const FatturaDoc f = FatturaDoc::fromMap(QStringLiteral("em_2026_NC7"), a);
            // Given no payments and just this record, the revenue is its signed net amount. Taking
            // the fixed 1000 from the expected total leaves 100 or -100.
            QCOMPARE(FattureService::ricaviForfettario({}, {f}, 2026), fatturato - 1000.0);
        } else {
            QVariantMap r = registroTest("NC7", QDate(2026, 2, 20), 100 * segnoSalvato, tipo);
            emesse << Doc{"r2", r};
        }
        const SituazioneData d = SituazioneService::aggrega(emesse, archivio, {}, 2026);
        // A tolerance is needed because the amounts come from multiplying by 0.22 and 1.22, which
        // have no exact binary form.
        QVERIFY2(qAbs(d.fatturato - fatturato) < 1e-9, qPrintable(QString::number(d.fatturato)));
        QVERIFY2(qAbs(d.ivaVendite - ivaVendite) < 1e-9, qPrintable(QString::number(d.ivaVendite)));
        QVERIFY2(qAbs(d.trimestri[0].utile() - utilePrimoTrimestre) < 1e-9,
                 qPrintable(QString::number(d.trimestri[0].utile())));
    }

    void riaperta()
    {
        // Two invoices of 2025 while 2026 is asked for: open items aren't limited to the year of
        // the report. The paid one drops out; the reopened one stays, with its advance taken off,
        // 100 - 40 = 60.
        QVariantMap pagata = archivioTest("7", QDate(2025, 1, 10), 100, true);
        pagata.insert("pagata", true);
        QVariantMap riaperta = archivioTest("8", QDate(2025, 1, 11), 100, true);
        riaperta.insert("pagata", false);
        riaperta.insert("riaperta", true);
        riaperta.insert("acconti", QVariantList{QVariantMap{{"importo", 40.0},
                                                            {"data", QDateTime(QDate(2025, 2, 1), QTime(9, 0))}}});
        const SituazioneData d = SituazioneService::aggrega({}, {{"p", pagata}, {"r", riaperta}}, {}, 2026);
        QCOMPARE(d.creditiAperti.size(), 1);
        QCOMPARE(d.creditiAperti[0].id, QStringLiteral("r"));
        QVERIFY(qAbs(d.crediti - 60.0) < 1e-9);
    }

    // The open items come earliest due first; those due the same day in
    // the documents' order.
    void aperteDelloStessoGiornoNellOrdineDeiDocumenti()
    {
        // The ids are deliberately out of alphabetical order, so a sort by id, or one that doesn't
        // keep the order of equal dates, would show. "b" is last in the list but falls due a day
        // earlier, so it comes first.
        QList<Doc> archivio;
        for (const char *id : {"c", "a", "d"})
            archivio << Doc{id, archivioTest(QStringLiteral("E-%1").arg(id), QDate(2026, 3, 2), 100, true)};
        archivio << Doc{"b", archivioTest("E-b", QDate(2026, 3, 1), 100, true)};
        // The same on the side of received invoices, where the three share one due date and must
        // stay as given.
        for (const char *id : {"r3", "r1", "r2"})
            archivio << Doc{id, archivioTest(QStringLiteral("R-%1").arg(id), QDate(2026, 3, 2), 50, false)};
        const auto ids = [](const QList<ScadenzaFattura> &l) {
            QStringList out;
            for (const ScadenzaFattura &s : l)
                out << s.id;
            return out;
        };
        const SituazioneData d = SituazioneService::aggrega({}, archivio, {}, 2026);
        QCOMPARE(ids(d.creditiAperti), (QStringList{"b", "c", "a", "d"}));
        QCOMPARE(ids(d.debitiAperti), (QStringList{"r3", "r1", "r2"}));
    }

    void importoNonNumerico()
    {
        // Text where a number belongs has to stop the aggregation. Counted as zero, it would give
        // a total that is wrong without any sign of it.
        QVariantMap m = registroTest("1", QDate(2026, 1, 5), 100);
        m.insert("imponibile", QStringLiteral("cento"));
        QVERIFY_THROWS_EXCEPTION(PlatformException, SituazioneService::aggrega({{"x", m}}, {}, {}, 2026));
    }

    // Read from the store, a bad amount of any year fails the load too.
    void importoNonNumericoDalloStore()
    {
        // The bad record is paid and dated 2019, while 2026 is asked for: it affects neither the
        // year's figures nor the open items, and the load has to fail all the same. The record
        // beside it is good.
        vt_test::PlatformFixture fx;
        QVariantMap m = registroTest("1", QDate(2019, 1, 5), 100);
        m.insert("pagata", true);
        m.insert("totale", QStringLiteral("cento"));
        fx.store.put("users/" + fx.uid + "/fatture_emesse/r1", registroTest("2", QDate(2026, 1, 5), 100));
        fx.store.put("users/" + fx.uid + "/fatture_emesse/r2", m);
        QVERIFY_THROWS_EXCEPTION(PlatformException, await(SituazioneService::instance().carica(2026)));
    }

    // A bad value in a settled invoice of another year, where the store's
    // read could skip it: in the register, in the archive mirror of a
    // register invoice, or in a received invoice. Both paths fail.
    void valoreErratoInDocumentoSaldato_data()
    {
        // `campo` may be a dotted path, whose steps lead into nested maps. `valore` is a QVariant
        // because the bad values are text, numbers and lists; each is wrapped explicitly, since a
        // value streamed into a row must have the very type of its column.
        QTest::addColumn<QString>("collezione");
        QTest::addColumn<bool>("emessa");
        QTest::addColumn<QString>("campo");
        QTest::addColumn<QVariant>("valore");
        const QVariantList accontoInTesto{QVariantMap{{"importo", "dieci"}}};
        const QVariantList rataInTesto{QVariantMap{{"importo", "dieci"}, {"scadenza", situazioneTestData(2019, 2, 5)}}};
        QTest::newRow("imposta del registro") << "fatture_emesse" << true << "imposta" << QVariant("dieci");
        QTest::newRow("partita IVA del registro") << "fatture_emesse" << true << "contropartePiva" << QVariant(123.0);
        QTest::newRow("acconto del registro") << "fatture_emesse" << true << "acconti" << QVariant(accontoInTesto);
        QTest::newRow("rata del registro")
            << "fatture_emesse" << true << "payload.pagamento.rate" << QVariant(rataInTesto);
        // Here the whole list of instalments is replaced by text, where the row before has a
        // proper list with a bad amount in it.
        QTest::newRow("rate del registro non in lista")
            << "fatture_emesse" << true << "payload.pagamento.rate" << QVariant("mensili");
        QTest::newRow("importo dello specchio") << "fatture" << true << "importo" << QVariant("cento");
        QTest::newRow("IVA dello specchio") << "fatture" << true << "iva" << QVariant("dieci");
        QTest::newRow("tipo dello specchio") << "fatture" << true << "tipoDocumento" << QVariant(1.0);
        QTest::newRow("acconto dello specchio") << "fatture" << true << "acconti" << QVariant(accontoInTesto);
        QTest::newRow("imponibile di una ricevuta") << "fatture" << false << "imponibile" << QVariant("cento");
    }
    void valoreErratoInDocumentoSaldato()
    {
        QFETCH(QString, collezione);
        QFETCH(bool, emessa);
        QFETCH(QString, campo);
        QFETCH(QVariant, valore);
        // Both documents start out good and paid. One field in one of them is then spoiled, so a
        // failure can be put down to that field.
        QVariantMap registro = registroTest("1", QDate(2019, 1, 5), 100);
        registro.insert("pagata", true);
        // The archive's copy of the same invoice (year, type and number), or a received one.
        QVariantMap archivio = archivioTest(emessa ? "1" : "R1", QDate(2019, 1, 5), 122, emessa);
        archivio.insert("pagata", true);
        // Both arms are variables of the same type, so the conditional gives the map itself and
        // not a copy: the helper changes the one that is used below. split('.') turns
        // "payload.pagamento.rate" into three steps, and a plain name into one.
        situazioneTestImposta(collezione == "fatture" ? archivio : registro, campo.split('.'), valore);
        QVERIFY_THROWS_EXCEPTION(PlatformException,
                                 SituazioneService::aggrega({{"r1", registro}}, {{"a1", archivio}}, {}, 2026));

        vt_test::PlatformFixture fx;
        fx.store.put("users/" + fx.uid + "/fatture_emesse/r1", registro);
        fx.store.put("users/" + fx.uid + "/fatture/a1", archivio);
        // The same pair through the store. A reader that fetched just the year asked for and the
        // unpaid invoices would pass over these records, so it needs some other way to notice the
        // bad value.
        QVERIFY_THROWS_EXCEPTION(PlatformException, await(SituazioneService::instance().carica(2026)));
    }

    // More documents than the store's read takes in one page: settled
    // and open invoices of three years with their instalments, credit notes,
    // archive mirrors with and without a paid flag, received invoices, and
    // equal totals whose order is the documents'. The store's path gives the
    // aggregation's figures and orders exactly.
    void storeComeAggregazioneSuMoltiDocumenti()
    {
        // One province is empty, so a fifth of the invoices must look further for their place,
        // through the VAT number in the customer registry.
        const char *const province[] = {"MI", "RM", "", "TO", "NA"};
        QList<Doc> emesse, archivio, clienti;
        // Ids are padded with zeros (c00 to c12, r00000, m00000) so that their alphabetical order
        // is the order of these lists. Otherwise the store could return "c10" before "c2", and
        // lists with equal totals would come out in another order.
        for (int c = 0; c < 13; ++c)
            clienti << Doc{QStringLiteral("c%1").arg(c, 2, 10, QLatin1Char('0')),
                           {{"piva", QStringLiteral("IT%1").arg(c)}, {"provincia", c % 2 ? "BO" : "FI"}}};
        // The remainders give each property its own cycle, so that they meet in many combinations.
        // Dates run over 1000 days, from 1 January 2024 to 26 September 2026, and then start
        // again. Seven net amounts, from 100 to 160, make equal totals common.
        for (int n = 0; n < 4100; ++n) {
            const QDate data = QDate(2024, 1, 1).addDays(n % 1000);
            const double imponibile = 100 + (n % 7) * 10;
            const QVariantMap payload{
                {"cessionario",
                 QVariantMap{{"provincia", province[n % 5]}, {"piva", QStringLiteral("IT%1").arg(n % 13)}}},
                {"righe", QVariantList{QVariantMap{{"descrizione", QStringLiteral("Servizio %1").arg(n % 9)},
                                                   {"quantita", 1 + n % 3},
                                                   {"prezzoUnitario", 10.0 * (n % 4)}}}},
                {"pagamento", QVariantMap{{"rate", QVariantList{QVariantMap{
                                                       {"scadenza", QDateTime(data.addDays(30 + n % 3), QTime(9, 0))},
                                                       {"importo", imponibile * 1.22}}}}}}};
            // Numbers go from 1 to 700 and come round again, so one number turns up in different
            // years: n = 0 and n = 700 are both number 1, the first on 1 January 2024 and the
            // second on 1 December 2025.
            QVariantMap r =
                registroTest(QString::number(n % 700 + 1), data, imponibile, n % 40 == 0 ? "TD04" : "TD01", payload);
            r.insert("pagata", n % 5 != 0);
            r.insert("clienteNome", QStringLiteral("Cliente %1").arg(n % 13));
            emesse << Doc{QStringLiteral("r%1").arg(n, 5, 10, QLatin1Char('0')), r};
            QVariantMap m = archivioTest(QString::number(n % 700 + 1), data, imponibile * 1.22, true);
            // Odd documents repeat the register's paid flag in the archive copy; even ones have no
            // flag there, so the reader must cope with a copy that doesn't say.
            if (n % 2)
                m.insert("pagata", n % 5 != 0);
            archivio << Doc{QStringLiteral("m%1").arg(n, 5, 10, QLatin1Char('0')), m};
        }
        // Received invoices, one every three days up to June 2026, a third of them paid. Four
        // amounts from 50 to 125 and seven suppliers again make ties likely.
        for (int n = 0; n < 300; ++n) {
            QVariantMap p =
                archivioTest(QStringLiteral("F%1").arg(n), QDate(2024, 1, 1).addDays(n * 3), 50 + n % 4 * 25, false);
            p.insert("pagata", n % 3 == 0);
            p.insert("controparteNome", QStringLiteral("Fornitore %1").arg(n % 7));
            archivio << Doc{QStringLiteral("p%1").arg(n, 5, 10, QLatin1Char('0')), p};
        }

        vt_test::PlatformFixture fx;
        situazioneTestScrivi(fx, "clienti_anagrafica", clienti);
        situazioneTestScrivi(fx, "fatture_emesse", emesse);
        situazioneTestScrivi(fx, "fatture", archivio);
        // One fixture serves the three years, as reading changes nothing. The lists in memory are
        // the same ones that were written, so a difference can come from the reading alone.
        for (int anno : {2024, 2025, 2026}) {
            const SituazioneData d = await(SituazioneService::instance().carica(anno));
            situazioneTestUguali(d, SituazioneService::aggrega(emesse, archivio, clienti, anno));
            // A failure inside the helper has ended just the helper. Without this check the loop
            // would go on to the next year; with it, the message names the year that differs.
            if (QTest::currentTestFailed())
                QFAIL(qPrintable(QStringLiteral("anno %1").arg(anno)));
        }
    }

    void anni()
    {
        // Years come from date values and from readable text, newest first. "boh" is no date and
        // is left out without an error, and 2026, passed as the current year, is there although no
        // document has it.
        const QList<int> a = SituazioneService::anniDa(
            {{"a", {{"data", QDateTime(QDate(2023, 5, 1), QTime(1, 0))}}}},
            {{"b", {{"data", QStringLiteral("2021-01-01")}}}, {"c", {{"data", QStringLiteral("boh")}}}}, 2026);
        QCOMPARE(a, (QList<int>{2026, 2023, 2021}));
    }

    // The year picker's years read from the store: one entry per year that
    // holds a dated register or archive record, plus the current year
    // (2026), whatever the records in between.
    void anniDalloStore_data()
    {
        QTest::addColumn<QVariantList>("dateRegistro"); // an invalid value: no `data` at all
        QTest::addColumn<QVariantList>("dateArchivio");
        QTest::addColumn<QList<int>>("anni");
        // Local date and time wrapped as a QVariant, so that it can stand in one list beside
        // texts, numbers and invalid values.
        const auto ora = [](int a, int m, int g, int h, int min) {
            return QVariant(QDateTime(QDate(a, m, g), QTime(h, min)));
        };
        QTest::newRow("no documents: the current year alone") << QVariantList{} << QVariantList{} << QList<int>{2026};
        QTest::newRow("a year with no documents between two is left out")
            << QVariantList{ora(2021, 3, 1, 10, 0), ora(2023, 7, 1, 10, 0)} << QVariantList{}
            << QList<int>{2026, 2023, 2021};
        QTest::newRow("many invoices of one year are one year")
            << QVariantList{ora(2022, 1, 1, 0, 0), ora(2022, 5, 1, 9, 0), ora(2022, 12, 31, 23, 59),
                            ora(2022, 8, 8, 8, 8)}
            << QVariantList{} << QList<int>{2026, 2022};
        // The two records are an hour apart and belong to different years. Read in UTC, in a zone
        // that differs from it, they could fall in the same year.
        QTest::newRow("half an hour either side of New Year, local time")
            << QVariantList{ora(2019, 12, 31, 23, 30), ora(2020, 1, 1, 0, 30)} << QVariantList{}
            << QList<int>{2026, 2020, 2019};
        // A year later than the current one is listed too, and ahead of it.
        QTest::newRow("years of the archive alone")
            << QVariantList{ora(2024, 2, 1, 10, 0)} << QVariantList{ora(2017, 6, 1, 10, 0), ora(2030, 1, 2, 10, 0)}
            << QList<int>{2030, 2026, 2024, 2017};
        QTest::newRow("dates held as text count, unreadable text does not")
            << QVariantList{QStringLiteral("2018-04-01"), QStringLiteral("boh")}
            << QVariantList{QStringLiteral("2016-01-01T00:30:00"), ora(2025, 1, 1, 10, 0)}
            << QList<int>{2026, 2025, 2018, 2016};
        // A date held as milliseconds or a bare 2014 gives no entry in the picker, although the
        // figures of a year do count an invoice dated in milliseconds, as storeComeAggregazione
        // shows.
        QTest::newRow("numbers and missing dates are no year")
            << QVariantList{QVariant(QDateTime(QDate(2015, 1, 1), QTime(12, 0)).toMSecsSinceEpoch()), QVariant(),
                            ora(2024, 1, 1, 10, 0)}
            << QVariantList{QVariant(), 2014} << QList<int>{2026, 2024};
        // Dates before 1970 are negative when counted in milliseconds from the epoch, so a search
        // for years mustn't start at zero.
        QTest::newRow("years before 1970 and far apart")
            << QVariantList{ora(1901, 5, 5, 10, 0), ora(1969, 12, 31, 23, 0), ora(2099, 1, 1, 0, 0)} << QVariantList{}
            << QList<int>{2099, 2026, 1969, 1901};
    }
    void anniDalloStore()
    {
        QFETCH(QVariantList, dateRegistro);
        QFETCH(QVariantList, dateArchivio);
        QFETCH(QList<int>, anni);
        vt_test::PlatformFixture fx;
        QList<Doc> emesse;
        QList<Doc> archivio;
        // Takes the record by value and returns the changed copy. An invalid value removes the key
        // altogether, which isn't the same as storing an empty date.
        const auto conData = [](QVariantMap m, const QVariant &data) {
            if (data.isValid())
                m.insert("data", data);
            else
                m.remove("data");
            return m;
        };
        for (qsizetype i = 0; i < dateRegistro.size(); ++i) {
            // The date of 2026 passed to the record builder is a filler: conData replaces or
            // removes it. The list keeps what was stored, for the comparison at the end.
            emesse << Doc{QStringLiteral("r%1").arg(i),
                          conData(registroTest(QString::number(i + 1), QDate(2026, 1, 1), 100), dateRegistro.at(i))};
            fx.store.put("users/" + fx.uid + "/fatture_emesse/" + emesse.last().id, emesse.last().dati);
        }
        for (qsizetype i = 0; i < dateArchivio.size(); ++i) {
            archivio << Doc{
                QStringLiteral("a%1").arg(i),
                conData(archivioTest(QStringLiteral("A%1").arg(i), QDate(2026, 1, 1), 50, false), dateArchivio.at(i))};
            fx.store.put("users/" + fx.uid + "/fatture/" + archivio.last().id, archivio.last().dati);
        }
        // The current year comes from the clock here, while the pure function below gets it as an
        // argument. Both have to give the row's list.
        QCOMPARE(await(SituazioneService::instance().anniDisponibili()), anni);
        // The same as every document's dates would give.
        QCOMPARE(anni, SituazioneService::anniDa(emesse, archivio, 2026));
    }

    void letturaDalloStore()
    {
        vt_test::PlatformFixture fx;
        fx.store.put("users/" + fx.uid + "/fatture_emesse/r1", registroTest("1", QDate(2026, 2, 1), 100));
        // Received, unpaid and dated 2024: it must show among the open debts of 2026, and its year
        // must be in the picker.
        fx.store.put("users/" + fx.uid + "/fatture/a1", archivioTest("9", QDate(2024, 2, 1), 50, false));
        const SituazioneData d = await(SituazioneService::instance().carica(2026));
        QCOMPARE(d.fatturato, 100.0);
        QCOMPARE(d.debitiAperti.size(), 1);
        const QList<int> anni = await(SituazioneService::instance().anniDisponibili());
        QCOMPARE(anni, (QList<int>{2026, 2024}));
        // With nobody signed in the reader gives the empty result, recognised by its lack of
        // quarters, and doesn't throw.
        fx.signOut();
        QVERIFY(await(SituazioneService::instance().carica(2026)).trimestri.isEmpty());
    }

    // The store's path gives the pure aggregation's figures on the records a
    // reader could get wrong: invoices an hour either side of New Year in
    // local time, dates stored as text, as milliseconds or not at all, an
    // invoice in the register and in the archive, and a credit note.
    void storeComeAggregazione_data()
    {
        QTest::addColumn<int>("anno");
        QTest::newRow("year of the 1 January invoice") << 2026;
        QTest::newRow("year of the 31 December invoice") << 2025;
        // A record with no date is counted in 1970, so its amounts stay out of the real years.
        QTest::newRow("year of the undated records") << 1970;
    }
    void storeComeAggregazione()
    {
        QFETCH(int, anno);
        QVariantMap fineAnno = registroTest("10", QDate(2025, 12, 31), 100);
        // Half an hour before midnight, local time. Its counterpart below is half an hour after: a
        // reader that set its limits in UTC could put one of them in the wrong year.
        fineAnno.insert("data", QDateTime(QDate(2025, 12, 31), QTime(23, 30)));
        QVariantMap inizioAnno = registroTest("11", QDate(2026, 1, 1), 200);
        inizioAnno.insert("data", QDateTime(QDate(2026, 1, 1), QTime(0, 30)));
        QVariantMap testo = registroTest("12", QDate(2026, 1, 1), 300);
        testo.insert("data", QStringLiteral("2026-01-01"));
        QVariantMap millisecondi = registroTest("13", QDate(2026, 1, 1), 400);
        // The date as a plain number. A store query that compares dates with dates doesn't find
        // such a record, so the reader must reach it some other way.
        millisecondi.insert("data", QDateTime(QDate(2026, 1, 1), QTime(0, 15)).toMSecsSinceEpoch());
        QVariantMap senzaData = registroTest("14", QDate(2026, 1, 1), 500);
        senzaData.remove("data");
        const QVariantMap nota = registroTest("15", QDate(2026, 1, 1), 50, QStringLiteral("TD04"));
        // The archive's copy of number 11, with the same date and the same gross amount, 200 x
        // 1.22 = 244.
        QVariantMap specchio = archivioTest("11", QDate(2026, 1, 1), 244, true);
        specchio.insert("data", QDateTime(QDate(2026, 1, 1), QTime(0, 30)));
        QVariantMap ricevutaFine = archivioTest("R1", QDate(2025, 12, 31), 61, false);
        ricevutaFine.insert("data", QDateTime(QDate(2025, 12, 31), QTime(23, 30)));
        QVariantMap ricevutaTesto = archivioTest("R2", QDate(2026, 1, 1), 122, false);
        ricevutaTesto.insert("data", QStringLiteral("2026-01-01T00:30:00"));
        QVariantMap ricevutaSenzaData = archivioTest("R3", QDate(2026, 1, 1), 244, false);
        ricevutaSenzaData.remove("data");
        const QList<Doc> emesse{{"e1", fineAnno},     {"e2", inizioAnno}, {"e3", testo},
                                {"e4", millisecondi}, {"e5", senzaData},  {"e6", nota}};
        const QList<Doc> archivio{
            {"a1", specchio}, {"a2", ricevutaFine}, {"a3", ricevutaTesto}, {"a4", ricevutaSenzaData}};

        vt_test::PlatformFixture fx;
        for (const Doc &d : emesse)
            fx.store.put("users/" + fx.uid + "/fatture_emesse/" + d.id, d.dati);
        for (const Doc &d : archivio)
            fx.store.put("users/" + fx.uid + "/fatture/" + d.id, d.dati);
        // The expected result comes from the same records in memory. The fixed figures further
        // down make sure that the two paths aren't simply wrong in the same way.
        const SituazioneData atteso = SituazioneService::aggrega(emesse, archivio, {}, anno);
        const SituazioneData d = await(SituazioneService::instance().carica(anno));
        QCOMPARE(d.nEmesse, atteso.nEmesse);
        QCOMPARE(d.nRicevute, atteso.nRicevute);
        QCOMPARE(d.fatturato, atteso.fatturato);
        QCOMPARE(d.costi, atteso.costi);
        QCOMPARE(d.ivaVendite, atteso.ivaVendite);
        QCOMPARE(d.crediti, atteso.crediti);
        QCOMPARE(d.debiti, atteso.debiti);
        QCOMPARE(d.creditiAperti.size(), atteso.creditiAperti.size());
        for (int t = 0; t < 4; ++t)
            for (int m = 0; m < 3; ++m) {
                QCOMPARE(d.trimestri[t].mesi[m].fatturato, atteso.trimestri[t].mesi[m].fatturato);
                QCOMPARE(d.trimestri[t].mesi[m].noteCredito, atteso.trimestri[t].mesi[m].noteCredito);
                QCOMPARE(d.trimestri[t].mesi[m].costi, atteso.trimestri[t].mesi[m].costi);
            }
        // The figures themselves: the mirror of number 11 is counted once.
        if (anno == 2026) {
            // 200 + 300 + 400 less the note of 50 makes 850, and the note isn't in the count of 3.
            // The received invoice is R2, whose date is text.
            QCOMPARE(d.nEmesse, 3); // 11, 12 (text), 13 (milliseconds)
            QCOMPARE(d.fatturato, 200.0 + 300.0 + 400.0 - 50.0);
            QCOMPARE(d.nRicevute, 1);
        } else if (anno == 2025) {
            // Just number 10 and the received R1, both dated half an hour before the new year.
            QCOMPARE(d.nEmesse, 1);
            QCOMPARE(d.fatturato, 100.0);
            QCOMPARE(d.nRicevute, 1);
        } else {
            // The undated pair: number 14 with its 500, and the received R3.
            QCOMPARE(d.nEmesse, 1);
            QCOMPARE(d.fatturato, 500.0);
            QCOMPARE(d.nRicevute, 1);
        }
        QCOMPARE(await(SituazioneService::instance().anniDisponibili()),
                 SituazioneService::anniDa(emesse, archivio, 2026));
    }

    // ---- forecast ------------------------------------------------------------

    void previsioni_data()
    {
        // `modo` says what happens to overdue items: 0 puts them in the current month, 1 spreads
        // them over six months, 2 leaves them out.
        QTest::addColumn<int>("modo");
        QTest::addColumn<QList<double>>("entrate"); // first seven months
        // 600 is overdue and 100 falls due in May. Together they make 700 in the first month;
        // spread, 600 / 6 = 100 a month, so 100 + 100 = 200 and then five times 100; left out,
        // just the 100 remains.
        QTest::newRow("scadute nel mese corrente") << 0 << QList<double>{700, 0, 0, 0, 0, 0, 0};
        QTest::newRow("scadute su sei mesi") << 1 << QList<double>{200, 100, 100, 100, 100, 100, 0};
        QTest::newRow("scadute escluse") << 2 << QList<double>{100, 0, 0, 0, 0, 0, 0};
    }
    void previsioni()
    {
        QFETCH(int, modo);
        QFETCH(QList<double>, entrate);
        SituazioneData d;
        ScadenzaFattura scaduta;
        scaduta.importo = 600;
        scaduta.importoNoto = true;
        scaduta.scadenza = situazioneTestData(2026, 4, 30);
        // The copies keep importoNoto = true from the first item; amount and date are what
        // changes.
        ScadenzaFattura meseCorrente = scaduta;
        meseCorrente.importo = 100;
        meseCorrente.scadenza = situazioneTestData(2026, 5, 2); // earlier this month: not overdue
        ScadenzaFattura lontana = scaduta;
        lontana.importo = 50;
        // Beyond the twelve months, which run from May 2026 to April 2027. It isn't dropped: the
        // last month takes it, hence the 50 checked at index 11.
        lontana.scadenza = situazioneTestData(2027, 7, 1); // 14 months ahead
        ScadenzaFattura epoca = scaduta;
        epoca.importo = 0; // nothing left: no effect
        epoca.scadenza = ScadenzaFattura::dataIgnota();
        d.creditiAperti = {scaduta, meseCorrente, lontana, epoca};
        const auto mesi = SituazioneScreen::_buildPrevisioni(d, modo, 1000, QDate(2026, 5, 15));
        QCOMPARE(mesi.size(), 12);
        for (int i = 0; i < 7; ++i)
            QVERIFY2(qAbs(mesi[i].entrate - entrate[i]) < 1e-9, qPrintable(QString::number(i)));
        QCOMPARE(mesi[11].entrate, 50.0);
        // The starting balance plus whatever comes in: 1000 + 100 + 50 = 1150, or 1750 in the two
        // modes that count the overdue 600.
        const double atteso = 1000 + 100 + 50 + (modo == 2 ? 0 : 600);
        QVERIFY(qAbs(mesi[11].saldo - atteso) < 1e-9);
        QCOMPARE(mesi[0].etichetta, QStringLiteral("mag"));
    }

    void previsioniDataEpocaScaduta()
    {
        SituazioneData d;
        ScadenzaFattura s;
        s.importo = 80;
        s.importoNoto = true;
        // An unknown due date counts as overdue: the 80 goes into the current month in mode 0 and
        // disappears in mode 2.
        s.scadenza = ScadenzaFattura::dataIgnota();
        d.debitiAperti = {s};
        QCOMPARE(SituazioneScreen::_buildPrevisioni(d, 0, 0, QDate(2026, 5, 1))[0].uscite, 80.0);
        QCOMPARE(SituazioneScreen::_buildPrevisioni(d, 2, 0, QDate(2026, 5, 1))[0].uscite, 0.0);
    }

    void etichetteDaNovembre()
    {
        // Starting in November, the months have to run over the end of the year and on to October.
        const auto mesi = SituazioneScreen::_buildPrevisioni({}, 2, 0, QDate(2026, 11, 20));
        QStringList e;
        for (const auto &m : mesi)
            e << m.etichetta;
        QCOMPARE(e.join(' '), QStringLiteral("nov dic gen feb mar apr mag giu lug ago set ott"));
        // With nothing coming in or going out the maximum is 1 and not 0, which keeps a division
        // by it defined.
        QCOMPARE(SituazioneScreen::massimoBarre(mesi), 1.0);
    }

    void saldoLetto_data()
    {
        // -1 marks a text that must be refused, so a real balance of -1 can't be a row of this
        // table.
        QTest::addColumn<QString>("testo");
        QTest::addColumn<double>("valore"); // -1: not read
        // With a comma present the dot groups thousands; in the next row the dot is followed by
        // two digits and marks the decimals. An empty field reads as zero, but a lone minus or two
        // commas are refused.
        QTest::newRow("italiano") << "1.500,50" << 1500.5;
        QTest::newRow("punto decimale") << "1500.50" << 1500.5;
        QTest::newRow("vuoto") << "" << 0.0;
        QTest::newRow("negativo") << "-250" << -250.0;
        QTest::newRow("solo meno") << "-" << -1.0;
        QTest::newRow("ambiguo") << "1,2,3" << -1.0;
    }
    void saldoLetto()
    {
        QFETCH(QString, testo);
        QFETCH(double, valore);
        const auto v = SituazioneScreen::leggiSaldo(testo);
        if (valore == -1.0)
            QVERIFY(!v);
        else
            QCOMPARE(v.value_or(-99), valore);
    }

    // ---- map ---------------------------------------------------------------------

    void puntiERaggi()
    {
        QCOMPARE(SituazioneScreen::numeroProvince(), 107);
        // The code is matched whatever its case and the label stays as it was given. "N/D" and
        // "XX" aren't provinces with a place on the map, so they give no point.
        const auto uno = SituazioneScreen::puntiMappa({{"mi", 3, 500}, {"N/D", 2, 900}, {"XX", 1, 10}});
        QCOMPARE(uno.size(), 1);
        QCOMPARE(uno[0].label, QStringLiteral("mi"));
        // The radius is the square root of the share of the largest total, times 26, plus 6: the
        // full share gives 32, and a quarter gives 0.5 x 26 + 6 = 19. With a maximum of zero the
        // result is 6, without a division by zero.
        QCOMPARE(SituazioneScreen::raggioBolla(500, 500), 32.0);
        QCOMPARE(SituazioneScreen::raggioBolla(0, 0), 6.0);
        QCOMPARE(SituazioneScreen::raggioBolla(125, 500), std::sqrt(0.25) * 26 + 6);
    }

    // Declared here and defined further down, after the tile server that one of them needs. Qt
    // Test finds slots by name: one ending in _data supplies the rows for the slot of the same
    // name without it.
    void documentiAMigliaia();
    void mappaConTileLocali();
    void schermataTab();
    void saldoInizialeDiOgniAccount();
    void saldoDellaVersionePrecedente_data();
    void saldoDellaVersionePrecedente();
    void etichetteDelleTabIntere_data();
    void etichetteDelleTabIntere();

private:
    // Owned by the class: made in initTestCase and deleted in cleanupTestCase.
    ManualClock *m_clock = nullptr;
};

// A tile server on loopback: answers a 256-px PNG with a one-hour cache
// lifetime, a 404 for y = 404 and a broken PNG for y = 500; for y = 200 a
// reply that announces 200 MB, for y = 201 one of unknown length, each
// sending 2 MB and then holding the connection open; remembers the
// User-Agent of each request.
class TileServerTest : public QTcpServer {
public:
    TileServerTest()
    {
        // The picture is encoded once, through a buffer that writes into m_png, and the same bytes
        // are sent for each good tile.
        QImage img(256, 256, QImage::Format_RGB32);
        img.fill(QColor(20, 20, 40));
        QBuffer b(&m_png);
        b.open(QIODevice::WriteOnly);
        img.save(&b, "PNG");
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several waiting connections, so they are
            // taken until none is left.
            while (QTcpSocket *s = nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [this, s] { rispondi(s); });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        // No port is given, so the system picks a free one; the test reads it from serverPort() to
        // build its URLs.
        listen(QHostAddress::LocalHost);
    }
    // Counts complete requests, so a tile that came from the cache leaves it unchanged.
    int richieste = 0;
    QStringList userAgent;

private:
    void rispondi(QTcpSocket *s)
    {
        // A request may arrive in pieces, so the bytes are gathered per socket until the blank
        // line that ends the headers.
        m_buffer[s] += s->readAll();
        const QByteArray req = m_buffer[s];
        if (!req.contains("\r\n\r\n"))
            return;
        // Emptied before the answer, so that another request on the same connection starts afresh.
        // `req` is a copy and stays usable.
        m_buffer.remove(s);
        ++richieste;
        // Header names don't depend on case, hence toLower(). 11 is the length of "user-agent:",
        // and trimmed() takes off the space after it and the carriage return at the end.
        for (const QByteArray &riga : req.split('\n'))
            if (riga.toLower().startsWith("user-agent:"))
                userAgent << QString::fromLatin1(riga.mid(11).trimmed());
        // The second word of a request line such as "GET /a/5/17/11.png HTTP/1.1". The last part
        // of the path chooses the answer.
        const QByteArray path = req.split(' ').value(1);
        QByteArray corpo = m_png;
        QByteArray stato = "200 OK";
        if (path.endsWith("/404.png")) {
            stato = "404 Not Found";
            corpo = "no";
        } else if (path.endsWith("/500.png")) {
            // The status is good and the start is that of a PNG, so the failure has to be noticed
            // when the picture is decoded and not in the reply's status.
            corpo = "\x89PNG\r\n\x1a\nrotto";
        } else if (path.endsWith("/200.png") || path.endsWith("/201.png")) {
            // The announced length lets a reader refuse at once. With no length, it can find out
            // just by counting what arrives.
            const QByteArray lunghezza = path.endsWith("/200.png")
                                             ? "Content-Length: " + QByteArray::number(200 * 1024 * 1024) + "\r\n"
                                             : QByteArray();
            s->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n" + lunghezza + "\r\n" + m_png +
                     QByteArray(2 * 1024 * 1024, 'x'));
            // Returns without closing: a map that waited for the end of the reply would wait until
            // the test's time ran out.
            return;
        }
        s->write("HTTP/1.1 " + stato +
                 "\r\nContent-Type: image/png\r\nCache-Control: max-age=3600\r\nContent-Length: " +
                 QByteArray::number(corpo.size()) + "\r\n\r\n" + corpo);
        s->flush();
    }
    QByteArray m_png;
    QHash<QTcpSocket *, QByteArray> m_buffer;
};

void SituazioneTest::mappaConTileLocali()
{
    // {s} becomes "a" and {r} becomes nothing, while zoom, column and row fill the rest.
    QCOMPARE(MappaGeo::urlTile(QStringLiteral("https://{s}.x.test/dark_all/{z}/{x}/{y}{r}.png"), 5, 17, 11),
             QStringLiteral("https://a.x.test/dark_all/5/17/11.png"));
    TileServerTest server;
    const QString modello =
        QStringLiteral("http://127.0.0.1:%1/{s}/dark_all/{z}/{x}/{y}{r}.png").arg(server.serverPort());
    // One bubble has a label and the other none, which is why two bubbles and one label are
    // expected in each later load.
    const QList<MappaGeo::Bolla> bolle{{45.46, 9.19, 32, QStringLiteral("MI")}, {41.9, 12.5, 10, {}}};

    struct Esito {
        bool finite = false; // every awaited tile arrived or failed in time
        QList<bool> cache;
        int bolle = 0;
        int etichette = 0;
        int fallite = 0;
    };
    // Loads a fresh map from a template and waits until `attese` tiles have arrived or failed, for
    // ten seconds at most. The spies are set before the first grab(), since painting is what sends
    // the requests. The second grab() paints again with the tiles in place, and the counters are
    // read after it. With `attese` at zero there is nothing to wait for.
    const auto carica = [&](const QString &m, int attese) -> Esito {
        auto *mappa = new MappaGeo;
        mappa->setModelloTile(m);
        mappa->setUserAgent(QStringLiteral("VantoroMappa/test (it.vantoro.app)"));
        mappa->resize(256, 256);
        mappa->setBolle(bolle);
        mappa->adattaA(46.0, 9.0, 45.0, 10.0, 24);
        QSignalSpy ok(mappa, &MappaGeo::tileArrivata);
        QSignalSpy ko(mappa, &MappaGeo::tileFallita);
        mappa->grab(); // paints: asks for the tiles in view
        Esito e;
        e.finite = QTest::qWaitFor([&] { return ok.size() + ko.size() >= attese; }, 10000);
        mappa->grab();
        e.bolle = mappa->bolleDisegnate();
        e.etichette = mappa->etichetteDisegnate();
        e.fallite = mappa->tileFallite();
        // The signal's first argument says whether the tile came from the cache.
        for (const auto &a : ok)
            e.cache << a.at(0).toBool();
        delete mappa;
        return e;
    };
    // The first load is done by hand, without setUserAgent, so the default from BuildSettings is
    // what the server sees. It also fills the disk cache, so it has to come before the load that
    // expects no requests.
    auto *prova = new MappaGeo;
    prova->resize(256, 256);
    prova->adattaA(46.0, 9.0, 45.0, 10.0, 24);
    prova->setModelloTile(modello);
    QSignalSpy conta(prova, &MappaGeo::tileArrivata);
    prova->grab();
    // The paint asks for every tile in view at once: one reply each.
    const int chieste = int(prova->findChildren<QNetworkReply *>().size());
    QTRY_COMPARE_WITH_TIMEOUT(int(conta.size()), chieste, 10000);
    const int tile = int(conta.size());
    delete prova;
    QVERIFY(tile >= 1);
    QVERIFY(server.richieste >= tile);
    QVERIFY(!server.userAgent.isEmpty());
    // The round trip through Latin-1 gives the text as the server decodes it, with characters
    // outside that set already replaced.
    QCOMPARE(server.userAgent.first(), QString(QString::fromLatin1(BuildSettings::mapUserAgent().toLatin1())));

    // Second load: every tile from the disk cache, no request.
    const int prima = server.richieste;
    // Another widget with the same size, area and template asks for the same URLs, so the cache
    // has to outlast the map that filled it.
    const Esito seconda = carica(modello, tile);
    QVERIFY(seconda.finite);
    QCOMPARE(server.richieste, prima);
    QCOMPARE(seconda.cache.size(), tile);
    QVERIFY(!seconda.cache.contains(false));
    QCOMPARE(seconda.bolle, 2);
    QCOMPARE(seconda.etichette, 1);
    // No request was made in the second load, so this is still the last header of the first one.
    QVERIFY(server.userAgent.last().startsWith(QStringLiteral("Vantoro")));

    // A 404, a broken PNG, and replies larger than a tile (refused while
    // they arrive, not after the whole of them): no tiles, bubbles still drawn.
    const QString rotti404 = QStringLiteral("http://127.0.0.1:%1/{s}/{z}/{x}/404.png").arg(server.serverPort());
    const QString rotti500 = QStringLiteral("http://127.0.0.1:%1/{s}/{z}/{x}/500.png").arg(server.serverPort());
    const QString enorme = QStringLiteral("http://127.0.0.1:%1/{s}/{z}/{x}/200.png").arg(server.serverPort());
    const QString senzaFine = QStringLiteral("http://127.0.0.1:%1/{s}/{z}/{x}/201.png").arg(server.serverPort());
    // These paths differ from the good ones, so the cache can't answer for them. The size and area
    // are the same, hence as many failures as there were tiles; the empty template asks for
    // nothing and has none.
    for (const QString &m : {rotti404, rotti500, enorme, senzaFine, QString()}) {
        const Esito e = carica(m, m.isEmpty() ? 0 : tile);
        QVERIFY(e.finite);
        QVERIFY(e.cache.isEmpty());
        QCOMPARE(e.fallite, m.isEmpty() ? 0 : tile);
        QCOMPARE(e.bolle, 2);
        QCOMPARE(e.etichette, 1);
    }
}

// The count of the year's invoices groups its thousands, as every count.
void SituazioneTest::documentiAMigliaia()
{
    vt_test::PlatformFixture fx;
    QList<Doc> emesse;
    // Ten thousandths would do no good in small numbers: 1234 is past a thousand, so the dot must
    // show. The dates cover the twelve months of 2026, the year of the fixed clock.
    for (int i = 0; i < 1234; ++i)
        emesse << Doc{QStringLiteral("r%1").arg(i),
                      registroTest(QString::number(i + 1), QDate(2026, 1 + i % 12, 3), 10)};
    QList<Doc> ricevute;
    for (int i = 0; i < 7; ++i)
        ricevute << Doc{QStringLiteral("p%1").arg(i),
                        archivioTest(QStringLiteral("F%1").arg(i), QDate(2026, 2, 1), 20, false)};
    situazioneTestScrivi(fx, "fatture_emesse", emesse);
    situazioneTestScrivi(fx, "fatture", ricevute);
    SituazioneScreen s;
    s.resize(1200, 900);
    s.show();
    QLabel *valore = nullptr;
    // The data arrive after show(), so the label is looked for again and again until it exists.
    // The extra parentheses mark the assignment as intended.
    QTRY_VERIFY((valore = s.findChild<QLabel *>(QStringLiteral("kpiDocumentiValore"))));
    // Two counts with a slash between them read as a date: the total, then each named.
    QCOMPARE(valore->text(), QStringLiteral("1.241"));
    QStringList testi;
    for (const QLabel *l : s.findChild<QWidget *>(QStringLiteral("kpiDocumenti"))->findChildren<QLabel *>())
        testi << l->text();
    QVERIFY2(testi.contains(QStringLiteral("1.234 emessi · 7 ricevuti")), qPrintable(testi.join(" | ")));
}

void SituazioneTest::schermataTab()
{
    vt_test::PlatformFixture fx;
    const QString base = "users/" + fx.uid + "/fatture_emesse/";
    // One invoice for each of thirty provinces, with amounts from 100 to 129, so there are more
    // provinces than the list shows rows and more bubbles than labels.
    for (int i = 0; i < 30; ++i) {
        static const char *const codici[] = {"MI", "RM", "TO", "NA", "BO", "FI", "GE", "VE", "BA", "PA",
                                             "CT", "PD", "VR", "BS", "BG", "MO", "PR", "RE", "PI", "LU",
                                             "AN", "PG", "CA", "SS", "TN", "BZ", "UD", "TS", "CO", "VA"};
        QVariantMap payload{{"cessionario", QVariantMap{{"provincia", QString::fromLatin1(codici[i])}}}};
        fx.store.put(base + QString::number(i),
                     registroTest(QString::number(i + 1), QDate(2026, 1 + i % 12, 3), 100 + i, "TD01", payload));
    }
    // The key belongs to the signed-in account, so the fixture must come first, and the value must
    // be in place before the screen that reads it is built.
    Platform::preferences().setDouble(*preferenze_utente::chiaveUtente(preferenze_utente::kSaldoIniziale), 1500.5);
    SituazioneScreen s;
    s.resize(1200, 900);
    s.show();
    QTRY_VERIFY(s.findChild<QWidget *>(QStringLiteral("situazioneContenuto0")));
    // The content of a tab is waited for after the click, then grab() makes it paint, so that
    // drawing code runs for each of the seven.
    for (int t = 0; t < 7; ++t) {
        auto *chip = s.findChild<QAbstractButton *>(QStringLiteral("situazioneTab%1").arg(t));
        QVERIFY(chip);
        chip->click();
        QTRY_VERIFY(s.findChild<QWidget *>(QStringLiteral("situazioneContenuto%1").arg(t)));
        s.grab();
    }
    // Place tab: 25 province rows of 30, 30 bubbles, 6 labels.
    s.findChild<QAbstractButton *>(QStringLiteral("situazioneTab3"))->click();
    QTRY_VERIFY(s.findChild<QWidget *>(QStringLiteral("situazioneProvince")));
    QCOMPARE(s.findChild<QWidget *>(QStringLiteral("situazioneProvince"))->property("righe").toInt(), 25);
    auto *mappa = s.findChild<MappaGeo *>();
    QVERIFY(mappa);
    // The counters describe the last paint, so the map is painted before they are read.
    mappa->grab();
    QCOMPARE(mappa->bolleDisegnate(), 30);
    QCOMPARE(mappa->etichetteDisegnate(), 6);

    // Forecast: the stored balance shows with a comma; bad text keeps it.
    s.findChild<QAbstractButton *>(QStringLiteral("situazioneTab2"))->click();
    QLineEdit *campo = nullptr;
    QTRY_VERIFY((campo = s.findChild<QLineEdit *>(QStringLiteral("situazioneSaldo"))));
    QCOMPARE(campo->text(), QStringLiteral("1500,50"));
    campo->setText(QStringLiteral("1,2,3"));
    // setText() doesn't emit textEdited, which a person's typing would, so the signal is sent by
    // hand, followed by the return key.
    emit campo->textEdited(campo->text());
    emit campo->returnPressed();
    QTRY_VERIFY(s.findChild<QWidget *>(QStringLiteral("situazioneSaldoErrore")));
    QCOMPARE(s.saldoIniziale(), 1500.5);
    // The field is looked up again because showing the error may have built the tab's content
    // anew, and the old pointer would then be no good. The refused text stays in it, to be
    // corrected.
    QTRY_VERIFY((campo = s.findChild<QLineEdit *>(QStringLiteral("situazioneSaldo"))));
    QCOMPARE(campo->text(), QStringLiteral("1,2,3"));
    // A dot followed by three digits groups thousands: this is two thousand, not two.
    campo->setText(QStringLiteral("2.000"));
    emit campo->textEdited(campo->text());
    emit campo->returnPressed();
    QCOMPARE(s.saldoIniziale(), 2000.0);
    // The accepted balance must be in the preferences under this account's key, not just in the
    // screen.
    QCOMPARE(Platform::preferences()
                 .getDouble(preferenze_utente::chiave(fx.uid, preferenze_utente::kSaldoIniziale))
                 .value_or(0),
             2000.0);
}

// Whatever the width, every tab shows its whole label inside the screen
// (the row wraps rather than cutting "Crediti / Debiti" to "Cr…").
// Two accounts on one data folder: each forecast starts from its own
// balance, the value an older version kept for the machine goes to the
// account that opens the screen while it is the only one, and a deleted
// account leaves none.
void SituazioneTest::saldoInizialeDiOgniAccount()
{
    vt_test::PlatformFixture fx;
    // Kept aside now, because other accounts sign in below and this id is still needed once its
    // account is gone.
    const QString primo = fx.uid;
    // Builds a screen for whoever is signed in, reads its balance and closes it, so that each call
    // loads the value again.
    const auto saldoMostrato = [] {
        SituazioneScreen s;
        return s.saldoIniziale();
    };
    // The bare name, without an account: the form in which a value kept for the whole machine is
    // stored.
    Platform::preferences().setDouble(preferenze_utente::kSaldoIniziale, 98765.43);
    QCOMPARE(saldoMostrato(), 98765.43);
    // A second kind of preference goes the same way, so that the test covers more than the
    // balance.
    vt_test::await(OnboardingService::instance().segnaFatturazioneGuidata());

    const QString secondo = fx.signIn(QStringLiteral("seconda@vantoro.it"), QStringLiteral("password-seconda"));
    QVERIFY(secondo != primo);
    // The machine's value has already gone to the first account, so the second starts from zero,
    // and the guide counts as not seen.
    QCOMPARE(saldoMostrato(), 0.0);
    QVERIFY(!vt_test::await(OnboardingService::instance().fatturazioneGuidataVista()));
    Platform::preferences().setDouble(*preferenze_utente::chiaveUtente(preferenze_utente::kSaldoIniziale), 1200.0);

    // Back to the first account: what the second one stored must not have touched its balance or
    // its flag.
    fx.signIn(fx.options.email, fx.options.password);
    QCOMPARE(saldoMostrato(), 98765.43);
    QVERIFY(vt_test::await(OnboardingService::instance().fatturazioneGuidataVista()));
    vt_test::await(AuthService::instance().deleteAccount());
    // After the deletion neither the account's keys nor the bare ones may be left, for the whole
    // list of preference names. A bare one left behind could pass to whoever signs in next.
    for (const QString &nome : preferenze_utente::kTutte) {
        QVERIFY(!Platform::preferences().contains(preferenze_utente::chiave(primo, nome)));
        QVERIFY(!Platform::preferences().contains(nome));
    }

    // The deletion must leave the other account's balance alone.
    fx.signIn(QStringLiteral("seconda@vantoro.it"), QStringLiteral("password-seconda"));
    QCOMPARE(saldoMostrato(), 1200.0);
    // A new account on the same computer starts from nothing.
    fx.signIn(QStringLiteral("terza@vantoro.it"), QStringLiteral("password-terza"));
    QCOMPARE(saldoMostrato(), 0.0);
}

// The machine's value of an older version goes to the account that opens
// the screen only when it is the one account that has ever signed in here;
// with two, it is nobody's, whoever opens the screen first.
void SituazioneTest::saldoDellaVersionePrecedente_data()
{
    QTest::addColumn<bool>("dueAccount");
    QTest::addColumn<double>("atteso");
    QTest::newRow("the only account") << false << 55555.55;
    QTest::newRow("two accounts") << true << 0.0;
}

void SituazioneTest::saldoDellaVersionePrecedente()
{
    QFETCH(bool, dueAccount);
    QFETCH(double, atteso);
    vt_test::PlatformFixture fx;
    // The second account signs in and the first comes back, so the same account opens the screen
    // in both rows. How many have signed in here is the one difference.
    if (dueAccount) {
        fx.signIn(QStringLiteral("commercialista@vantoro.it"), QStringLiteral("password-seconda"));
        fx.signIn(fx.options.email, fx.options.password);
    }
    Platform::preferences().setDouble(preferenze_utente::kSaldoIniziale, 55555.55);
    {
        // The screen sits in a block of its own, so it is closed before the preferences are read
        // and before another account signs in.
        SituazioneScreen s;
        QCOMPARE(s.saldoIniziale(), atteso);
    }
    // The bare value goes in both cases: handed over to the only account, or dropped when there
    // are two.
    QVERIFY(!Platform::preferences().contains(preferenze_utente::kSaldoIniziale));
    if (dueAccount) {
        // The other account must not get it either, even though it opens the screen later.
        fx.signIn(QStringLiteral("commercialista@vantoro.it"), QStringLiteral("password-seconda"));
        SituazioneScreen s;
        QCOMPARE(s.saldoIniziale(), 0.0);
    }
}

void SituazioneTest::etichetteDelleTabIntere_data()
{
    // The width of the whole screen in pixels. The narrower it is, the more rows the tabs need.
    QTest::addColumn<int>("larghezza");
    QTest::newRow("colonna della finestra di partenza") << 1020;
    QTest::newRow("finestra stretta") << 640;
    QTest::newRow("finestra minima") << 380;
}

void SituazioneTest::etichetteDelleTabIntere()
{
    QFETCH(int, larghezza);
    vt_test::PlatformFixture fx;
    SituazioneScreen s;
    s.resize(larghezza, 800);
    s.show();
    QTRY_VERIFY(s.findChild<QWidget *>(QStringLiteral("situazioneContenuto0")));
    for (int t = 0; t < 7; ++t) {
        auto *chip = s.findChild<QAbstractButton *>(QStringLiteral("situazioneTab%1").arg(t));
        QVERIFY(chip);
        QVERIFY2(chip->isVisible(), qPrintable(chip->text()));
        // sizeHint() is the width the button needs for its whole label, so a narrower button would
        // have to cut the text.
        QVERIFY2(chip->width() >= chip->sizeHint().width(), qPrintable(chip->text()));
        // A button's position is relative to its parent, so it is mapped to the screen before it
        // is compared with the screen's area. This catches a tab that is wide enough but runs past
        // the edge.
        const QRect dove(chip->mapTo(&s, QPoint(0, 0)), chip->size());
        QVERIFY2(QRect(QPoint(0, 0), s.size()).contains(dove), qPrintable(chip->text()));
    }
}

VT_TEST(SituazioneTest)
#include "tst_situazione.moc"
