#include "features/transfer/transfer_worker.h"

#include "core/async/detached_task.h"
#include "core/ssh/sftp_client.h"
#include "core/ssh/sftp_service.h"
#include "core/ssh/ssh_session.h"
#include "core/ssh/transfer_connection_pool.h"
#include "features/transfer/transfer_bloc.h"

#include <QAbstractEventDispatcher>
#include <QTimer>

#include <algorithm>

namespace olv {

namespace {

QCoro::Task<std::shared_ptr<SftpClient>> ready(std::shared_ptr<SftpClient> client) { co_return client; }

// The SFTP service of one transfer connection, whatever server id is asked;
// its requests belong to the group.
std::unique_ptr<SftpService> serviceOf(const TransferConnectionPool::Lease &lease,
                                       std::shared_ptr<SftpRequestGroup> requests)
{
    std::shared_ptr<SftpClient> client = lease ? lease->sftp : nullptr;
    return std::make_unique<SftpService>(
        [client](QString serverId) -> QCoro::Task<std::shared_ptr<SftpClient>> {
            if (!client) throw StateError(QStringLiteral("No SSH session for server ") + serverId);
            return ready(client);
        },
        std::move(requests));
}

bool isUnavailable(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const TransferConnectionUnavailable &) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

// The worker's side: lives on the worker thread and is touched only there.
class TransferWorker::Side : public QObject {
public:
    Side(TransferWorker *boundary, int lane, QString knownHostsPath, std::chrono::milliseconds keepAlive,
         RekeyLimits rekey, ConnectLimits limits)
        : m_boundary(boundary), m_pool(std::move(knownHostsPath), keepAlive, rekey, limits)
    {
        m_pool.onCountChanged = [this, lane](const QString &serverId, int open) {
            TransferWorker *b = m_boundary;
            QMetaObject::invokeMethod(b, [b, lane, serverId, open]() { b->countChanged(lane, serverId, open); },
                                      Qt::QueuedConnection);
        };
        m_pool.onRetiringChanged = [this, lane](int retiring) {
            TransferWorker *b = m_boundary;
            QMetaObject::invokeMethod(b, [b, lane, retiring]() { b->retiringChanged(lane, retiring); },
                                      Qt::QueuedConnection);
        };
    }
    ~Side() override
    {
        // Stops the copies still under way; they end with the thread.
        const auto cancels = m_cancels;
        for (const auto &cancel : cancels) cancel->cancel();
        m_pool.closeAll();
    }

    // What a copy takes over from its earlier run, and the ledger.
    struct Carry {
        bool resume = false;
        QSet<QString> finished;
        QSet<QString> appending;
        LeftoverLedger ledger;
        bool keepTimes = true;
    };

    DetachedTask start(quint64 runId, TransferTask task, std::optional<ServerConnection> source,
                       std::optional<ServerConnection> target, Carry carry)
    {
        auto cancel = std::make_shared<TransferCancel>();
        m_cancels.insert(runId, cancel);
        Outcome outcome;
        TransferConnectionPool::Lease from, to;
        // A cancel (or the end of the worker) while a connection is being
        // opened closes that connection: the wait ends at once.
        const auto abort = std::make_shared<TransferConnectionPool::OpenAbort>();
        const int stopOpening = cancel->onCancel([abort]() { abort->abort(); });
        try {
            // A server-to-server copy reads through one connection and
            // writes through another, also on one server.
            if (source) from = co_await m_pool.acquire(*source, abort);
            if (cancel->isCancelled()) throw GeneralException(TransferCancel::message());
            if (target) to = co_await m_pool.acquire(*target, abort);
            if (cancel->isCancelled()) throw GeneralException(TransferCancel::message());
        } catch (...) {
            outcome.error = std::current_exception();
            outcome.result = Result::failed;
            if (cancel->isCancelled())
                outcome.error = std::make_exception_ptr(GeneralException(TransferCancel::message()));
            else if (isUnavailable(outcome.error))
                outcome.result = Result::fallback;
        }
        cancel->forget(stopOpening);
        if (outcome.result == Result::done) {
            TransferJob job;
            job.requests = std::make_shared<SftpRequestGroup>();
            auto sourceService = serviceOf(from, job.requests);
            auto targetService = serviceOf(to, job.requests);
            job.source = sourceService.get();
            job.target = targetService.get();
            job.cancel = cancel;
            job.ledger = carry.ledger;
            job.keepTimes = carry.keepTimes;
            job.carry.resume = carry.resume;
            job.carry.finished = carry.finished;
            job.carry.appending = carry.appending;
            TransferWorker *b = m_boundary;
            job.onProgress = [b, runId](const TransferProgress &p) {
                QMetaObject::invokeMethod(b, [b, runId, p]() { b->progressed(runId, p); }, Qt::QueuedConnection);
            };
            job.onNote = [b, runId](const QString &note, const QString &line) {
                QMetaObject::invokeMethod(b, [b, runId, note, line]() { b->noted(runId, note, line); },
                                          Qt::QueuedConnection);
            };
            job.ask = [this, runId, cancel](ConflictQuestion q) { return ask(runId, std::move(q), cancel); };
            try {
                co_await TransferBloc::runTask(job, task);
            } catch (...) {
                outcome.result = Result::failed;
                outcome.error = std::current_exception();
            }
            outcome.finished = job.finished;
            outcome.appending = job.appending;
            outcome.keptPartial = job.keptPartial;
        }
        // A cancelled copy's connections may still carry its requests (the
        // close of its file, the removal of its temporary file): they are
        // closed once those are answered, not handed on.
        if (cancel->isCancelled()) {
            m_pool.retire(from);
            m_pool.retire(to);
        } else {
            m_pool.release(from, true);
            m_pool.release(to, true);
        }
        m_cancels.remove(runId);
        TransferWorker *b = m_boundary;
        QMetaObject::invokeMethod(b, [b, runId, outcome]() { b->finished(runId, outcome); }, Qt::QueuedConnection);
    }

