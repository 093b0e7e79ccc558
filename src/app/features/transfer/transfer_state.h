#pragma once

#include "core/models/transfer_task.h"

#include <QList>
#include <QString>

#include <optional>

namespace olv {

// The transfer controller's published state: every task not yet cleared, in
// the order queued, and the most recently started one.
struct TransferState {
    TransferTaskList tasks;
    std::optional<QString> activeTaskId;

    TransferState copyWith(TransferTaskList newTasks, std::optional<QString> newActiveTaskId = std::nullopt,
                           bool clearActive = false) const;
    std::optional<TransferTask> taskById(const QString &id) const;
    TransferTaskList completedTasks() const;

    bool operator==(const TransferState &o) const { return tasks == o.tasks && activeTaskId == o.activeTaskId; }
};

} // namespace olv
