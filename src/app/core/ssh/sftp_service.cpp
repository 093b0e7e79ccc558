#include "core/ssh/sftp_service.h"

#include "core/async/detached_task.h"
#include "core/async/worker.h"
#include "core/errors.h"
#include "core/ssh/sftp_client.h"
#include "core/ssh/ssh_client_service.h"
#include "core/util/paths.h"

#include <QCoreApplication>
#include <QHash>

#include <algorithm>
#include <deque>
#include <utility>
#include <vector>

namespace {

// Texts built here reach a person in error messages.
struct SftpServiceText {
    Q_DECLARE_TR_FUNCTIONS(SftpService)
};

} // namespace

namespace olv {

namespace {

bool isDotEntry(const QByteArray &name) { return name == "." || name == ".."; }

// A name a walk can go into: one path component. A server may list "" or a
// name with a slash; joined to the folder, such a name would lead back to the
// folder itself (or elsewhere), and a walk would go round for ever.
bool isWalkable(const QByteArray &name) { return !name.isEmpty() && !isDotEntry(name) && !name.contains('/'); }

// The permissions of a listed entry, file type included. Some servers send
// none in the attributes, only the "ls -l" style long name
// ("drwxr-xr-x 2 user group ..."): then they are read from there.
std::optional<quint32> entryPermissions(const SftpName &n)
{
    if (n.attrs.permissions) return n.attrs.permissions;
    const QByteArray &l = n.longname;
    if (l.size() < 10 || (l.size() > 10 && l[10] != ' ' && l[10] != '+' && l[10] != '.' && l[10] != '@'))
        return std::nullopt;
    quint32 type;
    switch (l[0]) {
    case 'd': type = 0x4000u; break;
    case 'l': type = 0xA000u; break;
    case '-': type = 0x8000u; break;
    default: return std::nullopt;
    }
    quint32 mode = 0;
    for (int i = 0; i < 9; ++i) {
        const char c = l[1 + i];
        const char letter = "rwxrwxrwx"[i];
        const bool exec = i % 3 == 2;
        if (c == letter || (exec && (c == 's' || c == 't'))) mode |= 0400u >> i;
        else if (c != '-' && !(exec && (c == 'S' || c == 'T'))) return std::nullopt;
    }
    return type | mode;
}

bool isDirectoryEntry(const SftpName &n)
{
    const auto p = entryPermissions(n);
    return p && (*p & 0xF000u) == 0x4000u;
}

// Starts one of the client's requests (a coroutine that sends at once) for
// the group; a null group is nobody's in particular.
template <typename Start>
auto startFor(const std::shared_ptr<SftpRequestGroup> &group, SftpClient &client, Start &&start)
{
    SftpClient::GroupScope scope(client, group);
    return start();
}

// The same for a request that goes out also when the group was given up.
template <typename Start>
auto startAnywayFor(const std::shared_ptr<SftpRequestGroup> &group, SftpClient &client, Start &&start)
{
    SftpClient::GroupScope scope(client, group, true);
    return start();
}

SftpAttributes toAttributes(const SftpAttrs &a)
{
    SftpAttributes out;
    out.size = a.size;
    out.uid = a.uid;
    out.gid = a.gid;
    out.permissions = a.permissions;
    out.atime = a.atime;
    out.mtime = a.mtime;
    return out;
}

// Reads one remote file ahead of its reader: up to the client's read depth
// of READ requests stay in flight, and chunks are handed out in file order.
// The window of requests grows from a few as full chunks arrive, so small
// files cost no more than a few requests.
class RemoteReadStream final : public SftpReadStream {
public:
    // Its requests belong to the group, except the close that abort() and
    // the destructor send: that goes out whatever becomes of the reader.
    // It reads from offset on.
    RemoteReadStream(SftpService::ClientProvider provider, QString serverId, QString path,
                     std::shared_ptr<SftpRequestGroup> group, quint64 offset)
        : m_provider(std::move(provider)),
          m_serverId(std::move(serverId)),
          m_path(std::move(path)),
          m_group(std::move(group)),
          m_nextOffset(offset)
    {
    }

    ~RemoteReadStream() override
    {
        // Dropped without reaching the end: release the remote handle.
        if (m_handleOpen && m_client) {
            SftpClient::GroupScope nobodys(*m_client, nullptr);
            m_client->sendClose(m_handle);
        }
    }

