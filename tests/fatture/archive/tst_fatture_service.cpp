// The archive service on the embedded store: the year stream, the rebuild
// from the register, the writes at a given id and the incoming payments of
// a year.
#include "ambiente_archivio.h"

#include "models/type_error.h"
#include "services/cassa/incassi_service.h"
#include "services/fatture/fatture_service.h"
#include "test_registry.h"

#include "platform/store/fault_injecting_store.h"

namespace {

FattureService &svcFatture()
{
    return FattureService::instance();
}

QStringList ids(const QList<FatturaDoc> &lista)
{
    QStringList out;
    for (const auto &f : lista)
        out << f.id;
    return out;
}

// A register entry starts with neither totale nor stato; tests add them where they matter. VAT
// stands under imposta here and ends up in iva of the archive record. The date supplies the year
// and, without a number, the milliseconds of the id.
QVariantMap voce(const QString &numero, double imponibile, double imposta, const QString &tipo = QStringLiteral("TD01"))
{
    return {{"id", "fatture_2025_" + numero}, {"numero", numero},         {"data", il(2025, 3, 4, 10, 30)},
            {"clienteNome", "Rossi srl"},     {"imponibile", imponibile}, {"imposta", imposta},
            {"tipoDocumento", tipo}};
}

FatturaDoc doc(const QString &numero)
{
    FatturaDoc f;
    f.data = il(2024, 3, 5);
    f.imponibile = 100;
    f.iva = 22;
    f.importo = 122;
    f.numero = numero;
    return f;
}

// The keys the mirror writes, to compare two runs.
QVariantMap specchio(const DocumentSnapshot &d)
{
    QVariantMap m = d.data();
    for (const char *k : {"createdAt", "pagata", "dataPagamento", "acconti", "centroCostoId", "updatedAt"})
        m.remove(QString::fromLatin1(k));
    return m;
}

} // namespace

class FattureServiceTest : public QObject {
    Q_OBJECT

    std::unique_ptr<AmbienteArchivio> env;

private slots:
    void init() { env = std::make_unique<AmbienteArchivio>(); }
    // Ends the old environment before init() builds the next; the assignment there alone would
    // create the new one while the old still lived.
    void cleanup() { env.reset(); }

    // The year runs from 1 January 2025 at 0:00, included, to 1 January 2026 at 0:00, excluded,
    // and the list comes newest first.
    void watchAnno()
    {
        env->put("fatture/inizio", {{"data", il(2025, 1, 1, 0, 0)}, {"importo", 10.0}});
        env->put("fatture/fine", {{"data", il(2025, 12, 31, 23, 59)}, {"importo", 20.0}, {"emessa", false}});
        env->put("fatture/dopo", {{"data", il(2026, 1, 1, 0, 0)}, {"importo", 30.0}});
        env->put("fatture/prima", {{"data", il(2024, 12, 31, 23, 59)}, {"importo", 40.0}});
        env->put("fatture/rotta", {{"data", il(2025, 6, 1)}, {"importo", "cento"}});
        StreamRecorder<QList<FatturaDoc>> r(svcFatture().watchAnno(2025));
        attendi(r);
        QVERIFY(r.errors.isEmpty());
        // The unreadable record is left out; the year's stream goes on.
        QCOMPARE(ids(r.last()), (QStringList{"fine", "inizio"}));
        QVERIFY(!r.last().first().emessa);

        // 1 July falls between the two records already listed, so the new one must land in the
        // middle. The second argument of attendi() grows by one with each put from here on.
        env->put("fatture/nuova", {{"data", il(2025, 7, 1)}, {"importo", 5}});
        attendi(r, 2);
        QCOMPARE(ids(r.last()), (QStringList{"fine", "nuova", "inizio"}));

        // A record changed or repaired is read again; the others stay as read.
        env->put("fatture/inizio", {{"data", il(2025, 1, 1, 0, 0)}, {"importo", 11.0}});
        attendi(r, 3);
        QCOMPARE(r.last().last().importo, 11.0);
        // Once its amount is a number, the record dropped before has to appear at its place by
        // date, 1 June, so a failed read must not be remembered for good.
        env->put("fatture/rotta", {{"data", il(2025, 6, 1)}, {"importo", 100.0}});
        attendi(r, 4);
        QCOMPARE(ids(r.last()), (QStringList{"fine", "nuova", "rotta", "inizio"}));
        QCOMPARE(r.last().at(2).importo, 100.0);
        QCOMPARE(r.last().first().importo, 20.0);
    }

