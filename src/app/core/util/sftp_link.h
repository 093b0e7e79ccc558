#pragma once

// sftp:// links ("sftp://user@host:port/path"), as the desktop hands them to
// the program: read into their parts, and matched to a saved connection.

#include "core/models/server_connection.h"

#include <QList>
#include <QString>
#include <optional>

namespace olv {

// A folder on a server, named by a link.
struct SftpLink {
    QString host;     // a name or an address; an IPv6 address without its brackets
    int port = 22;    // 22 when the link names none
    QString username; // empty when the link names none
    QString path;     // decoded, absolute; "/" when the link names none

    bool operator==(const SftpLink &) const = default;
};

// Reads an sftp:// link. Percent-escapes are decoded, a path may hold spaces
// as they are, an IPv6 address is written in brackets. The scheme's optional
// connection parameters after the user name (";fingerprint=…") and a
// password in the link are not used. When the text is no usable sftp://
// link, returns nothing and, if error is given, says why.
std::optional<SftpLink> parseSftpLink(const QString &text, QString *error = nullptr);

// The saved connection a link names: the same host (names compared without
// regard to case, addresses by value), port and user. A link without a user
// names the one saved connection to that host and port, if there is exactly
// one.
std::optional<ServerConnection> savedConnectionFor(const QList<ServerConnection> &saved, const SftpLink &link);

} // namespace olv
