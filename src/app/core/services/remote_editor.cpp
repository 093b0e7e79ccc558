/*
 * Downloads a server file to a local copy and, when asked to watch it, sends later saves back. A
 * change signal restarts the session's timer; when that runs out, upload compares digests, checks
 * that the server's file is still as last seen, writes a temporary file beside it and renames that
 * into place. m_sessions, keyed by local path, is the state these steps share. It can change while
 * a coroutine is suspended, so the editor's existence is checked and the session looked up again
 * after waiting.
 */
#include "core/services/remote_editor.h"

#include "core/async/detached_task.h"
#include "core/errors.h"
#include "core/ssh/sftp_protocol.h"
#include "core/ssh/sftp_service.h"
#include "core/util/paths.h"
#include "core/util/raw_names.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QPointer>
#include <QTimer>

namespace olv {

namespace {

QByteArray digestOf(const QByteArray &data) { return QCryptographicHash::hash(data, QCryptographicHash::Sha256); }

// Reads a whole local file; nothing when it cannot be read (mid-save).
std::optional<QByteArray> readLocal(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    return f.readAll();
}

} // namespace

RemoteEditor::RemoteEditor(SftpService *sftp, QObject *parent)
    : QObject(parent), m_sftp(sftp), m_watcher(new QFileSystemWatcher(this))
{
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, &RemoteEditor::onPathChanged);
    // Editors that save by writing a new file and renaming it over the old
    // one end the file's watch: the folder's change brings it back.
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this](const QString &folder) {
        // The signal names only the folder, so each session in it is nudged; the digest check in
        // upload drops those whose content is the same.
        for (auto it = m_sessions.cbegin(); it != m_sessions.cend(); ++it)
            if (QFileInfo(it.key()).absolutePath() == QDir(folder).absolutePath()) onPathChanged(it.key());
    });
}

RemoteEditor::~RemoteEditor() = default;

QString RemoteEditor::temporaryPathFor(const QString &path)
{
    // The same path gives the same name, and cleaning makes "/a//b" and "/a/b" hash alike. Staying
    // in the file's own folder lets a rename put it in place.
    const QByteArray digest = QCryptographicHash::hash(rawnames::encode(QDir::cleanPath(path)), QCryptographicHash::Sha1);
    return paths::join(paths::parentFolder(path),
                       QStringLiteral(".olv-%1.part").arg(QString::fromLatin1(digest.toHex().left(16))));
}

QCoro::Task<void> RemoteEditor::open(QString serverId, QString remotePath, QString localPath, bool watch)
{
    QPointer<RemoteEditor> self(this);
    // An earlier session on this local file must end first, or the download written below would
    // look like a save.
    stopWatching(localPath);
    // Taken before the read: if the server's file changes during the download, the older values
    // are kept and the next upload notices the difference.
    const SftpAttributes before = co_await m_sftp->stat(serverId, remotePath);
    QByteArray content;
    {
        auto stream = m_sftp->openRead(serverId, remotePath);
        while (auto chunk = co_await stream->next()) content += *chunk;
    }
    if (!self) co_return;
    QFile out(localPath);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(content) != content.size())
        throw AppError(tr("Cannot write %1: %2").arg(localPath, out.errorString()));
    out.close();
    if (!watch) co_return;

    Session s;
    s.serverId = serverId;
    s.remotePath = remotePath;
    s.localPath = localPath;
    s.size = before.size;
    s.mtime = before.mtime;
    s.lastDigest = digestOf(content);
    s.settle = new QTimer(this);
    s.settle->setSingleShot(true);
    connect(s.settle, &QTimer::timeout, this, [this, localPath] {
        // The lambda captures nothing and takes parameters, because a coroutine keeps its
        // parameters but not the captures of a closure that is gone.
        [](QPointer<RemoteEditor> editor, QString path) -> DetachedTask {
            if (editor) co_await editor->upload(path);
        }(this, localPath);
    });
    m_sessions.insert(localPath, s);
    rewatch(s);
}

void RemoteEditor::stopWatching(const QString &localPath)
{
    const auto it = m_sessions.find(localPath);
    if (it == m_sessions.end()) return;
    m_watcher->removePath(localPath);
    // Deleting the timer also drops an upload that was still waiting for it.
    delete it->settle;
    const QString folder = QFileInfo(localPath).absolutePath();
    m_sessions.erase(it);
    // Sessions in one folder share its watch, so it ends only with the last of them; this one is
    // already erased and does not count.
    for (const Session &s : std::as_const(m_sessions))
        if (QFileInfo(s.localPath).absolutePath() == folder) return;
    m_watcher->removePath(folder);
}