    QCoro::Task<std::optional<QByteArray>> next() override
    {
        if (m_state == State::NotStarted) {
            m_state = State::Reading;
            try {
                m_client = co_await m_provider(m_serverId);
                m_handle = co_await startFor(m_group, *m_client,
                                             [&] { return m_client->open(m_path, sftp::OpenRead); });
                m_handleOpen = true;
                // Asked together with the first reads: tells where the file
                // ends, so a short last chunk needs no further request.
                SftpClient::GroupScope scope(*m_client, m_group);
                const quint32 id = m_client->nextId();
                m_sizeRequest = m_client->send(id, SftpPacketWriter(sftp::Fstat, id).string(m_handle).finish(),
                                               m_client->handleLabel("FSTAT", "Cannot read the attributes of", m_handle));
            } catch (...) {
                m_state = State::Failed;
                m_error = std::current_exception();
            }
        }
        if (m_state == State::Failed) std::rethrow_exception(m_error);
        if (m_state == State::Finished) co_return std::optional<QByteArray>{};

        fill();
        while (!m_queue.empty()) {
            const Request req = m_queue.front();
            std::exception_ptr error;
            SftpResponse r;
            try {
                r = co_await SftpClient::wait(req.pending);
            } catch (...) {
                error = std::current_exception();
            }
            if (m_state == State::Failed) std::rethrow_exception(m_error); // aborted meanwhile
            if (m_state != State::Reading) co_return std::optional<QByteArray>{}; // cancelled meanwhile
            m_queue.pop_front();
            if (!error) {
                if (r.type == sftp::Status && r.statusCode == sftp::Eof) break;
                if (r.type == sftp::Data && r.data.size() <= qsizetype(req.length)) {
                    if (r.data.isEmpty()) break; // nothing more will come from here
                    const quint32 got = quint32(r.data.size());
                    if (got < req.length) {
                        const quint64 end = req.offset + got;
                        const bool ends = co_await endsAt(end);
                        if (m_state == State::Failed) std::rethrow_exception(m_error); // aborted meanwhile
                        if (!ends) {
                            // A short read inside the file: ask for the rest again.
                            SftpClient::GroupScope scope(*m_client, m_group);
                            m_queue.push_front(Request{end, req.length - got,
                                                       m_client->sendRead(m_handle, end, req.length - got)});
                        } else {
                            m_atEnd = true;
                        }
                    } else if (m_allowed < m_client->readDepth()) {
                        ++m_allowed;
                    }
                    if (m_atEnd) m_queue.clear();
                    else fill();
                    co_return std::optional<QByteArray>(std::move(r.data));
                }
                try {
                    if (r.type == sftp::Data)
                        throw SftpProtocolError(QStringLiteral("SFTP protocol error: more data than asked for"));
                    SftpClient::expectType(r, sftp::Data);
                } catch (...) {
                    error = std::current_exception();
                }
            }
            // The handle is closed first, then the error passed on.
            m_state = State::Failed;
            m_error = error;
            m_queue.clear();
            co_await closeRemote(true);
            std::rethrow_exception(error);
        }
        m_state = State::Finished;
        m_queue.clear();
        co_await closeRemote(false);
        co_return std::optional<QByteArray>{};
    }

    QCoro::Task<void> cancel() override
    {
        if (m_state == State::Finished || m_state == State::Failed) {
            co_return;
        }
        m_state = State::Finished;
        m_queue.clear();
        co_await closeRemote(true);
    }

    void abort(std::exception_ptr error) override
    {
        if (m_state == State::Finished || m_state == State::Failed) return;
        m_state = State::Failed;
        m_error = error;
        auto queue = std::exchange(m_queue, {});
        const auto client = m_client;
        const auto sizeRequest = m_sizeRequest;
        if (m_handleOpen && client) {
            m_handleOpen = false;
            SftpClient::GroupScope nobodys(*client, nullptr);
            client->sendClose(m_handle);
        }
        // The request next() waits on resumes it with the error, which may
        // end the stream's owner: nothing of this object is touched after.
        if (client) {
            for (const Request &r : queue) client->abandon(r.pending, error);
            if (sizeRequest) client->abandon(sizeRequest, error);
        }
    }

private:
    struct Request {
        quint64 offset;
        quint32 length;
        SftpClient::PendingPtr pending;
    };
    enum class State { NotStarted, Reading, Finished, Failed };

    void fill()
    {
        if (m_atEnd) return;
        const quint32 size = m_client->readSize();
        // The client's depth follows its receive window, which may shrink.
        const int allowed = std::min(m_allowed, m_client->readDepth());
        SftpClient::GroupScope scope(*m_client, m_group);
        while (int(m_queue.size()) < allowed) {
            m_queue.push_back(Request{m_nextOffset, size, m_client->sendRead(m_handle, m_nextOffset, size)});
            m_nextOffset += size;
        }
    }

