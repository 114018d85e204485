/*
 * Finds out whether a newer version is published and opens its download page. inizializza stores
 * the packaged version in a file-level variable; until it has run, versioneCorrente answers "dev"
 * and disponibile stops before any network access. Otherwise disponibile has _scarica fetch and
 * check the version file, and turns its exceptions into a log line and no update. ignora and
 * giaIgnorata keep the dismissed version in the preferences, apart from that check.
 */
#include "services/accesso/aggiornamenti.h"

#include "clock.h"
#include "device/app_info.h"
#include "device/preferences.h"
#include "device/url_opener.h"
#include "error.h"
#include "platform.h"
#include "settings.h"
#include "utils/log_categorie.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>

namespace {

// Unset has a meaning for both: no packaged version here, and the build's own address for
// g_urlFile. An address set to empty text is different, as it turns the check off.
std::optional<QString> g_versione;
std::optional<QString> g_urlFile;

QNetworkAccessManager &rete()
{
    // The application owns the manager and deletes it on exit; the QPointer then reads null, so a
    // later call creates a new one instead of using a dangling pointer.
    static QPointer<QNetworkAccessManager> nam;
    if (!nam)
        nam = new QNetworkAccessManager(QCoreApplication::instance());
    return *nam;
}

// The value's text form; missing and null count as missing.
std::optional<QString> testoAggiornamenti(const QJsonValue &v)
{
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (v.isString())
        return v.toString();
    if (v.isBool())
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // A JSON number loses trailing zeros: 1.10 becomes "1.1", while the string "1.10" stays whole.
    if (v.isDouble())
        return v.toVariant().toString();
    if (v.isArray())
        return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
}

// At most massimo characters: a longer text is cut (never inside a
// surrogate pair) and ends with "…".
QString accorcia(const QString &t, int massimo)
{
    if (t.size() <= massimo)
        return t;
    // One place is kept for the ellipsis: with massimo 1000, 999 characters stay, or 998 when the
    // last of them would be the first half of a surrogate pair.
    int fine = massimo - 1;
    if (fine > 0 && t.at(fine - 1).isHighSurrogate())
        --fine;
    return t.left(fine) + QChar(0x2026);
}

} // namespace

QCoro::Task<void> Aggiornamenti::inizializza()
{
    try {
        const QString v = Platform::appInfo().version().trimmed();
        if (!v.isEmpty())
            g_versione = v;
    } catch (const std::exception &e) {
        qCWarning(lcAccesso).noquote() << "[aggiornamenti] versione dal bundle non leggibile:" << errorText(e);
    }
    co_return;
}

QString Aggiornamenti::versioneCorrente()
{
    return g_versione && !g_versione->isEmpty() ? *g_versione : QStringLiteral("dev");
}

void Aggiornamenti::dimenticaVersione()
{
    g_versione.reset();
}

QString Aggiornamenti::urlFileVersione()
{
    return g_urlFile ? g_urlFile->trimmed() : BuildSettings::versionFileUrl();
}

void Aggiornamenti::setUrlFileVersione(std::optional<QString> url)
{
    g_urlFile = std::move(url);
}

// Drops the build suffix, then keeps only the digits of each part: "v1.4.0+27" gives 1, 4, 0. A
// part with no digits, or too large for an int, counts as 0.
QList<int> Aggiornamenti::_pezzi(const QString &versione)
{
    static const QRegularExpression nonCifre(QStringLiteral("[^0-9]"));
    const QString base = versione.section(QLatin1Char('+'), 0, 0).trimmed();
    QList<int> pezzi;
    for (QString p : base.split(QLatin1Char('.'))) {
        p.remove(nonCifre);
        bool ok = false;
        const int n = p.toInt(&ok);
        pezzi << (ok ? n : 0);
    }
    return pezzi;
}

// Compares numbers, not text: "1.10.0" against "1.9.3" gives 10 - 9 = 1, so it is newer. Missing
// parts count as 0, which makes "1.2" equal to "1.2.0". The parts hold no minus sign, so the
// subtraction cannot overflow.
int Aggiornamenti::confronta(const QString &a, const QString &b)
{
    const QList<int> pa = _pezzi(a);
    const QList<int> pb = _pezzi(b);
    for (int i = 0; i < 3; ++i) {
        const int x = i < pa.size() ? pa[i] : 0;
        const int y = i < pb.size() ? pb[i] : 0;
        if (x != y)
            return x - y;
    }
    return 0;
}

QCoro::Task<std::optional<Aggiornamento>> Aggiornamenti::disponibile()
{
    const QString corrente = versioneCorrente();
    if (corrente == QLatin1String("dev"))
        co_return std::nullopt;
    const QString url = urlFileVersione();
    if (url.isEmpty())
        co_return std::nullopt;
    try {
        std::optional<Aggiornamento> a = co_await _scarica(url);
        co_return a;
    } catch (const std::exception &e) {
        qCWarning(lcAccesso).noquote() << "[aggiornamenti] controllo non riuscito:" << errorText(e);
    }
    co_return std::nullopt;
}

