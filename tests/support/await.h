#pragma once

#include <QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>

namespace olv::test {

namespace detail {

// QCoro::waitFor drops a task's error and then waits forever; this wrapper
// always finishes and hands the error over instead.
template <typename T>
using Caught = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;

template <typename T>
QCoro::Task<Caught<T>> catching(QCoro::Task<T> task, std::exception_ptr &error)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            co_return true;
        } else {
            co_return Caught<T>(co_await std::move(task));
        }
    } catch (...) {
        error = std::current_exception();
    }
    co_return Caught<T>{};
}

} // namespace detail

// Runs the event loop until the task finishes and returns its result (or
// rethrows its error).
template <typename T>
T await(QCoro::Task<T> &&task)
{
    std::exception_ptr error;
    auto result = QCoro::waitFor(detail::catching(std::move(task), error));
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

} // namespace olv::test
