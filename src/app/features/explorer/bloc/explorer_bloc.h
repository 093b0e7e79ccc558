#pragma once

#include "core/async/async_mutex.h"
#include "core/archive/archive_ops.h"
#include "core/bloc/bloc.h"
#include "features/explorer/bloc/explorer_event.h"
#include "features/explorer/bloc/explorer_state.h"

#include <QHash>
#include <QString>

#include <memory>

namespace olv {

class SftpService;
class SshClientService;
class StorageService;
class TransferBloc;
template <typename T>
class SharedOutcome;

// The state machine behind the main screen: connections, tabs and their
// folders, the directory tree, bookmarks, theme and file operations. Screens
// add events and draw the states it emits.
class ExplorerBloc : public Bloc<ExplorerState, ExplorerEvent> {
public:
    // The services and the transfer controller are the caller's and outlive
    // this controller.
    ExplorerBloc(SftpService *sftpService, SshClientService *sshService, TransferBloc *transferBloc,
                 StorageService *storage, QObject *parent = nullptr);
    ~ExplorerBloc() override;

    // Clears the lock of a tab whose transfers have finished.
    void unlockTab(const QString &tabId);

    TransferBloc *transferBloc() const { return m_transferBloc; }

protected:
    // Also stops the local zip and unzip work under way (remote work stops
    // with its session).
    void onClosed() override;

private:
    QString _newId() const;
    // Whether a transfer to or from the server is waiting, running or paused.
    bool _hasUnfinishedTransfers(const QString &serverId) const;
    // Lists the folder unless it is cached. A failure leaves the folder
    // uncached (it shows as empty), records the error under the node key and
    // reports "Cannot list <path>: <error>".
    QCoro::Task<void> _ensureDirectoryCached(QString serverId, QString path, Emitter &out);
    // Sets errorMessage so that subscribers see it even when the same text is
    // already there (the same failure again).
    static void _reportError(Emitter &out, const QString &message);
    // Shows the server as disconnected and tells the user why, once per loss.
    static void _markConnectionLost(Emitter &out, const QString &serverId, const QString &reason);
    // Work on a connected server whose session was lost starts with a new
    // session, opened with the record the server was connected with; work
    // that arrives meanwhile waits for the same attempt. True when the
    // server has a live session (or is not a connected server at all, whose
    // work then fails with its own error); false when the new session could
    // not be opened, which is then reported once.
    QCoro::Task<bool> _reconnectIfLost(QString serverId, Emitter &out);
    // Ends a compression or extraction: the overlay goes, then either the
    // error under its prefix or a refresh of the tab.
    void _finishArchiveWork(Emitter &out, const QString &tabId, const QString &errorPrefix,
                            const std::optional<QString> &failure);
    QCoro::Task<QList<Bookmark>> _loadBookmarkRecords();

