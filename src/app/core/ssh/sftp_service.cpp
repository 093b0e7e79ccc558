#include "core/ssh/sftp_service.h"

namespace olv {

SftpService::SftpService(SshClientService *ssh, QObject *parent) : QObject(parent), m_ssh(ssh) {}

} // namespace olv
