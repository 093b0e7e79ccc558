#pragma once

#include "core/models/file_model.h"
#include "core/models/server_connection.h"
#include "features/explorer/bloc/explorer_state.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace olv {

// What a dragged row carries from the pane it started in: "type" is "sftp"
// for server entries (in files) or "local" for local paths (in paths).
struct DragPayload {
    QString type;
    QString tabId;
    QString serverId;
    QList<SftpFileModel> files;
    QStringList paths;
};

// The base of every event the explorer controller handles.
struct ExplorerEvent {
    virtual ~ExplorerEvent() = default;
};

// Connects a server (or opens one more tab on it when it is already connected), saves it and opens a tab at
// initialPath or "/".
struct ConnectServerEvent : ExplorerEvent {
    explicit ConnectServerEvent(ServerConnection connection_,
                                std::optional<QString> initialPath_ = std::nullopt)
        : connection(std::move(connection_)), initialPath(std::move(initialPath_)) {}
    ServerConnection connection;
    std::optional<QString> initialPath;
};

// Closes the server's session and its tabs.
struct DisconnectServerEvent : ExplorerEvent {
    explicit DisconnectServerEvent(QString serverId_) : serverId(std::move(serverId_)) {}
    QString serverId;
};

// Opens a fresh session and re-lists every tab of the server.
struct ReconnectServerEvent : ExplorerEvent {
    explicit ReconnectServerEvent(QString serverId_) : serverId(std::move(serverId_)) {}
    QString serverId;
};

// Loads the saved connections and the stored theme.
struct LoadSavedConnectionsEvent : ExplorerEvent {};

// Forgets a saved connection (a connected server stays connected).
struct RemoveSavedConnectionEvent : ExplorerEvent {
    explicit RemoveSavedConnectionEvent(QString connectionId_) : connectionId(std::move(connectionId_)) {}
    QString connectionId;
};

// Replaces a saved connection by an edit of it (same id, so its bookmarks
// stay). A password or passphrase the record lacks keeps the stored one. A
// connected server with that id uses the edited record from its next
// reconnect on.
struct UpdateSavedConnectionEvent : ExplorerEvent {
    explicit UpdateSavedConnectionEvent(ServerConnection connection_) : connection(std::move(connection_)) {}
    ServerConnection connection;
};

// The user trusts the host key a held-back connection presented (the
// question for serverId in hostKeyQuestions, if it still shows that
// fingerprint): the key is recorded and the attempt made again.
struct TrustHostKeyEvent : ExplorerEvent {
    TrustHostKeyEvent(QString serverId_, QString fingerprint_)
        : serverId(std::move(serverId_)), fingerprint(std::move(fingerprint_)) {}
    QString serverId;
    QString fingerprint;
};

// The user does not trust the key: the question goes, nothing is recorded
// or connected.
struct DismissHostKeyEvent : ExplorerEvent {
    explicit DismissHostKeyEvent(QString serverId_) : serverId(std::move(serverId_)) {}
    QString serverId;
};

// Opens a new tab on a connected server.
struct AddTabEvent : ExplorerEvent {
    AddTabEvent(QString serverId_, QString path_) : serverId(std::move(serverId_)), path(std::move(path_)) {}
    QString serverId;
    QString path;
};

struct CloseTabEvent : ExplorerEvent {
    explicit CloseTabEvent(QString tabId_) : tabId(std::move(tabId_)) {}
    QString tabId;
};

struct SelectTabEvent : ExplorerEvent {
    explicit SelectTabEvent(QString tabId_) : tabId(std::move(tabId_)) {}
    QString tabId;
};

struct NavigateToEvent : ExplorerEvent {
    NavigateToEvent(QString tabId_, QString path_, bool onlyIfListed_ = false)
        : tabId(std::move(tabId_)), path(std::move(path_)), onlyIfListed(onlyIfListed_)
    {
    }
    QString tabId;
    QString path;
    // A folder typed by the user: when it cannot be listed the tab stays
    // where it is (the listing's error is reported as always).
    bool onlyIfListed = false;
};

