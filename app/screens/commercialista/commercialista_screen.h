#pragma once
// The accountant page, opened from the profile: a live view of the
// signed-in user's document that shows, by the link fields the backend
// writes there,
// - a linked client: the chat with the accountant and its removal bar;
// - an accountant with one client: the chat with that client and its bar;
// - an accountant with more: the client list (two panes when wide);
// - anyone else: the invitation page (invite an accountant, accept an
//   invitation as accountant, the client's closed collaborations).
// The page writes nothing to the document; it follows it as it changes.
#include "app_export.h"
#include "platform/testable.h"
#include "services/commercialista/invite_service.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QWidget>

class QVBoxLayout;

class VT_APP_EXPORT CommercialistaScreen : public QWidget {
    Q_OBJECT
public:
    struct ClienteAbbinato {
        QString uid;
        QString name;
        QString dmId;
        bool operator==(const ClienteAbbinato &) const = default;
    };
    struct ChatArchiviata {
        QString uid;
        QString name;
        QString dmId;
        bool operator==(const ChatArchiviata &) const = default;
    };
    enum class Vista { chatConCommercialista, chatConCliente, elencoClienti, invito };
    // What the document asks the page to show.
    struct Scelta {
        Vista vista = Vista::invito;
        QString dmId;
        QString partnerUid;
        QString partnerName;
        QList<ClienteAbbinato> clienti;
        QList<ChatArchiviata> archivio;
    };

    explicit CommercialistaScreen(QWidget *parent = nullptr);

    // The linked clients of an accountant's document, by lower-cased name;
    // entries without a dmId text are skipped, a missing name is "Cliente".
    static QList<ClienteAbbinato> _clientiAbbinati(const QVariantMap &doc);
    // The closed collaborations, last stored first; entries without dmId or
    // uid are skipped, a missing name is "Commercialista".
    static QList<ChatArchiviata> _chatArchiviate(const QVariantMap &doc);
    static Scelta scegli(const QVariantMap &doc);

    // The removal's confirmation: true only for "Rimuovi".
    static QCoro::Task<bool> _confermaRimozione(QPointer<QWidget> contesto, bool iAmClient, QString nome);
    // The text shared with the accountant (the invitation's view).
    static QString testoInvito(const InviteResult &invito) { return _testoInvito(invito); }

    Vista vista() const { return m_scelta.vista; }

private:
    VT_TESTABLE(PaginaCommercialistaTest);
    static QString _testoInvito(const InviteResult &invito);
    void applica(const QVariantMap &doc);

    QVBoxLayout *m_layout = nullptr;
    QWidget *m_vista = nullptr;
    Scelta m_scelta;
    bool m_primaVolta = true;
};