    void watchAnnoPassaLErroreDellaQuery()
    {
        // Armed before watchAnno() is called, because the fault strikes when the listener
        // attaches. An error of the query reaches the caller, unlike a single unreadable record.
        env->store().faults().failWith(FaultInjectingStore::Listen, env->percorso("fatture"),
                                       QStringLiteral("permission-denied"));
        StreamRecorder<QList<FatturaDoc>> r(svcFatture().watchAnno(2025));
        attendi(r);
        QCOMPARE(r.errors, QStringList{"permission-denied"});
    }

    // Without a user the reads end quietly and the write fails. Both streams give one value and
    // finish, so a caller waiting for a first value is not left hanging.
    void senzaUtente()
    {
        env->piattaforma.signOut();
        StreamRecorder<QList<FatturaDoc>> f(svcFatture().watchAnno(2025));
        StreamRecorder<QList<Incasso>> i(IncassiService::instance().watchAnno(2025));
        attendi(f);
        attendi(i);
        QCOMPARE(f.count(), 1);
        QVERIFY(f.last().isEmpty());
        QCOMPARE(f.done, 1);
        QCOMPARE(i.count(), 1);
        QCOMPARE(i.done, 1);
        QVERIFY(!vt_test::await(svcFatture().esiste(QStringLiteral("x"))));
        QCOMPARE(vt_test::codeOf(svcFatture().setConId(QStringLiteral("x"), doc("1"))),
                 QStringLiteral("unauthenticated"));
    }

    // Ten entries go in and six are written. Left out are the two whose stato is not exactly
    // "emessa", the one whose total is next to nothing and the one whose date is text. A missing
    // stato counts as issued.
    void ricostruzione()
    {
        // Without totale the total is 50 + 11 = 61, and the credit note turns the positive
        // register amounts negative, hence -50, -11 and -61 below.
        QVariantMap senzaTotale = voce("3", 50, 11, "TD04");
        QVariantMap conTotale = voce("12/2025", 100, 22);
        conTotale.insert("totale", 122.0);
        // The type decides the sign: a TD01 with -200 and -44 is stored with a total of 244.
        QVariantMap negativa = voce("13", -200, -44);
        QVariantMap stornoMaiuscolo = voce("14", 10, 0);
        stornoMaiuscolo.insert("stato", "Emessa");
        QVariantMap statoConSpazi = voce("15", 10, 0);
        statoConSpazi.insert("stato", " emessa");
        QVariantMap statoValido = voce("16", 10, 0);
        statoValido.insert("stato", "emessa");
        QVariantMap minuscola = voce("17", 0, 0.003);
        QVariantMap senzaNumero = voce("", 10, 2.2);
        senzaNumero.remove("numero");
        // Both unnumbered entries share date and time; the type part is what keeps their ids
        // apart.
        QVariantMap notaSenzaNumero = voce("", 5, 0, "td04");
        notaSenzaNumero.remove("numero");
        QVariantMap dataTesto = voce("18", 10, 0);
        dataTesto.insert("data", "2025-03-04");
        const QList<QVariantMap> registro{conTotale,   senzaTotale, negativa,    stornoMaiuscolo, statoConSpazi,
                                          statoValido, minuscola,   senzaNumero, notaSenzaNumero, dataTesto};
        QCOMPARE(vt_test::await(svcFatture().ricostruisciDaEmesse(registro)), 6);

        const QString ms = QString::number(il(2025, 3, 4, 10, 30).toMSecsSinceEpoch());
        QStringList scritte;
        for (const auto &d : vt_test::await(env->store().admin().collection(env->percorso("fatture")).get()).docs)
            scritte << d.id();
        scritte.sort();
        QStringList attese{"em_2025_12-2025", "em_2025_TD04_3", "em_2025_13",
                           "em_2025_16",      "em_2025_" + ms,  "em_2025_TD04_" + ms};
        attese.sort();
        QCOMPARE(scritte, attese);

        const FatturaDoc fattura = FatturaDoc::fromDoc(env->read("fatture/em_2025_12-2025"));
        QCOMPARE(fattura.importo, 122.0);
        QCOMPARE(fattura.numero, QStringLiteral("12/2025"));
        QCOMPARE(fattura.controparteNome, QStringLiteral("Rossi srl"));
        QVERIFY(fattura.emessa && !fattura.contropartePiva);
        QCOMPARE(fattura.data, il(2025, 3, 4, 10, 30));
        const FatturaDoc nota = FatturaDoc::fromDoc(env->read("fatture/em_2025_TD04_3"));
        QCOMPARE(nota.imponibile, -50.0);
        QCOMPARE(nota.iva, -11.0);
        QCOMPARE(nota.importo, -61.0);
        QCOMPARE(nota.tipoDocumento, QStringLiteral("TD04"));
        // Read from the raw document, since fromDoc() would also derive TD04 from the id or the
        // negative amount and so hide a missing key.
        QCOMPARE(env->read("fatture/em_2025_TD04_3").get("tipoDocumento").toString(), QStringLiteral("TD04"));
        QCOMPARE(FatturaDoc::fromDoc(env->read("fatture/em_2025_13")).importo, 244.0);
        QVERIFY(!FatturaDoc::fromDoc(env->read("fatture/em_2025_" + ms)).numero);
    }

