// What the invoice service reads of sending: whether an invoice's
// transmitted file can be asked for, and whether invoices go to the real
// exchange system or to the sandbox.
#include "ambiente_archivio.h"

#include "services/fatture/fattura_service.h"
#include "test_registry.h"

// Qt runs each test slot once per row of its matching _data slot. AmbienteArchivio is a local
// there, so each row builds its own and stores its records before asking the service.
class StatoInvioTest : public QObject {
    Q_OBJECT

private slots:
    // QFETCH finds columns by name and checks their type at run time, and the values in a row must
    // follow the order of the addColumn calls.
    void originaleInviato_data()
    {
        QTest::addColumn<QString>("collezione"); // where the record is stored; "" none
        QTest::addColumn<bool>("inArchivio");
        QTest::addColumn<QVariantMap>("record");
        QTest::addColumn<bool>("atteso");
        const QVariantMap conId{{"numero", "3"}, {"openapiId", "abc-1"}};
        QTest::newRow("emessa con l'id dell'intermediario") << "fatture_emesse" << false << conId << true;
        QTest::newRow("emessa con la risposta dello SdI")
            << "fatture_emesse" << false << QVariantMap{{"rispostaSdi", QVariantMap{{"id", "sdi-9"}}}} << true;
        // An answer map is not enough by itself; it must carry an id.
        QTest::newRow("risposta senza id")
            << "fatture_emesse" << false << QVariantMap{{"rispostaSdi", QVariantMap{{"stato", "inviata"}}}} << false;
        QTest::newRow("id di soli spazi") << "fatture_emesse" << false << QVariantMap{{"openapiId", "   "}} << false;
        QTest::newRow("risposta non mappa")
            << "fatture_emesse" << false << QVariantMap{{"rispostaSdi", "sdi-9"}} << false;
        QTest::newRow("in archivio: letta dall'archivio") << "fatture" << true << conId << true;
        // The flag picks a single collection with no fallback: the record has a valid openapiId,
        // but it sits in fatture_emesse while inArchivio is true, so the result is false.
        QTest::newRow("in archivio: il registro non conta") << "fatture_emesse" << true << conId << false;
        QTest::newRow("nel registro: l'archivio non conta") << "fatture" << false << conId << false;
        QTest::newRow("nessun record") << "" << false << QVariantMap() << false;
    }
    void originaleInviato()
    {
        QFETCH(QString, collezione);
        QFETCH(bool, inArchivio);
        QFETCH(QVariantMap, record);
        QFETCH(bool, atteso);
        AmbienteArchivio amb;
        // An empty collezione stores nothing, so doc1 does not exist and the expected answer is
        // false, not an error.
        if (!collezione.isEmpty())
            amb.put(collezione + QStringLiteral("/doc1"), record);
        QCOMPARE(vt_test::await(FatturaService::instance().originaleInviato(QStringLiteral("doc1"), inArchivio)),
                 atteso);
    }

    void inProduzione_data()
    {
        QTest::addColumn<QVariantMap>("configurazione"); // app_config/openapi; empty: none stored
        QTest::addColumn<QVariantMap>("utente");
        QTest::addColumn<bool>("atteso");
        const QVariantMap prod{{"env", "prod"}};
        QTest::newRow("produzione") << prod << QVariantMap() << true;
        // " PROD " must match "prod", so blanks and case are ignored.
        QTest::newRow("produzione scritta con spazi e maiuscole")
            << QVariantMap{{"env", " PROD "}} << QVariantMap() << true;
        QTest::newRow("utente in sandbox") << prod << QVariantMap{{"openapiSandbox", true}} << false;
        QTest::newRow("sandbox spenta") << prod << QVariantMap{{"openapiSandbox", false}} << true;
        // Only a real boolean switches the sandbox on. QVariant's toBool() turns the text "true"
        // into true, so a bare conversion would fail this row.
        QTest::newRow("sandbox come testo: non conta") << prod << QVariantMap{{"openapiSandbox", "true"}} << true;
        QTest::newRow("ambiente di prova") << QVariantMap{{"env", "sandbox"}} << QVariantMap() << false;
        // Without a stored configuration the answer falls to the sandbox side, never to
        // production.
        QTest::newRow("nessuna configurazione") << QVariantMap() << QVariantMap() << false;
    }
    void inProduzione()
    {
        QFETCH(QVariantMap, configurazione);
        QFETCH(QVariantMap, utente);
        QFETCH(bool, atteso);
        AmbienteArchivio amb;
        if (!configurazione.isEmpty())
            amb.store().put(QStringLiteral("app_config/openapi"), configurazione);
        // For an empty map this slot writes no user document, so the first row also covers a user
        // without the openapiSandbox setting.
        if (!utente.isEmpty())
            amb.store().put(QStringLiteral("users/") + amb.uid(), utente);
        QCOMPARE(vt_test::await(FatturaService::instance().inProduzione()), atteso);
    }
};

VT_TEST(StatoInvioTest)
#include "tst_stato_invio.moc"
