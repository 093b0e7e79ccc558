/*
 * Runs a queue of file transfers between this computer and servers. Event handlers publish the
 * task list: a start event moves the first waiting task to running and launches a coroutine for
 * it. That coroutine waits until its destination is free, copies through the worker or the
 * browsing sessions, reconnects after a lost connection, and reports the result as another event,
 * which starts the next task. A copy with a conflict suspends until an answer, a cancel or the
 * shutdown releases it. The maps keyed by task id live beside the published state, and
 * m_runningCount must match the tasks marked running.
 */
#include "features/transfer/transfer_bloc.h"

#include "core/async/one_shot.h"
#include "core/async/worker.h"
#include "core/errors.h"
#include "core/localfs/file_io.h"
#include "core/models/tab_model.h"
#include "core/services/background_transfer_service.h"
#include "core/services/storage_service.h"
#include "core/ssh/sftp_client.h"
#include "core/ssh/sftp_protocol.h"
#include "core/ssh/sftp_service.h"
#include "core/ssh/ssh_client_service.h"
#include "core/ssh/transfer_connection_pool.h"
#include "core/util/paths.h"
#include "features/transfer/transfer_worker.h"

#include <QDateTime>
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

// The speed of a task is measured over about this long.
constexpr qint64 kSpeedWindowMs = 5000;

// The setting's key in the settings file.
const char *const kPolicyKey = "when_file_exists";
const char *const kKeepTimesKey = "keep_modification_times";

// Waits ms, or less when the copy is cancelled meanwhile.
QCoro::Task<void> pauseUnlessCancelled(int ms, std::shared_ptr<TransferCancel> cancel)
{
    // The timer, the cancel and this frame share the one-shot, so it lives as long as either
    // callback could still fire it.
    auto shot = std::make_shared<OneShot>();
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &timer, [shot]() { shot->setLater(); });
    timer.start(ms);
    const int stop = cancel ? cancel->onCancel([shot]() { shot->setLater(); }) : 0;
    co_await shot->wait();
    // The cancel object lasts for the whole run, so without this each reconnect pause would leave
    // one more callback on it.
    if (cancel) cancel->forget(stop);
}

// The choice the setting makes. A question about an unfinished copy alone
// (nothing at the destination) is settled by resuming it when it can be.
ConflictChoice choiceFor(ConflictPolicy policy, const ConflictQuestion &q)
{
    if (!q.destinationExists) return q.canResume ? ConflictChoice::resume : ConflictChoice::overwrite;
    switch (policy) {
    case ConflictPolicy::overwrite: return ConflictChoice::overwrite;
    case ConflictPolicy::overwriteIfNewer: return ConflictChoice::overwriteIfNewer;
    case ConflictPolicy::skip: return ConflictChoice::skip;
    case ConflictPolicy::rename: return ConflictChoice::rename;
    // _askConflict() puts the question to the user before it would come here with this policy.
    // Falling out to skip leaves the destination untouched.
    case ConflictPolicy::ask: break;
    }
    return ConflictChoice::skip;
}

