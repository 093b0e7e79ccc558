#pragma once

#include "core/models/server_connection.h"
#include "core/ssh/ssh_session.h"

#include <QString>

#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif

#include <chrono>
#include <functional>
#include <memory>

namespace olv {

struct SshRoute;

// What carries a session that does not go straight over TCP: a proxy
// command, or a channel of a jump host's own session (which logs in with its
// own record, host-key check and secrets). Either way the session gets one
// end of a socket pair as its socket; the link lives as long as the session
// and ends with it.
class SshLink {
public:
    virtual ~SshLink() = default;

    // Opens what the route says: the jump host's session (itself opened
    // with `options`, minus the target's own inputs) and its direct-tcpip
    // channel to the target, or the proxy command. abort is set, while the
    // link is being opened, to what stops that.
    static QCoro::Task<std::unique_ptr<SshLink>> open(ServerConnection target, QString knownHostsPath,
                                                      std::chrono::milliseconds keepAliveInterval,
                                                      SshSession::OpenOptions options, std::function<void()> &abort);

    // The session's end of the pair; the caller owns it.
    virtual int takeSessionEnd() = 0;
    // Ends the proxy command or the jump host's session.
    virtual void close() = 0;
    // What to add to the error of a failed login (the proxy command's
    // standard error); may wait a moment for the command to end.
    virtual QCoro::Task<QString> failureDetails() = 0;
    // Tells the link whether the target's session waits for answers: a jump
    // host's session starts a key exchange of its own only when not.
    virtual void setTargetAwaitsPeer(std::function<bool()> awaits) { (void)awaits; }
};

} // namespace olv
