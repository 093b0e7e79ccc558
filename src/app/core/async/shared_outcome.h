#pragma once

#include <coroutine>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

namespace olv {

// The outcome of one attempt that several coroutines wait for: the first
// caller does the work and sets the value or the error; everyone who awaits
// wait() gets the same result. Waiters are resumed in the order they came.
template <typename T>
class SharedOutcome {
public:
    bool isDone() const { return m_done; }

    void setValue(T value)
    {
        m_value = std::move(value);
        finish();
    }
    void setError(std::exception_ptr error)
    {
        m_error = std::move(error);
        finish();
    }

    struct Awaiter {
        SharedOutcome *outcome;
        bool await_ready() const noexcept { return outcome->m_done; }
        void await_suspend(std::coroutine_handle<> h) { outcome->m_waiters.push_back(h); }
        T await_resume() const
        {
            if (outcome->m_error) std::rethrow_exception(outcome->m_error);
            return *outcome->m_value;
        }
    };
    // The caller must keep this object alive while it waits (hold its shared_ptr).
    Awaiter wait() { return Awaiter{this}; }

private:
    void finish()
    {
        m_done = true;
        auto waiters = std::exchange(m_waiters, {});
        for (auto h : waiters) h.resume();
    }

    bool m_done = false;
    std::optional<T> m_value;
    std::exception_ptr m_error;
    std::vector<std::coroutine_handle<>> m_waiters;
};

} // namespace olv