    // Connections
    QCoro::Task<void> _onConnectServer(const ConnectServerEvent &e, Emitter &out);
    QCoro::Task<void> _onDisconnectServer(const DisconnectServerEvent &e, Emitter &out);
    QCoro::Task<void> _onReconnectServer(const ReconnectServerEvent &e, Emitter &out);
    QCoro::Task<void> _onLoadSavedConnections(const LoadSavedConnectionsEvent &e, Emitter &out);
    QCoro::Task<void> _onRemoveSavedConnection(const RemoveSavedConnectionEvent &e, Emitter &out);
    QCoro::Task<void> _onConnectionLost(const ConnectionLostEvent &e, Emitter &out);
    QCoro::Task<void> _onUpdateSavedConnection(const UpdateSavedConnectionEvent &e, Emitter &out);
    QCoro::Task<void> _onTrustHostKey(const TrustHostKeyEvent &e, Emitter &out);
    QCoro::Task<void> _onDismissHostKey(const DismissHostKeyEvent &e, Emitter &out);
    // An attempt held back by an unknown host key: the state goes back to
    // the status it had before the attempt, and the question is asked.
    static void _askAboutHostKey(Emitter &out, ExplorerStatus statusBefore, HostKeyQuestion question);
    // Tabs, navigation and the tree
    QCoro::Task<void> _onAddTab(const AddTabEvent &e, Emitter &out);
    QCoro::Task<void> _onCloseTab(const CloseTabEvent &e, Emitter &out);
    QCoro::Task<void> _onSelectTab(const SelectTabEvent &e, Emitter &out);
    QCoro::Task<void> _onNavigateTo(const NavigateToEvent &e, Emitter &out);
    QCoro::Task<void> _onNavigateBack(const NavigateBackEvent &e, Emitter &out);
    QCoro::Task<void> _onNavigateForward(const NavigateForwardEvent &e, Emitter &out);
    QCoro::Task<void> _onRefreshDirectory(const RefreshDirectoryEvent &e, Emitter &out);
    QCoro::Task<void> _onExpandTreeNode(const ExpandTreeNodeEvent &e, Emitter &out);
    QCoro::Task<void> _onCollapseTreeNode(const CollapseTreeNodeEvent &e, Emitter &out);
    // File operations
    QCoro::Task<void> _onCopyFiles(const CopyFilesEvent &e, Emitter &out);
    QCoro::Task<void> _onCopyLocalFiles(const CopyLocalFilesEvent &e, Emitter &out);
    QCoro::Task<void> _onPasteFiles(const PasteFilesEvent &e, Emitter &out);
    QCoro::Task<void> _onDropFiles(const DropFilesEvent &e, Emitter &out);
    QCoro::Task<void> _onClearClipboard(const ClearClipboardEvent &e, Emitter &out);
    QCoro::Task<void> _onMoveFiles(const MoveFilesEvent &e, Emitter &out);
    QCoro::Task<void> _onRenameFile(const RenameFileEvent &e, Emitter &out);
    QCoro::Task<void> _onDeleteFiles(const DeleteFilesEvent &e, Emitter &out);
    QCoro::Task<void> _onCreateDirectory(const CreateDirectoryEvent &e, Emitter &out);
    QCoro::Task<void> _onChangePermissions(const ChangePermissionsEvent &e, Emitter &out);
    QCoro::Task<void> _onUnlockTab(const UnlockTabEvent &e, Emitter &out);
    // Bookmarks, reload and theme
    QCoro::Task<void> _onLoadBookmarks(const LoadBookmarksEvent &e, Emitter &out);
    QCoro::Task<void> _onAddBookmark(const AddBookmarkEvent &e, Emitter &out);
    QCoro::Task<void> _onRemoveBookmark(const RemoveBookmarkEvent &e, Emitter &out);
    QCoro::Task<void> _onReloadAllData(const ReloadAllDataEvent &e, Emitter &out);
    QCoro::Task<void> _onChangeThemeMode(const ChangeThemeModeEvent &e, Emitter &out);
    // Archives
    QCoro::Task<void> _onCompressToZip(const CompressToZipEvent &e, Emitter &out);
    QCoro::Task<void> _onExtractArchive(const ExtractArchiveEvent &e, Emitter &out);

    StorageService *m_storage;
    SshClientService *m_sshService;
    SftpService *m_sftpService;
    TransferBloc *m_transferBloc;
    // Requested when the controller closes: local archive work stops.
    std::shared_ptr<archive::StopFlag> m_archiveStop = std::make_shared<archive::StopFlag>();
    // Lets the handlers that read, change and store the bookmark list run one
    // after another, in the order their events arrived. Each handler holds a
    // share of it while it waits, so one that ends after the controller is
    // gone still lets go safely.
    std::shared_ptr<AsyncMutex> m_bookmarkLock = std::make_shared<AsyncMutex>();
    // The reconnection under way per server, that all work on it waits for.
    QHash<QString, std::shared_ptr<SharedOutcome<bool>>> m_reconnecting;
};

} // namespace olv