void RemoteEditor::rewatch(const Session &s)
{
    if (QFileInfo::exists(s.localPath) && !m_watcher->files().contains(s.localPath)) m_watcher->addPath(s.localPath);
    const QString folder = QFileInfo(s.localPath).absolutePath();
    if (!m_watcher->directories().contains(folder)) m_watcher->addPath(folder);
}

void RemoteEditor::onPathChanged(const QString &path)
{
    const auto it = m_sessions.find(path);
    if (it == m_sessions.end()) return;
    rewatch(*it);
    // Starting a running timer begins its wait anew: with a wait of 500 ms, changes at 0 and 300
    // ms give one upload at 800 ms.
    it->settle->start(m_settleMs);
}

QCoro::Task<void> RemoteEditor::upload(QString localPath)
{
    QPointer<RemoteEditor> self(this);
    auto it = m_sessions.find(localPath);
    if (it == m_sessions.end()) co_return;
    if (it->busy) {
        // Saved again while the last save was going up: once more after it.
        it->again = true;
        co_return;
    }
    const std::optional<QByteArray> content = readLocal(localPath);
    if (!content || digestOf(*content) == it->lastDigest) co_return;
    // Nothing is awaited between the busy check and this line, so two uploads of one file cannot
    // both get past it.
    it->busy = true;
    // A copy, since the iterator may not outlive the waits below.
    const Session s = *it;
    std::optional<QString> failure;
    bool declined = false;
    try {
        // The server's file as it is now, compared with how it was seen.
        SftpAttributes now = co_await m_sftp->stat(s.serverId, s.remotePath);
        if (!self) co_return;
        if (now.size != s.size || now.mtime != s.mtime) {
            // Refusal is the default: with no m_confirm set, a file changed on the server is not
            // overwritten.
            declined = true;
            if (m_confirm) {
                const bool replace = co_await m_confirm(s.serverId, s.remotePath);
                if (!self) co_return;
                declined = !replace;
            }
        }
        if (!declined) {
            const QString temporary = temporaryPathFor(s.remotePath);
            SftpWriteOptions options;
            options.createMode = 0600;
            {
                auto handle = co_await m_sftp->openWrite(s.serverId, temporary, options);
                co_await handle->write(0, *content);
                // Awaited before any rename, so a failed write or close throws while the real file
                // is still untouched.
                co_await handle->close();
            }
            // The new content keeps the file's own permissions.
            if (now.permissions) co_await m_sftp->setPermissions(s.serverId, temporary, *now.permissions & 07777u);
            if (m_sftp->supportsPosixRename(s.serverId)) {
                co_await m_sftp->posixRename(s.serverId, temporary, s.remotePath);
            } else {
                // mid(5, 16) skips ".olv-" and takes the 16 digits: ".olv-0123456789abcdef.part"
                // gives ".olv-0123456789abcdef.old".
                const QString aside = paths::join(paths::parentFolder(s.remotePath),
                                                  QStringLiteral(".olv-%1.old").arg(paths::baseName(temporary).mid(5, 16)));
                co_await m_sftp->rename(s.serverId, s.remotePath, aside);
                // co_await is not allowed inside a handler, so the failure is only noted there and
                // the old file put back afterwards.
                try {
                    co_await m_sftp->rename(s.serverId, temporary, s.remotePath);
                } catch (...) {
                    failure = errorText(std::current_exception());
                }
                if (failure) {
                    co_await m_sftp->putBack(s.serverId, aside, s.remotePath);
                } else {
                    co_await m_sftp->removeFile(s.serverId, aside);
                }
            }
            // The upload itself changed size and time; without the new values the next save would
            // look like a conflict.
            if (!failure) now = co_await m_sftp->stat(s.serverId, s.remotePath);
        }
        if (!self) co_return;
        it = m_sessions.find(localPath);
        // After a refusal or failure the old values stay, so the same content is tried again at
        // the next change signal.
        if (it != m_sessions.end() && !failure && !declined) {
            it->size = now.size;
            it->mtime = now.mtime;
            it->lastDigest = digestOf(*content);
        }
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!self) co_return;
    it = m_sessions.find(localPath);
    bool again = false;
    if (it != m_sessions.end()) {
        it->busy = false;
        again = it->again;
        it->again = false;
    }
    if (failure) Q_EMIT uploadFailed(s.serverId, s.remotePath, *failure);
    else if (declined) Q_EMIT uploadDeclined(s.serverId, s.remotePath);
    else Q_EMIT uploaded(s.serverId, s.remotePath);
    // A slot of the signals above may have deleted the editor, hence the second check. If the
    // file's bytes are the ones just uploaded, the repeated call ends at the digest check.
    if (again && self) co_await upload(localPath);
}

} // namespace olv
