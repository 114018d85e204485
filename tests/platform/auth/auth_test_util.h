/*
 * Lets a test follow a mailed link to its end: lastMail decodes a mail from the outbox folder,
 * linkIn finds the action link in that text, codeOf takes the code out of the link and http opens
 * it. Nothing is kept between calls.
 */
#pragma once
// Small helpers shared by the authentication tests.
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

namespace auth_test {

// Quoted-printable undone (soft breaks and =XX), enough for our own texts.
inline QByteArray fromQuotedPrintable(const QByteArray &qp)
{
    QByteArray out;
    for (qsizetype i = 0; i < qp.size(); ++i) {
        // A soft break is three bytes, = CR LF: two are skipped here and one by the loop's own
        // step.
        if (qp[i] == '=' && qp.mid(i + 1, 2) == "\r\n") {
            i += 2;
            continue;
        }
        static const QByteArray hex = "0123456789ABCDEF";
        // =3D becomes =. Only upper-case hex digits count, so =3d is copied as written.
        if (qp[i] == '=' && i + 2 < qp.size() && hex.contains(qp[i + 1]) && hex.contains(qp[i + 2])) {
            out += char(QByteArray::fromHex(qp.mid(i + 1, 2)).at(0));
            i += 2;
            continue;
        }
        out += qp[i];
    }
    return out;
}

// The newest .eml of the outbox, as text with its body decoded ("" when none).
inline QString lastMail(const QString &outbox)
{
    // Sorted by name, so the last file is the newest only while the names sort by time.
    const QStringList files = QDir(outbox).entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name);
    if (files.isEmpty())
        return {};
    QFile f(QDir(outbox).filePath(files.last()));
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(fromQuotedPrintable(f.readAll()));
}

inline int mailCount(const QString &outbox)
{
    return int(QDir(outbox).entryList({QStringLiteral("*.eml")}, QDir::Files).size());
}

inline QUrl linkIn(const QString &mail)
{
    // The match runs up to the next white space; with no match the URL comes out empty.
    static const QRegularExpression re(QStringLiteral("http://127\\.0\\.0\\.1:\\d+/__/auth/action\\?\\S+"));
    return QUrl(re.match(mail).captured(0));
}

inline QString codeOf(const QUrl &link)
{
    return QUrlQuery(link).queryItemValue(QStringLiteral("oobCode"), QUrl::FullyDecoded);
}

struct HttpAnswer {
    int status = 0;
    QString body;
};

// A blocking HTTP request to the local link page (real sockets, 10 s cap).
inline HttpAnswer http(const QUrl &url, const QByteArray &postBody = {}, const QByteArray &host = {})
{
    QNetworkAccessManager nam;
    QNetworkRequest req(url);
    if (!host.isEmpty())
        req.setRawHeader("Host", host);
    // Null decides, not empty: the default argument gives a GET, an empty but non-null body a
    // POST.
    QNetworkReply *reply = postBody.isNull() ? nam.get(req) : [&] {
        req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
        return nam.post(req, postBody);
    }();
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // If no response arrives in time the loop ends anyway and the status reads 0.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    HttpAnswer a{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                 QString::fromUtf8(reply->readAll())};
    reply->deleteLater();
    return a;
}

} // namespace auth_test
