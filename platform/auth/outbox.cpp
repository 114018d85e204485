/*
 * Turns e-mail messages into text and stores them as files; nothing here sends them.
 * Outbox::write() builds the headers, encodes the body and an optional attachment, and hands the
 * bytes to whole_file::write. The two remove methods find messages again by reading the headers
 * back from each .eml file, so the header names and the account digest must stay the same on both
 * sides. The object keeps only the folder path: what is in the outbox is known from the disk
 * alone.
 */
#include "outbox.h"

#include "../error.h"
#include "../whole_file.h"
#include "platform/log_categorie.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QLocale>

#include <sodium.h>

namespace {

// The header that ties a message to the account it was written for.
const QByteArray kAccountHeader = "X-Vantoro-Account";

QByteArray accountTag(const QString &uid)
{
    // The fixed prefix makes this differ from a plain SHA-256 of the uid. Changing the prefix or
    // the 32-digit length would stop removeMailsOf() from matching messages already on disk.
    return QCryptographicHash::hash(("vantoro-outbox/" + uid).toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
}

// The header of a .eml file (up to the first empty line), by lower-case name.
QHash<QByteArray, QByteArray> outboxHeader(const QString &file)
{
    QHash<QByteArray, QByteArray> out;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (int i = 0; i < 32 && !f.atEnd(); ++i) {
        const QByteArray line = f.readLine(4096).trimmed();
        if (line.isEmpty())
            break;
        // Only the first colon splits, so a value such as a time keeps its own colons. Lines
        // without a colon (-1) or starting with one (0) are skipped, and a repeated name keeps its
        // last value.
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            out.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    return out;
}

} // namespace

Outbox::Outbox(QString folder) : m_folder(std::move(folder)) {}

QByteArray Outbox::quotedPrintable(const QByteArray &utf8)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(utf8.size() + utf8.size() / 8);
    // Splitting gives one piece more than there are line breaks: "a\n" becomes "a" and "". Adding
    // CRLF only between pieces therefore keeps a final break and adds none that was not there.
    const QList<QByteArray> righe = utf8.split('\n');
    for (qsizetype r = 0; r < righe.size(); ++r) {
        QByteArray riga = righe[r];
        if (riga.endsWith('\r'))
            riga.chop(1);
        qsizetype colonna = 0;
        for (qsizetype i = 0; i < riga.size(); ++i) {
            const uchar c = uchar(riga[i]);
            const bool ultimo = i + 1 == riga.size();
            QByteArray pezzo;
            // Blanks at the end of a line would be lost in transit.
            if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !ultimo)) {
                pezzo = QByteArray(1, char(c));
            } else {
                // Each byte is escaped on its own, so "è" (bytes C3 A8) becomes "=C3=A8".
                pezzo = QByteArray(3, '=');
                pezzo[1] = hex[c >> 4];
                pezzo[2] = hex[c & 0x0f];
            }
            // A soft break keeps every line within 76 characters, "=" included.
            if (colonna + pezzo.size() > 75) {
                // With 72 columns used, a three-character escape still fits and leaves column 76
                // for the "="; with 73 the break comes first. An escape moves to the next line
                // whole, since a split one could not be decoded.
                out += "=\r\n";
                colonna = 0;
            }
            out += pezzo;
            colonna += pezzo.size();
        }
        if (r + 1 < righe.size())
            out += "\r\n";
    }
    return out;
}