    // Whether the file ends at this offset, by the size taken at open.
    QCoro::Task<bool> endsAt(quint64 offset)
    {
        if (m_sizeRequest) {
            // Kept while waited for, so that abort() can give it up.
            auto request = m_sizeRequest;
            try {
                const SftpResponse r = co_await SftpClient::wait(request);
                if (r.type == sftp::Attrs) m_knownSize = r.attrs.size;
            } catch (...) {
                // Without a size every short read is asked again.
            }
            m_sizeRequest = nullptr;
        }
        co_return m_knownSize && offset >= *m_knownSize;
    }

    // Closes the remote handle; waits for the answer when asked to (cancel,
    // error), ignoring a failure there: the stream's own outcome counts.
    QCoro::Task<void> closeRemote(bool waitForIt)
    {
        if (!m_handleOpen) co_return;
        m_handleOpen = false;
        SftpClient::PendingPtr p;
        {
            SftpClient::GroupScope goesOut(*m_client, m_group, true);
            p = m_client->sendClose(m_handle);
        }
        if (!waitForIt) co_return;
        try {
            co_await SftpClient::wait(p);
        } catch (...) {
        }
    }

    SftpService::ClientProvider m_provider;
    QString m_serverId;
    QString m_path;
    std::shared_ptr<SftpRequestGroup> m_group;
    State m_state = State::NotStarted;
    std::exception_ptr m_error;
    std::shared_ptr<SftpClient> m_client;
    QByteArray m_handle;
    bool m_handleOpen = false;
    SftpClient::PendingPtr m_sizeRequest;
    std::optional<quint64> m_knownSize;
    std::deque<Request> m_queue;
    quint64 m_nextOffset = 0;
    int m_allowed = 4;
    bool m_atEnd = false;
};

// Where a file is written: its main channel and, on long links, further SFTP
// channels of the same connection with the same file open (see widen()).
struct WriteLane {
    std::shared_ptr<SftpClient> client;
    QByteArray handle;
};

// Further lanes being opened for a write handle; outlives the handle, so
// that a lane that opens after the handle ended is closed again.
struct WidenState {
    bool ended = false;
    int opening = 0;
    bool refused = false; // no more lanes for this file
    std::vector<WriteLane> opened;
};

// Opens the file once more, for writing only, on a new SFTP channel of the
// main client's connection. Without CREATE, a lane can never bring back a
// file removed meanwhile (a cancelled copy's temporary file).
DetachedTask widen(std::shared_ptr<SftpClient> main, QString path, std::shared_ptr<WidenState> state)
{
    // A channel an earlier file wrote through is taken first: it is open and
    // started already, so the lane costs one OPEN.
    std::shared_ptr<SftpClient> sibling;
    bool holdsFile = false;
    try {
        // (Null: the connection's lanes are all taken by other files.)
        sibling = co_await main->openLane();
        if (sibling && !state->ended && sibling->writeSize() >= main->writeSize()) {
            QByteArray handle = co_await sibling->open(path, sftp::OpenWrite);
            holdsFile = true;
            if (!state->ended) {
                state->opened.push_back({std::move(sibling), std::move(handle)});
                --state->opening;
                co_return;
            }
        }
    } catch (...) {
        // The server allows no more channels, or this file opened once only
        // (a server that locks open files): one channel carries it all.
        state->refused = true;
    }
    // Closing the channel ends the server's process for it, and so its
    // handle to the file; a channel that holds no file waits for the next.
    if (sibling) {
        if (holdsFile) sibling->close();
        else main->keepSpareSibling(std::move(sibling));
    }
    if (!state->ended) state->refused = true;
    --state->opening;
}

class RemoteWriteHandle final : public SftpWriteHandle {
public:
    // Unacknowledged bytes writeAhead allows (several WRITEs stay in flight
    // while the next data is read; memory stays bounded), and with more
    // than one lane, this much per lane when that is more.
    static constexpr qint64 kAheadLimit = 8 * 1024 * 1024;
    static constexpr qint64 kAheadPerLane = 3 * 1024 * 1024;

    // Its requests belong to the group, except what abort() and the
    // destructor send: that goes out whatever becomes of the writer.
    RemoteWriteHandle(std::shared_ptr<SftpClient> client, QByteArray handle, QString path,
                      std::shared_ptr<SftpRequestGroup> group)
        : m_lanes{{std::move(client), std::move(handle)}},
          m_path(std::move(path)),
          m_widen(std::make_shared<WidenState>()),
          m_group(std::move(group))
    {
    }
    ~RemoteWriteHandle() override
    {
        m_widen->ended = true;
        if (!m_closed) {
            SftpClient::GroupScope nobodys(*main().client, nullptr);
            main().client->sendClose(main().handle);
        }
        closeSiblings();
    }

    QCoro::Task<void> write(quint64 offset, const QByteArray &data) override
    {
        if (m_closed) throw StateError(SftpServiceText::tr("Write to a closed remote file"));
        SftpClient &client = *main().client;
        co_await startFor(m_group, client, [&] { return client.write(main().handle, offset, data); });
    }

