#pragma once

#include "core/async/detached_task.h"
#include "core/bloc/bloc.h"
#include "core/services/leftover_ledger.h"
#include "features/transfer/transfer_event.h"
#include "features/transfer/transfer_state.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <coroutine>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace olv {

class BackgroundTransferService;
class SftpService;
class StorageService;
class SftpRequestGroup;
class TransferWorker;
class SftpReadStream;

// Stops one task's copy. The copy registers what makes its waits fail at
// once (its streams' abort); cancel() runs those actions once. Used on the
// thread that runs the copy only.
class TransferCancel {
public:
    // The text a cancelled task shows.
    static const QString &message();
    bool isCancelled() const { return m_cancelled; }
    // keepPartial: the program is quitting, not the user cancelling: an
    // unfinished file stays on record to be resumed by a later run.
    void cancel(bool keepPartial = false);
    bool keepsPartial() const { return m_keepPartial; }
    int onCancel(std::function<void()> action);
    void forget(int id);

private:
    bool m_cancelled = false;
    bool m_keepPartial = false;
    int m_nextId = 0;
    std::map<int, std::function<void()>> m_actions;
};

// Where a copy stands: bytes done and in total, and for a folder the file
// under way (from 1) and how many there are. rebase: the bytes jumped without
// being copied now (a resume, a skipped file).
struct TransferProgress {
    qint64 done = 0;
    qint64 total = 0;
    qint64 fileIndex = 0;
    qint64 fileCount = 0;
    bool rebase = false;
};

// What a run of a copy takes over from an earlier run of the same task (after
// a lost connection, or the user's Resume).
struct TransferCarry {
    // Unfinished files continue from their temporary files without asking.
    bool resume = false;
    // Destinations ("server:path") of the files an earlier run completed.
    QSet<QString> finished;
    // Destinations an earlier run grew from their own end (a resume onto a
    // shorter file already there).
    QSet<QString> appending;
};

// What one copy works with: the SFTP services that reach its source and its
// target server (the browsing sessions, or connections of the task's own),
// its cancel, where its progress goes and whom it asks about existing files.
struct TransferJob {
    SftpService *source = nullptr; // reads, listings and sizes on the source server
    SftpService *target = nullptr; // writes, folders and renames on the target server
    std::shared_ptr<TransferCancel> cancel;
    // The group the services' requests belong to: a cancel gives up all of
    // them at once, so that nothing holds the copy (its destination, its
    // connection) on a server that answers no more.
    std::shared_ptr<SftpRequestGroup> requests;
    // At most about ten times a second, and at the end of every file.
    std::function<void(const TransferProgress &)> onProgress;
    // What to do with a file already at its destination. None: overwrite.
    std::function<QCoro::Task<ConflictChoice>(ConflictQuestion)> ask;
    // A note for the task's row (empty clears it) and a line for its history.
    std::function<void(const QString &note, const QString &historyLine)> onNote;
    // The record of unfinished temporary files.
    LeftoverLedger ledger;
    TransferCarry carry;
    // Whether copies give the destination the source's modification time.
    bool keepTimes = true;

    // Filled while the copy runs: the files it completed (with those of the
    // carry), and whether it ended leaving an unfinished file to resume.
    QSet<QString> finished;
    QSet<QString> appending;
    bool keptPartial = false;

    bool isCancelled() const;
    // Throws the cancelled error once the task is cancelled.
    void throwIfCancelled() const;
    void report(TransferProgress progress, bool force = false);

private:
    QElapsedTimer m_sinceReport;
    bool m_rebasePending = false;
};

// The transfer controller: queues copy jobs, runs at most three at a time in
// queue order, records their progress and marks them done or failed.
class TransferBloc : public Bloc<TransferState, TransferEvent> {
    Q_DECLARE_TR_FUNCTIONS(TransferBloc)
public:
    static constexpr int kMaxRunning = 3;

    // Copies the bytes of one task; returns normally when the task succeeded
    // and throws the error that failed it.
    using Executor = std::function<QCoro::Task<void>(TransferTask)>;

