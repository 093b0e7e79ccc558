#include "features/transfer/transfer_bloc.h"

#include "core/errors.h"
#include "core/services/background_transfer_service.h"
#include "core/ssh/sftp_client.h"
#include "core/ssh/sftp_service.h"
#include "core/ssh/ssh_client_service.h"
#include "features/transfer/transfer_worker.h"

#include <QDir>
#include <QTimer>
#include <QUuid>

#include <cmath>

namespace olv {

namespace {

bool hasWaiting(const TransferTaskList &tasks)
{
    for (const auto &t : tasks)
        if (t.status == TransferStatus::waiting) return true;
    return false;
}

} // namespace

void TransferBloc::WaitList::wakeAll()
{
    auto handles = std::move(m_handles);
    m_handles.clear();
    for (auto h : handles) QTimer::singleShot(0, [h]() { h.resume(); });
}

TransferBloc::TransferBloc(SftpService *sftpService, BackgroundTransferService *notifications,
                           TransferWorker *worker)
    : Bloc(TransferState{}),
      m_sftp(sftpService),
      m_notifications(notifications),
      m_worker(worker)
{
    if (!m_notifications) throw std::invalid_argument("the transfer controller needs a notification service");
    m_executor = [this](TransferTask task) { return _runExecutor(std::move(task)); };
    on<AddTransferTaskEvent>(&TransferBloc::_onAddTransfer);
    on<StartNextTransferEvent>(&TransferBloc::_onStartNextTransfer);
    on<UpdateTransferProgressEvent>(&TransferBloc::_onUpdateProgress);
    on<TransferCompletedEvent>(&TransferBloc::_onTransferCompleted);
    on<TransferFailedEvent>(&TransferBloc::_onTransferFailed);
    on<ClearCompletedTransfersEvent>(&TransferBloc::_onClearCompleted);
    on<RetryFailedTransferEvent>(&TransferBloc::_onRetryFailed);
    on<CancelTransferEvent>(&TransferBloc::_onCancelTransfer);
    on<RequestBackgroundPermissionEvent>(&TransferBloc::_onRequestBgPermission);
    if (SshClientService *ssh = m_sftp ? m_sftp->sshService() : nullptr) {
        if (!m_worker) {
            m_ownWorker = std::make_unique<TransferWorker>(ssh->knownHostsPath(), ssh->keepAliveInterval(),
                                                           ssh->rekeyLimits(), ssh->connectLimits());
            m_worker = m_ownWorker.get();
        }
        // A server's transfer connections end with its browsing session.
        m_disconnectListener = ssh->addDisconnectListener(
            [worker = m_worker](const QString &serverId) { worker->closeServer(serverId); });
    }
    fireAndForget(m_notifications->initialise());
}

TransferBloc::~TransferBloc()
{
    if (m_disconnectListener) m_sftp->sshService()->removeDisconnectListener(m_disconnectListener);
}

void TransferBloc::onClosed()
{
    Bloc::onClosed();
    // From the loop, not from inside this call: stopping resumes the copies'
    // waits, and close() may be called from anywhere.
    for (const auto &cancel : std::as_const(m_cancels))
        QTimer::singleShot(0, [cancel]() { cancel->cancel(); });
}

int TransferBloc::notificationId(const QString &taskId)
{
    // FNV-1a over the UTF-16 code units, kept to 31 bits.
    quint32 h = 2166136261u;
    for (QChar c : taskId) {
        h ^= c.unicode();
        h *= 16777619u;
    }
    return static_cast<int>(h & 0x7FFFFFFFu);
}

QString TransferBloc::_formatBytes(qint64 n)
{
    if (n <= 0) return QStringLiteral("0 B");
    if (n < 1024) return QStringLiteral("%1 B").arg(n);
    if (n < 1048576) return QString::number(n / 1024.0, 'f', 1) + QStringLiteral(" KB");
    if (n < 1073741824) return QString::number(n / 1048576.0, 'f', 1) + QStringLiteral(" MB");
    return QString::number(n / 1073741824.0, 'f', 2) + QStringLiteral(" GB");
}

QString TransferBloc::_resolveSafeLocalPath(const QString &path)
{
    if (!qEnvironmentVariableIsSet("HOME")) return path;
    const QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty()) return path;
    const QString downloads = QDir::cleanPath(home + QStringLiteral("/Downloads"));
    const QString documents = QDir::cleanPath(home + QStringLiteral("/Documents"));
    const QString normalised = QDir::cleanPath(path);
    auto within = [&](const QString &base) {
        return normalised == base || normalised.startsWith(base + QLatin1Char('/'));
    };
    if (within(downloads) || within(documents)) return normalised;
    const QString name = path.section(QLatin1Char('/'), -1);
    // An empty name (a path ending in "/"), "." or ".." names no entry inside
    // Downloads: such a path is refused rather than used as it is.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        throw AppError(QStringLiteral("Cannot download to %1: it does not end in a file name").arg(path));
    if (!QDir(downloads).exists() && !QDir().mkpath(downloads))
        throw AppError(QStringLiteral("Cannot create the folder ") + downloads);
    return downloads + QLatin1Char('/') + name;
}

