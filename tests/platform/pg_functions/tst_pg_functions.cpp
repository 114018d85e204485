// Callables on the shared server: the customer code and the account's
// deletion run inside the server for the account it authenticated; every
// other callable runs on the desktop with the account's own rights, for the
// uid the server vouches for (VIES checks kept per account, the sandbox's
// first answer shared by two desktops of one account).
#include "pg_test_cluster.h"
#include "platform/functions/local_http_server.h"
#include "test_await.h"
#include "test_registry.h"

#include "functions/local_functions_engine.h"
#include "models/fattura_payload.h"
#include "store/document_store.h"
#include "store/pg/pg_functions_engine.h"
#include "store/pg/pg_object_storage.h"
#include "store/pg/pg_store_engine.h"

#include <QRegularExpression>
#include <QTest>

#include <vector>

namespace {

// Tests go through this helper for the region the engine answers to, so the hard-coded
// "us-central1" row further down is the one place where a wrong region is meant.
QString pgFnRegion()
{
    return LocalFunctionsEngine::region();
}

// Collects calls that are already under way: a QCoro task starts running when it is created, so
// awaiting them one by one does not serialise them. Answers come out in the order the tasks were
// pushed, whichever finishes first. The vector is taken by value so that the tasks live in this
// coroutine's frame, and the first task that fails rethrows here, which ends the collection.
QCoro::Task<QList<QVariant>> pgFnAll(std::vector<QCoro::Task<QVariant>> tasks)
{
    QList<QVariant> out;
    for (auto &t : tasks) {
        QVariant v = co_await std::move(t);
        out.append(std::move(v));
    }
    co_return out;
}

// Builds a complete invoice request from fixed values. Calling it twice gives two equal requests
// with the same idempotency key, which is what lets a test issue the same invoice from two
// desktops.
QVariantMap pgFnInvoiceRequest()
{
    DatiFatturaPayload d;
    d.cedente = {{"piva", "01234567897"},
                 {"codiceFiscale", "RSSMRA80A01H501U"},
                 {"denominazione", "Studio Rossi"},
                 {"regimeFiscale", "RF01"},
                 {"indirizzo", "Via Roma 1"},
                 {"cap", "00100"},
                 {"comune", "Roma"},
                 {"provincia", "RM"},
                 {"nazione", "IT"}};
    d.cliente.denominazione = QStringLiteral("Bianchi S.r.l.");
    d.cliente.piva = QStringLiteral("09876543217");
    d.cliente.indirizzo = QStringLiteral("Corso Italia 10");
    d.cliente.cap = QStringLiteral("20122");
    d.cliente.comune = QStringLiteral("Milano");
    d.cliente.provincia = QStringLiteral("MI");
    d.cliente.nazione = QStringLiteral("IT");
    d.cliente.codiceDestinatario = QStringLiteral("ABC1234");
    // A fixed date rather than the current one: two requests built at different moments must not
    // differ, and its year has to agree with the "anno" of the key below.
    d.data = QDateTime(QDate(2026, 3, 5), QTime(10, 0));
    d.numero = QStringLiteral("7");
    d.progressivo = 7;
    d.tipoDocumento = QStringLiteral("TD01");
    d.modalitaPagamento = QStringLiteral("MP05");
    d.iban = QStringLiteral("IT60X0542811101000000123456");
    d.beneficiario = QStringLiteral("Studio Rossi");
    RigaFattura r;
    r.descrizione = QStringLiteral("Consulenza");
    r.quantita = 1;
    r.prezzoUnitario = 100;
    r.aliquota = 22;
    d.righe = {r};
    // The key repeats what the payload says: series "fatture", year 2026 from the date, number "7"
    // from numero. Change them together, or the request would describe one invoice and be keyed as
    // another.
    return {{"op", "invoice_create"},
            {"payload", QVariantMap{{"fattura", buildFatturaPayload(d)}}},
            {"idempotenza", QVariantMap{{"serie", "fatture"}, {"anno", 2026}, {"numero", "7"}}}};
}

} // namespace