    void cancel(quint64 runId, bool keepPartial)
    {
        if (auto cancel = m_cancels.value(runId)) cancel->cancel(keepPartial);
    }

    // The answer to the copy's question, from the UI thread.
    void answered(quint64 runId, std::optional<ConflictChoice> choice)
    {
        if (auto slot = m_answers.value(runId)) slot->set(choice);
    }

    TransferConnectionPool &pool() { return m_pool; }

private:
    // A question of a copy on its way to the UI thread and back.
    struct AnswerSlot {
        std::optional<ConflictChoice> answer;
        bool done = false;
        std::coroutine_handle<> waiter;
        void set(std::optional<ConflictChoice> a)
        {
            if (done) return;
            done = true;
            answer = a;
            // From the loop: the caller may be inside a cancel.
            if (auto h = std::exchange(waiter, {})) QTimer::singleShot(0, [h]() { h.resume(); });
        }
        struct Awaiter {
            AnswerSlot *slot;
            bool await_ready() const noexcept { return slot->done; }
            void await_suspend(std::coroutine_handle<> h) noexcept { slot->waiter = h; }
            void await_resume() const noexcept {}
        };
    };

    QCoro::Task<ConflictChoice> ask(quint64 runId, ConflictQuestion question, std::shared_ptr<TransferCancel> cancel)
    {
        auto slot = std::make_shared<AnswerSlot>();
        m_answers.insert(runId, slot);
        TransferWorker *b = m_boundary;
        QMetaObject::invokeMethod(b, [b, runId, question]() { b->asked(runId, question); }, Qt::QueuedConnection);
        const int stop = cancel->onCancel([slot]() { slot->set(std::nullopt); });
        co_await AnswerSlot::Awaiter{slot.get()};
        cancel->forget(stop);
        if (m_answers.value(runId) == slot) m_answers.remove(runId);
        if (!slot->answer) throw GeneralException(TransferCancel::message());
        co_return *slot->answer;
    }

