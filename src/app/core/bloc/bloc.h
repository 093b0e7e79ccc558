#pragma once

#include "core/async/detached_task.h"
#include "core/bloc/bloc_base.h"

#include <QCoroTask>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <typeindex>
#include <vector>

namespace olv {

// The state-controller base. Events are delivered asynchronously in the order
// they were added; each starts its handler at once, so handlers interleave at
// their waits. A handler emits through its Emitter: a state equal to the
// current one is dropped (except the very first emission), and emissions after
// the handler finished or after close() are ignored. Subscribers receive the
// states asynchronously, in emission order.
template <typename State, typename EventBaseT>
class Bloc : public BlocBase {
    struct Core {
        State state;
        bool emittedOnce = false;
        bool closed = false;
        QPointer<BlocBase> owner;
        std::function<void(const State &)> publish;
    };

public:
    class Emitter {
    public:
        explicit Emitter(std::shared_ptr<Core> core) : m_core(std::move(core)) {}
        Emitter(const Emitter &) = delete;
        Emitter &operator=(const Emitter &) = delete;

        void operator()(const State &next)
        {
            if (m_done || m_core->closed) return;
            if (m_core->emittedOnce && next == m_core->state) return;
            m_core->emittedOnce = true;
            m_core->state = next;
            if (m_core->publish) m_core->publish(next);
        }
        // The controller's state as it is now (after any other handler's emissions).
        const State &state() const { return m_core->state; }
        bool isDone() const { return m_done || m_core->closed; }
        void finish() { m_done = true; }

    private:
        std::shared_ptr<Core> m_core;
        bool m_done = false;
    };

    using Subscriber = std::function<void(const State &)>;

    explicit Bloc(State initial, QObject *parent = nullptr) : BlocBase(parent), m_core(std::make_shared<Core>())
    {
        m_core->state = std::move(initial);
        m_core->owner = this;
        m_core->publish = [this](const State &s) { publishLater(s); };
    }
    ~Bloc() override
    {
        m_core->closed = true;
        m_core->publish = nullptr;
    }

    const State &state() const { return m_core->state; }

    // Queues an event; returns at once. Ignored after close().
    void add(std::shared_ptr<const EventBaseT> event)
    {
        if (m_closed || !event) return;
        m_queue.push_back(std::move(event));
        scheduleEventDelivery();
    }
    template <typename E>
    void add(E event)
    {
        add(std::shared_ptr<const EventBaseT>(std::make_shared<const E>(std::move(event))));
    }

    // Calls subscriber with every state delivered from now on. The
    // subscription ends when context is destroyed (if given) or on unsubscribe.
    int subscribe(Subscriber subscriber, QObject *context = nullptr)
    {
        const int id = ++m_nextSubscriberId;
        m_subscribers.push_back({id, context != nullptr, QPointer<QObject>(context), std::move(subscriber)});
        return id;
    }
    void unsubscribe(int id)
    {
        std::erase_if(m_subscribers, [id](const SubscriberEntry &e) { return e.id == id; });
    }

protected:
    using Handler = std::function<QCoro::Task<void>(const EventBaseT &, Emitter &)>;

    // Registers the one handler of event type E.
    template <typename E, typename Owner>
    void on(QCoro::Task<void> (Owner::*method)(const E &, Emitter &))
    {
        auto *self = static_cast<Owner *>(this);
        registerHandler(typeid(E), [self, method](const EventBaseT &event, Emitter &out) {
            return (self->*method)(static_cast<const E &>(event), out);
        });
    }
    template <typename E>
    void on(std::function<QCoro::Task<void>(const E &, Emitter &)> handler)
    {
        registerHandler(typeid(E), [handler = std::move(handler)](const EventBaseT &event, Emitter &out) {
            return handler(static_cast<const E &>(event), out);
        });
    }

    void onClosed() override
    {
        m_core->closed = true;
        m_queue.clear();
    }

private:
    struct SubscriberEntry {
        int id;
        bool hasContext;
        QPointer<QObject> context;
        Subscriber callback;
    };

    void registerHandler(std::type_index type, Handler handler)
    {
        for (const auto &h : m_handlers)
            if (h.first == type)
                throw std::logic_error("a handler for this event type is already registered");
        m_handlers.emplace_back(type, std::move(handler));
    }

    void deliverNextEvent() override
    {
        if (m_queue.empty() || m_closed) return;
        auto event = std::move(m_queue.front());
        m_queue.pop_front();
        const std::type_index type(typeid(*event));
        for (const auto &h : m_handlers) {
            if (h.first == type) {
                runHandler(m_core, this, h.second, std::move(event));
                return;
            }
        }
        reportError(std::make_exception_ptr(
            std::logic_error(std::string("no handler registered for event ") + type.name())));
    }

    static DetachedTask runHandler(std::shared_ptr<Core> core, Bloc *bloc, Handler handler,
                                   std::shared_ptr<const EventBaseT> event)
    {
        // Declared first, so that it counts until everything below is done.
        RunningWork running(bloc);
        Emitter emitter(core);
        std::exception_ptr failure;
        try {
            co_await handler(*event, emitter);
        } catch (...) {
            failure = std::current_exception();
        }
        emitter.finish();
        if (failure && core->owner) bloc->reportError(failure);
    }

    void publishLater(const State &s)
    {
        QMetaObject::invokeMethod(
            this,
            [this, s]() {
                // Copy: a subscriber may subscribe or unsubscribe while called.
                const auto subscribers = m_subscribers;
                for (const auto &sub : subscribers) {
                    if (sub.hasContext && !sub.context) continue;
                    sub.callback(s);
                }
                std::erase_if(m_subscribers,
                              [](const SubscriberEntry &e) { return e.hasContext && !e.context; });
                Q_EMIT stateChanged();
            },
            Qt::QueuedConnection);
    }

    std::shared_ptr<Core> m_core;
    std::deque<std::shared_ptr<const EventBaseT>> m_queue;
    std::vector<std::pair<std::type_index, Handler>> m_handlers;
    std::vector<SubscriberEntry> m_subscribers;
    int m_nextSubscriberId = 0;
};

} // namespace olv
