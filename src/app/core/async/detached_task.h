#pragma once

#ifndef Q_MOC_RUN
#include <coroutine>
#endif
#include <exception>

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

} // namespace olv
