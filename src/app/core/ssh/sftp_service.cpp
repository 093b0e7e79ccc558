#include "core/ssh/sftp_service.h"

#include "core/errors.h"

namespace olv {

// Placeholders until the SFTP layer is in place.
namespace {
[[noreturn]] void notYet() { throw GeneralException(QStringLiteral("SFTP is not available yet")); }
} // namespace

SftpService::SftpService(SshClientService *ssh) : m_ssh(ssh) {}

QCoro::Task<QList<SftpFileModel>> SftpService::listDirectory(QString, QString) { notYet(); co_return {}; }
QCoro::Task<SftpAttributes> SftpService::stat(QString, QString) { notYet(); co_return {}; }
QCoro::Task<void> SftpService::createDirectory(QString, QString) { notYet(); co_return; }
QCoro::Task<void> SftpService::removeFile(QString, QString) { notYet(); co_return; }
QCoro::Task<void> SftpService::removeDirectory(QString, QString) { notYet(); co_return; }
QCoro::Task<void> SftpService::rename(QString, QString, QString) { notYet(); co_return; }
QCoro::Task<void> SftpService::posixRename(QString, QString, QString) { notYet(); co_return; }
bool SftpService::supportsPosixRename(QString) const { return false; }
QCoro::Task<void> SftpService::setPermissions(QString, QString, quint32) { notYet(); co_return; }
std::unique_ptr<SftpReadStream> SftpService::openRead(QString, QString) { notYet(); }
QCoro::Task<std::unique_ptr<SftpWriteHandle>> SftpService::openWrite(QString, QString) { notYet(); co_return std::unique_ptr<SftpWriteHandle>{}; }
QCoro::Task<qint64> SftpService::getDirectorySize(QString, QString) { notYet(); co_return 0; }
QString SftpService::_formatPermissions(quint32) { return QStringLiteral("---------"); }

} // namespace olv
