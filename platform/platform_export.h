/*
 * Marks platform symbols as exported while the library itself is built and as imported for its
 * users.
 */
#pragma once
#include <QtCore/qglobal.h>

#if defined(VT_PLATFORM_LIBRARY)
#define VT_PLATFORM_EXPORT Q_DECL_EXPORT
#else
#define VT_PLATFORM_EXPORT Q_DECL_IMPORT
#endif