// The slots share one database and run in the order they are declared, so state carries over. The
// refusals expect no customer code at all and must come before the test that assigns some; the
// deletion comes last because it rewrites the documents of u1 and u2 and closes u3 for good.
class PgFunctionsTest : public QObject {
    Q_OBJECT

    QString m_db;
    std::shared_ptr<PgConnection> m_c1;  // u1
    // A separate session for the same account, so that calls made through it really compete with
    // those of m_c1 on the server instead of queueing on one link.
    std::shared_ptr<PgConnection> m_c1b; // u1 on a second desktop
    std::shared_ptr<PgConnection> m_c2;  // u2
    // Plays the VIES service and records the requests it receives, which is how a test tells a
    // kept check from a new one. engineOn() reads its address, so it must exist before any engine
    // is built.
    std::unique_ptr<LocalHttpServer> m_vies;

    PgTestCluster &cluster() { return PgTestCluster::instance(); }

    // Builds an engine as one desktop would have it. The lambda holds its own reference to the
    // connection, so the engine keeps it alive; a null connection stands for a desktop where
    // nobody is signed in.
    std::unique_ptr<PgFunctionsEngine> engineOn(std::shared_ptr<PgConnection> conn)
    {
        LocalBackendServices desktop;
        // Points the VIES check at the local server, so no test depends on the public service or
        // on the network.
        desktop.remote.viesUrl = m_vies->url(QStringLiteral("/check-vat-number")).toString();
        return std::make_unique<PgFunctionsEngine>([conn] { return conn; }, desktop);
    }
    // For calls made one at a time: it blocks until the answer is there and lets the callable's
    // exception through to the test. Tests that need calls to overlap use fn.call() directly and
    // await the tasks together.
    QVariant call(PgFunctionsEngine &fn, const QString &name, const QVariant &data = {})
    {
        return vt_test::await(fn.call(pgFnRegion(), name, data, {}));
    }
    // Reads as superuser, so it also sees rows that an account's own rights hide. Rows are joined
    // with commas, as in "a,b", so a query that may return several needs an ORDER BY for a stable
    // comparison.
    QString sql1(const QString &sql) { return cluster().superuser(m_db, sql).join(QLatin1Char(',')); }

private slots:
    void initTestCase()
    {
        VT_RICHIEDE_POSTGRES();
        m_db = cluster().newDatabase();
        // u3 gets an account but no shared connection: only the deletion test uses it, on sessions
        // it opens and loses itself.
        for (const char *uid : {"u1", "u2", "u3"})
            cluster().createAccount(m_db, QString::fromLatin1(uid));
        m_c1 = cluster().connect(m_db, QStringLiteral("u1"));
        m_c1b = cluster().connect(m_db, QStringLiteral("u1"));
        m_c2 = cluster().connect(m_db, QStringLiteral("u2"));
        m_vies = std::make_unique<LocalHttpServer>();
    }

    void cleanupTestCase()
    {
        m_c1.reset();
        m_c1b.reset();
        m_c2.reset();
        m_vies.reset();
    }

