// The shared server stopped for a while and started again, under a desktop
// signed in on it:
// - the store says the link is down, with the time of the last contact, and
//   a write meanwhile fails with "unavailable" in Italian; the link comes
//   back by itself once the server does (the waits run on a manual clock);
// - an invoice editor opened during the outage proposes nothing and cannot
//   issue; once the link is back it reads again what it missed, proposes the
//   right number, and an action goes through.
#include "host/avvio_server.h"
#include "host/engines.h"

#include "auth/auth_client.h"
#include "clock.h"
#include "device_fakes.h"
#include "editor/fattura_nuova_stato.h"
#include "error.h"
#include "pg_test_cluster.h"
#include "platform.h"
#include "screens/fatture/fattura_nuova_screen.h"
#include "services/anagrafica/anagrafica_service.h"
#include "services/profilo/oggetto_sociale.h"
#include "store/document_store.h"
#include "store_fixture.h"
#include "test_await.h"
#include "test_registry.h"

#include "spawn.h"
#include "utils/log_categorie.h"

#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

namespace {

PgServerConfig collegamentoServer(const QString &db, const QString &dataDir)
{
    PgServerConfig c;
    c.host = PgTestCluster::instance().socketDir();
    c.dbname = db;
    c.signUpKey = PgTestCluster::signUpKey();
    c.save(dataDir);
    return *PgServerConfig::load(dataDir);
}

bool collegato()
{
    return Platform::store().link().connected;
}

// Moves the manual clock a second at each look, so the reconnection's waits
// (1 s, 2 s, ... 30 s) pass while the test waits for the real socket.
bool collegatoDopoAttese(ManualClock &orologio)
{
    orologio.advance(1000);
    return collegato();
}

QCoro::Task<QVariantMap> validaCollegamento(std::shared_ptr<int> validazioni, QVariantMap)
{
    ++*validazioni;
    co_return QVariantMap{{QStringLiteral("valid"), true}};
}

// The e-invoicing backend's answer to an issue, keeping what was sent.
QCoro::Task<QVariantMap> creaCollegamento(std::shared_ptr<QList<QVariantMap>> inviate, QVariantMap payload)
{
    inviate->append(payload);
    co_return QVariantMap{{QStringLiteral("data"), QVariantMap{{QStringLiteral("sdi_status"), QStringLiteral("sent")},
                                                               {QStringLiteral("uuid"), QStringLiteral("u-1")}}}};
}

// The pagamento map of an issued payload, wherever the payload nests it.
QVariantMap pagamentoDi(const QVariantMap &m)
{
    if (m.value(QStringLiteral("pagamento")).typeId() == QMetaType::QVariantMap)
        return m.value(QStringLiteral("pagamento")).toMap();
    for (const QVariant &v : m)
        if (v.typeId() == QMetaType::QVariantMap)
            if (const QVariantMap trovato = pagamentoDi(v.toMap()); !trovato.isEmpty())
                return trovato;
    return {};
}

} // namespace

class ServerCondivisoCollegamentoTest : public QObject {
    Q_OBJECT

    QString m_db;
    std::unique_ptr<ManualClock> m_orologio;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_uid;

    // Signed in on the shared server, on a manual clock.
    void accedi(const QString &email)
    {
        m_orologio = std::make_unique<ManualClock>(QDateTime(QDate(2026, 3, 10), QTime(9, 0)));
        Clock::setInstance(m_orologio.get());
        m_dir = std::make_unique<QTemporaryDir>();
        vt_test::installDeviceFakes();
        vt_test::await(registraMotoriServer(m_dir->path(), collegamentoServer(m_db, m_dir->path())));
        m_uid = vt_test::await(Platform::auth().createUserWithEmailAndPassword(email, QStringLiteral("segreta-a")))
                    .user.uid;
    }

private slots:
    void initTestCase()
    {
        VT_RICHIEDE_POSTGRES();
        m_db = PgTestCluster::instance().newDatabase();
    }

