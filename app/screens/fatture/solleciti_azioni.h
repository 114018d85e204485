#pragma once
// Payment reminders and receipts from a receivable's screen: the channel
// sheet, then the text handed to the mail program or to WhatsApp's
// click-to-chat link, with a snack bar when nothing could open.
#include "app_export.h"

#include "services/fatture/solleciti.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class VtMessenger;

// Reminder: the channel sheet (e-mail, PEC, WhatsApp), then the formal or
// informal text with the payment line.
VT_APP_EXPORT QCoro::Task<void> sollecitaPagamento(QPointer<QWidget> contesto, ScadenzaFattura fattura);
// Receipt: e-mail or WhatsApp, with the amount collected.
VT_APP_EXPORT QCoro::Task<void> ringraziaPagamento(QPointer<QWidget> contesto, ScadenzaFattura fattura);

namespace Solleciti {

// The sheet; none when dismissed or when contesto went away.
VT_APP_EXPORT QCoro::Task<std::optional<QString>> _scegliCanale(QPointer<QWidget> contesto, QString icona,
                                                                QString titolo, bool conPec = false);

VT_APP_EXPORT QCoro::Task<void> _viaEmail(QPointer<VtMessenger> messenger, std::optional<QString> piva,
                                          std::optional<QString> codiceFiscale, ScadenzaFattura fattura, QString testo,
                                          QString oggetto, QString forcedTo = {});
VT_APP_EXPORT QCoro::Task<void> _viaWhatsApp(QPointer<VtMessenger> messenger, std::optional<QString> piva,
                                             std::optional<QString> codiceFiscale, QString testo);

} // namespace Solleciti
