#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>

namespace olv {

enum class TransferType { sftpToSftp, localToSftp, sftpToLocal };
enum class TransferStatus { waiting, running, paused, success, failed };

// "TransferType.sftpToLocal", "TransferStatus.running", ...
QString toString(TransferType type);
QString toString(TransferStatus status);

// What a copy does with a file that is already at its destination.
enum class ConflictChoice { overwrite, overwriteIfNewer, resume, rename, skip };
// The setting "When a file exists": ask, or one choice for every file.
enum class ConflictPolicy { ask, overwrite, overwriteIfNewer, skip, rename };

// The settings file's text of a policy ("ask", "overwrite",
// "overwrite_if_newer", "skip", "rename"), and back (ask for anything else).
QString toSettingText(ConflictPolicy policy);
ConflictPolicy conflictPolicyFromText(const QString &text);

// What a copy found where it is to write, for the question to the user.
struct ConflictQuestion {
    QString destination;            // the file there (after any redirect or link)
    bool destinationExists = false;
    qint64 destinationSize = 0;
    std::optional<qint64> destinationMtime; // seconds since the epoch
    qint64 sourceSize = 0;
    std::optional<qint64> sourceMtime;
    // An unfinished copy of this file to this place: its bytes, -1 for none.
    qint64 partialSize = -1;
    // Resume is offered: a file whose destination (or unfinished copy) is
    // shorter than the source.
    bool canResume = false;
    // A file inside a folder being copied.
    bool inFolder = false;
    // A download aimed outside Downloads and Documents that lands in Downloads.
    bool redirected = false;

    bool operator==(const ConflictQuestion &o) const = default;
};

// One question waiting for the user's answer.
struct TransferConflict {
    QString id;
    QString taskId;
    QString batchId;
    QString fileName; // the name at the destination
    TransferType type = TransferType::sftpToLocal;
    ConflictQuestion question;

    bool operator==(const TransferConflict &o) const = default;
};

// One copy job: a file or a whole folder tree, in one direction.
struct TransferTask {
    QString id;
    QString sourcePath;
    QString destinationPath;
    QString sourceServerId;
    QString targetServerId;
    QString sourceTabId;
    QString targetTabId;
    TransferType type = TransferType::sftpToSftp;
    TransferStatus status = TransferStatus::waiting;
    double progress = 0.0;
    qint64 transferredBytes = 0;
    std::optional<QString> errorMessage;
    bool isDirectory = false;
    // The tasks of one paste or drop share it: "Apply to all" covers them.
    QString batchId;
    // Bytes of the whole copy, once known.
    qint64 totalBytes = 0;
    // Bytes per second, smoothed over the last few seconds; 0 when unknown.
    double bytesPerSecond = 0;
    // For a folder: the file being copied (from 1) and how many there are.
    qint64 fileIndex = 0;
    qint64 fileCount = 0;
    // What the copy is doing besides copying ("Reconnecting (1/3)…").
    QString note;
    // What happened along the way (lost connections, resumes), oldest first.
    QStringList history;
    // Failed with an unfinished copy that can be continued.
    bool resumable = false;
    // A download written exactly to destinationPath (a folder the user
    // synchronises), not kept to Downloads and Documents.
    bool exactDestination = false;

    // The last piece of sourcePath split at "/" and "\"; empty when the path
    // ends in a separator.
    QString fileName() const;
    bool isFinished() const { return status == TransferStatus::success || status == TransferStatus::failed; }

    TransferTask copyWith(std::optional<TransferStatus> status = std::nullopt,
                          std::optional<double> progress = std::nullopt,
                          std::optional<qint64> transferredBytes = std::nullopt,
                          std::optional<QString> errorMessage = std::nullopt) const;

    // Equality covers what a row shows: id, status, progress and
    // transferredBytes, and the speed, totals, note and history beside them.
    bool operator==(const TransferTask &o) const
    {
        return id == o.id && status == o.status && progress == o.progress
               && transferredBytes == o.transferredBytes && totalBytes == o.totalBytes
               && bytesPerSecond == o.bytesPerSecond && fileIndex == o.fileIndex && fileCount == o.fileCount
               && note == o.note && history == o.history && resumable == o.resumable;
    }
};

// The transfer controller's list of tasks, in queue order. Implicitly
// shared twice over: each task is an immutable shared object, and the list
// keeps them in shared blocks of 64. A copy with one task changed or added
// makes one new task and copies one block and the short list of blocks;
// every other task and block stays shared with the original. (Every progress
// report publishes a new state; with a flat list of values, 10 000 queued
// tasks meant copying 10 000 tasks per report, and a burst of queued states
// holding a list each grew with the square of the queue.)
class TransferTaskList {
public:
    class const_iterator {
    public:
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = TransferTask;
        using difference_type = qsizetype;
        using pointer = const TransferTask *;
        using reference = const TransferTask &;

        const_iterator() = default;
        const_iterator(const TransferTaskList *list, qsizetype index) : m_list(list), m_index(index) {}
        reference operator*() const { return m_list->at(m_index); }
        pointer operator->() const { return &m_list->at(m_index); }
        const_iterator &operator++() { ++m_index; return *this; }
        const_iterator operator++(int) { auto old = *this; ++m_index; return old; }
        const_iterator &operator--() { --m_index; return *this; }
        const_iterator operator--(int) { auto old = *this; --m_index; return old; }
        bool operator==(const const_iterator &o) const { return m_index == o.m_index; }
        bool operator!=(const const_iterator &o) const { return m_index != o.m_index; }

    private:
        const TransferTaskList *m_list = nullptr;
        qsizetype m_index = 0;
    };
    using iterator = const_iterator;
    using value_type = TransferTask;
    using size_type = qsizetype;

    TransferTaskList() = default;
    TransferTaskList(const QList<TransferTask> &tasks);
    TransferTaskList(std::initializer_list<TransferTask> tasks);

    qsizetype size() const { return m_size; }
    qsizetype count() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    bool empty() const { return m_size == 0; }
    const TransferTask &at(qsizetype i) const { return *m_blocks.at(i / kBlock)->at(i % kBlock); }
    const TransferTask &operator[](qsizetype i) const { return at(i); }
    const TransferTask &first() const { return at(0); }
    const TransferTask &last() const { return at(m_size - 1); }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, m_size}; }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }

    // The index of the task with this id, or -1.
    qsizetype indexOf(const QString &id) const;
    void append(TransferTask task);
    TransferTaskList &operator<<(TransferTask task)
    {
        append(std::move(task));
        return *this;
    }
    void replace(qsizetype i, TransferTask task);
    // Removes count tasks from i on; the rest keep sharing their tasks.
    void remove(qsizetype i, qsizetype count = 1);
    void clear() { *this = TransferTaskList(); }
    // The tasks for which keep is true, in order, shared with this list.
    TransferTaskList filtered(const std::function<bool(const TransferTask &)> &keep) const;
    QList<TransferTask> toList() const;

    // Whether both are the same shared list (then they are equal).
    bool isSharedWith(const TransferTaskList &o) const
    {
        return m_size == o.m_size && m_blocks.constData() == o.m_blocks.constData();
    }
    // Task by task (TransferTask's equality); shared parts compare at once.
    bool operator==(const TransferTaskList &o) const;
    bool operator!=(const TransferTaskList &o) const { return !(*this == o); }

private:
    static constexpr qsizetype kBlock = 64;
    using Item = std::shared_ptr<const TransferTask>;
    using Block = QList<Item>;
    void appendItem(Item item);

    QList<std::shared_ptr<const Block>> m_blocks;
    qsizetype m_size = 0;
};

} // namespace olv
