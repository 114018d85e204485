#pragma once
// Links that come from outside (configuration documents, backend answers)
// are opened only when they are https with a host: a javascript:, file: or
// custom-scheme link handed to the system could start anything.
#include "app_export.h"

#include <QLoggingCategory>
#include <QString>
#include <QUrl>

// True for an https link with a host; anything else is logged under log.
VT_APP_EXPORT bool linkHttps(const QUrl &url, const QLoggingCategory &log);
