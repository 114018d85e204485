#pragma once
// Sign-in and registration. The start-up gate shows it (no parameters)
// whenever nobody is signed in; it never navigates by itself: a successful
// sign-in changes the authentication state and the gate replaces it.
//
// E-mail and password sign-in (which also sets up the biometric quick login
// on a machine with biometrics), registration, Google sign-in, the
// password-reset request and, where it was set up, the biometric quick
// login. Authentication errors show in the red line under the fields;
// biometric and reset outcomes as snack bars.
//
// Object names: fields "loginNome", "loginEmail", "loginPassword"; the
// error line "loginErrore"; buttons "loginAccedi" (main, VtBusyButton),
// "loginGoogle", "loginPasswordDimenticata", "loginCambiaModo",
// "loginBiometria"; the reset dialog "loginResetDialog" with the field
// "loginResetEmail" and the buttons "loginResetAnnulla", "loginResetInvia".
#include "app_export.h"
#include "auth/auth_user.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSpacerItem;
class QVBoxLayout;
class VtBusyButton;

class VT_APP_EXPORT LoginScreen : public QWidget {
    Q_OBJECT
public:
    explicit LoginScreen(QWidget *parent = nullptr);
    ~LoginScreen() override;

protected:
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    QCoro::Task<void> _submit();
    // The message for an error's text (its first key found, in table order).
    static QString _msg(const QString &testoErrore);
    QCoro::Task<void> _forgotPassword();
    QCoro::Task<void> _bioLogin();
    QWidget *_socialBlock();
    QCoro::Task<void> _social(std::function<QCoro::Task<UserCredential>()> accesso);

    // Sets up the quick login after an e-mail sign-in, where biometrics
    // exist; a failure only leaves it unset.
    static QCoro::Task<void> _ricordaCredenziali(QString email, QString password);
    QCoro::Task<void> _leggiBio();
    void _cambiaModo();
    // Brings the widgets in line with the state.
    void _aggiorna();
    // Places the column in the middle of the window, the error line left out.
    void _centra();

    // State.
    bool registrazione = false;
    bool busy = false;
    bool bioAttivo = false;
    std::optional<QString> errore;
    QLineEdit *nome = nullptr;
    QLineEdit *email = nullptr;
    QLineEdit *password = nullptr;

    QWidget *m_colonna = nullptr;
    QScrollArea *m_scorri = nullptr;
    QVBoxLayout *m_pagina = nullptr;
    QSpacerItem *m_sopra = nullptr;
    QLabel *m_errore = nullptr;
    VtBusyButton *m_principale = nullptr;
    QPushButton *m_google = nullptr;
    QPushButton *m_dimenticata = nullptr;
    QPushButton *m_modo = nullptr;
    QPushButton *m_bio = nullptr;
};
