/*
 * Closes a controller once, counts its work through RunningWork guards and posts one queued
 * deliverNextEvent() call for each scheduled event.
 */
#include "core/bloc/bloc_base.h"

namespace olv {

BlocBase::BlocBase(QObject *parent) : QObject(parent) {}

BlocBase::~BlocBase() = default;

void BlocBase::close()
{
    if (m_closed) return;
    // Set before onClosed(), so a close() called from inside it returns at once.
    m_closed = true;
    onClosed();
}

BlocBase::RunningWork::RunningWork(BlocBase *bloc) : m_bloc(bloc) { ++m_bloc->m_runningWork; }

BlocBase::RunningWork::~RunningWork()
{
    if (m_bloc && --m_bloc->m_runningWork == 0) Q_EMIT m_bloc->idle();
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
    // With this as the context object, Qt drops the queued call if the controller is destroyed
    // first.
    QMetaObject::invokeMethod(this, [this]() { deliverNextEvent(); }, Qt::QueuedConnection);
}

} // namespace olv