struct NavigateBackEvent : ExplorerEvent {
    explicit NavigateBackEvent(QString tabId_) : tabId(std::move(tabId_)) {}
    QString tabId;
};

struct NavigateForwardEvent : ExplorerEvent {
    explicit NavigateForwardEvent(QString tabId_) : tabId(std::move(tabId_)) {}
    QString tabId;
};

// Re-lists the tab's folder; for the local tab, asks the pane to re-read the disk.
struct RefreshDirectoryEvent : ExplorerEvent {
    explicit RefreshDirectoryEvent(QString tabId_) : tabId(std::move(tabId_)) {}
    QString tabId;
};

struct ExpandTreeNodeEvent : ExplorerEvent {
    ExpandTreeNodeEvent(QString serverId_, QString path_)
        : serverId(std::move(serverId_)), path(std::move(path_)) {}
    QString serverId;
    QString path;
};

struct CollapseTreeNodeEvent : ExplorerEvent {
    CollapseTreeNodeEvent(QString serverId_, QString path_)
        : serverId(std::move(serverId_)), path(std::move(path_)) {}
    QString serverId;
    QString path;
};

struct CopyFilesEvent : ExplorerEvent {
    CopyFilesEvent(QList<SftpFileModel> files_, QString serverId_, QString tabId_)
        : files(std::move(files_)), serverId(std::move(serverId_)), tabId(std::move(tabId_)) {}
    QList<SftpFileModel> files;
    QString serverId;
    QString tabId;
};

struct CopyLocalFilesEvent : ExplorerEvent {
    CopyLocalFilesEvent(QStringList paths_, QString tabId_)
        : paths(std::move(paths_)), tabId(std::move(tabId_)) {}
    QStringList paths;
    QString tabId;
};

// path: the target folder.
struct PasteFilesEvent : ExplorerEvent {
    PasteFilesEvent(QString tabId_, QString serverId_, QString path_)
        : tabId(std::move(tabId_)), serverId(std::move(serverId_)), path(std::move(path_)) {}
    QString tabId;
    QString serverId;
    QString path;
};

// path: the target folder.
struct DropFilesEvent : ExplorerEvent {
    DropFilesEvent(DragPayload dragData_, QString tabId_, QString serverId_, QString path_)
        : dragData(std::move(dragData_)), tabId(std::move(tabId_)), serverId(std::move(serverId_)),
          path(std::move(path_)) {}
    DragPayload dragData;
    QString tabId;
    QString serverId;
    QString path;
};

struct ClearClipboardEvent : ExplorerEvent {};

struct MoveFilesEvent : ExplorerEvent {
    MoveFilesEvent(QString sourceTabId_, QString targetTabId_, QString sourceServerId_,
                   QString targetServerId_, QStringList items_, QString destinationPath_)
        : sourceTabId(std::move(sourceTabId_)), targetTabId(std::move(targetTabId_)),
          sourceServerId(std::move(sourceServerId_)), targetServerId(std::move(targetServerId_)),
          items(std::move(items_)), destinationPath(std::move(destinationPath_)) {}
    QString sourceTabId;
    QString targetTabId;
    QString sourceServerId;
    QString targetServerId;
    QStringList items;
    QString destinationPath;
};

struct RenameFileEvent : ExplorerEvent {
    RenameFileEvent(QString tabId_, QString serverId_, QString oldPath_, QString newName_, bool isLocal_)
        : tabId(std::move(tabId_)), serverId(std::move(serverId_)), oldPath(std::move(oldPath_)),
          newName(std::move(newName_)), isLocal(isLocal_) {}
    QString tabId;
    QString serverId;
    QString oldPath;
    QString newName;
    bool isLocal;
};

