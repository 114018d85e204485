// The local backend's forwarders: "verificaVies" to VIES and "companyLookup"
// to the company-data service, end to end through callFn against a local
// HTTP server with recorded answers, errors, slow answers and garbage.
#include "clock.h"
#include "error.h"
#include "local_http_server.h"
#include "platform.h"
#include "platform_fixture.h"
#include "services/backend/fn_call.h"
#include "services/profilo/company_service.h"
#include "services/profilo/vies_service.h"
#include "store/document_store.h"
#include "test_await.h"
#include "test_background.h"
#include "test_registry.h"

#include <QJsonDocument>
#include <QTest>

namespace {

// Goes out in the authorization header of the company requests. companyFailures searches the error
// text and the log lines for this same value.
const QString kToken = QStringLiteral("tok-SEGRETO-4f9a");

// Builds requests and expected answers alike. A nested call gives a nested map, which compares by
// content.
QVariantMap mLookupForwarders(std::initializer_list<std::pair<QString, QVariant>> items)
{
    QVariantMap out;
    for (const auto &[k, v] : items)
        out.insert(k, v);
    return out;
}

// A body that is not a JSON object gives an empty map, so a malformed request shows up as a failed
// comparison.
QVariantMap json(const QByteArray &b)
{
    return QJsonDocument::fromJson(b).toVariant().toMap();
}

} // namespace

// Named, not anonymous: a coroutine frame or a class outside this namespace
// holds it, and in a unity batch those may not hold a type of the anonymous one.
namespace detail_tst_lookup_forwarders {
// The outcome of a call: "ok" or the error's code, with its text.
struct Esito {
    // Holds "ok", an error code, or one of the two texts of inAttesa that match no code.
    QString codice;
    // Empty after a success. After an error it is the full text, which the company tests pass on
    // to CompanyService::_messaggio.
    QString testo;
    // Set on success alone; otherwise an invalid QVariant.
    QVariant valore;
};
} // namespace detail_tst_lookup_forwarders
using detail_tst_lookup_forwarders::Esito;

namespace {

// Turns a failed call into an ordinary value, so that tests can compare code, text and result
// without catching anything. The arguments are taken by value because the coroutine keeps them
// while it is suspended, when the caller's own may be gone. Exceptions other than
// PlatformException are not caught here.
QCoro::Task<Esito> chiama(QString nome, QVariantMap dati)
{
    Esito e;
    try {
        const QVariant v = co_await callFn(nome, dati);
        e.codice = QStringLiteral("ok");
        e.valore = v;
    } catch (const PlatformException &ex) {
        e.codice = ex.code();
        e.testo = errorText(ex);
    }
    co_return e;
}

// Where the handler below puts its lines. Null means that no test is collecting.
QStringList *g_log = nullptr;
// Qt takes a plain function pointer as message handler, which cannot capture a local list; hence
// the global. It does not call the previous handler, so messages are collected and not printed
// while it is installed.
void raccogliLog(QtMsgType, const QMessageLogContext &, const QString &msg)
{
    if (g_log)
        g_log->append(msg);
}

// A valid check, already in the form the backend sends out and stores: it belongs to the document
// DE123456789 of the user who asks.
const QVariantMap kVies = mLookupForwarders({{"paese", "DE"}, {"partitaIva", "123456789"}});

} // namespace