TransferTaskList TransferBloc::_updateTask(const TransferTaskList &tasks, const QString &id,
                                           const std::function<TransferTask(const TransferTask &)> &change)
{
    TransferTaskList out = tasks;
    const qsizetype i = tasks.indexOf(id);
    if (i >= 0) out.replace(i, change(tasks.at(i)));
    return out;
}

void TransferBloc::_tryStartNext()
{
    if (m_runningCount < kMaxRunning) add(StartNextTransferEvent{});
}

QCoro::Task<void> TransferBloc::_onAddTransfer(const AddTransferTaskEvent &event, Emitter &out)
{
    TransferTask task;
    task.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    task.sourcePath = event.sourcePath;
    task.destinationPath = event.destinationPath;
    task.sourceServerId = event.sourceServerId;
    task.targetServerId = event.targetServerId;
    task.sourceTabId = event.sourceTabId;
    task.targetTabId = event.targetTabId;
    task.type = event.type;
    task.isDirectory = event.isDirectory;
    m_unlockCallbacks.insert(task.id, event.onUnlock);
    m_completionCallbacks.insert(task.id, event.onComplete);
    auto tasks = out.state().tasks;
    tasks.append(task);
    out(out.state().copyWith(tasks));
    _tryStartNext();
    co_return;
}

QCoro::Task<void> TransferBloc::_onStartNextTransfer(const StartNextTransferEvent &, Emitter &out)
{
    if (m_runningCount >= kMaxRunning || !hasWaiting(out.state().tasks)) co_return;
    if (!m_permissionGranted) {
        try {
            m_permissionGranted = co_await m_notifications->requestBackgroundPermissions();
        } catch (...) {
            // A broken notification service never holds transfers up.
            m_permissionGranted = false;
        }
        if (out.isDone()) co_return;
    }
    // From here to the end there is no wait: two start requests handled at
    // the same time never pick the same task.
    if (m_runningCount >= kMaxRunning) co_return;
    std::optional<TransferTask> next;
    for (const auto &t : out.state().tasks) {
        if (t.status == TransferStatus::waiting) {
            next = t;
            break;
        }
    }
    if (!next) co_return;
    const auto tasks = _updateTask(out.state().tasks, next->id,
                                   [](const TransferTask &t) { return t.copyWith(TransferStatus::running); });
    out(out.state().copyWith(tasks, next->id));
    ++m_runningCount;
    _executeTransfer(next->copyWith(TransferStatus::running));
    if (m_runningCount < kMaxRunning && hasWaiting(tasks)) add(StartNextTransferEvent{});
}

QCoro::Task<void> TransferBloc::_onUpdateProgress(const UpdateTransferProgressEvent &event, Emitter &out)
{
    out(out.state().copyWith(_updateTask(out.state().tasks, event.taskId, [&](const TransferTask &t) {
        return t.copyWith(std::nullopt, event.progress, event.transferredBytes);
    })));
    co_return;
}

