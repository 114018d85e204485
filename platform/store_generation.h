#pragma once
// Changes whenever another store is set (or none): what was read from the
// one before is not this one's.
#include "platform_export.h"

#include <QtGlobal>

VT_PLATFORM_EXPORT quint64 platformStoreGeneration();
