#pragma once
// The frame of a signed-in user's work: a fixed sidebar (brand, account
// header, the 20 destinations in their groups, the footer with the
// account, sign-out and the Fatture in Cloud reconnection) and the content
// column (the update banner over the chosen destination's page). The shell
// keeps only the chosen index: each page loads its own data and is built
// anew whenever another entry is chosen.
#include "app_export.h"
#include "platform/stream.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class AggiornamentoBanner;
class QAbstractButton;
class QVBoxLayout;

class VT_APP_EXPORT HomeShellDesktop : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLarghezzaSidebar = 248;

    struct Dest {
        QString icon;
        QString label;
        QString group; // empty: no group
        std::function<QWidget *(QWidget *context)> builder;
    };
    // The 20 destinations, in the sidebar's order; built once for the process.
    static const QList<Dest> &_dests();

    explicit HomeShellDesktop(QWidget *parent = nullptr);
    ~HomeShellDesktop() override;

    int selected() const { return m_selected; }
    // The page of the chosen destination.
    QWidget *pagina() const { return m_pagina; }
    // A click on entry i.
    void seleziona(int i);
    QAbstractButton *voce(int i) const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *_sidebar();
    QAbstractButton *_voce(int i);
    QWidget *_footer();
    // The footer's avatar letter and e-mail, read anew from the signed-in user.
    void aggiornaAccount();
    QCoro::Task<void> _esci();
    QCoro::Task<void> _riconnettiFic();
    void mostraPagina();

    int m_selected = 0;
    QList<QAbstractButton *> m_voci;
    QVBoxLayout *m_contenuto = nullptr;
    AggiornamentoBanner *m_banner = nullptr;
    QPointer<QWidget> m_collegamento;
    QWidget *m_pagina = nullptr;
    QWidget *m_avatar = nullptr;
    QWidget *m_email = nullptr;
    bool m_primoFotogramma = true;
    StreamSubscription m_ascoltoUtente;
};

// Runs the synchronisation of received invoices with its messages in the
// window of context: a 30 s "in corso" snack bar, then the outcome (8 s
// when everything the intermediary returned was discarded, else 3 s) or
// the failure.
VT_APP_EXPORT QCoro::Task<void> _sincronizzaPassive(QPointer<QWidget> context);
