/*
 * Serves a small HTML site on the loopback address where a one-time e-mail link confirms an
 * address or leads to a new password. Incoming bytes gather in the socket's entry of m_connections
 * until parse() finds a whole request; after the Host check, respond() awaits handle(), which
 * calls the engine, and httpResponse() turns the result into bytes. One connection carries one
 * request and is closed after its answer. Clock timers and eviction bound how long and how many
 * sockets stay open. listen() has to succeed first, because the Host check and the later reopening
 * use the port it stored.
 */
#include "auth_link_server.h"

#include "../error.h"
#include "../spawn.h"
#include "local_auth_engine.h"
#include "platform/log_categorie.h"

#include <QDebug>
#include <QTcpSocket>
#include <QUrlQuery>

namespace {

// Applied separately to a buffer whose headers have not ended and to the declared Content-Length:
// a body of 32768 bytes is accepted, one of 32769 refused.
constexpr int kMaxRequestBytes = 32 * 1024;

// Covers <, >, & and double quotes, so the result fits in element text and in double-quoted
// attributes, but not in single-quoted ones.
QString esc(const QString &s)
{
    return s.toHtmlEscaped();
}

// The title is escaped here, while content goes in as it is, so callers escape whatever they put
// in it. Both values are passed to a single arg() call, so a "%1" or "%2" inside them is not
// expanded again.
QString page(const QString &title, const QString &content)
{
    return QStringLiteral(
               "<!doctype html><html lang=\"it\"><head><meta charset=\"utf-8\">"
               "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
               "<title>%1 · Vantoro</title><style>"
               "body{font-family:system-ui,sans-serif;background:#1b1333;color:#fff;margin:0;"
               "display:flex;min-height:100vh;align-items:center;justify-content:center}"
               "main{background:rgba(255,255,255,.08);border-radius:16px;padding:32px;max-width:420px;width:90%}"
               "h1{font-size:22px}input{width:100%;box-sizing:border-box;padding:10px;margin:6px 0 14px;"
               "border-radius:8px;border:1px solid #777;background:#2a2046;color:#fff}"
               "button{background:#ff5e9c;border:0;color:#fff;padding:12px 18px;border-radius:10px;"
               "font-weight:600;cursor:pointer}.err{color:#ff6e6e}</style></head>"
               "<body><main><h1>%1</h1>%2</main></body></html>")
        .arg(esc(title), content);
}

QByteArray httpResponse(const AuthLinkServer::Response &r)
{
    // Converted before the headers are written because Content-Length counts bytes, not
    // characters: "è" is one character but two bytes in UTF-8.
    const QByteArray body = page(r.title, r.html).toUtf8();
    const char *reason = r.status == 200   ? "OK"
                         : r.status == 400 ? "Bad Request"
                         : r.status == 404 ? "Not Found"
                         : r.status == 405 ? "Method Not Allowed"
                                           : "Error";
    QByteArray out = "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + reason + "\r\n";
    out += "Content-Type: text/html; charset=utf-8\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    // The reset page holds the one-time code in a hidden field, so no cache may keep it.
    out += "Cache-Control: no-store\r\n";
    // The page's own address carries the code in its query; this keeps it out of the Referer
    // header.
    out += "Referrer-Policy: no-referrer\r\n";
    out += "X-Frame-Options: DENY\r\n";
    out += "X-Content-Type-Options: nosniff\r\n";
    // The inline style block needs 'unsafe-inline'. form-action is listed because default-src does
    // not govern form targets. A script or image added to page() would be blocked until this line
    // allows it.
    out += "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; form-action 'self'\r\n";
    out += "Connection: close\r\n\r\n";
    return out + body;
}

// Carries the code in a hidden field, so the POST brings it back in its body and a rejected
// password can be retried without opening the link again.
QString resetForm(const QString &code, const QString &error)
{
    QString html;
    if (!error.isEmpty())
        html += QStringLiteral("<p class=\"err\">%1</p>").arg(esc(error));
    html += QStringLiteral("<form method=\"post\" action=\"/__/auth/action?mode=resetPassword\">"
                           "<input type=\"hidden\" name=\"oobCode\" value=\"%1\">"
                           "<label>Nuova password<input type=\"password\" name=\"password\" minlength=\"6\" required "
                           "autocomplete=\"new-password\"></label>"
                           "<label>Ripeti la nuova password<input type=\"password\" name=\"conferma\" minlength=\"6\" "
                           "required autocomplete=\"new-password\"></label>"
                           "<button type=\"submit\">Salva la nuova password</button></form>")
                .arg(esc(code));
    return html;
}

// Prefers the platform message, then its code when the message is empty. Other exceptions get a
// generic sentence instead of their what() text. The result is not escaped; callers do that.
QString messageOf(const std::exception &e)
{
    if (const auto *p = dynamic_cast<const PlatformException *>(&e))
        return p->message().isEmpty() ? p->code() : p->message();
    return QStringLiteral("Operazione non riuscita.");
}

// Routes by path, then by mode and method. The request is taken by value because the coroutine can
// outlive its caller's variables; the engine is a bare pointer and must stay alive until the
// coroutine ends.
QCoro::Task<AuthLinkServer::Response> handle(LocalAuthEngine *engine, AuthLinkServer::Request req)
{
    using Response = AuthLinkServer::Response;
    if (req.path != QLatin1String("/__/auth/action"))
        co_return Response{404, QStringLiteral("Pagina non trovata"),
                           QStringLiteral("<p>Questo indirizzo non esiste.</p>")};

    const QUrlQuery query(req.query);
    // The query is still percent-encoded here, so an encoded separator cannot split a value:
    // "oobCode=a%26b" yields "a&b".
    const QString mode = query.queryItemValue(QStringLiteral("mode"), QUrl::FullyDecoded);

    // Opening the link is enough: the GET itself applies the code, and an exception from the
    // engine becomes the 400 page.
    if (mode == QLatin1String("verifyEmail") && req.method == "GET") {
        try {
            co_await engine->applyActionCode(query.queryItemValue(QStringLiteral("oobCode"), QUrl::FullyDecoded));
            co_return Response{200, QStringLiteral("Email confermata"),
                               QStringLiteral("<p>Il tuo indirizzo email è confermato. Puoi chiudere questa pagina e "
                                              "tornare a Vantoro.</p>")};
        } catch (const std::exception &e) {
            co_return Response{400, QStringLiteral("Link non valido"),
                               QStringLiteral("<p>%1</p>").arg(esc(messageOf(e)))};
        }
    }

    // The GET checks the code and shows the form; the password changes in the POST branch.
    if (mode == QLatin1String("resetPassword") && req.method == "GET") {
        const QString code = query.queryItemValue(QStringLiteral("oobCode"), QUrl::FullyDecoded);
        try {
            // A code issued for another purpose is refused as well. Throwing inside the try lets
            // the same catch build the page for both cases.
            if (engine->checkActionCode(code) != QLatin1String("resetPassword"))
                throw PlatformException(QStringLiteral("firebase_auth"), QStringLiteral("invalid-action-code"),
                                        QStringLiteral("Il link non è valido o è già stato usato."));
        } catch (const std::exception &e) {
            co_return Response{400, QStringLiteral("Link non valido"),
                               QStringLiteral("<p>%1</p>").arg(esc(messageOf(e)))};
        }
        co_return Response{200, QStringLiteral("Nuova password"), resetForm(code, {})};
    }

    if (mode == QLatin1String("resetPassword") && req.method == "POST") {
        // Forms send a space as '+', which QUrlQuery leaves alone. The swap comes before
        // percent-decoding so that a typed plus survives: "a+b%2Bc" becomes "a b+c".
        const QUrlQuery form(QString::fromUtf8(QByteArray(req.body).replace('+', ' ')));
        const QString code = form.queryItemValue(QStringLiteral("oobCode"), QUrl::FullyDecoded);
        const QString password = form.queryItemValue(QStringLiteral("password"), QUrl::FullyDecoded);
        const QString conferma = form.queryItemValue(QStringLiteral("conferma"), QUrl::FullyDecoded);
        // Counts code points rather than UTF-16 units: three emoji outside the basic plane have
        // size() 6 but count as 3 and are refused. The form's minlength cannot replace this, since
        // a client may ignore it.
        if (password.toUcs4().size() < 6)
            co_return Response{400, QStringLiteral("Nuova password"),
                               resetForm(code, QStringLiteral("La password deve avere almeno 6 caratteri."))};
        // Compared before the engine is called, so a typing mistake does not spend the code.
        if (password != conferma)
            co_return Response{400, QStringLiteral("Nuova password"),
                               resetForm(code, QStringLiteral("Le due password non coincidono."))};
        try {
            co_await engine->confirmPasswordReset(code, password);
        } catch (const std::exception &e) {
            co_return Response{400, QStringLiteral("Link non valido"),
                               QStringLiteral("<p>%1</p>").arg(esc(messageOf(e)))};
        }
        co_return Response{200, QStringLiteral("Password aggiornata"),
                           QStringLiteral("<p>La nuova password è salvata. Torna a Vantoro e accedi.</p>")};
    }

    // Reached when the path is right but mode and method match no branch, for example with no
    // query or with a POST for verifyEmail.
    co_return Response{405, QStringLiteral("Richiesta non valida"), QStringLiteral("<p>Il link non è completo.</p>")};
}

// The socket may be evicted, timed out or closed by the client while the engine works. The
// QPointer is then null and the answer is dropped, though the engine's work still stands.
QCoro::Task<void> respond(QPointer<QTcpSocket> socket, LocalAuthEngine *engine, AuthLinkServer::Request req)
{
    const AuthLinkServer::Response r = co_await handle(engine, std::move(req));
    if (!socket)
        co_return;
    socket->write(httpResponse(r));
    // Qt sends the bytes still waiting before it closes, so the answer is not cut short as it
    // would be with abort().
    socket->disconnectFromHost();
}

// Parses one complete request; nothing while incomplete; throws on garbage.
std::optional<AuthLinkServer::Request> parse(const QByteArray &buffer, bool *bad)
{
    *bad = false;
    const int headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        *bad = buffer.size() > kMaxRequestBytes;
        return std::nullopt;
    }
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    // Splitting at '\n' leaves a '\r' on the line, which trimmed() removes. Exactly three parts
    // are required, so a doubled space gives an empty fourth one and the request is refused.
    const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
    if (start.size() != 3 || !start[2].startsWith("HTTP/1.")) {
        *bad = true;
        return std::nullopt;
    }
    AuthLinkServer::Request req;
    req.method = start[0];
    const QUrl target(QString::fromLatin1(start[1]), QUrl::StrictMode);
    req.path = target.path();
    req.query = target.query(QUrl::FullyEncoded);
    // Starts after the request line. Cutting at the first colon keeps the port in "Host:
    // localhost:8080". Lines without a name are skipped, and a repeated header keeps its last
    // value.
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon > 0)
            req.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    bool ok = true;
    // No Content-Length means an empty body; text that is not a number clears ok and is refused
    // below.
    const int length = req.headers.contains("content-length") ? req.headers.value("content-length").toInt(&ok) : 0;
    if (!ok || length < 0 || length > kMaxRequestBytes) {
        *bad = true;
        return std::nullopt;
    }
    // Too few bytes is not an error: the caller waits for more. With headerEnd 100 and length 20
    // the buffer must reach 124 bytes.
    if (buffer.size() - (headerEnd + 4) < length)
        return std::nullopt;
    req.body = buffer.mid(headerEnd + 4, length);
    return req;
}

} // namespace