    QCoro::Task<void> writeAhead(quint64 offset, const QByteArray &data) override
    {
        if (m_closed) throw StateError(SftpServiceText::tr("Write to a closed remote file"));
        if (m_error) std::rethrow_exception(m_error);
        const qsizetype step = std::max<quint32>(1, main().client->writeSize());
        for (qsizetype pos = 0; pos < data.size(); pos += step) {
            takeOpenedLanes();
            const qsizetype n = std::min(step, data.size() - pos);
            m_end = std::max(m_end, offset + quint64(pos + n));
            const WriteLane &lane = m_lanes[laneWithRoom()];
            SftpClient::PendingPtr sent;
            {
                SftpClient::GroupScope scope(*lane.client, m_group);
                sent = lane.client->sendWrite(lane.handle, offset + quint64(pos), QByteArrayView(data).sliced(pos, n));
            }
            m_inFlight.push_back({std::move(sent), lane.client, n});
            m_inFlightBytes += n;
            // Packets are built one at a time; between them the acknowledged
            // ones are collected, so no more than the limit waits unanswered.
            while (!m_inFlight.empty()
                   && (m_inFlightBytes > aheadLimit() || int(m_inFlight.size()) > SftpClient::kMaxWritesInFlight
                       || !anyRoom()))
                co_await collectOne();
        }
        while (!m_inFlight.empty() && m_inFlight.front().pending->done) co_await collectOne();
        maybeWiden();
    }

    QCoro::Task<void> flush() override
    {
        while (!m_inFlight.empty()) co_await collectOne();
        if (m_error) std::rethrow_exception(m_error);
    }

    QCoro::Task<void> close() override
    {
        if (m_closed) co_return;
        co_await flush();
        m_closed = true;
        m_widen->ended = true;
        // Every lane's handle is closed, and the answer waited for, before
        // the file counts as written: the data of each lane is then in the
        // file for whatever comes next (a rename over the original).
        const auto lanes = m_lanes;
        std::exception_ptr failure;
        std::vector<std::shared_ptr<SftpClient>> closed;
        for (std::size_t i = 1; i < lanes.size(); ++i) {
            try {
                SftpClient &lane = *lanes[i].client;
                co_await startFor(m_group, lane, [&] { return lane.closeHandle(lanes[i].handle); });
                closed.push_back(lanes[i].client);
            } catch (...) {
                if (!failure) failure = std::current_exception();
            }
        }
        // The lanes whose file closed cleanly stay open for the next file of
        // the connection; the others close.
        for (const auto &lane : closed) main().client->keepSpareSibling(lane);
        for (std::size_t i = 1; i < lanes.size(); ++i)
            if (std::find(closed.begin(), closed.end(), lanes[i].client) == closed.end()) lanes[i].client->close();
        m_lanes.resize(1);
        for (const WriteLane &lane : std::exchange(m_widen->opened, {})) lane.client->close();
        SftpClient &client = *main().client;
        co_await startFor(m_group, client, [&] { return client.closeHandle(main().handle); });
        if (failure) std::rethrow_exception(failure);
        if (m_mostLanes > 1) {
            // Each lane's writes were acknowledged; that the file holds them
            // all is checked once more, as a file written in several places
            // at once is not what every storage behind a server expects.
            std::optional<quint64> size;
            try {
                size = (co_await startFor(m_group, client, [&] { return client.stat(m_path); })).size;
            } catch (const SftpStatusError &) {
                // Nothing to compare with; the writes themselves succeeded.
            }
            if (size && *size != m_end)
                throw AppError(SftpServiceText::tr("The server kept %1 of the %2 bytes written to %3")
                                   .arg(*size)
                                   .arg(m_end)
                                   .arg(m_path));
        }
    }

    void abort(std::exception_ptr error, const QString &removePath) override
    {
        if (!m_error) m_error = error;
        m_widen->ended = true;
        auto inFlight = std::exchange(m_inFlight, {});
        m_inFlightBytes = 0;
        const auto client = main().client;
        {
            SftpClient::GroupScope nobodys(*client, nullptr);
            if (!m_closed) {
                m_closed = true;
                client->sendClose(main().handle);
            }
            if (!removePath.isEmpty()) {
                const quint32 id = client->nextId();
                client->send(id, SftpPacketWriter(sftp::Remove, id).string(sftp::encodeName(removePath)).finish(),
                             SftpClient::label("REMOVE", "Cannot delete", removePath));
            }
        }
        // The further lanes' channels close with their writes still queued
        // (a CLOSE sent there would be dropped with them): their servers'
        // processes end, and with them their handles. What they still write
        // goes to the file only if it was not removed.
        auto siblings = std::exchange(m_lanes, {m_lanes.front()});
        for (WriteLane &lane : std::exchange(m_widen->opened, {})) siblings.push_back(std::move(lane));
        // A resumed writer may end this handle's owner: nothing of this
        // object is touched after the first abandon.
        for (const auto &w : inFlight) w.client->abandon(w.pending, error);
        for (std::size_t i = 1; i < siblings.size(); ++i) siblings[i].client->close();
    }

