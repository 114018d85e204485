#pragma once
// The backend's messages to the user, newest first (at most 100), with
// "Segna tutte lette". A click on an unread card marks it read; the live
// list then redraws it. On the desktop this list is the only place where
// such messages arrive, and the page says so.
#include "app_export.h"
#include "services/accesso/notifiche_service.h"

#include <QWidget>

class QVBoxLayout;

class VT_APP_EXPORT NotificheScreen : public QWidget {
    Q_OBJECT
public:
    explicit NotificheScreen(QWidget *parent = nullptr);

    // The items shown (tests); empty before the first list.
    const QList<NotificaItem> &voci() const { return m_voci; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    enum class Stato { attesa, vuoto, lista };
    void mostra(Stato stato);
    QWidget *_tile(const NotificaItem &n);

    QVBoxLayout *m_lista = nullptr;
    QList<NotificaItem> m_voci;
    bool m_pagina = false; // pushed on the navigator, not inside the shell
};
