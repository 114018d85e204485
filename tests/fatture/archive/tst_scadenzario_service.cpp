// The receivables service on the embedded store: the merged list of issued
// invoices, the payables and credit notes, and the paid-state and partial
// payment writes, with two writers interleaved through the store's
// transaction hook.
#include "ambiente_archivio.h"

#include "services/fatture/scadenzario_service.h"
#include "test_registry.h"

#include "platform/store/fault_injecting_store.h"

namespace {

ScadenzarioService &svcScadenzario()
{
    return ScadenzarioService::instance();
}

// Joins each row's key to a mark for where it came from, @A for the archive and @R for the
// register. One list comparison then checks the order, the identity and which source won.
QStringList chiavi(const QList<ScadenzaFattura> &lista)
{
    QStringList out;
    for (const auto &s : lista)
        out << ScadenzarioService::chiaveDedup(s) + (s.inArchivio ? "@A" : "@R");
    return out;
}

// A plain register invoice, delivered and unpaid. VAT is 0, so taxable amount and total agree
// whatever figure a test passes.
QVariantMap registro(const QString &numero, const QDateTime &data, double totale,
                     const QString &tipo = QStringLiteral("TD01"))
{
    return {{"numero", numero},
            {"data", data},
            {"clienteNome", "Rossi srl"},
            {"imponibile", totale},
            {"imposta", 0.0},
            {"totale", totale},
            {"tipoDocumento", tipo},
            {"pagata", false},
            {"sdiStatus", "consegnata"},
            {"payload", QVariantMap{{"numero", numero}}}};
}

// An archive record marked as issued; tests of payables set emessa to false afterwards. An empty
// number leaves the key out, so the record is identified by its document id. No type is stored, as
// in the older mirrors.
QVariantMap archivio(const QString &numero, const QDateTime &data, double importo)
{
    QVariantMap m{{"data", data}, {"importo", importo}, {"imponibile", importo}, {"emessa", true}};
    if (!numero.isEmpty())
        m.insert("numero", numero);
    return m;
}

// The note is assigned only when one is given, so a payment without a note keeps the default state
// of the field.
Acconto acc(const QDateTime &data, double importo, const QString &nota = {})
{
    Acconto a;
    a.data = data;
    a.importo = importo;
    if (!nota.isEmpty())
        a.nota = nota;
    return a;
}

// Reduces a stored payment list to its amounts in stored order, so a comparison also checks the
// sorting.
QList<double> importi(const QVariant &acconti)
{
    QList<double> out;
    for (const QVariant &a : acconti.toList())
        out << a.toMap().value("importo").toDouble();
    return out;
}

} // namespace

// Runs the service against a fresh store for each test. Records are written directly through env,
// the service is read through StreamRecorder or awaited, and the stored documents are then read
// back to check what was written.
class ScadenzarioServiceTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<AmbienteArchivio> env;