    // The rebuild may run again over records that others have written to. It has to merge its own
    // keys, leaving payment state, cost centre and createdAt as they were.
    void ricostruzioneDueVolteTieneStatoECentro()
    {
        QVariantMap v = voce("12/2025", 100, 22);
        v.insert("totale", 122.0);
        const QList<QVariantMap> registro{v, voce("3", 50, 11, "TD04")};
        QCOMPARE(vt_test::await(svcFatture().ricostruisciDaEmesse(registro)), 2);
        const QString id = QStringLiteral("fatture/em_2025_12-2025");
        const DocumentSnapshot prima = env->read(id);
        const QVariantMap altriScrittori{
            {"pagata", true},
            {"dataPagamento", il(2025, 4, 1)},
            {"acconti", QVariantList{QVariantMap{{"data", il(2025, 3, 20)}, {"importo", 50.0}}}},
            {"centroCostoId", "cc1"}};
        // mergeAll() adds these keys to the record; a plain set() would replace it and wipe the
        // mirrored ones.
        vt_test::await(env->store().admin().doc(env->percorso(id)).set(altriScrittori, SetOptions::mergeAll()));

        QCOMPARE(vt_test::await(svcFatture().ricostruisciDaEmesse(registro)), 2);
        const DocumentSnapshot dopo = env->read(id);
        QCOMPARE(specchio(dopo), specchio(prima));
        // A second server timestamp would move the creation time, so createdAt has to stay from
        // the first write.
        QCOMPARE(dopo.get("createdAt"), prima.get("createdAt"));
        for (auto it = altriScrittori.cbegin(); it != altriScrittori.cend(); ++it)
            QCOMPARE(dopo.get(it.key()), it.value());
        QCOMPARE(env->lista().size(), 2);
    }

    // Entries are written one after another without rollback: what precedes the failure stays, and
    // what follows is not tried.
    void ricostruzioneSiFermaAlPrimoErrore()
    {
        // An amount given as text stops the run, unlike a date given as text, which skips the
        // entry.
        QVariantMap rotta = voce("2", 10, 0);
        rotta.insert("imponibile", "dieci");
        QVERIFY_THROWS_EXCEPTION(
            TypeError, vt_test::await(svcFatture().ricostruisciDaEmesse({voce("1", 10, 0), rotta, voce("3", 10, 0)})));
        QVERIFY(env->read("fatture/em_2025_1").exists());
        QVERIFY(!env->read("fatture/em_2025_3").exists());

        // The fault covers the path of number 4 alone, so the absence of number 5 shows that the
        // run stopped.
        env->store().faults().failWith(FaultInjectingStore::Commit, env->percorso("fatture/em_2025_4"),
                                       QStringLiteral("unavailable"));
        QCOMPARE(vt_test::codeOf(svcFatture().ricostruisciDaEmesse({voce("4", 10, 0), voce("5", 10, 0)})),
                 QStringLiteral("unavailable"));
        QVERIFY(!env->read("fatture/em_2025_5").exists());
    }