// "0:29", "12:05", "1:02:03".
QString durationText(qint64 seconds)
{
    // Minutes are not padded and hours appear only from 3600 seconds on: 725 gives "12:05". For
    // 3723 the hour is 1, the minutes are 62 % 60 = 2 and the seconds 3, so "1:02:03".
    if (seconds < 3600) return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

// A question of a copy waiting for the user's answer.
struct TransferBloc::ConflictWait {
    // Stays empty when the question ends unanswered, which _askConflict() reads as skip. It has to
    // be set before the one-shot fires.
    std::optional<ConflictChoice> answer;
    OneShot answered;
};

void TransferBloc::WaitList::wakeAll()
{
    // The handles are moved out first, so a coroutine that waits again after resuming joins the
    // new list, not the one being walked. Each resumes from the event loop, outside the caller of
    // wakeAll(). Another waiter may have run first by then, so a woken one must test its condition
    // again.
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
    // The service is used without a null check from here on, beginning with initialise() at the
    // end of this constructor.
    if (!m_notifications) throw std::invalid_argument("the transfer controller needs a notification service");
    // _executeTransfer() reaches the copy only through this function, so whatever stands here gets
    // the same wait for the destination and the same handling of success, failure and cancel.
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
    on<TransferNoteEvent>(&TransferBloc::_onTransferNote);
    on<ResumeTransferEvent>(&TransferBloc::_onResumeTransfer);
    on<AskConflictEvent>(&TransferBloc::_onAskConflict);
    on<ResolveConflictEvent>(&TransferBloc::_onResolveConflict);
    on<SetConflictPolicyEvent>(&TransferBloc::_onSetConflictPolicy);
    on<SetKeepModificationTimesEvent>(&TransferBloc::_onSetKeepTimes);
    // Only differences between readings are used, for the speed samples, so the starting point
    // does not matter.
    m_clock.start();
    if (SshClientService *ssh = m_sftp ? m_sftp->sshService() : nullptr) {
        // A worker handed in is used as it is and not owned. Otherwise one is built from the SSH
        // service's own settings and lives as long as this controller.
        if (!m_worker) {
            m_ownWorker = std::make_unique<TransferWorker>(ssh->knownHostsPath(), ssh->keepAliveInterval(),
                                                           ssh->rekeyLimits(), ssh->connectLimits());
            m_worker = m_ownWorker.get();
        }
        // A server's transfer connections end with its browsing session.
        m_disconnectListener = ssh->addDisconnectListener(
            [worker = m_worker](const QString &serverId) { worker->closeServer(serverId); });
        // A server's unfinished temporary files of no more use go when it is
        // connected again.
        QObject::connect(ssh, &SshClientService::sessionOpened, this, [this](const QString &serverId) {
            // The inner lambda takes its values as parameters instead of capturing them. A
            // coroutine copies parameters into its frame, while captures stay in the lambda
            // object, which is destroyed at the end of this statement, before a suspended
            // coroutine continues.
            if (!isClosed()) fireAndForget([](TransferBloc *self, QString id) -> QCoro::Task<void> {
                co_await self->cleanLeftovers(id);
            }(this, serverId));
        });
    }
    fireAndForget(m_notifications->initialise());
}

void TransferBloc::setSupportFolder(const QString &folder)
{
    // Each try of a copy takes the ledger as it stands when the try starts, so a folder set later
    // does not reach a try already under way.
    m_ledger = LeftoverLedger(folder);
    // The local leftovers at once (this is the start of a run).
    if (m_ledger.isEnabled())
        fireAndForget([](TransferBloc *self) -> QCoro::Task<void> { co_await self->cleanLeftovers(localId()); }(this));
}

void TransferBloc::setStorage(StorageService *storage)
{
    // Until a storage is set, changed settings apply to this run but are not written anywhere.
    m_storage = storage;
    _loadPolicy();
}

void TransferBloc::_loadPolicy()
{
    if (!m_storage) return;
    // The load goes on after this call has returned, and the controller may be gone by then, hence
    // the QPointer. The storage is a plain pointer and must outlive the load.
    [](QPointer<TransferBloc> self, StorageService *storage) -> DetachedTask {
        Json settings;
        try {
            // When loading fails, settings stays a null value, the is_object() test turns it away
            // and the current settings remain.
            settings = co_await storage->loadSettings();
        } catch (...) {
        }
        if (!self || self->isClosed() || !settings.is_object()) co_return;
        if (const auto keep = settings.find(kKeepTimesKey); keep != settings.end() && keep->is_boolean()) {
            SetKeepModificationTimesEvent e(keep->get<bool>());
            // Loaded values go through the same events as the user's changes. Without this flag
            // the handler would write the value just read back to the file.
            e.store = false;
            self->add(std::move(e));
        }
        const auto it = settings.find(kPolicyKey);
        if (it == settings.end() || !it->is_string()) co_return;
        SetConflictPolicyEvent e(conflictPolicyFromText(QString::fromStdString(it->get<std::string>())));
        e.store = false;
        self->add(std::move(e));
    }(QPointer<TransferBloc>(this), m_storage);
}

// Judges each recorded temporary file of one server, or of this computer for localId(), and
// returns how many were removed. When a file is to be removed, its record is dropped only once the
// file is gone, so a failed removal is tried again on a later pass.
QCoro::Task<int> TransferBloc::cleanLeftovers(QString serverId)
{
    if (!m_ledger.isEnabled()) co_return 0;
    RunningWork running(this);
    // A copy, so all the waits below work on one ledger even if setSupportFolder() puts in another
    // meanwhile.
    const LeftoverLedger ledger = m_ledger;
    const QList<LeftoverLedger::Record> records = co_await ledger.allAsync();
    QPointer<TransferBloc> self(this);
    int removed = 0;
    for (const LeftoverLedger::Record &r : std::as_const(records)) {
        if (!self || r.serverId != serverId) continue;
        // A copy under way to that place has it in hand.
        if (isDestinationBusy(r.serverId + QLatin1Char(':') + QDir::cleanPath(r.destination))) continue;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        try {
            bool exists = false;
            std::optional<qint64> destinationMtimeMs;
            if (serverId == localId()) {
                const localfs::FileStatus temp = co_await localfs::status(r.temporary);
                exists = temp.exists;
                const localfs::FileStatus dest = co_await localfs::status(r.destination);
                if (dest.exists) destinationMtimeMs = dest.mtime * 1000;
            } else {
                try {
                    // lstat looks at the temporary name itself and does not follow a link, while
                    // the destination is asked with stat, which does. A status error is an answer
                    // from the server, so the judging goes on without that value. Another
                    // exception goes to the outer catch and leaves the record as it is.
                    co_await m_sftp->lstat(serverId, r.temporary);
                    exists = true;
                } catch (const SftpStatusError &) {
                }
                try {
                    const SftpAttributes dest = co_await m_sftp->stat(serverId, r.destination);
                    // Widened before multiplying: a time in seconds such as 1,700,000,000 times
                    // 1000 does not fit into 32 bits. The result is in milliseconds, like now.
                    if (dest.mtime) destinationMtimeMs = qint64(*dest.mtime) * 1000;
                } catch (const SftpStatusError &) {
                }
            }
            if (!self) co_return removed;
            switch (LeftoverLedger::judge(r, now, exists, destinationMtimeMs)) {
            case LeftoverLedger::Verdict::keep:
                // One left by an earlier run while it wrote: a quit or a crash
                // stopped it, and it may be resumed.
                if (r.state == LeftoverLedger::State::writing)
                    co_await ledger.setStateAsync(r.serverId, r.temporary, LeftoverLedger::State::interrupted);
                break;
            case LeftoverLedger::Verdict::forget:
                co_await ledger.forgetAsync(r.serverId, r.temporary);
                break;
            case LeftoverLedger::Verdict::remove: {
                bool gone = false;
                if (serverId == localId()) {
                    gone = co_await localfs::removeFile(r.temporary);
                } else {
                    try {
                        co_await m_sftp->removeFile(serverId, r.temporary);
                        gone = true;
                    } catch (const SftpStatusError &e) {
                        // A file that is already gone counts as removed, so its record goes too.
                        // On another refusal the record stays.
                        gone = e.code() == sftp::NoSuchFile;
                    }
                }
                if (gone) {
                    co_await ledger.forgetAsync(r.serverId, r.temporary);
                    ++removed;
                }
                break;
            }
            }
        } catch (...) {
            // The server went away meanwhile: the next connection tries again.
        }
    }
    co_return removed;
}

TransferBloc::~TransferBloc()
{
    // The listener holds the bare worker pointer, and an own worker is destroyed together with
    // this object, so the listener has to go first. A nonzero id also means that m_sftp and its
    // SSH service were there, and both must still exist now.
    if (m_disconnectListener) m_sftp->sshService()->removeDisconnectListener(m_disconnectListener);
    // The map is emptied before the waits are released, so nothing woken here can find a question
    // already settled. Having no answer, they read as skip.
    for (const auto &wait : std::exchange(m_conflictWaits, {})) wait->answered.set();
}

void TransferBloc::onClosed()
{
    Bloc::onClosed();
    // From the loop, not from inside this call: stopping resumes the copies'
    // waits, and close() may be called from anywhere. The program is
    // quitting: unfinished files stay on record for a later run to resume.
    for (const auto &cancel : std::as_const(m_cancels))
        QTimer::singleShot(0, [cancel]() { cancel->cancel(true); });
    // Questions nobody will answer now.
    for (const auto &wait : std::exchange(m_conflictWaits, {})) wait->answered.setLater();
}

// The same task id gives the same number each time, so the progress and completion notices of a
// task share one notification. The hash relies on unsigned multiplication wrapping at 32 bits, and
// the final mask keeps the int from being negative. An empty id gives 2166136261 - 2147483648 =
// 18652613.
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
    // Zero and negative counts both read "0 B". The units are powers of 1024: 1536 gives "1.5 KB",
    // and 1610612736 gives "1.50 GB" with its second decimal.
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
    // Cleaned before the comparison, so that /home/u/Downloads/../x counts as /home/u/x and not as
    // a path inside Downloads.
    const QString normalised = QDir::cleanPath(path);
    auto within = [&](const QString &base) {
        // The added slash keeps neighbours out: /home/u/Downloads2 starts with the same letters
        // but is not inside.
        return normalised == base || normalised.startsWith(base + QLatin1Char('/'));
    };
    if (within(downloads) || within(documents)) return normalised;
    // Taken from the path as given, since cleaning would drop a trailing slash and turn a folder's
    // name into a file name.
    const QString name = path.section(QLatin1Char('/'), -1);
    // An empty name (a path ending in "/"), "." or ".." names no entry inside
    // Downloads: such a path is refused rather than used as it is.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        throw AppError(QStringLiteral("Cannot download to %1: it does not end in a file name").arg(path));
    // The folder is created only when a path is redirected into it. A failure here ends as the
    // task's error text, because _executeTransfer() works out the destination inside its try
    // block.
    if (!QDir(downloads).exists() && !QDir().mkpath(downloads))
        throw AppError(QStringLiteral("Cannot create the folder ") + downloads);
    return downloads + QLatin1Char('/') + name;
}

