#pragma once

#include "core/models/transfer_task.h"

#include <QString>

#include <functional>

namespace olv {

struct TransferEvent {
    virtual ~TransferEvent() = default;
};

// Called with a tab id: the source tab to unlock, or the target tab to refresh.
using TransferTabCallback = std::function<void(const QString &tabId)>;

struct AddTransferTaskEvent : TransferEvent {
    QString sourcePath;
    QString destinationPath;
    QString sourceServerId;
    QString targetServerId;
    QString sourceTabId;
    QString targetTabId;
    TransferType type = TransferType::sftpToSftp;
    bool isDirectory = false;
    // The tasks of one paste or drop share it ("Apply to all" covers them);
    // empty: the task is a batch of its own.
    QString batchId;
    // The user already confirmed replacing what is at the destination (a
    // synchronisation's preview): its batch is never asked about it.
    bool confirmed = false;
    // See TransferTask::exactDestination.
    bool exactDestination = false;
    TransferTabCallback onUnlock;   // may be empty
    TransferTabCallback onComplete; // may be empty
};

struct StartNextTransferEvent : TransferEvent {};

struct UpdateTransferProgressEvent : TransferEvent {
    UpdateTransferProgressEvent(QString id, double p, qint64 bytes)
        : taskId(std::move(id)), progress(p), transferredBytes(bytes) {}
    QString taskId;
    double progress;
    qint64 transferredBytes;
    // The copy's total and, for a folder, the file under way and how many.
    qint64 totalBytes = 0;
    qint64 fileIndex = 0;
    qint64 fileCount = 0;
    // The bytes jumped without being copied now (a resume, a skipped file):
    // the speed starts again from here.
    bool rebase = false;
};

// What a running copy is doing besides copying (note, shown on its row; empty
// clears it), and a line for the row's history (empty adds none).
struct TransferNoteEvent : TransferEvent {
    TransferNoteEvent(QString id, QString n, QString line = {})
        : taskId(std::move(id)), note(std::move(n)), historyLine(std::move(line)) {}
    QString taskId;
    QString note;
    QString historyLine;
};

// Continues a failed task from where it stopped: its unfinished file from
// the temporary file's length, the files of a folder it already copied kept.
struct ResumeTransferEvent : TransferEvent {
    explicit ResumeTransferEvent(QString id) : taskId(std::move(id)) {}
    QString taskId;
};

// A copy asks what to do with a file already at its destination (sent by the
// controller itself; the question waits in the state).
struct AskConflictEvent : TransferEvent {
    explicit AskConflictEvent(TransferConflict c) : conflict(std::move(c)) {}
    TransferConflict conflict;
};

// The user's answer to a question; with applyToAll, the rest of its batch
// gets the same answer without asking.
struct ResolveConflictEvent : TransferEvent {
    ResolveConflictEvent(QString id, ConflictChoice c, bool all = false)
        : conflictId(std::move(id)), choice(c), applyToAll(all) {}
    QString conflictId;
    ConflictChoice choice;
    bool applyToAll;
};

// Changes the setting "When a file exists" (kept in the settings file).
struct SetConflictPolicyEvent : TransferEvent {
    explicit SetConflictPolicyEvent(ConflictPolicy p) : policy(p) {}
    ConflictPolicy policy;
    // Written to the settings file (not when it was just read from there).
    bool store = true;
};

// Changes the setting "Keep modification times" (kept in the settings file).
struct SetKeepModificationTimesEvent : TransferEvent {
    explicit SetKeepModificationTimesEvent(bool k) : keep(k) {}
    bool keep;
    // Written to the settings file (not when it was just read from there).
    bool store = true;
};

struct TransferCompletedEvent : TransferEvent {
    explicit TransferCompletedEvent(QString id) : taskId(std::move(id)) {}
    QString taskId;
};

struct TransferFailedEvent : TransferEvent {
    TransferFailedEvent(QString id, QString e, bool canResume = false)
        : taskId(std::move(id)), error(std::move(e)), resumable(canResume) {}
    QString taskId;
    QString error;
    // An unfinished copy was kept: the task can be resumed.
    bool resumable;
};

struct CancelTransferEvent : TransferEvent {
    explicit CancelTransferEvent(QString id) : taskId(std::move(id)) {}
    QString taskId;
};

struct RetryFailedTransferEvent : TransferEvent {
    explicit RetryFailedTransferEvent(QString id) : taskId(std::move(id)) {}
    QString taskId;
};

struct ClearCompletedTransfersEvent : TransferEvent {};

struct RequestBackgroundPermissionEvent : TransferEvent {};

} // namespace olv
