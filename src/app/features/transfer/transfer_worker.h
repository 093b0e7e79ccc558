#pragma once

#include "core/models/server_connection.h"
#include "core/models/transfer_task.h"
#include "core/services/leftover_ledger.h"
#include "core/ssh/connect_limits.h"
#include "core/ssh/rekey_limits.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThread>

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace olv {

class TransferCancel;
struct TransferProgress;

// The one boundary between the UI thread and the transfer worker: a few
// threads (lanes), each with its own event loop and its own connection pool
// (TransferConnectionPool), that run copies over connections of their own
// with the same non-blocking session code as the browsing sessions. A copy
// goes to the lane with the fewest copies under way, so that copies running
// at the same time have a core each for their encryption and packets, and
// one after another reuse a connection. The UI thread calls run();
// everything crosses the boundary as queued calls: the task and the records
// one way, progress and the outcome the other. Nothing is shared between the
// threads otherwise.
class TransferWorker : public QObject {
    Q_OBJECT
public:
    enum class Result { done, failed, fallback };
    struct Outcome {
        Result result = Result::done;
        std::exception_ptr error; // failed, and why the fallback was needed
        // What the copy leaves for a later run of the task (TransferJob).
        QSet<QString> finished;
        QSet<QString> appending;
        bool keptPartial = false;
    };

    // One copy to run: the task, the records of its servers (none for the
    // local side), what it takes over from an earlier run, and the calls it
    // makes on this thread: progress, notes, and questions about files
    // already at their destination (answered on this thread, then handed
    // back to the copy).
    struct Request {
        TransferTask task;
        std::optional<ServerConnection> source;
        std::optional<ServerConnection> target;
        bool resume = false;
        QSet<QString> finished;
        QSet<QString> appending;
        LeftoverLedger ledger;
        bool keepTimes = true;
        std::function<void(const TransferProgress &)> onProgress;
        std::function<void(const QString &note, const QString &historyLine)> onNote;
        std::function<QCoro::Task<ConflictChoice>(ConflictQuestion)> ask;
        std::shared_ptr<TransferCancel> cancel;
    };

    // Lanes: as many as the controller runs copies at once.
    static constexpr int kLanes = 3;

    TransferWorker(QString knownHostsPath, std::chrono::milliseconds keepAliveInterval, RekeyLimits rekey = {},
                   ConnectLimits limits = {}, QObject *parent = nullptr);
    ~TransferWorker() override;

    // Copies the task on the worker. A cancel stops the copy at once, also
    // while its connection is being opened. `fallback` means no connection
    // of its own could be had: the caller copies through the browsing
    // session.
    QCoro::Task<Outcome> run(Request request);

    // Closes the server's connections (its browsing session was disconnected).
    void closeServer(const QString &serverId);
    // Idle time after which a connection is closed (15 s).
    void setIdleTimeout(std::chrono::milliseconds timeout);
    // Open connections of the server, as last reported by the lanes.
    int openConnections(const QString &serverId) const { return m_open.value(serverId); }

    // No copy under way and no connection of a cancelled copy still waiting
    // for its last answers (the close of its file, the removal of its
    // temporary file), as last reported by the lanes.
    bool isIdle() const;

Q_SIGNALS:
    void connectionsChanged(const QString &serverId, int open);
    // isIdle() became true.
    void idle();

private:
    class Side;
    struct Lane {
        std::unique_ptr<QThread> thread;
        Side *side = nullptr; // lives on thread
        int running = 0;      // copies under way
        int retiring = 0;     // connections of cancelled copies not yet closed
        QHash<QString, int> open;
    };
    struct Run {
        int lane = 0;
        std::function<void(const TransferProgress &)> onProgress;
        std::function<void(const QString &, const QString &)> onNote;
        std::function<QCoro::Task<ConflictChoice>(ConflictQuestion)> ask;
        bool finished = false;
        Outcome outcome;
        std::coroutine_handle<> waiter;
    };
    struct RunAwaiter {
        std::shared_ptr<Run> run;
        bool await_ready() const noexcept { return run->finished; }
        void await_suspend(std::coroutine_handle<> h) noexcept { run->waiter = h; }
        Outcome await_resume() const { return run->outcome; }
    };

    // Called on this thread by the worker's queued calls.
    void progressed(quint64 runId, const TransferProgress &progress);
    void noted(quint64 runId, const QString &note, const QString &historyLine);
    void asked(quint64 runId, const ConflictQuestion &question);
    void finished(quint64 runId, Outcome outcome);
    void countChanged(int lane, const QString &serverId, int open);
    void retiringChanged(int lane, int retiring);
    void announceIfIdle();

    std::vector<Lane> m_lanes;
    quint64 m_nextRun = 0;
    QHash<quint64, std::shared_ptr<Run>> m_runs;
    QHash<QString, int> m_open;
};

} // namespace olv
