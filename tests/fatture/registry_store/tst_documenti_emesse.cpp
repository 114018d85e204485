// Non-fiscal documents, the issue batch and the register of issued invoices.
#include "ambiente.h"

#include "services/anagrafica/anagrafica_service.h"
#include "test_registry.h"

#include "clock.h"
#include "store/fault_injecting_store.h"

#include <QScopeGuard>
#include <QUrl>

namespace {

AnagraficaService &svcDocumentiEmesse()
{
    return AnagraficaService::instance();
}

const QDateTime kData(QDate(2025, 3, 4), QTime(10, 30));

DatiEmissione emissione(const QString &numero)
{
    DatiEmissione e;
    e.serie = QStringLiteral("fatture");
    e.numero = numero;
    e.data = kData;
    e.clienteNome = QStringLiteral("Rossi srl");
    e.imponibile = 100;
    e.imposta = 22;
    e.attivitaId = QStringLiteral("consulenza");
    e.sdiStatus = QStringLiteral("inviata");
    e.tipoDocumento = QStringLiteral("TD01");
    e.payload = {{"numero", numero}, {"righe", QVariantList{}}};
    e.cliente.denominazione = QStringLiteral("Rossi srl");
    e.cliente.piva = QStringLiteral("01234567890");
    e.cliente.nazione = QStringLiteral("IT");
    e.cliente.codiceDestinatario = QStringLiteral("0000000");
    return e;
}

QCoro::Task<void> registraIn(DatiEmissione e, std::optional<QString> *id)
{
    *id = co_await svcDocumentiEmesse().registraEmissione(e);
}

} // namespace

class DocumentiEmesseTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Ambiente> env;