    void setConIdNonSovrascriveUnAltroNumero()
    {
        const QString base = FattureService::idEmessa(il(2024, 3, 5), QStringLiteral("12/2024"));
        QCOMPARE(base, FattureService::idEmessa(il(2024, 3, 5), QStringLiteral("12-2024")));
        QCOMPARE(vt_test::await(svcFatture().setConId(base, doc("12/2024"))), base);
        const QVariant creato = env->read("fatture/" + base).get("createdAt");
        QVERIFY(creato.isValid());

        // Slash and dash lead to the same base, but the record there carries another number, so
        // the write moves to the next suffix instead of replacing it.
        const QString altro = vt_test::await(svcFatture().setConId(base, doc("12-2024")));
        QCOMPARE(altro, base + "~2");
        QCOMPARE(env->read("fatture/" + base).get("numero").toString(), QStringLiteral("12/2024"));
        QCOMPARE(env->read("fatture/" + altro).get("numero").toString(), QStringLiteral("12-2024"));

        // Writing either again lands on its own record; blanks do not make a
        // number different.
        FatturaDoc aggiornato = doc(" 12/2024 ");
        // A changed amount proves that the write reached the record at base rather than merely
        // returning its id.
        aggiornato.importo = 200;
        QCOMPARE(vt_test::await(svcFatture().setConId(base, aggiornato)), base);
        QCOMPARE(vt_test::await(svcFatture().setConId(base, doc("12-2024"))), altro);
        QCOMPARE(env->read("fatture/" + base).get("importo").toDouble(), 200.0);
        QCOMPARE(env->read("fatture/" + base).get("createdAt"), creato);
        // _idLibero() goes through base, ~2, ~3 and stops at the first id that is unused or holds
        // the same number: 12-2024 stops at ~2, while 12.2024 matches neither record and gets ~3.
        QCOMPARE(vt_test::await(svcFatture()._idLibero(base, QStringLiteral("12-2024"))), altro);
        QCOMPARE(vt_test::await(svcFatture()._idLibero(base, QStringLiteral("12.2024"))), base + "~3");
    }

    void esisteAddRemove()
    {
        QVERIFY(!vt_test::await(svcFatture().esiste(QStringLiteral("nessuno"))));
        FatturaDoc spesa = doc("x");
        spesa.numero.reset();
        spesa.emessa = false;
        vt_test::await(svcFatture().add(spesa));
        const auto docs = env->lista();
        QCOMPARE(docs.size(), 1);
        const QString id = docs.first().id();
        QVERIFY(docs.first().get("createdAt").isValid());
        QCOMPARE(docs.first().get("emessa").toBool(), false);
        QVERIFY(vt_test::await(svcFatture().esiste(id)));

        // The record exists, yet esiste() answers false when the read fails, so false does not
        // prove that the id is unused.
        env->store().faults().failWith(FaultInjectingStore::Get, env->percorso("fatture"),
                                       QStringLiteral("unavailable"));
        QVERIFY(!vt_test::await(svcFatture().esiste(id)));
        // Left in place, the fault would make the last esiste() false even if remove() had done
        // nothing.
        env->store().faults().clear();

        vt_test::await(svcFatture().remove(id));
        QVERIFY(!vt_test::await(svcFatture().esiste(id)));
        QCOMPARE(vt_test::codeOf(svcFatture().remove(QString())), QStringLiteral("invalid-argument"));
    }

    // Same year bounds and order as the invoice stream: 1 January 2025 is in, 1 January 2026 is
    // out, newest first. The record with a numeric numeroFattura is dropped without an error.
    void incassiDellAnno()
    {
        env->put("incassi/a", {{"data", il(2025, 1, 1, 0, 0)}, {"importo", 10.5}, {"numeroFattura", "1"}});
        env->put("incassi/b", {{"data", il(2025, 5, 1)}, {"importo", qint64(20)}});
        env->put("incassi/c", {{"data", il(2026, 1, 1, 0, 0)}, {"importo", 99.0}});
        env->put("incassi/rotto", {{"data", il(2025, 6, 1)}, {"importo", 1.0}, {"numeroFattura", 7}});
        StreamRecorder<QList<Incasso>> r(IncassiService::instance().watchAnno(2025));
        attendi(r);
        QVERIFY(r.errors.isEmpty());
        QCOMPARE(r.last().size(), 2);
        QCOMPARE(r.last()[0].id, QStringLiteral("b"));
        QCOMPARE(r.last()[1].numeroFattura, QStringLiteral("1"));
        QVERIFY(r.last()[1].dataNota);
        QCOMPARE(IncassiService::totale(r.last()), 30.5);
        QCOMPARE(IncassiService::totale({}), 0.0);
    }
};

VT_TEST(FattureServiceTest)
#include "tst_fatture_service.moc"
