#pragma once

#include "core/sync/folder_compare.h"
#include "core/sync/sync_plan.h"

#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif
#include <QObject>
#include <QPointer>
#include <QStringList>

namespace olv {

class SftpService;
class TransferBloc;

// Runs a synchronisation plan between two compared folders: makes the
// folders, queues every copy as a task of the transfer queue (one batch,
// already confirmed: nobody is asked about the files it replaces), waits for
// them, and only then deletes what the plan deletes. Each copy writes a
// temporary file renamed into place, so a cancel leaves every file either as
// it was or as new. Two local folders are not synchronised (the transfer
// queue copies to or from a server).
class FolderSync : public QObject {
    Q_OBJECT

public:
    FolderSync(SftpService *sftp, TransferBloc *transfers, QObject *parent = nullptr);

    struct Outcome {
        int copied = 0;
        int failed = 0;
        int deleted = 0;
        bool cancelled = false;
        QStringList errors; // of the copies and deletes that failed
    };

    // Throws for two local sides. Emits progressed along the way.
    QCoro::Task<Outcome> run(CompareSide left, CompareSide right, SyncPlan plan);
    // Cancels the copies queued and under way; nothing more is made or deleted.
    void cancel();
    bool isCancelled() const { return m_cancelled; }
    // The transfer batch of the copies (empty before run).
    QString batchId() const { return m_batchId; }

Q_SIGNALS:
    // Copies finished (done or failed) of all, and bytes copied of all.
    void progressed(int copiesFinished, int copies, qint64 bytes, qint64 totalBytes);

private:
    QCoro::Task<void> makeFolder(const CompareSide &side, QString relativePath);
    QCoro::Task<void> remove(const CompareSide &side, QString relativePath, bool isDirectory);

    SftpService *m_sftp;
    QPointer<TransferBloc> m_transfers;
    QString m_batchId;
    bool m_cancelled = false;
};

} // namespace olv