    void cleanup()
    {
        chiudiMotori();
        ServiziFatturaNuova::sostituisci(std::nullopt);
        Clock::setInstance(nullptr);
        m_orologio.reset();
        m_dir.reset();
    }

    void ilCollegamentoCadeETorna()
    {
        accedi(QStringLiteral("anna@esempio.it"));
        StreamRecorder<StoreLink> link(Platform::store().linkChanges());
        QTRY_COMPARE(link.values.size(), 1);
        QVERIFY(link.values.last().connected);
        const QString prova = QStringLiteral("users/%1/clienti_anagrafica/a").arg(m_uid);
        vt_test::await(Platform::store().doc(prova).set({{QStringLiteral("denominazione"), QStringLiteral("Rossi")}}));
        const QDateTime contatto = m_orologio->now();
        m_orologio->advance(60000);

        auto riavvia = qScopeGuard([] { PgTestCluster::instance().startServer(); });
        PgTestCluster::instance().stopServer();
        QTRY_VERIFY(!collegato());
        QTRY_COMPARE(link.values.size(), 2);
        QCOMPARE(link.values.last().connected, false);
        QCOMPARE(link.values.last().lastContact, contatto);

        // A write meanwhile is refused at once, saying why in Italian.
        const QString errore = vt_test::errorOf(
            Platform::store().doc(prova).set({{QStringLiteral("denominazione"), QStringLiteral("Bianchi")}}));
        QVERIFY2(errore.contains(QStringLiteral("unavailable")), qPrintable(errore));
        QVERIFY2(errore.contains(QStringLiteral("server condiviso non è raggiungibile")), qPrintable(errore));

        riavvia.dismiss();
        PgTestCluster::instance().startServer();
        QTRY_VERIFY(collegatoDopoAttese(*m_orologio));
        QTRY_COMPARE(link.values.size(), 3);
        QVERIFY(link.values.last().connected);
        vt_test::await(
            Platform::store().doc(prova).set({{QStringLiteral("denominazione"), QStringLiteral("Bianchi")}}));
        QCOMPARE(
            vt_test::await(Platform::store().doc(prova).get()).data().value(QStringLiteral("denominazione")).toString(),
            QStringLiteral("Bianchi"));
        QVERIFY(link.errors.isEmpty());
    }

