// The cash-journal service on the embedded store: a year loaded from every
// source, opening balances saved twice with awkward keys, the proposal
// from last year, loads that fail or wait past their time, and writes of
// manual movements.
#include "ambiente_prima_nota.h"
#include "test_registry.h"

#include "services/cassa/incassi_service.h"
#include "services/cassa/pagate_registro.h"
#include "services/cassa/prima_nota_service.h"
#include "services/cassa/prima_nota_vista.h"
#include "services/fatture/fatture_service.h"

#include "store/fault_injecting_store.h"

using prima_nota_test::Ambiente;
using prima_nota_test::Corsa;
using prima_nota_test::il;
using prima_nota_test::incassoSalvato;
using prima_nota_test::movimentoSalvato;

namespace {

// PrimaNotaService is reached through instance(), so the tests here talk to the same object. What
// separates one test from the next is the Ambiente and the reset done in init(), not a new
// service.
PrimaNotaService &servizioPrimaNota()
{
    return PrimaNotaService::instance();
}

// Stored documents by their path under the user.
using DocumentiSalvati = QList<std::pair<QString, QVariantMap>>;

// Keeps the order in which carica() returned the rows, so a comparison with the result checks the
// sorting as well as the selection. The expected ids show where a row came from: a manual movement
// keeps its document id, a payment gets inc_, an invoice fat_, an F24 form f24_, and a partial
// payment also ends with its index.
QStringList idRighe(const QList<MovimentoPrimaNota> &righe)
{
    QStringList out;
    for (const auto &m : righe)
        out << m.id;
    return out;
}

} // namespace

// Each test writes documents under the user with a->put, asks the service for a year and compares
// what comes back. Qt Test pairs a slot with the slot of the same name ending in _data and runs it
// once per row, so the two names must change together.
class ServizioPrimaNotaTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Ambiente> a;

