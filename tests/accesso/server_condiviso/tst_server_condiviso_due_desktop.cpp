// Two desktops on one shared server. The app's own services run on this
// process's engines (the desktop being used); the other desktop is a second
// sign-in on its own connection, watching the same documents live.
// - The same account on both: an invoice issued on one appears in the
//   other's register of issued invoices while it is open.
// - A client and an accountant: the client's invitation, claimed by the
//   accountant, opens a thread; a message each way reaches the other side's
//   open list.
#include "host/avvio_server.h"
#include "host/engines.h"

#include "auth/auth_client.h"
#include "auth/pg_accounts.h"
#include "device_fakes.h"
#include "error.h"
#include "models/fattura_payload.h"
#include "pg_test_cluster.h"
#include "platform.h"
#include "services/anagrafica/anagrafica_service.h"
#include "services/commercialista/dm_service.h"
#include "services/commercialista/invite_service.h"
#include "services/fatture/fattura_xml_import_service.h"
#include "services/fatture/registrazioni_sospese.h"
#include "store/document_store.h"
#include "store/pg/pg_store_engine.h"
#include "store_fixture.h"
#include "test_await.h"
#include "test_registry.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

namespace {

PgServerConfig dueDesktopServer(const QString &db, const QString &dataDir)
{
    PgServerConfig c;
    c.host = PgTestCluster::instance().socketDir();
    c.dbname = db;
    c.signUpKey = PgTestCluster::signUpKey();
    c.save(dataDir);
    return *PgServerConfig::load(dataDir);
}

// The other desktop: the account signed in on its own connection, with a
// store of its own over it.
struct AltroDesktop {
    pg_accounts::Session sessione;
    std::shared_ptr<DocumentStore> store;
};

AltroDesktop accediAltroDesktop(const PgServerConfig &server, const QString &email, const QString &password)
{
    AltroDesktop d;
    d.sessione = vt_test::await(pg_accounts::signIn(server.params(), email, password));
    d.store = std::make_shared<DocumentStore>(std::make_shared<PgStoreEngine>(d.sessione.connection));
    return d;
}

// An invoice as the editor hands it to the issue: a customer, one line, the
// payload the sandbox accepts.
DatiEmissione dueDesktopFattura(int numero)
{
    DatiFatturaPayload p;
    p.cedente = {{QStringLiteral("piva"), QStringLiteral("01234567897")},
                 {QStringLiteral("codiceFiscale"), QStringLiteral("RSSMRA80A01H501U")},
                 {QStringLiteral("denominazione"), QStringLiteral("Studio Rossi")},
                 {QStringLiteral("regimeFiscale"), QStringLiteral("RF01")},
                 {QStringLiteral("indirizzo"), QStringLiteral("Via Roma 1")},
                 {QStringLiteral("cap"), QStringLiteral("00100")},
                 {QStringLiteral("comune"), QStringLiteral("Roma")},
                 {QStringLiteral("provincia"), QStringLiteral("RM")},
                 {QStringLiteral("nazione"), QStringLiteral("IT")}};
    p.cliente.denominazione = QStringLiteral("Bianchi S.r.l.");
    p.cliente.piva = QStringLiteral("09876543217");
    p.cliente.indirizzo = QStringLiteral("Corso Italia 10");
    p.cliente.cap = QStringLiteral("20122");
    p.cliente.comune = QStringLiteral("Milano");
    p.cliente.provincia = QStringLiteral("MI");
    p.cliente.nazione = QStringLiteral("IT");
    p.cliente.codiceDestinatario = QStringLiteral("ABC1234");
    p.data = QDateTime(QDate(2026, 3, 5), QTime(10, 0));
    p.numero = QString::number(numero);
    p.progressivo = numero;
    p.tipoDocumento = QStringLiteral("TD01");
    p.modalitaPagamento = QStringLiteral("MP05");
    p.iban = QStringLiteral("IT60X0542811101000000123456");
    p.beneficiario = QStringLiteral("Studio Rossi");
    RigaFattura riga;
    riga.descrizione = QStringLiteral("Consulenza");
    riga.quantita = 1;
    riga.prezzoUnitario = 100;
    riga.aliquota = 22;
    p.righe = {riga};

    DatiEmissione d;
    d.serie = QStringLiteral("fatture");
    d.numero = p.numero;
    d.data = p.data;
    d.clienteNome = p.cliente.denominazione;
    d.imponibile = 100;
    d.imposta = 22;
    d.tipoDocumento = QStringLiteral("TD01");
    d.payload = buildFatturaPayload(p);
    d.cliente = p.cliente;
    return d;
}

QStringList numeriEmesse(const QuerySnapshot &s)
{
    QStringList out;
    for (const auto &doc : s.docs)
        out << doc.data().value(QStringLiteral("numero")).toString();
    return out;
}

QStringList testiMessaggi(const QuerySnapshot &s)
{
    QStringList out;
    for (const auto &doc : s.docs)
        out << doc.data().value(QStringLiteral("text")).toString();
    return out;
}

} // namespace

class ServerCondivisoDueDesktopTest : public QObject {
    Q_OBJECT

    QString m_db;

private slots:
    void initTestCase()
    {
        VT_RICHIEDE_POSTGRES();
        m_db = PgTestCluster::instance().newDatabase();
    }

    void cleanup() { chiudiMotori(); }