// Throws on timeout, excess size, no HTTP answer, broken JSON or a malformed version; returns none
// for a status other than 200, a document that is no object, an empty version or one that is not
// newer. The address is taken by value because the coroutine outlives the call expression.
QCoro::Task<std::optional<Aggiornamento>> Aggiornamenti::_scarica(QString url)
{
    QNetworkRequest req{QUrl(url)};
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    QNetworkReply *reply = rete().get(req);
    // The wait runs on the injectable clock: past it the request is aborted.
    auto scaduto = std::make_shared<bool>(false);
    QPointer<QNetworkReply> guardia = reply;
    // A file announced or arriving larger than the cap is dropped at once,
    // before it can fill the memory.
    auto troppoGrande = std::make_shared<bool>(false);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [guardia, troppoGrande](qint64 ricevuti, qint64 totale) {
                         // totale is -1 when the server announces no length, so the received count
                         // has to be checked as well.
                         if ((ricevuti > kMaxByte || totale > kMaxByte) && guardia && !*troppoGrande) {
                             *troppoGrande = true;
                             guardia->abort();
                         }
                     });
    const Clock::TimerId timer = Clock::instance().schedule(kTimeoutMs, [guardia, scaduto] {
        // The flag is set before abort(), which emits finished() at once and can resume the
        // coroutine that reads it.
        if (guardia && guardia->isRunning()) {
            *scaduto = true;
            guardia->abort();
        }
    });
    if (reply->isRunning())
        co_await reply;
    Clock::instance().cancel(timer);
    // Deletion waits for the event loop, so the reply can still be read below as long as no
    // further co_await is added.
    reply->deleteLater();

    // Both flags come before the status: an aborted reply may already carry a 200 from its
    // headers.
    if (*scaduto)
        throw TimeoutException(kTimeoutMs, QStringLiteral("file della versione"));
    if (*troppoGrande)
        throw PlatformException(QStringLiteral("http"), QStringLiteral("out-of-range"),
                                QStringLiteral("file della versione oltre %1 byte").arg(kMaxByte));
    const QVariant stato = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!stato.isValid())
        throw PlatformException(QStringLiteral("http"), QStringLiteral("unavailable"), reply->errorString());
    if (stato.toInt() != 200)
        co_return std::nullopt;

    // One byte beyond the cap is enough to tell: 65536 bytes pass, 65537 are refused.
    const QByteArray corpo = reply->read(kMaxByte + 1);
    if (corpo.size() > kMaxByte)
        throw PlatformException(QStringLiteral("http"), QStringLiteral("out-of-range"),
                                QStringLiteral("file della versione oltre %1 byte").arg(kMaxByte));
    QJsonParseError errore{};
    const QJsonDocument doc = QJsonDocument::fromJson(corpo, &errore);
    if (errore.error != QJsonParseError::NoError)
        throw PlatformException(QStringLiteral("json"), QStringLiteral("invalid-argument"), errore.errorString());
    if (!doc.isObject())
        co_return std::nullopt;
    const QJsonObject o = doc.object();

    const QString versione = testoAggiornamenti(o.value(QStringLiteral("versione"))).value_or(QString()).trimmed();
    if (versione.isEmpty())
        co_return std::nullopt;
    static const QRegularExpression forma(QStringLiteral("^[0-9A-Za-z.+-]{1,%1}$").arg(kMaxVersione));
    if (!forma.match(versione).hasMatch())
        throw PlatformException(QStringLiteral("json"), QStringLiteral("invalid-argument"),
                                QStringLiteral("versione in una forma non valida"));
    // Below 1 covers both the same version and an older one.
    if (confronta(versione, versioneCorrente()) < 1)
        co_return std::nullopt;

    const QJsonValue blocco = o.value(QStringLiteral("bloccoAttivo"));
    const QJsonValue importante = o.value(QStringLiteral("importante"));
    Aggiornamento a;
    a.versione = versione;
    a.note = accorcia(testoAggiornamenti(o.value(QStringLiteral("note"))).value_or(QString()), kMaxNote);
    a.url = testoAggiornamenti(o.value(QStringLiteral("url"))).value_or(BuildSettings::downloadPage());
    a.importante = importante.isBool() && importante.toBool();
    // The two flags fail in opposite directions: the text "false" still blocks, while the text
    // "true" does not make the update important.
    a.bloccoAttivo = !(blocco.isBool() && !blocco.toBool());
    co_return a;
}

QCoro::Task<void> Aggiornamenti::ignora(QString versione)
{
    // Overwrites the version dismissed before, so giaIgnorata answers false again for any later
    // one.
    Platform::preferences().setString(kIgnorato, versione);
    co_return;
}

QCoro::Task<bool> Aggiornamenti::giaIgnorata(QString versione)
{
    const auto salvata = Platform::preferences().getString(kIgnorato);
    co_return salvata &&*salvata == versione;
}

QUrl Aggiornamenti::linkDownload(const Aggiornamento &a)
{
    const QUrl url(a.url.trimmed(), QUrl::StrictMode);
    const QString schema = url.scheme().toLower();
    if (url.isValid() && (schema == QLatin1String("http") || schema == QLatin1String("https")) && !url.host().isEmpty())
        return url;
    return QUrl(BuildSettings::downloadPage());
}

QCoro::Task<void> Aggiornamenti::apriDownload(Aggiornamento a)
{
    try {
        co_await Platform::urlOpener().open(linkDownload(a), LaunchMode::ExternalApplication);
    } catch (const std::exception &e) {
        qCWarning(lcAccesso).noquote() << "[aggiornamenti] pagina di download non aperta:" << errorText(e);
    }
}