TransferTaskList TransferBloc::_updateTask(const TransferTaskList &tasks, const QString &id,
                                           const std::function<TransferTask(const TransferTask &)> &change)
{
    TransferTaskList out = tasks;
    const qsizetype i = tasks.indexOf(id);
    // An unknown id leaves the list as it was, so a report that arrives after its task was cleared
    // changes nothing.
    if (i >= 0) out.replace(i, change(tasks.at(i)));
    return out;
}

void TransferBloc::_tryStartNext()
{
    // Only a first check to spare needless events. The handler tests again, so surplus start
    // events do no harm.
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
    task.batchId = event.batchId;
    task.exactDestination = event.exactDestination;
    // A confirmed overwrite is stored as an answer for the whole batch, so _askConflict() finds it
    // before it looks at the policy. A task without a batch uses its own id as the batch, and both
    // places must follow that rule.
    if (event.confirmed) m_batchChoices.insert(task.batchId.isEmpty() ? task.id : task.batchId, ConflictChoice::overwrite);
    // Both callbacks are looked up later without being removed, so a task that is retried can call
    // them again.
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
    // Tested before the permission request too, so the user is not asked when nothing can start.
    if (m_runningCount >= kMaxRunning || !hasWaiting(out.state().tasks)) co_return;
    // Asked at each start until it is granted. A refusal does not hold the transfer back.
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
    // The first waiting task in list order is taken. A retried or resumed task keeps its row, so
    // it can run before tasks that were waiting before the retry.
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
    // A task marked running holds one place in this count until _finishTask() or a cancel gives it
    // back, so marking, counting and launching belong together.
    ++m_runningCount;
    _executeTransfer(next->copyWith(TransferStatus::running));
    // One event starts one task, so the next is requested here until the places are full or
    // nothing waits.
    if (m_runningCount < kMaxRunning && hasWaiting(tasks)) add(StartNextTransferEvent{});
}

