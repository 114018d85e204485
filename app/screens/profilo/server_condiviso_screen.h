#pragma once
// "Server condiviso": where this data folder keeps its books. Either the
// data of this computer, or a shared server several desktops work on
// (host, port, database, the server's CA certificate, the sign-up key the
// administrator hands out). Saving writes server.ini in the data folder
// (the certificate is copied beside it, the key goes to the system
// keychain) and starts Vantoro again on the chosen data.
#include "app_export.h"
#include "platform/testable.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class VtBusyButton;

class VT_APP_EXPORT ServerCondivisoScreen : public QWidget {
    Q_OBJECT
public:
    struct Modulo {
        QString host;
        QString porta;
        QString database;
        QString certificato; // the chosen file's name; empty: none chosen
        QByteArray certificatoPem;
        bool certificatoSalvato = false; // one is already in the data folder
        QString chiave;
        bool chiaveSalvata = false; // this server's key is already kept
    };

    // dataDir: the data folder (the app's own when empty).
    explicit ServerCondivisoScreen(QString dataDir = {}, QWidget *parent = nullptr);

    QCoro::Task<void> _scegliCertificato();
    // Writes the server's settings and restarts; nothing when a field is wrong.
    QCoro::Task<void> _salva();
    // Back to the data of this computer, then restarts.
    void _usaDatiLocali();

signals:
    // The settings are written: the program starts again on them.
    void riavvio();

private:
    VT_TESTABLE(ServerCondivisoCollegamentoTest);
    // The message of each wrong field, by field ("host", "porta",
    // "database", "certificato", "chiave"); empty when the form can be saved.
    static QMap<QString, QString> _valida(const Modulo &m);
    VT_TESTABLE(ServerCondivisoScreenTest);
    bool sulServer() const { return m_sulServer; }
    Modulo modulo() const;
    void mostraErrori(const QMap<QString, QString> &errori);
    void riavvia();

    QString m_dataDir;
    bool m_sulServer = false;
    QLineEdit *m_host = nullptr;
    QLineEdit *m_porta = nullptr;
    QLineEdit *m_database = nullptr;
    QLineEdit *m_certificato = nullptr;
    QLineEdit *m_chiave = nullptr;
    QByteArray m_pem;
    QString m_nomePem;
    bool m_pemSalvato = false;
    QString m_serverSalvato; // host:port/database already configured
    QString m_hostSalvato;   // its host, whose key is kept
    QMap<QString, QLabel *> m_errori;
    QLabel *m_avviso = nullptr;
    VtBusyButton *m_salva = nullptr;
    bool m_salvando = false;
};
