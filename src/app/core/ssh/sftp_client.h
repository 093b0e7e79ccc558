#pragma once

#include "core/ssh/channel_stream.h"
#include "core/ssh/sftp_protocol.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QHash>

#include <coroutine>
#include <exception>
#include <memory>

namespace olv {

// An SFTP version 3 client over one channel (the "sftp" subsystem): every
// request has an id, any number may be in flight, responses are matched by id.
class SftpClient : public std::enable_shared_from_this<SftpClient> {
public:
    // One request on its way: done once its response (or an error) arrived.
    struct Pending {
        quint32 id = 0;
        bool done = false;
        SftpResponse response;
        std::exception_ptr error;
        std::coroutine_handle<> waiter;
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
    // size unless the server's "limits@openssh.com" asks for less.
    struct Tuning {
        quint32 preferredReadSize = 32 * 1024;
        quint32 preferredWriteSize = 32 * 1024;
        // Requests in flight per read stream, at least; more on long links so
        // that a whole receive window is asked for.
        int minReadDepth = 64;
        int maxReadDepth = 1024;
        // Receive window = round trip x this rate, clamped.
        double windowBytesPerSecond = 320e6;
        int minWindow = 2 * 1024 * 1024;
        int maxWindow = 32 * 1024 * 1024;
    };
    static Tuning &tuning();

    explicit SftpClient(std::shared_ptr<ChannelStream> channel);
    ~SftpClient();
    SftpClient(const SftpClient &) = delete;
    SftpClient &operator=(const SftpClient &) = delete;

    // Sends INIT and waits for the server's VERSION; then asks for the
    // server's limits when it announces them.
    static QCoro::Task<std::shared_ptr<SftpClient>> start(std::shared_ptr<ChannelStream> channel);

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
    // Sets the channel's receive window from the measured round trip.
    void updateReceiveWindow();
    int receiveWindow() const { return m_window; }
    double roundTripMs() const;
    // Requests sent and not yet answered.
    int pendingCount() const { return int(m_pending.size()); }

    // Low level: send a request now, wait for it later (or never).
    quint32 nextId() { return m_nextId++; }
    PendingPtr send(quint32 id, QByteArray packet);
    static Awaiter wait(PendingPtr pending) { return Awaiter{std::move(pending)}; }
    PendingPtr sendRead(const QByteArray &handle, quint64 offset, quint32 length);
    PendingPtr sendWrite(const QByteArray &handle, quint64 offset, QByteArrayView data);
    PendingPtr sendClose(const QByteArray &handle);

    // Requests; a STATUS error throws SftpStatusError.
    QCoro::Task<QByteArray> open(QString path, quint32 flags);
    QCoro::Task<void> closeHandle(QByteArray handle);
    // Nothing at the end of the file.
    QCoro::Task<std::optional<QByteArray>> read(QByteArray handle, quint64 offset, quint32 length);
    // Splits data into WRITE packets, all sent before waiting.
    QCoro::Task<void> write(QByteArray handle, quint64 offset, QByteArray data);
    QCoro::Task<SftpAttrs> stat(QString path);
    QCoro::Task<SftpAttrs> lstat(QString path);
    QCoro::Task<SftpAttrs> fstat(QByteArray handle);
    QCoro::Task<void> setPermissions(QString path, quint32 permissions);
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
    // An extended request; the payload follows the request name.
    QCoro::Task<SftpResponse> extended(QByteArray name, QByteArray payload);

    // Bytes from the channel, in order. Public so that a test can feed the
    // client directly.
    void receive(QByteArrayView bytes);

    // Throws SftpStatusError for a STATUS other than OK, and a protocol error
    // for a response of another type than expected.
    static void expectStatusOk(const SftpResponse &r);
    static void expectType(const SftpResponse &r, quint8 type);

private:
    void attachChannel();
    void failAll(std::exception_ptr error);
    void protocolFailure(const QString &message);
    void complete(const PendingPtr &p);

    std::shared_ptr<ChannelStream> m_channel;
    SftpPacketDecoder m_decoder;
    QHash<quint32, PendingPtr> m_pending;
    PendingPtr m_versionPending;
    quint32 m_nextId = 1;
    bool m_open = true;
    bool m_receiving = false;
    std::exception_ptr m_closeError;
    QList<QPair<QByteArray, QByteArray>> m_extensions;
    quint32 m_readSize = 32 * 1024;
    quint32 m_writeSize = 32 * 1024;
    int m_window = 0;
    double m_measuredRtt = 0;
};

} // namespace olv