// Each test queues one or more answers on the local server, makes the call through callFn or an
// app service, then looks at both ends: the outcome the app gets and the requests the server
// recorded. Several tests depend on the number of requests, because it tells a stored or refused
// call from one really forwarded.
class LookupForwardersTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ManualClock> m_clock;
    // Holds the backend's store and the signed-in user. Tests read the store through it to see
    // documents that the app may not read.
    std::unique_ptr<vt_test::PlatformFixture> m_fx;
    // Its list of requests starts empty in every test, so the counts below are counts for that
    // test alone.
    std::unique_ptr<LocalHttpServer> m_server;

    // Sets the two addresses and the token together, replacing what init() chose. An empty string
    // leaves that service without an address or token.
    void usa(const QString &viesUrl, const QString &companyUrl, const QString &token)
    {
        m_fx->functionsEngine->setRemoteServices(LocalRemoteServices{viesUrl, companyUrl, token});
    }
    // For calls that can finish by themselves, with the answer queued beforehand. One that depends
    // on the clock needs inAttesa, because nothing moves the manual clock while this waits.
    Esito esegui(const QString &nome, const QVariantMap &dati) { return vt_test::await(chiama(nome, dati)); }

    // A call whose answer never comes: the forwarder gives up after ms of the clock.
    Esito inAttesa(const QString &nome, const QVariantMap &dati, qint64 ms)
    {
        // The server takes the request and stays silent, so the forwarder's own limit is what ends
        // the call.
        m_server->silence();
        // Started without waiting for it: the clock has to be moved while the call is still open.
        // The outcome stays empty until the call ends.
        auto esito = vt_test::avvia(chiama(nome, dati));
        // The request must have reached the server before time moves, or the test would not be
        // timing the wait for an answer. QVERIFY returns without a value when it fails, which this
        // function may not do, so it sits in a lambda.
        [&] { QVERIFY(vt_test::finche([this] { return m_server->requests.size() == 1; })); }();
        // Stops one millisecond short of the limit: 29,999 for VIES and 24,999 for the company
        // service.
        m_clock->advance(ms - 1);
        // Lets pending work run before the outcome is looked at; otherwise a limit that expired
        // too early could go unnoticed.
        vt_test::scorri();
        if (esito->has_value())
            return Esito{QStringLiteral("troppo presto"), {}, {}};
        m_clock->advance(1);
        [&] { QVERIFY(vt_test::finche([&] { return esito->has_value(); })); }();
        // The placeholder text matches no expected code, so a call that still has no outcome fails
        // in the test that asked for it.
        return esito->value_or(Esito{QStringLiteral("nessuna risposta"), {}, {}});
    }