AuthLinkServer::AuthLinkServer(LocalAuthEngine *engine) : m_engine(engine)
{
    connect(&m_server, &QTcpServer::newConnection, this, &AuthLinkServer::onConnection);
    connect(&m_server, &QTcpServer::acceptError, this, &AuthLinkServer::onAcceptError);
}

// The clock outlives this object, so its timers are cancelled. The sockets are children, destroyed
// by QObject after m_connections is gone; disconnecting them first keeps a late signal from
// reaching onClosed().
AuthLinkServer::~AuthLinkServer()
{
    Clock &clock = Clock::instance();
    clock.cancel(m_resumeTimer);
    for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it) {
        it.key()->disconnect(this);
        clock.cancel(it->requestTimer);
        clock.cancel(it->idleTimer);
    }
}

// With port 0 the system picks a free one, so the real number is read back from the server.
bool AuthLinkServer::listen(quint16 port)
{
    if (!m_server.listen(QHostAddress::LocalHost, port))
        return false;
    m_port = m_server.serverPort();
    return true;
}

void AuthLinkServer::updateAccepting()
{
    // nextPendingConnection() turns accepting back on: this decides afresh.
    // At the cap accepting goes on (the oldest connection makes room): a
    // paused page would answer nobody while slow clients hold it.
    if (!m_resourcePause)
        m_server.resumeAccepting();
    else
        m_server.pauseAccepting();
}

