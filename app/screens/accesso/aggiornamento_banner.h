#pragma once
// The strip at the top of the shell's content that announces a newer
// version: orange and without a close button when the update is important,
// blue-violet otherwise, where the close button hides it until the next
// version. It checks once, when created, and takes no room while there is
// nothing to show. It never looks at whether the update is blocking.
#include "app_export.h"
#include "platform/testable.h"
#include "services/accesso/aggiornamenti.h"

#include <QWidget>

#include <optional>

class VT_APP_EXPORT AggiornamentoBanner : public QWidget {
    Q_OBJECT
public:
    explicit AggiornamentoBanner(QWidget *parent = nullptr);

    const std::optional<Aggiornamento> &aggiornamento() const { return m_aggiornamento; }
    QColor colore() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    VT_TESTABLE(AggiornamentiTest);
    bool controllato() const { return m_controllato; }
    QCoro::Task<void> _controlla();
    QCoro::Task<void> _ignora();
    void ricostruisci();

    std::optional<Aggiornamento> m_aggiornamento;
    bool m_controllato = false;
};
