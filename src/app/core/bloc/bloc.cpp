#include "core/bloc/bloc_base.h"

namespace olv {

BlocBase::BlocBase(QObject *parent) : QObject(parent) {}

BlocBase::~BlocBase() = default;

void BlocBase::close()
{
    if (m_closed) return;
    m_closed = true;
    onClosed();
}

void BlocBase::reportError(std::exception_ptr error)
{
    if (m_errorHook) {
        m_errorHook(error);
        return;
    }
    // No hook installed: hand the error to Qt's message handler.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        qWarning("Unhandled error in a controller handler: %s", e.what());
    } catch (...) {
        qWarning("Unhandled error in a controller handler");
    }
}

void BlocBase::scheduleEventDelivery()
{
    QMetaObject::invokeMethod(this, [this]() { deliverNextEvent(); }, Qt::QueuedConnection);
}

} // namespace olv
