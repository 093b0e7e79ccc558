#pragma once

#include <QString>

#include <memory>

struct ssh_session_struct;
struct ssh_event_struct;
struct ssh_channel_struct;
struct ssh_key_struct;

namespace olv {

// Owners of libssh's objects: each frees its object with libssh's own
// function when it goes. (Declared without libssh's headers.)
struct LibsshFree {
    void operator()(ssh_session_struct *session) const;
    void operator()(ssh_event_struct *event) const;
    void operator()(ssh_channel_struct *channel) const;
    void operator()(ssh_key_struct *key) const;
    // Text that libssh allocated (a base64 key).
    void operator()(char *text) const;
};

using SessionHandle = std::unique_ptr<ssh_session_struct, LibsshFree>;
using EventHandle = std::unique_ptr<ssh_event_struct, LibsshFree>;
using ChannelHandle = std::unique_ptr<ssh_channel_struct, LibsshFree>;
using KeyHandle = std::unique_ptr<ssh_key_struct, LibsshFree>;
using LibsshText = std::unique_ptr<char, LibsshFree>;

// libssh's last error on the session, or fallback when it has none.
QString libsshError(ssh_session_struct *session, const QString &fallback = QStringLiteral("Connection lost"));

} // namespace olv
