/*
 * Bytes from each connection collect in a buffer of their own until a whole request is there; it
 * is then logged in requests, and the front of replies decides what happens to the socket. Tests
 * queue replies before the client sends, since a reply is taken the moment a request is complete.
 * Everything is driven by Qt signals, so the thread's event loop must run while a client waits.
 */
#pragma once
// A small HTTP server on 127.0.0.1 for the forwarding callables: it records
// each request and answers the next scripted reply (a status and a body,
// silence, or a connection closed without an answer).
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <deque>

class LocalHttpServer : public QObject {
public:
    struct Reply {
        enum class Kind { answer, silent, close };
        Kind kind = Kind::answer;
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
    };
    struct Request {
        QByteArray method;
        QByteArray target;                    // as on the request line (still percent-encoded)
        QMap<QByteArray, QByteArray> headers; // names lower-cased
        QByteArray body;
    };

    LocalHttpServer()
    {
        // Port 0 lets the system pick a free port, so servers can run side by side; url() reads
        // the actual number back.
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One signal can stand for several waiting connections, so the loop drains them until
            // null is returned.
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                s->setParent(this);
                connect(s, &QTcpSocket::readyRead, this, [this, s] { leggi(s); });
            }
        });
    }

    QUrl url(const QString &path = QStringLiteral("/")) const
    {
        // The path is filled in last, so percent escapes in it, such as %20, are not taken for
        // placeholders. It must begin with a slash to separate it from the port.
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }
    void answer(int status, QByteArray body) { replies.push_back(Reply{Reply::Kind::answer, status, std::move(body)}); }
    void answerRaw(int status, QByteArray body, QByteArray contentType)
    {
        replies.push_back(Reply{Reply::Kind::answer, status, std::move(body), std::move(contentType)});
    }
    void silence() { replies.push_back(reply(Reply::Kind::silent)); }
    void closeWithoutAnswer() { replies.push_back(reply(Reply::Kind::close)); }

    std::deque<Reply> replies; // empty: 500
    QList<Request> requests;

private:
    static Reply reply(Reply::Kind kind)
    {
        Reply r;
        r.kind = kind;
        return r;
    }

    // Runs on every arrival of data and parses from the start of the buffer each time, so a
    // request split over several packets is handled once, when its last byte is in.
    void leggi(QTcpSocket *s)
    {
        QByteArray &buf = m_buffers[s];
        buf += s->readAll();
        const qsizetype fine = buf.indexOf("\r\n\r\n");
        if (fine < 0)
            return;
        Request r;
        const QList<QByteArray> righe = buf.left(fine).split('\n');
        // Trimming removes the carriage return left by splitting on the newline. "POST /a%20b
        // HTTP/1.1" gives the method POST and the target /a%20b.
        const QList<QByteArray> prima = righe.value(0).trimmed().split(' ');
        r.method = prima.value(0);
        r.target = prima.value(1);
        for (qsizetype i = 1; i < righe.size(); ++i) {
            const QByteArray riga = righe.at(i).trimmed();
            const qsizetype due = riga.indexOf(':');
            if (due > 0)
                r.headers.insert(riga.left(due).trimmed().toLower(), riga.mid(due + 1).trimmed());
        }
        // A missing or unreadable length counts as 0, so the request is complete at the blank
        // line.
        const qsizetype lunghezza = r.headers.value("content-length", "0").toLongLong();
        // With the blank line found at 100 and a length of 20, the buffer must hold 124 bytes;
        // until then it is kept for the next arrival.
        if (buf.size() - (fine + 4) < lunghezza)
            return;
        r.body = buf.mid(fine + 4, lunghezza);
        // This ends the life of buf, which refers into the map, so the body is copied out
        // beforehand.
        m_buffers.remove(s);
        requests.append(r);

        Reply reply;
        if (replies.empty()) {
            reply.status = 500;
        } else {
            reply = replies.front();
            replies.pop_front();
        }
        switch (reply.kind) {
        case Reply::Kind::silent:
            // The socket stays open and the request is already logged, so the client is left
            // waiting until its own timeout.
            return;
        case Reply::Kind::close:
            s->abort();
            return;
        case Reply::Kind::answer:
            break;
        }
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " Risposta\r\n";
        out += "Content-Type: " + reply.contentType + "\r\n";
        out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        out += "Connection: close\r\n\r\n";
        out += reply.body;
        s->write(out);
        // Closes only after the pending bytes are written, unlike abort() above, which drops the
        // connection at once.
        s->disconnectFromHost();
    }

    QTcpServer m_server;
    QMap<QTcpSocket *, QByteArray> m_buffers;
};
