#include "core/ssh/sftp_client.h"

#include "core/errors.h"

namespace olv {

// Placeholder until the protocol client is in place.
SftpClient::SftpClient(std::shared_ptr<ChannelStream> channel) : m_channel(std::move(channel)) {}

SftpClient::~SftpClient() = default;

QCoro::Task<std::shared_ptr<SftpClient>> SftpClient::start(std::shared_ptr<ChannelStream> channel)
{
    co_return std::make_shared<SftpClient>(std::move(channel));
}

void SftpClient::close()
{
    if (m_channel) m_channel->close();
}

bool SftpClient::isOpen() const { return m_channel && m_channel->isOpen(); }

} // namespace olv
