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

QString TransferTask::fileName() const
{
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
    if (newErrorMessage) t.errorMessage = std::move(newErrorMessage);
    return t;
}

} // namespace olv
