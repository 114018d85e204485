#pragma once
// Payment reminders and receipts: the text to the customer of a receivable
// and the mail or WhatsApp link that carries it (the screens hand it over;
// the app sends nothing itself).
#include "app_export.h"

#include "models/scadenza_fattura.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace Solleciti {

// The channel keys of the sheet.
inline const QString kEmail = QStringLiteral("email");
inline const QString kPec = QStringLiteral("pec");
inline const QString kWhatsApp = QStringLiteral("whatsapp");

VT_APP_EXPORT QString _corpoSollecito(const ScadenzaFattura &f, const std::optional<QString> &pagamento, bool formale);
VT_APP_EXPORT QString _corpoRicevuta(const ScadenzaFattura &f, bool formale);
VT_APP_EXPORT QString _oggettoSollecito(const ScadenzaFattura &f);
VT_APP_EXPORT QString _oggettoRicevuta(const ScadenzaFattura &f);

// The payment line from the invoice's own payment block; none when it
// has no IBAN (the caller then asks for the default account).
VT_APP_EXPORT std::optional<QString> _pagamentoDaPayload(const ScadenzaFattura &f);
// The same line from an account's IBAN and holder; none without IBAN.
VT_APP_EXPORT std::optional<QString> _pagamentoDaConto(const QString &ibanFormattato, const QString &intestatario);

VT_APP_EXPORT std::optional<QString> _waNumero(const std::optional<QString> &telefono);
VT_APP_EXPORT QString _gruppi4(const QString &iban);
VT_APP_EXPORT std::optional<QString> _piva(const ScadenzaFattura &f);
VT_APP_EXPORT std::optional<QString> _cf(const ScadenzaFattura &f);
// The payload's cessionario.pec trimmed, empty when none.
VT_APP_EXPORT QString _pecPayload(const ScadenzaFattura &f);

// One plain mailbox (local@domain, nothing a mail link could read as a
// second recipient, a header or a line break); the empty text counts too:
// the user then fills the address in the mail program.
VT_APP_EXPORT bool _indirizzoSemplice(const QString &indirizzo);
// mailto:<address>?subject=..&body=.., everything percent-encoded; none
// when the address is not a plain one.
VT_APP_EXPORT std::optional<QUrl> linkEmail(const QString &indirizzo, const QString &oggetto, const QString &testo);
// base + digits + "?text=" + the text percent-encoded; numero holds only
// digits (from _waNumero), anything else is left out.
VT_APP_EXPORT QUrl _linkWhatsApp(const QString &base, const std::optional<QString> &numero, const QString &testo);

} // namespace Solleciti
