// The explorer's file operations: the clipboard, paste and drop (which queue
// transfers), move, rename, delete, new folder, and zip and unzip. After any
// wait a handler first checks that the controller is still open: once closed
// it may be gone, and nothing of it is touched.
#include "features/explorer/bloc/explorer_bloc.h"

#include "core/archive/archive_ops.h"
#include "core/errors.h"
#include "core/localfs/local_fs.h"
#include "core/services/permission_walk.h"
#include "core/ssh/sftp_service.h"
#include "core/ssh/ssh_client_service.h"
#include "core/util/paths.h"
#include "features/transfer/transfer_bloc.h"
#include "features/transfer/transfer_event.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QUuid>

#include <QCoroTimer>

#include <chrono>
#include <optional>

namespace olv {

namespace {

using namespace std::chrono_literals;

// Works only inside a catch block: std::current_exception() is null anywhere else. The handlers
// therefore turn an exception into text in the catch, keep it in an optional, and decide what to
// emit after the try block has ended.
QString currentErrorText() { return errorText(std::current_exception()); }

// A slash is added only when none is there, so "/a" becomes "/a/" while the root "/" stays "/" and
// does not turn into "//".
QString withSlash(const QString &path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

// Locks the first tab with the given id in a copy of the list; an unknown id gives the list back
// unchanged.
QList<TabModel> withTabLocked(const QList<TabModel> &tabs, const QString &tabId)
{
    // The tabs of a state already emitted must not change under its readers, so the lock is set on
    // a copy, and the caller emits that copy.
    QList<TabModel> next = tabs;
    for (TabModel &tab : next)
        if (tab.tabId == tabId) {
            tab = tab.copyWith({.isLocked = true});
            break;
        }
    return next;
}

// What to copy and where: one paste or one drop.
struct CopyRequest {
    // Chooses which of the two lists queueTransfers reads: localPaths when true, files when false.
    // The other list is ignored.
    bool fromLocal = false;
    QList<SftpFileModel> files; // server entries
    QStringList localPaths;
    // Not read for a local source: queueTransfers then puts the local id into the task itself.
    QString sourceServerId;
    // For a server source this is the tab the caller has locked before queueing.
    QString sourceTabId;
    QString targetServerId;
    QString targetTabId;
    // The folder that receives the items; each item's name is appended to it after a slash.
    QString targetFolder;
};

// One transfer per item, in order, with the unlock callback for server
// sources and the refresh callback for all. Local paths pasted onto the local
// disk give nothing.
void queueTransfers(TransferBloc *transfers, ExplorerBloc *explorer, const CopyRequest &r)
{
    if (!transfers) return;
    const bool toLocal = r.targetServerId == localId();
    if (r.fromLocal && toLocal) return;

    // The callbacks travel with the tasks and may run long after this function returns, even after
    // the explorer is destroyed. The QPointer turns null in that case, and isClosed() covers the
    // time when the explorer is closed but still exists.
    QPointer<ExplorerBloc> self(explorer);
    const TransferTabCallback refresh = [self](const QString &tabId) {
        if (self && !self->isClosed()) self->add(RefreshDirectoryEvent(tabId));
    };
    const TransferTabCallback unlock = [self](const QString &tabId) {
        if (self && !self->isClosed()) self->unlockTab(tabId);
    };
    // One paste or drop is one batch: "Apply to all" covers its tasks.
    const QString batchId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Capturing by reference is fine here because the lambda runs only within this function. The
    // two callbacks that leave it hold their own copy of the guarded pointer.
    auto queue = [&](const QString &sourcePath, const QString &name, bool isDirectory, TransferType type) {
        // The name is appended to the target folder, so one holding more than a single path
        // component could lead outside that folder. Such an item is passed over without a message
        // and the rest are still queued.
        if (!paths::isSingleComponent(name)) return;
        AddTransferTaskEvent task;
        task.sourcePath = sourcePath;
        // For example, the folder /srv/in and the name a.txt give /srv/in/a.txt.
        task.destinationPath = r.targetFolder + QLatin1Char('/') + name;
        task.sourceServerId = r.fromLocal ? localId() : r.sourceServerId;
        task.targetServerId = r.targetServerId;
        task.sourceTabId = r.sourceTabId;
        task.targetTabId = r.targetTabId;
        task.type = type;
        task.isDirectory = isDirectory;
        task.batchId = batchId;
        // Paste and drop lock the source tab only when it belongs to a server, so a local source
        // has nothing to unlock.
        if (!r.fromLocal) task.onUnlock = unlock;
        task.onComplete = refresh;
        transfers->add(std::move(task));
    };
    if (r.fromLocal) {
        for (const QString &path : r.localPaths)
            queue(path, paths::baseName(path), localfs::isDirectory(path), TransferType::localToSftp);
    } else {
        // The source is a server here, so the target alone decides the type. Whether an entry is a
        // folder comes from the listing stored with it, while local paths are looked up on the
        // disk.
        const TransferType type = toLocal ? TransferType::sftpToLocal : TransferType::sftpToSftp;
        for (const SftpFileModel &file : r.files) queue(file.path, file.name, file.isDirectory, type);
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Clipboard, paste and drop

QCoro::Task<void> ExplorerBloc::_onCopyFiles(const CopyFilesEvent &e, Emitter &out)
{
    // The clipboard is immutable and shared by pointer: a later copy replaces the whole object and
    // never edits it. A paste relies on this when it compares pointers to see whether its copy is
    // still the current one.
    auto clipboard = std::make_shared<const ClipboardData>(ClipboardData{e.files, {}, e.serverId, e.tabId});
    out(out.state().copyWith({.clipboard = clipboard}));
    co_return;
}

QCoro::Task<void> ExplorerBloc::_onCopyLocalFiles(const CopyLocalFilesEvent &e, Emitter &out)
{
    // The local id stands for both the server and the tab, so the tab id carried by the event is
    // not used.
    auto clipboard = std::make_shared<const ClipboardData>(ClipboardData{{}, e.paths, localId(), localId()});
    out(out.state().copyWith({.clipboard = clipboard}));
    co_return;
}

QCoro::Task<void> ExplorerBloc::_onClearClipboard(const ClearClipboardEvent &, Emitter &out)
{
    out(out.state().copyWith({.clearClipboard = true}));
    co_return;
}

QCoro::Task<void> ExplorerBloc::_onPasteFiles(const PasteFilesEvent &e, Emitter &out)
{
    // Held across the waits below, so the paste transfers what was on the clipboard when it began.
    // If something else is copied during a reconnect, the pointers differ in the comparison
    // further down and the newer copy stays on the clipboard.
    const ClipboardRef clipboard = out.state().clipboard;
    if (!clipboard || !clipboard->hasContent()) co_return;
    // Transfers start on live sessions: a lost one is reconnected first; when
    // that fails, the copy stays on the clipboard.
    if (!clipboard->isFromLocal() && !co_await _reconnectIfLost(clipboard->sourceServerId, out)) co_return;
    // The target needs a live session as well. A local target passes at once, since it is not a
    // connected server.
    if (!co_await _reconnectIfLost(e.serverId, out)) co_return;
    if (out.isDone()) co_return;
    // Read only after the waits: tabs may have been opened, closed or moved to another folder
    // meanwhile, and a list taken earlier would undo that when emitted.
    QList<TabModel> tabs = out.state().tabs;
    if (!clipboard->isFromLocal()) tabs = withTabLocked(tabs, clipboard->sourceTabId);
    // A paste consumes the copy: the same entries cannot be pasted twice.
    out(out.state().copyWith({.tabs = tabs, .clearClipboard = out.state().clipboard == clipboard}));

    CopyRequest request;
    request.fromLocal = clipboard->isFromLocal();
    request.files = clipboard->files;
    request.localPaths = clipboard->localPaths;
    request.sourceServerId = clipboard->sourceServerId;
    request.sourceTabId = clipboard->sourceTabId;
    request.targetServerId = e.serverId;
    request.targetTabId = e.tabId;
    request.targetFolder = e.path;
    // Queued after the locked tabs are emitted, so that the unlock callback of a quick transfer
    // cannot come before the lock it has to clear.
    queueTransfers(m_transferBloc, this, request);
}

// Follows the same steps as a paste (reconnect, lock the source tab, queue), but takes the entries
// from the drag and leaves the clipboard alone.
QCoro::Task<void> ExplorerBloc::_onDropFiles(const DropFilesEvent &e, Emitter &out)
{
    const DragPayload &drag = e.dragData;
    if (drag.tabId == e.tabId) co_return; // dropped back onto its own tab
    // Any type other than "local" is handled as server entries.
    const bool fromLocal = drag.type == QStringLiteral("local");
    // As for a paste: lost sessions are reconnected before transfers start.
    if (!fromLocal && !co_await _reconnectIfLost(drag.serverId, out)) co_return;
    if (!co_await _reconnectIfLost(e.serverId, out)) co_return;
    if (out.isDone()) co_return;
    // As in a paste, the tabs are read after the waits so that changes made meanwhile are kept.
    QList<TabModel> tabs = out.state().tabs;
    if (!fromLocal) tabs = withTabLocked(tabs, drag.tabId);
    out(out.state().copyWith({.tabs = tabs}));

    CopyRequest request;
    request.fromLocal = fromLocal;
    if (fromLocal) request.localPaths = drag.paths;
    else request.files = drag.files;
    // An empty server id in the payload counts as the local disk.
    request.sourceServerId = drag.serverId.isEmpty() ? localId() : drag.serverId;
    request.sourceTabId = drag.tabId;
    request.targetServerId = e.serverId;
    request.targetTabId = e.tabId;
    request.targetFolder = e.path;
    queueTransfers(m_transferBloc, this, request);
}

// ---------------------------------------------------------------------------
// Move, rename, delete, new folder

QCoro::Task<void> ExplorerBloc::_onMoveFiles(const MoveFilesEvent &e, Emitter &out)
{
    // Whole components are compared: /a/b may go into /a/bc but not /a/b/c.
    const QString destination = withSlash(e.destinationPath);
    // All items are checked before the first one is moved, so a refused move changes nothing.
    for (const QString &item : e.items) {
        // With both sides ending in a slash, moving /a/b to /a/b/c compares "/a/b/c/" with "/a/b/"
        // and is refused, as is moving /a/b onto itself. The target /a/bc becomes "/a/bc/", which
        // does not match.
        if (destination.startsWith(withSlash(item))) {
            out(out.state().copyWith(
                {.errorMessage = QCoreApplication::translate("ExplorerBloc", "Cannot move a folder into itself or its subdirectories.")}));
            co_return;
        }
    }
    const bool sourceLocal = e.sourceServerId == localId();
    const bool targetLocal = e.targetServerId == localId();
    std::optional<QString> failure;
    // Local renames run without any wait. The first failure ends the loop, and items moved before
    // it stay moved.
    if (sourceLocal && targetLocal) {
        try {
            for (const QString &item : e.items)
                localfs::renameNoReplace(item, e.destinationPath + QLatin1Char('/') + paths::baseName(item));
        } catch (...) {
            failure = currentErrorText();
        }
    } else if (sourceLocal || targetLocal || e.sourceServerId != e.targetServerId) {
        out(out.state().copyWith({.errorMessage = QStringLiteral(
                                        "Cross-server moves are not supported directly yet. Please copy and delete instead.")}));
        co_return;
    } else {
        try {
            for (const QString &item : e.items) {
                // Checked before each rename because the previous one was a wait, and
                // m_sftpService is a member of a controller that may be gone by now.
                if (out.isDone()) co_return;
                // The item keeps its own name: /a/x.txt moved to /b becomes /b/x.txt.
                const QString target = e.destinationPath + QLatin1Char('/') + paths::baseName(item);
                co_await m_sftpService->rename(e.sourceServerId, item, target);
            }
        } catch (...) {
            failure = currentErrorText();
        }
    }
    if (failure) {
        out(out.state().copyWith({.errorMessage = QCoreApplication::translate("ExplorerBloc", "Failed to move: ") + *failure}));
        co_return;
    }
    if (out.isDone()) co_return;
    add(RefreshDirectoryEvent(e.sourceTabId));
    // A move within one tab needs a single refresh; a second one for the same tab would list the
    // folder twice.
    if (e.targetTabId != e.sourceTabId) add(RefreshDirectoryEvent(e.targetTabId));
    // A counter and not a flag: each success gives a new value, so two operations in a row can
    // still be told apart.
    out(out.state().copyWith({.refreshTrigger = out.state().refreshTrigger + 1}));
}

QCoro::Task<void> ExplorerBloc::_onRenameFile(const RenameFileEvent &e, Emitter &out)
{
    std::optional<QString> failure;
    try {
        if (e.isLocal) {
            // Never over an existing entry: the rename fails and both stay.
            localfs::renameNoReplace(e.oldPath, paths::parentFolder(e.oldPath) + QLatin1Char('/') + e.newName);
        } else {
            // Only the last piece is replaced. /srv/old.txt splits into "", "srv" and "old.txt",
            // and joins again as /srv/new.txt; the empty first piece is what keeps the leading
            // slash. The list always has at least one piece, so last() is valid.
            QStringList pieces = e.oldPath.split(QLatin1Char('/'));
            pieces.last() = e.newName;
            const QString target = pieces.join(QLatin1Char('/'));
            co_await m_sftpService->rename(e.serverId, e.oldPath, target);
        }
    } catch (...) {
        failure = currentErrorText();
    }
    if (failure) {
        out(out.state().copyWith({.errorMessage = QCoreApplication::translate("ExplorerBloc", "Failed to rename: ") + *failure}));
        co_return;
    }
    // A successful remote rename ends a wait, so the closed check has to come before add(), which
    // is a call on the controller.
    if (out.isDone()) co_return;
    add(RefreshDirectoryEvent(e.tabId));
    out(out.state().copyWith({.refreshTrigger = out.state().refreshTrigger + 1}));
}

// The two sides treat failures differently. Local paths are independent: each failure is reported
// and the tab is refreshed at the end. On a server the first failure ends the whole deletion with
// one message.
QCoro::Task<void> ExplorerBloc::_onDeleteFiles(const DeleteFilesEvent &e, Emitter &out)
{
    if (e.serverId == localId()) {
        if (e.localPaths.isEmpty()) co_return;
        // Every path is tried; a failure is reported and the next one goes on.
        for (const QString &path : e.localPaths) {
            // Declared inside the loop so that one path's failure is not reported again for the
            // next. The loop needs no closed check, as it uses nothing of the controller; the
            // check after it guards the refresh.
            std::optional<QString> failure;
            try {
                co_await localfs::removeLocal(path);
            } catch (...) {
                failure = currentErrorText();
            }
            if (failure)
                out(out.state().copyWith(
                    {.errorMessage = QCoreApplication::translate("ExplorerBloc", "Failed to delete ") + path + QStringLiteral(": ") + *failure}));
        }
    } else {
        std::optional<QString> failure;
        try {
            for (const SftpFileModel &file : e.files) {
                // Each removal is a wait, so this check must come before m_sftpService is read
                // again for the next file.
                if (out.isDone()) co_return;
                // A link to a folder is removed as a link: what it points to stays.
                if (file.isDirectory && !file.isSymlink) co_await m_sftpService->removeDirectory(e.serverId, file.path);
                else co_await m_sftpService->removeFile(e.serverId, file.path);
            }
        } catch (...) {
            failure = currentErrorText();
        }
        if (failure) {
            out(out.state().copyWith({.errorMessage = QCoreApplication::translate("ExplorerBloc", "Failed to delete: ") + *failure}));
            co_return;
        }
    }
    if (out.isDone()) co_return;
    add(RefreshDirectoryEvent(e.tabId));
    out(out.state().copyWith({.refreshTrigger = out.state().refreshTrigger + 1}));
}

QCoro::Task<void> ExplorerBloc::_onChangePermissions(const ChangePermissionsEvent &e, Emitter &out)
{
    const PermissionChange change{e.mode, e.filesInside, e.foldersInside};
    std::optional<QString> failure;
    try {
        if (e.serverId == localId()) co_await changeLocalPermissions(e.path, change);
        else co_await changeRemotePermissions(m_sftpService, e.serverId, e.path, change);
    } catch (const PermissionWalkError &stopped) {
        // The walk names the entry at which it stopped, which can lie deep inside the chosen
        // folder, so the message shows that path and not the one from the event. This handler has
        // to stand before the catch-all, which would otherwise take the error and lose the path.
        failure = QCoreApplication::translate("ExplorerBloc", "Failed to change permissions of %1: %2")
                      .arg(e.serverId == localId() ? localfs::displayName(stopped.path()) : stopped.path(),
                           stopped.reason());
    } catch (...) {
        failure = QCoreApplication::translate("ExplorerBloc", "Failed to change permissions: ") + currentErrorText();
    }
    // Stands before both the message and the refresh, because add() is reached after a failure
    // too.
    if (out.isDone()) co_return;
    if (failure) out(out.state().copyWith({.errorMessage = *failure}));
    // What did change shows either way.
    add(RefreshDirectoryEvent(e.tabId));
}

QCoro::Task<void> ExplorerBloc::_onCreateDirectory(const CreateDirectoryEvent &e, Emitter &out)
{
    // The parent may be the root: "/" and "new" give "/new", and "/srv" gives "/srv/new".
    const QString path = withSlash(e.parentPath) + e.name;
    std::optional<QString> failure;
    try {
        if (e.serverId == localId()) localfs::makePath(path);
        else co_await m_sftpService->createDirectory(e.serverId, path);
    } catch (...) {
        failure = currentErrorText();
    }
    if (failure) {
        out(out.state().copyWith({.errorMessage = QCoreApplication::translate("ExplorerBloc", "Failed to create directory: ") + *failure}));
        co_return;
    }
    if (out.isDone()) co_return;
    add(RefreshDirectoryEvent(e.tabId));
    out(out.state().copyWith({.refreshTrigger = out.state().refreshTrigger + 1}));
}

// ---------------------------------------------------------------------------
// Zip and unzip

QCoro::Task<void> ExplorerBloc::_onCompressToZip(const CompressToZipEvent &e, Emitter &out)
{
    // The overlay goes up before any work. From here on, every way out while the controller is
    // open must pass through _finishArchiveWork, or the overlay stays on screen.
    out(out.state().copyWith(
        {.isProcessing = true, .processingMessage = QCoreApplication::translate("ExplorerBloc", "Compressing files..."), .clearError = true}));
    // Hands control back to the event loop, so the overlay can be drawn before the planning below
    // occupies the thread.
    co_await QCoro::sleepFor(300ms);
    // Once closed, the controller may be gone: touch nothing of it.
    if (out.isDone()) co_return;
    std::optional<QString> failure;
    try {
        // Planned inside the try block: an error thrown while planning, or the empty plan below,
        // ends in the same catch as a failed zip and so also takes the overlay down. One plan
        // serves both the local and the remote way.
        const archive::ZipPlan plan = archive::planZip(e.items, QDateTime::currentMSecsSinceEpoch());
        if (plan.paths.isEmpty()) throw GeneralException(QCoreApplication::translate("ExplorerBloc", "Nothing to compress"));
        if (e.isLocal) {
            // The stop flag is shared, so the work can go on reading it even if the controller is
            // destroyed while this runs.
            co_await archive::zipLocal(plan, m_archiveStop);
        } else {
            const QString command = archive::endingWithChannel(
                archive::requiringTool(QStringLiteral("zip"), archive::remoteZipCommand(plan)));
            co_await m_sshService->runCommand(e.serverId, command);
        }
    } catch (...) {
        failure = currentErrorText();
    }
    // No closed check is needed before this call: the function uses only its arguments until it
    // has made that check itself. Keep it that way when changing either side.
    _finishArchiveWork(out, e.tabId, QCoreApplication::translate("ExplorerBloc", "Compression failed: "), failure);
}

void ExplorerBloc::_finishArchiveWork(Emitter &out, const QString &tabId, const QString &errorPrefix,
                                      const std::optional<QString> &failure)
{
    // The failure path touches nothing but out, which is why it may come before the closed check.
    if (failure) {
        out(out.state().copyWith(
            {.errorMessage = errorPrefix + *failure, .isProcessing = false, .clearProcessing = true}));
        return;
    }
    // add() below is the first use of the controller after the archive work, so the check has to
    // stay ahead of it.
    if (out.isDone()) return;
    add(RefreshDirectoryEvent(tabId));
    // The overlay goes and the counter rises in one state, so no subscriber sees one without the
    // other.
    out(out.state().copyWith(
        {.isProcessing = false, .refreshTrigger = out.state().refreshTrigger + 1, .clearProcessing = true}));
}

// Runs in the same order as compression: overlay, short wait, closed check, work, then the shared
// ending.
QCoro::Task<void> ExplorerBloc::_onExtractArchive(const ExtractArchiveEvent &e, Emitter &out)
{
    out(out.state().copyWith(
        {.isProcessing = true, .processingMessage = QCoreApplication::translate("ExplorerBloc", "Extracting archive..."), .clearError = true}));
    co_await QCoro::sleepFor(300ms);
    // Once closed, the controller may be gone: touch nothing of it.
    if (out.isDone()) co_return;
    // The locale is fixed so that the stamp has plain ASCII digits whatever the system language.
    // It holds local time to the second: 14:07:09 ends it with "_140709". It is taken once and
    // passed to whichever way runs.
    const QString stamp = QLocale(QLocale::English, QLocale::UnitedStates)
                              .toString(QDateTime::currentDateTime(), QStringLiteral("yyyyMMdd_HHmmss"));
    std::optional<QString> failure;
    try {
        if (e.isLocal) {
            co_await archive::extractLocal(e.archivePath, e.destinationPath, stamp, m_archiveStop);
        } else {
            // An unsupported format fails here, before anything runs.
            const QString command = archive::endingWithChannel(archive::requiringTool(
                archive::extractTool(e.archivePath), archive::remoteExtractCommand(e.archivePath, e.destinationPath, stamp)));
            co_await m_sshService->runCommand(e.serverId, command);
        }
    } catch (...) {
        // Also catches what building the remote command throws, so an unsupported format is
        // reported under the same prefix as a failed extraction.
        failure = currentErrorText();
    }
    _finishArchiveWork(out, e.tabId, QCoreApplication::translate("ExplorerBloc", "Extraction failed: "), failure);
}

} // namespace olv
