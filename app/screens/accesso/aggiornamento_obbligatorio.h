#pragma once
// The blocking update screen: replaces every screen of a signed-in user
// and offers only the download. It has no way out: it stays until the
// program is closed.
#include "app_export.h"
#include "services/accesso/aggiornamenti.h"

#include <QWidget>

class VT_APP_EXPORT AggiornamentoObbligatorio : public QWidget {
    Q_OBJECT
public:
    explicit AggiornamentoObbligatorio(Aggiornamento aggiornamento, QWidget *parent = nullptr);

    const Aggiornamento &aggiornamento() const { return m_aggiornamento; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QCoro::Task<void> _apri();

    Aggiornamento m_aggiornamento;
};
