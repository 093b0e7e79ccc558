#pragma once

#include "core/sync/folder_compare.h"
#include "core/sync/sync_plan.h"

#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif
#include <QObject>
#include <QPointer>

#include <atomic>
#include <memory>

namespace olv {

class FolderSync;
class SftpService;
class TransferBloc;

// Compares two folders and synchronises them, for the comparison view (the
// view shows what this reports and never talks to the servers itself).
class CompareController : public QObject {
    Q_OBJECT

public:
    enum class Phase { idle, comparing, compared, syncing, failed };

    CompareController(SftpService *sftp, TransferBloc *transfers, CompareSide left, CompareSide right,
                      QObject *parent = nullptr);
    ~CompareController() override;

    const CompareSide &left() const { return m_left; }
    const CompareSide &right() const { return m_right; }
    Phase phase() const { return m_phase; }
    const QList<CompareRow> &rows() const { return m_rows; }
    QString error() const { return m_error; }
    // What the last synchronisation did ("12 copied, 1 failed"), until the
    // next compare starts.
    QString syncReport() const { return m_syncReport; }
    bool canSynchronise() const { return !(m_left.isLocal() && m_right.isLocal()); }

    // Walks both folders (again); with contents, checksums too.
    void compare(bool contents);
    // Runs the plan, then compares again.
    void synchronise(SyncPlan plan);
    // Stops the compare or the synchronisation under way.
    void cancel();

Q_SIGNALS:
    void phaseChanged();
    // Compare: entries listed (total 0) or checksum bytes done of total.
    void progressed(const QString &phase, qint64 done, qint64 total);
    // Synchronisation: copies finished of all, bytes of all.
    void syncProgressed(int finished, int copies, qint64 bytes, qint64 totalBytes);

private:
    QCoro::Task<void> runCompare(bool contents);
    QCoro::Task<void> runSync(SyncPlan plan);
    void setPhase(Phase phase);

    SftpService *m_sftp;
    QPointer<TransferBloc> m_transfers;
    CompareSide m_left;
    CompareSide m_right;
    Phase m_phase = Phase::idle;
    QList<CompareRow> m_rows;
    QString m_error;
    QString m_syncReport;
    bool m_lastContents = false;
    std::shared_ptr<std::atomic_bool> m_cancelled;
    QPointer<FolderSync> m_sync;
    int m_generation = 0;
};

} // namespace olv