    // Each row pairs a caller with a request and the error code expected. "nobody" is not an
    // account: any actor other than "u1" ends up with a null connection.
    void refusalsAreCallableErrors_data()
    {
        QTest::addColumn<QString>("actor");
        QTest::addColumn<QString>("region");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariant>("data");
        QTest::addColumn<QString>("code");
        const QString eu = pgFnRegion();
        // The caller is u1 and the data names u2. The request must be refused outright, not run
        // for u1 with the data ignored, and certainly not run for u2.
        QTest::newRow("data sent to the customer code")
            << "u1" << eu << "assegnaCodiceCliente" << QVariant(QVariantMap{{"uid", "u2"}}) << "invalid-argument";
        QTest::newRow("data sent to the deletion")
            << "u1" << eu << "deleteMyAccount" << QVariant(QVariantMap{{"uid", "u2"}}) << "invalid-argument";
        QTest::newRow("customer code, nobody signed in")
            << "nobody" << eu << "assegnaCodiceCliente" << QVariant() << "unauthenticated";
        QTest::newRow("deletion, nobody signed in")
            << "nobody" << eu << "deleteMyAccount" << QVariant() << "unauthenticated";
        // The country and number are the ones the VIES test uses successfully, so the refusal
        // comes from the missing account and not from the request.
        QTest::newRow("desktop callable, nobody signed in")
            << "nobody" << eu << "verificaVies" << QVariant(QVariantMap{{"paese", "DE"}, {"partitaIva", "123456789"}})
            << "unauthenticated";
        QTest::newRow("unknown callable") << "u1" << eu << "nessunaFunzione" << QVariant() << "not-found";
        // The name exists and the caller is signed in, so only the region can explain "not-found".
        QTest::newRow("another region") << "u1"
                                        << "us-central1"
                                        << "assegnaCodiceCliente" << QVariant() << "not-found";
    }
    void refusalsAreCallableErrors()
    {
        QFETCH(QString, actor);
        QFETCH(QString, region);
        QFETCH(QString, name);
        QFETCH(QVariant, data);
        QFETCH(QString, code);
        const std::shared_ptr<PgConnection> conn = actor == QLatin1String("u1") ? m_c1 : nullptr;
        const std::unique_ptr<PgFunctionsEngine> fn = engineOn(conn);
        try {
            vt_test::await(fn->call(region, name, data, {}));
            // Reached only when the call returns normally, which is a failure for every row.
            QFAIL("nessun errore");
        } catch (const PlatformException &e) {
            QCOMPARE(e.code(), code);
            // The code alone could come from the store or the login as well; the plugin shows that
            // the error reached the caller as one of the callables' own.
            QCOMPARE(e.plugin(), FunctionsClient::plugin());
        }
        // Nothing was written for anybody.
        QCOMPARE(sql1(QStringLiteral("SELECT count(*) FROM vt.docs WHERE parent = 'codici_cliente'")),
                 QStringLiteral("0"));
    }

    // One code per account: two desktops of one account asking at once get
    // the same one, another account asking at the same time another one.
    void customerCodesAreUniquePerAccount()
    {
        // Three engines on three sessions, two of them for u1: the race between the desktops of
        // one account and the one between accounts are tried in the same round.
        const auto fn1 = engineOn(m_c1);
        const auto fn1b = engineOn(m_c1b);
        const auto fn2 = engineOn(m_c2);
        const QString name = QStringLiteral("assegnaCodiceCliente");
        // The order of the pushes fixes the positions below: 0 is u1, 1 is u2, 2 is u1's second
        // desktop.
        std::vector<QCoro::Task<QVariant>> calls;
        calls.push_back(fn1->call(pgFnRegion(), name, {}, {}));
        calls.push_back(fn2->call(pgFnRegion(), name, {}, {}));
        calls.push_back(fn1b->call(pgFnRegion(), name, {}, {}));
        const QList<QVariant> answers = vt_test::await(pgFnAll(std::move(calls)));
        const QString c1 = answers.at(0).toMap().value(QStringLiteral("codiceCliente")).toString();
        const QString c2 = answers.at(1).toMap().value(QStringLiteral("codiceCliente")).toString();
        QCOMPARE(answers.at(2).toMap().value(QStringLiteral("codiceCliente")).toString(), c1);
        QVERIFY(c1 != c2);
        // "VT" and six characters out of 2-9 and the capitals without I, L and O; 0 and 1 are out
        // too. Anchored at both ends, so a longer or lower-case code fails.
        static const QRegularExpression shape(QStringLiteral("^VT[2-9A-HJKMNP-Z]{6}$"));
        QVERIFY2(shape.match(c1).hasMatch(), qPrintable(c1));
        QVERIFY2(shape.match(c2).hasMatch(), qPrintable(c2));
        // Reads the whole registry, where the document's name is the code and its data holds the
        // uid. Exactly two entries for three calls show that the losing call of u1 left no spare
        // code behind.
        QCOMPARE(
            sql1(QStringLiteral("SELECT name || '=' || (data ->> 'uid') FROM vt.docs WHERE parent = 'codici_cliente' "
                                "ORDER BY data ->> 'uid'")),
            c1 + QStringLiteral("=u1,") + c2 + QStringLiteral("=u2"));
        // The code is in the user document, readable by its account.
        DocumentStore own(std::make_shared<PgStoreEngine>(m_c1));
        // Read through u1's own connection and not as superuser, since the point is that the
        // account itself can see it.
        const DocumentSnapshot user = vt_test::await(own.doc(QStringLiteral("users/u1")).get());
        QCOMPARE(user.get(QStringLiteral("codiceCliente")).toString(), c1);
        // Asking again answers the same code.
        QCOMPARE(call(*fn2, name).toMap().value(QStringLiteral("codiceCliente")).toString(), c2);
    }