private slots:
    // Qt Test calls this before each test function and before each data row, so rows of one table
    // never see each other's documents.
    void init()
    {
        a = std::make_unique<Ambiente>();
        // The view keeps state outside the Ambiente. Without this call a test could start with
        // what the view remembered of the previous test's store, although its own store is new.
        prima_nota_vista::dimentica();
    }
    // Qt Test runs this after a failed check too, so the environment is torn down even when a
    // QCOMPARE left the test early.
    void cleanup() { a.reset(); }

    // Puts one or more documents in each source the journal reads and checks that they are merged
    // into a single list, ordered by the date the money moved.
    void caricaDaOgniFonte()
    {
        // The third argument is the direction, false for money out. The second movement has a date
        // in 2025 and is there to prove that manual movements are filtered by year.
        a->put("prima_nota/m1", movimentoSalvato("Cancelleria", 12.5, false, il(2026, 1, 5)));
        a->put("prima_nota/vecchio", movimentoSalvato("Altro anno", 5, false, il(2025, 6, 5)));
        // The last argument is the number of the invoice the payment settles. It is what keeps e12
        // out of the result, since otherwise the same 100 would be listed as inc_i1 and again as
        // fat_e12.
        a->put("incassi/i1", incassoSalvato(100, il(2026, 2, 1), "Bonifico", "12"));
        // Issued no. 12 of 2026 is settled by the payment; no. 13 is paid.
        a->put("fatture_emesse/e12", {{"numero", "12"},
                                      {"data", il(2026, 1, 20)},
                                      {"totale", 100.0},
                                      {"clienteNome", "Rossi"},
                                      {"tipoDocumento", "TD01"},
                                      {"pagata", true},
                                      {"dataPagamento", il(2026, 2, 1)}});
        a->put("fatture_emesse/e13", {{"numero", "13"},
                                      {"data", il(2026, 1, 21)},
                                      {"totale", 50.0},
                                      {"clienteNome", "Bianchi"},
                                      {"tipoDocumento", "TD01"},
                                      {"pagata", true},
                                      {"dataPagamento", il(2026, 2, 10)}});
        // With emessa false this is an invoice received from a supplier. It is placed by its
        // payment date, 3 February, not by its issue date of the day before.
        a->put("fatture/p1", {{"numero", "A-1"},
                              {"data", il(2026, 2, 2)},
                              {"importo", 40.0},
                              {"emessa", false},
                              {"controparteNome", "Fornitore"},
                              {"pagata", true},
                              {"dataPagamento", il(2026, 2, 3)}});
        a->put("f24/f1", {{"data", il(2026, 2, 16)}, {"totale", 300.0}, {"pagato", true}, {"tributi", QVariantList{}}});
        const QList<MovimentoPrimaNota> righe = vt_test::await(servizioPrimaNota().carica(2026));
        // By date: m1 on 5 January, i1 on 1 February, p1 on 3 February, e13 on 10 February, f1 on
        // 16 February. The movement of 2025 and the settled e12 are missing.
        QCOMPARE(idRighe(righe), (QStringList{"m1", "inc_i1", "fat_p1", "fat_e13", "f24_f1"}));
        QCOMPARE(righe[0].importo, 12.5);
        QVERIFY(righe[0].modificabile());
    }

    // These times are built without a time zone, so Qt takes them as local time. The test needs a
    // local zone ahead of UTC to tell local year bounds from UTC ones.
    void bordiDellAnnoInOraLocale()
    {
        // Rome is an hour ahead of UTC in winter: 31 December 23:30 local is
        // still that year, 1 January 00:00 local the next one.
        a->put("incassi/dic", incassoSalvato(10, QDateTime(QDate(2025, 12, 31), QTime(23, 30)), "Bonifico"));
        // In Rome this moment is 31 December 23:00 in UTC. A year filter with UTC bounds would
        // move the payment to 2025 and lose it from the 2026 list.
        a->put("incassi/gen", incassoSalvato(20, QDateTime(QDate(2026, 1, 1), QTime(0, 0)), "Bonifico"));
        a->put("incassi/fine", incassoSalvato(30, QDateTime(QDate(2026, 12, 31), QTime(23, 59)), "Bonifico"));
        // Both invoices were issued in December 2025, so only dataPagamento can separate them:
        // 23:59 on the 31st belongs to 2025, 00:30 on the 1st to 2026.
        a->put("fatture_emesse/e1", {{"numero", "1"},
                                     {"data", il(2025, 12, 1)},
                                     {"totale", 100.0},
                                     {"pagata", true},
                                     {"dataPagamento", QDateTime(QDate(2025, 12, 31), QTime(23, 59))}});
        a->put("fatture_emesse/e2", {{"numero", "2"},
                                     {"data", il(2025, 12, 2)},
                                     {"totale", 100.0},
                                     {"pagata", true},
                                     {"dataPagamento", QDateTime(QDate(2026, 1, 1), QTime(0, 30))}});
        // The time within the day counts for the order too: inc_gen at 00:00 comes before fat_e2
        // at 00:30, and in 2025 inc_dic at 23:30 comes before fat_e1 at 23:59.
        QCOMPARE(idRighe(vt_test::await(servizioPrimaNota().carica(2026))),
                 (QStringList{"inc_gen", "fat_e2", "inc_fine"}));
        QCOMPARE(idRighe(vt_test::await(servizioPrimaNota().carica(2025))), (QStringList{"inc_dic", "fat_e1"}));
    }

    // An invoice can be issued long before or after the year in which it is paid. Selecting
    // invoices by issue date would miss these, so the load has to find them by the date of the
    // payment.
    void fattureDiAltriAnniPagateNellAnno()
    {
        // Paid this year, issued two years ago; its partial payments of
        // another year stay out, the one of this year is in.
        a->put("fatture_emesse/vecchia", {{"numero", "7"},
                                          {"data", il(2024, 5, 1)},
                                          {"totale", 90.0},
                                          {"pagata", true},
                                          {"dataPagamento", il(2026, 2, 1)}});
        // This invoice has no pagata flag; its partial payments alone put it in the journal. The
        // row id ends with the position in acconti counted from 0, so the second payment is
        // fat_rate_1 even though it is the only one listed for 2026.
        a->put("fatture_emesse/rate",
               {{"numero", "8"},
                {"data", il(2025, 6, 1)},
                {"totale", 90.0},
                {"acconti", QVariantList{QVariantMap{{"data", il(2025, 7, 1)}, {"importo", 30.0}},
                                         QVariantMap{{"data", il(2026, 1, 20)}, {"importo", 30.0}}}}});
        // Issued next year, paid in advance this year.
        a->put("fatture_emesse/anticipo", {{"numero", "1"},
                                           {"data", il(2027, 1, 5)},
                                           {"totale", 40.0},
                                           {"pagata", true},
                                           {"dataPagamento", il(2026, 12, 20)}});
        // Has neither a payment nor partial payments, so no year lists it.
        a->put("fatture_emesse/aperta", {{"numero", "9"}, {"data", il(2023, 3, 1)}, {"totale", 50.0}});
        a->put("fatture/ricevuta", {{"numero", "F-3"},
                                    {"data", il(2025, 11, 3)},
                                    {"importo", 25.0},
                                    {"emessa", false},
                                    {"pagata", true},
                                    {"dataPagamento", il(2026, 3, 1)}});
        const QList<MovimentoPrimaNota> righe = vt_test::await(servizioPrimaNota().carica(2026));
        // The dates behind this order are 20 January, 1 February, 1 March and 20 December.
        QCOMPARE(idRighe(righe), (QStringList{"fat_rate_1", "fat_vecchia", "fat_ricevuta", "fat_anticipo"}));
        // The text counts partial payments from 1 while the id counts from 0. The two spaces after
        // the dash are expected: the invoice has no clienteNome, and the place for the name stays
        // empty.
        QCOMPARE(righe[0].descrizione, QStringLiteral("Fattura n. 8 —  (acconto 2)"));
        QCOMPARE(righe[1].importo, 90.0);
        // A received invoice is money out.
        QVERIFY(!righe[2].entrata);
    }

    void pagamentoDiUnAltroAnnoCopreLaSuaFattura()
    {
        // A payment covers the invoice of its own year with that number:
        // no. 12 of 2025 (paid in 2026) is counted by the 2025 payment, no.
        // 12 of 2026 is not.
        a->put("incassi/i25", incassoSalvato(100, il(2025, 12, 20), "Bonifico", " 12 "));
        // Paid in January 2026, this invoice would appear in the 2026 list if only the payments of
        // 2026 were looked at. The load must also know the 2025 payment, and must match its number
        // " 12 " with "12" in spite of the spaces.
        a->put("fatture_emesse/e25", {{"numero", "12"},
                                      {"data", il(2025, 12, 1)},
                                      {"totale", 100.0},
                                      {"pagata", true},
                                      {"dataPagamento", il(2026, 1, 10)}});
        a->put("fatture_emesse/e26", {{"numero", "12"},
                                      {"data", il(2026, 2, 1)},
                                      {"totale", 60.0},
                                      {"pagata", true},
                                      {"dataPagamento", il(2026, 2, 10)}});
        QCOMPARE(idRighe(vt_test::await(servizioPrimaNota().carica(2026))), (QStringList{"fat_e26"}));
    }

    // One invoice is stored twice, in the register of issued invoices (fatture_emesse) and in the
    // archive (fatture). Each row gives both versions and the ids expected for 2026, which tell
    // which version was believed.
    void registroEArchivioDellaStessaFattura_data()
    {
        QTest::addColumn<QVariantMap>("registro");
        QTest::addColumn<QVariantMap>("archivio");
        QTest::addColumn<QStringList>("attese");
        const QVariantMap base{{"numero", "5"}, {"data", il(2025, 10, 1)}, {"totale", 80.0}, {"clienteNome", "Rossi"}};
        // The archive describes the same invoice with other field names: importo for totale,
        // controparteNome for clienteNome, and emessa to tell issued from received. Number and
        // date must equal those of base, because they are what makes the two documents one
        // invoice.
        const QVariantMap specchio{{"numero", "5"},
                                   {"data", il(2025, 10, 1)},
                                   {"importo", 80.0},
                                   {"emessa", true},
                                   {"controparteNome", "Rossi"}};
        QVariantMap pagataNellAnno = base;
        pagataNellAnno.insert("pagata", true);
        pagataNellAnno.insert("dataPagamento", il(2026, 1, 15));
        QVariantMap specchioPagato = specchio;
        specchioPagato.insert("pagata", true);
        specchioPagato.insert("dataPagamento", il(2026, 1, 15));
        // Paid on 1 November 2025 in the archive, so a version of the invoice that trusted the
        // archive would put the payment in another year than the register does.
        QVariantMap specchioPagatoPrima = specchio;
        specchioPagatoPrima.insert("pagata", true);
        specchioPagatoPrima.insert("dataPagamento", il(2025, 11, 1));
        // A total that is not a number makes the register's entry unusable. Such an entry must not
        // hide the archive's record, otherwise the payment would vanish from the journal.
        QVariantMap illeggibile = base;
        illeggibile.insert("totale", "ottanta");
        // The reversal is marked deep in the payload, under pagamento and modalita, and not by a
        // field at the top level.
        QVariantMap stornata = base;
        stornata.insert("payload", QVariantMap{{"pagamento", QVariantMap{{"modalita", "stornato"}}}});
        QTest::newRow("paid in the register only: once, from the register")
            << pagataNellAnno << specchio << QStringList{"fat_r"};
        QTest::newRow("paid in both: once, from the register")
            << pagataNellAnno << specchioPagato << QStringList{"fat_r"};
        // The expected list is empty: an unpaid register entry still owns the invoice, so the
        // archive's payment of 15 January 2026 is ignored.
        QTest::newRow("paid in the archive only: the register's unpaid entry wins")
            << base << specchioPagato << QStringList{};
        QTest::newRow("paid last year in the archive, this year in the register")
            << pagataNellAnno << specchioPagatoPrima << QStringList{"fat_r"};
        QTest::newRow("unreadable register entry: the archive's record stands")
            << illeggibile << specchioPagato << QStringList{"fat_a"};
        QTest::newRow("reversed register entry: the archive's record stands")
            << stornata << specchioPagato << QStringList{"fat_a"};
    }
    void registroEArchivioDellaStessaFattura()
    {
        QFETCH(QVariantMap, registro);
        QFETCH(QVariantMap, archivio);
        QFETCH(QStringList, attese);
        // The document ids r and a become fat_r and fat_a in the result, and the expected lists in
        // the table depend on them.
        a->put("fatture_emesse/r", registro);
        a->put("fatture/a", archivio);
        QCOMPARE(idRighe(vt_test::await(servizioPrimaNota().carica(2026))), attese);
    }

    // A flat-rate year's revenue is the money received in it, each sum once,
    // from the same records as the journal; where the journal lists them
    // all (no archive records) its money in and out gives the same figure.
    void ricaviForfettarioComeLaPrimaNota_data()
    {
        // Each row holds the documents to store, the year to ask for, the expected revenue, and
        // whether the journal's money in less money out is compared with the same figure.
        QTest::addColumn<DocumentiSalvati>("documenti");
        QTest::addColumn<int>("anno");
        QTest::addColumn<double>("atteso");
        QTest::addColumn<bool>("comeLaPrimaNota");
        using Docs = DocumentiSalvati;
        // Takes number, total, issue date and payment date, in that order. The taxable amount
        // equals the total and the tax is zero, so the whole sum is revenue unless a row adds
        // speseAnticipate.
        const auto pagata = [](const QString &numero, double totale, const QDateTime &data,
                               const QDateTime &pagamento) {
            return QVariantMap{{"numero", numero},        {"data", data},     {"imponibile", totale},
                               {"imposta", 0.0},          {"totale", totale}, {"clienteNome", "Rossi"},
                               {"tipoDocumento", "TD01"}, {"pagata", true},   {"dataPagamento", pagamento}};
        };
        // 150 + 800 + 926.50 + 500 = 2376.50: the payment names no invoice, so it adds to the
        // three.
        QTest::newRow("three paid invoices and a payment")
            << Docs{{"incassi/i1", incassoSalvato(150, il(2026, 2, 1), "Contanti")},
                    {"fatture_emesse/e1", pagata("1", 800, il(2026, 1, 10), il(2026, 1, 20))},
                    {"fatture_emesse/e2", pagata("2", 926.5, il(2026, 2, 10), il(2026, 2, 25))},
                    {"fatture_emesse/e3", pagata("3", 500, il(2026, 3, 1), il(2026, 3, 5))}}
            << 2026 << 2376.5 << true;
        // Payment and invoice are the same 300. Counting both would give 600.
        QTest::newRow("a payment naming a paid invoice counts once")
            << Docs{{"incassi/i1", incassoSalvato(300, il(2026, 2, 1), "Bonifico", " 5 ")},
                    {"fatture_emesse/e5", pagata("5", 300, il(2026, 1, 10), il(2026, 2, 1))}}
            << 2026 << 300.0 << true;
        // Starts from a paid invoice and takes the payment away, so that only acconti can count.
        // Of the 750, 250 falls in 2025 and 250 + 100 = 350 in 2026; the 150 still owed counts
        // nowhere.
        QVariantMap rate = pagata("8", 750, il(2025, 11, 1), il(2026, 3, 1));
        rate.insert("pagata", false);
        rate.remove("dataPagamento");
        rate.insert("acconti", QVariantList{QVariantMap{{"data", il(2025, 12, 1)}, {"importo", 250.0}},
                                            QVariantMap{{"data", il(2026, 2, 1)}, {"importo", 250.0}},
                                            QVariantMap{{"data", il(2026, 3, 1)}, {"importo", 100.0}}});
        QTest::newRow("partial payments count in the year of their dates")
            << Docs{{"fatture_emesse/e8", rate}} << 2026 << 350.0 << true;
        QTest::newRow("partial payments of the year before")
            << Docs{{"fatture_emesse/e8", rate}} << 2025 << 250.0 << true;
        // This row and the next use the same invoice and change only the year, so together they
        // show that the 400 moves with the payment date and is not counted twice.
        QTest::newRow("an invoice of last year paid this year counts this year")
            << Docs{{"fatture_emesse/e9", pagata("9", 400, il(2025, 12, 20), il(2026, 1, 8))}} << 2026 << 400.0 << true;
        QTest::newRow("an invoice paid next year does not count this year")
            << Docs{{"fatture_emesse/e9", pagata("9", 400, il(2025, 12, 20), il(2026, 1, 8))}} << 2025 << 0.0 << true;
        // pagata is set to false and the payment date removed as well, so nothing of the payment
        // made by the helper remains.
        QVariantMap aperta = pagata("10", 999, il(2026, 1, 10), il(2026, 1, 10));
        aperta.insert("pagata", false);
        aperta.remove("dataPagamento");
        QTest::newRow("an unpaid invoice of the register does not count")
            << Docs{{"fatture_emesse/e10", aperta}} << 2026 << 0.0 << true;
        // Type TD04 turns the amount around: 200 - 50 = 150. In the journal the same note is money
        // out, so entrate less uscite also gives 150.
        QVariantMap nota = pagata("NC1", 50, il(2026, 2, 1), il(2026, 2, 2));
        nota.insert("tipoDocumento", "TD04");
        QTest::newRow("a paid credit note of the register lowers it")
            << Docs{{"fatture_emesse/e1", pagata("1", 200, il(2026, 1, 10), il(2026, 1, 20))},
                    {"fatture_emesse/nc1", nota}}
            << 2026 << 150.0 << true;
        // 60,00 of fees and 43,00 of court fees paid in the customer's name.
        QVariantMap conSpese = pagata("6", 103, il(2026, 3, 1), il(2026, 3, 10));
        // The customer pays 103, of which 43 only repays expenses, so 103 - 43 = 60 is revenue.
        // Money received and revenue differ here, so the comparison with the journal is switched
        // off.
        conSpese.insert("speseAnticipate", 43.0);
        QTest::newRow("expenses paid in the customer's name are no revenue")
            << Docs{{"fatture_emesse/e6", conSpese}} << 2026 << 60.0 << false;
        conSpese.insert("pagata", false);
        conSpese.remove("dataPagamento");
        // The part of the invoice that is revenue is 60 of 103, and the same share applies to a
        // partial payment: 51.50 x 60 / 103 = 30.
        conSpese.insert("acconti", QVariantList{QVariantMap{{"data", il(2026, 3, 5)}, {"importo", 51.5}}});
        QTest::newRow("a partial payment counts the revenue's share of it")
            << Docs{{"fatture_emesse/e6", conSpese}} << 2026 << 30.0 << false;
        // Has no payment flag and no payment date. The revenue falls back on the document's own
        // date, while the journal needs a payment to list an invoice, which is why the row that
        // uses it alone does not compare the two.
        const QVariantMap archiviata{{"numero", "4"}, {"data", il(2026, 1, 15)}, {"imponibile", 200.0},
                                     {"iva", 0.0},    {"importo", 200.0},        {"emessa", true}};
        QTest::newRow("an archive record counts on its own date")
            << Docs{{"fatture/em_2026_4", archiviata}} << 2026 << 200.0 << false;
        // Same number and same year, so the two documents are one invoice and the result is 200,
        // not 400. The journal agrees because it lists the register's paid entry.
        QTest::newRow("an archive record and the register's entry of the same invoice count once")
            << Docs{{"fatture/em_2026_4", archiviata},
                    {"fatture_emesse/e4", pagata("4", 200, il(2026, 1, 15), il(2026, 2, 1))}}
            << 2026 << 200.0 << true;
        QTest::newRow("an archive record named by a payment counts once")
            << Docs{{"fatture/em_2026_4", archiviata},
                    {"incassi/i4", incassoSalvato(200, il(2026, 2, 1), "Bonifico", "4")}}
            << 2026 << 200.0 << false;
    }
    // Runs the revenue calculation and the journal over the same stored documents, so a rule
    // changed in one and not in the other shows up as a difference.
    void ricaviForfettarioComeLaPrimaNota()
    {
        QFETCH(DocumentiSalvati, documenti);
        QFETCH(int, anno);
        QFETCH(double, atteso);
        QFETCH(bool, comeLaPrimaNota);
        for (const auto &[percorso, dati] : documenti)
            a->put(percorso, dati);
        // The three sources are live watches. firstOf takes their first value, so the documents
        // must be stored before this point.
        const QList<Incasso> incassi = vt_test::await(firstOf(IncassiService::instance().watchAnno(anno)));
        const QList<FatturaDoc> fatture = vt_test::await(firstOf(FattureService::instance().watchAnno(anno)));
        const QList<ScadenzaFattura> pagate = vt_test::await(firstOf(pagate_registro::watchAnno(anno)));
        const double ricavi = FattureService::ricaviForfettario(incassi, fatture, anno, pagate);
        // The sums are doubles, so they are compared within half a cent.
        QVERIFY2(qAbs(ricavi - atteso) < 0.005, qPrintable(QString::number(ricavi)));
        // The accountant's report lists each amount the revenue counts, and no other.
        double elencati = 0;
        // The listed amounts carry their sign. In the credit note row they must add up to 150, so
        // the note has to appear as -50.
        for (const FattureService::VoceRicavo &v :
             FattureService::vociRicaviForfettario(incassi, fatture, anno, pagate))
            elencati += v.importo;
        // QCOMPARE compares doubles with a relative tolerance, which is no help near zero. The
        // rows that expect 0 pass because both sides are exactly 0.
        QCOMPARE(elencati, ricavi);
        if (comeLaPrimaNota) {
            const TotaliPrimaNota t = PrimaNotaService::totali(vt_test::await(servizioPrimaNota().carica(anno)), 0);
            QVERIFY2(qAbs(t.entrate - t.uscite - atteso) < 0.005, qPrintable(QString::number(t.entrate - t.uscite)));
        }
    }

    void dueVociDelRegistroConLaStessaChiave()
    {
        // The register is read newest first and a later row takes the place
        // of an earlier one with the same year, type and number: the older
        // entry's values stand, whichever of the two was paid in the year.
        a->put("fatture_emesse/prima", {{"numero", "3"},
                                        {"data", il(2026, 1, 10)},
                                        {"totale", 30.0},
                                        {"pagata", true},
                                        {"dataPagamento", il(2026, 2, 1)}});
        // Dated a day after the other entry and unpaid. It is read first, then replaced by the
        // older one, so the paid "prima" is listed.
        a->put("fatture_emesse/dopo", {{"numero", "3"}, {"data", il(2026, 1, 11)}, {"totale", 35.0}});
        QCOMPARE(idRighe(vt_test::await(servizioPrimaNota().carica(2026))), (QStringList{"fat_prima"}));
        // Now the newer entry is paid too, in 2025. The 2025 list must still be empty, because the
        // older entry owns the key and was paid in 2026.
        a->put("fatture_emesse/dopo", {{"numero", "3"},
                                       {"data", il(2026, 1, 11)},
                                       {"totale", 35.0},
                                       {"pagata", true},
                                       {"dataPagamento", il(2025, 12, 30)}});
        QVERIFY(vt_test::await(servizioPrimaNota().carica(2025)).isEmpty());
        // put replaces the whole document, so leaving out pagata and dataPagamento makes the older
        // entry unpaid. It still hides the newer one, and 2026 is empty.
        a->put("fatture_emesse/prima", {{"numero", "3"}, {"data", il(2026, 1, 10)}, {"totale", 30.0}});
        QVERIFY(vt_test::await(servizioPrimaNota().carica(2026)).isEmpty());
    }

    void documentiCheSiSostituiscono()
    {
        // Two archive records of one invoice: the later (by id) stands, and
        // it was not paid.
        a->put("fatture/a1", {{"numero", "20"},
                              {"data", il(2026, 1, 2)},
                              {"importo", 10.0},
                              {"emessa", true},
                              {"pagata", true},
                              {"dataPagamento", il(2026, 1, 3)}});
        // The space before the number does not make it another invoice. If it did, a1 would be
        // listed with its payment of 3 January.
        a->put("fatture/a2", {{"numero", " 20"}, {"data", il(2026, 1, 4)}, {"importo", 10.0}, {"emessa", true}});
        // Without a number an invoice is its id: the register's entry "x"
        // takes the place of the archive's record "x".
        a->put("fatture/x", {{"data", il(2026, 1, 2)},
                             {"importo", 11.0},
                             {"emessa", true},
                             {"pagata", true},
                             {"dataPagamento", il(2026, 1, 5)}});
        // Not paid, so it hides the archive's payment of 5 January and adds no row of its own.
        a->put("fatture_emesse/x", {{"data", il(2026, 1, 2)}, {"totale", 11.0}});
        // Dates stored as text and a number stored as a number are read as
        // the lists read them.
        a->put("fatture_emesse/testo", {{"numero", "30"},
                                        {"data", "2025-11-02"},
                                        {"totale", 12.0},
                                        {"pagata", true},
                                        {"dataPagamento", "2026-01-07"}});
        // The number is an integer here and text in the archive's record below. Both must give the
        // same key, or the invoice would be listed twice.
        a->put("fatture_emesse/intero", {{"numero", 31},
                                         {"data", il(2025, 11, 3)},
                                         {"totale", 13.0},
                                         {"pagata", true},
                                         {"dataPagamento", il(2026, 1, 8)}});
        // The amount differs from the register's on purpose: the check for 13 at the end proves
        // whose values were used, which the id fat_intero alone cannot show because both documents
        // are called "intero".
        a->put("fatture/intero", {{"numero", "31"},
                                  {"data", il(2025, 11, 3)},
                                  {"importo", 99.0},
                                  {"emessa", true},
                                  {"pagata", true},
                                  {"dataPagamento", il(2026, 1, 9)}});
        const QList<MovimentoPrimaNota> righe = vt_test::await(servizioPrimaNota().carica(2026));
        QCOMPARE(idRighe(righe), (QStringList{"fat_testo", "fat_intero"}));
        QCOMPARE(righe[1].importo, 13.0);
    }

    void chiaviAiBordiDellAnno()
    {
        // An invoice's year is its local date's: 31 December 23:30 and
        // 1 January 00:00 are two invoices no. 1, and two no. 2.
        const QDateTime fine(QDate(2025, 12, 31), QTime(23, 30));
        const QDateTime inizio(QDate(2026, 1, 1), QTime(0, 0));
        // Unpaid, with the same number and the same local year as a1 below, so it hides that
        // record's payment of 10 January 2026.
        a->put("fatture_emesse/r1", {{"numero", "1"}, {"data", fine}, {"totale", 10.0}});
        a->put("fatture/a1", {{"numero", "1"},
                              {"data", fine},
                              {"importo", 10.0},
                              {"emessa", true},
                              {"pagata", true},
                              {"dataPagamento", il(2026, 1, 10)}});
        // Also no. 1, but of 2026. With a key made of the number alone, or of the UTC year, it
        // would clash with r1.
        a->put("fatture_emesse/r2", {{"numero", "1"},
                                     {"data", inizio},
                                     {"totale", 20.0},
                                     {"pagata", true},
                                     {"dataPagamento", il(2026, 1, 12)}});
        a->put("fatture/a3", {{"numero", "2"},
                              {"data", inizio},
                              {"importo", 30.0},
                              {"emessa", true},
                              {"pagata", true},
                              {"dataPagamento", il(2026, 2, 1)}});
        // 23:30 plus 29 minutes is 23:59, still 31 December 2025. This is therefore no. 2 of 2025
        // and must not hide a3, which is no. 2 of 2026 and starts one minute later.
        a->put("fatture_emesse/r3", {{"numero", "2"}, {"data", fine.addSecs(29 * 60)}, {"totale", 30.0}});
        QCOMPARE(idRighe(vt_test::await(servizioPrimaNota().carica(2026))), (QStringList{"fat_r2", "fat_a3"}));
    }

    // Loads years, changes the stored documents and loads again within one test, to check that the
    // view follows payments that change year and invoices that are deleted.
    void pagamentiSpostatiEFattureEliminate()
    {
        // Issued in 2025 with its archive mirror, paid in 2026 in the
        // register and in 2025 in the archive: the register's entry stands.
        a->put("fatture_emesse/r", {{"numero", "5"},
                                    {"data", il(2025, 10, 1)},
                                    {"totale", 80.0},
                                    {"pagata", true},
                                    {"dataPagamento", il(2026, 1, 15)}});
        a->put("fatture/a", {{"numero", "5"},
                             {"data", il(2025, 10, 1)},
                             {"importo", 80.0},
                             {"emessa", true},
                             {"pagata", true},
                             {"dataPagamento", il(2025, 11, 1)}});
        a->put("fatture_emesse/rate",
               {{"numero", "6"},
                {"data", il(2025, 10, 2)},
                {"totale", 60.0},
                {"acconti", QVariantList{QVariantMap{{"data", il(2025, 12, 1)}, {"importo", 30.0}},
                                         QVariantMap{{"data", il(2026, 2, 1)}, {"importo", 30.0}}}}});
        // Each call loads the year anew, so the same expression can be checked after every change
        // to the store.
        const auto anno = [](int y) { return idRighe(vt_test::await(servizioPrimaNota().carica(y))); };
        QCOMPARE(anno(2026), (QStringList{"fat_r", "fat_rate_1"}));
        // The archive says invoice 5 was paid on 1 November 2025, but fat_a is missing here
        // because the register's entry owns it.
        QCOMPARE(anno(2025), (QStringList{"fat_rate_0"}));
        // The payment moved to the last minutes of 2025, the second partial
        // payment to 2027.
        a->put("fatture_emesse/r", {{"numero", "5"},
                                    {"data", il(2025, 10, 1)},
                                    {"totale", 80.0},
                                    {"pagata", true},
                                    {"dataPagamento", QDateTime(QDate(2025, 12, 31), QTime(23, 30))}});
        a->put("fatture_emesse/rate",
               {{"numero", "6"},
                {"data", il(2025, 10, 2)},
                {"totale", 60.0},
                {"acconti", QVariantList{QVariantMap{{"data", il(2025, 12, 1)}, {"importo", 30.0}},
                                         QVariantMap{{"data", il(2027, 1, 1, 0)}, {"importo", 30.0}}}}});
        // Both rows that 2026 had must go. A view that added the new payment date without dropping
        // the old one would still list them.
        QCOMPARE(anno(2026), QStringList{});
        QCOMPARE(anno(2025), (QStringList{"fat_rate_0", "fat_r"}));
        QCOMPARE(anno(2027), (QStringList{"fat_rate_1"}));
        // The register's entry deleted: the archive's record stands.
        a->remove("fatture_emesse/r");
        // The archive's record was hidden until now, not lost, and comes back with its own payment
        // date, 1 November, ahead of the partial payment of 1 December.
        QCOMPARE(anno(2025), (QStringList{"fat_a", "fat_rate_0"}));
        a->remove("fatture/a");
        a->remove("fatture_emesse/rate");
        QCOMPARE(anno(2025), QStringList{});
        // The view keeps rows of payments (pn_pagamenti) and of invoice keys (pn_chiavi) for the
        // register and for the archive. Once the invoices are gone no row may remain, since a
        // leftover payment would be listed and a leftover key could hide another invoice.
        for (const char *vista : {"fatture_emesse/_prima_nota/pn_pagamenti", "fatture_emesse/_prima_nota/pn_chiavi",
                                  "fatture/_prima_nota/pn_pagamenti", "fatture/_prima_nota/pn_chiavi"})
            QVERIFY2(a->lista(vista).isEmpty(), vista);
    }

    // The value chosen here decides how the view is damaged after a first correct load; the
    // expected journal is the same in both cases.
    void unaVistaMancanteVieneRicostruita_data()
    {
        QTest::addColumn<QString>("come");
        QTest::newRow("no view rows and no mark") << "senza";
        QTest::newRow("older format, rows of a deleted invoice") << "vecchia";
    }
    void unaVistaMancanteVieneRicostruita()
    {
        QFETCH(QString, come);
        // This unpaid entry hides the archive's payment of 5 January. It is the part a rebuild
        // could miss: with the payments restored but not the keys, fat_a would show up.
        a->put("fatture_emesse/r", {{"numero", "5"}, {"data", il(2025, 10, 1)}, {"totale", 80.0}});
        a->put("fatture/a", {{"numero", "5"},
                             {"data", il(2025, 10, 1)},
                             {"importo", 80.0},
                             {"emessa", true},
                             {"pagata", true},
                             {"dataPagamento", il(2026, 1, 5)}});
        a->put("fatture_emesse/e", {{"numero", "7"},
                                    {"data", il(2024, 3, 1)},
                                    {"totale", 70.0},
                                    {"pagata", true},
                                    {"dataPagamento", il(2026, 1, 6)}});
        a->put("fatture_emesse/nc", {{"numero", "NC1"},
                                     {"data", il(2026, 1, 3)},
                                     {"totale", 20.0},
                                     {"tipoDocumento", "TD04"},
                                     {"pagata", true},
                                     {"dataPagamento", il(2026, 1, 9)}});
        a->put("fatture/p", {{"numero", "F-1"},
                             {"data", il(2025, 12, 3)},
                             {"importo", 25.0},
                             {"emessa", false},
                             {"pagata", true},
                             {"dataPagamento", il(2026, 1, 7)}});
        const QStringList attese{"fat_e", "fat_p", "fat_nc"};
        // First proves that the journal is right before the view is damaged, so that a failure
        // further down can only concern the rebuild. The dates are 6, 7 and 9 January.
        QCOMPARE(idRighe(vt_test::await(servizioPrimaNota().carica(2026))), attese);

        // A store written before the view, or by an older one.
        for (const char *vista : {"fatture_emesse/_prima_nota/pn_pagamenti", "fatture_emesse/_prima_nota/pn_chiavi",
                                  "fatture/_prima_nota/pn_pagamenti", "fatture/_prima_nota/pn_chiavi"})
            for (const DocumentSnapshot &d : a->lista(vista))
                a->fx->store.remove(d.path());
        // These two documents record the format in which the view of the register and that of the
        // archive were written. A missing mark and a mark one below kFormato must both lead to a
        // rebuild.
        for (const char *stato : {"prima_nota_vista/registro", "prima_nota_vista/archivio"}) {
            if (come == "senza")
                a->remove(stato);
            else
                a->put(stato, {{"formato", prima_nota_vista::kFormato - 1}});
        }
        if (come == "vecchia") {
            // A payment row whose invoice does not exist. A rebuild that only added the missing
            // rows would keep it, and the journal would show a payment of 8 January between fat_p
            // and fat_nc.
            a->put("fatture_emesse/_prima_nota/pn_pagamenti/sparita~0",
                   {{"data", il(2026, 1, 8)},
                    {"tipo", "emessa"},
                    {"campi", QVariantMap{{"numero", "9"},
                                          {"data", il(2026, 1, 2)},
                                          {"totale", 9.0},
                                          {"pagata", true},
                                          {"dataPagamento", il(2026, 1, 8)}}}});
        }
        // Must come after the damage and before the load. The first load may have left the view
        // noted as ready in memory, and the changed marks in the store would then go unread.
        prima_nota_vista::dimentica();
        QCOMPARE(idRighe(vt_test::await(servizioPrimaNota().carica(2026))), attese);
        QCOMPARE(a->read("prima_nota_vista/registro").get("formato").toInt(), prima_nota_vista::kFormato);
        // The two payments are those of e and nc; r is unpaid. The row of the deleted invoice
        // would make it three.
        QCOMPARE(a->lista("fatture_emesse/_prima_nota/pn_pagamenti").size(), 2);
        // Three register entries give two key rows, so not every entry gets one. The entry r must
        // have its own, because that is what hides the archive's record.
        QCOMPARE(a->lista("fatture_emesse/_prima_nota/pn_chiavi").size(), 2);
    }

    void noteDiCreditoDelRegistro()
    {
        // Listed as money out in the year of their payment, never skipped by
        // a payment naming their number; the archive's are not listed.
        a->put("incassi/i1", incassoSalvato(100, il(2026, 1, 5), "Bonifico", "NC1"));
        // The payment i1 names NC1. For an ordinary invoice that would drop the row, but the
        // credit note must stay, as it is money going the other way.
        a->put("fatture_emesse/nc1", {{"numero", "NC1"},
                                      {"data", il(2026, 1, 3)},
                                      {"totale", 20.0},
                                      {"tipoDocumento", "TD04"},
                                      {"pagata", true},
                                      {"dataPagamento", il(2026, 1, 9)}});
        // Issued in 2025 and paid in 2026, so it is listed in 2026. The next one, issued a day
        // later, was paid in 2025 and stays out.
        a->put("fatture_emesse/nc2", {{"numero", "NC2"},
                                      {"data", il(2025, 12, 3)},
                                      {"totale", 15.0},
                                      {"tipoDocumento", "TD04"},
                                      {"pagata", true},
                                      {"dataPagamento", il(2026, 2, 9)}});
        a->put("fatture_emesse/nc3", {{"numero", "NC3"},
                                      {"data", il(2025, 12, 4)},
                                      {"totale", 15.0},
                                      {"tipoDocumento", "TD04"},
                                      {"pagata", true},
                                      {"dataPagamento", il(2025, 12, 9)}});
        // A draft: it is marked paid with a date in the year, and only stato keeps it out.
        a->put("fatture_emesse/bozza", {{"numero", "NC4"},
                                        {"data", il(2026, 1, 4)},
                                        {"totale", 15.0},
                                        {"stato", "bozza"},
                                        {"tipoDocumento", "TD04"},
                                        {"pagata", true},
                                        {"dataPagamento", il(2026, 1, 9)}});
        a->put("fatture/ncArchivio", {{"numero", "NC9"},
                                      {"data", il(2026, 1, 3)},
                                      {"importo", 20.0},
                                      {"emessa", true},
                                      {"tipoDocumento", "TD04"},
                                      {"pagata", true},
                                      {"dataPagamento", il(2026, 1, 9)}});
        const QList<MovimentoPrimaNota> righe = vt_test::await(servizioPrimaNota().carica(2026));
        QCOMPARE(idRighe(righe), (QStringList{"inc_i1", "fat_nc1", "fat_nc2"}));
        QVERIFY(!righe[1].entrata);
        // The direction is reversed but the origin is not: a credit note still counts as coming
        // from an issued invoice.
        QCOMPARE(righe[1].origine, OrigineMovimento::fatturaEmessa);
    }

    // codice is the error the store gives back, and atteso is the text looked for in the error of
    // the load.
    void caricaFallisceOScade_data()
    {
        QTest::addColumn<QString>("collezione");
        QTest::addColumn<QString>("codice"); // empty: the read never answers
        QTest::addColumn<QString>("atteso");
        QTest::newRow("register of issued invoices fails") << "fatture_emesse"
                                                           << "unavailable"
                                                           << "unavailable";
        QTest::newRow("manual movements fail") << "prima_nota"
                                               << "permission-denied"
                                               << "permission-denied";
        QTest::newRow("F24 never answers") << "f24"
                                           << ""
                                           << "TimeoutException";
    }
    void caricaFallisceOScade()
    {
        QFETCH(QString, collezione);
        QFETCH(QString, codice);
        QFETCH(QString, atteso);
        // The delay is an hour, which must stay longer than kAttesaLetturaMs; otherwise the read
        // would answer before the time limit and the load would succeed.
        if (codice.isEmpty())
            a->guasti().delay(FaultInjectingStore::AllOperations, a->percorso(collezione), 3600000);
        else
            a->guasti().failWith(FaultInjectingStore::AllOperations, a->percorso(collezione), codice);
        // The faults are set before this line because carica() starts reading at once.
        Corsa<QList<MovimentoPrimaNota>> c(servizioPrimaNota().carica(2026));
        if (codice.isEmpty()) {
            // Gives the load time to start and to set its time limit before the clock is moved.
            // The clock belongs to the test, so the limit passes without real waiting.
            QVERIFY(!c.attendi(50));
            // One millisecond before the limit the load must still be waiting; the last step of 1
            // reaches the limit exactly.
            a->clock->advance(PrimaNotaService::kAttesaLetturaMs - 1);
            QVERIFY(!c.attendi(20));
            a->clock->advance(1);
        }
        QVERIFY(c.attendi());
        // One failed source fails the whole load. A list without that source would look complete
        // and give wrong totals.
        QVERIFY(!c.valore);
        QVERIFY2(c.errore.contains(atteso), qPrintable(c.errore));
    }

    void unaFonteFallisceLAltraTace()
    {
        // The archive never answers and the register fails: the load ends
        // with the register's error, without waiting for the archive.
        a->guasti().delay(FaultInjectingStore::AllOperations, a->percorso("fatture"), 3600000);
        // Only Listen fails here, which is enough to break the load, so the register is read
        // through a listener.
        a->guasti().failWith(FaultInjectingStore::Listen, a->percorso("fatture_emesse"), "permission-denied");
        Corsa<QList<MovimentoPrimaNota>> c(servizioPrimaNota().carica(2026));
        // The clock is not moved in this test, so neither the hour's delay nor the time limit can
        // pass. The load can only end through the register's error.
        QVERIFY(c.attendi());
        QVERIFY2(c.errore.contains("permission-denied"), qPrintable(c.errore));
    }

    void saldiSalvatiDueVolte()
    {
        // Balances of all years share one document, each year under its own key. This value for
        // 2025 must survive the two saves for 2026.
        a->put("meta/prima_nota_saldi", {{"2025", QVariantMap{{"cassa", 1.0}}}});
        // Two awkward keys: a balance that belongs to no account, with an empty id, and an id with
        // a dot, which a field path would split into "c" and "1".
        vt_test::await(servizioPrimaNota().salvaSaldiApertura(2026, SaldiConti{{"cassa", 10}, {"", -5}, {"c.1", 7.5}}));
        vt_test::await(servizioPrimaNota().salvaSaldiApertura(2026, SaldiConti{{"c.1", 8}}));
        const std::optional<SaldiConti> s = vt_test::await(servizioPrimaNota().saldiApertura(2026));
        QVERIFY(s);
        // Accounts the second map left out keep their value; "c.1" is one key.
        QCOMPARE(s->value("cassa", -1), 10.0);
        // The default of -1 differs from each expected balance, so a missing account cannot pass
        // for a stored one.
        QCOMPARE(s->value("", -1), -5.0);
        QCOMPARE(s->value("c.1", -1), 8.0);
        // Three accounts after two saves: "c.1" was overwritten, neither split nor added a second
        // time.
        QCOMPARE(s->size(), 3);
        // Reads the raw document, because saldiApertura() turns the stored key back into the empty
        // id and would not show how it was saved.
        const QVariantMap anno = a->read("meta/prima_nota_saldi").get("2026").toMap();
        QVERIFY(anno.contains(PrimaNotaService::kChiaveNonAttribuito));
        QVERIFY(a->read("meta/prima_nota_saldi").get("updatedAt").isValid());
        QCOMPARE(vt_test::await(servizioPrimaNota().saldiApertura(2025))->value("cassa"), 1.0);
        // A year never saved gives no value, which callers can tell apart from a year saved with
        // no accounts.
        QVERIFY(!vt_test::await(servizioPrimaNota().saldiApertura(2024)));
    }

    void saldiNonMappa()
    {
        // A plain number stands where the year's map should be. It is read as if no balances were
        // saved, not as an error and not as a balance of 100.
        a->put("meta/prima_nota_saldi", {{"2026", 100.0}});
        QVERIFY(!vt_test::await(servizioPrimaNota().saldiApertura(2026)));
    }

    void propostaDallAnnoPrima()
    {
        // The proposal is last year's opening balance plus its movements, account by account:
        // cassa starts at 100 and takes in 20, which makes 120.
        a->put("meta/prima_nota_saldi", {{"2025", QVariantMap{{"cassa", 100.0}}}});
        a->put("prima_nota/a", movimentoSalvato("Vendita", 20, true, il(2025, 1, 10)));
        // Has no account, so its 5 going out becomes -5 under the empty id and does not lower
        // cassa.
        a->put("prima_nota/b", movimentoSalvato("Spesa", 5, false, il(2025, 2, 10), QString()));
        // The account c1 has no opening balance in 2025, so it starts from zero and is proposed at
        // 7.
        a->put("prima_nota/c", movimentoSalvato("Giroconto", 7, true, il(2025, 3, 10), "c1"));
        const SaldiConti p = vt_test::await(servizioPrimaNota().aperturaProposta(2026));
        QCOMPARE(p, (SaldiConti{{"cassa", 120}, {"", -5}, {"c1", 7}}));
        // The order is checked apart from the values: first the account with an opening balance,
        // then the others as their movements come, February before March. Sorting by name would
        // put the empty id first and c1 before cassa.
        QCOMPARE(p.chiavi(), (QStringList{"cassa", "", "c1"}));
        // A year with nothing before it proposes nothing.
        QVERIFY(vt_test::await(servizioPrimaNota().aperturaProposta(2025)).isEmpty());
    }

    void scrittureManuali()
    {
        // The movement gets neither an id nor an origin here. The store assigns the id, and the
        // service must write the origin itself.
        MovimentoPrimaNota m;
        m.data = il(2026, 3, 1);
        m.descrizione = "Prelievo";
        m.importo = 50;
        m.entrata = false;
        m.contoId = "cassa";
        vt_test::await(servizioPrimaNota().aggiungi(m));
        // The test takes the new id from the stored documents and needs it for the update that
        // follows.
        const QList<DocumentSnapshot> docs = a->lista("prima_nota");
        QCOMPARE(docs.size(), 1);
        const QString id = docs.first().id();
        QCOMPARE(docs.first().get("origine").toString(), QStringLiteral("manuale"));

        // Reuses the same object, which still has no id; aggiorna() finds the document by the id
        // passed beside it.
        m.importo = 60;
        vt_test::await(servizioPrimaNota().aggiorna(id, m));
        QCOMPARE(a->read("prima_nota/" + id).get("importo").toDouble(), 60.0);

        a->remove("prima_nota/" + id);
        // An update does not bring a deleted movement back.
        QCOMPARE(vt_test::codeOf(servizioPrimaNota().aggiorna(id, m)), QStringLiteral("not-found"));
        // The error code alone is not enough: a write could report not-found and still leave a new
        // document behind.
        QVERIFY(!a->read("prima_nota/" + id).exists());

        // Must stay the last part of the test, since the user is signed out from here on. Reads
        // then answer with nothing, while a write fails with an error so that the caller learns
        // the movement was not stored.
        a->fx->signOut();
        QVERIFY(vt_test::await(servizioPrimaNota().carica(2026)).isEmpty());
        QVERIFY(!vt_test::await(servizioPrimaNota().saldiApertura(2026)));
        QCOMPARE(vt_test::codeOf(servizioPrimaNota().aggiungi(m)), QStringLiteral("unauthenticated"));
    }
};

// Registers the class with the shared test runner. The moc file is included after it because the
// class is declared in this source and not in a header, and the generated code needs the full
// declaration.
VT_TEST(ServizioPrimaNotaTest)
#include "tst_servizio.moc"
