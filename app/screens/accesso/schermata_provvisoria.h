#pragma once
// The plain page that stands in for a screen still to come: the screen's
// title, a short note and, when given, the action the real screen would
// offer (a list's main button, a wizard's finishing action). It is built
// only by the table in schermate.cpp.
#include "app_export.h"

#include <QString>
#include <QWidget>

#include <functional>

class VT_APP_EXPORT SchermataProvvisoria : public QWidget {
    Q_OBJECT
public:
    struct Azione {
        QString etichetta;
        QString icona;
        std::function<void()> onTap;
    };

    // schermata: the name of the screen it stands for ("DashboardScreen").
    SchermataProvvisoria(QString schermata, const QString &titolo, const QString &sottotitolo = {},
                         std::optional<Azione> azione = std::nullopt, QWidget *parent = nullptr);

    QString schermata() const { return m_schermata; }
    QString titolo() const { return m_titolo; }

private:
    QString m_schermata;
    QString m_titolo;
};
