#include "core/async/async_mutex.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace olv {

void AsyncMutex::unlock()
{
    if (m_waiters.empty()) {
        m_locked = false;
        return;
    }
    // Ownership passes straight to the next waiter, so nobody can slip in
    // between; it runs on the next turn of the loop.
    const auto next = m_waiters.front();
    m_waiters.pop_front();
    if (auto *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [next] { next.resume(); }, Qt::QueuedConnection);
    else
        next.resume();
}

} // namespace olv