    // sftpService, notifications (progress and completion notices) and the
    // worker are the caller's and outlive this controller. Without a worker
    // the controller makes one of its own when the SFTP service has a
    // session service (none without one: tests that drive the queue alone).
    TransferBloc(SftpService *sftpService, BackgroundTransferService *notifications,
                 TransferWorker *worker = nullptr);
    ~TransferBloc() override;

    // Replaces the executors that copy through the SFTP service (tests drive
    // the queue with their own).
    void setExecutor(Executor executor) { m_executor = std::move(executor); }

    // The worker that runs copies over connections of their own (none
    // without an SSH service, as in tests that drive the queue alone).
    TransferWorker *transferWorker() const { return m_worker; }

    // Where the record of unfinished temporary files is kept (the
    // application-support folder); without one, nothing is kept on record.
    void setSupportFolder(const QString &folder);
    // Reads and keeps the setting "When a file exists" there.
    void setStorage(StorageService *storage);
    // Removes unfinished temporary files that are of no more use (cancelled,
    // finished another way, older than 7 days): the local ones now, a
    // server's ones at each connection to it. Runs by itself; for tests.
    QCoro::Task<int> cleanLeftovers(QString serverId);

    // Waits between reconnects of a copy whose connection dropped.
    static constexpr int kReconnectAttempts = 3;
    void setReconnectDelays(QList<int> delaysMs) { m_reconnectDelaysMs = std::move(delaysMs); }

    // The hidden file beside path that a copy to path writes until it is
    // complete: named from the path, so a later copy to the same place finds
    // it, and short, whatever the length of the name.
    static QString temporaryPathFor(const QString &path);
    // Whether an error means the connection went away (a copy may reconnect
    // and resume) rather than a refusal (login, permissions, a full disk).
    static bool isConnectionDrop(std::exception_ptr error);

    // Tasks started and not yet reported finished (0..3), for diagnostics.
    int runningCount() const { return m_runningCount; }
    bool permissionGranted() const { return m_permissionGranted; }
    // Destinations being written by an executor right now ("server:path").
    QStringList busyDestinations() const { return m_busyDestinations; }

    // The id under which a task's notices replace each other: a stable,
    // non-negative 32-bit hash of the task id.
    static int notificationId(const QString &taskId);
    // The local path a download may write to: below HOME/Downloads or
    // HOME/Documents as asked, otherwise HOME/Downloads/<name>. Throws when
    // the path ends in no name ("/", ".", "..").
    static QString _resolveSafeLocalPath(const QString &path);
    // "0 B", "1023 B", "1.5 KB", "1.0 MB", "1.00 GB".
    static QString _formatBytes(qint64 bytes);

    // Bytes per chunk of the local read stream (uploads).
    static qint64 uploadChunkSize();

    // Copies the bytes of one task with what the job gives. Touches nothing
    // of any controller: it runs wherever the job's services live.
    static QCoro::Task<void> runTask(TransferJob &job, TransferTask task);

private:

    // Coroutines waiting until a destination is free again.
    class WaitList {
    public:
        struct Awaiter {
            WaitList *list;
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<> h) { list->m_handles.push_back(h); }
            void await_resume() const noexcept {}
        };
        Awaiter wait() { return Awaiter{this}; }
        void wakeAll();

