/*
 * Turns transfer enums into text and back, and implements the task list that shares its storage
 * between copies. Additions go through appendItem, which keeps every block but the last at exactly
 * 64 tasks; at(), indexOf() and the comparison rely on that. Tasks are never changed in place: a
 * change puts a new task object into a copied block, so other lists holding the old block keep
 * their content.
 */
#include "core/models/transfer_task.h"

namespace olv {

QString toString(TransferType type)
{
    switch (type) {
    case TransferType::sftpToSftp: return QStringLiteral("TransferType.sftpToSftp");
    case TransferType::localToSftp: return QStringLiteral("TransferType.localToSftp");
    case TransferType::sftpToLocal: return QStringLiteral("TransferType.sftpToLocal");
    }
    return {};
}

QString toString(TransferStatus status)
{
    switch (status) {
    case TransferStatus::waiting: return QStringLiteral("TransferStatus.waiting");
    case TransferStatus::running: return QStringLiteral("TransferStatus.running");
    case TransferStatus::paused: return QStringLiteral("TransferStatus.paused");
    case TransferStatus::success: return QStringLiteral("TransferStatus.success");
    case TransferStatus::failed: return QStringLiteral("TransferStatus.failed");
    }
    return {};
}

QString toSettingText(ConflictPolicy policy)
{
    switch (policy) {
    case ConflictPolicy::ask: return QStringLiteral("ask");
    case ConflictPolicy::overwrite: return QStringLiteral("overwrite");
    case ConflictPolicy::overwriteIfNewer: return QStringLiteral("overwrite_if_newer");
    case ConflictPolicy::skip: return QStringLiteral("skip");
    case ConflictPolicy::rename: return QStringLiteral("rename");
    }
    return QStringLiteral("ask");
}

ConflictPolicy conflictPolicyFromText(const QString &text)
{
    // The comparison is exact, so "Skip" does not match. ask is left out of the loop because it is
    // the result for everything unmatched.
    for (ConflictPolicy p : {ConflictPolicy::overwrite, ConflictPolicy::overwriteIfNewer, ConflictPolicy::skip,
                             ConflictPolicy::rename})
        if (text == toSettingText(p)) return p;
    return ConflictPolicy::ask;
}

QString TransferTask::fileName() const
{
    // With neither separator both searches give -1, and mid(0) returns the whole path.
    const qsizetype cut = std::max(sourcePath.lastIndexOf(QLatin1Char('/')), sourcePath.lastIndexOf(QLatin1Char('\\')));
    return sourcePath.mid(cut + 1);
}

TransferTask TransferTask::copyWith(std::optional<TransferStatus> newStatus, std::optional<double> newProgress,
                                    std::optional<qint64> newTransferredBytes,
                                    std::optional<QString> newErrorMessage) const
{
    TransferTask t = *this;
    if (newStatus) t.status = *newStatus;
    if (newProgress) t.progress = *newProgress;
    if (newTransferredBytes) t.transferredBytes = *newTransferredBytes;
    // An absent argument keeps the old message, so a copy made with only a new status still
    // carries the earlier error; this method cannot reset it to nullopt.
    if (newErrorMessage) t.errorMessage = std::move(newErrorMessage);
    return t;
}

TransferTaskList::TransferTaskList(const QList<TransferTask> &tasks)
{
    for (const auto &t : tasks) append(t);
}

TransferTaskList::TransferTaskList(std::initializer_list<TransferTask> tasks)
{
    for (const auto &t : tasks) append(t);
}

qsizetype TransferTaskList::indexOf(const QString &id) const
{
    // A linear search that returns the first match. Full blocks make the index simple: slot 2 of
    // block 2 is 2 * 64 + 2 = 130.
    for (qsizetype b = 0; b < m_blocks.size(); ++b) {
        const Block &block = *m_blocks.at(b);
        for (qsizetype i = 0; i < block.size(); ++i)
            if (block.at(i)->id == id) return b * kBlock + i;
    }
    return -1;
}

void TransferTaskList::appendItem(Item item)
{
    // A multiple of 64 means that the last block is full or that there is none yet: with 128
    // tasks, the next one opens a third block.
    if (m_size % kBlock == 0) {
        auto block = std::make_shared<Block>();
        block->reserve(kBlock);
        block->append(std::move(item));
        m_blocks.append(std::move(block));
    } else if (auto &last = m_blocks.last(); last.use_count() == 1) {
        // Held by this list alone: it grows in place.
        const_cast<Block &>(*last).append(std::move(item));
    } else {
        // Shared with other lists: a copy of it.
        auto block = std::make_shared<Block>();
        block->reserve(kBlock);
        // Copies only the shared pointers, at most 63 of them, not the tasks. The other lists go
        // on using the old block.
        block->append(*last);
        block->append(std::move(item));
        last = std::move(block);
    }
    ++m_size;
}

void TransferTaskList::append(TransferTask task) { appendItem(std::make_shared<const TransferTask>(std::move(task))); }

void TransferTaskList::replace(qsizetype i, TransferTask task)
{
    // Checked only in builds with assertions on; the caller must pass a valid index.
    Q_ASSERT(i >= 0 && i < m_size);
    // The block is copied even when no other list holds it. For i = 130, block 2 is copied and its
    // slot 2 replaced.
    auto block = std::make_shared<Block>(*m_blocks.at(i / kBlock));
    (*block)[i % kBlock] = std::make_shared<const TransferTask>(std::move(task));
    m_blocks[i / kBlock] = std::move(block);
}

void TransferTaskList::remove(qsizetype i, qsizetype count)
{
    // The rest is packed into new blocks, since erasing inside a block would leave it short and
    // shift what at() finds. Removing one of 130 tasks gives blocks of 64, 64 and 1. Indexes
    // outside the list match nothing, so such a range removes no task.
    TransferTaskList kept;
    for (qsizetype b = 0; b < m_blocks.size(); ++b) {
        const Block &block = *m_blocks.at(b);
        for (qsizetype k = 0; k < block.size(); ++k) {
            const qsizetype index = b * kBlock + k;
            if (index < i || index >= i + count) kept.appendItem(block.at(k));
        }
    }
    *this = std::move(kept);
}

TransferTaskList TransferTaskList::filtered(const std::function<bool(const TransferTask &)> &keep) const
{
    // Packed anew for the same reason as in remove(); the task objects themselves are shared, not
    // copied.
    TransferTaskList out;
    for (const auto &block : m_blocks)
        for (const Item &item : *block)
            if (keep(*item)) out.appendItem(item);
    return out;
}

QList<TransferTask> TransferTaskList::toList() const
{
    QList<TransferTask> out;
    out.reserve(m_size);
    // Copies every task by value, so the cost grows with the whole list, unlike copying the list
    // itself.
    for (const auto &t : *this) out.append(t);
    return out;
}

bool TransferTaskList::operator==(const TransferTaskList &o) const
{
    if (m_size != o.m_size) return false;
    // Equal sizes mean equally many blocks of equal lengths, so both lists can be walked with the
    // same indexes.
    for (qsizetype b = 0; b < m_blocks.size(); ++b) {
        const auto &x = m_blocks.at(b);
        const auto &y = o.m_blocks.at(b);
        // The same block object holds the same tasks. After one replace() on a copy, only the
        // replaced block is looked into, and there only the task whose pointer differs is compared
        // by value.
        if (x == y) continue;
        for (qsizetype i = 0; i < x->size(); ++i) {
            const Item &a = x->at(i);
            const Item &c = y->at(i);
            if (a != c && !(*a == *c)) return false;
        }
    }
    return true;
}

} // namespace olv
