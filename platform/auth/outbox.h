#pragma once
// Outgoing e-mails of the embedded engines: one .eml file (RFC 5322,
// UTF-8 text) per message in the outbox folder of the data folder.
#include "../platform_export.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

struct OutgoingMail {
    QString to;
    QString subject;
    QString body;
    QString kind; // a short word for the file name ("verifica", "reimposta")
    // One optional attachment (a multipart/mixed message when set).
    QByteArray attachment{};
    QString attachmentName{}; // plain file name, no folder
    QString attachmentType{}; // MIME type
    // The account it is written for (a courtesy e-mail to a customer): its
    // deletion removes the message. Written as a digest, never the uid.
    QString account{};
};

class VT_PLATFORM_EXPORT Outbox {
public:
    explicit Outbox(QString folder);
    const QString &folder() const { return m_folder; }
    // Returns the file written; throws PlatformException "firebase_auth/internal-error".
    QString write(const OutgoingMail &mail, const QDateTime &now) const;

    // Deletes every message addressed to address (compared without case);
    // answers how many went.
    int removeMailsTo(const QString &address) const;
    // Deletes every message written for the account; answers how many went.
    int removeMailsOf(const QString &uid) const;

    // Quoted-printable (RFC 2045) of UTF-8 text with CRLF line breaks: no
    // line longer than 76 characters, whatever the text holds.
    static QByteArray quotedPrintable(const QByteArray &utf8);

    // The RFC 2047 form of a header text that is not plain ASCII.
    static QByteArray encodeHeader(const QString &text);

private:
    QString m_folder;
};