    TransferWorker *m_boundary;
    TransferConnectionPool m_pool;
    QHash<quint64, std::shared_ptr<TransferCancel>> m_cancels;
    QHash<quint64, std::shared_ptr<AnswerSlot>> m_answers;
};

TransferWorker::TransferWorker(QString knownHostsPath, std::chrono::milliseconds keepAliveInterval, RekeyLimits rekey,
                               ConnectLimits limits, QObject *parent)
    : QObject(parent), m_lanes(kLanes)
{
    for (int i = 0; i < kLanes; ++i) {
        Lane &lane = m_lanes[size_t(i)];
        lane.thread = std::make_unique<QThread>();
        lane.thread->setObjectName(QStringLiteral("transfer worker %1").arg(i + 1));
        lane.thread->start();
        // The lane's side is made on its thread, so that its pool's
        // sessions, timers and notifiers belong to that thread's event loop.
        auto *anchor = new QObject;
        anchor->moveToThread(lane.thread.get());
        QMetaObject::invokeMethod(
            anchor,
            [&, i, anchor]() {
                m_lanes[size_t(i)].side = new Side(this, i, knownHostsPath, keepAliveInterval, rekey, limits);
                anchor->deleteLater();
            },
            Qt::BlockingQueuedConnection);
    }
}

TransferWorker::~TransferWorker()
{
    // Each lane's objects are ended on their own thread, then the thread.
    for (Lane &lane : m_lanes) {
        Side *side = lane.side;
        QMetaObject::invokeMethod(side, [side]() { delete side; }, Qt::BlockingQueuedConnection);
        lane.thread->quit();
        lane.thread->wait();
    }
    // Runs still waited for never end now: their waiters stay suspended
    // with the controller that is going away.
}

QCoro::Task<TransferWorker::Outcome> TransferWorker::run(Request request)
{
    const quint64 runId = ++m_nextRun;
    auto run = std::make_shared<Run>();
    run->onProgress = std::move(request.onProgress);
    run->onNote = std::move(request.onNote);
    run->ask = std::move(request.ask);
    // The least busy lane; the first of equals, so that copies one after
    // another find the connection the last one left.
    for (int i = 1; i < kLanes; ++i)
        if (m_lanes[size_t(i)].running < m_lanes[size_t(run->lane)].running) run->lane = i;
    ++m_lanes[size_t(run->lane)].running;
    m_runs.insert(runId, run);
    Side *side = m_lanes[size_t(run->lane)].side;
    Side::Carry carry{request.resume, request.finished, request.appending, request.ledger, request.keepTimes};
    QMetaObject::invokeMethod(
        side,
        [side, runId, task = request.task, source = request.source, target = request.target, carry]() {
            side->start(runId, task, source, target, carry);
        },
        Qt::QueuedConnection);
    int stop = 0;
    const std::shared_ptr<TransferCancel> cancel = request.cancel;
    if (cancel)
        stop = cancel->onCancel([side, runId, cancel]() {
            const bool keep = cancel->keepsPartial();
            QMetaObject::invokeMethod(side, [side, runId, keep]() { side->cancel(runId, keep); }, Qt::QueuedConnection);
        });
    // A named awaiter: g++ 12 destroys a temporary inside co_await twice.
    RunAwaiter untilFinished{run};
    const Outcome outcome = co_await untilFinished;
    if (cancel) cancel->forget(stop);
    co_return outcome;
}

void TransferWorker::progressed(quint64 runId, const TransferProgress &progress)
{
    auto run = m_runs.value(runId);
    if (run && run->onProgress && !run->finished) run->onProgress(progress);
}

void TransferWorker::noted(quint64 runId, const QString &note, const QString &historyLine)
{
    auto run = m_runs.value(runId);
    if (run && run->onNote && !run->finished) run->onNote(note, historyLine);
}

void TransferWorker::asked(quint64 runId, const ConflictQuestion &question)
{
    auto run = m_runs.value(runId);
    if (!run) return;
    Side *side = m_lanes[size_t(run->lane)].side;
    // Answered on this thread (maybe by the user, much later), then handed
    // back to the copy on its lane.
    [](std::shared_ptr<Run> run, Side *side, quint64 runId, ConflictQuestion question) -> DetachedTask {
        std::optional<ConflictChoice> choice;
        try {
            if (run->ask) choice = co_await run->ask(question);
            else choice = ConflictChoice::overwrite;
        } catch (...) {
            // No answer: the copy stops as cancelled.
        }
        QMetaObject::invokeMethod(side, [side, runId, choice]() { side->answered(runId, choice); },
                                  Qt::QueuedConnection);
    }(run, side, runId, question);
}

void TransferWorker::finished(quint64 runId, Outcome outcome)
{
    auto run = m_runs.take(runId);
    if (!run) return;
    --m_lanes[size_t(run->lane)].running;
    run->finished = true;
    run->outcome = std::move(outcome);
    // Before the waiter runs on: it may end what owns this worker.
    announceIfIdle();
    if (auto h = std::exchange(run->waiter, {})) h.resume();
}

bool TransferWorker::isIdle() const
{
    if (!m_runs.isEmpty()) return false;
    return std::all_of(m_lanes.begin(), m_lanes.end(), [](const Lane &l) { return l.retiring == 0; });
}

void TransferWorker::retiringChanged(int lane, int retiring)
{
    m_lanes[size_t(lane)].retiring = retiring;
    announceIfIdle();
}

void TransferWorker::announceIfIdle()
{
    if (isIdle()) Q_EMIT idle();
}

void TransferWorker::countChanged(int lane, const QString &serverId, int open)
{
    m_lanes[size_t(lane)].open.insert(serverId, open);
    int total = 0;
    for (const Lane &l : m_lanes) total += l.open.value(serverId);
    m_open.insert(serverId, total);
    Q_EMIT connectionsChanged(serverId, total);
}

void TransferWorker::closeServer(const QString &serverId)
{
    for (const Lane &lane : m_lanes) {
        Side *side = lane.side;
        QMetaObject::invokeMethod(side, [side, serverId]() { side->pool().closeServer(serverId); },
                                  Qt::QueuedConnection);
    }
}

void TransferWorker::setIdleTimeout(std::chrono::milliseconds timeout)
{
    for (const Lane &lane : m_lanes) {
        Side *side = lane.side;
        QMetaObject::invokeMethod(side, [side, timeout]() { side->pool().setIdleTimeout(timeout); },
                                  Qt::QueuedConnection);
    }
}

} // namespace olv
