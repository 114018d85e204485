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

// Qt's qCDebug/qCInfo/qCWarning/qCCritical keep, in a local of the
// statement, a holder whose type is in an anonymous namespace. A coroutine's
// frame holds every local of its body, and GCC refuses a frame holding a type
// of an anonymous namespace when the file is built in a unity batch
// (-Wsubobject-linkage). The same macros with the same check (Qt's holder,
// as a temporary) and the same message context, the local a plain pointer:
namespace vt_log {
// The category's name when its messages of the holder's level are on, else null.
template <typename Holder>
const char *nameIfOn(const Holder &holder)
{
    return holder ? holder.name() : nullptr;
}
} // namespace vt_log

#undef QT_MESSAGE_LOGGER_COMMON
#define QT_MESSAGE_LOGGER_COMMON(category, level)                                                                      \
    for (const char *vt_log_name = vt_log::nameIfOn(QLoggingCategoryMacroHolder<level>(category)); vt_log_name;        \
         vt_log_name = nullptr)                                                                                        \
    QMessageLogger(QT_MESSAGELOG_FILE, QT_MESSAGELOG_LINE, QT_MESSAGELOG_FUNC, vt_log_name)