private slots:
    void init()
    {
        clock = std::make_unique<ManualClock>(il(2026, 2, 10, 10));
        Clock::setInstance(clock.get());
        // The environment is created after the clock is installed, so whatever it reads from Clock
        // while starting gets the fixed time.
        env = std::make_unique<AmbienteArchivio>();
    }
    void cleanup()
    {
        // Teardown runs in reverse: the environment goes first, while the clock is still
        // installed, then the clock is detached and destroyed.
        env.reset();
        Clock::setInstance(nullptr);
        clock.reset();
    }

    void unioneDelleDueFonti()
    {
        const QDateTime d = il(2025, 3, 4);
        // The register entry and the archive record that follows share year, type and number,
        // hence one key. They must give a single row, taken from the register.
        env->put("fatture_emesse/fatture_2025_12-2025", registro("12/2025", d, 122));
        env->put("fatture/em_2025_12-2025", archivio("12/2025", d, 122));
        env->put("fatture/em_2025_7", archivio("7", il(2025, 2, 1), 50));
        QVariantMap senzaEmessa = archivio("8", il(2025, 2, 2), 10);
        // A record without the emessa key still counts as issued; the received one below, with
        // emessa false, does not.
        senzaEmessa.remove("emessa");
        env->put("fatture/x1", senzaEmessa);
        // The received invoice has the same number and date as the issued one. It must neither
        // appear in this list nor replace the issued row.
        QVariantMap ricevuta = archivio("12/2025", d, 40);
        ricevuta.insert("emessa", false);
        env->put("fatture/p1", ricevuta);
        // Neither record has a number. Each is keyed by its own id, so both stay in the list
        // instead of merging.
        env->put("fatture/senza1", archivio("", d, 1));
        env->put("fatture/senza2", archivio("", d, 2));
        env->put("fatture_emesse/fatture_2025_9", registro("9", il(2025, 5, 1), 90));
        env->put("fatture_emesse/fatture_2025_10", registro("10", il(2025, 6, 1), 100));
        QVariantMap maiuscola = registro("11", il(2025, 7, 1), 10);
        // The stored state is compared with its exact case: "Emessa" keeps this entry out of the
        // list, while the entry with "emessa" below is shown. Entries with no state at all are
        // shown too.
        maiuscola.insert("stato", "Emessa");
        env->put("fatture_emesse/fatture_2025_11", maiuscola);
        QVariantMap valida = registro("13", il(2025, 4, 1), 10);
        valida.insert("stato", "emessa");
        env->put("fatture_emesse/fatture_2025_13", valida);

        StreamRecorder<QList<ScadenzaFattura>> r(svcScadenzario().watchEmesse());
        attendi(r, 2);
        QVERIFY(r.errors.isEmpty());
        // One list once both sources have answered, not one per source.
        QCOMPARE(r.count(), 1);
        // Archive keys first (by document id), each holding the register row
        // when one shares it; then the register-only rows by date.
        QCOMPARE(chiavi(r.last()), (QStringList{"2025_TD01_12/2025@R", "2025_TD01_7@A", "id_senza1@A", "id_senza2@A",
                                                "2025_TD01_8@A", "2025_TD01_10@R", "2025_TD01_9@R", "2025_TD01_13@R"}));
        // The register's row, whose payload its detail reads from the entry.
        QVERIFY(r.last().first().payloadNelRegistro);
        // Rows in the list may only flag that their payload is in the register, so a detail view
        // has to go through conPayload before it reads the payload.
        const ScadenzaFattura unita = vt_test::await(svcScadenzario().conPayload(r.last().first()));
        QCOMPARE(unita.id, QStringLiteral("fatture_2025_12-2025"));
        QVERIFY(unita.payload.has_value());
        QCOMPARE(unita.sdiStatus, QStringLiteral("consegnata"));
    }

    void notaDiCreditoNonNascondeLaFattura()
    {
        const QDateTime d = il(2025, 3, 4);
        // An older credit note mirror (no type stored) with the number of an
        // invoice of the same year, and a newer one that stores its type.
        env->put("fatture/em_2025_5", archivio("5", d, 100));
        // With no type stored, only the TD04 in the id and the negative total mark this as a
        // credit note. Taken for an invoice, it would share the key 2025_TD01_5 with the real one
        // and could replace it.
        env->put("fatture/em_2025_TD04_5", archivio("5", d, -100));
        QVariantMap notaConTipo = archivio("6", d, -50);
        notaConTipo.insert("tipoDocumento", "TD04");
        env->put("fatture/em_2025_TD04_6", notaConTipo);
        env->put("fatture_emesse/fatture_2025_6", registro("6", d, 50));
        QVariantMap nota = registro("6", d, 50, "TD04");
        env->put("fatture_emesse/note_credito_2025_6", nota);

        StreamRecorder<QList<ScadenzaFattura>> r(svcScadenzario().watchEmesse());
        attendi(r, 2);
        // Invoice 5 comes from the archive and invoice 6 from the register. None of the three
        // credit notes appears, and the amount of 100 checked next confirms that the invoice was
        // kept, not its mirror with -100.
        QCOMPARE(chiavi(r.last()), (QStringList{"2025_TD01_5@A", "2025_TD01_6@R"}));
        QCOMPARE(r.last().first().importo, 100.0);

        StreamRecorder<QList<ScadenzaFattura>> n(svcScadenzario().watchNoteCredito());
        attendi(n);
        // Only the register's note is listed; the two archive mirrors are not.
        QCOMPARE(n.last().size(), 1);
        QCOMPARE(n.last().first().id, QStringLiteral("note_credito_2025_6"));
        QVERIFY(n.last().first().isNotaCredito());

        // Later changes: the note's amount, and an invoice turned into a note.
        env->put("fatture_emesse/note_credito_2025_6", registro("6", d, 40, "TD04"));
        attendi(n, n.count() + 1);
        QCOMPARE(n.last().size(), 1);
        QCOMPARE(n.last().first().importo, 40.0);
        // The document keeps its invoice id but now stores type TD04. Membership in the credit
        // note list follows the stored type and not the id.
        env->put("fatture_emesse/fatture_2025_6", registro("6", d, 50, "TD04"));
        attendi(n, n.count() + 1);
        QCOMPARE(n.last().size(), 2);
        QCOMPARE(n.last().at(0).importo, 40.0);
        QCOMPARE(n.last().at(1).id, QStringLiteral("fatture_2025_6"));
    }

    // An unreadable record is left out and the rest of the list still arrives, without an error on
    // the stream. Otherwise one damaged document would empty the whole screen.
    void unRecordIlleggibileNonFermaLaLista()
    {
        const QDateTime d = il(2025, 3, 4);
        env->put("fatture/buona", archivio("1", d, 10));
        QVariantMap rotta = archivio("2", d, 10);
        rotta.insert("importo", "dieci");
        env->put("fatture/rotta", rotta);
        QVariantMap emessaTesto = archivio("3", d, 10);
        // A text value in emessa is neither true nor missing, so the record counts as unreadable
        // and is left out rather than taken as issued.
        emessaTesto.insert("emessa", "si");
        env->put("fatture/emessa_testo", emessaTesto);
        env->put("fatture_emesse/buona", registro("4", d, 40));
        QVariantMap rottaRegistro = registro("5", d, 50);
        rottaRegistro.insert("contropartePiva", 123);
        env->put("fatture_emesse/rotta", rottaRegistro);

        StreamRecorder<QList<ScadenzaFattura>> r(svcScadenzario().watchEmesse());
        attendi(r, 2);
        QVERIFY(r.errors.isEmpty());
        QCOMPARE(chiavi(r.last()), (QStringList{"2025_TD01_1@A", "2025_TD01_4@R"}));

        // The list follows later changes, the repaired record included.
        env->put("fatture/rotta", archivio("2", d, 10));
        // The repaired record returns to the list without a new subscription, so leaving it out
        // was not permanent.
        attendi(r, r.count() + 1);
        QCOMPARE(chiavi(r.last()), (QStringList{"2025_TD01_1@A", "2025_TD01_2@A", "2025_TD01_4@R"}));

        QVariantMap passivaRotta = archivio("9", d, 10);
        passivaRotta.insert("emessa", false);
        passivaRotta.insert("iva", "x");
        env->put("fatture/passiva_rotta", passivaRotta);
        QVariantMap passiva = archivio("8", d, 10);
        passiva.insert("emessa", false);
        env->put("fatture/passiva", passiva);
        StreamRecorder<QList<ScadenzaFattura>> p(svcScadenzario().watchPassive());
        attendi(p);
        QVERIFY(p.errors.isEmpty());
        QCOMPARE(p.last().size(), 1);
    }

    void erroreDellaQueryArrivaAlloSchermo()
    {
        env->put("fatture/buona", archivio("1", il(2025, 3, 4), 10));
        // Makes listening on the register fail while the archive keeps working, to show that one
        // source can fail without taking the merged list down.
        env->store().faults().failWith(FaultInjectingStore::Listen, env->percorso("fatture_emesse"),
                                       QStringLiteral("permission-denied"));
        StreamRecorder<QList<ScadenzaFattura>> r(svcScadenzario().watchEmesse());
        // Error and list may arrive in either order, so the loop waits for both. The limit of 200
        // passes makes a failing run end instead of hanging.
        for (int i = 0; i < 200 && (r.errors.isEmpty() || r.values.isEmpty()); ++i)
            QCoreApplication::processEvents();
        QCOMPARE(r.errors, QStringList{"permission-denied"});
        QCOMPARE(chiavi(r.last()), QStringList{"2025_TD01_1@A"});
        // A source that failed counts as having answered. If the merge kept waiting for it, the
        // archive rows would never be shown.
        QCOMPARE(r.count(), 1);
        QCOMPARE(r.done, 0); // the archive side goes on
        // A change after the failure still reaches the list, once.
        env->put("fatture/seconda", archivio("2", il(2025, 3, 5), 20));
        for (int i = 0; i < 200 && r.count() < 2; ++i)
            QCoreApplication::processEvents();
        // Lets pending events run before counting, so a second delivery of the same change would
        // be noticed.
        r.settle();
        QCOMPARE(r.count(), 2);
        QCOMPARE(chiavi(r.last()), (QStringList{"2025_TD01_1@A", "2025_TD01_2@A"}));
        QCOMPARE(r.errors, QStringList{"permission-denied"});

        // Credit notes are read from the register too, so the fault that is still set reaches this
        // stream as well.
        StreamRecorder<QList<ScadenzaFattura>> n(svcScadenzario().watchNoteCredito());
        attendi(n);
        QCOMPARE(n.errors, QStringList{"permission-denied"});
    }

    void ascoltoCancellato()
    {
        auto r = std::make_unique<StreamRecorder<QList<ScadenzaFattura>>>(svcScadenzario().watchEmesse());
        attendi(*r, 2);
        r->subscription.cancel();
        env->put("fatture/nuova", archivio("1", il(2025, 3, 4), 10));
        const int prima = r->count();
        // Gives events already queued the chance to run, so a list still on its way after the
        // cancel would raise the count.
        r->settle();
        QCOMPARE(r->count(), prima);
    }

    void senzaUtente()
    {
        // Signing out comes before subscribing. Each stream then gives one empty list and closes,
        // so a screen shows nothing instead of waiting, while a write fails with a code.
        env->piattaforma.signOut();
        StreamRecorder<QList<ScadenzaFattura>> e(svcScadenzario().watchEmesse());
        StreamRecorder<QList<ScadenzaFattura>> p(svcScadenzario().watchPassive());
        StreamRecorder<QList<ScadenzaFattura>> n(svcScadenzario().watchNoteCredito());
        attendi(e);
        attendi(p);
        attendi(n);
        for (const auto *r : {&e, &p, &n}) {
            QCOMPARE(r->count(), 1);
            QVERIFY(r->last().isEmpty());
            QCOMPARE(r->done, 1);
        }
        QCOMPARE(vt_test::codeOf(svcScadenzario().segnaPagataById("x", true, true)), QStringLiteral("unauthenticated"));
    }

    void passiveDallaPiuRecente()
    {
        // The records are stored out of date order, and their ids do not follow the dates either,
        // so the expected order b, c, a can only come from sorting by date.
        for (const auto &[id, data] : QList<std::pair<QString, QDateTime>>{
                 {"a", il(2025, 1, 1)}, {"b", il(2025, 9, 1, 0, 30)}, {"c", il(2025, 5, 1)}}) {
            QVariantMap m = archivio(id, data, 10);
            m.insert("emessa", false);
            m.remove("numero");
            env->put("fatture/" + id, m);
        }
        StreamRecorder<QList<ScadenzaFattura>> p(svcScadenzario().watchPassive());
        attendi(p);
        QStringList ordine;
        for (const auto &s : p.last())
            ordine << s.id;
        QCOMPARE(ordine, (QStringList{"b", "c", "a"}));
        // Dates show on the local clock (half past midnight is still the
        // previous day in UTC).
        QCOMPARE(p.last().first().data.date(), QDate(2025, 9, 1));
        QCOMPARE(p.last().first().data, il(2025, 9, 1, 0, 30));
        QCOMPARE(p.last().first().controparte, QStringLiteral("Fornitore"));
        QCOMPARE(p.last().first().fonte, FonteScadenza::passiva);
    }

    // Each list handed again carries what changed: a record edited, one
    // deleted, one added, one repaired; the others as they were.
    void passiveSeguonoLeModifiche()
    {
        // Writes the full record under its id, so calling it again with the same id serves as an
        // edit and, for "d", as the repair.
        const auto ricevuta = [this](const QString &id, const QDateTime &data, double importo) {
            QVariantMap m = archivio(id, data, importo);
            m.insert("emessa", false);
            env->put("fatture/" + id, m);
        };
        ricevuta("a", il(2025, 1, 1), 10);
        ricevuta("b", il(2025, 2, 1), 20);
        ricevuta("c", il(2025, 3, 1), 30);
        QVariantMap rotta = archivio("d", il(2025, 4, 1), 40);
        rotta.insert("emessa", false);
        rotta.insert("iva", "x");
        env->put("fatture/d", rotta);
        StreamRecorder<QList<ScadenzaFattura>> p(svcScadenzario().watchPassive());
        attendi(p);
        // Shows each row as id=amount@month, so a stale amount, a stale date and a wrong position
        // all fail in the same comparison.
        const auto righe = [&p] {
            QStringList out;
            for (const auto &s : p.last())
                out << s.id + QLatin1Char('=') + QString::number(s.importo) + QLatin1Char('@') + s.data.toString("MM");
            return out;
        };
        QCOMPARE(righe(), (QStringList{"c=30@03", "b=20@02", "a=10@01"}));
        // The edit moves "a" from January to May, so it must go from last to first as well as show
        // the new amount.
        ricevuta("a", il(2025, 5, 1), 11);
        attendi(p, p.count() + 1);
        QCOMPARE(righe(), (QStringList{"a=11@05", "c=30@03", "b=20@02"}));
        env->store().remove(env->percorso("fatture/c"));
        attendi(p, p.count() + 1);
        QCOMPARE(righe(), (QStringList{"a=11@05", "b=20@02"}));
        // Rewrites "d" without the text in iva. It was left out so far and now enters at its place
        // by date, between May and February.
        ricevuta("d", il(2025, 4, 1), 40);
        attendi(p, p.count() + 1);
        QCOMPARE(righe(), (QStringList{"a=11@05", "d=40@04", "b=20@02"}));
        ricevuta("e", il(2025, 6, 1), 50);
        attendi(p, p.count() + 1);
        QCOMPARE(righe(), (QStringList{"e=50@06", "a=11@05", "d=40@04", "b=20@02"}));
        QVERIFY(p.errors.isEmpty());
    }

    void segnaPagata()
    {
        QVariantMap m = archivio("1", il(2025, 3, 4), 100);
        // A partial payment is stored first to show that marking the invoice as paid leaves the
        // list of payments untouched.
        m.insert("acconti", QVariantList{acc(il(2025, 3, 5), 30).toMap()});
        env->put("fatture/f", m);
        // The second argument is the new paid state; the third tells whether the document is in
        // the archive or in the register.
        vt_test::await(svcScadenzario().segnaPagataById("f", true, true));
        DocumentSnapshot d = env->read("fatture/f");
        QCOMPARE(d.get("pagata").toBool(), true);
        // The payment date is the present taken from Clock. The manual clock does not move by
        // itself, so the two values can be compared exactly.
        QCOMPARE(d.get("dataPagamento").toDateTime(), clock->now());
        QCOMPARE(d.get("riaperta").toBool(), false);
        QVERIFY(d.get("updatedAt").isValid());
        QCOMPARE(importi(d.get("acconti")), QList<double>{30});

        vt_test::await(svcScadenzario().segnaPagataById("f", false, true));
        d = env->read("fatture/f");
        QCOMPARE(d.get("pagata").toBool(), false);
        // The payment date is overwritten with null and its key stays in the document.
        QVERIFY(d.contains("dataPagamento") && !d.get("dataPagamento").isValid());
        // The reopened flag records that a person undid the payment. ScadenzaFattura::saldata()
        // gives it precedence over the paid flag, so the invoice stays open.
        QCOMPARE(d.get("riaperta").toBool(), true);

        // A register entry, through its value.
        env->put("fatture_emesse/r", registro("2", il(2025, 3, 4), 10));
        const auto s = ScadenzaFattura::fromEmessa("r", env->read("fatture_emesse/r").data());
        // Given the value, the service works out by itself where the document is. The last check
        // makes sure that no document with the same id was created in the archive.
        vt_test::await(svcScadenzario().segnaPagata(*s, true));
        QCOMPARE(env->read("fatture_emesse/r").get("pagata").toBool(), true);
        QVERIFY(!env->read("fatture/r").exists());
    }

    // Writes need an existing document. If a window still shows an invoice deleted elsewhere,
    // saving fails with not-found instead of creating a fragment that holds only payment fields.
    void fatturaEliminataNonRinasce()
    {
        QCOMPARE(vt_test::codeOf(svcScadenzario().segnaPagataById("sparita", true, true)), QStringLiteral("not-found"));
        QCOMPARE(vt_test::codeOf(svcScadenzario().salvaAccontiById({acc(il(2025, 3, 1), 5)}, "sparita", false, 10)),
                 QStringLiteral("not-found"));
        QVERIFY(!env->read("fatture/sparita").exists());
        QVERIFY(!env->read("fatture_emesse/sparita").exists());
    }

    // The paid state follows from the sum of the payments: 60 + 39.996 is 0.004 short of 100 and
    // settles it, 60 + 39.99 is 0.01 short and does not. A total of 0 never counts as paid, even
    // with 10 received.
    void salvaAccontiSoglie_data()
    {
        QTest::addColumn<QList<double>>("importi");
        QTest::addColumn<double>("totale");
        QTest::addColumn<bool>("pagata");
        const QList<double> quasi{60, 39.996};
        QTest::newRow("within 0.005 of the total: paid") << quasi << 100.0 << true;
        QTest::newRow("a cent short: open") << QList<double>{60, 39.99} << 100.0 << false;
        QTest::newRow("total 0: never paid") << QList<double>{10} << 0.0 << false;
        QTest::newRow("no partial payments") << QList<double>{} << 100.0 << false;
    }
    void salvaAccontiSoglie()
    {
        QFETCH(QList<double>, importi);
        QFETCH(double, totale);
        QFETCH(bool, pagata);
        QVariantMap m = registro("1", il(2025, 3, 4), totale);
        // The flag is set beforehand so that the test can see it cleared: saving payments drops an
        // earlier manual reopening, whether or not the invoice ends up paid.
        m.insert("riaperta", true);
        env->put("fatture_emesse/f", m);
        // Given newest first: stored oldest first.
        QList<Acconto> lista;
        // Prepending gives the service the newest payment first, on 2 March and then 1 March. The
        // oldest one carries a note with blanks around it, to check that the stored note is
        // trimmed.
        for (int i = 0; i < importi.size(); ++i)
            lista.prepend(acc(il(2025, 3, 1 + i), importi[i], i == 0 ? QStringLiteral(" primo ") : QString()));
        const QList<Acconto> salvati = vt_test::await(svcScadenzario().salvaAccontiById(lista, "f", false, totale));
        QCOMPARE(salvati.size(), importi.size());

        const DocumentSnapshot d = env->read("fatture_emesse/f");
        // The leading :: is needed because the fetched variable importi hides the helper function
        // of the same name.
        QCOMPARE(::importi(d.get("acconti")), importi);
        QCOMPARE(d.get("pagata").toBool(), pagata);
        QCOMPARE(d.get("riaperta").toBool(), false);
        // Payment i is dated 1 + i March, so the last of n payments falls on n March. A settled
        // invoice takes that date as its payment date, not the present.
        if (pagata)
            QCOMPARE(d.get("dataPagamento").toDateTime(), il(2025, 3, importi.size()));
        else
            QVERIFY(d.contains("dataPagamento") && !d.get("dataPagamento").isValid());
        if (!importi.isEmpty())
            QCOMPARE(d.get("acconti").toList().first().toMap().value("nota").toString(), QStringLiteral("primo"));
    }

    // A save is a merge of three lists: the one the window started from, the one it wants and the
    // one now stored. The differences between the first two are applied to the third, so changes
    // by another writer survive.
    void dueScrittoriNonPerdonoAcconti()
    {
        const Acconto a1 = acc(il(2025, 3, 1), 30);
        const Acconto a2 = acc(il(2025, 3, 2), 20, QStringLiteral("contanti"));
        const Acconto a3 = acc(il(2025, 3, 3), 50);
        QVariantMap m = archivio("1", il(2025, 2, 1), 100);
        m.insert("acconti", QVariantList{a1.toMap()});
        env->put("fatture/f", m);

        // Window A adds a2 to the a1 it shows; between its read and its commit
        // the reconciliation stores a3 next to a1.
        int tentativi = 0;
        // Copied into a local because env is a member and the lambda below captures single values,
        // not this.
        AmbienteArchivio *e = env.get();
        // Only the first attempt is disturbed; writing again at the second would make it conflict
        // too. The lambda holds tentativi by reference, so the hook is cleared further down, while
        // that local is still alive.
        env->store().setTransactionHook([&tentativi, e, a1, a3](int attempt) {
            tentativi = attempt;
            if (attempt == 1)
                vt_test::await(e->store()
                                   .admin()
                                   .doc(e->percorso("fatture/f"))
                                   .set({{"acconti", QVariantList{a1.toMap(), a3.toMap()}}}, SetOptions::mergeAll()));
        });
        auto salvataggio = svcScadenzario().salvaAccontiById({a1, a2}, "f", true, 100, QList{a1});
        // The first attempt has already run by the time the call returns, and the second one waits
        // on the clock. Without the advance below, the await would have nothing to wake it.
        QCOMPARE(tentativi, 1);
        clock->advance(10); // the short wait before the second attempt
        const QList<Acconto> scritti = vt_test::await(std::move(salvataggio));
        QCOMPARE(tentativi, 2);
        // The window started from a1 and wants a1 and a2, so its change is to add a2. Applied to
        // the stored a1 and a3, that gives three payments, in date order 30, 20, 50.
        QCOMPARE(scritti.size(), 3);
        DocumentSnapshot d = env->read("fatture/f");
        QCOMPARE(importi(d.get("acconti")), (QList<double>{30, 20, 50}));
        QCOMPARE(d.get("pagata").toBool(), true);
        // 30 + 20 + 50 reaches the total of 100, so the invoice is paid as of the latest payment,
        // which is the one the other writer added.
        QCOMPARE(d.get("dataPagamento").toDateTime(), a3.data);

        // Window B still shows a1 and a3 and removes a1, while window A's
        // a2 is stored: a2 stays.
        env->store().setTransactionHook({});
        // Going from a1 and a3 to a3 alone means removing a1. The stored a2, unknown to this
        // window, is left in place, and the remaining 20 + 50 = 70 no longer covers 100, so the
        // paid state and its date are withdrawn.
        vt_test::await(svcScadenzario().salvaAccontiById({a3}, "f", true, 100, QList{a1, a3}));
        d = env->read("fatture/f");
        QCOMPARE(importi(d.get("acconti")), (QList<double>{20, 50}));
        QCOMPARE(d.get("pagata").toBool(), false);
        QVERIFY(!d.get("dataPagamento").isValid());

        // Without the starting list the given one replaces the stored one.
        vt_test::await(svcScadenzario().salvaAccontiById({a1}, "f", true, 100));
        // The stored 20 and 50 are gone, so a caller that leaves out the starting list overwrites
        // whatever others have saved in the meantime.
        QCOMPARE(importi(env->read("fatture/f").get("acconti")), QList<double>{30});
    }
};

VT_TEST(ScadenzarioServiceTest)
#include "tst_scadenzario_service.moc"
