#pragma once
// The one error type of the platform layer. Callers word their Italian
// messages from the code, so the text always carries "plugin/code".
#include "platform_export.h"

#include <QString>
#include <exception>
#include <string>

class VT_PLATFORM_EXPORT PlatformException : public std::exception {
public:
    PlatformException(QString plugin, QString code, QString message = {});

    const QString &plugin() const { return m_plugin; }
    const QString &code() const { return m_code; }
    const QString &message() const { return m_message; }

    // "[plugin/code] message"
    QString toString() const;
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    QString m_plugin;
    QString m_code;
    QString m_message;
    std::string m_what;
};

// Thrown when a wait runs past its limit; its text holds "TimeoutException".
class VT_PLATFORM_EXPORT TimeoutException : public std::exception {
public:
    explicit TimeoutException(qint64 ms, QString what = {});
    QString toString() const { return QString::fromStdString(m_what); }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    std::string m_what;
};

// The text of any exception, as the callers search it for codes.
VT_PLATFORM_EXPORT QString errorText(const std::exception &e);
VT_PLATFORM_EXPORT QString errorText(std::exception_ptr e);

// What the user reads of an error: the Italian message without the
// "[plugin/code]" marks (anywhere in the text, also inside a message a
// service composed), an Italian sentence for a code that came without a
// message, and for a time-out. The full text goes to the debug log.
VT_PLATFORM_EXPORT QString userErrorText(const QString &errorText);
VT_PLATFORM_EXPORT QString userErrorText(const std::exception &e);
VT_PLATFORM_EXPORT QString userErrorText(std::exception_ptr e);
