#pragma once
// The AI tax assistant's chat: the conversation (greeting first), four
// suggested questions while only the greeting is there, and the question
// field. Each question goes to AssistenteService::chiedi with the context
// map the dashboard handed over, after the AI consent. Nothing is stored:
// closing the page drops the conversation.
#include "app_export.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QVariantMap>
#include <QWidget>

class BottoneInvio;
class CampoComposizione;
class QScrollArea;
class QVBoxLayout;
class VtAnimazione;

class VT_APP_EXPORT AssistenteScreen : public QWidget {
    Q_OBJECT
public:
    // One message of the conversation.
    struct Msg {
        QString testo;
        bool fromUser = false;
    };

    static const QString kSaluto;
    static const QStringList kSuggerimenti;

    explicit AssistenteScreen(QVariantMap contesto, QWidget *parent = nullptr);

    const QList<Msg> &messaggi() const { return m_msgs; }
    bool inAttesa() const { return m_attesa; }
    // Asks testo (the field's text or a chip's); see _invia.
    QCoro::Task<void> chiedi(QString testo) { return _invia(std::move(testo)); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QCoro::Task<void> _invia(QString testo);
    void aggiorna();
    void scorriInFondo();
    int larghezzaBolla() const;

    QVariantMap m_contesto;
    QList<Msg> m_msgs;
    bool m_attesa = false;

    QScrollArea *m_scorri = nullptr;
    QVBoxLayout *m_lista = nullptr;
    QWidget *m_suggerimenti = nullptr;
    CampoComposizione *m_campo = nullptr;
    BottoneInvio *m_invia = nullptr;
    VtAnimazione *m_animazione = nullptr;
};
