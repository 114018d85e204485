/*
 * Relays bytes between PostgreSQL clients and the cluster's unix socket, with one socket pair per
 * accepted client. accept() joins the two sockets and forward() moves each chunk, at once, after a
 * delay, or not at all once stalled. It all runs on Qt signals and timers, so the event loop of
 * the proxy's thread must keep turning.
 */
#include "pg_link_proxy.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

struct PgLinkProxy::Pair {
    QPointer<QLocalSocket> client;
    QPointer<QLocalSocket> server;
};

// A folder directly under /tmp keeps the socket path short: 18 characters plus 14 for the file
// name make 32, well within the system's limit for unix sockets.
PgLinkProxy::PgLinkProxy(const QString &targetDir, QObject *parent)
    : QObject(parent), m_dir(QStringLiteral("/tmp/vtlink-XXXXXX")),
      m_target(targetDir + QStringLiteral("/.s.PGSQL.5432")), m_server(new QLocalServer(this))
{
    // Has to come before listen(), which applies the options when it creates the socket.
    m_server->setSocketOptions(QLocalServer::WorldAccessOption);
    // libpq looks for exactly this file name in a host folder when the port is 5432.
    m_server->listen(m_dir.path() + QStringLiteral("/.s.PGSQL.5432"));
    connect(m_server, &QLocalServer::newConnection, this, &PgLinkProxy::accept);
}

PgLinkProxy::~PgLinkProxy()
{
    // The sockets go while the pairs still exist, because the handlers set up in accept() hold
    // bare Pair pointers. A socket already gone reads as null, and deleting null does nothing.
    for (auto &p : m_pairs) {
        delete p->client.data();
        delete p->server.data();
    }
}

QString PgLinkProxy::socketDir() const
{
    return m_dir.path();
}

void PgLinkProxy::accept()
{
    while (QLocalSocket *client = m_server->nextPendingConnection()) {
        auto pair = std::make_unique<Pair>();
        pair->client = client;
        pair->server = new QLocalSocket(this);
        // The address stays valid when the vector grows, since only the owning pointers move.
        // Pairs are not removed when a link closes, so links() counts every client accepted so
        // far.
        Pair *p = pair.get();
        m_pairs.push_back(std::move(pair));
        connect(client, &QLocalSocket::readyRead, this, [this, p] { forward(p, p->client, p->server); });
        connect(p->server, &QLocalSocket::readyRead, this, [this, p] { forward(p, p->server, p->client); });
        // A side that closes closes the other, unless the link is stalled.
        connect(client, &QLocalSocket::disconnected, this, [this, p] {
            if (!m_stalled && p->server)
                p->server->disconnectFromServer();
        });
        connect(p->server, &QLocalSocket::disconnected, this, [this, p] {
            if (!m_stalled && p->client)
                p->client->disconnectFromServer();
        });
        p->server->connectToServer(m_target);
        p->server->waitForConnected(5000); // a local socket: at once
    }
}

void PgLinkProxy::forward(Pair *pair, QLocalSocket *from, QLocalSocket *to)
{
    Q_UNUSED(pair);
    if (!from || !to)
        return;
    const QByteArray bytes = from->readAll();
    if (m_stalled) {
        m_heldBytes += bytes.size(); // held for ever, never delivered
        return;
    }
    if (bytes.isEmpty())
        return;
    if (m_delayMs <= 0) {
        to->write(bytes);
        return;
    }
    // Same delay for every chunk of one direction: order is kept.
    QPointer<QLocalSocket> target(to);
    // The stall is checked again when the timer fires: with a 50 ms delay, a chunk that came 20 ms
    // before the stall is dropped too, though heldBytes() does not count it. The guarded pointer
    // covers a socket deleted meanwhile.
    QTimer::singleShot(m_delayMs, Qt::PreciseTimer, this, [this, target, bytes] {
        if (target && !m_stalled)
            target->write(bytes);
    });
}
