/*
 * Reads and rewrites OpenSSH known_hosts files to judge the key a server presents. Host and port
 * become one name string, which is matched against each line's host field. Lookups, additions and
 * replacements share that matching, so they agree on which lines belong to a host. Nothing is
 * cached: each call reads the file again, and changes go out as a whole new file.
 */
#include "core/ssh/known_hosts.h"

#include "core/errors.h"
#include "core/ssh/ssh_config.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QSaveFile>

#include <algorithm>

namespace {

// Texts built here reach a person in error messages.
struct KnownHostsText {
    Q_DECLARE_TR_FUNCTIONS(KnownHosts)
};

} // namespace

namespace olv::known_hosts {

namespace {

// simplified() turns tabs and runs of spaces into single spaces first. An empty line gives an
// empty list.
QList<QByteArray> fields(const QByteArray &line)
{
    QList<QByteArray> out;
    for (const QByteArray &part : line.simplified().split(' '))
        if (!part.isEmpty()) out.append(part);
    return out;
}

// Whether one comma-separated name of a host field names the host.
bool namesHost(const QByteArray &name, const QByteArray &pattern)
{
    // A hashed name can't be turned back into a host, so the host is hashed with the line's own
    // salt as HMAC key and the digests are compared. After the "|1|" exactly salt and hash must
    // remain, otherwise the name matches nothing.
    if (name.startsWith("|1|")) {
        const QList<QByteArray> parts = name.mid(3).split('|');
        if (parts.size() != 2) return false;
        const QByteArray salt = QByteArray::fromBase64(parts.at(0));
        const QByteArray hash = QByteArray::fromBase64(parts.at(1));
        return QMessageAuthenticationCode::hash(pattern, salt, QCryptographicHash::Sha1) == hash;
    }
    // OpenSSH's files may name hosts by wildcard patterns.
    if (name.contains('*') || name.contains('?'))
        return !name.startsWith('!') && ssh_config::matchesPattern(QString::fromUtf8(pattern), QString::fromUtf8(name));
    return name == pattern;
}

// A file that can't be opened reads as empty, the same as a missing one.
QByteArray readAll(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// Replaces the file with content, readable by the user alone like every file
// of the application-support folder. Throws SshError on failure.
void writeAll(const QString &file, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(file).absolutePath());
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        throw SshError(KnownHostsText::tr("Could not write the known hosts file %1: %2").arg(file, out.errorString()));
    // Set before any content is written, so the keys never sit in a file with wider permissions.
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Only commit() puts the new content in place of the old file; throwing before it discards the
    // temporary file.
    if (out.write(content) != content.size() || !out.commit())
        throw SshError(KnownHostsText::tr("Could not write the known hosts file %1: %2").arg(file, out.errorString()));
}

QByteArray entryLine(const QString &host, int port, const QString &keyType, const QByteArray &keyBase64)
{
    return hostPattern(host, port).toUtf8() + ' ' + keyType.toLatin1() + ' ' + keyBase64 + '\n';
}

} // namespace

QString hostPattern(const QString &host, int port)
{
    return port == 22 ? host : QStringLiteral("[%1]:%2").arg(host).arg(port);
}

QString fingerprint(const QByteArray &keyBase64)
{
    // The digest covers the decoded blob, not its base64 text. Its 32 bytes give 43 characters
    // once the padding is dropped.
    const QByteArray digest = QCryptographicHash::hash(QByteArray::fromBase64(keyBase64), QCryptographicHash::Sha256);
    return QStringLiteral("SHA256:")
           + QString::fromLatin1(digest.toBase64(QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals));
}

QList<Entry> recordedKeys(const QString &file, const QString &host, int port)
{
    const QByteArray pattern = hostPattern(host, port).toUtf8();
    QList<Entry> out;
    for (const QByteArray &raw : readAll(file).split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#') || line.startsWith('@')) continue;
        const QList<QByteArray> f = fields(line);
        // Names, key type and key are required; a trailing comment is ignored.
        if (f.size() < 3) continue;
        const QList<QByteArray> names = f.at(0).split(',');
        if (std::none_of(names.cbegin(), names.cend(), [&](const QByteArray &n) { return namesHost(n, pattern); }))
            continue;
        out.append(Entry{QString::fromLatin1(f.at(1)), f.at(2)});
    }
    return out;
}

Lookup lookUp(const QString &file, const QString &host, int port, const QByteArray &keyBase64,
              const QStringList &readOnlyFiles)
{
    const auto judge = [&](const QString &path) {
        Lookup out;
        out.recorded = recordedKeys(path, host, port);
        if (out.recorded.isEmpty()) return out;
        // An empty key matches no entry, so a host with records then counts as changed.
        const bool same = !keyBase64.isEmpty() && std::any_of(out.recorded.cbegin(), out.recorded.cend(),
                                                              [&](const Entry &e) { return e.keyBase64 == keyBase64; });
        out.verdict = same ? Verdict::known : Verdict::changed;
        out.file = path;
        return out;
    };
    Lookup own = judge(file);
    if (own.verdict != Verdict::unknown) return own;
    // A key on record in any of them is known; else a record there of
    // another key makes it a changed one.
    std::optional<Lookup> changed;
    // The search goes on after a changed verdict, because a later file may still hold the key. If
    // none does, the first changed result is returned.
    for (const QString &path : readOnlyFiles) {
        Lookup other = judge(path);
        if (other.verdict == Verdict::known) return other;
        if (other.verdict == Verdict::changed && !changed) changed = std::move(other);
    }
    return changed ? *changed : own;
}

void addKey(const QString &file, const QString &host, int port, const QString &keyType, const QByteArray &keyBase64)
{
    // Only this file is consulted, so a key recorded just in a read-only file is still added here.
    switch (lookUp(file, host, port, keyBase64).verdict) {
    case Verdict::known:
        return;
    case Verdict::changed:
        throw SshError(KnownHostsText::tr("Another host key was recorded for %1 in %2 meanwhile; the key was not "
                                          "added. Connect again to compare the keys.")
                           .arg(hostPattern(host, port), file));
    case Verdict::unknown:
        break;
    }
    QFile existing(file);
    // Taking an unreadable file for an empty one would replace all its entries with the new line.
    if (existing.exists() && !existing.open(QIODevice::ReadOnly))
        throw SshError(KnownHostsText::tr("Could not read the known hosts file %1: %2").arg(file, existing.errorString()));
    QByteArray content = existing.isOpen() ? existing.readAll() : QByteArray();
    // Without the newline the new entry would run into an unfinished last line.
    if (!content.isEmpty() && !content.endsWith('\n')) content += '\n';
    writeAll(file, content + entryLine(host, port, keyType, keyBase64));
}

void replaceKey(const QString &file, const QString &host, int port, const QString &keyType,
                const QByteArray &keyBase64)
{
    const QByteArray pattern = hostPattern(host, port).toUtf8();
    QByteArray next;
    for (const QByteArray &raw : readAll(file).split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty()) continue;
        // Comments and marker lines stay, even when a marker line names this host.
        if (line.startsWith('#') || line.startsWith('@')) {
            next += line + '\n';
            continue;
        }
        const QList<QByteArray> f = fields(line);
        if (f.size() < 3) {
            next += line + '\n';
            continue;
        }
        // Entries of every key type lose the host. Replacing b on port 22 turns "a,b ssh-ed25519
        // KEY" into "a ssh-ed25519 KEY".
        QList<QByteArray> kept;
        for (const QByteArray &n : f.at(0).split(','))
            if (!namesHost(n, pattern)) kept.append(n);
        if (kept.size() == f.at(0).split(',').size()) {
            next += line + '\n';
            continue;
        }
        // The line named only this host, so it goes entirely.
        if (kept.isEmpty()) continue;
        // The search starts behind the names, so a name containing the key type's text can't be
        // hit. Everything from the type on is kept, a trailing comment included.
        QByteArray rest = line.mid(line.indexOf(f.at(1), f.at(0).size()));
        next += kept.join(',') + ' ' + rest + '\n';
    }
    next += entryLine(host, port, keyType, keyBase64);
    writeAll(file, next);
}

} // namespace olv::known_hosts
