#pragma once

// Work that blocks (the disk, an archive, a key derivation) runs on Qt's
// thread pool while the coroutine that asked for it waits.

#ifndef Q_MOC_RUN
#include <QCoroFuture>
#include <QCoroTask>
#endif
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace olv {

// Runs work(args...) on a worker thread and resumes the caller on its own
// thread with what it returned; whatever it throws is thrown here, on the
// awaiting side, with its own type. The arguments are copied: the worker
// never shares the caller's objects.
//
// Pass a function and its arguments (`co_await onWorker(removePath, path)`),
// or name the task before awaiting it when work is a lambda with captures
// (`auto job = onWorker([path] { ... }); co_await std::move(job);`): g++ 12
// destroys a lambda temporary of a co_await expression twice.
template <typename F, typename... Args>
auto onWorker(F work, Args... args) -> QCoro::Task<std::invoke_result_t<F &, Args &...>>
{
    using R = std::invoke_result_t<F &, Args &...>;
    if constexpr (std::is_void_v<R>) {
        QFuture<std::exception_ptr> job =
            QtConcurrent::run([work = std::move(work), ... args = std::move(args)]() mutable {
                try {
                    std::invoke(work, args...);
                    return std::exception_ptr();
                } catch (...) {
                    return std::current_exception();
                }
            });
        const std::exception_ptr error = co_await job;
        if (error) std::rethrow_exception(error);
    } else {
        struct Outcome {
            std::optional<R> value;
            std::exception_ptr error;
        };
        QFuture<Outcome> job = QtConcurrent::run([work = std::move(work), ... args = std::move(args)]() mutable {
            Outcome outcome;
            try {
                outcome.value.emplace(std::invoke(work, args...));
            } catch (...) {
                outcome.error = std::current_exception();
            }
            return outcome;
        });
        Outcome outcome = co_await job;
        if (outcome.error) std::rethrow_exception(outcome.error);
        co_return std::move(*outcome.value);
    }
}

} // namespace olv
