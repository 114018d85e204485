/*
 * Switches one macro between exporting symbols and importing them.
 */
#pragma once
#include <QtCore/qglobal.h>

#if defined(VT_APP_LIBRARY)
#define VT_APP_EXPORT Q_DECL_EXPORT
#else
#define VT_APP_EXPORT Q_DECL_IMPORT
#endif
