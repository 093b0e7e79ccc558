#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace olv::known_hosts {

// One key recorded for a host in an OpenSSH known_hosts file.
struct Entry {
    QString keyType;      // "ssh-ed25519", "ecdsa-sha2-nistp256", ...
    QByteArray keyBase64; // the key blob as the file writes it
};

// The name a known_hosts line uses for a host: "host" on port 22,
// "[host]:port" otherwise.
QString hostPattern(const QString &host, int port);

// "SHA256:" and the unpadded base64 of the blob's SHA-256, as OpenSSH shows it.
QString fingerprint(const QByteArray &keyBase64);

// The keys the file records for host and port, in file order. Plain and
// hashed ("|1|salt|hash") host names are matched; revoked and certificate
// authority lines are skipped. A missing file records nothing.
QList<Entry> recordedKeys(const QString &file, const QString &host, int port);

// What the records say of a key a server presents.
enum class Verdict {
    known,   // the key is on record for the host and port
    unknown, // nothing is on record for them
    changed, // other keys are on record for them, not this one
};

struct Lookup {
    Verdict verdict = Verdict::unknown;
    QList<Entry> recorded; // the keys on record for the host and port
    QString file;          // the file whose record decided; empty when unknown
};

// The one place that decides whether a presented key is on record: every
// host-key check goes through here. The program's own file decides first;
// for a host it does not know, the read-only files (OpenSSH's
// ~/.ssh/known_hosts and /etc/ssh/ssh_known_hosts) decide the same way:
// their key is known, any other a changed one. Keys are compared by their
// blob (which names the key type too).
Lookup lookUp(const QString &file, const QString &host, int port, const QByteArray &keyBase64,
              const QStringList &readOnlyFiles = {});

// Records a key for a host that has none on record yet (the user trusted it
// after comparing the fingerprint). A key already on record is left as it
// is; when another key was recorded for the host meanwhile, nothing is
// written and SshError says so, as is the case when the file cannot be
// written.
void addKey(const QString &file, const QString &host, int port, const QString &keyType, const QByteArray &keyBase64);

// Makes the given key the only one recorded for host and port: other
// entries for that host are removed (a line naming several hosts keeps the
// others), the new one is appended. Written through a temporary file, so a
// failed write leaves the old file as it was. Throws SshError on failure.
void replaceKey(const QString &file, const QString &host, int port, const QString &keyType,
                const QByteArray &keyBase64);

} // namespace olv::known_hosts
