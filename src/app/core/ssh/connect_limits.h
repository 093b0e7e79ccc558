#pragma once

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

} // namespace olv
