#pragma once

// Local copies of server files opened in the user's own applications. Each
// copy is downloaded into a private file; a watched copy is uploaded again
// after every save, through a temporary file beside the server's file that
// is renamed over it only when complete. When the server's file changed
// since it was opened (or last uploaded), nothing is replaced before the
// user agreed.

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif

#include <functional>
#include <optional>

class QFileSystemWatcher;
class QTimer;

namespace olv {

class SftpService;

class RemoteEditor : public QObject {
    Q_OBJECT
public:
    // Whether a save may replace the server's file that changed meanwhile.
    using ConfirmReplace = std::function<QCoro::Task<bool>(QString serverId, QString remotePath)>;

    explicit RemoteEditor(SftpService *sftp, QObject *parent = nullptr);
    ~RemoteEditor() override;

    // Asked before a changed server file is replaced; without it such a
    // save is not uploaded (uploadDeclined).
    void setConfirmReplace(ConfirmReplace confirm) { m_confirm = std::move(confirm); }
    // How long a save settles before it is uploaded (editors write in steps).
    void setSettleTime(int ms) { m_settleMs = ms; }

    // Downloads the server file into localPath (created or emptied) and, with
    // watch, uploads every later save of it. Throws what the download met.
    QCoro::Task<void> open(QString serverId, QString remotePath, QString localPath, bool watch);
    // No more uploads for that local copy.
    void stopWatching(const QString &localPath);
    bool isWatching(const QString &localPath) const { return m_sessions.contains(localPath); }

    // The temporary name beside path that a replacing upload writes first.
    static QString temporaryPathFor(const QString &path);

Q_SIGNALS:
    void uploaded(const QString &serverId, const QString &remotePath);
    void uploadFailed(const QString &serverId, const QString &remotePath, const QString &error);
    // The server's file had changed and the user kept it.
    void uploadDeclined(const QString &serverId, const QString &remotePath);

private:
    struct Session {
        QString serverId;
        QString remotePath;
        QString localPath;
        // The server file as last seen (opened or uploaded).
        std::optional<quint64> size;
        std::optional<quint32> mtime;
        QByteArray lastDigest; // of the content last downloaded or uploaded
        bool busy = false;
        bool again = false;
        QTimer *settle = nullptr;
    };

    void onPathChanged(const QString &path);
    QCoro::Task<void> upload(QString localPath);
    void rewatch(const Session &s);

    SftpService *m_sftp;
    QFileSystemWatcher *m_watcher;
    QHash<QString, Session> m_sessions; // by local path
    ConfirmReplace m_confirm;
    int m_settleMs = 300;
};

} // namespace olv
