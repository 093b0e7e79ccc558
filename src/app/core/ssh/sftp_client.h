#pragma once

#include "core/ssh/channel_stream.h"
#include "core/ssh/sftp_protocol.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QHash>
#include <QSet>

#include <chrono>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

namespace olv {

class SftpRequestGroup;

// An SFTP version 3 client over one channel (the "sftp" subsystem): every
// request has an id, any number may be in flight, responses are matched by id.
class SftpClient : public std::enable_shared_from_this<SftpClient> {
public:
    // One request on its way: done once its response (or an error) arrived.
    struct Pending {
        quint32 id = 0;
        bool done = false;
        // What it asks, for messages: "READ of /x".
        QString what;
        // What its failure is told under: "Cannot read /x".
        QString context;
        SftpResponse response;
        std::exception_ptr error;
        std::coroutine_handle<> waiter;
        qint64 sentAtNs = 0;     // on the client's clock, for the round trip
        quint32 readLength = 0;  // a READ: the bytes asked for
        quint32 writeLength = 0; // a WRITE: the bytes it carries
        qint64 endsAt = 0;       // bytes written to the channel up to its end
        // Goes out whatever becomes of the work it was sent for (a close):
        // abandoning it never takes it back from the channel's queue.
        bool goesOut = false;
    };
    using PendingPtr = std::shared_ptr<Pending>;

    // co_await gives the response of a pending request or throws its error.
    struct Awaiter {
        PendingPtr pending;
        bool await_ready() const noexcept { return pending->done; }
        void await_suspend(std::coroutine_handle<> h) noexcept { pending->waiter = h; }
        SftpResponse await_resume()
        {
            if (pending->error) std::rethrow_exception(pending->error);
            return std::move(pending->response);
        }
    };

    // Request sizes and read-ahead depth. Reads and writes use the preferred
    // size when the server announces "limits@openssh.com" (less when its
    // limits ask for less), and 32 KiB, which every server takes, otherwise.
    // Larger requests halve the server's work per byte: an upload on a 1 ms
    // link ran 1.3 times as fast with 128 KiB as with 32 KiB.
    struct Tuning {
        quint32 preferredReadSize = 128 * 1024;
        quint32 preferredWriteSize = 128 * 1024;
        // Requests of 32 KiB in flight per read stream, at least (fewer of
        // larger ones); more on long links so that a whole receive window
        // is asked for.
        int minReadDepth = 64;
        int maxReadDepth = 4096;
        // The receive window starts at minWindow and grows (twice or, while
        // it alone holds the download back, four times) while the data
        // delivered per second grows with it (see WindowProbe), up to
        // maxWindow.
        int minWindow = 2 * 1024 * 1024;
        int maxWindow = 128 * 1024 * 1024;
        // Bytes of WRITE requests in flight: from minWriteWindow up to
        // maxWriteWindow, a few round trips' worth of what the server
        // acknowledges per second. More than the link needs only piles up in
        // the server's buffers (OpenSSH's sshd then spends more time moving
        // that pile than writing: an upload on loopback ran at a third).
        int minWriteWindow = 256 * 1024;
        int maxWriteWindow = 8 * 1024 * 1024;
        // The first writes of a channel assume this rate (bytes per second)
        // to size the window from the round trip, so that a long link does
        // not start from the smallest window; too large a start is brought
        // down within a few round trips.
        double startWriteRate = 400e6;
        // The window holds this many round trips' worth of data at the rate
        // the server acknowledged lately.
        double writeWindowRoundTrips = 4;
        // A channel's writes count as held back by the server's window for
        // the channel when a round trip at the acknowledged rate carries at
        // least this share of that window. One upload then spreads its
        // writes over more SFTP channels of its connection, up to
        // maxWriteChannels: OpenSSH's sshd grants each channel 2 MiB, which
        // caps one channel at 40 MB/s on a 50 ms round trip.
        double windowBoundShare = 0.5;
        int maxWriteChannels = 4;
        // The receive window grows no further than this many round trips'
        // worth of the rate delivered, once past freeWindow: below it, it
        // grows whenever the rate does (on a busy machine a short link's
        // answers take several times the least round trip measured).
        double readWindowRoundTrips = 4;
        int freeWindow = 8 * 1024 * 1024;
        // A step counts as growth when the rate rose by this factor.
        double growthFactor = 1.15;
        // A request that the server leaves unanswered this long (while it
        // answers nothing else either) fails, and the channel with it.
        std::chrono::milliseconds requestTimeout{60000};
        // One listing fails once it holds more entries than this, or more
        // bytes of names (file names and long names) than this: a server
        // whose listing never ends must not take all memory.
        qint64 maxListingEntries = 1000000;
        qint64 maxListingNameBytes = qint64(512) * 1024 * 1024;
    };
    static Tuning &tuning();
    // WRITE requests one write() keeps in flight at most.
    static constexpr int kMaxWritesInFlight = 256;
    // Bytes of all WRITE requests sent and not answered yet, and how many
    // may be: writers wait for an answer while writeRoom() is false.
    qint64 writeBytesInFlight() const { return m_writeBytesInFlight; }
    int writeWindow() const { return m_writeWindow; }
    bool writeRoom() const { return m_writeBytesInFlight < m_writeWindow; }
    // Whether the server's window for the channel held the writes back in
    // the last measured period (see Tuning::windowBoundShare).
    bool writesWindowBound() const { return m_writesWindowBound; }

