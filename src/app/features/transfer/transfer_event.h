#pragma once

#include "core/models/transfer_task.h"

#include <QString>

#include <functional>

namespace olv {

struct TransferEvent {
    virtual ~TransferEvent() = default;
};

// Called with a tab id: the source tab to unlock, or the target tab to refresh.
using TransferTabCallback = std::function<void(const QString &tabId)>;

struct AddTransferTaskEvent : TransferEvent {
    QString sourcePath;
    QString destinationPath;
    QString sourceServerId;
    QString targetServerId;
    QString sourceTabId;
    QString targetTabId;
    TransferType type = TransferType::sftpToSftp;
    bool isDirectory = false;
    TransferTabCallback onUnlock;   // may be empty
    TransferTabCallback onComplete; // may be empty
};

struct StartNextTransferEvent : TransferEvent {};

struct UpdateTransferProgressEvent : TransferEvent {
    UpdateTransferProgressEvent(QString id, double p, qint64 bytes)
        : taskId(std::move(id)), progress(p), transferredBytes(bytes) {}
    QString taskId;
    double progress;
    qint64 transferredBytes;
};

struct TransferCompletedEvent : TransferEvent {
    explicit TransferCompletedEvent(QString id) : taskId(std::move(id)) {}
    QString taskId;
};

struct TransferFailedEvent : TransferEvent {
    TransferFailedEvent(QString id, QString e) : taskId(std::move(id)), error(std::move(e)) {}
    QString taskId;
    QString error;
};

struct CancelTransferEvent : TransferEvent {
    explicit CancelTransferEvent(QString id) : taskId(std::move(id)) {}
    QString taskId;
};

struct RetryFailedTransferEvent : TransferEvent {
    explicit RetryFailedTransferEvent(QString id) : taskId(std::move(id)) {}
    QString taskId;
};

struct ClearCompletedTransfersEvent : TransferEvent {};

struct RequestBackgroundPermissionEvent : TransferEvent {};

} // namespace olv
