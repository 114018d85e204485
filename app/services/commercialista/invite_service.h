#pragma once
// The link with the accountant through the backend: minting an invitation
// (the client), claiming it (the accountant), removing the link (either
// side). The backend alone changes the link fields of the two user
// documents; this service only calls it and words its errors in Italian.
#include "app_export.h"
#include "platform/testable.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <optional>
#include <string>

struct VT_APP_EXPORT InviteResult {
    QString token;         // the invitation code
    QString universalLink; // the invitation's web link
};

struct VT_APP_EXPORT ClaimResult {
    QString partnerUid;  // the client who invited
    QString partnerName; // "Commercialista" when the backend gives none
    QString dmId;        // the new thread
};

// A failure of a claim or a removal, with the sentence to show.
class VT_APP_EXPORT InviteException : public std::exception {
public:
    explicit InviteException(QString messaggio);
    const QString &messaggio() const { return m_messaggio; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    QString m_messaggio;
    std::string m_what;
};

class VT_APP_EXPORT InviteService {
public:
    static InviteService &instance();

    // Values sent as given (the caller trims them); failures reach the
    // caller unchanged, as does a result lacking token, universalLink or
    // deepLink as texts.
    QCoro::Task<InviteResult> mintInvite(QString email, QString nome, std::optional<QString> telefono) const;
    // The code is taken from what was typed or pasted (estraiToken); an
    // empty one throws InviteException without calling the backend. Every
    // failure throws InviteException with _messaggioErrore's sentence.
    QCoro::Task<ClaimResult> claimInvite(QString digitato) const;
    // Nothing: the client removes the accountant; a client's uid: the
    // accountant removes that client. True when the backend answers
    // rimosso true. Failures throw InviteException (_messaggioRevoca).
    QCoro::Task<bool> rimuoviCommercialista(std::optional<QString> clienteUid) const;

    // The code in a pasted code or link: the last non-blank path piece,
    // without query or fragment, trimmed.
    static QString estraiToken(const QString &testo);
    // The sentence of a failed removal, for the accountant's page.
    static QString messaggioRevoca(const QString &codice, const QString &dettaglio)
    {
        return _messaggioRevoca(codice, dettaglio);
    }

private:
    VT_TESTABLE(InvitiTest);
    static QString _messaggioRevoca(const QString &codice, const QString &dettaglio);
    // The sentences for a failure's code ("" when the failure has none) and
    // its text. A deadline-exceeded that is the client's own time-out
    // (its text holds "TimeoutException") reads as a slow connection.
    static QString _messaggioErrore(const QString &codice, const QString &dettaglio);
    InviteService() = default;
};
