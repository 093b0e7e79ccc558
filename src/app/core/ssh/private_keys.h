#pragma once

#include "core/models/server_connection.h"
#include "core/ssh/libssh_handles.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <optional>
#include <vector>

namespace olv::ssh_keys {

// The private keys of a key file's text: every PEM block, OpenSSH and
// PKCS#1 RSA keys; any other label is refused ("Unsupported key type: ...",
// GeneralException), as is text without a key. A key that cannot be read
// (wrong passphrase, damaged) fails with SshError.
std::vector<KeyHandle> parsePrivateKeys(const QString &text, const std::optional<QString> &passphrase);

// The same on a worker thread: decrypting a protected key runs a
// deliberately slow key derivation that must not stall the UI thread.
QCoro::Task<std::vector<KeyHandle>> parsePrivateKeysOffThread(QString text, std::optional<QString> passphrase);

// Up to maxBytes of a key file; error holds the system's reason when it
// cannot be read.
struct KeyFileBytes {
    QByteArray bytes;
    QString error;
};
KeyFileBytes readKeyFile(const QString &path, qint64 maxBytes);

// The record's whole key file as UTF-8 text, or nothing when there is no
// path, no file, or it cannot be read as UTF-8. Never throws.
QCoro::Task<std::optional<QString>> readPrivateKey(ServerConnection connection);

} // namespace olv::ssh_keys
