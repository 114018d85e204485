// The payments service and the invoice import on the embedded store and the
// local backend: writes that keep what others stored, failing writes, the
// year's bounds, the same file imported twice in either regime, credit
// notes, files the backend cannot read here, and the callables' checks.
#include "ambiente_incassi.h"
#include "test_registry.h"

#include "screens/cassa/incassi_screen.h"
#include "services/anagrafica/anagrafica_service.h"
#include "services/backend/fn_call.h"
#include "services/cassa/corvela_sync_service.h"
#include "services/cassa/incassi_service.h"
#include "services/cassa/spesa_import_service.h"
#include "services/fatture/fatture_service.h"
#include "services/profilo/fic_service.h"
#include "services/tasse/scadenze_builder.h"
#include "widgets/glass.h"

#include "functions/local_functions_engine.h"
#include "platform.h"
#include "store/document_store.h"
#include "store/fault_injecting_store.h"

#include <QFile>

using incassi_test::Ambiente;
using incassi_test::il;
using incassi_test::XmlFattura;

namespace {

// Goes through instance() at each call, so the tests share the service the application code uses
// and hold no reference of their own.
IncassiService &servizioIncassi()
{
    return IncassiService::instance();
}

// Builds a cash payment entered by hand and leaves its id unset: add() gets an id from the store,
// while tests that need a known place write toMap() under a path of their choice. Tests that need
// another source or an invoice number overwrite those fields on the returned copy.
Incasso incassoManuale(double importo, const QDateTime &data)
{
    Incasso i;
    i.importo = importo;
    i.fonte = FonteIncasso::contanti;
    i.data = data;
    i.dataNota = true;
    i.origine = QStringLiteral("manuale");
    return i;
}

// Runs the screen's own import on one generated file and returns the sentence meant for the user.
// The tests compare that sentence whole, so a change of wording in the import breaks them even
// when the stored data is right. For imports expected to fail use erroreImportXml() instead.
QString importaXml(const XmlFattura &x)
{
    return vt_test::await(IncassiScreen::_leggiERegistraFattura(x.doc()));
}

// What the stand-in "ficAuthUrl" answers.
QString &urlFicIncassi()
{
    // Handed out by reference so that a test can assign the address, while the callable below, a
    // plain function without captures, reads it when it is called. It outlives each Ambiente, so a
    // test must set it before use rather than rely on its initial value.
    static QString u;
    return u;
}

// Ignores the caller and the data and answers a map with the single key "url", holding whatever
// urlFicIncassi() has at the moment of the call.
QCoro::Task<QVariant> ficAuthUrlDiProva(CallContext, QVariant)
{
    co_return QVariantMap{{QStringLiteral("url"), urlFicIncassi()}};
}

// Counterpart of importaXml() for imports that must fail: it returns the error as text, so a test
// can look for a code or a sentence inside it.
QString erroreImportXml(const XmlFattura &x)
{
    return vt_test::errorOf(IncassiScreen::_leggiERegistraFattura(x.doc()));
}

// One file of n invoices issued by the user, numbered 1 to n.
PickedDoc fileDiFatture(int n)
{
    // The generated invoice is cut into what precedes the body, the body itself and what follows
    // it; the body is then repeated n times between the other two. The invoices therefore share
    // issuer, client, date and amounts and differ in their number alone.
    const QByteArray uno = XmlFattura().bytes();
    const qsizetype inizio = uno.indexOf("<FatturaElettronicaBody>");
    // The length of the closing tag is added so that the cut falls after it; otherwise the copied
    // bodies would lack their end tag and the XML would be malformed.
    const qsizetype fine =
        uno.lastIndexOf("</FatturaElettronicaBody>") + qsizetype(strlen("</FatturaElettronicaBody>"));
    QByteArray x = uno.left(inizio);
    // With n = 3 the bodies are numbered 1, 2 and 3, without a year. The replacement looks for the
    // exact default number of XmlFattura: if that default changed, nothing would be replaced and
    // the n invoices would be copies of one another.
    for (int i = 1; i <= n; ++i)
        x += QByteArray(uno.mid(inizio, fine - inizio))
                 .replace("<Numero>7/2026</Numero>", "<Numero>" + QByteArray::number(i) + "</Numero>");
    // The tail starts right after the first body and closes the root element once for the whole
    // file.
    x += uno.mid(fine);
    return PickedDoc{x, QStringLiteral("text/xml"), QStringLiteral("xml")};
}

} // namespace

// Tests act through the service, the screen's import or a callable, then read the stored documents
// back by path, which pins the field names and the ids as well as the values. Settings made on the
// environment, such as faults, the signed-in user or extra callables, belong to the Ambiente of
// the running test.
class IncassiServiziTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Ambiente> amb;