    void editorApertoDuranteLaCaduta()
    {
        accedi(QStringLiteral("bruno@esempio.it"));
        // Issued so far: n. 1 and n. 2; a complete profile and a default activity.
        vt_test::await(AnagraficaService::instance().riservaNumero(2, 2026, QStringLiteral("fatture")));
        ProfiloFiscale p;
        p.tipoSoggetto = TipoSoggetto::ordinario;
        p.ragioneSociale = QStringLiteral("Studio Bruno");
        p.pIva = QStringLiteral("01234567897");
        p.indirizzo = QStringLiteral("Via Roma 1");
        p.cap = QStringLiteral("20100");
        p.comune = QStringLiteral("Milano");
        p.provincia = QStringLiteral("MI");
        vt_test::await(Platform::store().doc(QStringLiteral("users/") + m_uid).set(p.toMap(), SetOptions::mergeAll()));
        const QString attivita = catalogoAttivita().first().id;
        vt_test::await(AnagraficaService::instance().setAttivitaDefault(attivita));
        // Saved payment settings: bank transfer to an IBAN, 30 days end of month.
        const QString iban = QStringLiteral("IT60X0542811101000000123456");
        vt_test::await(AnagraficaService::instance().salvaDatiPagamento(
            QStringLiteral("MP05"), iban, QStringLiteral("Studio Bruno"), QStringLiteral("30fm")));
        auto validazioni = std::make_shared<int>(0);
        auto inviate = std::make_shared<QList<QVariantMap>>();
        ServiziFatturaNuova servizi = ServiziFatturaNuova::predefiniti();
        servizi.validaFattura = [validazioni](QVariantMap payload) { return validaCollegamento(validazioni, payload); };
        servizi.creaFattura = [inviate](QVariantMap payload, QString, QStringList) {
            return creaCollegamento(inviate, payload);
        };
        ServiziFatturaNuova::sostituisci(servizi);

        auto riavvia = qScopeGuard([] { PgTestCluster::instance().startServer(); });
        PgTestCluster::instance().stopServer();
        QTRY_VERIFY(!collegato());

        ParametriFatturaNuova par;
        par.cliente = ClienteFattura{};
        par.cliente->denominazione = QStringLiteral("Cliente Srl");
        par.cliente->piva = QStringLiteral("09876543217");
        RigaFattura riga;
        riga.descrizione = QStringLiteral("Consulenza");
        riga.quantita = 1;
        riga.prezzoUnitario = 100;
        riga.aliquota = 22;
        par.righe = QList<RigaFattura>{riga};
        auto editor = std::make_unique<FatturaNuovaScreen>(par);
        QTRY_VERIFY(editor->daRileggere());
        QCOMPARE(editor->stato().numero, QStringLiteral("1"));
        QVERIFY(!editor->stato().attivitaId);
        QVERIFY(!editor->stato().profilo);
        QCOMPARE(editor->stato().termine, QStringLiteral("immediata"));
        // Tried while the server is away: refused, nothing sent.
        vt_test::await(editor->_valida());
        QCOMPARE(*validazioni, 0);
        QVERIFY(editor->daRileggere());

        riavvia.dismiss();
        PgTestCluster::instance().startServer();
        QTRY_VERIFY(collegatoDopoAttese(*m_orologio));
        QTRY_COMPARE(editor->stato().numero, QStringLiteral("3"));
        QTRY_VERIFY(!editor->daRileggere());
        QVERIFY(editor->stato().profilo);
        QCOMPARE(editor->stato().attivitaId.value_or(QString()), attivita);
        QCOMPARE(editor->stato().note, QStringLiteral("Saldo fattura n. 3"));
        QCOMPARE(editor->stato().termine, QStringLiteral("30fm"));
        QCOMPARE(editor->stato().iban, iban);
        QCOMPARE(editor->stato().beneficiario, QStringLiteral("Studio Bruno"));
        vt_test::await(editor->_valida());
        QCOMPARE(*validazioni, 1);

        // Issued: what went out and what is stored carry the saved terms
        // (due at the end of April, not on the day) and the IBAN.
        editor->show();
        spawn(editor->_emetti(), lcAccesso(), QStringLiteral("[test]"));
        QPushButton *emetti = nullptr;
        QTRY_VERIFY((emetti = editor->window()->findChild<QPushButton *>(QStringLiteral("confermaEmetti"))));
        emetti->click();
        QTRY_COMPARE(inviate->size(), 1);
        const QVariantMap pagamento = pagamentoDi(inviate->first());
        QCOMPARE(pagamento.value(QStringLiteral("iban")).toString(), iban);
        QCOMPARE(pagamento.value(QStringLiteral("beneficiario")).toString(), QStringLiteral("Studio Bruno"));
        const QVariantList rate = pagamento.value(QStringLiteral("rate")).toList();
        QCOMPARE(rate.size(), 1);
        QCOMPARE(rate.first().toMap().value(QStringLiteral("scadenza")).toString(), QStringLiteral("2026-04-30"));
        const QString emesse = QStringLiteral("users/%1/fatture_emesse").arg(m_uid);
        QTRY_COMPARE(vt_test::await(Platform::store().collection(emesse).get()).docs.size(), qsizetype(1));
        const QVariantMap salvata = vt_test::await(Platform::store().collection(emesse).get()).docs.first().data();
        const QVariantMap salvato = pagamentoDi(salvata);
        QCOMPARE(salvato.value(QStringLiteral("iban")).toString(), iban);
        QCOMPARE(salvato.value(QStringLiteral("rate"))
                     .toList()
                     .value(0)
                     .toMap()
                     .value(QStringLiteral("scadenza"))
                     .toString(),
                 QStringLiteral("2026-04-30"));
    }
};

VT_TEST(ServerCondivisoCollegamentoTest)
#include "tst_server_condiviso_collegamento.moc"
