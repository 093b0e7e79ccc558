#pragma once

#include <QtGlobal>

#include <chrono>

namespace olv {

// When a session starts a new key exchange of its own. Some servers (those
// built on Python's asyncssh, for one) rekey after 1 GiB or an hour and keep
// sending channel data after their KEXINIT, which libssh 0.10 refuses by
// ending the session; a client that rekeys well before them, at a moment
// when nothing is on its way, never meets that. A limit of 0 turns that
// trigger off.
struct RekeyLimits {
    // Bytes in either direction since the session's last own key exchange.
    quint64 bytes = quint64(256) << 20;
    // Time since then.
    std::chrono::milliseconds interval = std::chrono::minutes(30);
};

} // namespace olv
