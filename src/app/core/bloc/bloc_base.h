#pragma once

#include <QObject>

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
    // Stops the intake of events; later emissions are ignored.
    void close();

    // Called with every error that escapes a handler.
    void setErrorHook(ErrorHook hook) { m_errorHook = std::move(hook); }

Q_SIGNALS:
    // Emitted, asynchronously and in order, once per delivered state.
    void stateChanged();

protected:
    void reportError(std::exception_ptr error);
    void scheduleEventDelivery();
    virtual void deliverNextEvent() = 0;
    virtual void onClosed() {}

    bool m_closed = false;

private:
    ErrorHook m_errorHook;
};

} // namespace olv
