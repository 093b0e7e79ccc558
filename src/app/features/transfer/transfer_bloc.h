#pragma once

#include "core/async/detached_task.h"
#include "core/bloc/bloc.h"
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
    void cancel();
    int onCancel(std::function<void()> action);
    void forget(int id);

private:
    bool m_cancelled = false;
    int m_nextId = 0;
    std::map<int, std::function<void()>> m_actions;
};

// What one copy works with: the SFTP services that reach its source and its
// target server (the browsing sessions, or connections of the task's own),
// its cancel, and where its progress goes.
struct TransferJob {
    SftpService *source = nullptr; // reads, listings and sizes on the source server
    SftpService *target = nullptr; // writes, folders and renames on the target server
    std::shared_ptr<TransferCancel> cancel;
    // The group the services' requests belong to: a cancel gives up all of
    // them at once, so that nothing holds the copy (its destination, its
    // connection) on a server that answers no more.
    std::shared_ptr<SftpRequestGroup> requests;
    // Bytes done and in total, at most about ten times a second and at the
    // end of every file.
    std::function<void(qint64 done, qint64 total)> onProgress;

    bool isCancelled() const;
    // Throws the cancelled error once the task is cancelled.
    void throwIfCancelled() const;
    void report(qint64 done, qint64 total, bool force = false);

private:
    QElapsedTimer m_sinceReport;
    bool m_unreported = false;
};

// The transfer controller: queues copy jobs, runs at most three at a time in
// queue order, records their progress and marks them done or failed.
class TransferBloc : public Bloc<TransferState, TransferEvent> {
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
    struct TransferTracker {
        qint64 transferredBytes = 0;
        qint64 totalBytes = 0;
    };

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

    // The list with the task of this id changed; every other task stays shared.
    static TransferTaskList _updateTask(const TransferTaskList &tasks, const QString &id,
                                        const std::function<TransferTask(const TransferTask &)> &change);
    void _tryStartNext();
    void _finishTask(const QString &taskId, bool success, const QString &error, Emitter &out);
    void _handlePostTransfer(const QString &taskId, const TransferTaskList &tasks, bool success);
    DetachedTask _executeTransfer(TransferTask task);

    // The executors (transfer_executors.cpp); static, so that they can run
    // away from the controller's thread.
    QCoro::Task<void> _runExecutor(TransferTask task);
    static QCoro::Task<void> _sftpToLocal(TransferJob &job, TransferTask task);
    static QCoro::Task<void> _localToSftp(TransferJob &job, TransferTask task);
    static QCoro::Task<void> _sftpToSftp(TransferJob &job, TransferTask task);
    static QCoro::Task<void> _downloadDir(TransferJob &job, TransferTask task, QString remoteDir, QString localDir,
                                          TransferTracker &tracker);
    static QCoro::Task<void> _uploadDir(TransferJob &job, TransferTask task, QString localDir, QString remoteDir,
                                        TransferTracker &tracker, QSet<QString> ancestors);
    static QCoro::Task<void> _copyDirSftpToSftp(TransferJob &job, TransferTask task, QString sourceDir,
                                                QString destinationDir, TransferTracker &tracker);
    static QCoro::Task<void> _downloadFile(TransferJob &job, const TransferTask &task, QString remotePath,
                                           QString localPath, qint64 &done, qint64 total);
    // Copies source into remotePath on the task's target server. When a file
    // may already be there, the copy goes to a temporary file beside it that
    // replaces the original only once complete.
    static QCoro::Task<void> _writeRemoteFile(TransferJob &job, const TransferTask &task, SftpReadStream &source,
                                              QString remotePath, qint64 &done, qint64 total, bool mayExist);
    static QCoro::Task<void> _uploadFile(TransferJob &job, const TransferTask &task, QString localPath,
                                         QString remotePath, qint64 &done, qint64 total, bool mayExist);
    // Progress of a running task (on the controller's thread): the progress
    // event, and a notice when the task moved 5 % or more since the last
    // notice shown for it, and at the end.
    void _reportProgress(const TransferTask &task, qint64 done, qint64 total);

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
};

} // namespace olv
