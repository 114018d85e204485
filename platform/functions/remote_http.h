#pragma once
// Requests the local backend makes to outside services (VIES, the company
// data service). The wait runs on the injectable clock: past it the request
// is aborted. Headers are never logged (one carries the company service's
// token).
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

struct RemoteAnswer {
    enum class Esito {
        risposta,    // the service answered (any HTTP status)
        rete,        // no connection, refused, reset, TLS failure ...
        tempo,       // no complete answer within the wait
        troppoGrande // the answer ran past the size limit
    };
    Esito esito = Esito::rete;
    int status = 0;
    QByteArray body;
    QString dettaglio; // the network error, for the log

    bool ok() const { return esito == Esito::risposta && status >= 200 && status < 300; }
};

namespace remote_http {

// Largest answer read from an outside service.
constexpr qint64 kMaxAnswerBytes = 4 * 1024 * 1024;

// verb "GET" or "POST"; redirects are not followed.
QCoro::Task<RemoteAnswer> send(QNetworkRequest request, QByteArray verb, QByteArray body, qint64 timeoutMs);

// https, or plain http to this machine only (tests, a local relay).
bool safeForSecrets(const QUrl &url);

} // namespace remote_http
