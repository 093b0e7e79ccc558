#pragma once

#include "core/models/transfer_task.h"

#include <QList>
#include <QString>

#include <optional>

namespace olv {

// The transfer controller's published state: every task not yet cleared, in
// the order queued, and the most recently started one; the questions about
// existing files that wait for the user, oldest first, and the setting that
// decides when nobody is asked.
struct TransferState {
    TransferTaskList tasks;
    std::optional<QString> activeTaskId;
    QList<TransferConflict> conflicts;
    ConflictPolicy conflictPolicy = ConflictPolicy::ask;
    // The setting "Keep modification times": copies give the destination
    // the source's modification time.
    bool keepModificationTimes = true;

    // Conflicts and settings are carried over.
    TransferState copyWith(TransferTaskList newTasks, std::optional<QString> newActiveTaskId = std::nullopt,
                           bool clearActive = false) const;
    std::optional<TransferTask> taskById(const QString &id) const;
    TransferTaskList completedTasks() const;
    // The sum of the running tasks' speeds, in bytes per second.
    double totalBytesPerSecond() const;

    bool operator==(const TransferState &o) const
    {
        return tasks == o.tasks && activeTaskId == o.activeTaskId && conflicts == o.conflicts
               && conflictPolicy == o.conflictPolicy && keepModificationTimes == o.keepModificationTimes;
    }
};

} // namespace olv
