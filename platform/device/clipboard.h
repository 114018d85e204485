#pragma once
// The system clipboard, plain text only.
#include "../platform_export.h"

#include <QString>

class VT_PLATFORM_EXPORT Clipboard {
public:
    virtual ~Clipboard();
    virtual void setText(const QString &text) = 0;
    virtual QString text() const = 0;
};
