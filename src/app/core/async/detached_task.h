#pragma once

#ifndef Q_MOC_RUN
#include <QCoroTask>
#include <coroutine>
#endif
#include <exception>
#include <utility>

namespace olv {

// A coroutine that starts at once and owns itself: nothing awaits it, and its
// frame is freed when it finishes. The body must catch its own errors.
struct DetachedTask {
    struct promise_type {
        DetachedTask get_return_object() noexcept { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { std::terminate(); }
    };
};

// Lets a task run to its end without anyone waiting for it; its error, if
// any, is dropped (a notice that fails must never fail the work it tells of).
inline DetachedTask fireAndForget(QCoro::Task<void> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
    }
}

} // namespace olv