    explicit SftpClient(std::shared_ptr<ChannelStream> channel);
    ~SftpClient();
    SftpClient(const SftpClient &) = delete;
    SftpClient &operator=(const SftpClient &) = delete;

    // Sends INIT and waits for the server's VERSION; then asks for the
    // server's limits when it announces them.
    static QCoro::Task<std::shared_ptr<SftpClient>> start(std::shared_ptr<ChannelStream> channel);

    // Whether one file may be written through several channels at once: an
    // OpenSSH server with its own sftp-server, which writes each request
    // with pwrite to a real file. Gateways to object stores (and other
    // servers) may build a file per handle or take writes in order only.
    bool writesMaySpread() const;
    // Another client on a new SFTP channel of the same connection, started.
    // Throws when there can be none or the server refuses it.
    QCoro::Task<std::shared_ptr<SftpClient>> openSibling();

    // Further SFTP channels of this connection that an upload wrote through
    // and left open for the next file (an idle channel costs the server one
    // process and nothing else). A file's writes take one back before they
    // open a channel; a channel no longer open is dropped. At most
    // Tuning::maxWriteChannels - 1 are kept; closing this client closes them.
    std::shared_ptr<SftpClient> takeSpareSibling();
    void keepSpareSibling(std::shared_ptr<SftpClient> sibling);
    int spareSiblings() const { return int(m_spareSiblings.size()); }
    // A lane for writes: a spare sibling, or a new one while fewer than
    // Tuning::maxWriteChannels - 1 are open or opening (however many files
    // are written at once); null when there may be no more. Throws when the
    // server refuses the channel.
    QCoro::Task<std::shared_ptr<SftpClient>> openLane();

    // Fails every waiting request and closes the channel without waiting.
    void close();
    bool isOpen() const;

    // The extensions the server announced in VERSION (name, data).
    const QList<QPair<QByteArray, QByteArray>> &extensions() const { return m_extensions; }
    bool hasExtension(QByteArrayView name) const;
    quint32 readSize() const { return m_readSize; }
    quint32 writeSize() const { return m_writeSize; }
    // Requests a read stream keeps in flight, from the current receive window.
    int readDepth() const;
    int receiveWindow() const { return m_window; }
    // The shortest time from a request to its answer seen lately (the SFTP
    // requests themselves are the probes), 0 before the first answer.
    double roundTripMs() const { return double(m_rttNs) / 1e6; }
    // Requests sent and not yet answered.
    int pendingCount() const { return int(m_pending.size()); }

    // While alive, the requests this client sends belong to the group (see
    // SftpRequestGroup), and so do those that the client's own coroutines
    // started meanwhile send later on (the READDIRs of a listing). Only
    // around the start of requests: nothing may wait while it is alive.
    // With goesOut, the requests are sent also when the group was given up
    // (a close, putting a file back where it was): only the waits for their
    // answers are given up with the group. A null group: the requests are
    // nobody's in particular.
    class GroupScope {
    public:
        GroupScope(SftpClient &client, std::shared_ptr<SftpRequestGroup> group, bool goesOut = false);
        ~GroupScope();
        GroupScope(const GroupScope &) = delete;
        GroupScope &operator=(const GroupScope &) = delete;

    private:
        SftpClient &m_client;
        std::shared_ptr<SftpRequestGroup> m_outer;
        bool m_outerGoesOut;
    };

