#pragma once
// The small page behind the one-time links of the local e-mails, served on
// 127.0.0.1 only: it confirms an address, or asks for a new password (at
// least 6 characters) and sets it. Requests naming another host are refused.
#include <QByteArray>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QTcpServer>

class LocalAuthEngine;
class QTcpSocket;

class AuthLinkServer : public QObject {
public:
    explicit AuthLinkServer(LocalAuthEngine *engine);
    ~AuthLinkServer() override;

    bool listen(quint16 port);
    quint16 port() const { return m_server.serverPort(); }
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
    void onConnection();
    void onReadable(QTcpSocket *socket);

    LocalAuthEngine *m_engine;
    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};