// Scans the whole table because a QHash has no order. With order 1 being answered and orders 2 and
// 3 still sending, 2 is closed.
void AuthLinkServer::evictOldest()
{
    QTcpSocket *oldest = nullptr;
    bool oldestReading = false;
    quint64 oldestOrder = 0;
    for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it) {
        const bool reading = !it->requestRead;
        // One still sending its request goes before one being answered.
        const bool better =
            !oldest || (reading && !oldestReading) || (reading == oldestReading && it->order < oldestOrder);
        if (better) {
            oldest = it.key();
            oldestReading = reading;
            oldestOrder = it->order;
        }
    }
    if (!oldest)
        return;
    const Connection c = m_connections.take(oldest);
    Clock::instance().cancel(c.requestTimer);
    Clock::instance().cancel(c.idleTimer);
    // Cut before abort(), whose disconnected signal would otherwise run onClosed(). That is also
    // why the timers and deleteLater() are handled here.
    oldest->disconnect(this);
    oldest->abort();
    oldest->deleteLater();
}

void AuthLinkServer::onConnection()
{
    // One signal may stand for several waiting connections. Evicting before the insert keeps the
    // table at 32 entries at the most.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        if (m_connections.size() >= kMaxConnections)
            evictOldest();
        // Moves ownership from the server to this object.
        socket->setParent(this);
        const QPointer<QTcpSocket> guard(socket);
        Connection c;
        c.order = ++m_accepted;
        // The whole request, body included, within this time: a client
        // trickling its body byte by byte is dropped like a silent one.
        c.requestTimer = Clock::instance().schedule(kRequestMs, [guard] {
            if (guard)
                guard->abort();
        });
        // Set once and not restarted by traffic, so it limits the connection's whole life,
        // including the engine's work and the sending of the answer.
        c.idleTimer = Clock::instance().schedule(kIdleMs, [guard] {
            if (guard)
                guard->abort();
        });
        m_connections.insert(socket, c);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { onClosed(socket); });
    }
    updateAccepting();
}

