#pragma once
// Blocking wait for a task in tests. QCoro::waitFor never returns when the
// task throws, so the task runs inside a wrapper that keeps the exception
// and rethrows it here.
#include "error.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <optional>
#include <type_traits>

namespace vt_test {

namespace detail {
template <typename T>
QCoro::Task<void> capture(QCoro::Task<T> task, std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> *out,
                          std::exception_ptr *error)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            out->emplace(true);
        } else {
            auto v = co_await std::move(task);
            out->emplace(std::move(v));
        }
    } catch (...) {
        *error = std::current_exception();
    }
}
} // namespace detail

template <typename T>
T await(QCoro::Task<T> task)
{
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> out;
    std::exception_ptr error;
    auto wrapper = detail::capture(std::move(task), &out, &error);
    QCoro::waitFor(wrapper);
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*out);
}

// The code of the PlatformException the task ends with, or "ok".
template <typename T>
QString codeOf(QCoro::Task<T> task)
{
    try {
        await(std::move(task));
    } catch (const PlatformException &e) {
        return e.code();
    }
    return QStringLiteral("ok");
}

// The text of the error the task ends with (errorText), or "ok".
template <typename T>
QString errorOf(QCoro::Task<T> task)
{
    try {
        await(std::move(task));
    } catch (const std::exception &e) {
        return errorText(e);
    }
    return QStringLiteral("ok");
}

} // namespace vt_test
