#include "outbox.h"

#include "../error.h"

#include <QDir>
#include <QLocale>
#include <QSaveFile>

#include <sodium.h>

Outbox::Outbox(QString folder) : m_folder(std::move(folder)) {}

QByteArray Outbox::encodeHeader(const QString &text)
{
    bool ascii = true;
    for (QChar c : text)
        ascii = ascii && c.unicode() >= 0x20 && c.unicode() < 0x7f;
    if (ascii)
        return text.toLatin1();
    return "=?UTF-8?B?" + text.toUtf8().toBase64() + "?=";
}

QString Outbox::write(const OutgoingMail &mail, const QDateTime &now) const
{
    // Header values come from validated addresses and our own texts; line
    // breaks are dropped all the same so nothing can add a header.
    const auto oneLine = [](QString s) { return s.remove(QLatin1Char('\r')).remove(QLatin1Char('\n')); };
    unsigned char rnd[4];
    randombytes_buf(rnd, sizeof rnd);
    const QString tag = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(rnd), sizeof rnd).toHex());

    QByteArray eml;
    eml += "From: Vantoro <noreply@vantoro.local>\r\n";
    eml += "To: " + oneLine(mail.to).toUtf8() + "\r\n";
    eml += "Subject: " + encodeHeader(oneLine(mail.subject)) + "\r\n";
    const int offset = now.offsetFromUtc() / 60;
    eml += "Date: " + QLocale::c().toString(now, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss ")).toLatin1() +
           QString::asprintf("%c%02d%02d", offset < 0 ? '-' : '+', qAbs(offset) / 60, qAbs(offset) % 60).toLatin1() +
           "\r\n";
    eml += "Message-ID: <" + now.toString(QStringLiteral("yyyyMMddHHmmsszzz")).toLatin1() + '.' + tag.toLatin1() +
           "@vantoro.local>\r\n";
    eml += "MIME-Version: 1.0\r\n";
    QString body = mail.body;
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    if (mail.attachmentName.isEmpty()) {
        eml += "Content-Type: text/plain; charset=UTF-8\r\n";
        eml += "Content-Transfer-Encoding: 8bit\r\n\r\n";
        eml += body.toUtf8();
    } else {
        const QByteArray boundary = "=_vantoro_" + tag.toLatin1();
        // The name and type come from the caller: quotes, line breaks and
        // folders are dropped so they stay one parameter.
        QString nome = oneLine(mail.attachmentName);
        nome.remove(QLatin1Char('"')).remove(QLatin1Char('/')).remove(QLatin1Char('\\'));
        QString tipo = oneLine(mail.attachmentType);
        tipo.remove(QLatin1Char('"')).remove(QLatin1Char(';'));
        if (tipo.isEmpty())
            tipo = QStringLiteral("application/octet-stream");
        eml += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
        eml += "--" + boundary + "\r\n";
        eml += "Content-Type: text/plain; charset=UTF-8\r\n";
        eml += "Content-Transfer-Encoding: 8bit\r\n\r\n";
        eml += body.toUtf8() + "\r\n";
        eml += "--" + boundary + "\r\n";
        eml += "Content-Type: " + tipo.toLatin1() + "; name=\"" + encodeHeader(nome) + "\"\r\n";
        eml += "Content-Disposition: attachment; filename=\"" + encodeHeader(nome) + "\"\r\n";
        eml += "Content-Transfer-Encoding: base64\r\n\r\n";
        const QByteArray b64 = mail.attachment.toBase64();
        for (qsizetype i = 0; i < b64.size(); i += 76)
            eml += b64.mid(i, 76) + "\r\n";
        eml += "--" + boundary + "--\r\n";
    }

    QDir().mkpath(m_folder);
    const QString name = QStringLiteral("%1-%2-%3.eml")
                             .arg(now.toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")), mail.kind, tag);
    const QString path = QDir(m_folder).filePath(name);
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(eml) != eml.size() || !f.commit())
        throw PlatformException(QStringLiteral("firebase_auth"), QStringLiteral("internal-error"),
                                QStringLiteral("Email non scritta nella cartella outbox: %1").arg(f.errorString()));
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return path;
}
