// The 127.0.0.1 page of the e-mail links under hostile local clients: a cap
// on open connections that evicts the oldest, incomplete requests dropped
// after the request time, and accepting that comes back after the process
// ran out of descriptors.
#include "auth/auth_link_server.h"
#include "auth/local_auth_engine.h"
#include "auth_test_util.h"
#include "clock.h"
#include "test_background.h"
#include "test_registry.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

class LinkServerTest : public QObject {
    Q_OBJECT

    ManualClock m_clock;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<LocalAuthEngine> m_engine;
    std::unique_ptr<AuthLinkServer> m_server;
    QList<int> m_fds;

    // A plain client socket, connected before the event loop runs again
    // (so the server has not accepted it yet); sends what it is given.
    int connetti(const QByteArray &invia = {})
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(m_server->port());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            ::close(fd);
            return -1;
        }
        if (!invia.isEmpty() && ::send(fd, invia.constData(), size_t(invia.size()), MSG_NOSIGNAL) != invia.size()) {
            ::close(fd);
            return -1;
        }
        m_fds << fd;
        return fd;
    }

    // The server closed this connection (the client reads end of stream).
    static bool chiusa(int fd)
    {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0)
            return false;
        char c;
        return ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
    }

    QUrl pagina() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/altro").arg(m_server->port())); }

private slots:
    void init()
    {
        Clock::setInstance(&m_clock);
        m_dir = std::make_unique<QTemporaryDir>();
        LocalAuthOptions o;
        o.dataDir = m_dir->path();
        o.hashCost = QStringLiteral("min");
        o.serveLinks = false;
        m_engine = std::make_unique<LocalAuthEngine>(o);
        m_server = std::make_unique<AuthLinkServer>(m_engine.get());
        QVERIFY(m_server->listen(0));
    }
    void cleanup()
    {
        for (int fd : std::as_const(m_fds))
            ::close(fd);
        m_fds.clear();
        m_server.reset();
        m_engine.reset();
        vt_test::scorri();
        m_dir.reset();
        Clock::setInstance(nullptr);
    }

    // At the cap the oldest connection makes room: the page answers at once.
    void connessioniLimitate()
    {
        for (int i = 0; i < AuthLinkServer::kMaxConnections + 8; ++i)
            QVERIFY(connetti() >= 0);
        QVERIFY(vt_test::finche([&] { return chiusa(m_fds.first()); }));
        QVERIFY(m_server->openConnections() <= AuthLinkServer::kMaxConnections);
        QVERIFY(!chiusa(m_fds.last()));
        QCOMPARE(auth_test::http(pagina()).status, 404);
        QVERIFY(m_server->openConnections() <= AuthLinkServer::kMaxConnections);
    }

    // Silent clients and clients trickling their body alike go at the
    // request time; the idle limit is no longer what frees them.
    void richiestaIncompletaChiusaDopoPochiSecondi_data()
    {
        QTest::addColumn<QByteArray>("invia");
        QTest::newRow("headers never finished") << QByteArray("GET /altro HTTP/1.1\r\nHost: 127.0.0.1");
        QTest::newRow("body trickling") << QByteArray(
            "POST /altro HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\nabc");
    }
    void richiestaIncompletaChiusaDopoPochiSecondi()
    {
        QFETCH(QByteArray, invia);
        const int lenta = connetti(invia);
        QVERIFY(lenta >= 0);
        QVERIFY(vt_test::finche([&] { return m_server->openConnections() == 1; }));
        m_clock.advance(AuthLinkServer::kRequestMs - 1);
        QVERIFY(::send(lenta, "d", 1, MSG_NOSIGNAL) == 1); // a byte now and then is not enough
        vt_test::scorri(5, 20);
        QVERIFY(!chiusa(lenta));
        m_clock.advance(1);
        QVERIFY(vt_test::finche([&] { return chiusa(lenta); }));
        QVERIFY(vt_test::finche([&] { return m_server->openConnections() == 0; }));
    }

    // A full house of slow-body clients: a real request is still answered,
    // without waiting for any of their deadlines.
    void clientiLentiNonBloccanoLaPagina()
    {
        for (int i = 0; i < AuthLinkServer::kMaxConnections; ++i)
            QVERIFY(connetti("POST /altro HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\na") >= 0);
        QVERIFY(vt_test::finche([&] { return m_server->openConnections() == AuthLinkServer::kMaxConnections; }));
        for (int giro = 0; giro < 3; ++giro)
            QCOMPARE(auth_test::http(pagina()).status, 404);
    }

    void accettaDiNuovoDopoDescrittoriEsauriti()
    {
        QVERIFY(connetti() >= 0);
        // No descriptor left for the process: the next accept fails.
        rlimit prima{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &prima), 0);
        const int libero = ::dup(0);
        QVERIFY(libero >= 0);
        ::close(libero);
        rlimit stretto = prima;
        stretto.rlim_cur = rlim_t(libero);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &stretto), 0);
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^pagina dei link email: connessione non accettata")));
        vt_test::scorri(5, 20);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &prima), 0);
        QCOMPARE(m_server->openConnections(), 0);

        // A while later the page listens again, and keeps answering.
        m_clock.advance(AuthLinkServer::kResourcePauseMs);
        QCOMPARE(auth_test::http(pagina()).status, 404);
        QCOMPARE(auth_test::http(pagina()).status, 404);
        QVERIFY(vt_test::finche([&] { return m_server->openConnections() == 0; }));
    }
};

VT_TEST(LinkServerTest)
#include "tst_link_server.moc"
