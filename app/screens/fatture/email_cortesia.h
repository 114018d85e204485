#pragma once
// Sending an invoice or document to the customer: the courtesy e-mail with
// the PDF attached for the accounts of the build's allow-list, the save
// panel for every other account; the recipient dialog; PEC recognition.
#include "app_export.h"
#include "widgets/vt_dialog.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

struct OpzioniEmailCortesia {
    bool fiscale = true;
    QString linkFirma;
    QString stato;
    bool trasmessa = true;
};

// The action: the outcome of the save and of the sending is reported to the
// user (snack bars); only a failure of the registry lookup of the customer's
// address reaches the caller. A screen closed meanwhile ends it silently.
VT_APP_EXPORT QCoro::Task<void> inviaEmailCortesia(QWidget *contesto, QVariantMap payload, QString titolo,
                                                   OpzioniEmailCortesia opzioni = {});

// Whether the address is a certified-mail (PEC) mailbox: a "pec" label in its
// domain, or one of the PEC providers' domains (or a subdomain of one).
VT_APP_EXPORT bool indirizzoPec(const QString &indirizzo);

namespace EmailCortesia {
// The account ids that get the e-mail route: the build's allow-list, unless
// a test set another (none restores the build's).
VT_APP_EXPORT QStringList allowList();
VT_APP_EXPORT void setAllowList(std::optional<QStringList> lista);
} // namespace EmailCortesia

// The recipient dialog: "Invia al cliente", the address field, the PEC
// warning while the text is a PEC address, "Annulla" (false) and "Invia" /
// "Invia comunque" (true). Dismissed: no value.
class VT_APP_EXPORT DialogEmailCortesia : public VtDialog {
    Q_OBJECT
public:
    DialogEmailCortesia(QWidget *contesto, const QString &indirizzo, const QString &suggerimento);

    QString indirizzo() const;
    QLineEdit *campo() const { return m_campo; }
    QLabel *avviso() const { return m_avviso; }
    QPushButton *invia() const { return m_invia; }

private:
    void aggiorna();

    QString m_suggerimento;
    QLineEdit *m_campo = nullptr;
    QLabel *m_avviso = nullptr;
    QPushButton *m_invia = nullptr;
};