    int channels() const override { return m_mostLanes; }

private:
    struct Write {
        SftpClient::PendingPtr pending;
        std::shared_ptr<SftpClient> client;
        qint64 bytes;
    };

    const WriteLane &main() const { return m_lanes.front(); }

    qint64 aheadLimit() const { return std::max(kAheadLimit, kAheadPerLane * qint64(m_lanes.size())); }

    bool anyRoom() const
    {
        return std::any_of(m_lanes.begin(), m_lanes.end(), [](const WriteLane &l) { return l.client->writeRoom(); });
    }

    // The lane with room and the fewest bytes unacknowledged (the main lane
    // when none has room: the caller then waits for answers).
    std::size_t laneWithRoom() const
    {
        std::size_t best = 0;
        for (std::size_t i = 1; i < m_lanes.size(); ++i) {
            const SftpClient &c = *m_lanes[i].client;
            const SftpClient &b = *m_lanes[best].client;
            if (c.writeRoom() && (!b.writeRoom() || c.writeBytesInFlight() < b.writeBytesInFlight())) best = i;
        }
        return best;
    }

    void takeOpenedLanes()
    {
        if (m_widen->opened.empty()) return;
        for (WriteLane &lane : m_widen->opened) m_lanes.push_back(std::move(lane));
        m_widen->opened.clear();
        m_mostLanes = std::max(m_mostLanes, int(m_lanes.size()));
    }

    // Opens the further lanes when the writes wait for the server's window
    // of the channel rather than for the server itself: all at once, since
    // each takes several round trips to open (one at a time, a 256 MiB
    // upload on a 50 ms round trip had four lanes for only its last third).
    // They open on their own; writing goes on meanwhile.
    void maybeWiden()
    {
        takeOpenedLanes();
        const WidenState &w = *m_widen;
        if (w.ended || w.opening > 0 || w.refused || m_closed) return;
        const int more = SftpClient::tuning().maxWriteChannels - int(m_lanes.size());
        if (more <= 0 || !main().client->writesMaySpread()) return;
        if (!std::all_of(m_lanes.begin(), m_lanes.end(),
                         [](const WriteLane &l) { return l.client->writesWindowBound(); }))
            return;
        for (int i = 0; i < more; ++i) {
            ++m_widen->opening;
            widen(main().client, m_path, m_widen);
        }
    }

    // Closes the further lanes' channels, also of lanes opened and not yet
    // written through.
    void closeSiblings()
    {
        for (std::size_t i = 1; i < m_lanes.size(); ++i) m_lanes[i].client->close();
        m_lanes.resize(1);
        for (const WriteLane &lane : std::exchange(m_widen->opened, {})) lane.client->close();
    }

    // Waits for the oldest write; keeps its error for the next call.
    QCoro::Task<void> collectOne()
    {
        const Write w = m_inFlight.front();
        std::exception_ptr error;
        try {
            SftpClient::expectStatusOk(co_await SftpClient::wait(w.pending));
        } catch (...) {
            error = std::current_exception();
        }
        if (!m_inFlight.empty() && m_inFlight.front().pending == w.pending) {
            m_inFlight.pop_front();
            m_inFlightBytes -= w.bytes;
        }
        if (error) {
            if (!m_error) m_error = error;
            std::rethrow_exception(m_error);
        }
    }