private slots:
    void init() { env = std::make_unique<Ambiente>(); }
    void cleanup() { env.reset(); }

    // ---- documents -------------------------------------------------------------

    void cicloDiUnDocumento()
    {
        vt_test::await(svcDocumentiEmesse().salvaDocumento(QStringLiteral("proforma"), QStringLiteral("3"), kData,
                                                           QStringLiteral("Rossi"), 0.1, 0.2, {{"numero", "3"}}));
        const auto docs = env->lista(QStringLiteral("documenti"));
        QCOMPARE(docs.size(), 1);
        const QString id = docs.first().id();
        DocumentSnapshot d = docs.first();
        QCOMPARE(d.get(QStringLiteral("stato")).toString(), QStringLiteral("aperto"));
        QCOMPARE(d.get(QStringLiteral("tipo")).toString(), QStringLiteral("proforma"));
        QCOMPARE(d.get(QStringLiteral("data")).toDateTime(), kData);
        // Documents keep the raw sum; only the register rounds.
        QCOMPARE(d.get(QStringLiteral("totale")).toDouble(), 0.1 + 0.2);
        QVERIFY(d.contains(QStringLiteral("createdAt")));

        // The backend's signature state survives an update.
        vt_test::await(
            env->store.admin()
                .doc(env->percorso(QStringLiteral("documenti/") + id))
                .set({{QStringLiteral("firma"), QVariantMap{{"stato", "firmato"}}}}, SetOptions::mergeAll()));
        vt_test::await(svcDocumentiEmesse().aggiornaDocumento(id, QStringLiteral("4"), kData, QStringLiteral("Bianchi"),
                                                              10, 2.2, {}));
        const QVariantMap m = *vt_test::await(svcDocumentiEmesse().leggiDocumento(id));
        QCOMPARE(m.value("id").toString(), id);
        QCOMPARE(m.value("numero").toString(), QStringLiteral("4"));
        QCOMPARE(m.value("tipo").toString(), QStringLiteral("proforma"));
        QCOMPARE(m.value("stato").toString(), QStringLiteral("aperto"));
        QCOMPARE(m.value("totale").toDouble(), 10 + 2.2);
        QVERIFY(m.contains("firma") && m.contains("updatedAt"));

        vt_test::await(
            svcDocumentiEmesse().aggiornaDocumento(QString(), QStringLiteral("9"), kData, QString(), 0, 0, {}));
        QVERIFY(!vt_test::await(svcDocumentiEmesse().leggiDocumento(QString())));
        QCOMPARE(env->lista(QStringLiteral("documenti")).size(), 1);

        vt_test::await(svcDocumentiEmesse().eliminaDocumento(id));
        QVERIFY(!vt_test::await(svcDocumentiEmesse().leggiDocumento(id)));
    }

    void listaDeiCinquantaPiuRecenti()
    {
        for (int i = 0; i < 52; ++i)
            env->put(QStringLiteral("documenti/d%1").arg(i, 2, 10, QLatin1Char('0')),
                     {{"numero", QString::number(i)}, {"createdAt", kData.addSecs(i)}});
        env->put(QStringLiteral("documenti/senzaData"), {{"numero", "x"}});
        const QList<QVariantMap> lista = primaLista(svcDocumentiEmesse().streamDocumenti());
        QCOMPARE(lista.size(), 50);
        QCOMPARE(lista.first().value("id").toString(), QStringLiteral("d51"));
        QCOMPARE(lista.last().value("id").toString(), QStringLiteral("d02"));
    }

    // ---- issue batch -------------------------------------------------------------

    void registraTuttoInUnaVolta()
    {
        env->put(QStringLiteral("documenti/pf1"), {{"tipo", "proforma"}, {"stato", "aperto"}});
        DatiEmissione e = emissione(QStringLiteral(" FT 12/A "));
        e.pagata = true;
        e.dataPagamento = kData.addDays(1);
        e.rispostaSdi = QVariantMap{{"uuid", "abc"}};
        e.recordArchivio = QVariantMap{{"numero", "FT 12/A"}, {"emessa", true}};
        e.idArchivio = QStringLiteral("arch1");
        e.documentoDaConvertire = QStringLiteral("pf1");
        const QString id = vt_test::await(svcDocumentiEmesse().registraEmissione(e));
        QCOMPARE(id, QStringLiteral("fatture_2025_FT-12-A"));

        const DocumentSnapshot r = env->read(QStringLiteral("fatture_emesse/") + id);
        QCOMPARE(r.get(QStringLiteral("numero")).toString(), QStringLiteral(" FT 12/A "));
        QCOMPARE(r.get(QStringLiteral("totale")).toDouble(), 122.0);
        QCOMPARE(r.get(QStringLiteral("pagata")).toBool(), true);
        QCOMPARE(r.get(QStringLiteral("dataPagamento")).toDateTime(), kData.addDays(1));
        QCOMPARE(r.get(QStringLiteral("rispostaSdi.uuid")).toString(), QStringLiteral("abc"));
        QVERIFY(r.contains(QStringLiteral("createdAt")));
        QCOMPARE(env->read(QStringLiteral("fatture/arch1")).get(QStringLiteral("emessa")).toBool(), true);
        const DocumentSnapshot pf = env->read(QStringLiteral("documenti/pf1"));
        QCOMPARE(pf.get(QStringLiteral("stato")).toString(), QStringLiteral("convertito"));
        QCOMPARE(pf.get(QStringLiteral("fatturaNumero")).toString(), QStringLiteral(" FT 12/A "));
        const auto clienti = env->lista(QStringLiteral("clienti_anagrafica"));
        QCOMPARE(clienti.size(), 1);
        QCOMPARE(clienti.first().get(QStringLiteral("piva")).toString(), QStringLiteral("01234567890"));
        QVERIFY(clienti.first().contains(QStringLiteral("createdAt")));
    }

    void registraVarianti()
    {
        env->put(QStringLiteral("documenti/nt1"), {{"tipo", "fattura_non_trasmessa"}});
        DatiEmissione e = emissione(QStringLiteral("5"));
        e.cliente.denominazione = QStringLiteral("  ");
        e.recordArchivio = QVariantMap{{"numero", "5"}};
        e.documentoDaEliminare = QStringLiteral("nt1");
        vt_test::await(svcDocumentiEmesse().registraEmissione(e));
        QVERIFY(env->read(QStringLiteral("fatture_emesse/fatture_2025_5")).exists());
        QVERIFY(!env->read(QStringLiteral("documenti/nt1")).exists());
        // A blank customer name: no customer. No archive id: no archive record.
        QVERIFY(env->lista(QStringLiteral("clienti_anagrafica")).isEmpty());
        QVERIFY(env->lista(QStringLiteral("fatture")).isEmpty());
    }

    // Two numbers that clean to one id never share one entry.
    void numeriCheCollidono()
    {
        QCOMPARE(vt_test::await(svcDocumentiEmesse().numeroCheOccupaId(QStringLiteral("fatture"), 2025,
                                                                       QStringLiteral("FT-12-A"))),
                 std::nullopt);
        DatiEmissione prima = emissione(QStringLiteral("FT 12/A"));
        prima.imponibile = 50;
        vt_test::await(svcDocumentiEmesse().registraEmissione(prima));

        // The check before transmission names the number that holds the id.
        QCOMPARE(vt_test::await(svcDocumentiEmesse().numeroCheOccupaId(QStringLiteral("fatture"), 2025,
                                                                       QStringLiteral("FT-12-A"))),
                 std::optional<QString>(QStringLiteral("FT 12/A")));
        QCOMPARE(vt_test::await(svcDocumentiEmesse().numeroCheOccupaId(QStringLiteral("fatture"), 2025,
                                                                       QStringLiteral(" FT 12/A"))),
                 std::nullopt);

        // Registered anyway (it has been transmitted): under a suffixed id.
        const QString id2 =
            vt_test::await(svcDocumentiEmesse().registraEmissione(emissione(QStringLiteral("FT-12-A"))));
        QCOMPARE(id2, QStringLiteral("fatture_2025_FT-12-A~2"));
        const DocumentSnapshot originale = env->read(QStringLiteral("fatture_emesse/fatture_2025_FT-12-A"));
        QCOMPARE(originale.get(QStringLiteral("numero")).toString(), QStringLiteral("FT 12/A"));
        QCOMPARE(originale.get(QStringLiteral("imponibile")).toDouble(), 50.0);
        QCOMPARE(env->read(QStringLiteral("fatture_emesse/") + id2).get(QStringLiteral("numero")).toString(),
                 QStringLiteral("FT-12-A"));

        // The same number again merges into its own entry, as before.
        DatiEmissione ancora = emissione(QStringLiteral("FT-12-A"));
        ancora.sdiStatus = QStringLiteral("consegnata");
        QCOMPARE(vt_test::await(svcDocumentiEmesse().registraEmissione(ancora)), id2);
        DatiEmissione primaAncora = emissione(QStringLiteral("FT 12/A"));
        QCOMPARE(vt_test::await(svcDocumentiEmesse().registraEmissione(primaAncora)),
                 QStringLiteral("fatture_2025_FT-12-A"));
        QCOMPARE(env->lista(QStringLiteral("fatture_emesse")).size(), 2);
        QCOMPARE(env->read(QStringLiteral("fatture_emesse/") + id2).get(QStringLiteral("sdiStatus")).toString(),
                 QStringLiteral("consegnata"));
    }

    // The check of the register id commits with the entry: an invoice with
    // an equivalent number registered meanwhile is never merged into.
    void numeriCheCollidonoInsieme()
    {
        ManualClock orologio;
        Clock::setInstance(&orologio);
        const auto ripristina = qScopeGuard([] { Clock::setInstance(nullptr); });
        // The first registration waits at its commit; the second one,
        // whose number cleans to the same id, commits meanwhile.
        env->store.faults().delay(FaultInjectingStore::Commit, env->percorso(QStringLiteral("fatture_emesse")), 1000,
                                  1);
        DatiEmissione prima = emissione(QStringLiteral("FT 12/A"));
        prima.imponibile = 50;
        std::optional<QString> idPrima;
        auto attesa = registraIn(prima, &idPrima);
        QVERIFY(!idPrima);
        const QString idSeconda =
            vt_test::await(svcDocumentiEmesse().registraEmissione(emissione(QStringLiteral("FT-12-A"))));
        QCOMPARE(idSeconda, QStringLiteral("fatture_2025_FT-12-A"));
        orologio.advance(1000);
        orologio.advance(100); // the retry's short wait
        QCOMPARE(idPrima, std::optional<QString>(QStringLiteral("fatture_2025_FT-12-A~2")));

        const DocumentSnapshot seconda = env->read(QStringLiteral("fatture_emesse/fatture_2025_FT-12-A"));
        QCOMPARE(seconda.get(QStringLiteral("numero")).toString(), QStringLiteral("FT-12-A"));
        QCOMPARE(seconda.get(QStringLiteral("imponibile")).toDouble(), 100.0);
        const DocumentSnapshot primaScritta = env->read(QStringLiteral("fatture_emesse/fatture_2025_FT-12-A~2"));
        QCOMPARE(primaScritta.get(QStringLiteral("numero")).toString(), QStringLiteral("FT 12/A"));
        QCOMPARE(primaScritta.get(QStringLiteral("imponibile")).toDouble(), 50.0);
    }

    void tuttoONiente_data()
    {
        QTest::addColumn<bool>("valoreNonAmmesso");
        QTest::newRow("the store refuses the archive write") << false;
        QTest::newRow("the archive record holds a value the store cannot keep") << true;
    }
    void tuttoONiente()
    {
        QFETCH(bool, valoreNonAmmesso);
        env->put(QStringLiteral("documenti/pf1"), {{"tipo", "proforma"}, {"stato", "aperto"}});
        DatiEmissione e = emissione(QStringLiteral("9"));
        e.idArchivio = QStringLiteral("arch9");
        e.documentoDaConvertire = QStringLiteral("pf1");
        e.recordArchivio = QVariantMap{{"numero", "9"}};
        if (valoreNonAmmesso)
            e.recordArchivio->insert(QStringLiteral("link"), QUrl(QStringLiteral("https://example.org")));
        else
            env->store.faults().failWith(FaultInjectingStore::Commit, env->percorso(QStringLiteral("fatture")),
                                         QStringLiteral("permission-denied"));
        const QString codice = codiceErrore(svcDocumentiEmesse().registraEmissione(e));
        QCOMPARE(codice, valoreNonAmmesso ? QStringLiteral("invalid-argument") : QStringLiteral("permission-denied"));
        env->store.faults().clear();

        QVERIFY(env->lista(QStringLiteral("fatture_emesse")).isEmpty());
        QVERIFY(env->lista(QStringLiteral("fatture")).isEmpty());
        QVERIFY(env->lista(QStringLiteral("clienti_anagrafica")).isEmpty());
        QCOMPARE(env->read(QStringLiteral("documenti/pf1")).get(QStringLiteral("stato")).toString(),
                 QStringLiteral("aperto"));
    }

    void registroFiltraLeEmesse()
    {
        const QList<QPair<QString, QVariant>> voci{{"a", QVariant()},           {"b", QVariant("emessa")},
                                                   {"c", QVariant(" Emessa ")}, {"d", QVariant("  ")},
                                                   {"e", QVariant("scartata")}, {"f", QVariant(7)}};
        int i = 0;
        for (const auto &[id, stato] : voci) {
            QVariantMap m{{"numero", id}, {"createdAt", kData.addSecs(i++)}};
            if (stato.isValid())
                m.insert(QStringLiteral("stato"), stato);
            env->put(QStringLiteral("fatture_emesse/") + id, m);
        }
        env->put(QStringLiteral("fatture_emesse/g"), {{"numero", "g"}});
        QStringList ids;
        for (const QVariantMap &m : primaLista(svcDocumentiEmesse().streamEmesse()))
            ids << m.value("id").toString();
        QCOMPARE(ids, (QStringList{"d", "c", "b", "a"}));
    }

    void senzaUtente()
    {
        env->esci();
        QVERIFY(primaLista(svcDocumentiEmesse().streamDocumenti()).isEmpty());
        QVERIFY(primaLista(svcDocumentiEmesse().streamEmesse()).isEmpty());
        QCOMPARE(codiceErrore(svcDocumentiEmesse().registraEmissione(emissione(QStringLiteral("1")))),
                 QStringLiteral("unauthenticated"));
        QCOMPARE(codiceErrore(svcDocumentiEmesse().salvaDocumento("proforma", "1", kData, "X", 1, 0, {})),
                 QStringLiteral("unauthenticated"));
        QCOMPARE(codiceErrore(svcDocumentiEmesse().aggiornaDocumento("d1", "1", kData, "X", 1, 0, {})),
                 QStringLiteral("unauthenticated"));
        QCOMPARE(codiceErrore(svcDocumentiEmesse().eliminaDocumento(QStringLiteral("d1"))),
                 QStringLiteral("unauthenticated"));
        env->piattaforma.signIn(env->piattaforma.options.email, env->piattaforma.options.password);
        env->store.signIn(env->uid());
        QVERIFY(env->lista(QStringLiteral("fatture_emesse")).isEmpty());
        QVERIFY(env->lista(QStringLiteral("documenti")).isEmpty());
    }
};

VT_TEST(DocumentiEmesseTest)
#include "tst_documenti_emesse.moc"
