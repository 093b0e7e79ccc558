#pragma once

#include <QCoroTask>

namespace olv::test {

// Runs the event loop until the task finishes and returns its result (or
// rethrows its error).
template <typename T>
T await(QCoro::Task<T> &&task)
{
    return QCoro::waitFor(std::move(task));
}

} // namespace olv::test