void TransferBloc::_finishTask(const QString &taskId, bool success, const QString &error, Emitter &out)
{
    m_runningCount = std::clamp(m_runningCount - 1, 0, kMaxRunning);
    const auto tasks = _updateTask(out.state().tasks, taskId, [&](const TransferTask &t) {
        return success ? t.copyWith(TransferStatus::success, 1.0)
                       : t.copyWith(TransferStatus::failed, std::nullopt, std::nullopt, error);
    });
    out(out.state().copyWith(tasks, std::nullopt, true));
    for (const auto &t : tasks) {
        if (t.id != taskId) continue;
        fireAndForget(m_notifications->showCompletionNotification(
            t.fileName(), notificationId(t.id),
            success ? QStringLiteral("✅ Transfer complete") : QStringLiteral("❌ Transfer failed")));
        _handlePostTransfer(taskId, tasks, success);
        break;
    }
    _tryStartNext();
}

QCoro::Task<void> TransferBloc::_onTransferCompleted(const TransferCompletedEvent &event, Emitter &out)
{
    _finishTask(event.taskId, true, {}, out);
    co_return;
}

QCoro::Task<void> TransferBloc::_onTransferFailed(const TransferFailedEvent &event, Emitter &out)
{
    _finishTask(event.taskId, false, event.error, out);
    co_return;
}

void TransferBloc::_handlePostTransfer(const QString &taskId, const TransferTaskList &tasks, bool success)
{
    const TransferTask *task = nullptr;
    for (const auto &t : tasks)
        if (t.id == taskId) {
            task = &t;
            break;
        }
    if (!task) return;
    if (success) {
        const auto onComplete = m_completionCallbacks.value(taskId);
        if (onComplete) onComplete(task->targetTabId);
    }
    for (const auto &t : tasks)
        if (t.id != taskId && t.sourceTabId == task->sourceTabId && !t.isFinished()) return;
    const auto onUnlock = m_unlockCallbacks.value(taskId);
    if (onUnlock) onUnlock(task->sourceTabId);
}

QCoro::Task<void> TransferBloc::_onCancelTransfer(const CancelTransferEvent &event, Emitter &out)
{
    const auto current = out.state().taskById(event.taskId);
    if (current && current->status == TransferStatus::running) {
        m_runningCount = std::clamp(m_runningCount - 1, 0, kMaxRunning);
        // Its copy stops at once; from the loop, not from inside this
        // handler, since stopping resumes the copy's waits.
        if (auto cancel = m_cancels.value(event.taskId))
            QTimer::singleShot(0, [cancel]() { cancel->cancel(); });
    }
    const auto tasks = _updateTask(out.state().tasks, event.taskId, [](const TransferTask &t) {
        return t.copyWith(TransferStatus::failed, std::nullopt, std::nullopt, TransferCancel::message());
    });
    out(out.state().copyWith(tasks));
    if (current) _handlePostTransfer(event.taskId, tasks, false);
    _tryStartNext();
    co_return;
}

QCoro::Task<void> TransferBloc::_onRetryFailed(const RetryFailedTransferEvent &event, Emitter &out)
{
    m_lastNotice.remove(event.taskId);
    out(out.state().copyWith(_updateTask(out.state().tasks, event.taskId, [](const TransferTask &t) {
        return t.copyWith(TransferStatus::waiting, 0.0, 0);
    })));
    _tryStartNext();
    co_return;
}

QCoro::Task<void> TransferBloc::_onClearCompleted(const ClearCompletedTransfersEvent &, Emitter &out)
{
    out(out.state().copyWith(out.state().tasks.filtered([](const TransferTask &t) { return !t.isFinished(); })));
    co_return;
}

QCoro::Task<void> TransferBloc::_onRequestBgPermission(const RequestBackgroundPermissionEvent &, Emitter &)
{
    m_permissionGranted = co_await m_notifications->requestBackgroundPermissions();
}

QString TransferBloc::destinationKey(const TransferTask &task)
{
    const QString path = task.type == TransferType::sftpToLocal ? _resolveSafeLocalPath(task.destinationPath)
                                                                : task.destinationPath;
    return task.targetServerId + QLatin1Char(':') + QDir::cleanPath(path);
}

