// Customers of the registry: save, live list, contact lookups, the upsert
// from an invoice, and what happens without a signed-in user.
#include "ambiente.h"

#include "models/cliente_anagrafica.h"
#include "services/anagrafica/anagrafica_service.h"
#include "test_registry.h"

namespace {

AnagraficaService &svcClienti()
{
    return AnagraficaService::instance();
}

ClienteFattura blocco(const QString &nome, std::optional<QString> piva = std::nullopt,
                      std::optional<QString> cf = std::nullopt)
{
    ClienteFattura b;
    b.denominazione = nome;
    b.piva = piva;
    b.codiceFiscale = cf;
    b.nazione = QStringLiteral("IT");
    b.codiceDestinatario = QStringLiteral("0000000");
    return b;
}

QStringList nomi(const QList<ClienteAnagrafica> &lista)
{
    QStringList out;
    for (const auto &c : lista)
        out << c.denominazione;
    return out;
}

} // namespace

class ClientiTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Ambiente> env;

private slots:
    void init() { env = std::make_unique<Ambiente>(); }
    void cleanup() { env.reset(); }

    void salvaNuovoEPoiAggiorna()
    {
        ClienteAnagrafica c;
        c.denominazione = QStringLiteral(" Rossi srl ");
        c.piva = QStringLiteral("   ");
        c.email = QStringLiteral("  info@rossi.it ");
        c.nazione = QString();
        c.codiceDestinatario = QString();
        c.provincia = QStringLiteral("mi");
        const QString id = vt_test::await(svcClienti().salvaCliente(c));
        QVERIFY(!id.isEmpty());

        DocumentSnapshot d = env->read(QStringLiteral("clienti_anagrafica/") + id);
        QCOMPARE(d.get(QStringLiteral("denominazione")).toString(), QStringLiteral("Rossi srl"));
        QVERIFY(d.contains(QStringLiteral("piva")) && !d.get(QStringLiteral("piva")).isValid());
        QCOMPARE(d.get(QStringLiteral("email")).toString(), QStringLiteral("info@rossi.it"));
        QCOMPARE(d.get(QStringLiteral("nazione")).toString(), QStringLiteral("IT"));
        QCOMPARE(d.get(QStringLiteral("codiceDestinatario")).toString(), QStringLiteral("0000000"));
        QCOMPARE(d.get(QStringLiteral("provincia")).toString(), QStringLiteral("MI"));
        QVERIFY(d.contains(QStringLiteral("createdAt")) && !d.contains(QStringLiteral("updatedAt")));

        // An existing customer is merged: keys the record does not carry stay.
        vt_test::await(env->store.admin()
                           .doc(env->percorso(QStringLiteral("clienti_anagrafica/") + id))
                           .set({{QStringLiteral("extraBackend"), 1}}, SetOptions::mergeAll()));
        c.id = id;
        c.piva = QStringLiteral(" 01234567890 ");
        QCOMPARE(vt_test::await(svcClienti().salvaCliente(c)), id);
        d = env->read(QStringLiteral("clienti_anagrafica/") + id);
        QCOMPARE(d.get(QStringLiteral("piva")).toString(), QStringLiteral("01234567890"));
        QVERIFY(d.contains(QStringLiteral("updatedAt")) && d.contains(QStringLiteral("extraBackend")));

        vt_test::await(svcClienti().eliminaCliente(id));
        QVERIFY(!env->read(QStringLiteral("clienti_anagrafica/") + id).exists());
    }

    // An empty id is an invalid path, never a stray generated document.
    void eliminaConIdVuoto()
    {
        env->put(QStringLiteral("clienti_anagrafica/a"), {{"denominazione", "A"}});
        env->put(QStringLiteral("documenti/d"), {{"numero", "1"}});
        QCOMPARE(codiceErrore(svcClienti().eliminaCliente(QString())), QStringLiteral("invalid-argument"));
        QCOMPARE(codiceErrore(svcClienti().eliminaDocumento(QString())), QStringLiteral("invalid-argument"));
        QCOMPARE(env->lista(QStringLiteral("clienti_anagrafica")).size(), 1);
        QCOMPARE(env->lista(QStringLiteral("documenti")).size(), 1);
    }

    void listaOrdinataSaltaIDocumentiIllegibili()
    {
        env->put(QStringLiteral("clienti_anagrafica/a"), {{"denominazione", "beta"}});
        env->put(QStringLiteral("clienti_anagrafica/b"), {{"denominazione", "Zeta"}});
        env->put(QStringLiteral("clienti_anagrafica/c"), {{"denominazione", "Alfa"}, {"fonte", "fic"}});
        env->put(QStringLiteral("clienti_anagrafica/d"), {{"piva", "senza nome"}});
        // A customer of the wrong shape is left out, not the whole list.
        env->put(QStringLiteral("clienti_anagrafica/e"), {{"denominazione", "Guasto"}, {"piva", 123}});

        StreamRecorder<QList<ClienteAnagrafica>> r(svcClienti().streamClienti());
        for (int i = 0; i < 20 && r.values.isEmpty(); ++i)
            StreamRecorder<QList<ClienteAnagrafica>>::settle();
        QVERIFY(r.errors.isEmpty());
        QCOMPARE(nomi(r.last()), (QStringList{"Alfa", "Zeta", "beta"}));
        QCOMPARE(r.last().first().fonte, QStringLiteral("fic"));
        QCOMPARE(r.last().first().id, QStringLiteral("c"));

        // Live: a new customer reaches the listener.
        ClienteAnagrafica n;
        n.denominazione = QStringLiteral("Delta");
        vt_test::await(svcClienti().salvaCliente(n));
        for (int i = 0; i < 20 && r.last().size() < 4; ++i)
            StreamRecorder<QList<ClienteAnagrafica>>::settle();
        QCOMPARE(nomi(r.last()), (QStringList{"Alfa", "Delta", "Zeta", "beta"}));
    }

    void contatti_data()
    {
        QTest::addColumn<QString>("getter");
        QTest::addColumn<QString>("piva");
        QTest::addColumn<QString>("cf");
        QTest::addColumn<QString>("atteso"); // "-" for none
        QTest::newRow("e-mail blank falls back to the PEC") << "email"
                                                            << "111"
                                                            << ""
                                                            << "uno@pec.it";
        QTest::newRow("e-mail trimmed") << "email"
                                        << ""
                                        << "CF2"
                                        << "due@x.it";
        QTest::newRow("VAT number first even when the tax code matches another") << "telefono"
                                                                                 << "111"
                                                                                 << "CF2"
                                                                                 << "-";
        QTest::newRow("VAT number trimmed before the lookup") << "pec"
                                                              << " 111 "
                                                              << ""
                                                              << "uno@pec.it";
        QTest::newRow("phone of the tax-code match, trimmed") << "telefono"
                                                              << ""
                                                              << "CF2"
                                                              << "333";
        QTest::newRow("neither given") << "email"
                                       << " "
                                       << ""
                                       << "-";
        QTest::newRow("not found") << "pec"
                                   << "999"
                                   << ""
                                   << "-";
        QTest::newRow("exact match only") << "telefono"
                                          << ""
                                          << "cf2"
                                          << "-";
        QTest::newRow("phone stored as a number") << "telefono"
                                                  << "333"
                                                  << ""
                                                  << "3331234567";
    }
    void contatti()
    {
        QFETCH(QString, getter);
        QFETCH(QString, piva);
        QFETCH(QString, cf);
        QFETCH(QString, atteso);
        env->put(
            QStringLiteral("clienti_anagrafica/uno"),
            {{"denominazione", "Uno"}, {"piva", "111"}, {"email", "  "}, {"pec", " uno@pec.it "}, {"telefono", " "}});
        env->put(QStringLiteral("clienti_anagrafica/due"),
                 {{"denominazione", "Due"}, {"codiceFiscale", "CF2"}, {"email", " due@x.it "}, {"telefono", " 333 "}});
        env->put(QStringLiteral("clienti_anagrafica/tre"),
                 {{"denominazione", "Tre"}, {"piva", "333"}, {"telefono", qint64(3331234567)}});
        std::optional<QString> r;
        if (getter == QLatin1String("email"))
            r = vt_test::await(svcClienti().emailCliente(piva, cf));
        else if (getter == QLatin1String("pec"))
            r = vt_test::await(svcClienti().pecCliente(piva, cf));
        else
            r = vt_test::await(svcClienti().telefonoCliente(piva, cf));
        QCOMPARE(r.value_or(QStringLiteral("-")), atteso);
    }

    void upsertCompletaSenzaCancellare()
    {
        env->put(QStringLiteral("clienti_anagrafica/r"), {{"denominazione", "Rossi"},
                                                          {"piva", "01234567890"},
                                                          {"codiceFiscale", "RSSMRA"},
                                                          {"indirizzo", "Via Roma 1"},
                                                          {"telefono", "333"},
                                                          {"fonte", "fic"}});
        ClienteFattura b = blocco(QStringLiteral("Rossi SRL"), QStringLiteral("01234567890"));
        b.indirizzo = QStringLiteral("  ");
        vt_test::await(svcClienti().upsertDaFattura(b));

        QCOMPARE(env->lista(QStringLiteral("clienti_anagrafica")).size(), 1);
        const DocumentSnapshot d = env->read(QStringLiteral("clienti_anagrafica/r"));
        QCOMPARE(d.get(QStringLiteral("denominazione")).toString(), QStringLiteral("Rossi SRL"));
        QCOMPARE(d.get(QStringLiteral("indirizzo")).toString(), QStringLiteral("Via Roma 1"));
        QCOMPARE(d.get(QStringLiteral("telefono")).toString(), QStringLiteral("333"));
        QCOMPARE(d.get(QStringLiteral("fonte")).toString(), QStringLiteral("fic"));
        // The invoice had no tax code: the stored one stays.
        QCOMPARE(d.get(QStringLiteral("codiceFiscale")).toString(), QStringLiteral("RSSMRA"));
        QVERIFY(d.contains(QStringLiteral("updatedAt")));
    }

    void upsertSenzaPivaTieneQuellaSalvata()
    {
        env->put(QStringLiteral("clienti_anagrafica/r"), {{"denominazione", "Rossi"}, {"piva", "01234567890"}});
        vt_test::await(svcClienti().upsertDaFattura(blocco(QStringLiteral("Rossi"), QStringLiteral(" "))));
        const DocumentSnapshot d = env->read(QStringLiteral("clienti_anagrafica/r"));
        QCOMPARE(d.get(QStringLiteral("piva")).toString(), QStringLiteral("01234567890"));
        QCOMPARE(env->lista(QStringLiteral("clienti_anagrafica")).size(), 1);
    }

    void upsertPerNome_data()
    {
        QTest::addColumn<QString>("nome");
        QTest::addColumn<int>("omonimi");
        QTest::addColumn<int>("clientiDopo");
        QTest::newRow("one stored customer of that exact name is completed") << "Bianchi" << 1 << 1;
        QTest::newRow("a new name creates a customer") << "Verdi" << 1 << 2;
        QTest::newRow("a blank name writes nothing") << "   " << 1 << 1;
        QTest::newRow("two stored customers of that name: nothing written") << "Bianchi" << 2 << 2;
    }
    void upsertPerNome()
    {
        QFETCH(QString, nome);
        QFETCH(int, omonimi);
        QFETCH(int, clientiDopo);
        for (int i = 0; i < omonimi; ++i)
            env->put(QStringLiteral("clienti_anagrafica/b%1").arg(i), {{"denominazione", "Bianchi"}, {"cap", "00100"}});
        ClienteFattura b = blocco(nome);
        b.comune = QStringLiteral("Roma");
        // The log may name the documents, never the customer.
        static QStringList registro;
        registro.clear();
        const QtMessageHandler prima =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &m) { registro << m; });
        vt_test::await(svcClienti().upsertDaFattura(b));
        qInstallMessageHandler(prima);
        for (const QString &riga : std::as_const(registro))
            QVERIFY2(!riga.contains(QLatin1String("Bianchi")), qPrintable(riga));
        if (omonimi == 2 && nome == QLatin1String("Bianchi"))
            QVERIFY(registro.join(QLatin1Char('\n')).contains(QLatin1String("(b0, b1)")));
        const auto tutti = env->lista(QStringLiteral("clienti_anagrafica"));
        QCOMPARE(tutti.size(), clientiDopo);
        for (const DocumentSnapshot &d : tutti) {
            if (d.get(QStringLiteral("denominazione")).toString() != QLatin1String("Bianchi"))
                continue;
            const bool completato = d.get(QStringLiteral("comune")).toString() == QLatin1String("Roma");
            QCOMPARE(completato, omonimi == 1 && nome == QLatin1String("Bianchi"));
            QCOMPARE(d.get(QStringLiteral("cap")).toString(), QStringLiteral("00100"));
        }
    }

    void importaDaFic()
    {
        auto fn = env->callableScritte();
        fn->risultati.insert(QStringLiteral("ficImportClients"), QVariantMap{});
        QCOMPARE(vt_test::await(svcClienti().importaDaFic()), 0);
        fn->risultati.insert(QStringLiteral("ficImportClients"), QVariantMap{{"importati", 7.0}});
        QCOMPARE(vt_test::await(svcClienti().importaDaFic()), 7);
        fn->risultati.insert(QStringLiteral("ficImportClients"), QVariantList{});
        QCOMPARE(codiceErrore(svcClienti().importaDaFic()), QStringLiteral("type-error"));
        fn->errori.insert(QStringLiteral("ficImportClients"), QStringLiteral("failed-precondition"));
        QCOMPARE(codiceErrore(svcClienti().importaDaFic()), QStringLiteral("failed-precondition"));
        QVERIFY(env->lista(QStringLiteral("clienti_anagrafica")).isEmpty());
    }

    // Without a user: reads are empty, writes fail instead of pretending.
    void senzaUtente()
    {
        env->put(QStringLiteral("clienti_anagrafica/x"), {{"denominazione", "X"}, {"piva", "1"}, {"email", "x@x.it"}});
        env->esci();
        QVERIFY(primaLista(svcClienti().streamClienti()).isEmpty());
        QVERIFY(!vt_test::await(svcClienti().emailCliente(QStringLiteral("1"), std::nullopt)));

        ClienteAnagrafica c;
        c.denominazione = QStringLiteral("Nuovo");
        QCOMPARE(codiceErrore(svcClienti().salvaCliente(c)), QStringLiteral("unauthenticated"));
        QCOMPARE(codiceErrore(svcClienti().eliminaCliente(QStringLiteral("x"))), QStringLiteral("unauthenticated"));
        QCOMPARE(codiceErrore(svcClienti().upsertDaFattura(blocco(QStringLiteral("Nuovo")))),
                 QStringLiteral("unauthenticated"));
        QCOMPARE(env->lista(QStringLiteral("clienti_anagrafica")).size(), 1);
    }
};

VT_TEST(ClientiTest)
#include "tst_clienti.moc"
