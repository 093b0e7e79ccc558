#include "features/transfer/transfer_state.h"

namespace olv {

TransferState TransferState::copyWith(QList<TransferTask> newTasks, std::optional<QString> newActiveTaskId,
                                      bool clearActive) const
{
    TransferState s;
    s.tasks = std::move(newTasks);
    if (clearActive)
        s.activeTaskId.reset();
    else
        s.activeTaskId = newActiveTaskId ? newActiveTaskId : activeTaskId;
    return s;
}

std::optional<TransferTask> TransferState::taskById(const QString &id) const
{
    for (const auto &t : tasks)
        if (t.id == id) return t;
    return std::nullopt;
}

QList<TransferTask> TransferState::completedTasks() const
{
    QList<TransferTask> done;
    for (const auto &t : tasks)
        if (t.isFinished()) done.append(t);
    return done;
}

} // namespace olv
