#pragma once

#include "core/models/transfer_task.h"

#include <QAbstractListModel>
#include <QList>

namespace olv {

// The transfer controller's task list as a list model, one row per task in
// queue order. setTasks() compares the new list with the one shown and
// reports only what changed: a progress update of one task is one
// dataChanged of one row, tasks appended at the end are inserted, tasks
// cleared are removed; only an unrelated reordering resets the model.
class TransferListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        TaskIdRole = Qt::UserRole + 1,
        StatusRole,       // int of TransferStatus
        ProgressRole,     // double 0..1
        PercentTextRole,  // "45%"
        ErrorRole,        // the error text, "Unknown error" when a failed task has none
        PathsRole,        // "source → destination"
        StatusLabelRole,  // "Running", "Done", ...
        DetailTextRole,   // running: "12.4 MB of 1.40 GB · 48.2 MB/s · 0:29 left · file 12 of 340"
        NoteRole,         // what the copy does besides copying ("Reconnecting (1/3)…")
        ResumableRole,    // bool: a failed task that can be resumed
        HistoryRole,      // QStringList: what happened along the way
    };

    explicit TransferListModel(QObject *parent = nullptr);

    void setTasks(const TransferTaskList &tasks);
    const TransferTaskList &tasks() const { return m_tasks; }
    const TransferTask &taskAt(int row) const { return m_tasks.at(row); }

    int runningCount() const { return m_running; }
    int waitingCount() const { return m_waiting; }
    int finishedCount() const { return m_finished; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The chip text of a status: "Waiting", "Running", "Paused", "Done", "Failed".
    static QString statusLabel(TransferStatus status);
    // progress × 100 with no decimals, halves rounded up, and "%".
    static QString percentText(double progress);
    // "0:29", "12:05", "1:02:03".
    static QString durationText(qint64 seconds);
    // The bytes, speed and time left of a running task, and for a folder the
    // file under way: "12.4 MB of 1.40 GB · 48.2 MB/s · 0:29 left · file 12 of
    // 340". Parts not known yet are left out.
    static QString detailText(const TransferTask &task);
    // "48.2 MB/s".
    static QString speedText(double bytesPerSecond);

private:
    void recount();
    // Emits dataChanged for each run of rows in [from, to) whose shown values
    // differ between the old and the new list (both the same ids there).
    void reportChanged(const TransferTaskList &before, int from, int to);

    TransferTaskList m_tasks;
    int m_running = 0;
    int m_waiting = 0;
    int m_finished = 0;
};

} // namespace olv
