/*
 * Presents the transfer tasks as a flat list and puts their numbers into words for the rows, the
 * tooltip and accessibility. setTasks() takes a complete new list and compares it with the old one
 * by id, to tell views about the smallest change it can find: changed rows, rows added at the end,
 * or rows removed. Whatever fits none of these becomes a reset. The counts of running, waiting and
 * finished tasks are brought up to date along with the list.
 */
#include "features/transfer/models/transfer_list_model.h"
#include "core/errors.h"

#include "features/transfer/transfer_bloc.h"

#include <cmath>

namespace olv {

namespace {

// The same task: the controller copies tasks from list to list, so the id
// texts usually share their data and the pointer check settles it.
bool sameId(const TransferTask &a, const TransferTask &b)
{
    return a.id.constData() == b.id.constData() || a.id == b.id;
}

// Everything a row shows, beyond what never changes for one id (names and paths).
bool sameShown(const TransferTask &a, const TransferTask &b)
{
    // Lists share the tasks that did not change.
    if (&a == &b) return true;
    // The error text is compared on its own, so a new message repaints the row whatever the task's
    // own comparison covers.
    return a == b && a.errorMessage == b.errorMessage;
}

} // namespace

TransferListModel::TransferListModel(QObject *parent) : QAbstractListModel(parent) {}

int TransferListModel::rowCount(const QModelIndex &parent) const
{
    // A list has no rows below its rows, so a valid parent gets 0.
    return parent.isValid() ? 0 : int(m_tasks.size());
}

QString TransferListModel::statusLabel(TransferStatus status)
{
    // There is no default case, which lets compilers warn when a status is added without a label
    // here.
    switch (status) {
    case TransferStatus::waiting: return tr("Waiting");
    case TransferStatus::running: return tr("Running");
    case TransferStatus::paused: return tr("Paused");
    case TransferStatus::success: return tr("Done");
    case TransferStatus::failed: return tr("Failed");
    }
    return {};
}

QString TransferListModel::percentText(double progress)
{
    // Rounds halves up: 0.125 gives floor(12.5 + 0.5) = 13%. For the same reason 0.996 already
    // reads 100%, before the transfer is complete.
    return QString::number(qint64(std::floor(progress * 100.0 + 0.5))) + QLatin1Char('%');
}

QString TransferListModel::durationText(qint64 seconds)
{
    // Negative times count as 0. The first part is not padded and the others have two digits: 75
    // gives 1:15, 3599 gives 59:59 and 3725 gives 1:02:05.
    seconds = std::max<qint64>(0, seconds);
    if (seconds < 3600) return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString TransferListModel::speedText(double bytesPerSecond)
{
    return tr("%1/s").arg(TransferBloc::_formatBytes(qint64(std::llround(bytesPerSecond))));
}

QString TransferListModel::detailText(const TransferTask &t)
{
    // Each part is added only when its numbers are known, so the result may be empty. With no
    // total, only the bytes moved so far are shown.
    QStringList parts;
    if (t.totalBytes > 0)
        parts << tr("%1 of %2").arg(TransferBloc::_formatBytes(t.transferredBytes), TransferBloc::_formatBytes(t.totalBytes));
    else if (t.transferredBytes > 0)
        parts << TransferBloc::_formatBytes(t.transferredBytes);
    if (t.bytesPerSecond > 0) {
        parts << speedText(t.bytesPerSecond);
        // Stays inside the check for a positive speed, which keeps the division from meeting a
        // zero. The time is rounded up so that a last fraction of a second does not read 0:00: 150
        // bytes left at 40 per second is 3.75, shown as 0:04.
        if (t.totalBytes > t.transferredBytes)
            parts << tr("%1 left").arg(durationText(qint64(std::ceil(double(t.totalBytes - t.transferredBytes) / t.bytesPerSecond))));
    }
    // A file index of 0 is shown as the first file, so the text never reads "file 0".
    if (t.fileCount > 0) parts << tr("file %1 of %2").arg(std::max<qint64>(1, t.fileIndex)).arg(t.fileCount);
    return parts.join(QStringLiteral(" · "));
}

QVariant TransferListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_tasks.size()) return {};
    const TransferTask &t = m_tasks.at(index.row());
    switch (role) {
    case Qt::DisplayRole: return t.fileName();
    case TaskIdRole: return t.id;
    case StatusRole: return int(t.status);
    case ProgressRole: return t.progress;
    case PercentTextRole: return percentText(t.progress);
    case ErrorRole:
        // A message still stored in a task that is not failed stays hidden. A failed task without
        // a message, or with an empty one, gets a general text, so a failed row is never without a
        // reason.
        if (t.status != TransferStatus::failed) return {};
        return t.errorMessage && !t.errorMessage->isEmpty() ? shownErrorText(*t.errorMessage) : tr("Unknown error");
    case PathsRole: return t.sourcePath + QStringLiteral(" → ") + t.destinationPath;
    case StatusLabelRole: return statusLabel(t.status);
    // The speed, remaining time and note describe work in progress, so other states get an empty
    // text even if the task still holds the numbers.
    case DetailTextRole: return t.status == TransferStatus::running ? detailText(t) : QString();
    case NoteRole: return t.status == TransferStatus::running ? t.note : QString();
    case ResumableRole: return t.status == TransferStatus::failed && t.resumable;
    case HistoryRole: return t.history;
    case Qt::ToolTipRole: {
        // The paths, and what happened along the way.
        QString text = t.sourcePath + QStringLiteral(" → ") + t.destinationPath;
        for (const QString &line : t.history) text += QLatin1Char('\n') + line;
        return text;
    }
    case Qt::AccessibleTextRole: {
        QString text = t.fileName() + QStringLiteral(", ") + statusLabel(t.status);
        if (t.status == TransferStatus::running || t.status == TransferStatus::success)
            text += QStringLiteral(", ") + percentText(t.progress);
        if (t.status == TransferStatus::running) {
            if (!t.note.isEmpty()) text += QStringLiteral(", ") + t.note;
            const QString detail = detailText(t);
            // The dots that separate the parts on screen become commas, which suit text that is
            // read aloud.
            if (!detail.isEmpty()) text += QStringLiteral(", ") + QString(detail).replace(QStringLiteral(" · "), QStringLiteral(", "));
        }
        // Why it failed, as the row paints it under the name.
        if (t.status == TransferStatus::failed) text += QStringLiteral(", ") + data(index, ErrorRole).toString();
        return text;
    }
    default: return {};
    }
}

