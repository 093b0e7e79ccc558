#pragma once

#include "core/ssh/channel_stream.h"

#include <QCoroTask>

#include <memory>

namespace olv {

// An SFTP version 3 client over one channel (the "sftp" subsystem): every
// request has an id, any number may be in flight, responses are matched by id.
class SftpClient : public std::enable_shared_from_this<SftpClient> {
public:
    explicit SftpClient(std::shared_ptr<ChannelStream> channel);
    ~SftpClient();

    // Sends INIT and waits for the server's VERSION.
    static QCoro::Task<std::shared_ptr<SftpClient>> start(std::shared_ptr<ChannelStream> channel);

    // Fails every waiting request and closes the channel without waiting.
    void close();
    bool isOpen() const;

private:
    std::shared_ptr<ChannelStream> m_channel;
};

} // namespace olv