QCoro::Task<void> TransferBloc::_onUpdateProgress(const UpdateTransferProgressEvent &event, Emitter &out)
{
    // The speed: the bytes moved over the last few seconds. A jump (a resume,
    // a skipped file) or a step back starts the measurement again.
    const qint64 now = m_clock.elapsed();
    auto &samples = m_speedSamples[event.taskId];
    if (event.rebase || samples.isEmpty() || event.transferredBytes < samples.last().bytes) samples.clear();
    // The trimming below drops samples older than the window but leaves at least two, so reports
    // that come 8 seconds apart still give a speed.
    samples.append({now, event.transferredBytes});
    while (samples.size() > 2 && now - samples.first().ms > kSpeedWindowMs) samples.removeFirst();
    std::optional<double> speed;
    // Under 300 ms the quotient would swing too much, so the row keeps its last speed. With 0
    // bytes at 0 ms and 12,000,000 bytes at 2000 ms the result is 6,000,000 bytes per second.
    if (samples.size() >= 2 && samples.last().ms - samples.first().ms >= 300)
        speed = double(samples.last().bytes - samples.first().bytes) * 1000.0
                / double(samples.last().ms - samples.first().ms);
    out(out.state().copyWith(_updateTask(out.state().tasks, event.taskId, [&](const TransferTask &t) {
        // The status is left as it is, so a late report does not set a cancelled task back to
        // running.
        TransferTask next = t.copyWith(std::nullopt, event.progress, event.transferredBytes);
        next.totalBytes = event.totalBytes;
        next.fileIndex = event.fileIndex;
        next.fileCount = event.fileCount;
        if (speed) next.bytesPerSecond = *speed;
        else if (event.rebase) next.bytesPerSecond = 0;
        // Bytes move again: whatever the row said it was doing is over.
        if (!event.rebase && !next.note.isEmpty() && event.transferredBytes > t.transferredBytes) next.note.clear();
        return next;
    })));
    co_return;
}

QCoro::Task<void> TransferBloc::_onTransferNote(const TransferNoteEvent &event, Emitter &out)
{
    // A note with text stands for time spent not copying. With the old samples kept, that pause
    // would count as very slow copying. An empty note clears the text and leaves the speed alone.
    if (!event.note.isEmpty()) m_speedSamples.remove(event.taskId);
    out(out.state().copyWith(_updateTask(out.state().tasks, event.taskId, [&](const TransferTask &t) {
        TransferTask next = t;
        next.note = event.note;
        if (!event.note.isEmpty()) next.bytesPerSecond = 0;
        if (!event.historyLine.isEmpty()) next.history.append(event.historyLine);
        return next;
    })));
    co_return;
}

