#pragma once

#ifndef Q_MOC_RUN
#include <coroutine>
#endif
#include <QTimer>

#include <utility>

namespace olv {

// A one-shot "it happened" flag that one coroutine can wait for: `co_await
// shot.wait()` returns at once when it is already set. Setting it again does
// nothing.
class OneShot {
public:
    bool isSet() const { return m_set; }

    // Resumes the waiter at once, inside this call.
    void set()
    {
        if (m_set) return;
        m_set = true;
        if (auto h = std::exchange(m_waiter, {})) h.resume();
    }

    // Resumes the waiter from the event loop: for a caller inside a signal of
    // an object that the waiter goes on to destroy.
    void setLater()
    {
        if (m_set) return;
        m_set = true;
        if (auto h = std::exchange(m_waiter, {})) QTimer::singleShot(0, [h] { h.resume(); });
    }

    struct Awaiter {
        OneShot *shot;
        bool await_ready() const noexcept { return shot->m_set; }
        void await_suspend(std::coroutine_handle<> h) noexcept { shot->m_waiter = h; }
        void await_resume() const noexcept {}
    };
    Awaiter wait() { return Awaiter{this}; }

private:
    bool m_set = false;
    std::coroutine_handle<> m_waiter;
};

} // namespace olv
