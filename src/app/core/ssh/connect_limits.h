#pragma once

#include "core/models/server_connection.h"

#include <chrono>

namespace olv {

// How long opening an SSH connection may take, step by step. Each limit
// that passes fails the attempt with a message naming the step that did
// not finish.
struct ConnectLimits {
    // Until the TCP connection is open.
    std::chrono::milliseconds socket{10000};
    // From the open socket on: the SSH handshake, the login and the start of
    // SFTP together.
    std::chrono::milliseconds setUp{30000};
};

// The limits that opening a connection to this server works with: the
// defaults given. The one place, for the browsing sessions and the
// transfers' own connections alike, where a record's own limits would count.
inline ConnectLimits limitsFor(const ConnectLimits &defaults, const ServerConnection &)
{
    return defaults;
}

} // namespace olv
