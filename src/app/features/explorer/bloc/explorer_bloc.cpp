/*
 * Turns explorer events into new explorer states: connecting to and losing SSH servers, opening
 * and moving tabs, listing remote folders, and keeping bookmarks and the theme. The constructor
 * binds event types to handler coroutines, which read out.state(), await a service and emit a
 * changed copy. Work on a remote folder first passes _reconnectIfLost, then
 * _ensureDirectoryCached, and only then changes the tab or tree. The state can change during an
 * await, so it has to be read afresh afterwards, and out.isDone() guards against touching a
 * controller that may be gone. Bookmark handlers take turns through m_bookmarkLock.
 */
#include "features/explorer/bloc/explorer_bloc.h"

#include "core/async/shared_outcome.h"
#include "core/errors.h"
#include "core/services/storage_service.h"
#include "core/ssh/sftp_protocol.h"
#include "core/ssh/sftp_service.h"
#include "core/ssh/ssh_client_service.h"
#include "core/storage/record_json.h"
#include "features/transfer/transfer_bloc.h"

#include <QCoreApplication>
#include <QUuid>

#include <algorithm>

namespace olv {

namespace {

// Translated where they are shown, in the language then in use.
const char *const kDisconnectRefused =
    QT_TRANSLATE_NOOP("ExplorerBloc", "Cannot disconnect: File transfers are still in progress for this server.");
const char *const kReconnectRefused =
    QT_TRANSLATE_NOOP("ExplorerBloc", "Cannot reconnect: File transfers are still in progress for this server.");

// Call this only inside a catch block: std::current_exception() is null elsewhere, and there would
// be no error to describe.
QString currentErrorText() { return errorText(std::current_exception()); }

// The tabs with the tab of that id replaced by change(tab); the list as it is
// when there is no such tab.
template <typename F>
QList<TabModel> replaceTab(const QList<TabModel> &tabs, const QString &tabId, F change)
{
    // The copy shares its storage with tabs until next[i] is written, so the caller's list,
    // usually the one inside the current state, is never changed in place. The search ends at the
    // first match, which relies on tab ids being unique.
    QList<TabModel> next = tabs;
    for (qsizetype i = 0; i < next.size(); ++i) {
        if (next.at(i).tabId == tabId) {
            next[i] = change(next.at(i));
            return next;
        }
    }
    return tabs;
}

// Gives the map back unchanged when the server is not marked lost, so callers can apply it after a
// successful connect without checking first.
ExplorerState::LostConnections withoutLost(const ExplorerState::LostConnections &lost, const QString &serverId)
{
    if (!lost.contains(serverId)) return lost;
    ExplorerState::LostConnections next = lost;
    next.remove(serverId);
    return next;
}

// The pointer leads into the connections list of the given state, and null means that the server
// is not shown as connected. Copy what is needed before emitting or awaiting, because a new state
// may replace that list.
const ServerConnection *connectedRecord(const ExplorerState &state, const QString &serverId)
{
    for (const auto &c : state.connections)
        if (c.id == serverId) return &c;
    return nullptr;
}

} // namespace

ExplorerBloc::ExplorerBloc(SftpService *sftpService, SshClientService *sshService, TransferBloc *transferBloc,
                           StorageService *storage, QObject *parent)
    : Bloc(ExplorerState{}, parent),
      m_storage(storage),
      m_sshService(sshService),
      m_sftpService(sftpService),
      m_transferBloc(transferBloc)
{
    // Handlers are bound before the first add() at the end of the constructor, so the initial
    // loads find theirs in place.
    on<ConnectServerEvent>(&ExplorerBloc::_onConnectServer);
    on<DisconnectServerEvent>(&ExplorerBloc::_onDisconnectServer);
    on<ReconnectServerEvent>(&ExplorerBloc::_onReconnectServer);
    on<LoadSavedConnectionsEvent>(&ExplorerBloc::_onLoadSavedConnections);
    on<RemoveSavedConnectionEvent>(&ExplorerBloc::_onRemoveSavedConnection);
    on<AddTabEvent>(&ExplorerBloc::_onAddTab);
    on<CloseTabEvent>(&ExplorerBloc::_onCloseTab);
    on<SelectTabEvent>(&ExplorerBloc::_onSelectTab);
    on<NavigateToEvent>(&ExplorerBloc::_onNavigateTo);
    on<NavigateBackEvent>(&ExplorerBloc::_onNavigateBack);
    on<NavigateForwardEvent>(&ExplorerBloc::_onNavigateForward);
    on<RefreshDirectoryEvent>(&ExplorerBloc::_onRefreshDirectory);
    on<ExpandTreeNodeEvent>(&ExplorerBloc::_onExpandTreeNode);
    on<CollapseTreeNodeEvent>(&ExplorerBloc::_onCollapseTreeNode);
    on<CopyFilesEvent>(&ExplorerBloc::_onCopyFiles);
    on<CopyLocalFilesEvent>(&ExplorerBloc::_onCopyLocalFiles);
    on<PasteFilesEvent>(&ExplorerBloc::_onPasteFiles);
    on<DropFilesEvent>(&ExplorerBloc::_onDropFiles);
    on<ClearClipboardEvent>(&ExplorerBloc::_onClearClipboard);
    on<MoveFilesEvent>(&ExplorerBloc::_onMoveFiles);
    on<RenameFileEvent>(&ExplorerBloc::_onRenameFile);
    on<DeleteFilesEvent>(&ExplorerBloc::_onDeleteFiles);
    on<CreateDirectoryEvent>(&ExplorerBloc::_onCreateDirectory);
    on<ChangePermissionsEvent>(&ExplorerBloc::_onChangePermissions);
    on<UnlockTabEvent>(&ExplorerBloc::_onUnlockTab);
    on<LoadBookmarksEvent>(&ExplorerBloc::_onLoadBookmarks);
    on<AddBookmarkEvent>(&ExplorerBloc::_onAddBookmark);
    on<RemoveBookmarkEvent>(&ExplorerBloc::_onRemoveBookmark);
    on<ReloadAllDataEvent>(&ExplorerBloc::_onReloadAllData);
    on<ChangeThemeModeEvent>(&ExplorerBloc::_onChangeThemeMode);
    on<CompressToZipEvent>(&ExplorerBloc::_onCompressToZip);
    on<ExtractArchiveEvent>(&ExplorerBloc::_onExtractArchive);
    on<ConnectionLostEvent>(&ExplorerBloc::_onConnectionLost);
    on<UpdateSavedConnectionEvent>(&ExplorerBloc::_onUpdateSavedConnection);
    on<TrustHostKeyEvent>(&ExplorerBloc::_onTrustHostKey);
    on<DismissHostKeyEvent>(&ExplorerBloc::_onDismissHostKey);

    // A lost session is turned into an event so that the loss is handled with an Emitter like
    // other state changes. Passing this as the context object lets Qt drop the connection when the
    // controller is destroyed.
    if (m_sshService) {
        QObject::connect(m_sshService, &SshClientService::sessionLost, this,
                         [this](const QString &serverId, const QString &reason) {
                             add(ConnectionLostEvent(serverId, reason));
                         });
    }

    // The first state is empty. These two loads fill it independently: one brings the saved
    // connections and the theme, the other the bookmarks.
    add(LoadSavedConnectionsEvent());
    add(LoadBookmarksEvent());
}

ExplorerBloc::~ExplorerBloc() = default;

void ExplorerBloc::onClosed()
{
    Bloc::onClosed();
    m_archiveStop->request();
}

// Unlocking goes through an event like other state changes. Until it is handled, the locked tab
// refuses to be closed or navigated.
void ExplorerBloc::unlockTab(const QString &tabId) { add(UnlockTabEvent(tabId)); }

// A random UUID as 36 characters without the enclosing braces, used as the id of new tabs and new
// bookmarks.
QString ExplorerBloc::_newId() const { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// A server counts as busy when it is either end of an unfinished transfer, so a copy from A to B
// blocks disconnecting and reconnecting both. Without a transfer bloc nothing is considered busy.
bool ExplorerBloc::_hasUnfinishedTransfers(const QString &serverId) const
{
    if (!m_transferBloc) return false;
    const auto &tasks = m_transferBloc->state().tasks;
    return std::any_of(tasks.cbegin(), tasks.cend(), [&](const TransferTask &t) {
        return !t.isFinished() && (t.sourceServerId == serverId || t.targetServerId == serverId);
    });
}

// Lists the folder unless a listing is already cached, and emits either the cached files or the
// reason for the failure. It returns nothing, so a caller that must know whether it worked looks
// in directoryCache afterwards. The id and path are taken by value because the coroutine outlives
// the call expression when it suspends.
QCoro::Task<void> ExplorerBloc::_ensureDirectoryCached(QString serverId, QString path, Emitter &out)
{
    const QString key = ExplorerState::nodeKey(serverId, path);
    if (out.state().directoryCache.contains(key)) co_return;
    QList<SftpFileModel> files;
    // The error is carried out of the catch block as text because a coroutine cannot co_await
    // inside a handler, and the steps after the listing are shared by both outcomes up to the
    // isDone() test.
    std::optional<QString> failure;
    try {
        files = co_await m_sftpService->listDirectory(serverId, path);
    } catch (...) {
        failure = currentErrorText();
    }
    if (out.isDone()) co_return;
    const ExplorerState &now = out.state();
    // Both maps are copied from the state as it is after the await, so listings that other
    // handlers finished in the meantime are kept.
    ExplorerState::ListingErrors errors = now.listingErrors;
    if (failure) {
        // The folder still shows as empty, but the user is told why: an empty
        // pane must not pass for an empty folder. The listing's own errors
        // already name the folder: the reason is kept, and said once.
        const QString named = QStringLiteral("Cannot list %1: ").arg(sftp::shownPath(path));
        // If the listing failed with "Cannot list /srv: Permission denied" and /srv is the shown
        // path, only "Permission denied" is stored. The message built further down then names the
        // folder once instead of twice.
        if (failure->startsWith(named)) failure = failure->mid(named.size());
        // Only the error map gets an entry. The cache stays without one, so the next visit to the
        // folder asks the server again.
        errors.insert(key, *failure);
        out(now.copyWith({.listingErrors = errors}));
        // A listing that failed because the session is gone is the lost
        // connection's news, told once for the server, not once per folder.
        if (m_sshService && connectedRecord(out.state(), serverId) && !m_sshService->isSessionAlive(serverId)) {
            _markConnectionLost(out, serverId, *failure);
            co_return;
        }
        _reportError(out, QCoreApplication::translate("ExplorerBloc", "Cannot list %1: %2").arg(path, *failure));
        co_return;
    }
    ExplorerState::DirectoryCache cache = now.directoryCache;
    cache.insert(key, files);
    // A successful listing also withdraws the error of an earlier failed one, so a folder does not
    // keep an outdated reason beside its files.
    errors.remove(key);
    out(now.copyWith({.directoryCache = cache, .listingErrors = errors}));
}

// When the same message is already set, it is cleared first. The state then goes from the message
// to none and back, so a repeated failure is visible as a change and not lost as an equal value.
void ExplorerBloc::_reportError(Emitter &out, const QString &message)
{
    if (out.state().errorMessage == message) out(out.state().copyWith({.clearError = true}));
    out(out.state().copyWith({.errorMessage = message}));
}

// Records the reason under the server's id and reports it. Both a failed listing and the
// session-lost event lead here, and whichever comes second finds the server already marked and
// stays silent.
void ExplorerBloc::_markConnectionLost(Emitter &out, const QString &serverId, const QString &reason)
{
    const ServerConnection *server = connectedRecord(out.state(), serverId);
    // Known already: said once is enough.
    if (!server || out.state().isConnectionLost(serverId)) return;
    // The name is copied now because server points into the current state, which the emission
    // below replaces.
    const QString name = server->displayName;
    ExplorerState::LostConnections lost = out.state().lostConnections;
    lost.insert(serverId, reason);
    out(out.state().copyWith({.lostConnections = lost}));
    _reportError(out, QCoreApplication::translate("ExplorerBloc", "Connection to %1 lost: %2").arg(name, reason));
}

// True means that the caller may go on with the server; false means that the attempt failed or the
// controller was closed, and the caller just returns since a failure has been reported here.
// Without an SSH service, for the local id, for a live session and for a server not shown as
// connected, the answer is true with no attempt made.
QCoro::Task<bool> ExplorerBloc::_reconnectIfLost(QString serverId, Emitter &out)
{
    if (!m_sshService || serverId.isEmpty() || serverId == localId()) co_return true;
    if (m_sshService->isSessionAlive(serverId)) co_return true;
    const ServerConnection *shown = connectedRecord(out.state(), serverId);
    if (!shown) co_return true;
    // If another handler is already reconnecting this server, its result is awaited and shared.
    // Expanding two folders after a loss therefore opens one session, not two. No await lies
    // between this test and the insert below, so a second attempt cannot slip in between.
    if (const auto pending = m_reconnecting.value(serverId)) co_return co_await pending->wait();

    // The record the lost session was opened with (secrets included), or the
    // one the server was connected with.
    const ServerConnection record = m_sshService->connectionRecord(serverId).value_or(*shown);
    const auto attempt = std::make_shared<SharedOutcome<bool>>();
    m_reconnecting.insert(serverId, attempt);
    out(out.state().copyWith({.status = ExplorerStatus::loading, .connectingServerId = serverId}));
    std::optional<QString> failure;
    try {
        co_await m_sshService->connect(record);
    } catch (...) {
        failure = currentErrorText();
    }
    if (out.isDone()) {
        // Waiting handlers must be released even when the controller has closed, or they would
        // stay suspended. Only the local shared pointer is used here, because m_reconnecting
        // belongs to the controller.
        attempt->setValue(false);
        co_return false;
    }
    // The entry goes before the outcome is published, so work that starts after a failure makes a
    // fresh attempt instead of receiving the old result.
    m_reconnecting.remove(serverId);
    if (failure) {
        ExplorerState::LostConnections lost = out.state().lostConnections;
        // Replaces the reason stored when the session was lost with the newer one from this
        // attempt.
        lost.insert(serverId, *failure);
        out(out.state().copyWith(
            {.status = ExplorerStatus::error, .lostConnections = lost, .clearConnectingId = true}));
        _reportError(out, QCoreApplication::translate("ExplorerBloc", "Reconnection failed: ") + *failure);
    } else {
        out(out.state().copyWith({.status = ExplorerStatus::loaded,
                                   .lostConnections = withoutLost(out.state().lostConnections, serverId),
                                   .clearConnectingId = true}));
    }
    // Published after the state is emitted, so a handler that was waiting resumes with the lost
    // mark and status already up to date.
    attempt->setValue(!failure);
    co_return !failure;
}

// ---------------------------------------------------------------------------
// Connections

QCoro::Task<void> ExplorerBloc::_onConnectServer(const ConnectServerEvent &e, Emitter &out)
{
    // A server that is already connected keeps its present record and id. If the event carries id
    // b for the same server as connected id a, the new tab belongs to a, and no second entry is
    // added to connections below.
    ServerConnection record = e.connection;
    for (const auto &c : out.state().connections) {
        if (c.sameServerAs(e.connection)) {
            record = c;
            break;
        }
    }
    // Remembered before the status becomes loading, so that an unknown host key can put it back as
    // if no attempt had been made.
    const ExplorerStatus statusBefore = out.state().status;
    out(out.state().copyWith(
        {.status = ExplorerStatus::loading, .connectingServerId = e.connection.id, .clearError = true}));
    try {
        co_await m_sshService->connect(record);
        if (out.isDone()) co_return;
        // Saving follows the connect, so a server that could not be reached is not stored. It
        // comes before the first listing, so a folder that cannot be listed leaves the server
        // saved but opens no tab.
        co_await m_storage->saveConnection(record);
        if (out.isDone()) co_return;
        const QList<ServerConnection> saved = co_await m_storage->loadConnections();
        if (out.isDone()) co_return;
        // Without a folder asked for, the session opens where the server
        // puts the user: its answer for "." (the home folder). A server that
        // cannot say opens at "/".
        QString folder = e.initialPath.value_or(QString());
        if (folder.isEmpty()) {
            try {
                // Only a status error from the server is swallowed here; other failures reach the
                // outer handlers and end the attempt. An answer such as /home/user is used as it
                // is, while an empty or relative one becomes "/".
                folder = co_await m_sftpService->realPath(record.id, QStringLiteral("."));
            } catch (const SftpStatusError &) {
            }
            if (out.isDone()) co_return;
            if (!folder.startsWith(QLatin1Char('/'))) folder = QStringLiteral("/");
        }
        // Called directly and not through _ensureDirectoryCached, because here a failed listing
        // has to throw and fail the whole connect instead of opening an empty tab.
        const QList<SftpFileModel> files = co_await m_sftpService->listDirectory(record.id, folder);

        const TabModel tab = TabModel::serverTab(_newId(), record.id, record.displayName, folder);
        // Taken after the last await, so tabs and connections changed while this server was
        // connecting are carried over.
        const ExplorerState &now = out.state();
        QList<ServerConnection> connections = now.connections;
        if (std::none_of(connections.cbegin(), connections.cend(),
                         [&](const ServerConnection &c) { return c.sameServerAs(record); }))
            connections.append(record);
        QList<TabModel> tabs = now.tabs;
        tabs.append(tab);
        ExplorerState::DirectoryCache cache = now.directoryCache;
        cache.insert(ExplorerState::nodeKey(record.id, folder), files);
        out(now.copyWith({.status = ExplorerStatus::loaded,
                           .connections = connections,
                           .savedConnections = saved,
                           .tabs = tabs,
                           .activeTabId = tab.tabId,
                           .directoryCache = cache,
                           .lostConnections = withoutLost(now.lostConnections, record.id),
                           .clearConnectingId = true}));
    } catch (const HostKeyUnknownError &unknown) {
        // An unknown key is a question and not a failure. The question holds the record and the
        // folder asked for, so that the same connect can be repeated once the key is trusted.
        _askAboutHostKey(out, statusBefore,
                         HostKeyQuestion{e.connection.id, unknown.details(), record, e.initialPath, false});
    } catch (...) {
        out(out.state().copyWith({.status = ExplorerStatus::error,
                                    .errorMessage = QCoreApplication::translate("ExplorerBloc", "Connection failed: ") + currentErrorText(),
                                    .clearConnectingId = true}));
    }
}

void ExplorerBloc::_askAboutHostKey(Emitter &out, ExplorerStatus statusBefore, HostKeyQuestion question)
{
    // Nothing was connected or saved: the state is as before the attempt,
    // with the question (replacing an older one for the same server).
    QList<HostKeyQuestion> questions = out.state().hostKeyQuestions;
    // At most one question per server remains. The filter has to run before the append, which
    // moves question away.
    questions.removeIf([&](const HostKeyQuestion &q) { return q.serverId == question.serverId; });
    questions.append(std::move(question));
    out(out.state().copyWith({.status = statusBefore, .hostKeyQuestions = questions, .clearConnectingId = true}));
}

QCoro::Task<void> ExplorerBloc::_onTrustHostKey(const TrustHostKeyEvent &e, Emitter &out)
{
    QList<HostKeyQuestion> questions = out.state().hostKeyQuestions;
    const auto it = std::find_if(questions.cbegin(), questions.cend(), [&](const HostKeyQuestion &q) {
        // The fingerprint has to match as well as the server. If the user answers for one key
        // while the question has been replaced by one for another key, the answer is dropped.
        return q.serverId == e.serverId && q.key.fingerprint == e.fingerprint;
    });
    // An answer to a question that is no longer asked (or now shows another
    // key) trusts nothing.
    if (it == questions.cend()) co_return;
    // Copied before the erase, which invalidates the iterator.
    const HostKeyQuestion question = *it;
    questions.erase(it);
    try {
        // The key is recorded before the retry is queued, since the retry would otherwise stop at
        // the same question. If recording fails, the question is still removed and the error is
        // shown instead.
        m_sshService->trustHostKey(HostKeyUnknownError(question.key));
    } catch (...) {
        out(out.state().copyWith({.errorMessage = QCoreApplication::translate("ExplorerBloc", "Connection failed: ") + currentErrorText(),
                                    .hostKeyQuestions = questions}));
        co_return;
    }
    out(out.state().copyWith({.hostKeyQuestions = questions}));
    // The retry follows the way the question arose: a reconnect keeps the existing tabs, while a
    // connect opens a new one at the folder first asked for.
    if (question.reconnect)
        add(ReconnectServerEvent(question.serverId));
    else
        add(ConnectServerEvent(question.connection, question.initialPath));
}

QCoro::Task<void> ExplorerBloc::_onDismissHostKey(const DismissHostKeyEvent &e, Emitter &out)
{
    QList<HostKeyQuestion> questions = out.state().hostKeyQuestions;
    questions.removeIf([&](const HostKeyQuestion &q) { return q.serverId == e.serverId; });
    out(out.state().copyWith({.hostKeyQuestions = questions}));
    co_return;
}

QCoro::Task<void> ExplorerBloc::_onUpdateSavedConnection(const UpdateSavedConnectionEvent &e, Emitter &out)
{
    try {
        co_await m_storage->updateConnection(e.connection);
    } catch (...) {
        // Reported through _reportError because the message was not cleared at the start; the same
        // save failing twice is then shown twice.
        if (!out.isDone()) _reportError(out, QCoreApplication::translate("ExplorerBloc", "Could not save the connection: ") + currentErrorText());
        co_return;
    }
    if (out.isDone()) co_return;
    // Read back from storage and not taken from the event, whose record may lack secrets that the
    // stored one keeps.
    const QList<ServerConnection> saved = co_await m_storage->loadConnections();
    if (out.isDone()) co_return;
    // A connected server with that id reconnects with the edited record (its
    // kept secrets included); its session stays as it was opened.
    const auto edited = std::find_if(saved.cbegin(), saved.cend(),
                                     [&](const ServerConnection &c) { return c.id == e.connection.id; });
    QList<ServerConnection> connections = out.state().connections;
    // If the stored list has no such id, the connected records stay as they are and only
    // savedConnections is refreshed.
    if (edited != saved.cend())
        for (auto &c : connections)
            if (c.id == edited->id) c = *edited;
    out(out.state().copyWith({.connections = connections, .savedConnections = saved}));
}

QCoro::Task<void> ExplorerBloc::_onDisconnectServer(const DisconnectServerEvent &e, Emitter &out)
{
    if (_hasUnfinishedTransfers(e.serverId)) {
        out(out.state().copyWith({.errorMessage = QCoreApplication::translate("ExplorerBloc", kDisconnectRefused)}));
        co_return;
    }
    // The session is closed first and the lists are built from the state after the wait, so tabs
    // opened or closed meanwhile are counted correctly.
    co_await m_sshService->disconnect(e.serverId);

    const ExplorerState &now = out.state();
    QList<ServerConnection> connections;
    for (const auto &c : now.connections)
        if (c.id != e.serverId) connections.append(c);
    // Local tabs stay whatever server id they carry. The fallback below relies on this, since
    // last() needs a list that is not empty.
    QList<TabModel> tabs;
    for (const auto &t : now.tabs)
        if (t.isLocal() || t.serverId != e.serverId) tabs.append(t);
    QString active = now.activeTabId.value_or(QString());
    const bool activeStillOpen = now.activeTabId && std::any_of(tabs.cbegin(), tabs.cend(), [&](const TabModel &t) {
                                     return t.tabId == active;
                                 });
    // With the tabs local, A and B and A active, disconnecting A's server leaves local and B, and
    // B becomes active. If the active tab is still open, the choice is kept.
    if (!activeStillOpen) active = tabs.last().tabId;
    out(now.copyWith({.connections = connections,
                       .tabs = tabs,
                       .activeTabId = active,
                       .lostConnections = withoutLost(now.lostConnections, e.serverId)}));
}

QCoro::Task<void> ExplorerBloc::_onReconnectServer(const ReconnectServerEvent &e, Emitter &out)
{
    if (_hasUnfinishedTransfers(e.serverId)) {
        out(out.state().copyWith({.errorMessage = QCoreApplication::translate("ExplorerBloc", kReconnectRefused)}));
        co_return;
    }
    std::optional<ServerConnection> record;
    // Connected records are searched before saved ones, so a record in use wins over the stored
    // copy with the same id. A server that is only saved can be reconnected too.
    for (const auto &list : {out.state().connections, out.state().savedConnections}) {
        for (const auto &c : list) {
            if (c.id == e.serverId) {
                record = c;
                break;
            }
        }
        if (record) break;
    }
    // Thrown before the loading state is emitted and before the session is touched, so an unknown
    // id changes nothing.
    if (!record) throw StateError(QStringLiteral("No connection with id ") + e.serverId);

    const ExplorerStatus statusBefore = out.state().status;
    out(out.state().copyWith(
        {.status = ExplorerStatus::loading, .connectingServerId = e.serverId, .clearError = true}));
    try {
        // The old session is closed even if it still works. Tabs and tree stay in the state, which
        // is why a failure further down has to mark the server as lost.
        co_await m_sshService->disconnect(e.serverId);
        if (out.isDone()) co_return;
        co_await m_sshService->connect(*record);
    } catch (const HostKeyUnknownError &unknown) {
        // The flag true makes a trusted key lead back to this handler. The folder is left empty
        // because the open tabs already know where they are.
        _askAboutHostKey(out, statusBefore, HostKeyQuestion{e.serverId, unknown.details(), *record, {}, true});
        co_return;
    } catch (...) {
        if (out.isDone()) co_return;
        const QString failure = currentErrorText();
        // The old session is gone: the server shows as disconnected.
        ExplorerState::LostConnections lost = out.state().lostConnections;
        // Only a server shown as connected can be lost; one found merely among the saved records
        // gets the error message and no mark.
        if (connectedRecord(out.state(), e.serverId)) lost.insert(e.serverId, failure);
        out(out.state().copyWith({.status = ExplorerStatus::error,
                                    .errorMessage = QCoreApplication::translate("ExplorerBloc", "Reconnection failed: ") + failure,
                                    .lostConnections = lost,
                                    .clearConnectingId = true}));
        co_return;
    }
    if (out.isDone()) co_return;
    // Rows listed through the old session may be out of date, so a refresh is queued for the
    // server's tabs. It drops the cached listing and reads it again over the new session.
    for (const auto &t : out.state().tabs)
        if (!t.isLocal() && t.serverId == e.serverId) add(RefreshDirectoryEvent(t.tabId));
    out(out.state().copyWith({.status = ExplorerStatus::loaded,
                               .lostConnections = withoutLost(out.state().lostConnections, e.serverId),
                               .clearConnectingId = true}));
}

QCoro::Task<void> ExplorerBloc::_onLoadSavedConnections(const LoadSavedConnectionsEvent &, Emitter &out)
{
    const QList<ServerConnection> saved = co_await m_storage->loadConnections();
    if (out.isDone()) co_return;
    const Json settings = co_await m_storage->loadSettings();
    // Dark applies when the settings are no object, the key is absent, its value is no string or
    // the name is not recognised.
    AppThemeMode theme = AppThemeMode::dark;
    if (settings.is_object()) {
        const auto it = settings.find("theme_mode");
        if (it != settings.end() && it->is_string())
            theme = appThemeModeFromName(fromStd(it->get<std::string>())).value_or(AppThemeMode::dark);
    }
    out(out.state().copyWith({.savedConnections = saved, .themeMode = theme}));
}

QCoro::Task<void> ExplorerBloc::_onConnectionLost(const ConnectionLostEvent &e, Emitter &out)
{
    // A server that was disconnected or never shown meanwhile is no concern
    // of the user's, nor is a session that a new one has replaced.
    if (!connectedRecord(out.state(), e.serverId) || (m_sshService && m_sshService->isSessionAlive(e.serverId)))
        co_return;
    // Tabs, cache and the server's place in connections stay: the next work
    // on the server (or Reconnect) opens a fresh session.
    _markConnectionLost(out, e.serverId, e.reason);
    co_return;
}

QCoro::Task<void> ExplorerBloc::_onRemoveSavedConnection(const RemoveSavedConnectionEvent &e, Emitter &out)
{
    // Only the stored record goes. A server that is connected at the moment keeps its session, its
    // tabs and its place in connections.
    co_await m_storage->removeConnection(e.connectionId);
    if (out.isDone()) co_return;
    const QList<ServerConnection> saved = co_await m_storage->loadConnections();
    out(out.state().copyWith({.savedConnections = saved}));
}

// ---------------------------------------------------------------------------
// Tabs, navigation and the tree

QCoro::Task<void> ExplorerBloc::_onAddTab(const AddTabEvent &e, Emitter &out)
{
    const QString tabId = _newId();
    std::optional<ServerConnection> server;
    for (const auto &c : out.state().connections) {
        if (c.id == e.serverId) {
            server = c;
            break;
        }
    }
    // A tab can only be opened on a server in connections; being saved is not enough.
    if (!server) throw StateError(QStringLiteral("Server ") + e.serverId + QStringLiteral(" is not connected"));
    const TabModel tab = TabModel::serverTab(tabId, e.serverId, server->displayName, e.path);
    if (!co_await _reconnectIfLost(e.serverId, out)) co_return;
    // A listing that fails does not stop the tab from opening: it appears with no files, and the
    // reason is in listingErrors.
    co_await _ensureDirectoryCached(e.serverId, e.path, out);
    if (out.isDone()) co_return;
    QList<TabModel> tabs = out.state().tabs;
    tabs.append(tab);
    out(out.state().copyWith({.tabs = tabs, .activeTabId = tabId}));
}

QCoro::Task<void> ExplorerBloc::_onCloseTab(const CloseTabEvent &e, Emitter &out)
{
    const ExplorerState &now = out.state();
    const qsizetype index = now.indexOfTab(e.tabId);
    if (index < 0) co_return;
    const TabModel &tab = now.tabs.at(index);
    // Local tabs can never be closed, which also keeps a tab available to fall back on when the
    // active one goes. Locked tabs wait for an UnlockTabEvent.
    if (tab.isLocal() || tab.tabId == localId() || tab.isLocked) co_return;
    QList<TabModel> tabs = now.tabs;
    tabs.removeAt(index);
    const bool wasActive = now.activeTabId == e.tabId;
    // An empty activeTabId leaves the current choice alone. Closing active A among local, A and B
    // selects B; closing A while B is active changes no selection.
    out(now.copyWith({.tabs = tabs, .activeTabId = wasActive ? std::optional(tabs.last().tabId) : std::nullopt}));
}

QCoro::Task<void> ExplorerBloc::_onSelectTab(const SelectTabEvent &e, Emitter &out)
{
    out(out.state().copyWith({.activeTabId = e.tabId}));
    co_return;
}

QCoro::Task<void> ExplorerBloc::_onNavigateTo(const NavigateToEvent &e, Emitter &out)
{
    const qsizetype index = out.state().indexOfTab(e.tabId);
    if (index < 0) co_return;
    const TabModel tab = out.state().tabs.at(index);
    if (tab.isLocked) co_return;
    if (!tab.isLocal()) {
        out(out.state().copyWith({.status = ExplorerStatus::loading}));
        if (!co_await _reconnectIfLost(tab.serverId, out)) co_return;
        co_await _ensureDirectoryCached(tab.serverId, e.path, out);
        if (out.isDone()) co_return;
        // A cache entry is the proof that the listing worked. With onlyIfListed the tab stays
        // where it was after a failure; without it the tab moves to the folder anyway and shows it
        // as empty.
        if (e.onlyIfListed && !out.state().directoryCache.contains(ExplorerState::nodeKey(tab.serverId, e.path))) {
            out(out.state().copyWith({.status = ExplorerStatus::loaded}));
            co_return;
        }
    }
    // The tab as it is now: another navigation may have moved it meanwhile,
    // and it may have been closed.
    const ExplorerState &now = out.state();
    out(now.copyWith({.status = ExplorerStatus::loaded,
                       .tabs = replaceTab(now.tabs, e.tabId, [&](const TabModel &t) { return t.navigateTo(e.path); })}));
}

QCoro::Task<void> ExplorerBloc::_onNavigateBack(const NavigateBackEvent &e, Emitter &out)
{
    const qsizetype index = out.state().indexOfTab(e.tabId);
    if (index < 0) co_return;
    const TabModel tab = out.state().tabs.at(index);
    if (!tab.canGoBack() || tab.isLocked) co_return;
    // Computed ahead only to learn which folder has to be listed; it is not what gets stored.
    const TabModel moved = tab.goBack();
    if (!moved.isLocal()) {
        if (!co_await _reconnectIfLost(moved.serverId, out)) co_return;
        co_await _ensureDirectoryCached(moved.serverId, moved.currentPath, out);
        if (out.isDone()) co_return;
    }
    const ExplorerState &now = out.state();
    // The step is applied to the tab as it is now. Storing the copy made before the wait would
    // undo other changes to that tab, such as an unlock.
    out(now.copyWith({.tabs = replaceTab(now.tabs, e.tabId, [](const TabModel &t) { return t.goBack(); })}));
}

QCoro::Task<void> ExplorerBloc::_onNavigateForward(const NavigateForwardEvent &e, Emitter &out)
{
    const qsizetype index = out.state().indexOfTab(e.tabId);
    if (index < 0) co_return;
    const TabModel tab = out.state().tabs.at(index);
    if (!tab.canGoForward() || tab.isLocked) co_return;
    // As in going back, this copy only names the folder to list, and the step is repeated on the
    // current tab after the wait.
    const TabModel moved = tab.goForward();
    if (!moved.isLocal()) {
        if (!co_await _reconnectIfLost(moved.serverId, out)) co_return;
        co_await _ensureDirectoryCached(moved.serverId, moved.currentPath, out);
        if (out.isDone()) co_return;
    }
    const ExplorerState &now = out.state();
    out(now.copyWith({.tabs = replaceTab(now.tabs, e.tabId, [](const TabModel &t) { return t.goForward(); })}));
}

QCoro::Task<void> ExplorerBloc::_onRefreshDirectory(const RefreshDirectoryEvent &e, Emitter &out)
{
    const qsizetype index = out.state().indexOfTab(e.tabId);
    // An id that matches no tab refreshes the first tab.
    const TabModel tab = out.state().tabs.at(index < 0 ? 0 : index);
    if (tab.isLocal()) {
        // A local tab has no entry in the remote cache, so raising the counter is what makes the
        // new state differ and signals the refresh.
        out(out.state().copyWith({.refreshTrigger = out.state().refreshTrigger + 1}));
        co_return;
    }
    // The rows shown stay until the server is back.
    if (!co_await _reconnectIfLost(tab.serverId, out)) co_return;
    ExplorerState::DirectoryCache cache = out.state().directoryCache;
    // The entry has to go first, because _ensureDirectoryCached returns at once for a cached
    // folder and would leave the old rows in place.
    cache.remove(ExplorerState::nodeKey(tab.serverId, tab.currentPath));
    out(out.state().copyWith({.directoryCache = cache}));
    co_await _ensureDirectoryCached(tab.serverId, tab.currentPath, out);
    if (out.isDone()) co_return;
    out(out.state().copyWith({.status = ExplorerStatus::loaded, .refreshTrigger = out.state().refreshTrigger + 1}));
}

QCoro::Task<void> ExplorerBloc::_onExpandTreeNode(const ExpandTreeNodeEvent &e, Emitter &out)
{
    if (!co_await _reconnectIfLost(e.serverId, out)) co_return;
    // The children are fetched before the node is marked open. If that fails, the node still
    // opens, with no rows and an error recorded for the folder.
    co_await _ensureDirectoryCached(e.serverId, e.path, out);
    if (out.isDone()) co_return;
    QSet<QString> nodes = out.state().expandedNodes;
    nodes.insert(ExplorerState::nodeKey(e.serverId, e.path));
    out(out.state().copyWith({.expandedNodes = nodes}));
}

QCoro::Task<void> ExplorerBloc::_onCollapseTreeNode(const CollapseTreeNodeEvent &e, Emitter &out)
{
    // The cached listing is kept, so opening the node again shows its rows without asking the
    // server, provided the session is alive.
    QSet<QString> nodes = out.state().expandedNodes;
    nodes.remove(ExplorerState::nodeKey(e.serverId, e.path));
    out(out.state().copyWith({.expandedNodes = nodes}));
    co_return;
}

QCoro::Task<void> ExplorerBloc::_onUnlockTab(const UnlockTabEvent &e, Emitter &out)
{
    const ExplorerState &now = out.state();
    out(now.copyWith(
        {.tabs = replaceTab(now.tabs, e.tabId, [](const TabModel &t) { return t.copyWith({.isLocked = false}); })}));
    co_return;
}

// File operations and archives: explorer_bloc_file_ops.cpp.

// ---------------------------------------------------------------------------
// Bookmarks, reload and theme

QCoro::Task<QList<Bookmark>> ExplorerBloc::_loadBookmarkRecords()
{
    // Both callers hold m_bookmarkLock while this runs, so the records read here cannot be
    // overtaken by an add or remove in progress. The stored order is kept.
    const QList<Json> objects = co_await m_storage->loadBookmarks();
    QList<Bookmark> bookmarks;
    bookmarks.reserve(objects.size());
    for (const Json &object : objects)
        bookmarks.append(bookmarkFromJson(object));
    co_return bookmarks;
}

namespace {
// The way back from _loadBookmarkRecords: the full list in its order, since saving writes the
// whole list and not a single entry.
QList<Json> bookmarkObjects(const QList<Bookmark> &bookmarks)
{
    QList<Json> objects;
    objects.reserve(bookmarks.size());
    for (const auto &b : bookmarks)
        objects.append(toJson(b));
    return objects;
}
} // namespace

QCoro::Task<void> ExplorerBloc::_onLoadBookmarks(const LoadBookmarksEvent &, Emitter &out)
{
    // The local shared pointer keeps the mutex alive while this coroutine waits, even if the
    // controller is destroyed. It is declared before guard, so the guard releases the mutex before
    // the last reference can go.
    const std::shared_ptr<AsyncMutex> lock = m_bookmarkLock;
    auto guard = co_await lock->lock();
    // Once closed, the controller may be gone: touch nothing of it.
    if (out.isDone()) co_return;
    const QList<Bookmark> bookmarks = co_await _loadBookmarkRecords();
    out(out.state().copyWith({.bookmarks = bookmarks}));
}

QCoro::Task<void> ExplorerBloc::_onAddBookmark(const AddBookmarkEvent &e, Emitter &out)
{
    const std::shared_ptr<AsyncMutex> lock = m_bookmarkLock;
    auto guard = co_await lock->lock();
    // Once closed, the controller may be gone: touch nothing of it.
    if (out.isDone()) co_return;
    // Read only once the lock is held. Two quick adds then build on each other, instead of the
    // second saving a list without the first one's bookmark.
    QList<Bookmark> bookmarks = out.state().bookmarks;
    // A bookmark is identified by server and path; adding the same pair again writes nothing, even
    // if the host differs.
    for (const auto &b : bookmarks)
        if (b.serverId == e.serverId && b.path == e.path) co_return;
    bookmarks.append(Bookmark{_newId(), e.serverId, e.path, e.host});
    // Saved before it is shown: if saving throws, the state keeps the old list and still matches
    // what is stored.
    co_await m_storage->saveBookmarks(bookmarkObjects(bookmarks));
    out(out.state().copyWith({.bookmarks = bookmarks}));
}

QCoro::Task<void> ExplorerBloc::_onRemoveBookmark(const RemoveBookmarkEvent &e, Emitter &out)
{
    const std::shared_ptr<AsyncMutex> lock = m_bookmarkLock;
    auto guard = co_await lock->lock();
    // Once closed, the controller may be gone: touch nothing of it.
    if (out.isDone()) co_return;
    // Filtering the current list means that an unknown id leaves it the same, though it is still
    // written out.
    QList<Bookmark> bookmarks;
    for (const auto &b : out.state().bookmarks)
        if (b.id != e.bookmarkId) bookmarks.append(b);
    co_await m_storage->saveBookmarks(bookmarkObjects(bookmarks));
    out(out.state().copyWith({.bookmarks = bookmarks}));
}

QCoro::Task<void> ExplorerBloc::_onReloadAllData(const ReloadAllDataEvent &, Emitter &out)
{
    // Reloading takes the bookmark lock too. Otherwise it could read only a, an add could then
    // save a and b, and the late result of the reload would drop b from the state again.
    const std::shared_ptr<AsyncMutex> lock = m_bookmarkLock;
    auto guard = co_await lock->lock();
    // Once closed, the controller may be gone: touch nothing of it.
    if (out.isDone()) co_return;
    const QList<ServerConnection> saved = co_await m_storage->loadConnections();
    if (out.isDone()) co_return;
    const QList<Bookmark> bookmarks = co_await _loadBookmarkRecords();
    out(out.state().copyWith({.savedConnections = saved, .bookmarks = bookmarks}));
}

QCoro::Task<void> ExplorerBloc::_onChangeThemeMode(const ChangeThemeModeEvent &e, Emitter &out)
{
    // One read-modify-write of the settings file, serialised with every other
    // settings change so that a concurrent change of another key is kept.
    co_await m_storage->updateSetting(QStringLiteral("theme_mode"), Json(toStd(themeModeName(e.themeMode))));
    // Emitted after the setting is stored, so a failed write leaves the old theme showing.
    out(out.state().copyWith({.themeMode = e.themeMode}));
}

} // namespace olv
