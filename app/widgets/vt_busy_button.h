#pragma once
// A push button that, while busy, is disabled and shows a small spinner in
// place of its text (or of its icon).
#include "app_export.h"

#include <QPushButton>

class VtSpinner;

class VT_APP_EXPORT VtBusyButton : public QPushButton {
    Q_OBJECT
public:
    enum class Spinner { alPostoDelTesto, alPostoDellIcona };

    explicit VtBusyButton(const QString &testo, QWidget *parent = nullptr, Spinner modo = Spinner::alPostoDelTesto);

    bool busy() const { return m_busy; }
    void setBusy(bool busy);
    // The text to show while busy (kept when empty; only with the icon mode).
    void setTestoOccupato(const QString &testo) { m_testoOccupato = testo; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void posizionaSpinner();

    Spinner m_modo;
    VtSpinner *m_spinner;
    bool m_busy = false;
    QString m_testo;
    QString m_testoOccupato;
    QIcon m_icona;
};
