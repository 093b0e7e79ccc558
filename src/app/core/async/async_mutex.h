#pragma once

#include <coroutine>
#include <deque>
#include <utility>

namespace olv {

// A mutex for coroutines on the UI thread: `auto guard = co_await m.lock();`
// suspends until every earlier holder has let go, in arrival order. It never
// blocks the thread; a waiter is resumed from the event loop, not from inside
// the previous holder's unlock.
class AsyncMutex {
public:
    class Guard {
    public:
        Guard() = default;
        explicit Guard(AsyncMutex *mutex) : m_mutex(mutex) {}
        Guard(Guard &&o) noexcept : m_mutex(o.m_mutex) { o.m_mutex = nullptr; }
        Guard &operator=(Guard &&o) noexcept
        {
            if (this != &o) {
                release();
                m_mutex = o.m_mutex;
                o.m_mutex = nullptr;
            }
            return *this;
        }
        Guard(const Guard &) = delete;
        Guard &operator=(const Guard &) = delete;
        ~Guard() { release(); }

        void release()
        {
            if (m_mutex) std::exchange(m_mutex, nullptr)->unlock();
        }

    private:
        AsyncMutex *m_mutex = nullptr;
    };

    class LockAwaiter {
    public:
        explicit LockAwaiter(AsyncMutex &mutex) : m_mutex(mutex) {}
        bool await_ready() noexcept
        {
            if (m_mutex.m_locked) return false;
            m_mutex.m_locked = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> waiter) { m_mutex.m_waiters.push_back(waiter); }
        // A resumed waiter already owns the mutex: unlock() handed it over.
        Guard await_resume() noexcept { return Guard(&m_mutex); }

    private:
        AsyncMutex &m_mutex;
    };

    LockAwaiter lock() { return LockAwaiter(*this); }
    bool isLocked() const { return m_locked; }

private:
    void unlock();

    bool m_locked = false;
    std::deque<std::coroutine_handle<>> m_waiters;
};

} // namespace olv
