#pragma once

#include "core/models/server_connection.h"
#include "core/models/transfer_task.h"
#include "core/ssh/connect_limits.h"
#include "core/ssh/rekey_limits.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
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
    };

    // Lanes: as many as the controller runs copies at once.
    static constexpr int kLanes = 3;

    TransferWorker(QString knownHostsPath, std::chrono::milliseconds keepAliveInterval, RekeyLimits rekey = {},
                   ConnectLimits limits = {}, QObject *parent = nullptr);
    ~TransferWorker() override;

    // Copies the task on the worker: the source and target records give the
    // servers (none for the local side). Progress comes on this thread.
    // A cancel stops the copy at once, also while its connection is being
    // opened. `fallback` means no connection of its
    // own could be had: the caller copies through the browsing session.
    QCoro::Task<Outcome> run(TransferTask task, std::optional<ServerConnection> source,
                             std::optional<ServerConnection> target,
                             std::function<void(qint64 done, qint64 total)> onProgress,
                             std::shared_ptr<TransferCancel> cancel);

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
        std::function<void(qint64, qint64)> onProgress;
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
    void progressed(quint64 runId, qint64 done, qint64 total);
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