// The common end of completed and failed copies. A cancelled task does not pass through here,
// since its cancel handler settles it and gives its place back.
void TransferBloc::_finishTask(const QString &taskId, bool success, const QString &error, Emitter &out,
                               bool resumable)
{
    m_runningCount = std::clamp(m_runningCount - 1, 0, kMaxRunning);
    m_speedSamples.remove(taskId);
    const auto tasks = _updateTask(out.state().tasks, taskId, [&](const TransferTask &t) {
        // Success sets the progress to full. A failure keeps progress and bytes as they were, so
        // the row shows how far the copy came and a resume continues from there.
        TransferTask next = success ? t.copyWith(TransferStatus::success, 1.0)
                                    : t.copyWith(TransferStatus::failed, std::nullopt, std::nullopt, error);
        next.bytesPerSecond = 0;
        next.note.clear();
        next.resumable = !success && resumable;
        return next;
    });
    out(out.state().copyWith(tasks, std::nullopt, true));
    for (const auto &t : tasks) {
        if (t.id != taskId) continue;
        fireAndForget(m_notifications->showCompletionNotification(
            t.fileName(), notificationId(t.id),
            success ? QStringLiteral("✅ Transfer complete") : QStringLiteral("❌ Transfer failed")));
        // Called after the new list is out, so the callbacks meet a state in which this task has
        // already ended.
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
    _finishTask(event.taskId, false, event.error, out, event.resumable);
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
    // The source tab is unlocked by the last of its tasks to end. With two tasks from one tab, the
    // first finds the other unfinished and returns here, and the second gets through. A failed or
    // cancelled task unlocks as well.
    for (const auto &t : tasks)
        if (t.id != taskId && t.sourceTabId == task->sourceTabId && !t.isFinished()) return;
    const auto onUnlock = m_unlockCallbacks.value(taskId);
    if (onUnlock) onUnlock(task->sourceTabId);
}

QCoro::Task<void> TransferBloc::_onCancelTransfer(const CancelTransferEvent &event, Emitter &out)
{
    const auto current = out.state().taskById(event.taskId);
    if (current && current->status == TransferStatus::running) {
        // Only a running task holds a place, so cancelling a waiting one must not lower the count.
        // The place is free at once even while the copy is still ending: m_busyDestinations keeps
        // a successor off the same destination until then.
        m_runningCount = std::clamp(m_runningCount - 1, 0, kMaxRunning);
        // Its copy stops at once; from the loop, not from inside this
        // handler, since stopping resumes the copy's waits.
        if (auto cancel = m_cancels.value(event.taskId))
            QTimer::singleShot(0, [cancel]() { cancel->cancel(); });
    }
    // A cancelled copy keeps nothing to resume.
    m_carry.remove(event.taskId);
    m_speedSamples.remove(event.taskId);
    const auto tasks = _updateTask(out.state().tasks, event.taskId, [](const TransferTask &t) {
        TransferTask next = t.copyWith(TransferStatus::failed, std::nullopt, std::nullopt, TransferCancel::message());
        next.bytesPerSecond = 0;
        next.note.clear();
        next.resumable = false;
        return next;
    });
    // Its questions are withdrawn.
    TransferState next = out.state().copyWith(tasks);
    next.conflicts.clear();
    for (const TransferConflict &c : out.state().conflicts) {
        if (c.taskId != event.taskId) {
            next.conflicts.append(c);
        } else if (auto wait = m_conflictWaits.take(c.id)) {
            // Released without an answer, so _askConflict() returns skip and the copy is not left
            // suspended.
            wait->answered.setLater();
        }
    }
    out(next);
    if (current) _handlePostTransfer(event.taskId, tasks, false);
    _tryStartNext();
    co_return;
}

QCoro::Task<void> TransferBloc::_onRetryFailed(const RetryFailedTransferEvent &event, Emitter &out)
{
    // Otherwise the new run would stay silent until it passed the old one: after a last notice at
    // 0.60 the next would come only at 0.65.
    m_lastNotice.remove(event.taskId);
    // From zero: nothing of the earlier run is taken over.
    m_carry.remove(event.taskId);
    out(out.state().copyWith(_updateTask(out.state().tasks, event.taskId, [](const TransferTask &t) {
        TransferTask next = t.copyWith(TransferStatus::waiting, 0.0, 0);
        next.bytesPerSecond = 0;
        next.note.clear();
        next.resumable = false;
        return next;
    })));
    _tryStartNext();
    co_return;
}

QCoro::Task<void> TransferBloc::_onResumeTransfer(const ResumeTransferEvent &event, Emitter &out)
{
    const auto task = out.state().taskById(event.taskId);
    // A second resume request finds the task waiting or running and ends here.
    if (!task || task->status != TransferStatus::failed) co_return;
    // Its unfinished files continue from their temporary files, without asking.
    m_carry[event.taskId].resume = true;
    m_lastNotice.remove(event.taskId);
    out(out.state().copyWith(_updateTask(out.state().tasks, event.taskId, [](const TransferTask &t) {
        // Progress and bytes are kept here, while a retry sets them to zero.
        TransferTask next = t.copyWith(TransferStatus::waiting);
        next.resumable = false;
        next.note.clear();
        return next;
    })));
    _tryStartNext();
}

QCoro::Task<void> TransferBloc::_onAskConflict(const AskConflictEvent &event, Emitter &out)
{
    if (!m_conflictWaits.contains(event.conflict.id)) co_return; // withdrawn meanwhile
    TransferState next = out.state();
    next.conflicts.append(event.conflict);
    out(next);
}

QCoro::Task<void> TransferBloc::_onResolveConflict(const ResolveConflictEvent &event, Emitter &out)
{
    std::optional<TransferConflict> answered;
    // A separate pass, because the batch of the answered question must be known before the others
    // are judged, and they may stand ahead of it in the list.
    for (const TransferConflict &c : out.state().conflicts)
        if (c.id == event.conflictId) answered = c;
    // Already answered or withdrawn: a second answer has no effect.
    if (!answered) co_return;
    // Remembered for questions the batch has yet to ask. Those already open are settled in the
    // loop below.
    if (event.applyToAll) m_batchChoices.insert(answered->batchId, event.choice);
    TransferState next = out.state();
    next.conflicts.clear();
    for (const TransferConflict &c : out.state().conflicts) {
        // "Apply to all" answers the other questions of the batch too.
        const bool settled = c.id == event.conflictId || (event.applyToAll && c.batchId == answered->batchId);
        if (!settled) {
            next.conflicts.append(c);
            continue;
        }
        if (auto wait = m_conflictWaits.take(c.id)) {
            // Written before the wait is released, because the copy reads it on waking and takes
            // an empty answer as skip.
            wait->answer = event.choice;
            wait->answered.setLater();
        }
    }
    out(next);
}

QCoro::Task<void> TransferBloc::_onSetConflictPolicy(const SetConflictPolicyEvent &event, Emitter &out)
{
    // _askConflict() reads the member while listeners see the state, so both are set together.
    // Questions already open stay open under a new policy.
    m_policy = event.policy;
    TransferState next = out.state();
    next.conflictPolicy = event.policy;
    out(next);
    if (event.store && m_storage)
        fireAndForget(m_storage->updateSetting(QString::fromLatin1(kPolicyKey), Json(toSettingText(event.policy).toStdString())));
    co_return;
}

QCoro::Task<void> TransferBloc::_onSetKeepTimes(const SetKeepModificationTimesEvent &event, Emitter &out)
{
    // _runExecutor() reads this at the start of each try, so a change made during a copy applies
    // from its next reconnect or the next task.
    m_keepTimes = event.keep;
    TransferState next = out.state();
    next.keepModificationTimes = event.keep;
    out(next);
    if (event.store && m_storage) fireAndForget(m_storage->updateSetting(QString::fromLatin1(kKeepTimesKey), Json(event.keep)));
    co_return;
}

QCoro::Task<ConflictChoice> TransferBloc::_askConflict(TransferTask task, ConflictQuestion question)
{
    const QString batch = task.batchId.isEmpty() ? task.id : task.batchId;
    // A batch answer comes before the policy, so a confirmed overwrite goes ahead even when the
    // setting says skip.
    if (const auto it = m_batchChoices.constFind(batch); it != m_batchChoices.constEnd()) co_return *it;
    if (m_policy != ConflictPolicy::ask) co_return choiceFor(m_policy, question);
    // onClosed() has already released the waits, and a question asked after it would get no
    // answer.
    if (isClosed()) co_return ConflictChoice::skip;
    TransferConflict conflict;
    conflict.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    conflict.taskId = task.id;
    conflict.batchId = batch;
    conflict.fileName = paths::baseName(question.destination);
    conflict.type = task.type;
    conflict.question = question;
    // Shared because the handler that answers takes the wait out of the map while this frame still
    // has to read it.
    auto wait = std::make_shared<ConflictWait>();
    // This must happen before the event is added: _onAskConflict() drops a question whose id has
    // no wait.
    m_conflictWaits.insert(conflict.id, wait);
    add(AskConflictEvent(conflict));
    co_await wait->answered.wait();
    // No answer (the task was cancelled, the program quits): nothing is touched.
    co_return wait->answer.value_or(ConflictChoice::skip);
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

// Two tasks that write to the same place must give the same key, so the path is redirected and
// cleaned first. Downloads of the destinations /tmp/a.txt and /var/a.txt both become
// Downloads/a.txt and so share a key. Throws when the path cannot be redirected.
QString TransferBloc::destinationKey(const TransferTask &task)
{
    const QString path = task.type == TransferType::sftpToLocal && !task.exactDestination
                             ? _resolveSafeLocalPath(task.destinationPath)
                             : task.destinationPath;
    return task.targetServerId + QLatin1Char(':') + QDir::cleanPath(path);
}

bool TransferBloc::isDestinationBusy(const QString &key) const
{
    // A tree being written also covers everything below it.
    for (const auto &busy : m_busyDestinations) {
        if (busy == key) return true;
        // With "s:/srv/app" busy, "s:/srv/app/logs" is busy too, but "s:/srv/app2" is not, since
        // the character after the prefix is no slash. The endsWith() test is for the root "s:/",
        // where the slash is already part of the prefix.
        if (key.startsWith(busy) && key.size() > busy.size() && (busy.endsWith(QLatin1Char('/')) || key[busy.size()] == QLatin1Char('/')))
            return true;
        // The same test the other way round: a tree cannot be written while something below it is
        // being written.
        if (busy.startsWith(key) && busy.size() > key.size() && (key.endsWith(QLatin1Char('/')) || busy[key.size()] == QLatin1Char('/')))
            return true;
    }
    return false;
}

QCoro::Task<void> TransferBloc::_runExecutor(TransferTask task)
{
    // Held here for the whole run, because the map may receive the cancel of a later run of the
    // same task.
    const auto cancel = m_cancels.value(task.id);
    // Taken out, not just read: an entry found under this id after the run was left by the run
    // itself, and _executeTransfer() uses that to mark the failure as resumable.
    TransferCarry carry = m_carry.take(task.id);
    QPointer<TransferBloc> self(this);
    bool keptPartial = false;
    auto bytesShown = [this, &task]() {
        const auto shown = state().taskById(task.id);
        return shown ? shown->transferredBytes : qint64(0);
    };
    // Tries in a row without a byte moved: a reconnect that worked starts
    // the count again.
    int attempt = 0;
    for (;;) {
        // A new job for each try, so its results describe that try alone. What has to last longer
        // is kept in carry and keptPartial.
        TransferJob job;
        job.cancel = cancel;
        job.ledger = m_ledger;
        job.carry = carry;
        job.keepTimes = m_keepTimes;
        const qint64 startedAt = bytesShown();
        std::exception_ptr failure;
        try {
            co_await _runOnce(task, job, attempt > 0);
            co_return;
        } catch (...) {
            // Stored and dealt with after the handler, because C++ allows no co_await inside a
            // catch block and a reconnect has to wait.
            failure = std::current_exception();
        }
        if (!self) co_return;
        // What the next run takes over: the files done, the unfinished one
        // continued from its temporary file.
        carry.finished = job.finished;
        carry.appending = job.appending;
        carry.resume = true;
        // Collected over the tries: a partial file kept by an earlier try still counts when the
        // last one failed before touching any file.
        keptPartial = keptPartial || job.keptPartial;
        if (attempt > 0 && bytesShown() > startedAt) attempt = 0;
        const bool cancelled = cancel && cancel->isCancelled();
        // The cancel is looked at first, so an error caused by stopping the copy is not mistaken
        // for a lost connection and tried again.
        const bool drop = !cancelled && isConnectionDrop(failure);
        // The shorter of the two limits applies, and an empty delay list means no reconnect at
        // all. With a limit of 3, failures at attempt 0, 1 and 2 lead to another try and one at
        // attempt 3 is final.
        if (!drop || attempt >= std::min<int>(kReconnectAttempts, int(m_reconnectDelaysMs.size()))) {
            // The user's Resume can take it over.
            if (!cancelled && (keptPartial || !carry.finished.isEmpty())) m_carry.insert(task.id, carry);
            std::rethrow_exception(failure);
        }
        const int n = attempt + 1;
        add(TransferNoteEvent(task.id, tr("Reconnecting (%1/%2)…").arg(n).arg(kReconnectAttempts),
                              tr("Connection lost at %1 (%2): reconnecting (%3/%4)")
                                  .arg(_formatBytes(bytesShown()), errorText(failure))
                                  .arg(n)
                                  .arg(kReconnectAttempts)));
        co_await pauseUnlessCancelled(m_reconnectDelaysMs.value(attempt, 8000), cancel);
        if (!self) co_return;
        // The pause also ends early on a cancel. The exception leaves the loop, and
        // _executeTransfer() reports nothing for a cancelled run.
        if (cancel && cancel->isCancelled()) throw GeneralException(TransferCancel::message());
        ++attempt;
    }
}

// Makes one try, on the worker if there is one. It goes on to the browsing sessions only when the
// worker's result is neither done nor failed. The results are written into the caller's job, which
// can read them even when this throws.
QCoro::Task<void> TransferBloc::_runOnce(TransferTask task, TransferJob &job, bool reconnecting)
{
    const QString id = task.id;
    job.onProgress = [this, task](const TransferProgress &p) { _reportProgress(task, p); };
    job.onNote = [this, id](const QString &note, const QString &line) { add(TransferNoteEvent(id, note, line)); };
    job.ask = [this, task](ConflictQuestion q) { return _askConflict(task, std::move(q)); };
    if (m_worker) {
        // On the worker, over connections of the task's own, logged in with
        // the records of the browsing sessions.
        SshClientService *ssh = m_sftp->sshService();
        auto recordOf = [ssh](const QString &serverId) -> std::optional<ServerConnection> {
            // No record stands for this computer. A server without a session throws here, before
            // the worker is given anything.
            if (serverId == localId()) return std::nullopt;
            auto record = ssh->connectionRecord(serverId);
            if (!record) throw StateError(QStringLiteral("No SSH session for server ") + serverId);
            return record;
        };
        TransferWorker::Request request;
        request.task = task;
        request.source = recordOf(task.sourceServerId);
        request.target = recordOf(task.targetServerId);
        request.resume = job.carry.resume;
        request.finished = job.carry.finished;
        request.appending = job.carry.appending;
        request.ledger = job.ledger;
        request.keepTimes = job.keepTimes;
        request.onProgress = job.onProgress;
        request.onNote = job.onNote;
        request.ask = job.ask;
        request.cancel = job.cancel;
        const TransferWorker::Outcome outcome = co_await m_worker->run(std::move(request));
        // Copied before the result is examined, because _runExecutor() needs them most when the
        // lines below throw.
        job.finished = outcome.finished;
        job.appending = outcome.appending;
        job.keptPartial = outcome.keptPartial;
        if (outcome.result == TransferWorker::Result::done) co_return;
        if (outcome.result == TransferWorker::Result::failed) std::rethrow_exception(outcome.error);
        // A refused login after a lost connection ends the tries.
        if (reconnecting) {
            try {
                // An exception pointer reveals its type only by being thrown again. A refused
                // login leaves the method, and another error is dropped so that the browsing
                // sessions get their turn. On a first try even a refused login goes on to them.
                std::rethrow_exception(outcome.error);
            } catch (const TransferLoginRefused &) {
                throw;
            } catch (...) {
            }
        }
        // The server refused another connection: through the browsing
        // session, as before.
    }
    // On this thread, through the browsing sessions.
    job.requests = std::make_shared<SftpRequestGroup>();
    // The job only borrows this service, which lives in this frame, so both pointers are valid
    // until runTask() has ended and the caller must not use them.
    const auto service = m_sftp->withRequests(job.requests);
    job.source = service.get();
    job.target = service.get();
    co_await runTask(job, task);
}

void TransferBloc::_reportProgress(const TransferTask &task, const TransferProgress &p)
{
    const qint64 done = p.done;
    const qint64 total = p.total;
    // A total of zero gives 0.0 instead of a division by zero, and the clamp covers a count that
    // runs past the total. 30 of 40 bytes give 0.75.
    const double fraction = total < 1 ? 0.0 : std::clamp(double(done) / double(total), 0.0, 1.0);
    UpdateTransferProgressEvent update(task.id, fraction, done);
    update.totalBytes = total;
    update.fileIndex = p.fileIndex;
    update.fileCount = p.fileCount;
    update.rebase = p.rebase;
    add(std::move(update));
    // Against the last notice shown, not the last report: many small steps
    // add up to the next notice.
    const double shown = m_lastNotice.value(task.id, 0.0);
    // From 0.0, reports at 0.02 and 0.04 stay silent and 0.06 is shown, with the next due at about
    // 0.11. The second test lets the end through even after 0.97, and once 1.0 is stored it does
    // not repeat.
    if (fraction - shown >= 0.05 || (fraction >= 1.0 && shown < 1.0)) {
        m_lastNotice.insert(task.id, fraction);
        const int percent = int(std::lround(fraction * 100.0));
        QString body = QStringLiteral("%1% • %2 / %3").arg(percent).arg(_formatBytes(done), _formatBytes(total));
        // The time left at the speed the row shows.
        const auto shown = state().taskById(task.id);
        // Without a speed there is nothing to divide by, and a finished copy has no time left.
        // Parts of a second are rounded up: 1,500,000 bytes at 1,000,000 per second read "0:02
        // left".
        if (shown && shown->bytesPerSecond > 0 && total > done)
            body += QStringLiteral(" • ") + tr("%1 left").arg(durationText(qint64(std::ceil(double(total - done) / shown->bytesPerSecond))));
        fireAndForget(m_notifications->showProgressNotification(body, notificationId(task.id), percent,
                                                                QStringLiteral("Transferring ") + task.fileName()));
    }
}

// Wraps one run of a task from the wait for its destination to the closing event. Exceptions of
// the copy end here as the error text of a failed task.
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
        // The wait is over, so a later cancel need not wake the other waiters through this
        // callback.
        cancel->forget(wake);
        if (cancel->isCancelled()) throw GeneralException(TransferCancel::message());
        // Nothing is awaited between the last busy test and this line, so two waiters woken
        // together cannot both take the destination.
        m_busyDestinations.append(key);
        // Tells the cleanup that the entry is this run's own. A run cancelled while waiting would
        // otherwise remove the equal key of the copy still writing there.
        holding = true;
        co_await m_executor(task);
    } catch (...) {
        failed = true;
        error = errorText(std::current_exception());
    }
    // After a cancel and a retry the map may already hold the new run's cancel under this id.
    // Removing that one would leave the new run impossible to stop.
    if (m_cancels.value(task.id) == cancel) m_cancels.remove(task.id);
    if (holding && m_busyDestinations.removeOne(key)) m_destinationFreed.wakeAll();
    // A cancelled task was settled by its cancel: it stays failed.
    if (cancel->isCancelled()) co_return;
    if (failed)
        add(TransferFailedEvent(task.id, error, m_carry.contains(task.id)));
    else
        add(TransferCompletedEvent(task.id));
}

} // namespace olv