QHash<int, QByteArray> TransferListModel::roleNames() const
{
    // Starts from the standard roles so that the usual names, such as "display", stay available
    // beside these.
    auto names = QAbstractListModel::roleNames();
    names.insert(TaskIdRole, "taskId");
    names.insert(StatusRole, "status");
    names.insert(ProgressRole, "progress");
    names.insert(PercentTextRole, "percentText");
    names.insert(ErrorRole, "error");
    names.insert(PathsRole, "paths");
    names.insert(StatusLabelRole, "statusLabel");
    names.insert(DetailTextRole, "detailText");
    names.insert(NoteRole, "note");
    names.insert(ResumableRole, "resumable");
    names.insert(HistoryRole, "history");
    return names;
}

// Paused tasks are in none of the three counts, so their sum can be less than the number of rows.
void TransferListModel::recount()
{
    m_running = m_waiting = m_finished = 0;
    for (const auto &t : std::as_const(m_tasks)) {
        switch (t.status) {
        case TransferStatus::running: ++m_running; break;
        case TransferStatus::waiting: ++m_waiting; break;
        case TransferStatus::success:
        case TransferStatus::failed: ++m_finished; break;
        case TransferStatus::paused: break;
        }
    }
}

// Compares the rows from and up to, but not including, to, and sends one signal for each unbroken
// run of changes: with rows 1, 2 and 4 of 0 to 5 changed, it reports 1 to 2 and then 4 to 4. Both
// lists must hold the same task at each of these rows.
void TransferListModel::reportChanged(const TransferTaskList &before, int from, int to)
{
    int runStart = -1;
    for (int i = from; i < to; ++i) {
        const bool changed = !sameShown(before.at(i), m_tasks.at(i));
        if (changed && runStart < 0) runStart = i;
        if (!changed && runStart >= 0) {
            Q_EMIT dataChanged(index(runStart), index(i - 1));
            runStart = -1;
        }
    }
    // A run that reaches the end has no unchanged row after it to close it.
    if (runStart >= 0) Q_EMIT dataChanged(index(runStart), index(to - 1));
}

