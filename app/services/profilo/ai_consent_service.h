#pragma once
// The user's consent to having documents and questions processed by the
// backend's AI services, asked once per machine and kept in the keychain
// ("vt_ai_consent" = "1"; absent otherwise), or in the preferences where no
// keychain can be reached (it is no secret). It belongs to the machine, not
// to the account.
//
// Before an upload that needs it:
//
//     QPointer self(this);
//     const bool ok = co_await AiConsentService::instance().assicuraConsenso(this);
//     if (!ok || !self) co_return;   // refused: stop quietly, no message
//
// The dialog (object name "consensoAiDialog") cannot be dismissed by a tap
// outside it; its buttons are "consensoAiAnnulla", "consensoAiAccetto" and
// "consensoAiPrivacy" (opens the privacy page, leaves the dialog open).
#include "app_export.h"
#include "platform/testable.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class VT_APP_EXPORT AiConsentService {
public:
    static inline const QString kConsenso = QStringLiteral("vt_ai_consent");

    static AiConsentService &instance();

    // The consent is stored; a keychain error counts as no consent.
    QCoro::Task<bool> giaConcesso();
    // The host of the AI service the assistant's questions go to: the one
    // set on this computer in Profilo › "Assistente fiscale" (address, model
    // and key all set); none when none is set, and then nothing is sent.
    QCoro::Task<std::optional<QString>> servizioConfigurato();
    // Before the assistant sends a question: false at once, asking nothing,
    // when no service is set (nothing would be sent); true when the consent
    // is stored or has just been given in the dialog, which names the
    // service's host, shown over contesto's window; false when refused, or
    // when contesto is gone before the dialog could open. A failed write
    // after acceptance still answers true (the dialog comes back next time).
    QCoro::Task<bool> assicuraConsenso(QObject *contesto);
    // Before a document goes to the backend's reading callables: true at
    // once, asking nothing, when the backend reads it on this computer
    // (nothing leaves it); otherwise the dialog, naming the backend's
    // reading service.
    QCoro::Task<bool> assicuraConsensoPerDocumento(QObject *contesto);
    // Deletes the stored consent; a keychain error reaches the caller.
    QCoro::Task<void> revoca();

    // Asks the user over contesto's window whether the data may go to
    // destinatario (the assistant service's host; empty: a document for the
    // server's reading service): true when accepted. The screens set the
    // dialog when their library loads (contesto is then the screen that
    // asks); without one nothing is granted.
    using Richiesta = std::function<QCoro::Task<bool>(QPointer<QObject> contesto, QString destinatario)>;
    void setRichiesta(Richiesta richiesta);
    // Where servizioConfigurato looks (tests); none reads the settings of
    // this computer again.
    using Servizio = std::function<QCoro::Task<std::optional<QString>>()>;

private:
    VT_TESTABLE(AccountProfiloTest);
    VT_TESTABLE(AiConsentTest);
    VT_TESTABLE(AssistenteTest);
    void setServizio(Servizio servizio);
    AiConsentService() = default;
    QCoro::Task<bool> _assicura(QPointer<QObject> schermo, QString destinatario);
    Richiesta m_richiesta;
    Servizio m_servizio;
};