    private:
        std::vector<std::coroutine_handle<>> m_handles;
    };

    // Closing cancels every copy under way; each one counts as running work
    // until it has ended (its temporary file removed, its connection given
    // back).
    void onClosed() override;

    QCoro::Task<void> _onAddTransfer(const AddTransferTaskEvent &event, Emitter &out);
    QCoro::Task<void> _onStartNextTransfer(const StartNextTransferEvent &event, Emitter &out);
    QCoro::Task<void> _onUpdateProgress(const UpdateTransferProgressEvent &event, Emitter &out);
    QCoro::Task<void> _onTransferCompleted(const TransferCompletedEvent &event, Emitter &out);
    QCoro::Task<void> _onTransferFailed(const TransferFailedEvent &event, Emitter &out);
    QCoro::Task<void> _onClearCompleted(const ClearCompletedTransfersEvent &event, Emitter &out);
    QCoro::Task<void> _onRetryFailed(const RetryFailedTransferEvent &event, Emitter &out);
    QCoro::Task<void> _onCancelTransfer(const CancelTransferEvent &event, Emitter &out);
    QCoro::Task<void> _onRequestBgPermission(const RequestBackgroundPermissionEvent &event, Emitter &out);
    QCoro::Task<void> _onTransferNote(const TransferNoteEvent &event, Emitter &out);
    QCoro::Task<void> _onResumeTransfer(const ResumeTransferEvent &event, Emitter &out);
    QCoro::Task<void> _onAskConflict(const AskConflictEvent &event, Emitter &out);
    QCoro::Task<void> _onResolveConflict(const ResolveConflictEvent &event, Emitter &out);
    QCoro::Task<void> _onSetConflictPolicy(const SetConflictPolicyEvent &event, Emitter &out);
    QCoro::Task<void> _onSetKeepTimes(const SetKeepModificationTimesEvent &event, Emitter &out);

    // The list with the task of this id changed; every other task stays shared.
    static TransferTaskList _updateTask(const TransferTaskList &tasks, const QString &id,
                                        const std::function<TransferTask(const TransferTask &)> &change);
    void _tryStartNext();
    void _finishTask(const QString &taskId, bool success, const QString &error, Emitter &out, bool resumable = false);
    void _handlePostTransfer(const QString &taskId, const TransferTaskList &tasks, bool success);
    DetachedTask _executeTransfer(TransferTask task);

    // The executors (transfer_executors.cpp); static, so that they can run
    // away from the controller's thread.
    QCoro::Task<void> _runExecutor(TransferTask task);
    // One run of the copy, on the worker or through the browsing sessions;
    // fills job's results (finished files, a kept partial file).
    QCoro::Task<void> _runOnce(TransferTask task, TransferJob &job, bool reconnecting);
    // The answer to a copy's question: the batch's "Apply to all", the
    // setting, or the user's.
    QCoro::Task<ConflictChoice> _askConflict(TransferTask task, ConflictQuestion question);
    void _loadPolicy();
    static QCoro::Task<void> _sftpToLocal(TransferJob &job, TransferTask task);
    static QCoro::Task<void> _localToSftp(TransferJob &job, TransferTask task);
    static QCoro::Task<void> _sftpToSftp(TransferJob &job, TransferTask task);
    // Progress of a running task (on the controller's thread): the progress
    // event, and a notice when the task moved 5 % or more since the last
    // notice shown for it, and at the end.
    void _reportProgress(const TransferTask &task, const TransferProgress &progress);

    // The key of the place a task writes to, for one writer per destination.
    static QString destinationKey(const TransferTask &task);
    bool isDestinationBusy(const QString &key) const;

    SftpService *m_sftp;
    BackgroundTransferService *m_notifications;
    Executor m_executor;
    int m_runningCount = 0;
    bool m_permissionGranted = false;
    QHash<QString, TransferTabCallback> m_unlockCallbacks;
    QHash<QString, TransferTabCallback> m_completionCallbacks;
    QStringList m_busyDestinations;
    WaitList m_destinationFreed;
    // The cancel of each task whose copy is under way.
    QHash<QString, std::shared_ptr<TransferCancel>> m_cancels;
    std::unique_ptr<TransferWorker> m_ownWorker;
    TransferWorker *m_worker = nullptr;
    int m_disconnectListener = 0;
    // The fraction of the last progress notice shown per task.
    QHash<QString, double> m_lastNotice;
    // Recent progress per running task (milliseconds, bytes), for its speed.
    struct SpeedSample {
        qint64 ms;
        qint64 bytes;
    };
    QHash<QString, QList<SpeedSample>> m_speedSamples;
    QElapsedTimer m_clock;
    // What the next run of a task takes over (a resume of a failed task).
    QHash<QString, TransferCarry> m_carry;
    // Questions waiting for the user, by conflict id.
    struct ConflictWait;
    QHash<QString, std::shared_ptr<ConflictWait>> m_conflictWaits;
    // "Apply to all" answers, by batch id.
    QHash<QString, ConflictChoice> m_batchChoices;
    ConflictPolicy m_policy = ConflictPolicy::ask;
    bool m_keepTimes = true;
    StorageService *m_storage = nullptr;
    LeftoverLedger m_ledger;
    QList<int> m_reconnectDelaysMs{2000, 4000, 8000};
    int m_connectListener = 0;
};

} // namespace olv
