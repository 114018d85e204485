#pragma once
// The date picker: a dialog with an Italian calendar limited to a first and
// a last selectable date, a field to type the date as dd/MM/yyyy, and the
// buttons "Annulla" and "OK". Answers the chosen date, or none when
// cancelled or dismissed. The initial date is brought within the limits.
#include "app_export.h"
#include "widgets/vt_dialog.h"

#include <QDate>

#include <optional>

class QCalendarWidget;
class QLineEdit;
class QLabel;

class VT_APP_EXPORT VtDatePicker : public VtDialog {
    Q_OBJECT
public:
    VtDatePicker(QWidget *contesto, QDate iniziale, QDate primo, QDate ultimo, const QString &aiuto = {},
                 const QString &etichettaCampo = {});

    QCalendarWidget *calendario() const { return m_calendario; }
    QDate data() const;
    void setData(QDate data);

protected:
    bool eventFilter(QObject *oggetto, QEvent *evento) override;

private:
    void aggiornaIntestazione();
    void mostraNelCampo(QDate data);
    void conferma();
    void mostraErrore(const QString &testo);

    QCalendarWidget *m_calendario;
    QLineEdit *m_campo;
    QLabel *m_intestazione;
    QLabel *m_errore;
    bool m_digitazioneDalCalendario = false;
};

// Opens the picker and waits for the date.
VT_APP_EXPORT QCoro::Task<std::optional<QDate>> vtScegliData(QWidget *contesto, QDate iniziale, QDate primo,
                                                             QDate ultimo, QString aiuto = {},
                                                             QString etichettaCampo = {});