private slots:
    // Qt Test calls this before each test function and again before each data row, so rows do not
    // see what earlier rows stored.
    void init() { amb = std::make_unique<Ambiente>(); }
    // Destroys the environment at once. Left to the assignment in init(), the old Ambiente would
    // still be alive while the new one is being built, because make_unique runs before the old
    // pointer is released.
    void cleanup() { amb.reset(); }

    // Checks that an update replaces the fields of the payment but leaves in place those it does
    // not know, here a cost centre and a rate written by others, as well as the creation time.
    void aggiornaTieneCreazioneECentro()
    {
        vt_test::await(servizioIncassi().add(incassoManuale(80, il(2026, 3, 3, 0))));
        const auto docs = amb->lista(QStringLiteral("incassi"));
        QCOMPARE(docs.size(), 1);
        const QString id = docs.first().id();
        // A payment entered by hand gets a 20-character id from the store, unlike an imported one,
        // whose id is derived from the invoice.
        QCOMPARE(id.size(), 20);
        const QVariant creato = docs.first().get("createdAt");
        QVERIFY(creato.isValid());
        // The cost centres tag the record; the backend may add its keys.
        vt_test::await(amb->fx->store.admin()
                           .doc(amb->percorso("incassi/" + id))
                           .set({{"centroCostoId", "marketing"}, {"aliquota", 22}}, SetOptions::mergeAll()));

        Incasso modificato = incassoManuale(95.5, il(2026, 3, 4, 0));
        // The id inside the object disagrees with the one passed to update(): the argument decides
        // where the write goes, and the check further down confirms that no document appears under
        // "ignorato".
        modificato.id = QStringLiteral("ignorato");
        modificato.descrizione = QStringLiteral("Caparra");
        vt_test::await(servizioIncassi().update(id, modificato));
        const DocumentSnapshot d = amb->read("incassi/" + id);
        QCOMPARE(d.get("importo").toDouble(), 95.5);
        QCOMPARE(d.get("descrizione").toString(), QStringLiteral("Caparra"));
        QCOMPARE(d.get("createdAt"), creato);
        QCOMPARE(d.get("centroCostoId").toString(), QStringLiteral("marketing"));
        QCOMPARE(d.get("aliquota").toInt(), 22);
        QVERIFY(d.get("updatedAt").isValid());
        QVERIFY(amb->read("incassi/ignorato").exists() == false);

        vt_test::await(servizioIncassi().remove(id));
        QVERIFY(!amb->read("incassi/" + id).exists());
        // Updating a removed payment must fail rather than create it again, which a plain merging
        // write would do.
        QCOMPARE(vt_test::codeOf(servizioIncassi().update(id, modificato)), QStringLiteral("not-found"));
    }

    // Add, update and remove must each hand the store's error code to the caller, and none of them
    // may leave a partial change behind.
    void scrittureCheFallisconoArrivanoAlChiamante()
    {
        // Stored before the fault is set, so that update and remove have an existing payment to
        // fail on.
        amb->put("incassi/a", incassoManuale(10, il(2026, 1, 5)).toMap());
        amb->fx->store.faults().failWith(FaultInjectingStore::Commit, amb->percorso("incassi"),
                                         QStringLiteral("unavailable"));
        QCOMPARE(vt_test::codeOf(servizioIncassi().add(incassoManuale(1, il(2026, 1, 5)))),
                 QStringLiteral("unavailable"));
        QCOMPARE(vt_test::codeOf(servizioIncassi().update(QStringLiteral("a"), incassoManuale(2, il(2026, 1, 5)))),
                 QStringLiteral("unavailable"));
        QCOMPARE(vt_test::codeOf(servizioIncassi().remove(QStringLiteral("a"))), QStringLiteral("unavailable"));
        // The failed add left no second document, the failed remove did not delete "a", and the
        // failed update did not turn its 10 into 2.
        QCOMPARE(amb->lista(QStringLiteral("incassi")).size(), 1);
        QCOMPARE(amb->read("incassi/a").get("importo").toDouble(), 10.0);
        // The commit fault is still in force here, yet the expected code is "unauthenticated": the
        // missing user is noticed before the write reaches the failing commit.
        amb->fx->signOut();
        QCOMPARE(vt_test::codeOf(servizioIncassi().add(incassoManuale(1, il(2026, 1, 5)))),
                 QStringLiteral("unauthenticated"));
    }

    // The amounts are distinct powers of two, so a total tells which payments were counted: 3 can
    // only be 1 + 2, the first and the last minute of 2026. The 4 of the next year, the 8 of the
    // previous one and the 16 with a text date must stay out.
    void annoDaMezzanotteAMezzanotte()
    {
        amb->put("incassi/inizio", incassoManuale(1, il(2026, 1, 1, 0, 0)).toMap());
        amb->put("incassi/fine", incassoManuale(2, il(2026, 12, 31, 23, 59)).toMap());
        amb->put("incassi/dopo", incassoManuale(4, il(2027, 1, 1, 0, 0)).toMap());
        amb->put("incassi/prima", incassoManuale(8, il(2025, 12, 31, 23, 59)).toMap());
        QVariantMap testo = incassoManuale(16, il(2026, 5, 1)).toMap();
        // Overwrites the date with a string that names a day of 2026, so only the type of the
        // value keeps this payment out of the result.
        testo.insert("data", "2026-05-01");
        amb->put("incassi/testo", testo);
        // The watch delivers later, from the event loop, so the test waits for a first list before
        // it reads last().
        StreamRecorder<QList<Incasso>> r(servizioIncassi().watchAnno(2026));
        QVERIFY(incassi_test::finche([&] { return r.count() > 0; }));
        QStringList ids;
        for (const Incasso &i : r.last())
            ids << i.id;
        // Newest first; a date stored as text is never in a year's query.
        QCOMPARE(ids, (QStringList{"fine", "inizio"}));
        QCOMPARE(IncassiService::totale(r.last()), 3.0);

        // A payment changed is read again; the other stays as read.
        const int prima = r.count();
        // The number of lists received was taken before this write; waiting for it to grow keeps
        // the check from reading the list that was already there.
        amb->put("incassi/inizio", incassoManuale(32, il(2026, 1, 1, 0, 0)).toMap());
        QVERIFY(incassi_test::finche([&] { return r.count() > prima; }));
        // 32 for the changed payment plus the 2 of the untouched one.
        QCOMPARE(IncassiService::totale(r.last()), 34.0);
    }

    // Under the flat rate an issued invoice gives both a payment and an archive record, and the
    // message states the net 100 without any VAT.
    void stessaFatturaDueVolteForfettario()
    {
        amb->profilo(QStringLiteral("forfettario"));
        const XmlFattura x;
        QCOMPARE(importaXml(x), QStringLiteral("Fattura emessa importata: ") + euro2(100));
        // Archived with its payment the first time: found there the second.
        QCOMPARE(importaXml(x), QStringLiteral("Questa fattura era già in archivio, con gli stessi dati: non l'ho "
                                               "aggiunta una seconda volta."));
        const auto incassi = amb->lista(QStringLiteral("incassi"));
        QCOMPARE(incassi.size(), 1);
        const DocumentSnapshot d = incassi.first();
        // The id is built from the issuer's VAT number, the year and the number, with the slash of
        // 7/2026 turned into a hyphen because a slash would split the document path. Being derived
        // from the invoice, it is the same at each import.
        QCOMPARE(d.id(), QStringLiteral("sdi_01234567890_2026_7-2026"));
        QCOMPARE(d.get("fonte").toString(), QStringLiteral("SdI"));
        QCOMPARE(d.get("numeroFattura").toString(), QStringLiteral("7/2026"));
        QCOMPARE(d.get("descrizione").toString(), QStringLiteral("Fattura 7/2026 Rossi Srl"));
        QCOMPARE(d.get("importatoSdi").toBool(), true);
        // The payment carries the day of the invoice at midnight, not the moment of the import.
        QCOMPARE(d.get("data").toDateTime(), il(2026, 2, 20, 0));
        // One archive record under the flat rate too, paid on its date.
        const auto archivio = amb->lista(QStringLiteral("fatture"));
        QCOMPARE(archivio.size(), 1);
        QCOMPARE(archivio.first().get("pagata").toBool(), true);
    }

    // An older payment sits under an id that cannot be derived from the invoice, so it has to be
    // recognised by its fields. The import must then add the archive record without adding the
    // money a second time.
    void pagamentoGiaRegistratoPrimaDegliIdDiImport()
    {
        amb->profilo(QStringLiteral("forfettario"));
        // Dated 21 February, while the invoice generated by default is of the 20th: the match does
        // not require the same day.
        Incasso vecchio = incassoManuale(100, il(2026, 2, 21));
        vecchio.fonte = FonteIncasso::sdi;
        vecchio.numeroFattura = QStringLiteral("7/2026");
        vecchio.importatoSdi = true;
        vecchio.origine = QStringLiteral("ai");
        amb->put("incassi/casuale01", vecchio.toMap());
        // Last year's payment of a same-numbered invoice does not count.
        Incasso annoPrima = vecchio;
        annoPrima.data = il(2025, 2, 21);
        amb->put("incassi/casuale02", annoPrima.toMap());
        // The payment is not repeated; the invoice, one of the user's own,
        // is archived beside it as paid (its payment carries its number).
        QCOMPARE(importaXml(XmlFattura()), QStringLiteral("Questa fattura era già tra gli incassi ma non in archivio: "
                                                          "ho aggiunto il record in archivio."));
        // Still the two payments seeded above, so no third one was written for the invoice.
        QCOMPARE(amb->lista(QStringLiteral("incassi")).size(), 2);
        const auto archivio = amb->lista(QStringLiteral("fatture"));
        QCOMPARE(archivio.size(), 1);
        QCOMPARE(archivio.first().get("numero").toString(), QStringLiteral("7/2026"));
        QCOMPARE(archivio.first().get("pagata").toBool(), true);
        // Once whole, the same file again adds nothing.
        QCOMPARE(importaXml(XmlFattura()), QStringLiteral("Questa fattura era già in archivio, con gli stessi dati: "
                                                          "non l'ho aggiunta una seconda volta."));
        QCOMPARE(amb->lista(QStringLiteral("incassi")).size(), 2);
        QCOMPARE(amb->lista(QStringLiteral("fatture")).size(), 1);

        // Same issuer, date and amount but another number: it must be taken as new, which shows
        // that equal figures alone do not make a duplicate.
        XmlFattura altra;
        altra.numero = QStringLiteral("8/2026");
        QCOMPARE(importaXml(altra), QStringLiteral("Fattura emessa importata: ") + euro2(100));
        QCOMPARE(amb->lista(QStringLiteral("incassi")).size(), 3);
    }

    // In the ordinary regime the message splits the 122 of the invoice into 100 net and 22 of VAT.
    // The second import must neither duplicate the record nor undo what the user has changed on it
    // since.
    void stessaFatturaDueVolteOrdinario()
    {
        amb->profilo(QStringLiteral("ordinario"));
        const XmlFattura x;
        QCOMPARE(importaXml(x), QStringLiteral("Fattura emessa importata: ") + euro2(100) +
                                    QStringLiteral(" · IVA a debito ") + euro2(22));
        // An issued invoice needs no VAT number in its archive id, as its numbers are the user's
        // own; a received one carries the supplier's.
        const QString id = QStringLiteral("em_2026_7-2026");
        const DocumentSnapshot prima = amb->read("fatture/" + id);
        QVERIFY(prima.exists());
        QCOMPARE(prima.get("importo").toDouble(), 122.0);
        QCOMPARE(prima.get("controparteNome").toString(), QStringLiteral("Rossi Srl"));
        // Meanwhile the user marked it paid, with a partial payment and a cost centre.
        const QVariantList acconti{QVariantMap{{"data", il(2026, 3, 1)}, {"importo", 50.0}}};
        // Merged into the stored record, so the imported fields stay. None of these three comes
        // from the file, and an import that rewrote the whole document would lose them.
        vt_test::await(
            amb->fx->store.admin()
                .doc(amb->percorso("fatture/" + id))
                .set({{"pagata", true}, {"acconti", acconti}, {"centroCostoId", "c1"}}, SetOptions::mergeAll()));

        // The message says "same data" although the record has changed: the payment state, the
        // partial payments and the cost centre do not count as differences from the file.
        QCOMPARE(importaXml(x), QStringLiteral("Questa fattura era già in archivio, con gli stessi dati: non l'ho "
                                               "aggiunta una seconda volta."));
        QCOMPARE(amb->lista(QStringLiteral("fatture")).size(), 1);
        QCOMPARE(amb->lista(QStringLiteral("incassi")).size(), 1);
        const DocumentSnapshot dopo = amb->read("fatture/" + id);
        QCOMPARE(dopo.get("pagata").toBool(), true);
        QCOMPARE(dopo.get("acconti").toList().size(), 1);
        QCOMPARE(dopo.get("centroCostoId").toString(), QStringLiteral("c1"));
        // An unchanged creation time shows that the record was not deleted and written anew.
        QCOMPARE(dopo.get("createdAt"), prima.get("createdAt"));
        QCOMPARE(dopo.get("importo").toDouble(), 122.0);
    }

    void fatturaConLIdDiUnAltroNumero()
    {
        amb->profilo(QStringLiteral("ordinario"));
        // "7-2026" and "7/2026" clean to the same id: the first holds it.
        const QString id = QStringLiteral("ric_09876543210_em_2026_7-2026");
        // A different invoice already occupies the id the import will derive. Only the stored
        // "numero" tells the two apart, so the import has to compare it and not just check whether
        // the document exists.
        amb->put("fatture/" + id,
                 {{"numero", "7-2026"}, {"importo", 50.0}, {"emessa", false}, {"data", il(2026, 1, 5)}});
        XmlFattura x;
        x.cedentePiva = incassi_test::kPivaFornitore;
        x.cedente = QStringLiteral("Fornitore Spa");
        x.cliente = QStringLiteral("Studio Test");
        QCOMPARE(importaXml(x), QStringLiteral("Costo registrato (Fornitore Spa) · IVA a credito ") + euro2(22));
        // The second invoice goes to the same id with "~2" appended: 122 there, while the 50 of
        // the first stays untouched.
        QCOMPARE(amb->read("fatture/" + id + "~2").get("numero").toString(), QStringLiteral("7/2026"));
        QCOMPARE(amb->read("fatture/" + id + "~2").get("importo").toDouble(), 122.0);
        QCOMPARE(amb->read("fatture/" + id).get("importo").toDouble(), 50.0);
        // Again: found at its own place, not added a third time.
        QCOMPARE(importaXml(x), QStringLiteral("Questa fattura era già in archivio, con gli stessi dati: non l'ho "
                                               "aggiunta una seconda volta."));
        QCOMPARE(amb->lista(QStringLiteral("fatture")).size(), 2);
    }

    // The same received invoice in both regimes: the ordinary one archives it for its VAT, the
    // flat rate answers with a sentence and stores nothing.
    void fatturaRicevuta_data()
    {
        QTest::addColumn<QString>("regime");
        QTest::addColumn<QString>("messaggio");
        QTest::addColumn<int>("archiviate");
        QTest::newRow("ordinary: a cost with VAT")
            << "ordinario" << QStringLiteral("Costo registrato (Fornitore Spa) · IVA a credito ") + euro2(22) << 1;
        QTest::newRow("flat rate: only said") << "forfettario"
                                              << QStringLiteral("Fattura ricevuta da Fornitore Spa: è un costo, non "
                                                                "incide sui ricavi forfettari.")
                                              << 0;
    }
    void fatturaRicevuta()
    {
        QFETCH(QString, regime);
        QFETCH(QString, messaggio);
        QFETCH(int, archiviate);
        amb->profilo(regime);
        // XmlFattura is by default an invoice issued by the user. Changing the issuer and naming
        // Studio Test as the client turns it into a received one.
        XmlFattura x;
        x.cedentePiva = incassi_test::kPivaFornitore;
        x.cedente = QStringLiteral("Fornitore Spa");
        x.cliente = QStringLiteral("Studio Test");
        QCOMPARE(importaXml(x), messaggio);
        QVERIFY(amb->lista(QStringLiteral("incassi")).isEmpty());
        const auto fatture = amb->lista(QStringLiteral("fatture"));
        QCOMPARE(fatture.size(), archiviate);
        if (archiviate) {
            // The supplier's VAT number is part of the id, so that two suppliers using the same
            // number in the same year do not meet in one record.
            QCOMPARE(fatture.first().id(), QStringLiteral("ric_09876543210_em_2026_7-2026"));
            QCOMPARE(fatture.first().get("emessa").toBool(), false);
            QCOMPARE(fatture.first().get("contropartePiva").toString(), incassi_test::kPivaFornitore);
        }
    }

    // A supplier's invoice with a withholding: the supplier is paid what the
    // file's payment terms say, by their due day; the withholding becomes
    // the user's own F24 deadline, the 16th of the month after the payment.
    void ricevutaConRitenuta_data()
    {
        QTest::addColumn<double>("ritenuta");         // 0: none in the file
        QTest::addColumn<double>("importoPagamento"); // 0: none in the file
        QTest::addColumn<QString>("scadenzaPagamento");
        QTest::addColumn<double>("daPagare");
        QTest::addColumn<QDate>("scadenza");
        QTest::addColumn<QDate>("f24");
        // 1200 net plus 22% VAT is 1464; less the 240 withheld it is 1224, which the file also
        // states as the amount to pay. The payment made on 5 August puts the F24 on 16 September.
        QTest::newRow("withholding and payment terms")
            << 240.0 << 1224.0 << "2025-07-31" << 1224.0 << QDate(2025, 7, 31) << QDate(2025, 9, 16);
        // Without payment terms the amount is worked out as 1464 - 240 = 1224, and the invoice
        // date of 30 June stands in for the due day.
        QTest::newRow("withholding without payment terms: the total less it, due on the invoice date")
            << 240.0 << 0.0 << "" << 1224.0 << QDate(2025, 6, 30) << QDate(2025, 9, 16);
        // An invalid QDate in the last column stands for no F24 row at all.
        QTest::newRow("payment terms without withholding: no F24 of the user's")
            << 0.0 << 1464.0 << "2025-07-31" << 1464.0 << QDate(2025, 7, 31) << QDate();
    }
    void ricevutaConRitenuta()
    {
        QFETCH(double, ritenuta);
        QFETCH(double, importoPagamento);
        QFETCH(QString, scadenzaPagamento);
        QFETCH(double, daPagare);
        QFETCH(QDate, scadenza);
        QFETCH(QDate, f24);
        amb->profilo(QStringLiteral("ordinario"));
        XmlFattura x;
        x.cedentePiva = incassi_test::kPivaFornitore;
        x.cedente = QStringLiteral("Studio Legale Bianchi");
        x.cliente = QStringLiteral("Studio Test");
        x.data = QStringLiteral("2025-06-30");
        x.numero = QStringLiteral("12");
        x.prezzo = 1200;
        // A zero leaves the field of XmlFattura unset, so the file lacks the element instead of
        // stating an amount of 0.
        if (ritenuta > 0)
            x.ritenuta = ritenuta;
        if (importoPagamento > 0)
            x.importoPagamento = importoPagamento;
        x.scadenzaPagamento = scadenzaPagamento;
        importaXml(x);
        const auto fatture = amb->lista(QStringLiteral("fatture"));
        QCOMPARE(fatture.size(), 1);
        const DocumentSnapshot doc = fatture.first();
        // The archive keeps the full 1464 in each row; the withholding is taken off only when the
        // record is read as an amount due, by fromPassiva() below.
        QCOMPARE(doc.get("importo").toDouble(), 1464.0);

        ScadenzaFattura passiva = ScadenzaFattura::fromPassiva(doc.id(), doc.data());
        QCOMPARE(passiva.importo, daPagare);
        QCOMPARE(passiva.scadenza.date(), scadenza);
        QCOMPARE(passiva.ritenuta, ritenuta);
        // The invoice is still unpaid, and the withholding becomes a deadline only with the
        // payment, so there is no row yet even when the file states one.
        QVERIFY(ScadenzeBuilder::righeRitenute(2025, {passiva}).isEmpty());

        // The bank pays the supplier on 5 August: nothing is left to pay them.
        QVariantMap pagata = doc.data();
        // Only the map read from the store is changed; the same reading code then sees the invoice
        // as paid without another write.
        pagata.insert("pagata", true);
        pagata.insert("dataPagamento", QDate(2025, 8, 5).startOfDay());
        passiva = ScadenzaFattura::fromPassiva(doc.id(), pagata);
        QVERIFY(passiva.saldata());
        // Nothing is left even with a withholding: the 240 is owed through the F24 and does not
        // count as a debt to the supplier.
        QCOMPARE(passiva.residuo(), 0.0);
        const QList<Scadenza> righe = ScadenzeBuilder::righeRitenute(2025, {passiva});
        QCOMPARE(righe.size(), f24.isValid() ? 1 : 0);
        if (f24.isValid()) {
            QCOMPARE(righe.first().data.date(), f24);
            QCOMPARE(righe.first().importo, std::optional<double>(ritenuta));
            QCOMPARE(codiceTributo(righe.first()), QStringLiteral("1040"));
            QVERIFY(righe.first().titolo.contains(QStringLiteral("Studio Legale Bianchi n. 12")));
            // The row belongs to the year it falls due in and must not show up in the next one as
            // well.
            QVERIFY(ScadenzeBuilder::righeRitenute(2026, {passiva}).isEmpty());
        }
    }

    void notaDiCredito_data()
    {
        QTest::addColumn<QString>("regime");
        QTest::newRow("flat rate") << "forfettario";
        QTest::newRow("ordinary") << "ordinario";
    }
    // An invoice of 100 followed by a credit note of 40. The file states the 40 as a positive
    // price; the document type is what makes the import store it as negative.
    void notaDiCredito()
    {
        QFETCH(QString, regime);
        amb->profilo(regime);
        XmlFattura fattura;
        fattura.numero = QStringLiteral("5");
        importaXml(fattura);
        XmlFattura nota;
        nota.tipo = QStringLiteral("TD04");
        nota.numero = QStringLiteral("NC1");
        nota.prezzo = 40;
        QCOMPARE(importaXml(nota),
                 QStringLiteral("Nota di credito emessa registrata: ") + euro2(-40) + QStringLiteral(" sui ricavi"));
        // Never a payment: only the invoice's.
        QCOMPARE(amb->lista(QStringLiteral("incassi")).size(), 1);
        // The document type is part of the id, so a credit note and an invoice that share a number
        // and a year keep separate records.
        const DocumentSnapshot d = amb->read("fatture/em_2026_TD04_NC1");
        QVERIFY(d.exists());
        // 40 plus 22% VAT is 48.80, stored with a minus sign like its net amount.
        QCOMPARE(d.get("importo").toDouble(), -48.8);
        QCOMPARE(d.get("imponibile").toDouble(), -40.0);
        QCOMPARE(d.get("tipoDocumento").toString(), QStringLiteral("TD04"));
        // The flat-rate revenue takes it off.
        const QList<Incasso> incassi = vt_test::await(firstOf(servizioIncassi().watchAnno(2026)));
        const QList<FatturaDoc> fatture = vt_test::await(firstOf(FattureService::instance().watchAnno(2026)));
        // 100 received less the net 40 of the credit note gives 60. The payments alone would give
        // 100, which is why the archive is passed in too.
        QCOMPARE(FattureService::ricaviForfettario(incassi, fatture, 2026), 60.0);
        // Again: the same record, said so.
        QCOMPARE(importaXml(nota), QStringLiteral("Questa nota di credito era già in archivio, con gli stessi dati: "
                                                  "non l'ho aggiunta una seconda volta."));
        QCOMPARE(amb->lista(QStringLiteral("incassi")).size(), 1);
    }

    // A file of two received invoices (n. 123 of 32,95 € and n. 456 of
    // 2.440,00 €): each its own record, checked for a duplicate on its own,
    // and the message counts both. Imported again, both are already there.
    void fileConDueFatture_data()
    {
        QTest::addColumn<double>("prima");
        QTest::addColumn<QString>("messaggio");
        QTest::newRow("nothing stored before") << 0.0 << QStringLiteral("Il file contiene 2 fatture: 2 aggiunte.");
        // "prima" is the net price of an invoice n. 123 imported beforehand; 0 means that none is.
        QTest::newRow("one already stored as it is")
            << 27.01
            << QStringLiteral(
                   "Il file contiene 2 fatture: 1 aggiunta, 1 era già in archivio (non l'ho aggiunta di nuovo).");
        // 25 net gives 30.50 with VAT, not the 32.95 of the file, so the record is updated. In the
        // row above, 27.01 gives 32.9522, which rounds to the same 32.95 and counts as unchanged.
        QTest::newRow("one stored with other figures")
            << 25.0
            << QStringLiteral("Il file contiene 2 fatture: 1 aggiunta, 1 aggiornata perché i dati erano cambiati.");
    }
    void fileConDueFatture()
    {
        QFETCH(double, prima);
        QFETCH(QString, messaggio);
        amb->profilo(QStringLiteral("ordinario"));
        if (prima > 0) {
            XmlFattura precedente;
            // Same number, supplier and year as the first invoice of the file, hence the same
            // archive id.
            precedente.numero = QStringLiteral("123");
            precedente.cedentePiva = incassi_test::kPivaFornitore;
            precedente.cedente = QStringLiteral("Fornitore Spa");
            precedente.cliente = QStringLiteral("Studio Test");
            precedente.prezzo = prima;
            importaXml(precedente);
        }
        QFile f(vt_test::fixture(QStringLiteral("fatturapa/due_fatture_ricevute.xml")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const PickedDoc file{f.readAll(), QStringLiteral("text/xml"), QStringLiteral("xml")};

        QCOMPARE(vt_test::await(IncassiScreen::_leggiERegistraFattura(file)), messaggio);
        const DocumentSnapshot n123 = amb->read("fatture/ric_09876543210_em_2026_123");
        const DocumentSnapshot n456 = amb->read("fatture/ric_09876543210_em_2026_456");
        QVERIFY(n123.exists() && n456.exists());
        // Holds for the three rows, so in the last one the 30.50 stored before has been replaced
        // and not kept beside the new figure.
        QCOMPARE(n123.get("importo").toDouble(), 32.95);
        QCOMPARE(n456.get("importo").toDouble(), 2440.0);
        QCOMPARE(n456.get("iva").toDouble(), 440.0);
        QCOMPARE(n456.get("emessa").toBool(), false);
        QCOMPARE(amb->lista(QStringLiteral("fatture")).size(), 2);
        QVERIFY(amb->lista(QStringLiteral("incassi")).isEmpty());

        // Whatever was stored before the first import, the second one finds both invoices with
        // equal data, including the one that was just updated.
        QCOMPARE(vt_test::await(IncassiScreen::_leggiERegistraFattura(file)),
                 QStringLiteral("Il file contiene 2 fatture: 2 erano già in archivio (non le ho aggiunte di nuovo)."));
        QCOMPARE(amb->lista(QStringLiteral("fatture")).size(), 2);
    }

    // A zip of invoice files is read whole, every file with the same
    // duplicate check as the invoices of one file; signed around, too.
    void zipDiTreFatture_data()
    {
        QTest::addColumn<QString>("nome");
        QTest::addColumn<QString>("estensione");
        QTest::newRow("zip of three files, the third a copy") << "tre_fatture_ricevute.zip"
                                                              << "zip";
        QTest::newRow("the same zip in a signed envelope") << "tre_fatture_ricevute.zip.p7m"
                                                           << "p7m";
    }
    void zipDiTreFatture()
    {
        QFETCH(QString, nome);
        QFETCH(QString, estensione);
        amb->profilo(QStringLiteral("ordinario"));
        QFile f(vt_test::fixture(QStringLiteral("fatturapa/") + nome));
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The declared type is text/xml for an archive and for a signed envelope alike, so the
        // import cannot go by that type alone to tell what it was given.
        const PickedDoc file{f.readAll(), QStringLiteral("text/xml"), estensione};
        // The third file repeats an invoice of the same archive, so the duplicate check must also
        // see what this very import has already taken in: three are counted and two stored.
        QCOMPARE(vt_test::await(IncassiScreen::_leggiERegistraFattura(file)),
                 QStringLiteral(
                     "Il file contiene 3 fatture: 2 aggiunte, 1 era già in archivio (non l'ho aggiunta di nuovo)."));
        QVERIFY(amb->read("fatture/ric_09876543210_em_2026_123").exists());
        QCOMPARE(amb->read("fatture/ric_09876543210_em_2026_456").get("importo").toDouble(), 2440.0);
        QCOMPARE(amb->lista(QStringLiteral("fatture")).size(), 2);
    }

    // A zip whose good invoices sit beside files that cannot be read: the
    // good ones are imported and every other file is named with its reason.
    void zipConFileIlleggibili()
    {
        amb->profilo(QStringLiteral("ordinario"));
        QFile f(vt_test::fixture(QStringLiteral("fatturapa/fatture_e_voci_difettose.zip")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const PickedDoc file{f.readAll(), QStringLiteral("text/xml"), QStringLiteral("zip")};
        const QString messaggio = vt_test::await(IncassiScreen::_leggiERegistraFattura(file));
        // Only the start of the message is compared, up to the first unreadable file and its
        // reason; the other names follow it. Unreadable entries are reported in the result, not
        // thrown, so they do not stop the three good invoices.
        QVERIFY2(messaggio.startsWith(QStringLiteral("Il file contiene 3 fatture: 3 aggiunte. Non ho letto 7 file "
                                                     "dell'archivio: fattura_4.xml: il file è incompleto; ")),
                 qPrintable(messaggio));
        QCOMPARE(amb->lista(QStringLiteral("fatture")).size(), 3);
    }

    // Every count of the summary groups its thousands alike.
    void riepilogoDiMigliaiaDiFatture()
    {
        // Calls the message builder alone, with outcomes left at their defaults. A default outcome
        // counts as an added invoice, so with one set to already present 41,245 remain.
        QList<IncassiScreen::EsitoFattura> esiti(41246);
        esiti[0].stato = IncassiScreen::EsitoFattura::Stato::giaPresente;
        QCOMPARE(IncassiScreen::_messaggioImport(esiti),
                 QStringLiteral("Il file contiene 41.246 fatture: 41.245 aggiunte, 1 era già in archivio (non l'ho "
                                "aggiunta di nuovo)."));
    }

    void fileCheQuiNonSiLeggono()
    {
        amb->profilo(QStringLiteral("ordinario"));
        // A PDF is accepted as input but the local backend cannot read it, so the code is
        // "unavailable" and not the "invalid-argument" given below to XML that holds no invoice.
        const PickedDoc pdf{QByteArray("%PDF-1.4\n%fine\n"), QStringLiteral("application/pdf"), QStringLiteral("pdf")};
        const QString errore = vt_test::errorOf(IncassiScreen::_leggiERegistraFattura(pdf));
        QVERIFY2(errore.contains(QStringLiteral("unavailable")), qPrintable(errore));
        // Too large for the reader: said as such, not as a file without an invoice.
        const PickedDoc grande{QByteArray(17 * 1024 * 1024, ' '), QStringLiteral("text/xml"), QStringLiteral("xml")};
        const QString troppo = vt_test::errorOf(IncassiScreen::_leggiERegistraFattura(grande));
        QVERIFY2(troppo.contains(QStringLiteral("Il file supera i 16 MB")), qPrintable(troppo));
        const PickedDoc nonFattura{QByteArray("<nota>ciao</nota>"), QStringLiteral("text/xml"), QStringLiteral("xml")};
        QVERIFY(vt_test::errorOf(IncassiScreen::_leggiERegistraFattura(nonFattura))
                    .contains(QStringLiteral("invalid-argument")));
        XmlFattura zero;
        // A readable invoice without an amount is refused with a sentence of its own instead of
        // being stored as 0.
        zero.prezzo = 0;
        QCOMPARE(erroreImportXml(zero), QStringLiteral("Importo non rilevato dalla fattura"));
        // None of the four refused files may have left a payment or an archive record.
        QVERIFY(amb->lista(QStringLiteral("incassi")).isEmpty());
        QVERIFY(amb->lista(QStringLiteral("fatture")).isEmpty());
    }

    // The disk fills up half-way through a file: the message says which
    // invoices are stored (each with its payment and its archive record,
    // never one without the other) and that the same file completes it;
    // imported again, only the rest is added.
    void importInterrottoAMeta()
    {
        amb->profilo(QStringLiteral("ordinario"));
        const PickedDoc file = fileDiFatture(250);
        FaultInjectingStore::Fault pieno;
        pieno.operations = FaultInjectingStore::Commit;
        // The fault hits the commit that writes invoice 150, the only number up to 250 that starts
        // with 150.
        pieno.pathPrefix = amb->percorso(QStringLiteral("fatture/em_2026_150"));
        pieno.code = QStringLiteral("resource-exhausted");
        pieno.message = QStringLiteral("Spazio su disco esaurito: la modifica non è stata salvata.");
        amb->fx->store.faults().inject(pieno);
        // Passed through userErrorText() so that the checks read the sentence as the user would
        // see it, with the disk error first and the state of the import after it.
        const QString errore = userErrorText(vt_test::errorOf(IncassiScreen::_leggiERegistraFattura(file)));
        QVERIFY2(errore.startsWith(QStringLiteral("Spazio su disco esaurito")) &&
                     errore.contains(QStringLiteral("Delle 250 fatture del file sono registrate le prime 100, ciascuna "
                                                    "per intero")) &&
                     errore.contains(QStringLiteral("Importa di nuovo lo stesso file per completare")),
                 qPrintable(errore));
        QSet<QString> archivio;
        for (const DocumentSnapshot &d : amb->lista(QStringLiteral("fatture")))
            archivio << d.get("numero").toString();
        QSet<QString> incassati;
        for (const DocumentSnapshot &d : amb->lista(QStringLiteral("incassi")))
            incassati << d.get("numeroFattura").toString();
        // Invoices 101 to 149 are missing too: the failing commit holds several invoices and is
        // dropped as a whole, while the commits before it stay.
        QCOMPARE(archivio.size(), 100);
        // Comparing the sets of numbers, not just their sizes, shows that each archived invoice
        // has its own payment.
        QCOMPARE(incassati, archivio);
        // The numbering is past every own invoice met before the stop, as
        // it is past each one imported alone.
        AnagraficaService &numerazione = AnagraficaService::instance();
        // The proposal is 151 although only 100 invoices are stored, so the numbering does not
        // follow from counting the archive.
        QCOMPARE(vt_test::await(numerazione.prossimoNumeroProposto(2026, QStringLiteral("fatture"))), 151);

        // With the fault gone the same file adds the missing 150 and finds the first 100 in place,
        // and the next number moves on to 251.
        amb->fx->store.faults().clear();
        QCOMPARE(vt_test::await(IncassiScreen::_leggiERegistraFattura(file)),
                 QStringLiteral("Il file contiene 250 fatture: 150 aggiunte, 100 erano già in archivio (non le ho "
                                "aggiunte di nuovo)."));
        QCOMPARE(amb->lista(QStringLiteral("fatture")).size(), 250);
        QCOMPARE(amb->lista(QStringLiteral("incassi")).size(), 250);
        QCOMPARE(vt_test::await(numerazione.prossimoNumeroProposto(2026, QStringLiteral("fatture"))), 251);
    }

    // An invoice an older import left half-stored (its payment without its
    // archive record, or the other way round) is completed, and the count
    // says so instead of "already there".
    void importCompletaCioCheManca_data()
    {
        // "gia" names the collection that keeps its record; the test empties the other one.
        QTest::addColumn<QString>("gia");
        QTest::addColumn<QString>("messaggio");
        QTest::newRow("the payment alone")
            << QStringLiteral("incassi")
            << QStringLiteral("Questa fattura era già tra gli incassi ma non in archivio: ho aggiunto il record in "
                              "archivio.");
        QTest::newRow("the archive record alone")
            << QStringLiteral("fatture")
            << QStringLiteral("Questa fattura era già in archivio ma senza il suo incasso: ho aggiunto l'incasso.");
    }
    void importCompletaCioCheManca()
    {
        QFETCH(QString, gia);
        QFETCH(QString, messaggio);
        amb->profilo(QStringLiteral("ordinario"));
        const QString manca = gia == QLatin1String("incassi") ? QStringLiteral("fatture") : QStringLiteral("incassi");
        // Removes an invoice's document straight from the store. The archive calls the number
        // "numero" and the payments "numeroFattura", so both are looked at, whichever collection
        // is being emptied. The whole number is compared: "7" removes neither "17" nor "7/2026".
        const auto togli = [&](const QString &numero) {
            for (const DocumentSnapshot &d : amb->lista(manca))
                if (d.get("numero").toString() == numero || d.get("numeroFattura").toString() == numero)
                    amb->fx->store.remove(d.path());
        };
        importaXml(XmlFattura());
        togli(QStringLiteral("7/2026"));
        QCOMPARE(importaXml(XmlFattura()), messaggio);
        QCOMPARE(amb->lista(QStringLiteral("fatture")).size(), 1);
        QCOMPARE(amb->lista(QStringLiteral("incassi")).size(), 1);

        // In a file of many (its payments read at once), counted as completed.
        const PickedDoc file = fileDiFatture(30);
        // The first import of the thirty only prepares the ground, so its message is not looked
        // at.
        vt_test::await(IncassiScreen::_leggiERegistraFattura(file));
        togli(QStringLiteral("7"));
        QCOMPARE(vt_test::await(IncassiScreen::_leggiERegistraFattura(file)),
                 QStringLiteral("Il file contiene 30 fatture: 1 completata (ne mancava l'incasso o il record in "
                                "archivio), 29 erano già in archivio (non le ho aggiunte di nuovo)."));
        // The thirty of the file plus 7/2026 from the first half of the test: the removed record
        // is back and nothing was doubled.
        QCOMPARE(amb->lista(QStringLiteral("fatture")).size(), 31);
        QCOMPARE(amb->lista(QStringLiteral("incassi")).size(), 31);
    }

    void scrittureFallitedellImport()
    {
        amb->profilo(QStringLiteral("forfettario"));
        // Only commits that touch the payments fail, while the archive record of the same invoice
        // lies outside the prefix.
        amb->fx->store.faults().failWith(FaultInjectingStore::Commit, amb->percorso("incassi"),
                                         QStringLiteral("unavailable"));
        QVERIFY(erroreImportXml(XmlFattura()).contains(QStringLiteral("unavailable")));
        amb->fx->store.faults().clear();
        // Nothing half-written: a new attempt goes through once.
        QCOMPARE(importaXml(XmlFattura()), QStringLiteral("Fattura emessa importata: ") + euro2(100));
        QCOMPARE(amb->lista(QStringLiteral("incassi")).size(), 1);
    }

    void parseFatturaDiceIlTipo()
    {
        XmlFattura nota;
        nota.tipo = QStringLiteral("TD04");
        // Calls the backend function directly, without the screen, because the import can tell a
        // credit note from an invoice only if the type is in this answer.
        const QVariantMap r =
            vt_test::await(callFn(QStringLiteral("parseFattura"), nota.doc().toCallableData())).toMap();
        QCOMPARE(r.value("tipoDocumento").toString(), QStringLiteral("TD04"));
        QVERIFY(FatturaResult::fromMap(r).notaCredito());
        QVERIFY(!FatturaResult::fromMap({{"tipoDocumento", "td01"}}).notaCredito());
    }

    void parseSpesaControllaEPoiNonDisponibile_data()
    {
        QTest::addColumn<QVariantMap>("dati");
        QTest::addColumn<QString>("codice");
        // Just the opening bytes of a JPEG and some text. The space after \xE0 is needed: a hex
        // escape takes in any hex digits that follow, and the "f" of "foto" is one.
        const QString jpeg = QString::fromLatin1(QByteArray("\xFF\xD8\xFF\xE0 foto").toBase64());
        QTest::newRow("a photo: needs the online service")
            << QVariantMap{{"dataBase64", jpeg}, {"mimeType", "image/jpeg"}} << "unavailable";
        QTest::newRow("not an image type")
            << QVariantMap{{"dataBase64", jpeg}, {"mimeType", "application/pdf"}} << "invalid-argument";
        QTest::newRow("not base64") << QVariantMap{{"dataBase64", "@@@@"}, {"mimeType", "image/png"}}
                                    << "invalid-argument";
        QTest::newRow("empty") << QVariantMap{{"dataBase64", ""}, {"mimeType", "image/png"}} << "invalid-argument";
        // Four base64 characters carry three bytes, so 28 MiB of text is 21 MiB of data, and the 8
        // extra characters add 6 bytes. The length stays a multiple of four, so the size is what
        // gets it refused and not the encoding.
        QTest::newRow("over 20 MiB") << QVariantMap{{"dataBase64", QString(28 * 1024 * 1024 + 8, QLatin1Char('A'))},
                                                    {"mimeType", "image/png"}}
                                     << "invalid-argument";
        // The image and its type are acceptable; the extra key alone makes the call fail.
        QTest::newRow("unexpected key") << QVariantMap{{"dataBase64", jpeg}, {"mimeType", "image/png"}, {"uid", "x"}}
                                        << "invalid-argument";
    }
    void parseSpesaControllaEPoiNonDisponibile()
    {
        QFETCH(QVariantMap, dati);
        QFETCH(QString, codice);
        QCOMPARE(vt_test::codeOf(callFn(QStringLiteral("parseSpesa"), dati)), codice);
        // analyze() builds its own request from a document and makes no use of the row's data, so
        // it is tried once, for the row whose request is well formed.
        if (codice == QLatin1String("unavailable")) {
            PickedDoc d{QByteArray("\xFF\xD8\xFF\xE0 foto"), QStringLiteral("image/jpeg"), QStringLiteral("jpg")};
            QCOMPARE(vt_test::codeOf(SpesaImportService::instance().analyze(d)), QStringLiteral("unavailable"));
        }
    }

    // Follows the order of the checks: first the signed-in user, then the list of enabled users,
    // then the arguments, and last whether the service can be reached.
    void corvelaSoloPerLaListaAbilitata()
    {
        const QVariantMap attiva{{"attivo", true}};
        QCOMPARE(vt_test::codeOf(callFn(QStringLiteral("corvelaSyncImposta"), attiva)),
                 QStringLiteral("permission-denied"));
        QCOMPARE(vt_test::codeOf(callFn(QStringLiteral("corvelaSyncOra"))), QStringLiteral("permission-denied"));
        QCOMPARE(vt_test::codeOf(CorvelaSyncService::instance().imposta(true)), QStringLiteral("permission-denied"));

        LocalRemoteServices remoti;
        // Once the user is on the list, the same call gets past the permission and ends in
        // "unavailable".
        remoti.vendingSyncAllowList = {amb->fx->uid};
        amb->fx->functionsEngine->setRemoteServices(remoti);
        QCOMPARE(vt_test::codeOf(callFn(QStringLiteral("corvelaSyncImposta"), attiva)), QStringLiteral("unavailable"));
        // A text where a boolean is expected is refused before the backend gets as far as
        // "unavailable".
        QCOMPARE(vt_test::codeOf(callFn(QStringLiteral("corvelaSyncImposta"), QVariantMap{{"attivo", "si"}})),
                 QStringLiteral("invalid-argument"));
        QCOMPARE(vt_test::codeOf(CorvelaSyncService::instance().importaOra()), QStringLiteral("unavailable"));
        // The user's id is still on the list, but without a sign-in that no longer matters.
        // parseSpesa is called without data and still answers "unauthenticated", so the user is
        // checked before the arguments.
        amb->fx->signOut();
        QCOMPARE(vt_test::codeOf(callFn(QStringLiteral("corvelaSyncOra"))), QStringLiteral("unauthenticated"));
        QCOMPARE(vt_test::codeOf(callFn(QStringLiteral("parseSpesa"))), QStringLiteral("unauthenticated"));
    }

    // A client write to this document is refused, while the watch still delivers it: first an
    // empty optional as long as it does not exist, then its content.
    void configurazioneCorvelaSoloInLettura()
    {
        QCOMPARE(
            vt_test::codeOf(Platform::store().doc(QStringLiteral("app_config/corvela_sync")).set({{"attivo", true}})),
            QStringLiteral("permission-denied"));
        StreamRecorder<std::optional<QVariantMap>> r(CorvelaSyncService::instance().watch());
        QVERIFY(incassi_test::finche([&] { return r.count() > 0; }));
        QVERIFY(!r.last());
        // Written through the test store itself, which accepts what was refused above to the
        // client.
        amb->fx->store.put(QStringLiteral("app_config/corvela_sync"), {{"attivo", true}});
        // The first, empty value is already recorded, so the wait is for a second one.
        QVERIFY(incassi_test::finche([&] { return r.count() > 1; }));
        QCOMPARE(r.last()->value("attivo").toBool(), true);
    }

    // Only an https address with a host may reach the device's opener. The last row has the right
    // scheme and still fails for want of a host.
    void collegamentoFicSoloHttps_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("aperto");
        QTest::newRow("https with a host") << "https://secure.fattureincloud.it/oauth?x=1" << true;
        QTest::newRow("plain http") << "http://secure.fattureincloud.it/oauth" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("https without a host") << "https:///percorso" << false;
    }
    void collegamentoFicSoloHttps()
    {
        QFETCH(QString, url);
        QFETCH(bool, aperto);
        urlFicIncassi() = url;
        // Registered on the engine of this test's environment, so that collega() receives the
        // row's address as if the backend had answered it.
        amb->fx->functionsEngine->registerCallable(QStringLiteral("ficAuthUrl"), ficAuthUrlDiProva);
        const QString esito = vt_test::codeOf(FicService::instance().collega());
        QCOMPARE(esito == QLatin1String("ok"), aperto);
        // An accepted address must have been opened, and a refused one must not have reached the
        // opener before the error was raised.
        QCOMPARE(amb->fx->device.urlOpener->opened.isEmpty(), !aperto);
    }
};

// The moc file is included below because the Q_OBJECT class is defined in a source file; without
// it the class's meta-object code would not be compiled in and the program would not link.
VT_TEST(IncassiServiziTest)
#include "tst_incassi_servizi.moc"
