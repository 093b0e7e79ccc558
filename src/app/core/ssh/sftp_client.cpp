#include "core/ssh/sftp_client.h"

#include <QCoreApplication>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <deque>

namespace {

// Texts built here reach a person in error messages.
struct SftpClientText {
    Q_DECLARE_TR_FUNCTIONS(SftpClient)
};

} // namespace

namespace olv {

namespace {

constexpr quint32 kProtocolVersion = 3;
// The request size every server takes, and the least limit that is believed.
constexpr quint32 kDefaultRequestSize = 32 * 1024;
constexpr quint64 kMinUsableLimit = 1024;

QString closedText() { return SftpClientText::tr("SFTP session closed"); }

std::exception_ptr closedError() { return std::make_exception_ptr(SshError(closedText())); }

// The exact bytes of the path, also for names that are not UTF-8.
QByteArray pathBytes(const QString &path) { return sftp::encodeName(path); }

// A string field on its own: length, then the bytes.
QByteArray be32String(const QByteArray &s)
{
    QByteArray out(4, Qt::Uninitialized);
    qToBigEndian(quint32(s.size()), out.data());
    return out + s;
}

} // namespace

SftpClient::Tuning &SftpClient::tuning()
{
    static Tuning t;
    return t;
}

SftpClient::SftpClient(std::shared_ptr<ChannelStream> channel)
    : m_channel(std::move(channel)),
      m_readSize(tuning().preferredReadSize),
      m_writeSize(tuning().preferredWriteSize)
{
    // Without the server's limits, larger packets may make a server drop
    // the connection.
    m_readSize = std::min<quint32>(m_readSize, 32 * 1024);
    m_writeSize = std::min<quint32>(m_writeSize, 32 * 1024);
    m_clock.start();
    attachChannel();
}

SftpClient::~SftpClient()
{
    m_watchdog.reset();
    if (m_channel) {
        m_channel->onData = nullptr;
        m_channel->onClosed = nullptr;
        m_channel->onWritable = nullptr;
        m_channel->awaitingReplies = nullptr;
    }
    // Nobody can be waiting on a destroyed client's requests any more (each
    // waiter holds its own reference to its request), but they fail so that
    // a later wait does not hang; the channel is closed with them.
    if (m_open) failAll(closedError());
}

SftpClient::GroupScope::GroupScope(SftpClient &client, std::shared_ptr<SftpRequestGroup> group, bool goesOut)
    : m_client(client),
      m_outer(std::exchange(client.m_group, std::move(group))),
      m_outerGoesOut(std::exchange(client.m_groupGoesOut, goesOut))
{
}

SftpClient::GroupScope::~GroupScope()
{
    m_client.m_group = std::move(m_outer);
    m_client.m_groupGoesOut = m_outerGoesOut;
}

void SftpRequestGroup::add(const std::shared_ptr<SftpClient> &client, const SftpClient::PendingPtr &pending)
{
    if (m_requests.size() >= m_pruneAt) {
        std::erase_if(m_requests, [](const Entry &e) {
            const auto p = e.pending.lock();
            return !p || p->done || e.client.expired();
        });
        m_pruneAt = std::max<std::size_t>(64, 2 * m_requests.size());
    }
    m_requests.push_back(Entry{client, pending});
}

void SftpRequestGroup::abandon(std::exception_ptr error)
{
    if (!m_error) m_error = error;
    // Each abandoned request resumes its waiter, which may send more for
    // the group (not sent now, unless it goes out anyway) or end the work
    // that owns the group: the list is taken first, and the caller keeps
    // the group alive meanwhile.
    const auto requests = std::exchange(m_requests, {});
    for (const Entry &e : requests) {
        const auto client = e.client.lock();
        const auto pending = e.pending.lock();
        if (client && pending && !pending->done) client->abandon(pending, m_error);
    }
}

void SftpClient::attachChannel()
{
    if (!m_channel) {
        m_open = false;
        return;
    }
    m_channel->onData = [this](QByteArrayView data) { receive(data); };
    m_channel->awaitingReplies = [this]() { return awaitsAnswers(); };
    // The channel calls this through a copy of the function: the client may
    // end inside it (see failAll).
    m_channel->onClosed = [this](const QString &error) {
        if (!m_open) return;
        const QString text = error.isEmpty() ? SftpClientText::tr("SFTP channel closed") : error;
        if (m_channel && m_channel->connectionLost())
            failAll(std::make_exception_ptr(ConnectionLostError(text)));
        else
            failAll(std::make_exception_ptr(SshError(text)));
    };
}

QCoro::Task<std::shared_ptr<SftpClient>> SftpClient::start(std::shared_ptr<ChannelStream> channel)
{
    auto client = std::make_shared<SftpClient>(std::move(channel));
    if (!client->m_open || !client->m_channel->isOpen()) {
        client->close();
        throw SshError(SftpClientText::tr("SFTP channel is not open"));
    }
    client->m_versionPending = std::make_shared<Pending>();
    client->m_versionPending->what = QStringLiteral("INIT");
    client->m_versionPending->sentAtNs = client->m_lastAnswerNs = client->m_clock.nsecsElapsed();
    client->armWatchdog();
    const QByteArray init = SftpPacketWriter::init(kProtocolVersion).finish();
    client->m_bytesWritten += init.size();
    client->m_channel->write(init);
    const SftpResponse version = co_await wait(client->m_versionPending);
    if (version.id != kProtocolVersion) {
        client->close();
        throw SftpProtocolError(QStringLiteral("SFTP protocol error: the server speaks version %1, not 3").arg(version.id));
    }
    client->m_extensions = version.extensions;

    if (client->hasExtension("limits@openssh.com")) {
        const SftpResponse limits = co_await client->extended("limits@openssh.com", {});
        if (limits.type == sftp::ExtendedReply && limits.data.size() >= 32) {
            const char *d = limits.data.constData();
            const quint64 maxPacket = qFromBigEndian<quint64>(d);
            const quint64 maxRead = qFromBigEndian<quint64>(d + 8);
            const quint64 maxWrite = qFromBigEndian<quint64>(d + 16);
            client->m_readSize = tuning().preferredReadSize;
            client->m_writeSize = tuning().preferredWriteSize;
            // Limits below kMinUsableLimit are taken for a server's mistake:
            // obeyed, a write length of 1 would turn each chunk into
            // millions of packets. The 32 KiB every server takes is used.
            const auto usable = [](quint64 limit) { return limit >= kMinUsableLimit; };
            if (!usable(maxRead)) client->m_readSize = std::min<quint32>(client->m_readSize, kDefaultRequestSize);
            else client->m_readSize = quint32(std::min<quint64>(client->m_readSize, maxRead));
            if (!usable(maxWrite)) client->m_writeSize = std::min<quint32>(client->m_writeSize, kDefaultRequestSize);
            else client->m_writeSize = quint32(std::min<quint64>(client->m_writeSize, maxWrite));
            // A WRITE packet carries its header and the handle too.
            if (maxPacket >= kDefaultRequestSize + 1024)
                client->m_writeSize = quint32(std::min<quint64>(client->m_writeSize, maxPacket - 1024));
        }
    }
    client->applyWindow(tuning().minWindow);
    client->m_writeWindow = std::max(1, tuning().minWriteWindow);
    co_return client;
}

bool SftpClient::writesMaySpread() const
{
    if (!m_channel || !m_channel->serverBanner().startsWith(QLatin1String("SSH-2.0-OpenSSH_"))) return false;
    // Announced by OpenSSH's sftp-server (also as internal-sftp), not by the
    // other servers that may run as the subsystem behind OpenSSH's sshd.
    return hasExtension("fsync@openssh.com") && hasExtension("lsetstat@openssh.com")
        && hasExtension("limits@openssh.com");
}

QCoro::Task<std::shared_ptr<SftpClient>> SftpClient::openSibling()
{
    if (!m_channel || !isOpen()) std::rethrow_exception(closedError());
    auto channel = co_await m_channel->openSibling();
    if (!channel) throw SftpProtocolError(SftpClientText::tr("This connection cannot open another SFTP channel"));
    co_return co_await start(std::move(channel));
}

std::shared_ptr<SftpClient> SftpClient::takeSpareSibling()
{
    while (!m_spareSiblings.empty()) {
        auto sibling = std::move(m_spareSiblings.back());
        m_spareSiblings.pop_back();
        if (sibling && sibling->isOpen() && sibling->pendingCount() == 0) return sibling;
        if (sibling) sibling->close();
    }
    return nullptr;
}

QCoro::Task<std::shared_ptr<SftpClient>> SftpClient::openLane()
{
    if (auto spare = takeSpareSibling()) co_return spare;
    std::erase_if(m_lanes, [](const std::weak_ptr<SftpClient> &w) {
        const auto lane = w.lock();
        return !lane || !lane->isOpen();
    });
    if (int(m_lanes.size()) + m_lanesOpening >= tuning().maxWriteChannels - 1) co_return std::shared_ptr<SftpClient>();
    const auto self = shared_from_this();
    ++m_lanesOpening;
    std::shared_ptr<SftpClient> lane;
    std::exception_ptr failure;
    try {
        lane = co_await openSibling();
    } catch (...) {
        failure = std::current_exception();
    }
    --m_lanesOpening;
    if (failure) std::rethrow_exception(failure);
    m_lanes.push_back(lane);
    co_return lane;
}

void SftpClient::keepSpareSibling(std::shared_ptr<SftpClient> sibling)
{
    if (!sibling) return;
    if (!isOpen() || !sibling->isOpen() || int(m_spareSiblings.size()) + 1 >= tuning().maxWriteChannels) {
        sibling->close();
        return;
    }
    m_spareSiblings.push_back(std::move(sibling));
}

void SftpClient::close()
{
    if (!m_open) return;
    failAll(closedError());
}

bool SftpClient::isOpen() const { return m_open && m_channel && m_channel->isOpen(); }

bool SftpClient::hasExtension(QByteArrayView name) const
{
    return std::any_of(m_extensions.begin(), m_extensions.end(),
                       [&](const auto &e) { return e.first == name; });
}

void SftpClient::applyWindow(int window)
{
    if (!m_channel || window == m_window) return;
    m_window = window;
    m_channel->setReceiveWindow(window);
}

void SftpClient::noteAnswer(const Pending &p, qint64 dataBytes)
{
    const qint64 now = m_clock.nsecsElapsed();
    noteRoundTrip(now - p.sentAtNs, now);
    if (p.readLength > 0) {
        m_readBytesInFlight = std::max<qint64>(0, m_readBytesInFlight - p.readLength);
        if (dataBytes > 0) noteDelivered(dataBytes, now);
    }
    if (p.writeLength > 0) {
        m_writeBytesInFlight = std::max<qint64>(0, m_writeBytesInFlight - p.writeLength);
        noteWritten(p.writeLength, now);
    }
}

void SftpClient::noteRoundTrip(qint64 ns, qint64 now)
{
    // Answers queued behind many others take longer than the link does:
    // the least time seen is the round trip. A new least is taken every
    // few seconds so that a slower link is noticed too.
    constexpr qint64 kRenewNs = 5'000'000'000;
    ns = std::max<qint64>(ns, 1);
    if (m_leastRttNs == 0 || ns < m_leastRttNs) m_leastRttNs = ns;
    if (m_rttNs == 0 || ns < m_rttNs) m_rttNs = ns;
    if (m_rttCandidateNs == 0 || ns < m_rttCandidateNs) m_rttCandidateNs = ns;
    if (now - m_rttPeriodStartNs > kRenewNs) {
        m_rttNs = m_rttCandidateNs;
        m_rttCandidateNs = 0;
        m_rttPeriodStartNs = now;
    }
    // A link that changed much since the window settled: look for the
    // right window again.
    if (!m_probe.growing && m_probe.rttAtRestNs > 0
        && (m_rttNs > 2 * m_probe.rttAtRestNs || 2 * m_rttNs < m_probe.rttAtRestNs)) {
        m_probe = WindowProbe{};
    }
}

std::optional<SftpClient::RatePeriod::Figures> SftpClient::RatePeriod::add(qint64 answered, qint64 inFlight, qint64 now,
                                                                         qint64 rttNs, int roundTrips)
{
    if (startNs == 0) {
        startNs = now;
        bytes = 0;
        inFlightSum = 0;
        samples = 0;
        return std::nullopt;
    }
    bytes += answered;
    inFlightSum += double(inFlight);
    ++samples;
    const qint64 elapsed = now - startNs;
    if (elapsed < std::max<qint64>(roundTrips * rttNs, 30'000'000)) return std::nullopt;
    startNs = 0;
    return Figures{double(bytes) * 1e9 / double(elapsed), inFlightSum / double(std::max<qint64>(1, samples))};
}

void SftpClient::noteDelivered(qint64 bytes, qint64 now)
{
    const Tuning &t = tuning();
    WindowProbe &w = m_probe;
    if (!w.growing || m_window <= 0) return;
    if (now < w.settleUntilNs) return;
    // Two round trips are enough while the window sets the pace (each
    // brings a window's worth); a long link then finds its window in a few
    // seconds rather than in most of a large file.
    const auto figures = w.period.add(bytes, m_readBytesInFlight, now, m_rttNs, 2);
    if (!figures) return;
    const double rate = figures->rate;
    const double inFlight = figures->averageInFlight;
    // Only a period in which the reads kept the window full says anything
    // about the window; otherwise the reader or the disk set the pace.
    if (inFlight < 0.5 * double(m_window)) return;
    if (rate > w.bestRate * t.growthFactor) {
        w.misses = 0;
        w.bestRate = rate;
        w.bestWindow = m_window;
        // Past a few round trips' worth of what the link carries, a larger
        // window only lengthens the queue in the server's buffers (sshd
        // holds what the link cannot take yet, up to the whole window).
        const qint64 rtt = m_leastRttNs > 0 ? m_leastRttNs : m_rttNs;
        const double enough = t.readWindowRoundTrips * rate * double(rtt) / 1e9;
        if (m_window >= t.maxWindow || (m_window >= t.freeWindow && double(m_window) >= enough)) {
            w.growing = false;
            w.rttAtRestNs = m_rttNs;
            return;
        }
        // A window's worth or nearly arrived every round trip: the window
        // alone holds the download back, so it grows faster.
        const bool windowBound = rate * double(m_rttNs) / 1e9 >= 0.7 * double(m_window);
        applyWindow(int(std::min<qint64>(qint64(m_window) * (windowBound ? 4 : 2), t.maxWindow)));
        // The larger window reaches the server after a round trip; the
        // answers it allows come another round trip later.
        w.settleUntilNs = now + 2 * m_rttNs + 2'000'000;
        return;
    }
    // A period can be slow by chance (a busy machine): the last doubling
    // counts as useless after two periods without growth. Then back to the
    // best window, and stay.
    if (++w.misses < 2) return;
    if (w.bestWindow > 0) applyWindow(w.bestWindow);
    w.growing = false;
    w.rttAtRestNs = m_rttNs;
}

void SftpClient::noteWritten(qint64 bytes, qint64 now)
{
    const Tuning &t = tuning();
    WriteControl &w = m_writeControl;
    if (now < w.settleUntilNs) return;
    const qint64 rtt = m_leastRttNs > 0 ? m_leastRttNs : m_rttNs;
    const auto figures = w.period.add(bytes, m_writeBytesInFlight, now, rtt, 4);
    if (!figures) return;
    const double rate = figures->rate;
    const double averageInFlight = figures->averageInFlight;
    const qint64 peerWindow = m_channel ? m_channel->peerWindow() : 0;
    m_writesWindowBound = peerWindow > 0 && rate * double(rtt) / 1e9 >= t.windowBoundShare * double(peerWindow);
    // A server that all but stops for a moment (OpenSSH's sshd does when
    // its buffers first grow) says nothing about the window: such a period
    // is passed over rather than shrinking the window to nothing.
    const double fastest = w.fastestRate;
    w.fastestRate = std::max(rate, 0.9 * w.fastestRate);
    if (rate < 0.25 * fastest) return;
    // A few round trips' worth of what the link carried in the period:
    // while the window sets the pace, the rate follows it and the window
    // grows; once the server sets the pace, the window stops, and what
    // waits in the server's queue stays a few round trips' worth. One step
    // takes a quarter off or doubles it at most, so that one odd period
    // moves it little.
    double target = t.writeWindowRoundTrips * rate * double(rtt) / 1e9;
    // When the writers did not fill the window (a slow disk), the rate
    // says nothing about a larger one.
    if (averageInFlight < 0.5 * double(m_writeWindow)) target = std::min(target, double(m_writeWindow));
    const double low = std::max(double(t.minWriteWindow), double(m_writeWindow) * 0.75);
    const double high = std::min(double(t.maxWriteWindow), double(m_writeWindow) * 2);
    const int next = int(std::clamp(target, std::min(low, high), high));
    if (next == m_writeWindow) return;
    m_writeWindow = next;
    // The answers of a changed window come a round trip later.
    w.settleUntilNs = now + rtt + 1'000'000;
}

int SftpClient::readDepth() const
{
    const Tuning &t = tuning();
    const qint64 size = std::max<qint64>(1, m_readSize);
    const int byWindow = int(m_window / size);
    const int least = int(std::max<qint64>(1, qint64(t.minReadDepth) * kDefaultRequestSize / size));
    return std::clamp(std::max(least, byWindow), 1, std::max(1, t.maxReadDepth));
}

bool SftpClient::awaitsAnswers() const
{
    if (!m_open || !m_channel) return false;
    if (m_versionPending && !m_versionPending->done) return true;
    const qint64 handedOver = m_bytesWritten - m_channel->pendingWriteBytes();
    for (const PendingPtr &p : m_pending)
        if (p->endsAt <= handedOver) return true;
    return false;
}

SftpClient::PendingPtr SftpClient::send(quint32 id, QByteArray packet, Label label)
{
    auto p = std::make_shared<Pending>();
    p->id = id;
    p->sentAtNs = m_clock.nsecsElapsed();
    p->what = std::move(label.what);
    p->context = std::move(label.context);
    p->goesOut = m_groupGoesOut;
    // Work given up sends nothing more, except what goes out anyway.
    const bool givenUp = m_group && m_group->isAbandoned();
    if (givenUp && !p->goesOut) {
        p->done = true;
        p->error = m_group->error();
        return p;
    }
    if (!m_open) {
        p->done = true;
        p->error = m_closeError ? m_closeError : closedError();
        return p;
    }
    if (m_pending.isEmpty()) m_lastAnswerNs = p->sentAtNs;
    m_bytesWritten += packet.size();
    p->endsAt = m_bytesWritten;
    if (givenUp) {
        // Nobody waits for its answer: it is dropped when it comes.
        m_abandoned.insert(id);
        p->done = true;
        p->error = m_group->error();
    } else {
        m_pending.insert(id, p);
        if (m_group) {
            if (const auto self = weak_from_this().lock()) m_group->add(self, p);
        }
    }
    m_channel->write(packet);
    armWatchdog();
    return p;
}

SftpClient::Label SftpClient::label(const char *operation, const char *action, const QString &path, const QString &to)
{
    const QString shown = sftp::shownPath(path);
    Label l;
    l.what = QStringLiteral("%1 of %2").arg(QLatin1String(operation), shown);
    l.context = QStringLiteral("%1 %2").arg(QLatin1String(action), shown);
    if (!to.isNull()) l.context += QStringLiteral(" to ") + sftp::shownPath(to);
    return l;
}

SftpClient::Label SftpClient::handleLabel(const char *operation, const char *action, const QByteArray &handle) const
{
    const auto it = m_handlePaths.constFind(handle);
    if (it != m_handlePaths.cend()) return label(operation, action, *it);
    // A handle this client did not open (or already closed).
    return Label{QStringLiteral("%1 of an open file").arg(QLatin1String(operation)),
                 QStringLiteral("%1 an open file").arg(QLatin1String(action))};
}

void SftpClient::armWatchdog()
{
    if (!m_watchdog) {
        m_watchdog = std::make_unique<QTimer>();
        QObject::connect(m_watchdog.get(), &QTimer::timeout, m_watchdog.get(), [this]() { checkTimeouts(); });
    }
    if (m_watchdog->isActive()) return;
    const qint64 timeout = tuning().requestTimeout.count();
    m_watchdog->start(int(std::clamp<qint64>(timeout / 4, 10, 5000)));
}

// A request counts as unanswered once neither it nor any other request got
// an answer for the timeout: a busy server that answers in turn is not
// stalled, one that answers only keep-alives is.
void SftpClient::checkTimeouts()
{
    const PendingPtr version = m_versionPending && !m_versionPending->done ? m_versionPending : nullptr;
    if (!m_open || (m_pending.isEmpty() && !version)) {
        m_watchdog->stop();
        return;
    }
    const qint64 timeout = tuning().requestTimeout.count();
    const qint64 now = m_clock.nsecsElapsed();
    PendingPtr oldest = version;
    for (const PendingPtr &p : std::as_const(m_pending))
        if (!oldest || p->sentAtNs < oldest->sentAtNs) oldest = p;
    if (now - std::max(oldest->sentAtNs, m_lastAnswerNs) < timeout * 1'000'000) return;
    m_watchdog->stop();
    const QString seconds = QString::number(double(timeout) / 1000.0, 'g', 3);
    const QString what = oldest->what.isEmpty() ? SftpClientText::tr("a request") : oldest->what;
    // Answers that come late would belong to nobody: the channel closes with
    // the requests. The waiters may end this client: nothing of it is
    // touched after.
    failAll(std::make_exception_ptr(
        SshError(SftpClientText::tr("The server did not answer %1 within %2 s").arg(what, seconds))));
}

SftpClient::PendingPtr SftpClient::sendRead(const QByteArray &handle, quint64 offset, quint32 length)
{
    const quint32 id = nextId();
    PendingPtr p = send(id, SftpPacketWriter(sftp::Read, id).string(handle).u64(offset).u32(length).finish(),
                        handleLabel("READ", "Cannot read", handle));
    if (!p->done) {
        p->readLength = length;
        m_readBytesInFlight += length;
    }
    return p;
}

SftpClient::PendingPtr SftpClient::sendWrite(const QByteArray &handle, quint64 offset, QByteArrayView data)
{
    const quint32 id = nextId();
    PendingPtr p = send(id,
                        SftpPacketWriter(sftp::Write, id, handle.size() + data.size() + 16)
                            .string(handle).u64(offset).string(data).finish(),
                        handleLabel("WRITE", "Cannot write", handle));
    if (!p->done) {
        if (!m_writeControl.started) {
            // The open's answer and earlier requests measured the round trip.
            m_writeControl.started = true;
            const Tuning &t = tuning();
            const double guess = t.startWriteRate * double(m_leastRttNs) / 1e9;
            m_writeWindow = int(std::clamp(guess, double(std::max(1, t.minWriteWindow)),
                                           double(std::max(t.minWriteWindow, t.maxWriteWindow))));
        }
        p->writeLength = quint32(data.size());
        m_writeBytesInFlight += data.size();
    }
    return p;
}

SftpClient::PendingPtr SftpClient::sendClose(const QByteArray &handle)
{
    const quint32 id = nextId();
    Label l = handleLabel("CLOSE", "Cannot close", handle);
    m_handlePaths.remove(handle);
    return send(id, SftpPacketWriter(sftp::Close, id).string(handle).finish(), std::move(l));
}

void SftpClient::abandon(const PendingPtr &pending, std::exception_ptr error)
{
    if (!pending || pending->done) return;
    if (m_pending.remove(pending->id) > 0) {
        // Not sent yet (behind others, or the server's window is full): the
        // server need not handle it, and nothing of it must come back.
        const quint32 id = pending->id;
        const bool taken = !pending->goesOut && m_channel && m_channel->unqueue([id](const QByteArray &packet) {
            return packet.size() >= 9 && quint8(packet.at(4)) != sftp::Init
                   && qFromBigEndian<quint32>(packet.constData() + 5) == id;
        }) > 0;
        if (!taken) m_abandoned.insert(id);
        if (pending->readLength > 0)
            m_readBytesInFlight = std::max<qint64>(0, m_readBytesInFlight - pending->readLength);
        if (pending->writeLength > 0)
            m_writeBytesInFlight = std::max<qint64>(0, m_writeBytesInFlight - pending->writeLength);
    }
    pending->error = error;
    complete(pending);
}

namespace {

[[noreturn]] void unexpectedType(const SftpResponse &r)
{
    QString text = QStringLiteral("SFTP protocol error: unexpected response type %1").arg(r.type);
    if (!r.context.isEmpty()) text = r.context + QStringLiteral(": ") + text;
    throw SftpProtocolError(text);
}

} // namespace

void SftpClient::expectStatusOk(const SftpResponse &r)
{
    if (r.type != sftp::Status) unexpectedType(r);
    if (r.statusCode != sftp::Ok) throw SftpStatusError(r.statusCode, r.statusMessage, r.context);
}

void SftpClient::expectType(const SftpResponse &r, quint8 type)
{
    if (r.type == type) return;
    if (r.type == sftp::Status) {
        // A STATUS OK where data was expected is as wrong as any other type.
        if (r.statusCode != sftp::Ok) throw SftpStatusError(r.statusCode, r.statusMessage, r.context);
    }
    unexpectedType(r);
}

QCoro::Task<QByteArray> SftpClient::open(QString path, quint32 flags, std::optional<quint32> permissions)
{
    const quint32 id = nextId();
    const bool writing = flags & (sftp::OpenWrite | sftp::OpenCreate | sftp::OpenAppend | sftp::OpenTruncate);
    auto r = co_await wait(send(id, SftpPacketWriter(sftp::Open, id).string(pathBytes(path)).u32(flags).attrs(permissions).finish(),
                                label("OPEN", writing ? "Cannot write" : "Cannot open", path)));
    expectType(r, sftp::Handle);
    m_handlePaths.insert(r.handle, path);
    co_return r.handle;
}

QCoro::Task<void> SftpClient::closeHandle(QByteArray handle)
{
    PendingPtr p;
    {
        GroupScope goesOut(*this, m_group, true);
        p = sendClose(handle);
    }
    expectStatusOk(co_await wait(p));
}

QCoro::Task<std::optional<QByteArray>> SftpClient::read(QByteArray handle, quint64 offset, quint32 length)
{
    auto r = co_await wait(sendRead(handle, offset, length));
    if (r.type == sftp::Status && r.statusCode == sftp::Eof) co_return std::optional<QByteArray>{};
    expectType(r, sftp::Data);
    co_return std::optional<QByteArray>(std::move(r.data));
}

QCoro::Task<void> SftpClient::write(QByteArray handle, quint64 offset, QByteArray data)
{
    // In flight at most kMaxWritesInFlight packets, and no more bytes than
    // the write window (counting every writer of this client); the oldest
    // answer makes room for the next.
    std::deque<PendingPtr> sent;
    std::exception_ptr error;
    // The writes sent after a wait belong to the caller's group too.
    const auto group = m_group;
    const qsizetype step = std::max<quint32>(1, m_writeSize);
    for (qsizetype pos = 0; pos < data.size(); pos += step) {
        const qsizetype n = std::min(step, data.size() - pos);
        {
            GroupScope scope(*this, group);
            sent.push_back(sendWrite(handle, offset + quint64(pos), QByteArrayView(data).sliced(pos, n)));
        }
        if (int(sent.size()) < kMaxWritesInFlight && writeRoom()) continue;
        const PendingPtr oldest = sent.front();
        sent.pop_front();
        try {
            expectStatusOk(co_await wait(oldest));
        } catch (...) {
            error = std::current_exception();
            break;
        }
    }
    // Every answer is collected, also after an error.
    for (const PendingPtr &p : sent) {
        try {
            expectStatusOk(co_await wait(p));
        } catch (...) {
            if (!error) error = std::current_exception();
        }
    }
    if (error) std::rethrow_exception(error);
}

QCoro::Task<SftpAttrs> SftpClient::stat(QString path)
{
    const quint32 id = nextId();
    auto r = co_await wait(send(id, SftpPacketWriter(sftp::Stat, id).string(pathBytes(path)).finish(),
                                label("STAT", "Cannot read the attributes of", path)));
    expectType(r, sftp::Attrs);
    co_return r.attrs;
}

QCoro::Task<SftpAttrs> SftpClient::lstat(QString path)
{
    const quint32 id = nextId();
    auto r = co_await wait(send(id, SftpPacketWriter(sftp::Lstat, id).string(pathBytes(path)).finish(),
                                label("LSTAT", "Cannot read the attributes of", path)));
    expectType(r, sftp::Attrs);
    co_return r.attrs;
}

QCoro::Task<SftpAttrs> SftpClient::fstat(QByteArray handle)
{
    const quint32 id = nextId();
    auto r = co_await wait(send(id, SftpPacketWriter(sftp::Fstat, id).string(handle).finish(),
                                handleLabel("FSTAT", "Cannot read the attributes of", handle)));
    expectType(r, sftp::Attrs);
    co_return r.attrs;
}

QCoro::Task<void> SftpClient::setPermissions(QString path, quint32 permissions)
{
    const quint32 id = nextId();
    expectStatusOk(co_await wait(
        send(id, SftpPacketWriter(sftp::Setstat, id).string(pathBytes(path)).attrs(permissions).finish(),
             label("SETSTAT", "Cannot change the permissions of", path))));
}

QCoro::Task<void> SftpClient::setTimes(QString path, quint32 atime, quint32 mtime)
{
    const quint32 id = nextId();
    expectStatusOk(co_await wait(
        send(id, SftpPacketWriter(sftp::Setstat, id).string(pathBytes(path)).times(atime, mtime).finish(),
             label("SETSTAT", "Cannot set the modification time of", path))));
}

QCoro::Task<QByteArray> SftpClient::opendir(QString path)
{
    const quint32 id = nextId();
    auto r = co_await wait(send(id, SftpPacketWriter(sftp::Opendir, id).string(pathBytes(path)).finish(),
                                label("OPENDIR", "Cannot list", path)));
    expectType(r, sftp::Handle);
    m_handlePaths.insert(r.handle, path);
    co_return r.handle;
}

QCoro::Task<std::optional<QList<SftpName>>> SftpClient::readdir(QByteArray handle)
{
    const quint32 id = nextId();
    auto r = co_await wait(send(id, SftpPacketWriter(sftp::Readdir, id).string(handle).finish(),
                                handleLabel("READDIR", "Cannot list", handle)));
    if (r.type == sftp::Status && r.statusCode == sftp::Eof) co_return std::optional<QList<SftpName>>{};
    expectType(r, sftp::Name);
    co_return std::optional<QList<SftpName>>(std::move(r.names));
}

namespace {

QString byteCount(qint64 bytes)
{
    constexpr qint64 kKiB = 1024;
    constexpr qint64 kMiB = 1024 * kKiB;
    if (bytes > 0 && bytes % kMiB == 0) return SftpClientText::tr("%1 MiB").arg(bytes / kMiB);
    if (bytes > 0 && bytes % kKiB == 0) return SftpClientText::tr("%1 KiB").arg(bytes / kKiB);
    return SftpClientText::tr("%1 bytes").arg(bytes);
}

} // namespace

QCoro::Task<QList<SftpName>> SftpClient::listDirectory(QString path, int maxInFlight)
{
    // The requests sent after a wait belong to the caller's group too.
    const auto group = m_group;
    const qint64 maxEntries = std::max<qint64>(0, tuning().maxListingEntries);
    const qint64 maxNameBytes = std::max<qint64>(0, tuning().maxListingNameBytes);
    const QByteArray handle = co_await opendir(path);
    // Several READDIRs stay in flight, so a long listing costs a round trip
    // per few batches instead of one per batch. Batches may come back in any
    // order: callers sort or do not care. After the end, the requests still
    // in flight answer with the end too.
    const int most = std::max(1, maxInFlight);
    std::deque<PendingPtr> inFlight;
    int allowed = std::min(2, most);
    bool atEnd = false;
    const auto sendReaddir = [&] {
        GroupScope scope(*this, group);
        const quint32 id = nextId();
        inFlight.push_back(send(id, SftpPacketWriter(sftp::Readdir, id).string(handle).finish(),
                                handleLabel("READDIR", "Cannot list", handle)));
    };
    QList<SftpName> all;
    qint64 nameBytes = 0;
    std::exception_ptr error;
    // A listing past the ceiling stops at once: what it holds is dropped,
    // and so are the answers still on their way.
    bool overCeiling = false;
    while (int(inFlight.size()) < allowed) sendReaddir();
    while (!inFlight.empty()) {
        const PendingPtr p = inFlight.front();
        inFlight.pop_front();
        try {
            SftpResponse r = co_await wait(p);
            if (r.type == sftp::Status && r.statusCode == sftp::Eof) {
                atEnd = true;
            } else {
                expectType(r, sftp::Name);
                qint64 bytes = 0;
                for (const SftpName &n : r.names) bytes += n.filename.size() + n.longname.size();
                if (qint64(all.size()) + r.names.size() > maxEntries) {
                    overCeiling = true;
                    throw SshError(SftpClientText::tr("The listing of %1 has more than %2 entries; it was stopped")
                                       .arg(sftp::shownPath(path))
                                       .arg(maxEntries));
                }
                if (nameBytes + bytes > maxNameBytes) {
                    overCeiling = true;
                    throw SshError(SftpClientText::tr("The names in the listing of %1 take more than %2; it was stopped")
                                       .arg(sftp::shownPath(path), byteCount(maxNameBytes)));
                }
                nameBytes += bytes;
                if (r.names.isEmpty()) atEnd = true; // nothing more would come
                all.append(std::move(r.names));
                allowed = std::min(most, allowed * 2);
            }
        } catch (...) {
            if (!error) error = std::current_exception();
            atEnd = true;
        }
        if (overCeiling) {
            all = {};
            for (const PendingPtr &rest : std::exchange(inFlight, {})) abandon(rest, error);
        }
        if (!atEnd)
            while (int(inFlight.size()) < allowed) sendReaddir();
    }
    if (error) {
        // Not waited for: the listing's own error counts.
        GroupScope nobodys(*this, nullptr);
        sendClose(handle);
        std::rethrow_exception(error);
    }
    QCoro::Task<void> closing = [&] {
        GroupScope scope(*this, group);
        return closeHandle(handle);
    }();
    co_await std::move(closing);
    co_return all;
}

QCoro::Task<void> SftpClient::remove(QString path)
{
    const quint32 id = nextId();
    expectStatusOk(co_await wait(
        send(id, SftpPacketWriter(sftp::Remove, id).string(pathBytes(path)).finish(),
             label("REMOVE", "Cannot delete", path))));
}

QCoro::Task<void> SftpClient::mkdir(QString path)
{
    const quint32 id = nextId();
    expectStatusOk(co_await wait(
        send(id, SftpPacketWriter(sftp::Mkdir, id).string(pathBytes(path)).attrs().finish(),
             label("MKDIR", "Cannot create folder", path))));
}

QCoro::Task<void> SftpClient::rmdir(QString path)
{
    const quint32 id = nextId();
    expectStatusOk(co_await wait(
        send(id, SftpPacketWriter(sftp::Rmdir, id).string(pathBytes(path)).finish(),
             label("RMDIR", "Cannot delete folder", path))));
}

QCoro::Task<void> SftpClient::rename(QString oldPath, QString newPath)
{
    const quint32 id = nextId();
    expectStatusOk(co_await wait(
        send(id, SftpPacketWriter(sftp::Rename, id).string(pathBytes(oldPath)).string(pathBytes(newPath)).finish(),
             label("RENAME", "Cannot rename", oldPath, newPath))));
}

QCoro::Task<void> SftpClient::posixRename(QString oldPath, QString newPath)
{
    expectStatusOk(co_await extended("posix-rename@openssh.com",
                                     be32String(pathBytes(oldPath)) + be32String(pathBytes(newPath)),
                                     label("RENAME", "Cannot rename", oldPath, newPath)));
}

QCoro::Task<void> SftpClient::fsync(QByteArray handle)
{
    expectStatusOk(
        co_await extended("fsync@openssh.com", be32String(handle), handleLabel("FSYNC", "Cannot flush", handle)));
}

QCoro::Task<QString> SftpClient::realpath(QString path)
{
    const quint32 id = nextId();
    auto r = co_await wait(send(id, SftpPacketWriter(sftp::Realpath, id).string(pathBytes(path)).finish(),
                                label("REALPATH", "Cannot resolve", path)));
    expectType(r, sftp::Name);
    if (r.names.isEmpty()) throw SftpProtocolError(QStringLiteral("SFTP protocol error: empty REALPATH answer"));
    co_return sftp::decodeName(r.names.first().filename);
}

QCoro::Task<QString> SftpClient::readlink(QString path)
{
    const quint32 id = nextId();
    auto r = co_await wait(send(id, SftpPacketWriter(sftp::Readlink, id).string(pathBytes(path)).finish(),
                                label("READLINK", "Cannot read the link", path)));
    expectType(r, sftp::Name);
    if (r.names.isEmpty()) throw SftpProtocolError(QStringLiteral("SFTP protocol error: empty READLINK answer"));
    co_return sftp::decodeName(r.names.first().filename);
}

QCoro::Task<SftpResponse> SftpClient::extended(QByteArray name, QByteArray payload, Label label)
{
    const quint32 id = nextId();
    QByteArray packet = SftpPacketWriter(sftp::Extended, id, name.size() + payload.size() + 8).string(name).finish();
    packet.append(payload);
    qToBigEndian(quint32(packet.size() - 4), packet.data());
    if (label.what.isEmpty()) label.what = QString::fromLatin1(name);
    co_return co_await wait(send(id, std::move(packet), std::move(label)));
}

void SftpClient::receive(QByteArrayView bytes)
{
    if (!m_open) return;
    m_decoder.feed(bytes);
    // A waiter resumed below may cause more data to be delivered; the loop
    // that is already running picks it up.
    if (m_receiving) return;
    const auto self = weak_from_this().lock();
    m_receiving = true;
    // The waiters resumed here send their next requests for their own
    // groups, not for one whose request is being started right now.
    GroupScope nobodys(*this, nullptr);
    try {
        if (m_versionPending && !m_versionPending->done && !skipTextBeforeVersion()) {
            m_receiving = false;
            return;
        }
        while (m_open) {
            std::optional<SftpResponse> r = m_decoder.next();
            if (!r) break;
            if (r->type == sftp::Version) {
                if (!m_versionPending || m_versionPending->done) {
                    protocolFailure(QStringLiteral("unexpected VERSION packet"));
                    break;
                }
                m_versionPending->response = std::move(*r);
                complete(m_versionPending);
                continue;
            }
            if (m_versionPending && !m_versionPending->done) {
                protocolFailure(QStringLiteral("response before VERSION"));
                break;
            }
            const auto it = m_pending.find(r->id);
            if (it == m_pending.end() && m_abandoned.remove(r->id)) {
                // A file opened for work given up meanwhile is closed again:
                // nobody else knows its handle.
                if (r->type == sftp::Handle) {
                    GroupScope nobodys(*this, nullptr);
                    sendClose(r->handle);
                }
                continue;
            }
            if (it == m_pending.end()) {
                protocolFailure(QStringLiteral("response to unknown request id %1").arg(r->id));
                break;
            }
            PendingPtr p = it.value();
            m_pending.erase(it);
            noteAnswer(*p, r->type == sftp::Data ? r->data.size() : 0);
            m_lastAnswerNs = m_clock.nsecsElapsed();
            p->response = std::move(*r);
            p->response.context = p->context;
            complete(p);
        }
    } catch (const SftpProtocolError &e) {
        protocolFailure(e.message());
    }
    m_receiving = false;
}

bool SftpClient::skipTextBeforeVersion()
{
    // A login script of the server's account (.bashrc and the like) may
    // print text before the SFTP server starts: it is passed over, up to a
    // limit; more than that, and the text is shown, since that is what to
    // fix on the server.
    constexpr qsizetype kMaxText = 64 * 1024;
    const bool found = m_decoder.skipToVersion(m_textBeforeVersion);
    if (!found && m_textBeforeVersion.size() + m_decoder.bufferedBytes() > kMaxText) {
        QString text = QString::fromUtf8(m_textBeforeVersion.left(300)).simplified();
        protocolFailure(QStringLiteral("the server sent text instead of starting SFTP (a login script of the "
                                       "account may print it): \"%1\"")
                            .arg(text));
        return false;
    }
    return found;
}

void SftpClient::complete(const PendingPtr &p)
{
    p->done = true;
    if (auto h = std::exchange(p->waiter, {})) h.resume();
}

void SftpClient::protocolFailure(const QString &message)
{
    if (!m_open) return;
    const QString text = message.startsWith(QStringLiteral("SFTP protocol error"))
                             ? message
                             : QStringLiteral("SFTP protocol error: ") + message;
    failAll(std::make_exception_ptr(SftpProtocolError(text)));
}

void SftpClient::failAll(std::exception_ptr error)
{
    // A resumed waiter may drop the last reference to this client but this
    // one (a transfer's connection given back and closed, a session
    // disconnected): the client lives on until all have run.
    const auto self = weak_from_this().lock();
    m_open = false;
    m_closeError = error;
    m_readBytesInFlight = 0;
    m_writeBytesInFlight = 0;
    m_abandoned.clear();
    QList<PendingPtr> waiting = m_pending.values();
    m_pending.clear();
    if (m_versionPending && !m_versionPending->done) waiting.append(m_versionPending);
    if (m_watchdog) m_watchdog->stop();
    // Answers that come late would belong to nobody.
    if (m_channel) m_channel->close();
    for (const auto &sibling : std::exchange(m_spareSiblings, {})) sibling->close();
    // Mark all as failed first: a resumed waiter may look at the others.
    for (const PendingPtr &p : waiting) {
        p->error = error;
        p->done = true;
    }
    // The waiters send their next requests for their own groups.
    GroupScope nobodys(*this, nullptr);
    for (const PendingPtr &p : waiting)
        if (auto h = std::exchange(p->waiter, {})) h.resume();
}

} // namespace olv
