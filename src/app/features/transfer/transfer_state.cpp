/*
 * Each method leaves the state it is called on unchanged: copyWith returns an altered copy, and
 * the others compute their answer from the task list alone.
 */
#include "features/transfer/transfer_state.h"

namespace olv {

TransferState TransferState::copyWith(TransferTaskList newTasks, std::optional<QString> newActiveTaskId,
                                      bool clearActive) const
{
    TransferState s = *this;
    s.tasks = std::move(newTasks);
    // A nullopt id means "keep the current one", so only clearActive can empty the field, and it
    // wins over an id passed along with it.
    if (clearActive)
        s.activeTaskId.reset();
    else
        s.activeTaskId = newActiveTaskId ? newActiveTaskId : activeTaskId;
    return s;
}

std::optional<TransferTask> TransferState::taskById(const QString &id) const
{
    const qsizetype i = tasks.indexOf(id);
    if (i < 0) return std::nullopt;
    return tasks.at(i);
}

TransferTaskList TransferState::completedTasks() const
{
    return tasks.filtered([](const TransferTask &t) { return t.isFinished(); });
}

double TransferState::totalBytesPerSecond() const
{
    double total = 0;
    // A speed still stored on a task that isn't running is left out; with none running the sum is
    // 0.
    for (const auto &t : tasks)
        if (t.status == TransferStatus::running) total += t.bytesPerSecond;
    return total;
}

} // namespace olv
