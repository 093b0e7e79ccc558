#pragma once

#include <QList>
#include <QString>
#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif

#include <optional>

namespace olv {

// The temporary files the program's copies leave beside their destinations
// while they are not complete, one small record per file in
// "transfer_leftovers/" of the application-support folder. A copy notes its
// temporary file before it writes a byte and forgets it once the file is in
// place; what a cut link, a quit or a crash leaves behind stays on record, so
// that a copy to the same place can resume from it and nothing is left for
// the user to find.
//
// No state of its own beyond the folder: every instance (one per thread that
// copies) sees the same records. Each record is a file of its own, written
// whole and renamed into place, so two threads never write one file.
// Blocking: run it off the UI thread.
class LeftoverLedger {
public:
    enum class State {
        writing,     // a copy of the run in runId writes it
        interrupted, // its copy stopped (cut link, quit, crash): it may be resumed
        abandoned,   // its copy was cancelled or failed: to be removed
    };

    struct Record {
        QString serverId;  // where the temporary file is ("__local__" for the local disk)
        QString temporary; // its path
        QString destination;
        QString sourceServerId;
        QString source;
        qint64 sourceSize = -1;
        qint64 createdMs = 0; // first noted
        qint64 updatedMs = 0; // last noted
        QString runId;
        State state = State::writing;
    };

    // Records older than this are removed with their files.
    static constexpr qint64 kMaxAgeMs = qint64(7) * 24 * 60 * 60 * 1000;

    // folder: the application-support folder; an empty one keeps nothing.
    LeftoverLedger() = default;
    explicit LeftoverLedger(const QString &supportFolder);

    bool isEnabled() const { return !m_folder.isEmpty(); }
    // This run of the program: records of other runs still "writing" were
    // interrupted by a quit or a crash.
    static const QString &currentRunId();

    // Writes the record (replacing one for the same file); keeps createdMs of
    // an earlier record of the same file.
    void note(Record record) const;
    void setState(const QString &serverId, const QString &temporary, State state) const;
    std::optional<Record> find(const QString &serverId, const QString &temporary) const;
    void forget(const QString &serverId, const QString &temporary) const;
    QList<Record> all() const;

    // The same on the thread pool, awaited (the ledger is copied: nothing of
    // the caller is shared).
    QCoro::Task<void> noteAsync(Record record) const;
    QCoro::Task<void> setStateAsync(QString serverId, QString temporary, State state) const;
    QCoro::Task<std::optional<Record>> findAsync(QString serverId, QString temporary) const;
    QCoro::Task<void> forgetAsync(QString serverId, QString temporary) const;
    QCoro::Task<QList<Record>> allAsync() const;

    // What a clean-up does with a record: keep it, drop only the record (its
    // file is gone), or remove the file and the record. destinationMtimeMs:
    // the destination's modification time when it exists.
    enum class Verdict { keep, forget, remove };
    static Verdict judge(const Record &record, qint64 nowMs, bool temporaryExists,
                         std::optional<qint64> destinationMtimeMs);

private:
    QString fileFor(const QString &serverId, const QString &temporary) const;

    QString m_folder;
};

} // namespace olv
