#pragma once
// What the application knows of itself as packaged.
#include "../platform_export.h"

#include <QString>

class VT_PLATFORM_EXPORT AppInfo {
public:
    virtual ~AppInfo();
    // The packaged version number ("1.0.0"); may be empty.
    virtual QString version() const = 0;
};
