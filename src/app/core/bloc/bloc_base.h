#pragma once

#include <QObject>
#include <QPointer>

#include <exception>
#include <functional>

namespace olv {

// The untyped half of the state-controller base: the Qt object that delivers
// events and states through the event loop, and the error hook.
class BlocBase : public QObject {
    Q_OBJECT
public:
    using ErrorHook = std::function<void(std::exception_ptr)>;

    explicit BlocBase(QObject *parent = nullptr);
    ~BlocBase() override;

    bool isClosed() const { return m_closed; }
    // Stops the intake of events (later emissions are ignored) and asks the
    // work under way to stop. The work may still be ending afterwards: its
    // owner keeps this controller and the services it uses until isIdle()
    // (the signal idle()).
    void close();

    // Handlers and jobs of this controller under way (a handler counts from
    // its start to its end, waits included).
    int runningWork() const { return m_runningWork; }
    bool isIdle() const { return m_runningWork == 0; }

    // Called with every error that escapes a handler.
    void setErrorHook(ErrorHook hook) { m_errorHook = std::move(hook); }

Q_SIGNALS:
    // Emitted, asynchronously and in order, once per delivered state.
    void stateChanged();
    // Emitted, from inside the work that ended, when the last handler or job
    // under way has ended.
    void idle();

protected:
    // Counts one piece of work (a handler, or a job of the controller's own
    // such as a copy) from its construction to its destruction. A piece that
    // ends after its controller was destroyed counts nothing.
    class RunningWork {
    public:
        explicit RunningWork(BlocBase *bloc);
        ~RunningWork();
        RunningWork(const RunningWork &) = delete;
        RunningWork &operator=(const RunningWork &) = delete;

    private:
        QPointer<BlocBase> m_bloc;
    };

    void reportError(std::exception_ptr error);
    void scheduleEventDelivery();
    virtual void deliverNextEvent() = 0;
    virtual void onClosed() {}

    bool m_closed = false;

private:
    ErrorHook m_errorHook;
    int m_runningWork = 0;
};

} // namespace olv