    // The main lane (opened with the file) first; never empty.
    std::vector<WriteLane> m_lanes;
    QString m_path;
    std::shared_ptr<WidenState> m_widen;
    std::shared_ptr<SftpRequestGroup> m_group;
    int m_mostLanes = 1;
    quint64 m_end = 0; // the end of the furthest write
    bool m_closed = false;
    std::deque<Write> m_inFlight;
    qint64 m_inFlightBytes = 0;
    std::exception_ptr m_error;
};

} // namespace

SftpService::SftpService(SshClientService *ssh)
    : m_ssh(ssh), m_provider([ssh](QString serverId) { return ssh->getSftpClient(std::move(serverId)); })
{
}

SftpService::SftpService(ClientProvider provider, std::shared_ptr<SftpRequestGroup> requests)
    : m_provider(std::move(provider)), m_group(std::move(requests))
{
}

std::unique_ptr<SftpService> SftpService::withRequests(std::shared_ptr<SftpRequestGroup> requests) const
{
    auto service = std::make_unique<SftpService>(m_provider, std::move(requests));
    service->m_ssh = m_ssh;
    service->m_posixRenameSeen = m_posixRenameSeen;
    return service;
}

QCoro::Task<std::shared_ptr<SftpClient>> SftpService::client(QString serverId)
{
    auto c = co_await m_provider(serverId);
    m_posixRenameSeen.insert(serverId, c->hasExtension("posix-rename@openssh.com"));
    co_return c;
}

QCoro::Task<QList<SftpFileModel>> SftpService::listDirectory(QString serverId, QString path, LinkTargets links)
{
    auto c = co_await client(serverId);
    QList<SftpName> names = co_await startFor(m_group, *c, [&] { return c->listDirectory(path); });
    // Turning a long listing into entries and sorting it takes a while (a
    // tenth of a second for 100 000 names): the worker does it, and the
    // window keeps painting meanwhile.
    auto job = onWorker([names = std::move(names), path]() mutable {
        return sortedEntries(std::exchange(names, {}), path);
    });
    QList<SftpFileModel> files = co_await std::move(job);
    if (links != LinkTargets::resolve) co_return files;

    // One STAT per link, all sent before the first answer is awaited: a link
    // whose target is a folder is listed as a folder (opened through its own
    // path); a link to a file or a dangling one stays a file.
    std::vector<std::pair<qsizetype, QCoro::Task<SftpAttrs>>> targets;
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (!files[i].isSymlink) continue;
        const QString linkPath = files[i].path;
        targets.emplace_back(i, startFor(m_group, *c, [&] { return c->stat(linkPath); }));
    }
    bool becameFolders = false;
    std::exception_ptr failure;
    for (auto &[i, target] : targets) {
        try {
            const SftpAttrs a = co_await std::move(target);
            if (a.permissions && (*a.permissions & 0xF000u) == 0x4000u) {
                files[i].isDirectory = true;
                files[i].size = 0;
                becameFolders = true;
            }
        } catch (const SftpStatusError &) {
            // Dangling, or a target this user may not look at.
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
    if (!becameFolders) co_return files;
    // Links to folders join the folders.
    auto resort = onWorker([files = std::move(files)]() mutable { return sortEntries(std::exchange(files, {})); });
    co_return co_await std::move(resort);
}

QList<SftpFileModel> SftpService::sortedEntries(QList<SftpName> names, const QString &path)
{
    QList<SftpFileModel> files;
    files.reserve(names.size());
    // Most entries of a folder share a handful of permission sets: one text
    // each, shared by all its entries.
    QHash<quint32, QString> permissionTexts;
    for (const SftpName &n : std::as_const(names)) {
        // "", "." and ".." or a name with a slash name no entry of this
        // folder: joined to it, they would lead to the folder itself or
        // elsewhere.
        if (!isWalkable(n.filename)) continue;
        SftpFileModel f;
        f.name = sftp::decodeName(n.filename);
        f.path = paths::join(path, f.name);
        f.size = n.attrs.size ? qint64(std::min<quint64>(*n.attrs.size, quint64(INT64_MAX))) : 0;
        if (n.attrs.mtime) f.modified = QDateTime::fromSecsSinceEpoch(qint64(*n.attrs.mtime));
        const std::optional<quint32> permissions = entryPermissions(n);
        f.isDirectory = isDirectoryEntry(n);
        f.isSymlink = permissions && (*permissions & 0xF000u) == 0xA000u;
        const quint32 bits = permissions.value_or(0) & 0777u;
        auto text = permissionTexts.constFind(bits);
        if (text == permissionTexts.constEnd()) text = permissionTexts.insert(bits, _formatPermissions(bits));
        f.permissions = *text;
        const QList<QByteArray> longFields = n.longname.simplified().split(' ');
        if (longFields.size() >= 8) {
            f.owner = QString::fromUtf8(longFields.at(2));
            f.group = QString::fromUtf8(longFields.at(3));
        } else {
            if (n.attrs.uid) f.owner = QString::number(*n.attrs.uid);
            if (n.attrs.gid) f.group = QString::number(*n.attrs.gid);
        }
        files.append(std::move(f));
    }
    names = {};
    return sortEntries(std::move(files));
}

QList<SftpFileModel> SftpService::sortEntries(QList<SftpFileModel> files)
{
    // Folders first, then by lower-cased name; names equal but for case in
    // the order of their bytes, so the same folder always lists the same way.
    struct Key {
        QString lower;
        qsizetype index;
    };
    std::vector<Key> keys;
    keys.reserve(size_t(files.size()));
    for (qsizetype i = 0; i < files.size(); ++i) keys.push_back({files[i].name.toLower(), i});
    std::sort(keys.begin(), keys.end(), [&](const Key &a, const Key &b) {
        const SftpFileModel &fa = files[a.index], &fb = files[b.index];
        if (fa.isDirectory != fb.isDirectory) return fa.isDirectory;
        if (const int c = QString::compare(a.lower, b.lower); c != 0) return c < 0;
        return fa.name < fb.name;
    });
    QList<SftpFileModel> sorted;
    sorted.reserve(files.size());
    for (const Key &k : keys) sorted.append(std::move(files[k.index]));
    return sorted;
}

QCoro::Task<QList<SftpService::ListEntry>> SftpService::listEntries(QString serverId, QString path, int maxInFlight)
{
    auto c = co_await client(serverId);
    const QList<SftpName> names = co_await startFor(m_group, *c, [&] { return c->listDirectory(path, maxInFlight); });
    QList<ListEntry> entries;
    entries.reserve(names.size());
    for (const SftpName &n : names) {
        if (!isWalkable(n.filename)) continue;
        ListEntry e;
        e.name = sftp::decodeName(n.filename);
        e.size = n.attrs.size ? qint64(std::min<quint64>(*n.attrs.size, quint64(INT64_MAX))) : 0;
        e.mtime = n.attrs.mtime;
        e.permissions = entryPermissions(n);
        e.isDirectory = e.permissions && (*e.permissions & 0xF000u) == 0x4000u;
        e.isLink = e.permissions && (*e.permissions & 0xF000u) == 0xA000u;
        entries.append(std::move(e));
    }
    co_return entries;
}

QCoro::Task<SftpAttributes> SftpService::stat(QString serverId, QString path)
{
    auto c = co_await client(serverId);
    co_return toAttributes(co_await startFor(m_group, *c, [&] { return c->stat(path); }));
}

QCoro::Task<QString> SftpService::realPath(QString serverId, QString path)
{
    auto c = co_await client(serverId);
    co_return co_await startFor(m_group, *c, [&] { return c->realpath(path); });
}

QCoro::Task<SftpAttributes> SftpService::lstat(QString serverId, QString path)
{
    auto c = co_await client(serverId);
    co_return toAttributes(co_await startFor(m_group, *c, [&] { return c->lstat(path); }));
}

QCoro::Task<QString> SftpService::readLink(QString serverId, QString path)
{
    auto c = co_await client(serverId);
    co_return co_await startFor(m_group, *c, [&] { return c->readlink(path); });
}

QCoro::Task<QByteArray> SftpService::readRange(QString serverId, QString path, quint64 offset, quint32 length)
{
    auto c = co_await client(serverId);
    const QByteArray handle = co_await startFor(m_group, *c, [&] { return c->open(path, sftp::OpenRead); });
    QByteArray out;
    std::exception_ptr failure;
    try {
        // A server may answer a READ with fewer bytes than asked: ask again
        // for the rest until the end of the file.
        while (quint32(out.size()) < length) {
            const quint32 ask = std::min<quint32>(length - quint32(out.size()), c->readSize());
            const quint64 at = offset + quint64(out.size());
            const auto got = co_await startFor(m_group, *c, [&] { return c->read(handle, at, ask); });
            if (!got || got->isEmpty()) break;
            out += *got;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        // The close goes out also for a group given up.
        co_await startAnywayFor(m_group, *c, [&] { return c->closeHandle(handle); });
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
    co_return out;
}

QCoro::Task<void> SftpService::createDirectory(QString serverId, QString path)
{
    auto c = co_await client(serverId);
    co_await startFor(m_group, *c, [&] { return c->mkdir(path); });
}

QCoro::Task<void> SftpService::removeFile(QString serverId, QString path)
{
    auto c = co_await client(serverId);
    co_await startFor(m_group, *c, [&] { return c->remove(path); });
}

QCoro::Task<void> SftpService::removeFileAnyway(QString serverId, QString path)
{
    auto c = co_await client(serverId);
    co_await startAnywayFor(m_group, *c, [&] { return c->remove(path); });
}

QCoro::Task<void> SftpService::removeDirectory(QString serverId, QString path)
{
    auto c = co_await client(serverId);
    co_await _removeRecursive(c, path);
}

// The recursive walks send one request at a time, listings included.
QCoro::Task<void> SftpService::_removeRecursive(std::shared_ptr<SftpClient> client, QString path)
{
    const QList<SftpName> names = co_await startFor(m_group, *client, [&] { return client->listDirectory(path, 1); });
    for (const SftpName &n : names) {
        if (!isWalkable(n.filename)) continue;
        const QString child = paths::join(path, sftp::decodeName(n.filename));
        if (isDirectoryEntry(n)) co_await _removeRecursive(client, child);
        else co_await startFor(m_group, *client, [&] { return client->remove(child); });
    }
    co_await startFor(m_group, *client, [&] { return client->rmdir(path); });
}

QCoro::Task<void> SftpService::rename(QString serverId, QString oldPath, QString newPath)
{
    auto c = co_await client(serverId);
    // Some servers replace an existing target on a plain RENAME (those that
    // map it onto POSIX rename(2)); this rename never does. A name that
    // differs only in case may be the entry itself (a server that ignores
    // case): that rename is left to the server.
    if (oldPath.compare(newPath, Qt::CaseInsensitive) != 0) {
        bool exists = false;
        try {
            co_await startFor(m_group, *c, [&] { return c->lstat(newPath); });
            exists = true;
        } catch (const SftpStatusError &) {
            // Nothing there, or nothing that can be looked at: the server decides.
        }
        if (exists)
            throw SftpStatusError(sftp::FileAlreadyExists, {},
                                  SftpClient::label("RENAME", "Cannot rename", oldPath, newPath).context);
    }
    co_await startFor(m_group, *c, [&] { return c->rename(oldPath, newPath); });
}

QCoro::Task<void> SftpService::putBack(QString serverId, QString movedPath, QString originalPath)
{
    auto c = co_await client(serverId);
    co_await startAnywayFor(m_group, *c, [&] { return c->rename(movedPath, originalPath); });
}

QCoro::Task<void> SftpService::posixRename(QString serverId, QString oldPath, QString newPath)
{
    auto c = co_await client(serverId);
    if (!c->hasExtension("posix-rename@openssh.com"))
        throw StateError(SftpServiceText::tr("The server does not offer a replacing rename"));
    co_await startFor(m_group, *c, [&] { return c->posixRename(oldPath, newPath); });
}

bool SftpService::supportsPosixRename(QString serverId) const
{
    return (!m_ssh || m_ssh->hasSession(serverId)) && m_posixRenameSeen.value(serverId, false);
}

QCoro::Task<void> SftpService::setPermissions(QString serverId, QString path, quint32 permissions)
{
    auto c = co_await client(serverId);
    co_await startFor(m_group, *c, [&] { return c->setPermissions(path, permissions); });
}

QCoro::Task<void> SftpService::setModificationTime(QString serverId, QString path, qint64 mtime)
{
    auto c = co_await client(serverId);
    const quint32 t = quint32(std::clamp<qint64>(mtime, 0, 0xFFFFFFFFll));
    co_await startFor(m_group, *c, [&] { return c->setTimes(path, t, t); });
}

std::unique_ptr<SftpReadStream> SftpService::openRead(QString serverId, QString path, quint64 offset)
{
    return std::make_unique<RemoteReadStream>(m_provider, std::move(serverId), std::move(path), m_group, offset);
}

QCoro::Task<std::unique_ptr<SftpWriteHandle>> SftpService::openWrite(QString serverId, QString path,
                                                                    SftpWriteOptions options)
{
    auto c = co_await client(serverId);
    const quint32 flags = sftp::OpenCreate | sftp::OpenWrite | (options.keepContent ? 0u : quint32(sftp::OpenTruncate));
    QByteArray handle = co_await startFor(m_group, *c, [&] { return c->open(path, flags, options.createMode); });
    co_return std::unique_ptr<SftpWriteHandle>(
        std::make_unique<RemoteWriteHandle>(c, std::move(handle), path, m_group));
}

QCoro::Task<qint64> SftpService::getDirectorySize(QString serverId, QString path)
{
    auto c = co_await client(serverId);
    co_return (co_await _calculateSizeRecursive(c, path)).bytes;
}

QCoro::Task<SftpService::DirectoryTotals> SftpService::getDirectoryTotals(QString serverId, QString path)
{
    auto c = co_await client(serverId);
    co_return co_await _calculateSizeRecursive(c, path);
}

QCoro::Task<SftpService::DirectoryTotals> SftpService::_calculateSizeRecursive(std::shared_ptr<SftpClient> client,
                                                                             QString path)
{
    const QList<SftpName> names = co_await startFor(m_group, *client, [&] { return client->listDirectory(path, 1); });
    DirectoryTotals total;
    for (const SftpName &n : names) {
        if (!isWalkable(n.filename)) continue;
        if (isDirectoryEntry(n)) {
            const DirectoryTotals below = co_await _calculateSizeRecursive(client, paths::join(path, sftp::decodeName(n.filename)));
            total.bytes += below.bytes;
            total.files += below.files;
        } else {
            total.bytes += qint64(n.attrs.size.value_or(0));
            ++total.files;
        }
    }
    co_return total;
}

QString SftpService::_formatPermissions(quint32 bits)
{
    static const char letters[] = "rwxrwxrwx";
    QString out(9, QLatin1Char('-'));
    for (int i = 0; i < 9; ++i)
        if (bits & (256u >> i)) out[i] = QLatin1Char(letters[i]);
    return out;
}

} // namespace olv
