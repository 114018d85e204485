// A credit note against one of the user's invoices lowers what the
// customer owes on it everywhere the open amount is read (the receivables,
// the statement, the reminder, the counts of the invoices' overview), and
// credit notes issued before this was recorded are linked when the store is
// first opened; an own invoice imported from a file takes its number out of
// the numbering and shows among the issued invoices.
#include "schermo_fixture.h"
#include "test_await.h"
#include "test_registry.h"

#include "models/fattura_doc.h"
#include "models/profilo_fiscale.h"
#include "screens/cassa/incassi_screen.h"
#include "screens/fatture/estratto_cliente_screen.h"
#include "services/anagrafica/anagrafica_service.h"
#include "services/fatture/crediti_vista.h"
#include "services/fatture/fattura_import_service.h"
#include "services/fatture/note_credito.h"
#include "services/fatture/scadenzario_service.h"
#include "services/fatture/scadenze_aperte.h"
#include "services/fatture/solleciti.h"
#include "utils/numero_italiano.h"

#include <QTest>

#include <optional>

namespace {

// The imported invoice carries this as its seller and the tax profile carries it as its own
// number; the two must stay equal for the import to count as an invoice of the user's.
const QString kNcPivaUtente = QStringLiteral("01234567890");
// Shared by the invoice, the credit note, the import and ncCliente(), so that they all describe
// one customer and the statement finds its invoices.
const QString kNcPivaCliente = QStringLiteral("09876543210");
// The tests look the invoice up by this document id in the loaded list, so it must stay in step
// with the number 5 and the 2025 date that ncFattura() writes.
const QString kNcIdFattura = QStringLiteral("fatture_2025_5");

// Local time, at ten in the morning rather than midnight: a shift of an hour or two, such as
// Italian time to UTC, leaves the calendar day unchanged.
QDateTime ncIl(int anno, int mese, int giorno)
{
    return QDateTime(QDate(anno, mese, giorno), QTime(10, 0));
}

// Invoice n. 5 of 10/03/2025, due 10/04/2025, as the editor registers it.
QVariantMap ncFattura(double totale, const QList<double> &acconti)
{
    // The payments differ in amount alone: all are dated 20/04/2025, ten days after the due date.
    // With no payments the field is still stored, as an empty list.
    QVariantList lista;
    for (double a : acconti)
        lista << QVariantMap{{"data", ncIl(2025, 4, 20)}, {"importo", a}};
    // The entry stays marked unpaid even when the payments cover it, so a settled result has to
    // come from the amounts. The whole total is taxable with no tax, and the single instalment
    // repeats it in full.
    return {{"numero", "5"},
            {"data", ncIl(2025, 3, 10)},
            {"clienteNome", "Müller GmbH"},
            {"imponibile", totale},
            {"imposta", 0.0},
            {"totale", totale},
            {"tipoDocumento", "TD01"},
            {"pagata", false},
            {"stato", "emessa"},
            {"acconti", lista},
            {"payload",
             QVariantMap{{"numero", "5"},
                         {"cessionario", QVariantMap{{"denominazione", "Müller GmbH"}, {"piva", kNcPivaCliente}}},
                         {"pagamento", QVariantMap{{"modalita", "MP05"},
                                                   {"rate", QVariantList{QVariantMap{{"scadenza", "2025-04-10"},
                                                                                     {"importo", totale}}}}}}}}};
}

// The register entry of credit note n. 1 correcting the invoice numbered collegata.
QVariantMap ncPayloadNota(const QString &collegata)
{
    // The note's own number is 1; the invoice it corrects is named under fatturaCollegata. The
    // date there is the same whatever number is passed, so a wrong link can be told by the number
    // alone. The amount is not in here: each caller gives it in the entry's own fields.
    return {{"numero", "1"},
            {"tipoDocumento", "TD04"},
            {"cessionario", QVariantMap{{"denominazione", "Müller GmbH"}, {"piva", kNcPivaCliente}}},
            {"fatturaCollegata", QVariantMap{{"numero", collegata}, {"data", "2025-03-10"}}}};
}

// Built in memory and never stored: the tests hand it straight to the statement's calculation, so
// name and VAT number must match those on the invoices.
ClienteAnagrafica ncCliente()
{
    ClienteAnagrafica c;
    c.id = QStringLiteral("c1");
    c.denominazione = QStringLiteral("Müller GmbH");
    c.piva = kNcPivaCliente;
    return c;
}

// Returns a copy of the first row with that id, or nothing. Callers check the result with QVERIFY,
// which leaves the test on failure, before they dereference it.
std::optional<ScadenzaFattura> ncRiga(const QList<ScadenzaFattura> &lista, const QString &id)
{
    for (const ScadenzaFattura &s : lista)
        if (s.id == id)
            return s;
    return std::nullopt;
}

// What the invoices' overview counts as still to collect, in cents.
qint64 ncDaIncassare(const vt_test::SchermoFixture &amb)
{
    // The collection is read afresh from the store on each call, not taken from the list the
    // receivables loaded, so this checks the stored entries independently of that list.
    const QString collezione = scadenze_aperte::collezioneEmesse(amb.fx->uid);
    return scadenze_aperte::leggi(vt_test::await(amb.fx->store.admin().collection(collezione).get()).docs)
        .totale()
        .centesimi;
}

} // namespace

