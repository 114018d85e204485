#pragma once
// Dialogs of the theme: a violet card (corners 22, glass border, a deep
// shadow) with a title (18, w800), a content (text 13.5 in textDim, line
// height about 1.45, or any widget) and a row of actions at the bottom right.
// Awaitable: `QVariant v = co_await dialog->run();`.
#include "app_export.h"
#include "widgets/vt_modal.h"
#include "widgets/vt_ui.h"

#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

class VT_APP_EXPORT VtDialog : public VtModal {
    Q_OBJECT
public:
    explicit VtDialog(QWidget *contesto, const QString &titolo = {}, QWidget *contenuto = nullptr);

    void setTitolo(const QString &titolo);
    void setTesto(const QString &testo);
    void setContenuto(QWidget *contenuto);
    QWidget *contenuto() const { return m_contenuto; }

    // An action that closes the dialog with valore.
    QPushButton *aggiungiAzione(const QString &etichetta, const QVariant &valore,
                                VtStileBottone stile = VtStileBottone::testo, const QString &nome = {});
    // An action that runs azione (which closes the dialog when it wants to,
    // with done()).
    QPushButton *aggiungiAzione(const QString &etichetta, std::function<void()> azione,
                                VtStileBottone stile = VtStileBottone::testo, const QString &nome = {});

private:
    QPushButton *nuovaAzione(const QString &etichetta, VtStileBottone stile, const QString &nome);

    QLabel *m_titolo = nullptr;
    QVBoxLayout *m_corpo = nullptr;
    QWidget *m_contenuto = nullptr;
    QWidget *m_azioni = nullptr;
    QHBoxLayout *m_azioniLayout = nullptr;
};

// A confirmation: "Annulla" (answers false) and the action's verb (answers
// true; red when distruttivo). Dismissing it answers none. The buttons are
// "vtConfermaAnnulla" and "vtConfermaAzione".
VT_APP_EXPORT VtDialog *vtDialogConferma(QWidget *contesto, const QString &titolo, const QString &testo,
                                         const QString &verbo, bool distruttivo = false);
VT_APP_EXPORT QCoro::Task<std::optional<bool>> vtChiediConferma(QWidget *contesto, QString titolo, QString testo,
                                                                QString verbo, bool distruttivo = false);
// True only when the verb was chosen.
VT_APP_EXPORT QCoro::Task<bool> vtConferma(QWidget *contesto, QString titolo, QString testo, QString verbo,
                                           bool distruttivo = false);
// A message with one button ("OK" unless given) that closes it.
VT_APP_EXPORT QCoro::Task<void> vtMessaggio(QWidget *contesto, QString titolo, QString testo,
                                            QString bottone = QStringLiteral("OK"));