// An unknown socket is ignored. Deletion is deferred because the socket is still emitting the
// signal that led here.
void AuthLinkServer::onClosed(QTcpSocket *socket)
{
    const auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    Clock::instance().cancel(it->requestTimer);
    Clock::instance().cancel(it->idleTimer);
    m_connections.erase(it);
    socket->deleteLater();
    updateAccepting();
}

void AuthLinkServer::onAcceptError(QAbstractSocket::SocketError error)
{
    // Repeated errors during a pause neither log nor schedule again; the flag stays set until
    // restart() succeeds.
    if (m_resourcePause)
        return;
    qCWarning(lcAuth).noquote() << "pagina dei link email: connessione non accettata (" << int(error)
                                << "):" << m_server.errorString();
    m_resourcePause = true;
    m_server.pauseAccepting();
    scheduleRestart();
}

void AuthLinkServer::scheduleRestart()
{
    const QPointer<AuthLinkServer> self(this);
    m_resumeTimer = Clock::instance().schedule(kResourcePauseMs, [self] {
        if (self)
            self->restart();
    });
}

void AuthLinkServer::restart()
{
    m_resumeTimer = 0;
    // Qt stops accepting for good after such an error, and its listening
    // socket keeps reporting that error: listen anew on the same port (the
    // e-mails' links name it). Connections still queued are dropped.
    m_server.close();
    // On failure the pause flag stays set, so a closing connection cannot resume accepting, and
    // another attempt follows after kResourcePauseMs. Connections already in the table are kept.
    if (!m_server.listen(QHostAddress::LocalHost, m_port)) {
        qCWarning(lcAuth).noquote() << "pagina dei link email non riaperta:" << m_server.errorString();
        scheduleRestart();
        return;
    }
    m_resourcePause = false;
    updateAccepting();
}

void AuthLinkServer::onReadable(QTcpSocket *socket)
{
    auto it = m_connections.find(socket);
    // Bytes after the first request are drained and thrown away so they do not pile up in the
    // socket.
    if (it == m_connections.end() || it->requestRead) {
        socket->readAll();
        return;
    }
    it->buffer.append(socket->readAll());
    bool bad = false;
    auto req = parse(it->buffer, &bad);
    if (bad) {
        // Marks the entry as being answered, for later reads and for eviction. The request timer
        // keeps running here and still cuts off a client that does not let the connection close.
        it->requestRead = true;
        it->buffer.clear();
        socket->write(httpResponse(Response{400, QStringLiteral("Richiesta non valida"), {}}));
        socket->disconnectFromHost();
        return;
    }
    if (!req)
        return;
    it->requestRead = true;
    it->buffer.clear();
    // The request is complete, so from here the idle timer alone limits the wait.
    Clock::instance().cancel(it->requestTimer);
    it->requestTimer = 0;
    // Only our own address: a page elsewhere cannot drive this one through DNS tricks.
    const QByteArray host = req->headers.value("host");
    // The match is exact and includes the port: on 8080, "localhost:8080" passes, while
    // "localhost", another name or a missing header gets a 400.
    const QByteArray expected = "127.0.0.1:" + QByteArray::number(port());
    const QByteArray expectedName = "localhost:" + QByteArray::number(port());
    if (host != expected && host != expectedName) {
        socket->write(httpResponse(Response{400, QStringLiteral("Richiesta non valida"), {}}));
        socket->disconnectFromHost();
        return;
    }
    // The request is moved into the coroutine. It may close the socket at once and so erase the
    // entry, which is why `it` is not used afterwards.
    spawn(respond(QPointer<QTcpSocket>(socket), m_engine, std::move(*req)), lcAuth());
}