// Lets Qt Test carry lists of candidates in a data column. It has to stand outside any namespace
// and before the first use in addColumn.
Q_DECLARE_METATYPE(note_credito::Candidato)

class NoteCreditoTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init before each data row, not just before each test function, so one row's
    // state in crediti_vista is dropped before the next row opens its own store.
    void init() { crediti_vista::dimentica(); }

    void notaRiduceIlCredito_data()
    {
        // When the linked number matches, resta is the total less the payments less the note. The
        // first row gives 2002 - 1802 - 200 = 0, and the second 2002 - 200 = 1802.
        QTest::addColumn<double>("totale");
        QTest::addColumn<QList<double>>("acconti");
        QTest::addColumn<double>("nota"); // 0: none
        QTest::addColumn<QString>("collegata");
        QTest::addColumn<double>("resta");
        QTest::newRow("credit note, then the net paid: settled")
            << 2002.0 << QList<double>{1802.0} << 200.0 << "5" << 0.0;
        QTest::newRow("credit note, nothing paid: the net is owed")
            << 2002.0 << QList<double>{} << 200.0 << "5" << 1802.0;
        // Both figures include 22% VAT: 1464 is 1200 plus 264 and 244 is 200 plus 44, so 1220
        // stays owed, which is 1000 plus 220.
        QTest::newRow("credit note with VAT on a company invoice")
            << 1464.0 << QList<double>{} << 244.0 << "5" << 1220.0;
        QTest::newRow("credit note for the whole: settled") << 500.0 << QList<double>{} << 500.0 << "5" << 0.0;
        QTest::newRow("number written with its year") << 2002.0 << QList<double>{} << 200.0 << "5/2025" << 1802.0;
        // The store holds invoice 5 and no invoice 6, so the note is registered without touching
        // the full 2002.
        QTest::newRow("another invoice's number: nothing taken off")
            << 2002.0 << QList<double>{} << 200.0 << "6" << 2002.0;
        QTest::newRow("part paid, no credit note: what is left")
            << 1000.0 << QList<double>{750.0} << 0.0 << "" << 250.0;
    }
    void notaRiduceIlCredito()
    {
        QFETCH(double, totale);
        QFETCH(QList<double>, acconti);
        QFETCH(double, nota);
        QFETCH(QString, collegata);
        QFETCH(double, resta);
        VT_EMBEDDED_ONLY("l'ambiente delle schermate usa il motore locale");
        // The fixture's day is eleven months after the due date of 10/04/2025, which is why a row
        // with anything left to pay is expected to be overdue.
        vt_test::SchermoFixture amb(ncIl(2026, 3, 10));
        // Stored before the note is registered, so that the note finds the invoice it refers to.
        amb.fx->store.put(amb.percorso("fatture_emesse/" + kNcIdFattura), ncFattura(totale, acconti));
        // The note goes through the app's own registration, not straight into the store, so the
        // link under test is the one made when a note is issued.
        if (nota > 0) {
            DatiEmissione e;
            e.serie = QStringLiteral("note_credito");
            e.numero = QStringLiteral("1");
            e.data = ncIl(2025, 5, 2);
            e.clienteNome = QStringLiteral("Müller GmbH");
            e.imponibile = nota;
            e.tipoDocumento = QStringLiteral("TD04");
            e.payload = ncPayloadNota(collegata);
            vt_test::await(AnagraficaService::instance().registraEmissione(e));
        }

        const QList<ScadenzaFattura> lista = vt_test::await(ScadenzarioService::instance().caricaEmesseUnaVolta());
        const auto s = ncRiga(lista, kNcIdFattura);
        QVERIFY(s);
        // Qt compares doubles with a relative tolerance, which shrinks to nothing at zero: in the
        // settled rows the open amount must come out as exactly 0, with no rounding residue.
        QCOMPARE(s->residuo(), resta);
        QCOMPARE(s->saldata(), resta == 0);
        QCOMPARE(s->stato() == StatoScadenza::scaduta, resta > 0);
        // The lists show "resta …" beside the total whenever the two differ.
        QCOMPARE(s->ridotta(), resta > 0 && resta < totale);
        // The statement, its PDF's "Ti deve ancora" and the overview.
        QCOMPARE(EstrattoClienteScreen::_calcola(ncCliente(), lista).deve, resta);
        // The cast cuts off decimals, which does no harm while the rows use whole euros. An amount
        // such as 0.29 would become 28 cents, so a row with cents needs rounding here.
        QCOMPARE(ncDaIncassare(amb), qint64(resta * 100));
        // The reminder asks for what is owed.
        if (resta > 0)
            QVERIFY(Solleciti::_corpoSollecito(*s, std::nullopt, false).contains(euro2(resta)));
    }

    // A store whose credit notes were registered before they were recorded
    // on their invoices: opening its receivables links them.
    void noteGiaEmesseCollegateAllAvvio()
    {
        VT_EMBEDDED_ONLY("l'ambiente delle schermate usa il motore locale");
        vt_test::SchermoFixture amb(ncIl(2026, 3, 10));
        amb.fx->store.put(amb.percorso("fatture_emesse/" + kNcIdFattura), ncFattura(2002, {}));
        // Written straight into the store, bypassing registration, so the invoice starts with no
        // record of this note.
        amb.fx->store.put(amb.percorso("fatture_emesse/note_credito_2025_1"), {{"numero", "1"},
                                                                               {"data", ncIl(2025, 5, 2)},
                                                                               {"clienteNome", "Müller GmbH"},
                                                                               {"imponibile", 200.0},
                                                                               {"imposta", 0.0},
                                                                               {"totale", 200.0},
                                                                               {"tipoDocumento", "TD04"},
                                                                               {"stato", "emessa"},
                                                                               {"payload", ncPayloadNota("5")}});
        // A format one below the current one marks the stored view as out of date, which sets off
        // the rebuild. It must be in place before the first load.
        amb.fx->store.put(crediti_vista::documentoStato(amb.fx->uid), {{"formato", crediti_vista::kFormato - 1}});
        // The link follows the view's rebuild, which the first load waits for.
        vt_test::await(ScadenzarioService::instance().caricaEmesseUnaVolta());
        const QString fattura = amb.percorso("fatture_emesse/" + kNcIdFattura);
        // The load can return before the link is written, so the stored invoice is polled for up
        // to 30 seconds until it holds one note.
        QVERIFY(
            vt_test::finche([&] { return amb.fx->store.read(fattura).get("noteCredito").toMap().size() == 1; }, 30000));
        // Loaded again because the first list may have been read before the link existed and would
        // still show 2002.
        const QList<ScadenzaFattura> lista = vt_test::await(ScadenzarioService::instance().caricaEmesseUnaVolta());
        const auto s = ncRiga(lista, kNcIdFattura);
        QVERIFY(s);
        QCOMPARE(s->residuo(), 1802.0);
        QCOMPARE(ncDaIncassare(amb), qint64(180200));
        // Linked once: linking again changes nothing.
        vt_test::await(note_credito::collegaRegistrate(amb.fx->uid));
        QCOMPARE(amb.fx->store.read(fattura).get("noteCredito").toMap().size(), 1);
    }

    void sceltaDellaFattura_data()
    {
        QTest::addColumn<QList<note_credito::Candidato>>("candidati");
        QTest::addColumn<QString>("numero");
        QTest::addColumn<QStringList>("scelti");
        // The final true marks a candidate from the register, the false in archivio one from the
        // archive. The r/ and a/ prefixes let the expected lists show which of the two was chosen.
        const auto registro = [](const QString &id, const QString &numero, const QString &tipo = "TD01",
                                 const QString &stato = "emessa") {
            return note_credito::Candidato{
                "r/" + id, {{"numero", numero}, {"tipoDocumento", tipo}, {"stato", stato}}, true};
        };
        const auto archivio = [](const QString &id, const QString &numero, bool emessa = true) {
            return note_credito::Candidato{
                "a/" + id, {{"numero", numero}, {"emessa", emessa}, {"importo", 10.0}}, false};
        };
        // One invoice can exist in both places, so two matches are not ambiguous here and both are
        // returned. The lists are compared in order, register entry first.
        QTest::newRow("entry and its mirror")
            << QList{registro("5", "5"), archivio("em_2025_5", "5")} << "5" << QStringList{"r/5", "a/em_2025_5"};
        QTest::newRow("the exact number wins over the same figure")
            << QList{registro("5", "5"), registro("5b", "5/B")} << "5" << QStringList{"r/5"};
        QTest::newRow("the same figure, one invoice") << QList{registro("5", "5")} << "5/2025" << QStringList{"r/5"};
        // Neither candidate is written 5/2025 and both share the figure 5, so there is no telling
        // which is meant. Choosing none avoids lowering the wrong invoice.
        QTest::newRow("the same figure, two invoices: none")
            << QList{registro("5", "5"), registro("5b", "5/B")} << "5/2025" << QStringList{};
        // All three carry exactly the number 5, so each is ruled out by its own trait: the
        // document type, the discarded state, or not being issued by the user.
        QTest::newRow("credit notes, discarded entries and received invoices are no invoice of the user's")
            << QList{registro("n", "5", "TD04"), registro("s", "5", "TD01", "scartata"), archivio("ric", "5", false)}
            << "5" << QStringList{};
    }
    void sceltaDellaFattura()
    {
        QFETCH(QList<note_credito::Candidato>, candidati);
        QFETCH(QString, numero);
        QFETCH(QStringList, scelti);
        QCOMPARE(note_credito::scegli(candidati, numero), scelti);
    }

    void fatturaPropriaImportataPoiEmessa_data()
    {
        // prossimo is the number that must be issued next, one above the imported figure: 1/2025
        // counts as 1 and gives 2, while 3 gives 4 without going back to the unused 1 and 2.
        QTest::addColumn<QString>("regime");
        QTest::addColumn<QString>("numero");
        QTest::addColumn<bool>("soloArchivio"); // written straight into the archive, as an older import
        QTest::addColumn<int>("prossimo");
        QTest::newRow("flat-rate, n. 1") << "forfettario"
                                         << "1" << false << 2;
        QTest::newRow("flat-rate, n. 1/2025") << "forfettario"
                                              << "1/2025" << false << 2;
        QTest::newRow("company, n. 3") << "societa"
                                       << "3" << false << 4;
        QTest::newRow("imported before the numbering followed imports") << "forfettario"
                                                                        << "1" << true << 2;
    }
    void fatturaPropriaImportataPoiEmessa()
    {
        QFETCH(QString, regime);
        QFETCH(QString, numero);
        QFETCH(bool, soloArchivio);
        QFETCH(int, prossimo);
        VT_EMBEDDED_ONLY("l'ambiente delle schermate usa il motore locale");
        vt_test::SchermoFixture amb(ncIl(2026, 3, 10));
        if (soloArchivio) {
            FatturaDoc d;
            d.data = ncIl(2025, 3, 10);
            d.imponibile = d.importo = 1000;
            d.numero = numero;
            d.emessa = true;
            d.controparteNome = QStringLiteral("Müller GmbH");
            d.contropartePiva = kNcPivaCliente;
            // The number becomes part of the document path, so a row using this branch needs one
            // without a slash: 1/2025 would split the path.
            amb.fx->store.put(amb.percorso("fatture/em_2025_" + numero), d.toMap());
        } else {
            FatturaResult r;
            r.importo = r.imponibile = 1000.0;
            r.iva = 0.0;
            r.data = ncIl(2025, 3, 10);
            r.numero = numero;
            r.cedentePiva = kNcPivaUtente;
            r.cessionarioPiva = kNcPivaCliente;
            r.cessionarioNome = QStringLiteral("Müller GmbH");
            r.tipoDocumento = QStringLiteral("TD01");
            ProfiloFiscale p;
            // Any text other than forfettario gives a company, so a misspelt regime in a row would
            // run unnoticed as one.
            p.tipoSoggetto = regime == "forfettario" ? TipoSoggetto::forfettario : TipoSoggetto::societa;
            p.pIva = kNcPivaUtente;
            vt_test::await(IncassiScreen::_registraFatturaEsito(r, p));
        }
        // The proposal and the highest number are read before riservaNumero is called, since
        // reserving takes a number and could change both answers.
        AnagraficaService &a = AnagraficaService::instance();
        // An older import left the counter behind: the number is passed over when reserved.
        QCOMPARE(vt_test::await(a.prossimoNumeroProposto(2025, QStringLiteral("fatture"))),
                 soloArchivio ? prossimo - 1 : prossimo);
        // In the archive row the proposal is still 1, yet the highest issued number is already 1
        // as well: this lookup takes the archive into account, and reserving 1 then yields 2.
        QCOMPARE(vt_test::await(a.numeroPiuAltoEmesso(QStringLiteral("fatture"), 2025)), prossimo - 1);
        // The number typed again is passed over, never issued twice.
        QCOMPARE(vt_test::await(a.riservaNumero(prossimo - 1, 2025, QStringLiteral("fatture"))), prossimo);

        // Among the issued invoices and on its customer's statement; a
        // flat-rate import is cashed already, never money still to come.
        const QList<ScadenzaFattura> lista = vt_test::await(ScadenzarioService::instance().caricaEmesseUnaVolta());
        const auto e = EstrattoClienteScreen::_calcola(ncCliente(), lista);
        // Exactly one also rules out the import being listed twice. The check must precede
        // first(), which is not allowed on an empty list.
        QCOMPARE(e.fatture.size(), 1);
        QCOMPARE(e.fatture.first().numero.value_or(QString()), numero);
        // For the archive row the test stops at the invoice being listed with its number; the
        // amount owed is not compared.
        if (!soloArchivio)
            QCOMPARE(e.deve, regime == "forfettario" ? 0.0 : 1000.0);
    }
};

// The .moc include after this is required because a class with Q_OBJECT is defined in a .cpp:
// without it the meta-object code would be missing at link time.
VT_TEST(NoteCreditoTest)

#include "tst_note_credito.moc"
