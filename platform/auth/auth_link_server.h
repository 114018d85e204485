#pragma once
// The small page behind the one-time links of the local e-mails, served on
// 127.0.0.1 only: it confirms an address, or asks for a new password (at
// least 6 characters) and sets it. Requests naming another host are refused.
#include "../clock.h"
#include "../platform_export.h"
#include "platform/testable.h"

#include <QByteArray>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QTcpServer>

class LocalAuthEngine;
class QTcpSocket;

// Any local program can connect, so the page guards its own resources: at
// most kMaxConnections at once (a new one evicts the oldest, preferring one
// still sending its request, so slow clients cannot keep the page from
// answering), a connection that has not sent its whole request (headers and
// body) within kRequestMs is dropped, and after a resource error of the
// system (no file descriptors left) accepting pauses for kResourcePauseMs,
// then the page listens anew on the same port, instead of stopping for
// good. Waits run on the clock.
class VT_PLATFORM_EXPORT AuthLinkServer : public QObject {
public:
    static constexpr int kMaxConnections = 32;
    static constexpr qint64 kRequestMs = 5 * 1000;
    static constexpr qint64 kIdleMs = 30 * 1000;
    static constexpr qint64 kResourcePauseMs = 1000;

    explicit AuthLinkServer(LocalAuthEngine *engine);
    ~AuthLinkServer() override;

    bool listen(quint16 port);
    quint16 port() const { return m_port; }
    QString errorString() const { return m_server.errorString(); }

    struct Request {
        QByteArray method;
        QString path;
        QString query;
        QHash<QByteArray, QByteArray> headers; // lower-case names
        QByteArray body;
    };
    struct Response {
        int status = 200;
        QString title;
        QString html; // the page's inner content, already escaped
    };

private:
    VT_TESTABLE(LinkServerTest);
    // Connections held open now.
    int openConnections() const { return int(m_connections.size()); }
    struct Connection {
        QByteArray buffer;
        bool requestRead = false;
        quint64 order = 0; // when it was accepted: the lowest is the oldest
        Clock::TimerId requestTimer = 0;
        Clock::TimerId idleTimer = 0;
    };

    void onConnection();
    void onReadable(QTcpSocket *socket);
    void onClosed(QTcpSocket *socket);
    // Closes the oldest connection to make room for a new one.
    void evictOldest();
    void onAcceptError(QAbstractSocket::SocketError error);
    void scheduleRestart();
    void restart();
    void updateAccepting();

    LocalAuthEngine *m_engine;
    QTcpServer m_server;
    quint16 m_port = 0;
    QHash<QTcpSocket *, Connection> m_connections;
    quint64 m_accepted = 0;
    bool m_resourcePause = false;
    Clock::TimerId m_resumeTimer = 0;
};
