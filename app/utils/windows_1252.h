// Text in Windows-1252, the encoding of many Italian bank exports and of
// older e-invoices, read by hand: Qt decodes it only where it is built with
// ICU. Bytes 0x80-0x9F are the 27 characters Windows-1252 puts there; the
// five it leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) read as the control
// codes of the same value, as Windows and web browsers read them, so no byte
// is lost. Every other byte is its Latin-1 character.
#pragma once

#include "app_export.h"

#include <QByteArrayView>
#include <QString>

namespace Windows1252 {

VT_APP_EXPORT QString decodifica(QByteArrayView bytes);

} // namespace Windows1252
