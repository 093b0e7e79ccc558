#pragma once

#include <QString>

#include <optional>

namespace olv {

enum class TransferType { sftpToSftp, localToSftp, sftpToLocal };
enum class TransferStatus { waiting, running, paused, success, failed };

// "TransferType.sftpToLocal", "TransferStatus.running", ...
QString toString(TransferType type);
QString toString(TransferStatus status);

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

    // The last piece of sourcePath split at "/" and "\"; empty when the path
    // ends in a separator.
    QString fileName() const;
    bool isFinished() const { return status == TransferStatus::success || status == TransferStatus::failed; }

    TransferTask copyWith(std::optional<TransferStatus> status = std::nullopt,
                          std::optional<double> progress = std::nullopt,
                          std::optional<qint64> transferredBytes = std::nullopt,
                          std::optional<QString> errorMessage = std::nullopt) const;

    // Equality covers id, status, progress and transferredBytes.
    bool operator==(const TransferTask &o) const
    {
        return id == o.id && status == o.status && progress == o.progress
               && transferredBytes == o.transferredBytes;
    }
};

} // namespace olv
