#pragma once
// Writing a file whole or not at all: the bytes go to a temporary file beside
// it, every byte is checked on its way to the disk (write, flush, sync), and
// only then does the temporary take the file's place. A disk that fills up
// at any of these steps leaves the file as it was and says so: a buffered
// write alone would answer success for bytes that never reached the disk.
#include "platform_export.h"

#include <QByteArray>
#include <QString>

#include <exception>
#include <functional>

namespace whole_file {

// Why a write failed; the caller words the message for its own user.
struct Failure : std::exception {
    bool diskFull = false;
    QString detail; // for the log: the system's own words
    const char *what() const noexcept override { return "whole_file::Failure"; }
};

// Writes bytes as the whole content of file, creating its folder; throws
// Failure and leaves any old content in place when a step fails.
VT_PLATFORM_EXPORT void write(const QString &file, const QByteArray &bytes);

// For tests: the steps a full disk can refuse.
enum class Step { Open, Write, Flush, Sync, Commit };
// Asked at each step of every write; answering true fails that step as a
// full disk would. Empty to write normally again.
using Fault = std::function<bool(const QString &file, Step step)>;
VT_PLATFORM_EXPORT void setFault(Fault fault);

} // namespace whole_file