    // What the callables do with the server's rights is out of reach any
    // other way: the pieces cannot be called alone, the codes not touched.
    void privilegedPiecesAreOutOfReach_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("expected");
        // The expected value is either an error code or "rows:N" for a statement that succeeds, so
        // one column covers both refusals and hidden rows.
        QTest::newRow("own role closed, data left behind") << "SELECT vt.close_my_role()"
                                                           << "permission-denied";
        QTest::newRow("closed roles purged") << "SELECT vt.purge_roles()"
                                             << "permission-denied";
        // Reading is not an error, but the rows are filtered out: the codes assigned by the test
        // before are in the table and u1 sees none of them, not even its own.
        QTest::newRow("customer codes listed") << "SELECT name FROM vt.docs WHERE parent = 'codici_cliente'"
                                               << "rows:0";
        // The code has a valid shape and names the caller's own uid, so the insert is refused for
        // lack of rights and not for bad data.
        QTest::newRow("customer code taken by hand")
            << "INSERT INTO vt.docs (parent, name, data) VALUES ('codici_cliente', 'VTAAAAAA', '{\"uid\": \"u1\"}')"
            << "permission-denied";
    }
    void privilegedPiecesAreOutOfReach()
    {
        QFETCH(QString, sql);
        QFETCH(QString, expected);
        PgResult r;
        // Sent as plain SQL on u1's session, past the callables. tryExec() hands a failure back as
        // a value, which is then turned into the same codes the application sees.
        const std::optional<PgFailure> failure = vt_test::await(m_c1->tryExec(sql.toUtf8(), {}, &r));
        const QString got =
            failure ? PgConnection::toException(*failure).code() : QStringLiteral("rows:%1").arg(r.rows.size());
        QCOMPARE(got, expected);
        // An error code alone would not show that nothing happened: the role must still be able to
        // log in after the attempt to close it.
        QCOMPARE(sql1(QStringLiteral("SELECT rolcanlogin FROM pg_roles WHERE rolname = '%1'")
                          .arg(PgTestCluster::roleOf(m_db, QStringLiteral("u1")))),
                 QStringLiteral("t"));
        QCOMPARE(
            sql1(QStringLiteral("SELECT count(*) FROM vt.docs WHERE parent = 'codici_cliente' AND name = 'VTAAAAAA'")),
            QStringLiteral("0"));
    }

    // The VIES check is kept under the caller's own user document, the
    // caller being the account the server authenticated: another account
    // asks VIES again, another desktop of the same account does not.
    void desktopCallablesRunAsTheServersAccount()
    {
        const auto fn1 = engineOn(m_c1);
        const auto fn1b = engineOn(m_c1b);
        const auto fn2 = engineOn(m_c2);
        // One answer for each of the two requests expected below, the first from u1 and the second
        // from u2.
        for (int i = 0; i < 2; ++i)
            m_vies->answer(200, R"({"countryCode":"DE","vatNumber":"123456789","valid":true,"name":"ACME GMBH"})");
        const QVariantMap request{{"paese", "DE"}, {"partitaIva", "123456789"}};
        const QString vies = QStringLiteral("verificaVies");
        QCOMPARE(call(*fn1, vies, request).toMap().value(QStringLiteral("daCache")), QVariant(false));
        // The check is stored under country plus number, "DE" and "123456789" giving DE123456789.
        // Queried before u2 asks, while there is a single such document.
        QCOMPARE(sql1(QStringLiteral("SELECT parent || '/' || name || ':' || (data ->> 'denominazione') FROM vt.docs "
                                     "WHERE name = 'DE123456789'")),
                 QStringLiteral("users/u1/verifiche_vies/DE123456789:ACME GMBH"));
        QCOMPARE(call(*fn2, vies, request).toMap().value(QStringLiteral("daCache")), QVariant(false));
        QCOMPARE(m_vies->requests.size(), 2);
        QCOMPARE(call(*fn1b, vies, request).toMap().value(QStringLiteral("daCache")), QVariant(true));
        // Still two after three calls: the second desktop of u1 was served from the document the
        // first one stored.
        QCOMPARE(m_vies->requests.size(), 2);
        QCOMPARE(sql1(QStringLiteral("SELECT parent FROM vt.docs WHERE name = 'DE123456789' ORDER BY parent")),
                 QStringLiteral("users/u1/verifiche_vies,users/u2/verifiche_vies"));
    }

    // The link to the server lost under a desktop callable: "unavailable"
    // with the store's Italian sentence, never a bare internal fault.
    void aLostLinkIsNoInternalFault()
    {
        // A connection of its own, because closing the shared m_c2 would break the tests that
        // follow.
        auto conn = cluster().connect(m_db, QStringLiteral("u2"));
        const auto fn = engineOn(conn);
        // Closed but not null: the engine still has a connection to try, which is a different case
        // from nobody being signed in and must not end as "unauthenticated".
        conn->close();
        try {
            call(*fn, QStringLiteral("fatturaOpenapi"), pgFnInvoiceRequest());
            QFAIL("a closed link must fail");
        } catch (const PlatformException &e) {
            QCOMPARE(e.code(), QStringLiteral("unavailable"));
            QVERIFY2(e.message().contains(QStringLiteral("server condiviso")), qPrintable(e.message()));
        }
    }

    // Two desktops of one account issuing the same invoice at once: both
    // get the first answer kept, and one file and one answer are stored.
    void theSandboxAnswersOnceAcrossDesktops()
    {
        const auto fn1 = engineOn(m_c1);
        const auto fn1b = engineOn(m_c1b);
        const QString name = QStringLiteral("fatturaOpenapi");
        std::vector<QCoro::Task<QVariant>> calls;
        calls.push_back(fn1->call(pgFnRegion(), name, pgFnInvoiceRequest(), {}));
        calls.push_back(fn1b->call(pgFnRegion(), name, pgFnInvoiceRequest(), {}));
        const QList<QVariant> answers = vt_test::await(pgFnAll(std::move(calls)));
        QCOMPARE(answers.at(0), answers.at(1));
        QCOMPARE(answers.at(0).toMap().value(QStringLiteral("success")), QVariant(true));
        // The last four characters of each path are enough to tell the kinds apart: "x.xml" gives
        // ".xml" and "x.json" gives "json". A second copy of either would lengthen the list and
        // fail the comparison.
        const QStringList kept = cluster().superuser(
            m_db, QStringLiteral("SELECT right(path, 4) FROM vt.objects WHERE path LIKE 'users/u1/sdi_sandbox/%' AND "
                                 "(path LIKE '%.xml' OR path LIKE '%.json') ORDER BY 1"));
        QCOMPARE(kept, (QStringList{QStringLiteral(".xml"), QStringLiteral("json")}));
        // A repeat later answers the same.
        QCOMPARE(call(*fn1b, name, pgFnInvoiceRequest()), answers.at(0));
    }

    // Everything of the account goes in one step; its role can no longer
    // log in, and its open session loses every right at once. The other
    // side of each link keeps its own data, without the link.
    void deletingTheAccountLeavesNothing()
    {
        const QString db = m_db;
        auto c3 = cluster().connect(db, QStringLiteral("u3"));
        DocumentStore store3(std::make_shared<PgStoreEngine>(c3));
        vt_test::await(store3.doc(QStringLiteral("users/u3")).set({{"nome", "Carla"}}));
        vt_test::await(store3.doc(QStringLiteral("users/u3/fatture/f1")).set({{"numero", 1}}));
        // A deep document whose parents users/u3/a/b and users/u3/a were never written: a deletion
        // that walked only existing documents would miss it.
        vt_test::await(store3.doc(QStringLiteral("users/u3/a/b/c/d")).set({{"profondo", true}}));
        PgObjectStorage objects3(c3);
        // The upload also gives the account a usage figure, so the later checks on vt.objects and
        // vt.usage have something to find gone.
        vt_test::await(objects3.upload(QStringLiteral("users/u3/documenti/ricevuta.pdf"), QByteArray("%PDF-1.4"),
                                       QStringLiteral("application/pdf")));
        const auto fn3 = engineOn(c3);
        const QString code = call(*fn3, QStringLiteral("assegnaCodiceCliente"))
                                 .toMap()
                                 .value(QStringLiteral("codiceCliente"))
                                 .toString();
        // Without a code the later check that its registry entry is gone would pass for nothing.
        QVERIFY(!code.isEmpty());
        // u3 is u1's client (thread dm1) and u2's accountant (thread dm2).
        cluster().superuser(
            db,
            QStringLiteral(
                "SET ROLE vt_owner;"
                "INSERT INTO vt.threads (dm_id, client_uid, accountant_uid) VALUES ('dm1', 'u3', 'u1'), ('dm2', 'u2', "
                "'u3');"
                "SELECT vt.merge_user_doc('u3', '{\"dmIdCommercialista\": \"dm1\", \"commercialistaUid\": \"u1\"}');"
                "SELECT vt.merge_user_doc('u1', '{\"nome\": \"Anna\", \"clienti\": {\"u3\": {\"nome\": \"Carla\"}, "
                "\"u9\": {\"nome\": \"Altro\"}}}');"
                "SELECT vt.merge_user_doc('u2', '{\"nome\": \"Bruno\", \"dmIdCommercialista\": \"dm2\", "
                "\"commercialistaUid\": \"u3\", "
                "\"commercialistaName\": \"Carla\"}');"
                "INSERT INTO vt.docs (parent, name, data) VALUES ('vantoro_dm', 'dm1', '{}'), "
                "('vantoro_dm/dm1/messages', 'm1', '{}'),"
                "  ('vantoro_dm', 'dm2', '{\"participants\": [\"u2\", \"u3\"], \"stato\": \"attivo\", "
                "\"commercialistaUid\": \"u3\","
                "    \"commercialistaName\": \"Carla\", \"lastSenderUid\": \"u3\", \"lastMessagePreview\": \"Ciao "
                "Bruno\"}'),"
                "  ('vantoro_dm/dm2/messages', 'm1', '{\"senderUid\": \"u2\", \"text\": \"Domanda\", \"readBy\": "
                "[\"u2\", \"u3\"]}'),"
                "  ('vantoro_dm/dm2/messages', 'm2', '{\"senderUid\": \"u3\", \"senderName\": \"Carla\", \"text\": "
                "\"Ciao Bruno\"}');"
                "INSERT INTO vt.invites (token_hash, inviter_uid, invitee_name, invitee_email, expires_at, claimed_by) "
                "VALUES"
                "  (decode('01', 'hex'), 'u3', 'Studio', 'studio@prova.invalid', now() + interval '1 day', NULL),"
                "  (decode('02', 'hex'), 'u2', 'Carla', 'u3@prova.invalid', now(), 'u3');"
                "INSERT INTO vt.claim_failures (uid) VALUES ('u3');"));

        // The same account open on a second desktop.
        auto c3b = cluster().connect(db, QStringLiteral("u3"));
        QCOMPARE(call(*fn3, QStringLiteral("deleteMyAccount")), QVariant());
        // The second desktop's session ends with the account.
        QCOMPARE(vt_test::codeOf(c3b->exec("SELECT 1")), QStringLiteral("unavailable"));

        // Three places at once: the tree under users/u3, the registry entry that lies outside it,
        // and thread dm1, where u3 was the client and whose documents go entirely.
        QCOMPARE(sql1(QStringLiteral("SELECT count(*) FROM vt.docs WHERE (root = 'users' AND tenant = 'u3') "
                                     "OR (parent = 'codici_cliente' AND data ->> 'uid' = 'u3') OR tenant = 'dm1'")),
                 QStringLiteral("0"));
        QCOMPARE(sql1(QStringLiteral("SELECT count(*) FROM vt.objects WHERE tenant = 'u3'")), QStringLiteral("0"));
        QCOMPARE(sql1(QStringLiteral("SELECT count(*) FROM vt.usage WHERE tenant = 'u3'")), QStringLiteral("0"));
        // Both thread rows stay, closed. A boolean joined to text reads "false", hence
        // "dm1:false".
        QCOMPARE(sql1(QStringLiteral("SELECT dm_id || ':' || open FROM vt.threads ORDER BY dm_id")),
                 QStringLiteral("dm1:false,dm2:false"));
        // The other sides: their data stays, the link goes; the client keeps its archive.
        QCOMPARE(
            sql1(QStringLiteral("SELECT data - 'codiceCliente' FROM vt.docs WHERE parent = 'users' AND name = 'u1'")),
            QStringLiteral("{\"nome\": \"Anna\", \"clienti\": {\"u9\": {\"nome\": \"Altro\"}}}"));
        // The client of the deleted accountant keeps the closed thread, under
        // "Account eliminato", without the accountant's message, read mark or uid.
        QCOMPARE(
            sql1(QStringLiteral("SELECT data - 'codiceCliente' FROM vt.docs WHERE parent = 'users' AND name = 'u2'")),
            QStringLiteral("{\"nome\": \"Bruno\", \"commercialistiPassati\": [{\"uid\": \"account-eliminato\", "
                           "\"dmId\": \"dm2\", \"name\": \"Account eliminato\"}]}"));
        // Of the three documents of dm2, the thread itself and u2's message m1 remain; m2, written
        // by u3, is gone.
        QCOMPARE(sql1(QStringLiteral("SELECT count(*) FROM vt.docs WHERE tenant = 'dm2'")), QStringLiteral("2"));
        // chiusoAt is left out because it changes at every run. jsonb prints shorter keys first,
        // so the expected text has stato, participants and commercialistaName in that order,
        // whatever order they were written in.
        QCOMPARE(
            sql1(QStringLiteral(
                "SELECT (data - 'chiusoAt')::text FROM vt.docs WHERE parent = 'vantoro_dm' AND name = 'dm2'")),
            QStringLiteral(
                "{\"stato\": \"chiuso\", \"participants\": [\"u2\"], \"commercialistaName\": \"Account eliminato\"}"));
        QCOMPARE(sql1(QStringLiteral("SELECT data -> 'readBy' FROM vt.docs WHERE parent = 'vantoro_dm/dm2/messages'")),
                 QStringLiteral("[\"u2\"]"));
        // Nothing names the account any more but its row awaiting the purge.
        QCOMPARE(
            sql1(QStringLiteral("SELECT (SELECT count(*) FROM vt.docs WHERE data::text ~ '\"u3\"|Carla|u3@prova') + "
                                "(SELECT count(*) FROM vt.threads WHERE 'u3' IN (client_uid, accountant_uid)) + "
                                "(SELECT count(*) FROM vt.invites WHERE 'u3' IN (inviter_uid, claimed_by) "
                                "   OR invitee_email = 'u3@prova.invalid') + "
                                "(SELECT count(*) FROM vt.claim_failures WHERE uid = 'u3') + "
                                "(SELECT count(*) FROM vt.accounts WHERE email = 'u3@prova.invalid' "
                                "   OR (uid = 'u3' AND display_name IS NOT NULL))")),
            QStringLiteral("0"));
        // The account and its role are closed.
        QCOMPARE(sql1(QStringLiteral("SELECT deleted_at IS NOT NULL FROM vt.accounts WHERE uid = 'u3'")),
                 QStringLiteral("t"));
        // The cast to text yields "false", while a bare boolean column reads "f" or "t" as in the
        // checks above. Losing membership of vt_user matters as much as the login, since a session
        // already open keeps running under the role.
        QCOMPARE(sql1(QStringLiteral("SELECT rolcanlogin::text || ',' || pg_has_role(oid, 'vt_user', 'MEMBER')::text "
                                     "FROM pg_roles WHERE rolname = '%1'")
                          .arg(PgTestCluster::roleOf(db, QStringLiteral("u3")))),
                 QStringLiteral("false,false"));
        // store3 uses the session that asked for the deletion, which stays open without rights:
        // hence "permission-denied" here and "unavailable" on the second desktop.
        QCOMPARE(vt_test::codeOf(store3.doc(QStringLiteral("users/u3/fatture/f1")).get()),
                 QStringLiteral("permission-denied"));
        // On the same open session a callable finds no account to run for, so the answer is the
        // one given when nobody is signed in.
        QCOMPARE(vt_test::codeOf(fn3->call(pgFnRegion(), QStringLiteral("assegnaCodiceCliente"), {}, {})),
                 QStringLiteral("unauthenticated"));
        try {
            cluster().connect(db, QStringLiteral("u3"));
            QFAIL("l'account chiuso accede ancora");
        } catch (const PlatformException &e) {
            QCOMPARE(e.code(), QStringLiteral("user-disabled"));
        }
        // The administrator's purge drops the role once its last session is gone.
        const QString role = PgTestCluster::roleOf(db, QStringLiteral("u3"));
        // The purge returns how many roles it dropped. It is 0 here because c3 is still connected
        // under the role.
        QCOMPARE(sql1(QStringLiteral("SELECT vt.purge_roles()")), QStringLiteral("0"));
        // An explicit close: store3, objects3 and fn3 still hold the connection, so letting go of
        // this pointer would not end the session.
        c3->close();
        QString purged;
        // The server ends a closed session in its own time, so the purge is repeated until it
        // reports one role. The first try is immediate and the others wait 100 ms each, about ten
        // seconds at most.
        for (int i = 0; i < 100 && purged != QLatin1String("1"); ++i) {
            if (i)
                QTest::qWait(100);
            purged = sql1(QStringLiteral("SELECT vt.purge_roles()"));
        }
        QCOMPARE(purged, QStringLiteral("1"));
        QCOMPARE(sql1(QStringLiteral("SELECT count(*) FROM pg_roles WHERE rolname = '%1'").arg(role)),
                 QStringLiteral("0"));
        // The account's row, kept until now with its deletion date, goes together with the role.
        QCOMPARE(sql1(QStringLiteral("SELECT count(*) FROM vt.accounts WHERE uid = 'u3'")), QStringLiteral("0"));
        // u1 and u2 are still active: the purge touched the closed account alone.
        QCOMPARE(sql1(QStringLiteral("SELECT count(*) FROM vt.accounts WHERE deleted_at IS NULL")),
                 QStringLiteral("2"));
    }
};

// The class is declared in a source file, so the moc output has to be included below for its slots
// to be found.
VT_TEST(PgFunctionsTest)

#include "tst_pg_functions.moc"
