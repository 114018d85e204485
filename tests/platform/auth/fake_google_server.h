/*
 * Plays both server steps of an authorization code exchange over plain HTTP. onData gathers the
 * bytes of each socket until a request is whole and hands it to authorize or token, and both
 * answer through reply, which closes the connection. token checks the verifier and takes the nonce
 * from the query that authorize stored, so /authorize has to be called before /token. The mode
 * chooses which step goes wrong, and the public fields keep what was received.
 */
#pragma once
// A stand-in for Google's authorization server on 127.0.0.1: /authorize
// redirects to the app's loopback address with a code (or a refusal),
// /token checks the PKCE verifier and answers an ID token carrying the
// nonce it was given.
#include "auth/jwt.h"
#include "platform_fixture.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

// There is no Q_OBJECT because the class adds no signals or slots of its own; the connections use
// lambdas, so the header needs no moc step.
class FakeGoogleServer : public QObject {
public:
    // ForgedCallback: before sending the browser back, another local program
    // calls the app's loopback address with an error and a made-up state.
    enum class Mode { Grant, Refuse, BadGrant, WrongNonce, Hs256Token, ForgedCallback };

    explicit FakeGoogleServer(QString clientId) : m_clientId(std::move(clientId))
    {
        // Port 0 lets the system pick a free port; url() reads the chosen one back.
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                s->setParent(this);
                connect(s, &QTcpSocket::readyRead, this, [this, s] { onData(s); });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }

    QUrl url(const QString &path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }

    // Read while each request is handled, so it can be changed between two requests.
    Mode mode = Mode::Grant;
    QUrlQuery authorizeQuery; // what /authorize received
    QUrlQuery tokenForm;      // what /token received
    // Set before token decides its answer, so it tells the PKCE result even when BadGrant refuses
    // the request.
    bool verifierMatched = false;
    // The clock of the ID token: iat is this time and exp 3600 s later, so moving it back by more
    // than an hour gives a token that has already expired.
    QDateTime now = QDateTime::currentDateTime();

private:
    void onData(QTcpSocket *s)
    {
        QByteArray &buf = m_buffers[s];
        buf += s->readAll();
        // One readyRead may bring only part of a request. Nothing is answered until the blank line
        // after the headers is there, and the bytes stay in m_buffers until then.
        const int end = buf.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> lines = buf.left(end).split('\n');
        int length = 0;
        // The lines are split at LF only, so trimmed() also takes off the CR before the number is
        // read. Without this header the length stays 0.
        for (const QByteArray &l : lines)
            if (l.toLower().startsWith("content-length:"))
                length = l.mid(15).trimmed().toInt();
        // The 4 is the CR LF CR LF after the headers: with end at 200 and a length of 50, the
        // request is whole at 254 bytes.
        if (buf.size() < end + 4 + length)
            return;
        const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
        const QUrl target(QString::fromLatin1(start.value(1)));
        const QByteArray body = buf.mid(end + 4, length);
        // buf refers to the entry removed here and must not be used afterwards; target and body
        // were copied out before.
        m_buffers.remove(s);
        if (target.path() == QLatin1String("/authorize"))
            authorize(s, QUrlQuery(target));
        else
            token(s, QUrlQuery(QString::fromUtf8(body)));
    }

    void reply(QTcpSocket *s, const QByteArray &status, const QByteArray &headers, const QByteArray &body)
    {
        s->write("HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: " + QByteArray::number(body.size()) +
                 "\r\nConnection: close\r\n\r\n" + body);
        // Closes only after the pending bytes are written, so the answer is not cut short.
        s->disconnectFromHost();
    }

