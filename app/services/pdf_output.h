#pragma once
// Saving a generated PDF: the save dialog (limited to .pdf), ".pdf" added
// when the chosen name lacks it (any case counts), the bytes written over
// any earlier file and flushed. Answers the path, or nothing when the user
// cancels; a write error reaches the caller.
#include "app_export.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

VT_APP_EXPORT QCoro::Task<std::optional<QString>> consegnaPdf(QByteArray bytes, QString titolo, QString nomeSuggerito);