QByteArray Outbox::encodeHeader(const QString &text)
{
    // Control characters count as not plain too, so a tab also leads to the encoded form. Empty
    // text passes through as it is.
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
    // The eight hex digits go into the Message-ID, the MIME boundary and the file name, so two
    // messages of the same millisecond still get different names.
    randombytes_buf(rnd, sizeof rnd);
    const QString tag = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(rnd), sizeof rnd).toHex());

    QByteArray eml;
    eml += "From: Vantoro <noreply@vantoro.local>\r\n";
    eml += "To: " + oneLine(mail.to).toUtf8() + "\r\n";
    eml += "Subject: " + encodeHeader(oneLine(mail.subject)) + "\r\n";
    // Minutes east of UTC. The sign is written apart from the absolute value, so -210 gives
    // "-0330" and 120 gives "+0200".
    const int offset = now.offsetFromUtc() / 60;
    // The C locale keeps day and month names in English, as mail dates require, whatever the
    // user's language.
    eml += "Date: " + QLocale::c().toString(now, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss ")).toLatin1() +
           QString::asprintf("%c%02d%02d", offset < 0 ? '-' : '+', qAbs(offset) / 60, qAbs(offset) % 60).toLatin1() +
           "\r\n";
    eml += "Message-ID: <" + now.toString(QStringLiteral("yyyyMMddHHmmsszzz")).toLatin1() + '.' + tag.toLatin1() +
           "@vantoro.local>\r\n";
    // A message without an account gets no tag, so only removeMailsTo() can find it.
    if (!mail.account.isEmpty())
        eml += kAccountHeader + ": " + accountTag(mail.account) + "\r\n";
    eml += "MIME-Version: 1.0\r\n";
    QString body = mail.body;
    // CRLF is folded to LF first; replacing LF directly would turn an existing "\r\n" into
    // "\r\r\n".
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    if (mail.attachmentName.isEmpty()) {
        // Quoted-printable: a long link would otherwise pass the 998-byte line limit of mail.
        eml += "Content-Type: text/plain; charset=UTF-8\r\n";
        eml += "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
        eml += quotedPrintable(body.toUtf8());
    } else {
        // "=_" cannot occur in quoted-printable or base64 text, so neither part can contain the
        // boundary by chance.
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
        eml += "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
        // The extra CRLF belongs to the boundary that follows, not to the body.
        eml += quotedPrintable(body.toUtf8()) + "\r\n";
        eml += "--" + boundary + "\r\n";
        eml += "Content-Type: " + tipo.toLatin1() + "; name=\"" + encodeHeader(nome) + "\"\r\n";
        eml += "Content-Disposition: attachment; filename=\"" + encodeHeader(nome) + "\"\r\n";
        eml += "Content-Transfer-Encoding: base64\r\n\r\n";
        // An attachment of 100 bytes gives 136 base64 characters, written as lines of 76 and 60.
        const QByteArray b64 = mail.attachment.toBase64();
        for (qsizetype i = 0; i < b64.size(); i += 76)
            eml += b64.mid(i, 76) + "\r\n";
        eml += "--" + boundary + "--\r\n";
    }

    QDir().mkpath(m_folder);
    const QString name =
        QStringLiteral("%1-%2-%3.eml").arg(now.toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")), mail.kind, tag);
    const QString path = QDir(m_folder).filePath(name);
    try {
        whole_file::write(path, eml);
    } catch (const whole_file::Failure &f) {
        qCWarning(lcAuth).noquote() << "[outbox] email non scritta:" << f.detail;
        // A full disk has its own code so the user can be told what to do. The technical detail
        // goes to the log only.
        if (f.diskFull)
            throw PlatformException(QStringLiteral("firebase_auth"), QStringLiteral("resource-exhausted"),
                                    QStringLiteral("Spazio su disco esaurito: l'email non è stata preparata."));
        throw PlatformException(QStringLiteral("firebase_auth"), QStringLiteral("internal-error"),
                                QStringLiteral("Non sono riuscito a preparare l'email. Riprova."));
    }
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return path;
}

int Outbox::removeMailsTo(const QString &address) const
{
    const QString wanted = address.trimmed().toLower();
    // Without this stop, a blank address would equal the missing "to" value of a file with no
    // readable header, and that file would be deleted.
    if (wanted.isEmpty())
        return 0;
    const QDir dir(m_folder);
    int removed = 0;
    for (const QString &name : dir.entryList({QStringLiteral("*.eml")}, QDir::Files)) {
        const QString to = QString::fromUtf8(outboxHeader(dir.filePath(name)).value("to")).toLower();
        // Only files really deleted are counted; one that cannot be removed stays and the loop
        // goes on.
        if (to == wanted && QFile::remove(dir.filePath(name)))
            ++removed;
    }
    return removed;
}

int Outbox::removeMailsOf(const QString &uid) const
{
    if (uid.isEmpty())
        return 0;
    const QByteArray wanted = accountTag(uid);
    const QDir dir(m_folder);
    int removed = 0;
    for (const QString &name : dir.entryList({QStringLiteral("*.eml")}, QDir::Files)) {
        // outboxHeader() stores names in lower case, so the constant has to be lowered for the
        // lookup.
        if (outboxHeader(dir.filePath(name)).value(kAccountHeader.toLower()) == wanted &&
            QFile::remove(dir.filePath(name)))
            ++removed;
    }
    return removed;
}