void TransferListModel::setTasks(const TransferTaskList &tasks)
{
    // The same shared list: nothing to do.
    if (tasks.isSharedWith(m_tasks)) return;

    // Keeps the old list alive for comparison while m_tasks is replaced. The data is shared, so
    // this costs no copy of the tasks.
    const TransferTaskList before = m_tasks;
    const int oldSize = int(before.size());
    const int newSize = int(tasks.size());

    // One pass over both lists: the longest common prefix of ids, the runs
    // of changed rows within it, and the status counts. (A progress update
    // changes one task of a long list; this pass is all it costs.)
    const int common = std::min(oldSize, newSize);
    // First and last changed row of each run, both included. They are only used if the old list
    // turns out to be a full prefix of the new one; the other paths do not need them.
    QList<QPair<int, int>> changedRuns;
    int running = 0, waiting = 0, finished = 0;
    int prefix = 0;
    int runStart = -1;
    for (; prefix < common; ++prefix) {
        const TransferTask &a = before.at(prefix);
        const TransferTask &b = tasks.at(prefix);
        if (!sameId(a, b)) break;
        const bool changed = !sameShown(a, b);
        if (changed && runStart < 0) runStart = prefix;
        if (!changed && runStart >= 0) {
            changedRuns.append({runStart, prefix - 1});
            runStart = -1;
        }
        switch (b.status) {
        case TransferStatus::running: ++running; break;
        case TransferStatus::waiting: ++waiting; break;
        case TransferStatus::success:
        case TransferStatus::failed: ++finished; break;
        case TransferStatus::paused: break;
        }
    }
    if (runStart >= 0) changedRuns.append({runStart, prefix - 1});

    if (prefix == oldSize) {
        // Same tasks, maybe more appended at the end.
        if (newSize > oldSize) {
            // Qt wants the first and last new row: growing from 3 to 5 tasks inserts rows 3 to 4.
            // The list must be exchanged between the begin and end calls, as views expect the row
            // count to change there.
            beginInsertRows({}, oldSize, newSize - 1);
            m_tasks = tasks;
            endInsertRows();
            // The counts from the pass cover only the common rows, so the added ones require a
            // full count.
            recount();
        } else {
            m_tasks = tasks;
            m_running = running;
            m_waiting = waiting;
            m_finished = finished;
        }
        // Sent after the list has been exchanged, because views answer by reading the new values.
        for (const auto &run : std::as_const(changedRuns)) Q_EMIT dataChanged(index(run.first), index(run.second));
        return;
    }

    // Tasks removed (cleared) with the rest in the same order: remove the
    // missing rows in runs, from the end so the row numbers stay valid.
    if (newSize < oldSize) {
        // Walks both lists once and looks for each new task further down the old list. From A B C
        // D E to A C E this gives 0, 2, 4.
        QList<int> keptFrom; // for each new row, its old row
        keptFrom.reserve(newSize);
        int j = 0;
        for (int i = 0; i < oldSize && j < newSize; ++i)
            if (sameId(before.at(i), tasks.at(j))) {
                keptFrom.append(i);
                ++j;
            }
        // True only if every new task was found in the old order. A task that is new or has moved
        // leaves j short, and the reset below takes over.
        if (j == newSize) {
            // Old rows not kept, as runs [first, last].
            QList<QPair<int, int>> runs;
            // Collects the gaps between the kept rows; in the example these are 1 to 1 and 3 to 3.
            // An empty new list gives one run over all old rows.
            int k = 0;
            int i = 0;
            while (i < oldSize) {
                if (k < keptFrom.size() && keptFrom.at(k) == i) {
                    ++k;
                    ++i;
                    continue;
                }
                const int first = i;
                while (i < oldSize && !(k < keptFrom.size() && keptFrom.at(k) == i)) ++i;
                runs.append({first, i - 1});
            }
            // A copy that shrinks run by run. m_tasks is set to it within each begin and end pair,
            // so the row count matches what views have been told at every step.
            TransferTaskList working = before;
            for (auto it = runs.crbegin(); it != runs.crend(); ++it) {
                beginRemoveRows({}, it->first, it->second);
                working.remove(it->first, it->second - it->first + 1);
                m_tasks = working;
                endRemoveRows();
            }
            m_tasks = tasks;
            // What remains in the copy are the old versions of the kept tasks, now in line with
            // the new list, so changes to their content can be reported row by row.
            reportChanged(working, 0, newSize);
            recount();
            return;
        }
    }

    // Tasks were reordered, replaced or added anywhere but at the end. A reset makes views read
    // everything again and drops their selection and current row, which is why the paths above are
    // tried first.
    beginResetModel();
    m_tasks = tasks;
    endResetModel();
    recount();
}

} // namespace olv
