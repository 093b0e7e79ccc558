#pragma once

#include <QObject>

namespace olv {

class SshClientService;

// The file-system interface to connected servers (placeholder).
class SftpService : public QObject {
    Q_OBJECT
public:
    explicit SftpService(SshClientService *ssh, QObject *parent = nullptr);
    SshClientService *sshService() const { return m_ssh; }

private:
    SshClientService *m_ssh;
};

} // namespace olv
