#pragma once
// The content controls SdI runs on a FatturaPA file after the schema, as the
// invoice sandbox runs them: the dates (no document after the day it
// arrives, none before the invoice it refers to), the customer's identifier,
// the recipient code XXXXXXX only for a customer abroad, no ordinary
// invoice whose customer has the issuer's VAT number, the VAT rate written
// as a percentage, and the amounts (each line's total against quantity ×
// unit price, each summary's taxable amount against its lines and its VAT
// against taxable amount × rate). Read from the file
// itself, so they judge what would be sent. Messages are Italian, one per
// fault, and say what the control means.
#include "../../platform_export.h"

#include <QByteArray>
#include <QDate>
#include <QStringList>

namespace fatturapa {

// The faults of the file for a document that reaches SdI on oggi; empty
// when it passes every control.
VT_PLATFORM_EXPORT QStringList controlliSdi(const QByteArray &xml, QDate oggi);

} // namespace fatturapa
