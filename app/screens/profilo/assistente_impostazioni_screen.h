#pragma once
// "Assistente fiscale": the chat-completions service the AI tax assistant
// asks on this computer. The address and the model are written to the data
// folder (readable by its owner only), the key to the system keychain; the
// key is never shown again, only whether one is kept.
#include "app_export.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class VtBusyButton;

class VT_APP_EXPORT AssistenteImpostazioniScreen : public QWidget {
    Q_OBJECT
public:
    // dataDir: the data folder (the app's own when empty).
    explicit AssistenteImpostazioniScreen(QString dataDir = {}, QWidget *parent = nullptr);

    QCoro::Task<void> _carica();
    QCoro::Task<void> _salva();
    QCoro::Task<void> _rimuoviChiave();

private:
    void mostraChiave(bool salvata, bool nelFile);

    QString m_dataDir;
    bool m_occupato = false;
    QLineEdit *m_url = nullptr;
    QLineEdit *m_modello = nullptr;
    QLineEdit *m_chiave = nullptr;
    QLabel *m_statoChiave = nullptr;
    QLabel *m_avviso = nullptr;
    QPushButton *m_rimuovi = nullptr;
    VtBusyButton *m_salva = nullptr;
};