    // Issued here through the editor's own steps (number reserved with a
    // pending copy, sent, registered): the other desktop's open register
    // shows it without being asked again.
    void anInvoiceIssuedHereAppearsLiveOnTheOtherDesktop()
    {
        QTemporaryDir dir;
        const auto chiudi = qScopeGuard([] { chiudiMotori(); });
        vt_test::installDeviceFakes();
        const PgServerConfig server = dueDesktopServer(m_db, dir.path());
        vt_test::await(registraMotoriServer(dir.path(), server));
        const UserCredential c = vt_test::await(Platform::auth().createUserWithEmailAndPassword(
            QStringLiteral("anna@esempio.it"), QStringLiteral("segreta-a")));

        const AltroDesktop altro =
            accediAltroDesktop(server, QStringLiteral("anna@esempio.it"), QStringLiteral("segreta-a"));
        QCOMPARE(altro.sessione.uid, c.user.uid);
        StreamRecorder<QuerySnapshot> registro(
            altro.store->collection(QStringLiteral("users/%1/fatture_emesse").arg(c.user.uid)).snapshots());
        QTRY_COMPARE(registro.count(), 1);
        QVERIFY(registro.last().docs.isEmpty());

        const QString uid = c.user.uid;
        const DatiEmissione prenotata = vt_test::await(registrazioni_sospese::prenota(
            uid, QStringLiteral("fatture"), 2026, 7, [](int numero) { return dueDesktopFattura(numero); }));
        QCOMPARE(prenotata.numero, QStringLiteral("7"));
        const DatiEmissione inviata =
            vt_test::await(registrazioni_sospese::invia(prenotata, registrazioni_sospese::creaPredefinita()));
        QVERIFY(inviata.rispostaSdi);
        vt_test::await(registrazioni_sospese::registra(inviata, uid));

        QTRY_COMPARE(numeriEmesse(registro.last()), QStringList{QStringLiteral("7")});
        QVERIFY(registro.errors.isEmpty());
        // Nothing left half done for the other desktop to complete.
        QVERIFY(vt_test::await(altro.store->collection(QStringLiteral("users/%1/registrazioni_sospese").arg(uid)).get())
                    .docs.isEmpty());
    }

    // The client invites, the accountant claims the code: each writes once
    // in the thread through the chat service, and the other side's open
    // list receives it.
    void aClientAndTheirAccountantChat()
    {
        QTemporaryDir dir;
        const auto chiudi = qScopeGuard([] { chiudiMotori(); });
        vt_test::installDeviceFakes();
        const PgServerConfig server = dueDesktopServer(m_db, dir.path());
        vt_test::await(registraMotoriServer(dir.path(), server));

        const QString emailCliente = QStringLiteral("carla@esempio.it");
        const QString pwCliente = QStringLiteral("segreta-c");
        const QString emailStudio = QStringLiteral("studio@esempio.it");
        const QString pwStudio = QStringLiteral("segreta-s");

        // The client mints the invitation on this desktop.
        const UserCredential cliente =
            vt_test::await(Platform::auth().createUserWithEmailAndPassword(emailCliente, pwCliente));
        const InviteResult invito = vt_test::await(
            InviteService::instance().mintInvite(emailStudio, QStringLiteral("Studio Neri"), std::nullopt));
        QVERIFY(!invito.token.isEmpty());
        vt_test::await(Platform::auth().signOut());

        // The accountant, on this desktop now, claims it and writes first.
        const UserCredential studio =
            vt_test::await(Platform::auth().createUserWithEmailAndPassword(emailStudio, pwStudio));
        const ClaimResult preso = vt_test::await(InviteService::instance().claimInvite(invito.universalLink));
        QCOMPARE(preso.partnerUid, cliente.user.uid);
        QVERIFY(!preso.dmId.isEmpty());
        const QString messaggi = QStringLiteral("vantoro_dm/%1/messages").arg(preso.dmId);

        // The client's own desktop, open on the thread.
        const AltroDesktop delCliente = accediAltroDesktop(server, emailCliente, pwCliente);
        StreamRecorder<QuerySnapshot> vistaCliente(delCliente.store->collection(messaggi).snapshots());
        QTRY_COMPARE(vistaCliente.count(), 1);
        QVERIFY(vistaCliente.last().docs.isEmpty());

        vt_test::await(DmService::instance().sendMessage(preso.dmId, QStringLiteral("Buongiorno, sono lo studio.")));
        QTRY_COMPARE(testiMessaggi(vistaCliente.last()), QStringList{QStringLiteral("Buongiorno, sono lo studio.")});

        // The accountant keeps the thread open on another desktop, and the
        // client takes this one to answer.
        const AltroDesktop delloStudio = accediAltroDesktop(server, emailStudio, pwStudio);
        QCOMPARE(delloStudio.sessione.uid, studio.user.uid);
        StreamRecorder<QuerySnapshot> vistaStudio(delloStudio.store->collection(messaggi).snapshots());
        QTRY_COMPARE(vistaStudio.count(), 1);
        vt_test::await(Platform::auth().signOut());
        vt_test::await(Platform::auth().signInWithEmailAndPassword(emailCliente, pwCliente));

        StreamRecorder<QList<DmMessage>> chatCliente(DmService::instance().watchMessages(preso.dmId));
        QTRY_VERIFY(chatCliente.count() >= 1 && chatCliente.last().size() == 1);
        vt_test::await(DmService::instance().sendMessage(preso.dmId, QStringLiteral("Grazie, ecco le fatture.")));
        QTRY_VERIFY(testiMessaggi(vistaStudio.last()).contains(QStringLiteral("Grazie, ecco le fatture.")));
        QCOMPARE(testiMessaggi(vistaStudio.last()).size(), 2);
        QTRY_COMPARE(chatCliente.last().size(), 2);
        QVERIFY(vistaStudio.errors.isEmpty());
        QVERIFY(vistaCliente.errors.isEmpty());
        QVERIFY(chatCliente.errors.isEmpty());
    }
};

VT_TEST(ServerCondivisoDueDesktopTest)
#include "tst_server_condiviso_due_desktop.moc"