    void authorize(QTcpSocket *s, const QUrlQuery &q)
    {
        authorizeQuery = q;
        QUrl back(q.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
        QUrlQuery answer;
        if (mode == Mode::Refuse) {
            answer.addQueryItem(QStringLiteral("error"), QStringLiteral("access_denied"));
        } else {
            // Real codes carry "/", which arrives percent-encoded.
            answer.addQueryItem(QStringLiteral("code"), QStringLiteral("4%2F0Abc-codice"));
        }
        // The state is taken and put back in its encoded form, so it returns to the app with the
        // same value it came with.
        answer.addQueryItem(QStringLiteral("state"), q.queryItemValue(QStringLiteral("state"), QUrl::FullyEncoded));
        // The query is already encoded and is set as it is, so the code travels as
        // 4%2F0Abc-codice. token expects 4/0Abc-codice once decoded: a client that encodes the
        // undecoded text again sends 4%252F, which decodes to 4%2F and is refused.
        back.setQuery(answer.query(QUrl::FullyEncoded), QUrl::StrictMode);
        if (mode != Mode::ForgedCallback) {
            reply(s, "302 Found", "Location: " + back.toEncoded() + "\r\n", {});
            return;
        }
        QUrl forged(q.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
        forged.setQuery(QStringLiteral("error=access_denied&state=inventato"));
        // The redirect waits for this call to finish, so the app meets the forged state before the
        // real one. finished also comes after an error, so the browser is sent back whatever the
        // app answers.
        QNetworkReply *r = m_nam.get(QNetworkRequest(forged));
        const QByteArray location = back.toEncoded();
        connect(r, &QNetworkReply::finished, this, [this, r, s, location] {
            r->deleteLater();
            reply(s, "302 Found", "Location: " + location + "\r\n", {});
        });
    }

    void token(QTcpSocket *s, const QUrlQuery &form)
    {
        tokenForm = form;
        const QByteArray verifier = form.queryItemValue(QStringLiteral("code_verifier"), QUrl::FullyDecoded).toLatin1();
        // The S256 rule of PKCE: the challenge sent to /authorize must equal the base64url of the
        // SHA-256 of the verifier sent here.
        const QString challenge =
            QString::fromLatin1(jwt::base64Url(QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)));
        verifierMatched =
            !verifier.isEmpty() && challenge == authorizeQuery.queryItemValue(QStringLiteral("code_challenge"));
        const bool codeOk =
            form.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded) == QLatin1String("4/0Abc-codice");
        if (mode == Mode::BadGrant || !verifierMatched || !codeOk) {
            reply(s, "400 Bad Request", "Content-Type: application/json\r\n", R"({"error":"invalid_grant"})");
            return;
        }
        const QString nonce = mode == Mode::WrongNonce
                                  ? QStringLiteral("altro")
                                  : authorizeQuery.queryItemValue(QStringLiteral("nonce"), QUrl::FullyDecoded);
        const QJsonObject claims{
            {QStringLiteral("iss"), QStringLiteral("https://accounts.google.com")},
            {QStringLiteral("aud"), m_clientId},
            {QStringLiteral("sub"), QStringLiteral("1098765")},
            {QStringLiteral("email"), QStringLiteral("giulia@gmail.com")},
            {QStringLiteral("email_verified"), true},
            {QStringLiteral("name"), QStringLiteral("Giulia Bianchi")},
            {QStringLiteral("nonce"), nonce},
            {QStringLiteral("iat"), now.toSecsSinceEpoch()},
            {QStringLiteral("exp"), now.toSecsSinceEpoch() + 3600},
        };
        // The claims are the same in both branches; Hs256Token changes only how the token is made,
        // with a shared key of 32 bytes.
        const QJsonObject answer{{QStringLiteral("access_token"), QStringLiteral("ya29.token")},
                                 {QStringLiteral("expires_in"), 3599},
                                 {QStringLiteral("token_type"), QStringLiteral("Bearer")},
                                 {QStringLiteral("scope"), QStringLiteral("openid email profile")},
                                 {QStringLiteral("id_token"), mode == Mode::Hs256Token
                                                                  ? jwt::signHs256(claims, QByteArray(32, 'k'))
                                                                  : vt_test::googleShapedToken(claims)}};
        reply(s, "200 OK", "Content-Type: application/json\r\n", QJsonDocument(answer).toJson(QJsonDocument::Compact));
    }

    QString m_clientId;
    QTcpServer m_server;
    QNetworkAccessManager m_nam;
    // Bytes received so far for requests that are not whole yet, by socket.
    QHash<QTcpSocket *, QByteArray> m_buffers;
};