struct DeleteFilesEvent : ExplorerEvent {
    DeleteFilesEvent(QString tabId_, QString serverId_, QList<SftpFileModel> files_, QStringList localPaths_)
        : tabId(std::move(tabId_)), serverId(std::move(serverId_)), files(std::move(files_)),
          localPaths(std::move(localPaths_)) {}
    QString tabId;
    QString serverId;
    QList<SftpFileModel> files;
    QStringList localPaths;
};

// Sets the permission bits of one entry (and, for a folder, of what is
// inside it) on a server or, with the local id, on the local disk.
struct ChangePermissionsEvent : ExplorerEvent {
    ChangePermissionsEvent(QString tabId_, QString serverId_, QString path_, quint32 mode_,
                           std::optional<quint32> filesInside_ = std::nullopt,
                           std::optional<quint32> foldersInside_ = std::nullopt)
        : tabId(std::move(tabId_)), serverId(std::move(serverId_)), path(std::move(path_)), mode(mode_),
          filesInside(filesInside_), foldersInside(foldersInside_) {}
    QString tabId;
    QString serverId;
    QString path;
    quint32 mode;
    std::optional<quint32> filesInside;
    std::optional<quint32> foldersInside;
};

struct CreateDirectoryEvent : ExplorerEvent {
    CreateDirectoryEvent(QString tabId_, QString serverId_, QString parentPath_, QString name_)
        : tabId(std::move(tabId_)), serverId(std::move(serverId_)), parentPath(std::move(parentPath_)),
          name(std::move(name_)) {}
    QString tabId;
    QString serverId;
    QString parentPath;
    QString name;
};

struct UnlockTabEvent : ExplorerEvent {
    explicit UnlockTabEvent(QString tabId_) : tabId(std::move(tabId_)) {}
    QString tabId;
};

struct LoadBookmarksEvent : ExplorerEvent {};

struct AddBookmarkEvent : ExplorerEvent {
    AddBookmarkEvent(QString serverId_, QString path_, QString host_)
        : serverId(std::move(serverId_)), path(std::move(path_)), host(std::move(host_)) {}
    QString serverId;
    QString path;
    QString host;
};

struct RemoveBookmarkEvent : ExplorerEvent {
    explicit RemoveBookmarkEvent(QString bookmarkId_) : bookmarkId(std::move(bookmarkId_)) {}
    QString bookmarkId;
};

// Reloads saved connections and bookmarks after a backup was imported.
struct ReloadAllDataEvent : ExplorerEvent {};

struct ChangeThemeModeEvent : ExplorerEvent {
    explicit ChangeThemeModeEvent(AppThemeMode themeMode_) : themeMode(themeMode_) {}
    AppThemeMode themeMode;
};

struct CompressToZipEvent : ExplorerEvent {
    CompressToZipEvent(QString tabId_, QString serverId_, QStringList items_, bool isLocal_)
        : tabId(std::move(tabId_)), serverId(std::move(serverId_)), items(std::move(items_)),
          isLocal(isLocal_) {}
    QString tabId;
    QString serverId;
    QStringList items;
    bool isLocal;
};

struct ExtractArchiveEvent : ExplorerEvent {
    ExtractArchiveEvent(QString tabId_, QString serverId_, QString archivePath_, QString destinationPath_,
                        bool isLocal_)
        : tabId(std::move(tabId_)), serverId(std::move(serverId_)), archivePath(std::move(archivePath_)),
          destinationPath(std::move(destinationPath_)), isLocal(isLocal_) {}
    QString tabId;
    QString serverId;
    QString archivePath;
    QString destinationPath;
    bool isLocal;
};

// The session of a connected server ended on its own (cut link, keep-alive
// silence, server gone). Added by the controller itself when the session
// service announces it; the server keeps its tabs so that Reconnect works.
struct ConnectionLostEvent : ExplorerEvent {
    ConnectionLostEvent(QString serverId_, QString reason_)
        : serverId(std::move(serverId_)), reason(std::move(reason_)) {}
    QString serverId;
    QString reason;
};

} // namespace olv
