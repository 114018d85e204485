/*
 * Sends one HTTP request through a shared network manager and reports the outcome as a
 * RemoteAnswer. The outcome starts as answered; the timeout timer and the download-progress
 * handler can each overwrite it just before aborting the reply, and the code after the wait reads
 * it to decide whether status and body are worth taking.
 */
#include "remote_http.h"

#include "../clock.h"

#include <QCoroNetworkReply>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

#include <memory>

namespace {

QNetworkAccessManager &rete()
{
    // Created on first use in the event-loop thread; left for process exit.
    static auto *nam = new QNetworkAccessManager;
    return *nam;
}

} // namespace

namespace remote_http {

bool safeForSecrets(const QUrl &url)
{
    if (url.scheme() == QLatin1String("https"))
        return true;
    if (url.scheme() != QLatin1String("http"))
        return false;
    const QString host = url.host();
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

QCoro::Task<RemoteAnswer> send(QNetworkRequest request, QByteArray verb, QByteArray body, qint64 timeoutMs)
{
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    QNetworkReply *reply = rete().sendCustomRequest(request, verb, body);

    // Shared with both callbacks, so the outcome outlives whichever of them holds it last.
    auto esito = std::make_shared<RemoteAnswer::Esito>(RemoteAnswer::Esito::risposta);
    QPointer<QNetworkReply> guardia = reply;
    const Clock::TimerId timer = Clock::instance().schedule(timeoutMs, [guardia, esito] {
        if (guardia && guardia->isRunning()) {
            *esito = RemoteAnswer::Esito::tempo;
            guardia->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [guardia, esito](qint64 ricevuti, qint64) {
        if (ricevuti > kMaxAnswerBytes && guardia && guardia->isRunning()) {
            *esito = RemoteAnswer::Esito::troppoGrande;
            guardia->abort();
        }
    });
    if (reply->isRunning())
        co_await reply;
    Clock::instance().cancel(timer);
    reply->deleteLater();

    RemoteAnswer a;
    a.esito = *esito;
    if (a.esito != RemoteAnswer::Esito::risposta)
        co_return a;
    // An HTTP error such as 404 still carries a status and stays an answer; without a status no
    // HTTP response came.
    const QVariant stato = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!stato.isValid()) {
        a.esito = RemoteAnswer::Esito::rete;
        a.dettaglio = reply->errorString();
        co_return a;
    }
    a.status = stato.toInt();
    // One byte past the limit is read to tell a body of exactly 4194304 bytes, which is accepted,
    // from a longer one.
    a.body = reply->read(kMaxAnswerBytes + 1);
    if (a.body.size() > kMaxAnswerBytes)
        a.esito = RemoteAnswer::Esito::troppoGrande;
    co_return a;
}

} // namespace remote_http