    // Low level: send a request now, wait for it later (or never).
    quint32 nextId() { return m_nextId++; }
    // How a request is named in messages: what it asks ("READ of /x", for a
    // request left unanswered) and the context of its failure ("Cannot read
    // /x", in front of the server's reason).
    struct Label {
        QString what;
        QString context;
    };
    // operation: the request's name ("READ"); action: its failure's words
    // ("Cannot read"); a second path is the target of a rename.
    static Label label(const char *operation, const char *action, const QString &path, const QString &to = {});
    // A handle is named by the path it was opened for.
    Label handleLabel(const char *operation, const char *action, const QByteArray &handle) const;
    PendingPtr send(quint32 id, QByteArray packet, Label label = {});
    static Awaiter wait(PendingPtr pending) { return Awaiter{std::move(pending)}; }
    PendingPtr sendRead(const QByteArray &handle, quint64 offset, quint32 length);
    PendingPtr sendWrite(const QByteArray &handle, quint64 offset, QByteArrayView data);
    PendingPtr sendClose(const QByteArray &handle);
    // Gives up waiting for a request: it fails now with error, and its
    // answer, when it comes, is dropped; a request still waiting in the
    // channel's queue is taken back and never sent. The client stays usable.
    void abandon(const PendingPtr &pending, std::exception_ptr error);

    // Requests; a STATUS error throws SftpStatusError.
    // permissions: the mode a file created by this open gets (before the
    // server's umask); none leaves it to the server.
    QCoro::Task<QByteArray> open(QString path, quint32 flags, std::optional<quint32> permissions = std::nullopt);
    // The CLOSE goes out also for a group given up (the server must not keep
    // the handle open); only the wait for its answer is the group's.
    QCoro::Task<void> closeHandle(QByteArray handle);
    // Nothing at the end of the file.
    QCoro::Task<std::optional<QByteArray>> read(QByteArray handle, quint64 offset, quint32 length);
    // Splits data into WRITE packets, all sent before waiting.
    QCoro::Task<void> write(QByteArray handle, quint64 offset, QByteArray data);
    QCoro::Task<SftpAttrs> stat(QString path);
    QCoro::Task<SftpAttrs> lstat(QString path);
    QCoro::Task<SftpAttrs> fstat(QByteArray handle);
    QCoro::Task<void> setPermissions(QString path, quint32 permissions);
    // SETSTAT with the access and modification times (seconds since the epoch).
    QCoro::Task<void> setTimes(QString path, quint32 atime, quint32 mtime);
    QCoro::Task<QByteArray> opendir(QString path);
    // Nothing at the end of the listing.
    QCoro::Task<std::optional<QList<SftpName>>> readdir(QByteArray handle);
    // OPENDIR, READDIR until the end, CLOSE. Up to maxInFlight READDIRs are
    // asked at a time (1: strictly one request after the other).
    QCoro::Task<QList<SftpName>> listDirectory(QString path, int maxInFlight = 16);
    QCoro::Task<void> remove(QString path);
    QCoro::Task<void> mkdir(QString path);
    QCoro::Task<void> rmdir(QString path);
    QCoro::Task<void> rename(QString oldPath, QString newPath);
    // "posix-rename@openssh.com": replaces an existing target.
    QCoro::Task<void> posixRename(QString oldPath, QString newPath);
    // "fsync@openssh.com": flushes an open file to disk on the server.
    QCoro::Task<void> fsync(QByteArray handle);
    QCoro::Task<QString> realpath(QString path);
    // The target of a symbolic link, as the link holds it (maybe relative).
    QCoro::Task<QString> readlink(QString path);
    // An extended request; the payload follows the request name.
    QCoro::Task<SftpResponse> extended(QByteArray name, QByteArray payload, Label label = {});

    // Bytes from the channel, in order. Public so that a test can feed the
    // client directly.
    void receive(QByteArrayView bytes);

    // Throws SftpStatusError for a STATUS other than OK, and a protocol error
    // for a response of another type than expected; both under the
    // response's context.
    static void expectStatusOk(const SftpResponse &r);
    static void expectType(const SftpResponse &r, quint8 type);

private:
    void attachChannel();
    // Passes over text ahead of the server's VERSION; false while no VERSION
    // has begun (or when the text was too much: the client is then closed).
    bool skipTextBeforeVersion();
    // Fails every request, closes the channel, and only then resumes the
    // waiters: whatever they do (drop the last reference to this client,
    // among others) finds the client closed and done.
    void failAll(std::exception_ptr error);
    void protocolFailure(const QString &message);
    void complete(const PendingPtr &p);
    void applyWindow(int window);
    // Measurements of every answer: its round trip, and for a READ the bytes
    // it delivered.
    void noteAnswer(const Pending &p, qint64 dataBytes);
    void noteRoundTrip(qint64 ns, qint64 now);
    void noteDelivered(qint64 bytes, qint64 now);
    void noteWritten(qint64 bytes, qint64 now);
    void armWatchdog();
    void checkTimeouts();

