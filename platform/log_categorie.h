#pragma once
// The log of each part of the platform under its own category, so that one
// part's messages can be turned on alone:
//   QT_LOGGING_RULES="vantoro.store.debug=true"
// Debug messages are off by default, information and warnings on.
#include "platform_export.h"

#include <QLoggingCategory>

// Declared as Q_DECLARE_LOGGING_CATEGORY does, exported from the library.
VT_PLATFORM_EXPORT const QLoggingCategory &lcAuth();
VT_PLATFORM_EXPORT const QLoggingCategory &lcBackend();
VT_PLATFORM_EXPORT const QLoggingCategory &lcObjects();
VT_PLATFORM_EXPORT const QLoggingCategory &lcStore();
// The shared server (PostgreSQL): its link, its sign-in, its refusals.
VT_PLATFORM_EXPORT const QLoggingCategory &lcServer();
// Errors reworded for the user: the original text stays in the log.
VT_PLATFORM_EXPORT const QLoggingCategory &lcErrori();