bool TransferBloc::isDestinationBusy(const QString &key) const
{
    // A tree being written also covers everything below it.
    for (const auto &busy : m_busyDestinations) {
        if (busy == key) return true;
        if (key.startsWith(busy) && key.size() > busy.size() && (busy.endsWith(QLatin1Char('/')) || key[busy.size()] == QLatin1Char('/')))
            return true;
        if (busy.startsWith(key) && busy.size() > key.size() && (key.endsWith(QLatin1Char('/')) || busy[key.size()] == QLatin1Char('/')))
            return true;
    }
    return false;
}

QCoro::Task<void> TransferBloc::_runExecutor(TransferTask task)
{
    const auto cancel = m_cancels.value(task.id);
    auto onProgress = [this, task](qint64 done, qint64 total) { _reportProgress(task, done, total); };
    if (m_worker) {
        // On the worker, over connections of the task's own, logged in with
        // the records of the browsing sessions.
        SshClientService *ssh = m_sftp->sshService();
        auto recordOf = [ssh](const QString &serverId) -> std::optional<ServerConnection> {
            if (serverId == QLatin1String("__local__")) return std::nullopt;
            auto record = ssh->connectionRecord(serverId);
            if (!record) throw StateError(QStringLiteral("No SSH session for server ") + serverId);
            return record;
        };
        const auto source = recordOf(task.sourceServerId);
        const auto target = recordOf(task.targetServerId);
        const TransferWorker::Outcome outcome = co_await m_worker->run(task, source, target, onProgress, cancel);
        if (outcome.result == TransferWorker::Result::done) co_return;
        if (outcome.result == TransferWorker::Result::failed) std::rethrow_exception(outcome.error);
        // The server refused another connection: through the browsing
        // session, as before.
    }
    // On this thread, through the browsing sessions.
    TransferJob job;
    job.requests = std::make_shared<SftpRequestGroup>();
    const auto service = m_sftp->withRequests(job.requests);
    job.source = service.get();
    job.target = service.get();
    job.cancel = cancel;
    job.onProgress = onProgress;
    co_await runTask(job, task);
}

void TransferBloc::_reportProgress(const TransferTask &task, qint64 done, qint64 total)
{
    const double fraction = total < 1 ? 0.0 : std::clamp(double(done) / double(total), 0.0, 1.0);
    add(UpdateTransferProgressEvent(task.id, fraction, done));
    // Against the last notice shown, not the last report: many small steps
    // add up to the next notice.
    const double shown = m_lastNotice.value(task.id, 0.0);
    if (fraction - shown >= 0.05 || (fraction >= 1.0 && shown < 1.0)) {
        m_lastNotice.insert(task.id, fraction);
        const int percent = int(std::lround(fraction * 100.0));
        fireAndForget(m_notifications->showProgressNotification(
            QStringLiteral("%1% • %2 / %3").arg(percent).arg(_formatBytes(done), _formatBytes(total)),
            notificationId(task.id), percent, QStringLiteral("Transferring ") + task.fileName()));
    }
}

DetachedTask TransferBloc::_executeTransfer(TransferTask task)
{
    // Until the copy has ended, the controller and what it uses must stay.
    RunningWork running(this);
    QString error;
    bool failed = false;
    QString key;
    // This run's own cancel: a retry of the task gets a new one.
    const auto cancel = std::make_shared<TransferCancel>();
    m_cancels.insert(task.id, cancel);
    bool holding = false;
    try {
        key = destinationKey(task);
        // One writer per destination: wait for an executor still writing
        // there to end (a cancel ends the wait too).
        const int wake = cancel->onCancel([this]() { m_destinationFreed.wakeAll(); });
        while (isDestinationBusy(key) && !cancel->isCancelled()) co_await m_destinationFreed.wait();
        cancel->forget(wake);
        if (cancel->isCancelled()) throw GeneralException(TransferCancel::message());
        m_busyDestinations.append(key);
        holding = true;
        co_await m_executor(task);
    } catch (...) {
        failed = true;
        error = errorText(std::current_exception());
    }
    if (m_cancels.value(task.id) == cancel) m_cancels.remove(task.id);
    if (holding && m_busyDestinations.removeOne(key)) m_destinationFreed.wakeAll();
    // A cancelled task was settled by its cancel: it stays failed.
    if (cancel->isCancelled()) co_return;
    if (failed)
        add(TransferFailedEvent(task.id, error));
    else
        add(TransferCompletedEvent(task.id));
}

} // namespace olv