    std::shared_ptr<ChannelStream> m_channel;
    SftpPacketDecoder m_decoder;
    QHash<quint32, PendingPtr> m_pending;
    qint64 m_bytesWritten = 0; // to the channel, handed over or queued there
    // Whether a request handed over to the SSH layer waits for its answer
    // (requests still queued in the channel do not count).
    bool awaitsAnswers() const;
    // Requests given up on whose answers are still to come.
    QSet<quint32> m_abandoned;
    PendingPtr m_versionPending;
    quint32 m_nextId = 1;
    bool m_open = true;
    bool m_receiving = false;
    std::exception_ptr m_closeError;
    QList<QPair<QByteArray, QByteArray>> m_extensions;
    // Text the server sent before its VERSION.
    QByteArray m_textBeforeVersion;
    quint32 m_readSize = 32 * 1024;
    quint32 m_writeSize = 32 * 1024;
    int m_window = 0;

    // Round trip: the least of the answers' times, renewed every few seconds
    // so that a changed link is noticed.
    QElapsedTimer m_clock;
    qint64 m_rttNs = 0;
    qint64 m_rttCandidateNs = 0;
    qint64 m_rttPeriodStartNs = 0;
    // Bytes asked for by READs not yet answered.
    qint64 m_readBytesInFlight = 0;
    qint64 m_writeBytesInFlight = 0;
    int m_writeWindow = 0;
    bool m_writesWindowBound = false;

    // The bytes answered per second and the average bytes in flight, over
    // periods of a few round trips (at least 30 ms, to smooth the
    // scheduler's noise on a short link).
    struct RatePeriod {
        qint64 startNs = 0; // 0: the next answer starts a period
        qint64 bytes = 0;
        double inFlightSum = 0;
        qint64 samples = 0;
        struct Figures {
            double rate;
            double averageInFlight;
        };
        // Counts one answer; gives the figures once the period has lasted
        // roundTrips round trips (and 30 ms), and starts the next.
        std::optional<Figures> add(qint64 answered, qint64 inFlight, qint64 now, qint64 rttNs, int roundTrips);
    };
    // The window probe: measures the data delivered per second over periods
    // of a few round trips while the reads fill the window, grows the
    // window while that rate grows (and the window is not yet several round
    // trips' worth of it), and returns to the best window when a step
    // brought nothing. A much changed round trip starts it again.
    struct WindowProbe {
        bool growing = true;
        double bestRate = 0;   // bytes per second
        int misses = 0;        // periods in a row without growth
        int bestWindow = 0;
        qint64 settleUntilNs = 0; // a changed window takes a round trip to act
        RatePeriod period;
        qint64 rttAtRestNs = 0; // round trip when growth stopped
    } m_probe;
    // The write window follows the acknowledged rate (see noteWritten).
    struct WriteControl {
        RatePeriod period;
        qint64 settleUntilNs = 0;
        bool started = false;
        double fastestRate = 0; // lately: it fades a little every period
    } m_writeControl;
    // The least round trip ever seen on this channel: the link itself,
    // without what waits in the server's queues.
    qint64 m_leastRttNs = 0;
    // The path each open handle was opened for.
    QHash<QByteArray, QString> m_handlePaths;
    qint64 m_lastAnswerNs = 0;
    std::unique_ptr<QTimer> m_watchdog;
    // The group that requests sent now belong to, and whether they go out
    // also when it was given up (see GroupScope).
    std::shared_ptr<SftpRequestGroup> m_group;
    bool m_groupGoesOut = false;
    std::vector<std::shared_ptr<SftpClient>> m_spareSiblings;
    // Lanes opened by openLane (spare or in use), and those being opened.
    std::vector<std::weak_ptr<SftpClient>> m_lanes;
    int m_lanesOpening = 0;
};

// The requests sent on behalf of one piece of work (a copy), on whichever
// clients it uses. abandon() gives up at once those still unanswered: their
// waits fail with the error, and their answers, when they come, are dropped
// by request id. Requests sent for the group after that fail at once, unsent
// (those that go out anyway are sent, and their waits fail at once). Used on
// one thread, like the clients.
class SftpRequestGroup {
public:
    void abandon(std::exception_ptr error);
    bool isAbandoned() const { return bool(m_error); }
    std::exception_ptr error() const { return m_error; }

private:
    friend class SftpClient;
    void add(const std::shared_ptr<SftpClient> &client, const SftpClient::PendingPtr &pending);

    struct Entry {
        std::weak_ptr<SftpClient> client;
        std::weak_ptr<SftpClient::Pending> pending;
    };
    std::vector<Entry> m_requests;
    // Answered requests are dropped from the list when it reaches this size.
    std::size_t m_pruneAt = 64;
    std::exception_ptr m_error;
};

} // namespace olv
