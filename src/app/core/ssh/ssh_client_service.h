#pragma once

#include "core/models/server_connection.h"

#ifndef Q_MOC_RUN // moc cannot parse the C++20 headers QCoro pulls in
#include <QCoroTask>
#endif
#include <QObject>
#include <QString>

namespace olv {

// Keeps one SSH session per connected server (placeholder; filled in by the
// session layer).
class SshClientService : public QObject {
    Q_OBJECT
public:
    explicit SshClientService(QString knownHostsPath, QObject *parent = nullptr);
    ~SshClientService() override;

    QCoro::Task<void> disconnectAll();

private:
    QString m_knownHostsPath;
};

} // namespace olv
