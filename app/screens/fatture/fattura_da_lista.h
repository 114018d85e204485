#pragma once
// An invoice of the receivables' lists made whole for what opens it (its
// detail, a reminder): a register row brings its payload from the entry.
#include "app_export.h"

#include "models/scadenza_fattura.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>

// The row with its payload; none when it could not be read, which the
// window's snack bar tells (contesto's, while it lives).
VT_APP_EXPORT QCoro::Task<std::optional<ScadenzaFattura>> fatturaCompleta(QPointer<QWidget> contesto,
                                                                          ScadenzaFattura s);