private slots:
    void init()
    {
        // A new clock for each test, set at ten in the morning. The VIES tests expect this time on
        // their checks and count the day from it.
        m_clock = std::make_unique<ManualClock>(QDateTime(QDate(2026, 3, 2), QTime(10, 0)));
        Clock::setInstance(m_clock.get());
        m_fx = std::make_unique<vt_test::PlatformFixture>();
        m_server = std::make_unique<LocalHttpServer>();
        // Both services share one server and are told apart by path. The company address ends with
        // a slash, and the expected targets show that it is not doubled.
        usa(m_server->url(QStringLiteral("/check-vat-number")).toString(),
            m_server->url(QStringLiteral("/api/")).toString(), kToken);
    }
    void cleanup()
    {
        m_server.reset();
        m_fx.reset();
        // The global pointer is cleared before the clock is destroyed, so it does not point to a
        // dead object in between. The fixture, which may still use the clock, is gone by then.
        Clock::setInstance(nullptr);
        m_clock.reset();
    }

    // ---- VIES ---------------------------------------------------------

    void viesAnswerIsMappedAndKeptForTheDay()
    {
        m_server->answer(200, R"({"countryCode":"DE","vatNumber":"123456789","requestDate":"2026-03-02T09:00:00.000Z",
                                  "valid":true,"requestIdentifier":"","name":"ACME GMBH","address":"---"})");
        // Lower case and blanks are tidied up before the request: "de" and "123 456 789" leave as
        // DE and 123456789, as the recorded body shows further down.
        const Esito primo =
            esegui(QStringLiteral("verificaVies"), mLookupForwarders({{"paese", "de"}, {"partitaIva", "123 456 789"}}));
        QCOMPARE(primo.codice, QStringLiteral("ok"));
        // The whole map is compared, so the fields of the VIES answer that the app does not use,
        // such as the address, must not be passed on.
        QCOMPARE(primo.valore.toMap(), mLookupForwarders({{"valido", true},
                                                          {"denominazione", "ACME GMBH"},
                                                          {"paese", "DE"},
                                                          {"partitaIva", "123456789"},
                                                          {"verificatoIl", "2026-03-02T09:00:00.000Z"},
                                                          {"daCache", false}}));
        QCOMPARE(m_server->requests.size(), 1);
        const LocalHttpServer::Request &r = m_server->requests.first();
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.target, QByteArray("/check-vat-number"));
        QCOMPARE(json(r.body), mLookupForwarders({{"countryCode", "DE"}, {"vatNumber", "123456789"}}));

        // Later the same day: the stored check, through the app's service.
        m_clock->setNow(QDateTime(QDate(2026, 3, 2), QTime(23, 30)));
        const EsitoVies e =
            vt_test::await(ViesService::instance().verifica(QStringLiteral("DE"), QStringLiteral("123456789")));
        QVERIFY(e.daCache && e.valido);
        // The time of the first check, not that of this call. It is the same instant as the 09:00Z
        // above where local time is one hour ahead of UTC.
        QCOMPARE(e.verificatoIl, QDateTime(QDate(2026, 3, 2), QTime(10, 0)));
        QCOMPARE(m_server->requests.size(), 1);

        // The next day VIES is asked again.
        m_clock->setNow(QDateTime(QDate(2026, 3, 3), QTime(0, 10)));
        m_server->answer(200, R"({"countryCode":"DE","vatNumber":"123456789","valid":false,"name":"---"})");
        const Esito terzo = esegui(QStringLiteral("verificaVies"), kVies);
        QCOMPARE(terzo.valore.toMap().value(QStringLiteral("daCache")), QVariant(false));
        QCOMPARE(terzo.valore.toMap().value(QStringLiteral("valido")), QVariant(false));
        // VIES writes "---" where it gives no name. That must reach the app as an empty name, not
        // as three dashes.
        QCOMPARE(terzo.valore.toMap().value(QStringLiteral("denominazione")), QVariant(QString()));
        QCOMPARE(m_server->requests.size(), 2);

        // The stored checks are the backend's alone.
        QCOMPARE(
            vt_test::codeOf(
                Platform::store().doc(QStringLiteral("verifiche_vies/%1/verifiche/DE123456789").arg(m_fx->uid)).get()),
            QStringLiteral("permission-denied"));
    }

    // Each account has its own checks: another user asks VIES afresh and
    // gets its own time; deleting an account takes its checks along.
    void viesChecksArePerUser()
    {
        // One answer per user: the second user is asked for afresh.
        for (int i = 0; i < 2; ++i)
            m_server->answer(200, R"({"countryCode":"DE","vatNumber":"123456789","valid":true,"name":"ACME GMBH"})");
        // Leaves a stored check for the first user on the same number and day. If checks were
        // shared, the second user would be answered from it.
        QCOMPARE(esegui(QStringLiteral("verificaVies"), kVies).codice, QStringLiteral("ok"));
        const QString primo = m_fx->uid;

        m_fx->signOut();
        const QString secondo = m_fx->signIn(QStringLiteral("altro@vantoro.it"), QStringLiteral("password-altro"));
        // Five hours later, so that the time on the check shows whose it is: 15:00 for a new one,
        // 10:00 for the first user's.
        m_clock->setNow(QDateTime(QDate(2026, 3, 2), QTime(15, 0)));
        const EsitoVies e =
            vt_test::await(ViesService::instance().verifica(QStringLiteral("DE"), QStringLiteral("123456789")));
        QVERIFY(!e.daCache);
        QCOMPARE(e.verificatoIl, QDateTime(QDate(2026, 3, 2), QTime(15, 0)));
        // One request per user: the second check really went out.
        QCOMPARE(m_server->requests.size(), 2);

        const QString percorso = QStringLiteral("verifiche_vies/%1/verifiche/DE123456789");
        QVERIFY(m_fx->store.read(percorso.arg(primo)).exists());
        QVERIFY(m_fx->store.read(percorso.arg(secondo)).exists());
        // The deletion concerns the account signed in now, the second one. Its check must go while
        // the first user's stays.
        QCOMPARE(esegui(QStringLiteral("deleteMyAccount"), {}).codice, QStringLiteral("ok"));
        QVERIFY(!m_fx->store.read(percorso.arg(secondo)).exists());
        QVERIFY(m_fx->store.read(percorso.arg(primo)).exists());
    }

    // The code depends on what the body says as well as on the HTTP status. A negative status is
    // not HTTP: it tells the test to have the connection closed.
    void viesFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("codice");
        // VIES can report a failure with status 200. The body has no "valid", and it must not be
        // read as a number that is not valid.
        QTest::newRow("member state unavailable")
            << 200
            << QByteArray(R"({"actionSucceed":false,"errorWrappers":[{"error":"MS_UNAVAILABLE","message":"x"}]})")
            << "unavailable";
        QTest::newRow("too many requests, HTTP error")
            << 500 << QByteArray(R"({"actionSucceed":false,"errorWrappers":[{"error":"MS_MAX_CONCURRENT_REQ"}]})")
            << "unavailable";
        QTest::newRow("service unavailable") << 503 << QByteArray() << "unavailable";
        // The one failure that is the fault of the input, where trying again is no use. The other
        // rows are all "unavailable".
        QTest::newRow("input refused by VIES")
            << 400 << QByteArray(R"({"actionSucceed":false,"errorWrappers":[{"error":"INVALID_INPUT"}]})")
            << "invalid-argument";
        QTest::newRow("garbage") << 200 << QByteArray("<html>manutenzione</html>") << "unavailable";
        // "true" as text is not the boolean the answer should hold, so it counts as an unreadable
        // answer and not as a confirmation.
        QTest::newRow("valid given as text") << 200 << QByteArray(R"({"valid":"true","name":"X"})") << "unavailable";
        QTest::newRow("connection closed without answer") << -1 << QByteArray() << "unavailable";
    }
    void viesFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, codice);
        if (status < 0)
            m_server->closeWithoutAnswer();
        else
            m_server->answer(status, body);
        const Esito e = esegui(QStringLiteral("verificaVies"), kVies);
        QCOMPARE(e.codice, codice);
        // The user must get a text about the check itself, not the generic one that hides a crash
        // in the backend.
        QVERIFY(!e.testo.contains(QStringLiteral("INTERNAL")));
        // A failed check is not kept: the next one asks VIES again.
        QVERIFY(!m_fx->store.read(QStringLiteral("verifiche_vies/%1/verifiche/DE123456789").arg(m_fx->uid)).exists());
    }

    // The limit is 30 seconds of the manual clock, half of the 60 that callFn allows, so the
    // forwarder's own message arrives and not the client's.
    void viesSlowAnswerIsUnavailable()
    {
        const Esito e = inAttesa(QStringLiteral("verificaVies"), kVies, 30000);
        QCOMPARE(e.codice, QStringLiteral("unavailable"));
        QVERIFY2(e.testo.contains(QStringLiteral("non ha risposto in tempo")), qPrintable(e.testo));
    }

    void viesUnreachable()
    {
        QTcpServer chiuso;
        // Port 0 lets the system pick a free one. Once it is closed again nobody listens there,
        // and the connection is refused without touching the network outside.
        chiuso.listen(QHostAddress::LocalHost, 0);
        const quint16 porta = chiuso.serverPort();
        chiuso.close();
        usa(QStringLiteral("http://127.0.0.1:%1/check").arg(porta), {}, {});
        QCOMPARE(esegui(QStringLiteral("verificaVies"), kVies).codice, QStringLiteral("unavailable"));
    }

    // None of these may leave the backend. The server would record even a request it has no answer
    // for, so the empty list is the proof.
    void viesMalformedNumberRefusedBeforeAnyRequest_data()
    {
        QTest::addColumn<QVariantMap>("dati");
        QTest::newRow("GR instead of EL") << mLookupForwarders({{"paese", "GR"}, {"partitaIva", "094014201"}});
        QTest::newRow("symbols") << mLookupForwarders({{"paese", "FR"}, {"partitaIva", "12<script>"}});
        QTest::newRow("too long") << mLookupForwarders({{"paese", "FR"}, {"partitaIva", "1234567890123"}});
        QTest::newRow("blank number") << mLookupForwarders({{"paese", "FR"}, {"partitaIva", "  "}});
        // The same digits as in a valid request, but not as text, and numbers are not converted.
        QTest::newRow("number as a number") << mLookupForwarders({{"paese", "FR"}, {"partitaIva", 123456789}});
    }
    void viesMalformedNumberRefusedBeforeAnyRequest()
    {
        QFETCH(QVariantMap, dati);
        QCOMPARE(esegui(QStringLiteral("verificaVies"), dati).codice, QStringLiteral("invalid-argument"));
        QVERIFY(m_server->requests.isEmpty());
    }

    // ---- company-data service -------------------------------------------

    void companyForwards_data()
    {
        QTest::addColumn<QVariantMap>("dati");
        QTest::addColumn<QByteArray>("risposta");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QVariant>("data");
        // The blank in the id is dropped, not encoded. Of the answer, "data" alone is passed on;
        // "success" and "message" stay behind.
        QTest::newRow("lookup by VAT number, blanks dropped")
            << mLookupForwarders({{"path", "IT-start"}, {"id", "IT 01234567890"}})
            << QByteArray(R"({"data":[{"companyName":"Rossi Srl"}],"success":true,"message":""})")
            << QByteArray("/api/IT-start/IT01234567890")
            << QVariant(QVariantList{mLookupForwarders({{"companyName", "Rossi Srl"}})});
        // Reserved characters must not end or split the query. The plus becomes %2B, since a bare
        // one may be read as a blank, and the accented letter becomes the two UTF-8 bytes %C3%A8.
        QTest::newRow("search text percent-encoded")
            << mLookupForwarders(
                   {{"path", "IT-search"}, {"query", mLookupForwarders({{"query", "Rossi & Figli +1 è/?#"}})}})
            << QByteArray(R"({"data":[]})")
            << QByteArray("/api/IT-search?query=Rossi%20%26%20Figli%20%2B1%20%C3%A8%2F%3F%23")
            << QVariant(QVariantList{});
        // Without a "data" key the whole object is put under one, so the app finds the same shape
        // whichever lookup it makes.
        QTest::newRow("an answer without data is wrapped")
            << mLookupForwarders({{"path", "IT-sdicode"}, {"id", "01234567890"}})
            << QByteArray(R"({"sdiCode":"M5UXCR1"})") << QByteArray("/api/IT-sdicode/01234567890")
            << QVariant(mLookupForwarders({{"sdiCode", "M5UXCR1"}}));
        QTest::newRow("a list answer is wrapped")
            << mLookupForwarders({{"path", "IT-full"}, {"id", "01234567890"}}) << QByteArray(R"([{"ateco":"62.01"}])")
            << QByteArray("/api/IT-full/01234567890")
            << QVariant(QVariantList{mLookupForwarders({{"ateco", "62.01"}})});
    }
    void companyForwards()
    {
        QFETCH(QVariantMap, dati);
        QFETCH(QByteArray, risposta);
        QFETCH(QByteArray, target);
        QFETCH(QVariant, data);
        m_server->answer(200, risposta);
        const Esito e = esegui(QStringLiteral("companyLookup"), dati);
        QCOMPARE(e.codice, QStringLiteral("ok"));
        // Compared as a whole map: "data" is the one key allowed in the result.
        QCOMPARE(e.valore.toMap(), mLookupForwarders({{"data", data}}));
        QCOMPARE(m_server->requests.size(), 1);
        const LocalHttpServer::Request &r = m_server->requests.first();
        QCOMPARE(r.method, QByteArray("GET"));
        QCOMPARE(r.target, target);
        QCOMPARE(r.headers.value("authorization"), "Bearer " + kToken.toUtf8());
    }

    void companyRecordReachesTheApp()
    {
        // Three answers for the three requests of one perPiva call: the record, the PEC and a
        // not-found. The last must not cost the user the company already found.
        m_server->answer(200, R"({"data":[{"companyName":"Rossi Srl","vatCode":"01234567890","address":
                                  {"registeredOffice":{"town":"Milano","province":"MI"}}}]})");
        m_server->answer(200, R"({"data":{"pec":"rossi@pec.it"}})");
        m_server->answer(404, R"({"message":"not found"})");
        const auto r = vt_test::await(CompanyService::instance().perPiva(QStringLiteral("01234567890")));
        QVERIFY(r);
        // Town and province come from the nested registered office, so this also shows that the
        // inner maps reach the app.
        QCOMPARE(r->sottotitolo(), QStringLiteral("P.IVA 01234567890 · Milano (MI)"));
        QCOMPARE(m_server->requests.size(), 3);
    }

    // Two translations are checked in each row: from HTTP status to the backend's code, and from
    // the error text to the sentence the user reads. Several statuses share one result: 401 and
    // 406 both mean a service not active, 402 and 429 both mean exhausted credit.
    void companyFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("codice");
        QTest::addColumn<QString>("messaggioApp");
        const QString nessuna =
            QStringLiteral("Nessuna impresa trovata con questi dati. Controlla la P.IVA, o compila i campi a mano.");
        const QString credito = QStringLiteral("Credito esaurito sul servizio dati imprese.");
        const QString nonAttivo = QStringLiteral("Questo servizio non è attivo sul nostro account.");
        const QString interno =
            QStringLiteral("Il registro imprese non ha saputo rispondere per questi dati. Se la P.IVA è "
                           "estera, qui non c'è: è il registro italiano.");
        const QString assente = QStringLiteral("Connessione assente: non riesco a raggiungere il registro.");
        QTest::newRow("wrong token") << 401 << QByteArray() << "permission-denied" << nonAttivo;
        QTest::newRow("credit exhausted")
            << 402 << QByteArray(R"({"message":"no credit"})") << "resource-exhausted" << credito;
        QTest::newRow("unknown company") << 404 << QByteArray(R"({"message":"not found"})") << "not-found" << nessuna;
        QTest::newRow("service not enabled") << 406 << QByteArray() << "permission-denied" << nonAttivo;
        QTest::newRow("rate limited") << 429 << QByteArray() << "resource-exhausted" << credito;
        // A 500 is taken as a failure on these data and a 503 as a service that cannot be reached,
        // so the user reads two different sentences.
        QTest::newRow("upstream failure") << 500 << QByteArray("boom") << "internal" << interno;
        QTest::newRow("upstream down") << 503 << QByteArray() << "unavailable" << assente;
        // Following it would send the request, token included, to an address chosen by the answer.
        QTest::newRow("redirect not followed") << 302 << QByteArray() << "internal" << interno;
        // Status 200 with JSON cut off in the middle: a good status must not turn it into an empty
        // result.
        QTest::newRow("garbage") << 200 << QByteArray("{\"data\": [tronc") << "internal" << interno;
        QTest::newRow("connection closed") << -1 << QByteArray() << "unavailable" << assente;
    }
    void companyFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, codice);
        QFETCH(QString, messaggioApp);
        if (status < 0) {
            // The network layer sends a GET once more on a dropped connection.
            m_server->closeWithoutAnswer();
            m_server->closeWithoutAnswer();
        } else {
            m_server->answer(status, body);
        }
        QStringList log;
        g_log = &log;
        // Installed around the one call and removed before any check. A failing QCOMPARE returns
        // at once, and would otherwise leave the handler writing to a list that no longer exists.
        const auto vecchio = qInstallMessageHandler(raccogliLog);
        const Esito e =
            esegui(QStringLiteral("companyLookup"), mLookupForwarders({{"path", "IT-start"}, {"id", "01234567890"}}));
        qInstallMessageHandler(vecchio);
        g_log = nullptr;
        QCOMPARE(e.codice, codice);
        // The app has just the error text to work with, so a change in the backend's wording can
        // change the sentence shown here.
        QCOMPARE(CompanyService::_messaggio(e.testo), messaggioApp);
        // The token appears in no log line and no error.
        QVERIFY(!e.testo.contains(kToken));
        for (const QString &riga : std::as_const(log))
            QVERIFY2(!riga.contains(kToken), qPrintable(riga));
    }

    // This limit is 25 seconds and gives deadline-exceeded, where VIES waits 30 and gives
    // unavailable. The app has a sentence of its own for it.
    void companySlowAnswerTimesOut()
    {
        const Esito e = inAttesa(QStringLiteral("companyLookup"),
                                 mLookupForwarders({{"path", "IT-pec"}, {"id", "01234567890"}}), 25000);
        QCOMPARE(e.codice, QStringLiteral("deadline-exceeded"));
        QCOMPARE(CompanyService::_messaggio(e.testo),
                 QStringLiteral("Il registro imprese non ha risposto in tempo. Riprova."));
    }

    // The codes separate two cases: a missing address or token is failed-precondition, while an
    // address that is set but cannot be used is unavailable.
    void companyNotConfigured_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("codice");
        // Not set up in this build: nothing to retry, told as such in the app.
        QTest::newRow("no address") << "" << kToken << "failed-precondition";
        QTest::newRow("no token") << "http://127.0.0.1:9/api"
                                  << ""
                                  << "failed-precondition";
        // Plain http would carry the token unencrypted across the network. It is accepted towards
        // this machine, as the other company tests show, and refused towards another host.
        QTest::newRow("token over plain http to another machine")
            << "http://registro.example.com/api" << kToken << "unavailable";
        QTest::newRow("not an address") << "::::" << kToken << "unavailable";
    }
    void companyNotConfigured()
    {
        QFETCH(QString, base);
        QFETCH(QString, token);
        QFETCH(QString, codice);
        // VIES has no address here and the company service gets the row's own, so the local server
        // must see no request.
        usa({}, base, token);
        const Esito e =
            esegui(QStringLiteral("companyLookup"), mLookupForwarders({{"path", "IT-start"}, {"id", "01234567890"}}));
        QCOMPARE(e.codice, codice);
        QVERIFY(m_server->requests.isEmpty());
        if (codice == QLatin1String("failed-precondition"))
            QCOMPARE(CompanyService::_messaggio(e.testo), CompanyException::kNonDisponibile);
    }

    // Id and path become part of the address, so a slash, dots or a question mark in them could
    // lead to another resource of the service.
    void companyRequestCheckedBeforeAnyRequest_data()
    {
        QTest::addColumn<QVariantMap>("dati");
        QTest::newRow("id with a path") << mLookupForwarders({{"path", "IT-start"}, {"id", "../admin"}});
        QTest::newRow("id with a query") << mLookupForwarders({{"path", "IT-start"}, {"id", "0123?x=1"}});
        QTest::newRow("path outside the six") << mLookupForwarders({{"path", "IT-start/../x"}, {"id", "01234567890"}});
        // A line break in a search text is refused outright, not encoded as the other special
        // characters are.
        QTest::newRow("search text with a line break")
            << mLookupForwarders({{"path", "IT-search"}, {"query", mLookupForwarders({{"query", "Ros\r\nsi"}})}});
    }
    void companyRequestCheckedBeforeAnyRequest()
    {
        QFETCH(QVariantMap, dati);
        QCOMPARE(esegui(QStringLiteral("companyLookup"), dati).codice, QStringLiteral("invalid-argument"));
        QVERIFY(m_server->requests.isEmpty());
    }
};

// Registers the class with the shared test runner. The .moc include that follows is needed because
// a Q_OBJECT class is defined in a source file.
VT_TEST(LookupForwardersTest)
#include "tst_lookup_forwarders.moc"
