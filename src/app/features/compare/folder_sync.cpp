/*
 * Carries out a synchronisation plan in three stages: folders, then copies, then deletes. Folders
 * and deletes are awaited one by one here, while the copies go to the transfer queue under a
 * common batch id and are followed through the queue's state. The cancel flag is tested between
 * steps, and a failure in an earlier stage keeps the delete stage from starting. The object may be
 * destroyed during an await, so the run tests a QPointer to itself before going on.
 */
#include "features/compare/folder_sync.h"

#include "core/async/one_shot.h"
#include "core/errors.h"
#include "core/localfs/local_fs.h"
#include "core/models/tab_model.h"
#include "core/ssh/sftp_protocol.h"
#include "core/ssh/sftp_service.h"
#include "core/async/worker.h"
#include "core/util/paths.h"
#include "features/transfer/transfer_bloc.h"
#include "features/transfer/transfer_event.h"

#include <QCoreApplication>
#include <QUuid>

namespace olv {

namespace {

QString pathOn(const CompareSide &side, const QString &relativePath) { return paths::join(side.root, relativePath); }

// A local source is tested first, so two local sides would pass for an upload; run() rejects that
// pair before it gets here.
TransferType typeOf(const CompareSide &from, const CompareSide &to)
{
    if (from.isLocal()) return TransferType::localToSftp;
    if (to.isLocal()) return TransferType::sftpToLocal;
    return TransferType::sftpToSftp;
}

} // namespace

FolderSync::FolderSync(SftpService *sftp, TransferBloc *transfers, QObject *parent)
    : QObject(parent), m_sftp(sftp), m_transfers(transfers)
{
}

void FolderSync::cancel()
{
    // A second call does nothing. Before run() has set a batch id there are no tasks to look for,
    // and the flag alone stops the later stages.
    if (m_cancelled) return;
    m_cancelled = true;
    if (!m_transfers || m_batchId.isEmpty()) return;
    for (const TransferTask &t : m_transfers->state().tasks)
        if (t.batchId == m_batchId && !t.isFinished()) m_transfers->add(CancelTransferEvent(t.id));
}

QCoro::Task<void> FolderSync::makeFolder(const CompareSide &side, QString relativePath)
{
    const QString path = pathOn(side, relativePath);
    if (side.isLocal()) {
        co_await onWorker(localfs::makePath, path);
        co_return;
    }
    // C++ allows no co_await inside a catch block, so the error is kept here and the stat happens
    // after the handler has ended.
    std::exception_ptr failure;
    try {
        co_await m_sftp->createDirectory(side.serverId, path);
        co_return;
    } catch (const SftpStatusError &) {
        failure = std::current_exception();
    }
    // Already there (made meanwhile) is fine.
    bool isFolder = false;
    // If the stat fails with a status error too, isFolder stays false and the caller gets the
    // error of the creation, not that of the stat.
    try {
        isFolder = (co_await m_sftp->stat(side.serverId, path)).isDirectory();
    } catch (const SftpStatusError &) {
    }
    if (!isFolder) std::rethrow_exception(failure);
}

QCoro::Task<void> FolderSync::remove(const CompareSide &side, QString relativePath, bool isDirectory)
{
    const QString path = pathOn(side, relativePath);
    if (side.isLocal()) co_await localfs::removeLocal(path);
    else if (isDirectory) co_await m_sftp->removeDirectory(side.serverId, path);
    else co_await m_sftp->removeFile(side.serverId, path);
}

QCoro::Task<FolderSync::Outcome> FolderSync::run(CompareSide left, CompareSide right, SyncPlan plan)
{
    if (left.isLocal() && right.isLocal())
        throw AppError(QCoreApplication::translate("FolderSync", "Two local folders cannot be synchronised here"));
    QPointer<FolderSync> self(this);
    Outcome outcome;
    m_batchId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    auto note = [&outcome](const QString &what, const std::exception &e) {
        outcome.errors << QStringLiteral("%1: %2").arg(what, errorText(e));
    };

    // Folders first: the copies go into them.
    for (const SyncAction &a : plan.actions) {
        // A folder that fails is counted and noted but does not end the loop. The count still
        // matters later, since any failure rules out the deletes.
        if (m_cancelled) break;
        if (a.kind != SyncActionKind::makeFolderOnRight && a.kind != SyncActionKind::makeFolderOnLeft) continue;
        try {
            co_await makeFolder(a.kind == SyncActionKind::makeFolderOnRight ? right : left, a.relativePath);
        } catch (const std::exception &e) {
            ++outcome.failed;
            note(a.relativePath, e);
        }
        if (!self) co_return outcome;
    }

    // The copies, as one batch of the transfer queue.
    int copies = 0;
    qint64 totalBytes = 0;
    if (!m_cancelled && m_transfers) {
        for (const SyncAction &a : plan.actions) {
            if (!a.isCopy()) continue;
            const bool toRight = a.kind == SyncActionKind::copyToRight;
            const CompareSide &from = toRight ? left : right;
            const CompareSide &to = toRight ? right : left;
            AddTransferTaskEvent e;
            e.sourcePath = pathOn(from, a.relativePath);
            e.destinationPath = pathOn(to, a.relativePath);
            e.sourceServerId = from.serverId;
            e.targetServerId = to.serverId;
            e.sourceTabId = QStringLiteral("sync");
            e.targetTabId = QStringLiteral("sync");
            e.type = typeOf(from, to);
            e.batchId = m_batchId;
            e.confirmed = true;
            e.exactDestination = true;
            m_transfers->add(std::move(e));
            ++copies;
            totalBytes += a.bytes;
        }
    }
    if (copies > 0) {
        // Waits until every task of the batch has ended.
        OneShot allDone;
        // Counts the batch afresh from each state it is given, so missed intermediate states do no
        // harm. With 3 copies of which 1 failed, finished is 3 and copied becomes 2. It refers to
        // locals of this coroutine, hence the unsubscribe after the wait.
        auto check = [this, copies, totalBytes, &allDone, &outcome](const TransferState &s) {
            int finished = 0, failed = 0, seen = 0;
            qint64 bytes = 0;
            QStringList errors;
            for (const TransferTask &t : s.tasks) {
                if (t.batchId != m_batchId) continue;
                ++seen;
                bytes += t.status == TransferStatus::success ? t.totalBytes : t.transferredBytes;
                if (!t.isFinished()) continue;
                ++finished;
                if (t.status == TransferStatus::failed) {
                    ++failed;
                    errors << QStringLiteral("%1: %2").arg(t.sourcePath, t.errorMessage.value_or(QString()));
                }
            }
            // A file may have grown since the compare: if 1000 bytes were planned and 1200 moved,
            // this reports 1000 of 1000.
            Q_EMIT progressed(finished, copies, std::min(bytes, totalBytes), totalBytes);
            if (seen == copies && finished == copies) {
                outcome.copied = finished - failed;
                outcome.failed += failed;
                outcome.errors << errors;
                allDone.set();
            }
        };
        const int subscription = m_transfers->subscribe(check, this);
        // Tasks may have ended before the subscription existed, and then no further change might
        // come to finish the wait.
        check(m_transfers->state());
        // A cancel that came while the tasks were being queued reaches them now.
        if (m_cancelled) {
            // cancel() returns at once while the flag is set, so it is cleared for the call, which
            // sets it again.
            m_cancelled = false;
            cancel();
        }
        co_await allDone.wait();
        if (!self) co_return outcome;
        if (m_transfers) m_transfers->unsubscribe(subscription);
    }

    // Deletes last, and only when nothing was cancelled or failed: what is
    // deleted then has its copy in the source for sure.
    if (!m_cancelled && outcome.failed == 0) {
        for (const SyncAction &a : plan.actions) {
            if (!a.isDelete()) continue;
            if (m_cancelled) break;
            try {
                co_await remove(a.kind == SyncActionKind::deleteOnRight ? right : left, a.relativePath, a.isDirectory);
                // Reached only when the removal did not throw; a failed one is counted below and
                // the loop goes on with the next entry.
                ++outcome.deleted;
            } catch (const std::exception &e) {
                ++outcome.failed;
                note(a.relativePath, e);
            }
            if (!self) co_return outcome;
        }
    }
    outcome.cancelled = m_cancelled;
    co_return outcome;
}

} // namespace olv
