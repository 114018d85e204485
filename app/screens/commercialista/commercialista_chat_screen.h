#pragma once
// One chat thread between a client and the accountant: the other party's
// header, the newest messages (newest at the bottom) and the composer. It
// has no page frame of its own: the accountant page embeds it or pushes it
// in a VtPage. Opening it marks the newest messages read. A closed
// collaboration opens read-only: the thread is kept for the client, who can
// no longer write in it.
#include "app_export.h"
#include "models/dm_message.h"
#include "platform/testable.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QWidget>

class BottoneInvio;
class CampoComposizione;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

class VT_APP_EXPORT CommercialistaChatScreen : public QWidget {
    Q_OBJECT
public:
    // The other party's role, named under their name in the header.
    enum class Interlocutore { commercialista, cliente };

    CommercialistaChatScreen(QString dmId, QString partnerUid, QString partnerName, Interlocutore interlocutore,
                             bool soloLettura = false, QWidget *parent = nullptr);

    // "il tuo commercialista" or "il tuo cliente".
    static QString ruoloDi(Interlocutore interlocutore);

    const QString &dmId() const { return m_dmId; }
    const QString &partnerName() const { return m_partnerName; }
    // The messages on screen, newest first.
    const QList<DmMessage> &messaggi() const { return m_messaggi; }

    // The composer's action (the send button and Enter).
    QCoro::Task<void> invia();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    VT_TESTABLE(PaginaCommercialistaTest);
    bool invioInCorso() const { return m_invio; }
    void mostraMessaggi();
    void scorriInFondo();
    int larghezzaBolla() const;

    QString m_dmId;
    QString m_partnerUid;
    QString m_partnerName;
    bool m_invio = false;
    QList<DmMessage> m_messaggi;

    QStackedWidget *m_area = nullptr;
    QLabel *m_inizio = nullptr;
    QScrollArea *m_scorri = nullptr;
    QVBoxLayout *m_lista = nullptr;
    CampoComposizione *m_campo = nullptr;
    BottoneInvio *m_invia = nullptr;
};
