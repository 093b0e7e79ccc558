// The SFTP client, its packet decoder and the file service, against the
// fixture's real sshd and sftp-server.
#include "core/errors.h"
#include "core/models/file_model.h"
#include "core/ssh/sftp_client.h"
#include "core/ssh/sftp_protocol.h"
#include "core/ssh/sftp_service.h"
#include "core/ssh/ssh_client_service.h"
#include "support/await.h"
#include "support/local_files.h"
#include "support/sshd_fixture.h"
#include "support/tcp_relay.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace olv;
using namespace olv::test;

namespace {

// Our side of a channel whose bytes the test writes: the client under test
// sees exactly the bytes a server would send.
class ScriptedChannel : public ChannelStream {
public:
    // Collects what the client sends, end to end with no packet borders. A test that wants only
    // later bytes notes the size first or clears the array.
    void write(const QByteArray &data) override { written += data; }
    // Reports no backlog, so a bound on what the client sends in these tests comes from the
    // client's own limits and not from a slow channel.
    qint64 pendingWriteBytes() const override { return 0; }
    bool isOpen() const override { return open; }
    // Clears the flag and nothing more; onClosed is not called from here. Waiters that fail after
    // a close were therefore failed by the client itself.
    void close() override { open = false; }
    void setReceiveWindow(int) override {}
    double roundTripMs() const override { return 0; }

    // Hands the bytes to the client synchronously, so a test can check the client's state on the
    // next line without running an event loop. The callback is tested first because a client that
    // has ended leaves it empty, which waiterMayEndTheClient checks.
    void deliver(const QByteArray &bytes)
    {
        if (onData) onData(bytes);
    }

    QByteArray written;
    bool open = true;
};

// SFTP integers travel with the highest byte first: be32(3) is 00 00 00 03. The explicit length of
// 4 matters, since a QByteArray built from the bare pointer would stop at the first zero byte.
QByteArray be32(quint32 v)
{
    char b[4];
    qToBigEndian(v, b);
    return QByteArray(b, 4);
}
QByteArray be64(quint64 v)
{
    char b[8];
    qToBigEndian(v, b);
    return QByteArray(b, 8);
}
// An SFTP string is a 32-bit byte count followed by the bytes, with no terminator: str("en") is 00
// 00 00 02 and then the two letters, 6 bytes in all.
QByteArray str(const QByteArray &s) { return be32(quint32(s.size())) + s; }
// A packet as a server sends it: length, type, body.
QByteArray packet(quint8 type, const QByteArray &body) { return be32(quint32(body.size() + 1)) + char(type) + body; }
// Carries the id, the code, a message and a language tag. With an empty message the body is 4 + 4
// + 4 + 6 = 18 bytes, so the length field says 19, as it counts the type byte too.
QByteArray status(quint32 id, quint32 code, const QByteArray &message)
{
    return packet(sftp::Status, be32(id) + be32(code) + str(message) + str("en"));
}
// The flags word announces which attributes follow. Only the size bit is set, so the 8-byte size
// is the whole of the attributes, and a test recognises an answer by the size it carries.
QByteArray attrsWithSize(quint32 id, quint64 size) { return packet(sftp::Attrs, be32(id) + be32(sftp::AttrSize) + be64(size)); }

using test::randomBytes;

// A short write counts as failure. The file is closed when f goes out of scope, so the server can
// read the full content once this has returned.
bool writeLocal(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// Gives an empty array both for an empty file and for one that cannot be opened. closeCount relies
// on this: a server log that does not exist yet counts as no closes.
QByteArray readLocal(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Reads a whole stream; rethrows its error.
QCoro::Task<QByteArray> readAll(SftpReadStream &stream)
{
    // The loop ends at the first empty optional, which is how a stream reports its end. The stream
    // is held by reference, so the caller has to keep it alive until this task has finished.
    QByteArray all;
    while (auto chunk = co_await stream.next()) all += *chunk;
    co_return all;
}

// Turns the outcome of a task into text that can be compared. A value is thrown away and a success
// gives "(no error)", so a request that wrongly succeeds shows up readably in a failed comparison;
// tests that cannot know the exact error check that this text is absent.
template <typename T>
QString failureOf(QCoro::Task<T> &&task)
{
    try {
        await(std::move(task));
    } catch (const std::exception &e) {
        return errorText(e);
    }
    return QStringLiteral("(no error)");
}

} // namespace

// Runs the tests on one sshd, one services pair and one open session, which they share. Tests keep
// apart by working in folders and files of their own below m_root, which also keeps their entries
// in the common server log apart. A test that needs a broken or unusual connection makes its own
// under another id.
class TestSftp : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls the private slots by itself: initTestCase once at the start, cleanupTestCase
    // once at the end and init before each data row. A slot ending in _data fills the table for
    // the test of the same name, so the two have to be renamed together.
    void initTestCase();
    void cleanupTestCase();
    void init();

    void decoderRefusesMalformedPackets_data();
    void decoderRefusesMalformedPackets();
    void responsesMatchedByIdInAnyOrder();
    void givenUpRequestsFailAtOnceAndTheirAnswersAreDropped();
    void statusErrorTexts_data();
    void statusErrorTexts();
    void channelCloseFailsAllWaiters();
    void waiterMayEndTheClient_data();
    void waiterMayEndTheClient();
    void implausibleLimitsIgnored_data();
    void implausibleLimitsIgnored();
    void textBeforeVersionPassedOver_data();
    void textBeforeVersionPassedOver();
    void loginScriptPrintingBeforeSftp();

    void formattedSizeAndExtension_data();
    void formattedSizeAndExtension();
    void formatPermissions();
    void remoteNameBytesRoundTrip_data();
    void remoteNameBytesRoundTrip();

    void listing();
    void linksAndRecursiveOperations();
    void fileOperations();
    void failuresNameOperationAndPath_data();
    void failuresNameOperationAndPath();
    void namesThatAreNotUtf8();
    void longListingWithOddNames();
    void noSessionFailsBeforeAnyRequest();
    void manyRequestsAtOnce();

    void readStreams_data();
    void readStreams();
    void cancelClosesRemoteHandle();
    void readErrorClosesAndReports();
    void connectionCutFailsStreamAndWaiters();

    void writes();
    void writeWithoutPermission();

private:
    QString path(const QString &rel) const { return m_root.filePath(rel); }
    ServerConnection connection(const QString &id, int port) const;
    int closeCount(const QString &remotePath) const;

    // Has to stay the first of the data members. Members are initialised in the order of their
    // declaration, the log's path is made from this folder, and the server's options are made from
    // the log's path.
    QTemporaryDir m_root;
    // sftp-server logs to syslog unless told to use standard error, which
    // the subsystem's shell sends to this file: opened and closed handles.
    QString m_serverLog = m_root.filePath(QStringLiteral("sftp-server.log"));
    // The shell appends to the log instead of replacing it, so the sftp-server processes of
    // several sessions share one file, and a count taken from it grows over the whole run.
    SshdFixture m_sshd{SshdFixture::Options{
        {}, QStringLiteral("/usr/lib/openssh/sftp-server -e -l VERBOSE 2>>") + m_serverLog}};
    QTemporaryDir m_state;
    // Declared before m_sftp, which is given a plain pointer to it. Members are destroyed in
    // reverse order, so the file service goes first and does not outlive the object it points to.
    std::unique_ptr<SshClientService> m_ssh;
    std::unique_ptr<SftpService> m_sftp;
    const QString m_id = QStringLiteral("srv");
    // Empty when the shared session was opened; otherwise the reason, which init() reports for the
    // tests that need the session.
    QString m_connectError;
};

// The port is a parameter so that a record can lead either straight to the server or to a relay in
// front of it, as the cut connection test does.
ServerConnection TestSftp::connection(const QString &id, int port) const
{
    return m_sshd.record(id, {}, port);
}

// How often sftp-server logged closing this path (its VERBOSE log).
int TestSftp::closeCount(const QString &remotePath) const
{
    // The closing quote is part of the pattern, so a path is not counted for another path that
    // merely begins with it. The log is never emptied, so a test must use a path of its own or
    // expect the running total, as the cancel test does with 1 and then 2.
    return int(QString::fromUtf8(readLocal(m_serverLog)).count(QStringLiteral("close \"%1\"").arg(remotePath)));
}

// The order matters: the server has to run before its port is known, and its host key is entered
// in the known hosts file before the client connects and checks it.
void TestSftp::initTestCase()
{
    QVERIFY2(m_sshd.start(), qPrintable(m_sshd.error()));
    QVERIFY(m_root.isValid());
    m_ssh = std::make_unique<SshClientService>(m_state.filePath(QStringLiteral("known_hosts")));
    QVERIFY(m_sshd.trustIn(m_ssh->knownHostsPath()));
    m_sftp = std::make_unique<SftpService>(m_ssh.get());
    // A failed connection is only remembered here. A failure inside initTestCase would make Qt
    // Test skip all the tests, including those that work on scripted bytes and need no session.
    try {
        await(m_ssh->connect(connection(m_id, m_sshd.port())));
    } catch (const std::exception &e) {
        m_connectError = errorText(e);
    }
}

void TestSftp::init()
{
    // The protocol and model cases need no server.
    static const QSet<QByteArray> offline = {"decoderRefusesMalformedPackets", "responsesMatchedByIdInAnyOrder",
                                             "statusErrorTexts", "channelCloseFailsAllWaiters", "implausibleLimitsIgnored",
                                             "textBeforeVersionPassedOver", "loginScriptPrintingBeforeSftp",
                                             "remoteNameBytesRoundTrip",
                                             "formattedSizeAndExtension", "formatPermissions"};
    // currentTestFunction gives the name without the data row, so one entry covers a whole table.
    // A failure in init() keeps the test body from running. A function that is not in the list
    // counts as one that needs the session, so a new test without need of a server belongs in it.
    if (!offline.contains(QTest::currentTestFunction()) && !m_connectError.isEmpty())
        QFAIL(qPrintable(QStringLiteral("no session: ") + m_connectError));
}

void TestSftp::cleanupTestCase()
{
    // Qt Test calls this even when initTestCase stopped early, and m_ssh is still null if the
    // server did not start.
    if (m_ssh) await(m_ssh->disconnectAll());
}

// ---- the protocol client on scripted bytes --------------------------------

void TestSftp::decoderRefusesMalformedPackets_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("decoderAlone"); // false: only the client can tell

    const QByteArray id1 = be32(1);
    // Only 16 bytes follow a length that is one above the limit. The refusal has to come from the
    // length field alone; a decoder that first waited for the whole packet would report nothing
    // here.
    QTest::newRow("length above limit") << be32(sftp::kMaxIncomingPacket + 1) + QByteArray(16, 'x') << true;
    // The largest 32-bit length. Adding the 4 bytes of the length field in 32-bit arithmetic would
    // wrap round to 3 and make the packet look complete.
    QTest::newRow("huge length") << be32(0xFFFFFFFF) << true;
    // A length of zero leaves no room even for the type byte, so there is nothing that could be
    // dispatched.
    QTest::newRow("empty packet") << be32(0) << true;
    // From here on the outer length is right and the body is wrong. The packet is cut out
    // correctly, and it is the reading of its fields that must notice that 2 bytes cannot hold a
    // 4-byte id.
    QTest::newRow("truncated id") << packet(sftp::Status, QByteArray(2, 0)) << true;
    QTest::newRow("truncated status code") << packet(sftp::Status, id1 + QByteArray(3, 0)) << true;
    // The message claims 100 bytes and 3 are there. Reading on would take bytes that belong to the
    // next packet or lie beyond the buffer.
    QTest::newRow("message runs past packet") << packet(sftp::Status, id1 + be32(4) + be32(100) + "abc") << true;
    QTest::newRow("handle runs past packet") << packet(sftp::Handle, id1 + be32(0x7FFFFFFF)) << true;
    QTest::newRow("data runs past packet") << packet(sftp::Data, id1 + be32(10) + "12345") << true;
    // Claims 268435456 entries and brings none. The count must not be trusted for reserving memory
    // before the entries have been seen.
    QTest::newRow("name count too large") << packet(sftp::Name, id1 + be32(0x10000000)) << true;
    // The entry has its name and its long name, but the flags word of its attributes is absent, so
    // the packet ends in the middle of an entry.
    QTest::newRow("name entry truncated") << packet(sftp::Name, id1 + be32(1) + str("a") + str("a")) << true;
    QTest::newRow("attrs size truncated") << packet(sftp::Attrs, id1 + be32(sftp::AttrSize) + be32(0)) << true;
    // An extended attribute takes at least 8 bytes, two empty strings. This count times 8 is
    // 0x200000000, which is 0 in 32 bits, so a bounds check done in that width would pass it.
    QTest::newRow("extended attr count too large")
        << packet(sftp::Attrs, id1 + be32(sftp::AttrExtended) + be32(0x40000000)) << true;
    QTest::newRow("unknown response type") << packet(99, id1) << true;
    // The body is well formed, but OPEN is something only a client sends. A type that exists in
    // the protocol is still refused when it comes from the wrong side.
    QTest::newRow("request type from server") << packet(sftp::Open, id1 + str("x")) << true;
    // A correct packet in itself, so the decoder lets it through. The requests waiting in the test
    // have the ids 1 to 4, and only the client can know that 77 is none of them.
    QTest::newRow("id nobody waits for") << status(77, sftp::Ok, {}) << false;
    QTest::newRow("second VERSION") << packet(sftp::Version, be32(3)) << false;
}

void TestSftp::decoderRefusesMalformedPackets()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, decoderAlone);

    if (decoderAlone) {
        SftpPacketDecoder decoder;
        decoder.feed(bytes);
        // next() gives nothing once no whole packet is left, which would end the loop quietly. The
        // row passes only if the exception comes before that point.
        QVERIFY_THROWS_EXCEPTION(SftpProtocolError, while (decoder.next()) {});
        // Whatever length a packet claims, the decoder holds no more bytes than it was fed.
        QVERIFY(decoder.bufferedBytes() <= bytes.size());
    }

    // The same bytes reaching a client with requests waiting: every one of
    // them fails with the protocol error and the channel is closed.
    auto channel = std::make_shared<ScriptedChannel>();
    // Building the client directly skips the VERSION exchange that SftpClient::start performs, and
    // the first request gets the id 1.
    auto client = std::make_shared<SftpClient>(channel);
    std::vector<QCoro::Task<SftpAttrs>> waiting;
    // A task runs up to its first wait when it is created, so these requests are registered with
    // ids 1 to 3, and the read below with id 4, before the bad bytes arrive. Rows that carry the
    // id 1 name the first of them, yet the other three must fail as well.
    for (int i = 0; i < 3; ++i) waiting.push_back(client->stat(QStringLiteral("/f%1").arg(i)));
    auto laterRead = client->read("h", 0, 10);
    channel->deliver(bytes);
    QVERIFY(!client->isOpen());
    QVERIFY(!channel->open);
    for (auto &task : waiting) {
        const QString text = failureOf(std::move(task));
        QVERIFY2(text.startsWith(QStringLiteral("SFTP protocol error")), qPrintable(text));
    }
    QVERIFY(failureOf(std::move(laterRead)).startsWith(QStringLiteral("SFTP protocol error")));
    // A request after the failure fails at once with the same error.
    QVERIFY(failureOf(client->stat(QStringLiteral("/x"))).startsWith(QStringLiteral("SFTP protocol error")));
}

void TestSftp::responsesMatchedByIdInAnyOrder()
{
    auto channel = std::make_shared<ScriptedChannel>();
    auto client = std::make_shared<SftpClient>(channel);
    auto a = client->stat(QStringLiteral("/a")); // id 1
    auto b = client->stat(QStringLiteral("/b")); // id 2
    auto c = client->read("h", 0, 8);             // id 3
    auto d = client->read("h", 8, 8);             // id 4
    QCOMPARE(client->pendingCount(), 4);

    // Answers in reverse order, the stream cut at awkward places.
    const QByteArray answers = status(4, sftp::Eof, {}) + packet(sftp::Data, be32(3) + str("chunk")) +
                               attrsWithSize(2, 22) + attrsWithSize(1, 11);
    // The stream is 23 + 22 + 21 + 21 = 87 bytes and goes in as 29 pieces of 3. The first piece
    // ends inside the 4-byte length field, so the decoder has to keep partial packets between
    // deliveries, down to an incomplete length.
    for (qsizetype i = 0; i < answers.size(); i += 3) channel->deliver(answers.mid(i, 3));

    QCOMPARE(*await(std::move(a)).size, quint64(11));
    QCOMPARE(*await(std::move(b)).size, quint64(22));
    // The read asked for 8 bytes and got 5. A short answer is handed on as it is, and it is up to
    // the caller to ask for the rest.
    QCOMPARE(await(std::move(c)), std::optional<QByteArray>("chunk"));
    // The EOF status is not an error for a read: it becomes an empty optional, the sign by which a
    // stream knows that it has reached the end.
    QCOMPARE(await(std::move(d)), std::optional<QByteArray>());
    QVERIFY(client->isOpen());
    QCOMPARE(client->pendingCount(), 0);
}

// The requests of a group given up fail at once with the group's error;
// their answers, when they come, are dropped (no protocol error), and the
// client's other requests go on. A request for the group after that is not
// even sent, except a CLOSE: a handle must not stay open on the server.
void TestSftp::givenUpRequestsFailAtOnceAndTheirAnswersAreDropped()
{
    auto channel = std::make_shared<ScriptedChannel>();
    auto client = std::make_shared<SftpClient>(channel);
    auto group = std::make_shared<SftpRequestGroup>();
    // Optionals let the tasks be created inside the scope below and awaited after it has ended.
    std::optional<QCoro::Task<SftpAttrs>> a, b;
    {
        // Requests made while this object lives belong to the group. The next request after the
        // block is outside it, so abandoning the group must leave that one waiting.
        SftpClient::GroupScope scope(*client, group);
        a.emplace(client->stat(QStringLiteral("/a"))); // id 1
        b.emplace(client->stat(QStringLiteral("/b"))); // id 2
    }
    auto other = client->stat(QStringLiteral("/other")); // id 3, nobody's
    QCOMPARE(client->pendingCount(), 3);
    group->abandon(std::make_exception_ptr(GeneralException(QStringLiteral("Given up"))));
    // The count drops at once, before any answer has arrived: given up requests no longer count as
    // pending, and only id 3 is left.
    QCOMPARE(client->pendingCount(), 1);
    QCOMPARE(failureOf(std::move(*a)), QStringLiteral("Exception: Given up"));
    QCOMPARE(failureOf(std::move(*b)), QStringLiteral("Exception: Given up"));

    const qsizetype sentBefore = channel->written.size();
    std::optional<QCoro::Task<SftpAttrs>> late;
    std::optional<QCoro::Task<void>> closing;
    {
        SftpClient::GroupScope scope(*client, group);
        late.emplace(client->stat(QStringLiteral("/late"))); // id 4
        closing.emplace(client->closeHandle("h"));           // id 5
    }
    QCOMPARE(failureOf(std::move(*late)), QStringLiteral("Exception: Given up"));
    QCOMPARE(failureOf(std::move(*closing)), QStringLiteral("Exception: Given up"));
    // Exactly one packet went out, so the late STAT was held back while the CLOSE was sent. The
    // CLOSE has the id 5, which shows that the unsent request used up the id 4. Its waiter still
    // fails with the group's error, although the server will answer it.
    QCOMPARE(channel->written.mid(sentBefore), packet(sftp::Close, be32(5) + str("h")));

    // The client has to remember the ids 1, 2 and 5 after their waiters have gone. An id it does
    // not know is a protocol error that closes the channel, as the malformed packet cases show;
    // these answers must be swallowed instead.
    channel->deliver(attrsWithSize(2, 1) + status(5, sftp::Ok, {}) + attrsWithSize(1, 1) + attrsWithSize(3, 33));
    QVERIFY(client->isOpen());
    QCOMPARE(*await(std::move(other)).size, quint64(33));
    QCOMPARE(client->pendingCount(), 0);
}

void TestSftp::statusErrorTexts_data()
{
    QTest::addColumn<quint32>("code");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("text");
    // A message from the server wins over the text for its code; the same code 4 with an empty
    // message reads "Failure" further down.
    QTest::newRow("server message") << 4u << QByteArray("Disk on fire") << "Disk on fire";
    QTest::newRow("no such file") << 2u << QByteArray() << "No such file";
    QTest::newRow("permission denied") << 3u << QByteArray() << "Permission denied";
    QTest::newRow("failure") << 4u << QByteArray() << "Failure";
    QTest::newRow("unsupported") << 8u << QByteArray() << "Operation unsupported";
    QTest::newRow("later version code") << 18u << QByteArray() << "Directory not empty";
    QTest::newRow("unknown code") << 1234u << QByteArray() << "Unknown status code 1234";
    // The server decides how long its message is, so the client limits what reaches the user: 500
    // characters are kept and an ellipsis is added, which makes 501.
    QTest::newRow("long message cut at 500")
        << 4u << QByteArray(100000, 'm') << QString(500, QLatin1Char('m')) + QChar(0x2026);
}

void TestSftp::statusErrorTexts()
{
    QFETCH(quint32, code);
    QFETCH(QByteArray, message);
    QFETCH(QString, text);
    auto channel = std::make_shared<ScriptedChannel>();
    auto client = std::make_shared<SftpClient>(channel);
    auto task = client->remove(QStringLiteral("/x"));
    channel->deliver(status(1, code, message));
    try {
        await(std::move(task));
        QFAIL("no error");
    } catch (const SftpStatusError &e) {
        QCOMPARE(e.code(), code);
        QCOMPARE(e.reason(), text);
        QCOMPARE(errorText(e), QStringLiteral("Cannot delete /x: ") + text);
    }
    // A status error leaves the client working; a server that sends only
    // the code is understood too.
    auto second = client->mkdir(QStringLiteral("/y"));
    channel->deliver(packet(sftp::Status, be32(2) + be32(sftp::NoSuchFile)));
    QCOMPARE(failureOf(std::move(second)), QStringLiteral("Cannot create folder /y: No such file"));
    // Requests on a handle name the file it was opened for.
    auto opening = client->open(QStringLiteral("/dir/file"), sftp::OpenRead);
    channel->deliver(packet(sftp::Handle, be32(3) + str("h1")));
    const QByteArray handle = await(std::move(opening));
    auto reading = client->read(handle, 0, 10);
    channel->deliver(status(4, sftp::Failure, {}));
    QCOMPARE(failureOf(std::move(reading)), QStringLiteral("Cannot read /dir/file: Failure"));
    // A wrong answer is a protocol error, told under the request too.
    auto attrs = client->fstat(handle);
    // The packet is well formed and its id is awaited; only its type does not fit an fstat. The
    // one request fails and the client stays open, unlike the malformed packets, which end the
    // whole connection.
    channel->deliver(packet(sftp::Handle, be32(5) + str("h2")));
    QCOMPARE(failureOf(std::move(attrs)),
             QStringLiteral("Cannot read the attributes of /dir/file: SFTP protocol error: unexpected response type 102"));
    QVERIFY(client->isOpen());
}

void TestSftp::implausibleLimitsIgnored_data()
{
    QTest::addColumn<quint64>("maxPacket");
    QTest::addColumn<quint64>("maxRead");
    QTest::addColumn<quint64>("maxWrite");
    QTest::addColumn<quint32>("readSize");
    QTest::addColumn<quint32>("writeSize");
    QTest::newRow("one byte") << quint64(1) << quint64(1) << quint64(1) << 32768u << 32768u;
    // The two values lie just below 1024 and far below it. Both are replaced by the default of
    // 32768, even though the packet size given beside them is plausible.
    QTest::newRow("below 1 KiB") << quint64(34000) << quint64(1023) << quint64(512) << 32768u << 32768u;
    QTest::newRow("none given") << quint64(0) << quint64(0) << quint64(0) << 32768u << 32768u;
    // 1024 is the smallest value that is accepted, so it is taken as given here. The read and
    // write sizes are judged apart from the missing packet size.
    QTest::newRow("small but usable") << quint64(0) << quint64(4096) << quint64(1024) << 4096u << 1024u;
}

// A server's limits@openssh.com below 1 KiB are not believed; whatever the
// write size, one write keeps a bounded number of WRITEs in flight.
void TestSftp::implausibleLimitsIgnored()
{
    QFETCH(quint64, maxPacket);
    QFETCH(quint64, maxRead);
    QFETCH(quint64, maxWrite);
    QFETCH(quint32, readSize);
    QFETCH(quint32, writeSize);
    auto channel = std::make_shared<ScriptedChannel>();
    // Starting has to come before the first delivery, so that the client is listening when VERSION
    // arrives. The task is awaited only after both answers have been delivered.
    auto starting = SftpClient::start(channel);
    channel->deliver(packet(sftp::Version, be32(3) + str("limits@openssh.com") + str("1")));
    // Because VERSION offered the limits extension, the client asks for the limits as its first
    // request, with the id 1. The reply holds four 64-bit numbers in this order: packet, read,
    // write and open handles.
    channel->deliver(packet(sftp::ExtendedReply, be32(1) + be64(maxPacket) + be64(maxRead) + be64(maxWrite) + be64(0)));
    const auto client = await(std::move(starting));
    QCOMPARE(client->readSize(), readSize);
    QCOMPARE(client->writeSize(), writeSize);

    // 16 MiB in one write: no more than the bound (a number of packets and
    // the client's write window) goes out before answers.
    channel->written.clear();
    const QByteArray data(16 * 1024 * 1024, 'w');
    auto writing = client->write("h", 0, data);
    // Both write sizes divide 16 MiB evenly: 512 packets of 32768 bytes, or 16384 of 1024. There
    // is no shorter last packet, which the check of the bytes in flight below depends on.
    const int packets = int(data.size() / writeSize);
    // Rounded up, because a write may start while the window still has any room left, and the last
    // one may then reach beyond it.
    const int byWindow = int((client->writeWindow() + writeSize - 1) / writeSize);
    // Whichever bound is smallest decides. With large writes the window may be reached first, with
    // small ones the number of requests, so both have to be considered.
    QCOMPARE(client->pendingCount(), std::min({packets, SftpClient::kMaxWritesInFlight, byWindow}));
    QCOMPARE(client->writeBytesInFlight(), qint64(client->pendingCount()) * writeSize);
    // Answering each lets the next go out; all answered, the write is done.
    quint32 id = 2;
    while (client->pendingCount() > 0) channel->deliver(status(id++, sftp::Ok, {}));
    await(std::move(writing));
    // The ids of the writes begin at 2, since the limits request had 1. One answer was needed for
    // each packet, so their number shows that the data was sent once, with nothing left out or
    // repeated.
    QCOMPARE(int(id - 2), packets);
    QCOMPARE(client->writeBytesInFlight(), 0);
}

// A login script of the server's account may print text before the SFTP
// server starts: it is passed over, however it arrives; endless text ends
// in an error that shows it.
void TestSftp::textBeforeVersionPassedOver_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("pieceSize"); // bytes per delivery, 0: all at once
    QTest::addColumn<QString>("error");
    const QByteArray greeting = "Welcome to the server!\r\nLast login: today\n";
    QTest::newRow("no text") << QByteArray() << 0 << "";
    QTest::newRow("greeting") << greeting << 0 << "";
    QTest::newRow("greeting byte by byte") << greeting << 1 << "";
    // The length is given because the text begins with zero bytes, where a plain string would end
    // at once. Those first four bytes could also pass for the length field of a packet, so the
    // client cannot go by a plausible length alone when it looks for VERSION.
    QTest::newRow("greeting with binary bytes") << QByteArray("\x00\x00\x00\x05\x01 \x02\xff\n", 9) << 3 << "";
    // 80000 bytes with no VERSION among them, in pieces of 4096. The client has to give up at some
    // point instead of collecting text for ever, and the line breaks appear as spaces in the
    // message.
    QTest::newRow("endless text") << QByteArray("motd line\n").repeated(8000) << 4096
                                  << "SFTP protocol error: the server sent text instead of starting SFTP (a login "
                                     "script of the account may print it): \"motd line motd line";
}

void TestSftp::textBeforeVersionPassedOver()
{
    QFETCH(QByteArray, text);
    QFETCH(int, pieceSize);
    QFETCH(QString, error);
    auto channel = std::make_shared<ScriptedChannel>();
    auto starting = SftpClient::start(channel);
    // VERSION follows the text directly, so with the whole delivered at once or in pieces the
    // border between them can fall inside a delivery.
    const QByteArray bytes = text + packet(sftp::Version, be32(3) + str("posix-rename@openssh.com") + str("1"));
    const int step = pieceSize > 0 ? pieceSize : int(bytes.size());
    // The loop also stops once the client has closed the channel, which is what happens with the
    // endless text.
    for (qsizetype at = 0; at < bytes.size() && channel->open; at += step) channel->deliver(bytes.mid(at, step));
    if (!error.isEmpty()) {
        const QString failure = failureOf(std::move(starting));
        QVERIFY2(failure.startsWith(error), qPrintable(failure));
        QVERIFY(!channel->open);
        return;
    }
    const auto client = await(std::move(starting));
    QVERIFY(client->hasExtension("posix-rename@openssh.com"));
    // The requests after it are matched as usual.
    channel->written.clear();
    auto stat = client->stat(QStringLiteral("/a"));
    // This server offers no limits extension, so start() sent no numbered request and the id 1 is
    // still free for the first STAT.
    channel->deliver(attrsWithSize(1, 42));
    QCOMPARE(await(std::move(stat)).size, std::optional<quint64>(42));
}

// The same against OpenSSH's sshd, whose subsystem command prints a greeting
// first, as an account's .bashrc does.
void TestSftp::loginScriptPrintingBeforeSftp()
{
    // Uses a server, a known hosts file and services of its own, since the subsystem command is
    // fixed when the server starts. Only the folder that is listed lies in the shared m_root.
    SshdFixture::Options options;
    // The greeting goes to the same standard output that carries the SFTP bytes afterwards. With
    // exec the server takes the place of the shell.
    options.sftpSubsystem = QStringLiteral("echo 'Welcome to the server'; exec /usr/lib/openssh/sftp-server");
    SshdFixture greeting(options);
    QVERIFY2(greeting.start(), qPrintable(greeting.error()));
    QTemporaryDir state;
    SshClientService ssh(state.filePath(QStringLiteral("known_hosts")));
    QVERIFY(greeting.trustIn(ssh.knownHostsPath()));
    SftpService sftp(&ssh);
    await(ssh.connect(greeting.record(QStringLiteral("greeting"))));
    const QString folder = m_root.filePath(QStringLiteral("greeted"));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/sub")));
    QVERIFY(writeLocal(folder + QStringLiteral("/a.txt"), "a"));
    QStringList names;
    for (const SftpFileModel &f : await(sftp.listDirectory(QStringLiteral("greeting"), folder))) names << f.name;
    // The folder comes first although "a.txt" sorts before "sub" by name.
    QCOMPARE(names, (QStringList{QStringLiteral("sub"), QStringLiteral("a.txt")}));
    await(ssh.disconnectAll());
}

void TestSftp::channelCloseFailsAllWaiters()
{
    auto channel = std::make_shared<ScriptedChannel>();
    auto client = std::make_shared<SftpClient>(channel);
    auto a = client->stat(QStringLiteral("/a"));
    auto b = client->write("h", 0, QByteArray(100000, 'x'));
    // Called by the test, as the fake channel does not report its own end. The reason reaches both
    // waiters word for word, with no operation or path put in front of it, unlike a status error
    // from the server.
    channel->onClosed(QStringLiteral("Socket error: Connection reset by peer"));
    QCOMPARE(failureOf(std::move(a)), QStringLiteral("Socket error: Connection reset by peer"));
    QCOMPARE(failureOf(std::move(b)), QStringLiteral("Socket error: Connection reset by peer"));
    QVERIFY(!client->isOpen());
}

// Whatever fails the waiting requests (the request timeout, the channel's
// end, a protocol error, close()), the waiter it resumes may drop the last
// reference to the client (a transfer's connection given back and closed, a
// browsing client replaced by a new one): the client has done all its own
// work first and touches nothing of itself after (under ASan a use after
// free ends the test).
void TestSftp::waiterMayEndTheClient_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("error");
    QTest::newRow("request timeout") << "timeout" << "The server did not answer STAT of /x within 0.2 s";
    QTest::newRow("channel ended") << "ended" << "gone";
    QTest::newRow("protocol error") << "protocol"
                                    << "SFTP protocol error: unknown packet type 99";
    QTest::newRow("closed") << "closed" << "SFTP session closed";
}

void TestSftp::waiterMayEndTheClient()
{
    QFETCH(QString, how);
    QFETCH(QString, error);
    // The tuning is shared by the clients of the whole process. The guard puts the old value back
    // also when a check below leaves the function early, so the short timeout cannot spoil later
    // tests.
    const auto saved = SftpClient::tuning().requestTimeout;
    SftpClient::tuning().requestTimeout = std::chrono::milliseconds(200);
    const auto restore = qScopeGuard([&] { SftpClient::tuning().requestTimeout = saved; });
    auto channel = std::make_shared<ScriptedChannel>();
    auto holder = std::make_shared<SftpClient>(channel);
    // A plain pointer, so that it does not keep the client alive. It is used only to call close()
    // while holder still owns the client.
    SftpClient *client = holder.get();
    QString failure;
    bool ended = false;
    // The coroutine refers to the locals through the lambda's captures, so the lambda is kept in a
    // variable that lives as long as the coroutine does, and is not called as a temporary.
    auto wait = [&]() -> QCoro::Task<void> {
        try {
            co_await holder->stat(QStringLiteral("/x"));
        } catch (const std::exception &e) {
            failure = errorText(e);
        }
        // Runs inside the client's own call that resumed this coroutine and drops the last
        // reference, so the client is destroyed while its function is still on the stack.
        holder.reset();
        ended = true;
    };
    auto waiting = wait();
    // The timeout case has no branch: nothing is done, and the 200 ms set above run out while the
    // check below keeps the event loop going.
    if (how == QLatin1String("ended")) {
        // A copy is called, so the function object stays alive even if the channel's own callback
        // is cleared during the call.
        const auto onClosed = channel->onClosed; // as the channel calls it
        onClosed(QStringLiteral("gone"));
    } else if (how == QLatin1String("protocol")) {
        channel->deliver(packet(99, be32(1)));
    } else if (how == QLatin1String("closed")) {
        client->close();
    }
    QTRY_VERIFY_WITH_TIMEOUT(ended, 20000);
    // Gone: it let go of the channel (no weak reference kept its memory).
    QVERIFY(!channel->onData);
    QVERIFY(!channel->open);
    QCOMPARE(failure, error);
}

// ---- file model ------------------------------------------------------------

void TestSftp::formattedSizeAndExtension_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("directory");
    QTest::addColumn<QString>("formatted");
    QTest::addColumn<QString>("extension");
    QTest::newRow("zero") << "a.TXT" << 0ll << false << "0 B" << "txt";
    QTest::newRow("1023") << "archive.tar.gz" << 1023ll << false << "1023 B" << "gz";
    QTest::newRow("1024") << "noext" << 1024ll << false << "1.0 KB" << "";
    // The last dot has nothing after it, so the extension is empty, as it is for a name without a
    // dot.
    QTest::newRow("1536") << "dot.at.end." << 1536ll << false << "1.5 KB" << "";
    // The leading dot of a hidden file is treated like any other, so ".profile" has the extension
    // "profile".
    QTest::newRow("just below a half") << ".profile" << 1075ll << false << "1.0 KB" << "profile"; // 1.0498
    // 1280 / 1024 is exactly 1.25 and must become 1.3: a half is rounded up, where plain number
    // formatting could round to the even digit and give 1.2.
    QTest::newRow("exact half") << "x.Md" << 1280ll << false << "1.3 KB" << "md";                   // 1.25
    // The unit is chosen from the byte count before rounding. 1048575 is still below 1 MB, so it
    // stays in KB, although 1023.999 rounds to 1024.0.
    QTest::newRow("1048575") << "b" << 1048575ll << false << "1024.0 KB" << "";
    QTest::newRow("1048576") << "c.c" << 1048576ll << false << "1.0 MB" << "c";
    QTest::newRow("1073741823") << "d" << 1073741823ll << false << "1024.0 MB" << "";
    QTest::newRow("1073741824") << "e" << 1073741824ll << false << "1.00 GB" << "";
    // From 1 GB on there are two decimals: 1207959552 / 1073741824 is 1.125, again an exact half
    // that goes up to 1.13.
    QTest::newRow("GB exact half") << "f" << 1207959552ll << false << "1.13 GB" << ""; // 1.125
    // A folder shows no size and has no extension, whatever its size field says and even if its
    // name contains a dot.
    QTest::newRow("folder") << "dir.d" << 4096ll << true << "--" << "";
}

void TestSftp::formattedSizeAndExtension()
{
    QFETCH(QString, name);
    QFETCH(qint64, size);
    QFETCH(bool, directory);
    SftpFileModel f;
    f.name = name;
    f.size = size;
    f.isDirectory = directory;
    QTEST(f.formattedSize(), "formatted");
    QTEST(f.extension(), "extension");
}

void TestSftp::formatPermissions()
{
    // Only the lowest nine bits are shown. The file type in 0100644 and 040751 and the special
    // bits in 07777 leave no trace in the text.
    QCOMPARE(SftpService::_formatPermissions(0100644), QStringLiteral("rw-r--r--"));
    QCOMPARE(SftpService::_formatPermissions(0), QStringLiteral("---------"));
    QCOMPARE(SftpService::_formatPermissions(040751), QStringLiteral("rwxr-x--x"));
    QCOMPARE(SftpService::_formatPermissions(07777), QStringLiteral("rwxrwxrwx"));
}

// ---- the service against the real server -----------------------------------

void TestSftp::listing()
{
    QVERIFY(QDir(path("list")).mkpath(QStringLiteral("B")));
    QVERIFY(QDir(path("empty")).mkpath(QStringLiteral(".")));
    QVERIFY(writeLocal(path("list/b"), "12345"));
    QVERIFY(writeLocal(path("list/A"), QByteArray(1536, 'a')));
    QVERIFY(writeLocal(path("list/c"), {}));
    // This sets the mode to 0640 explicitly, so the expected "rw-r-----" does not depend on the
    // umask of the test run.
    QFile::setPermissions(path("list/b"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);

    const auto files = await(m_sftp->listDirectory(m_id, path("list")));
    QStringList names;
    for (const auto &f : files) names << f.name;
    // Folders come first, then names without regard to case: "A" before "b" before "c". The fixed
    // positions used in the checks below rest on this order.
    QCOMPARE(names, QStringList({"B", "A", "b", "c"}));
    QVERIFY(files[0].isDirectory);
    QCOMPARE(files[0].formattedSize(), QStringLiteral("--"));
    const SftpFileModel &b = files[2];
    QCOMPARE(b.path, path("list/b"));
    QCOMPARE(b.size, 5);
    QCOMPARE(b.permissions, QStringLiteral("rw-r-----"));
    QVERIFY(b.modified.has_value());
    QCOMPARE(b.modified->timeSpec(), Qt::LocalTime);
    // Compared in whole seconds, because this SFTP version transmits times without fractions while
    // the local file system may keep finer ones.
    QCOMPARE(b.modified->toSecsSinceEpoch(), QFileInfo(path("list/b")).lastModified().toSecsSinceEpoch());
    QCOMPARE(files[1].formattedSize(), QStringLiteral("1.5 KB"));
    QCOMPARE(files[3].size, 0);

    // A trailing "/" on the folder does not double the separator.
    QCOMPARE(await(m_sftp->listDirectory(m_id, path("list") + "/"))[2].path, path("list/b"));
    // Only "." and ".." inside: empty.
    QVERIFY(await(m_sftp->listDirectory(m_id, path("empty"))).isEmpty());
    // The root joins without a doubled separator.
    bool sawEtc = false;
    for (const auto &f : await(m_sftp->listDirectory(m_id, QStringLiteral("/")))) {
        QVERIFY2(!f.path.startsWith(QStringLiteral("//")), qPrintable(f.path));
        if (f.name == QStringLiteral("etc")) sawEtc = f.path == QStringLiteral("/etc") && f.isDirectory;
    }
    QVERIFY(sawEtc);
    QCOMPARE(failureOf(m_sftp->listDirectory(m_id, path("missing"))),
             QStringLiteral("Cannot list %1: No such file").arg(path("missing")));
}

void TestSftp::linksAndRecursiveOperations()
{
    // tree/{one(10), sub/{two(20), deeper/{three(30)}}, link -> target/}
    QVERIFY(QDir(path("tree")).mkpath(QStringLiteral("sub/deeper")));
    QVERIFY(QDir(path("target")).mkpath(QStringLiteral(".")));
    QVERIFY(writeLocal(path("target/keep"), QByteArray(1000, 'k')));
    QVERIFY(writeLocal(path("tree/one"), QByteArray(10, '1')));
    QVERIFY(writeLocal(path("tree/sub/two"), QByteArray(20, '2')));
    QVERIFY(writeLocal(path("tree/sub/deeper/three"), QByteArray(30, '3')));
    QVERIFY(QFile::link(path("target"), path("tree/link")));

    const auto files = await(m_sftp->listDirectory(m_id, path("tree")));
    const auto link = std::find_if(files.begin(), files.end(), [](const auto &f) { return f.name == "link"; });
    QVERIFY(link != files.end());
    // A link to a folder lists as a folder and stays a link; without looking
    // where links lead, it is a link only.
    QVERIFY(link->isDirectory && link->isSymlink);
    const auto raw = await(m_sftp->listDirectory(m_id, path("tree"), SftpService::LinkTargets::keep));
    const auto rawLink = std::find_if(raw.begin(), raw.end(), [](const auto &f) { return f.name == "link"; });
    QVERIFY(rawLink != raw.end() && !rawLink->isDirectory && rawLink->isSymlink);
    // Links count with their own size, and are not followed.
    const qint64 linkSize = path("target").toUtf8().size();
    // The three files give 10 + 20 + 30 = 60. A symbolic link's own size is the byte length of the
    // path it holds, so the 1000 bytes of the file behind it do not appear in the sum.
    QCOMPARE(await(m_sftp->getDirectorySize(m_id, path("tree"))), 60 + linkSize);
    // stat follows the link.
    QVERIFY(await(m_sftp->stat(m_id, path("tree/link"))).isDirectory());

    await(m_sftp->removeDirectory(m_id, path("tree")));
    QVERIFY(!QFileInfo::exists(path("tree")));
    // Removing the tree deletes the link itself. Following it would have emptied the target
    // folder, which lies outside the tree.
    QCOMPARE(readLocal(path("target/keep")).size(), 1000);

}

void TestSftp::remoteNameBytesRoundTrip_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    QTest::newRow("ascii") << QByteArray("plain.txt") << true;
    QTest::newRow("accents") << QByteArray("caf\xc3\xa9") << true;
    QTest::newRow("four-byte character") << QByteArray("\xf0\x9f\x93\x81 box") << true;
    QTest::newRow("latin-1 byte") << QByteArray("r\xe9sum\xe9.pdf") << false;
    QTest::newRow("lone 0xff") << QByteArray("\xff") << false;
    QTest::newRow("cut sequence") << QByteArray("a\xc3(b") << false;
    // These two bytes are a forbidden long form of "/". A lenient decoder would put a separator
    // into the name, and it would no longer encode back to the same bytes.
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << false;
    // The first three bytes encode half of a surrogate pair, which UTF-8 does not allow. They have
    // to be escaped like other invalid bytes and may not be taken as a character.
    QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80x") << false;
    QTest::newRow("truncated at end") << QByteArray("ok\xe2\x82") << false;
}

// Any bytes decode to a name that encodes back to the same bytes; the shown
// text is valid and lossy only where the bytes were not UTF-8.
void TestSftp::remoteNameBytesRoundTrip()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    const QString name = sftp::decodeName(bytes);
    QCOMPARE(sftp::encodeName(name), bytes);
    QCOMPARE(sftp::hasEscapedBytes(name), !valid);
    const QString shown = sftp::displayName(name);
    QVERIFY(!sftp::hasEscapedBytes(shown));
    if (valid) {
        QCOMPARE(name, QString::fromUtf8(bytes));
        QCOMPARE(shown, name);
    } else {
        QVERIFY(shown.contains(QChar(QChar::ReplacementCharacter)));
        // A lone surrogate would not survive the way through UTF-8, so equality here shows that
        // the displayed text has none left.
        QCOMPARE(QString::fromUtf8(shown.toUtf8()), shown); // valid text
    }
}

// A file whose name is not UTF-8 can be listed, read, renamed and deleted by
// the path its listing gave.
void TestSftp::namesThatAreNotUtf8()
{
    const QString dir = path("raw");
    QVERIFY(QDir().mkpath(dir));
    const QByteArray rawName("r\xe9sum\xe9.txt");
    // Built from bytes and opened with the system call, because a path given as a QString would be
    // encoded by Qt and could not produce these exact bytes.
    const QByteArray rawPath = QFile::encodeName(dir) + '/' + rawName;
    const int fd = ::open(rawPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, "content", 7), ssize_t(7));
    ::close(fd);

    const auto files = await(m_sftp->listDirectory(m_id, dir));
    QCOMPARE(files.size(), 1);
    const SftpFileModel file = files.first();
    QVERIFY(file.name.contains(QStringLiteral("sum")));
    QCOMPARE(*await(m_sftp->stat(m_id, file.path)).size, quint64(7));
    auto stream = m_sftp->openRead(m_id, file.path);
    QCOMPARE(await(readAll(*stream)), QByteArray("content"));

    // Plain text can be appended to a decoded name without disturbing the escaped bytes in it. The
    // checks with access() below look for the result by its raw bytes.
    const QString renamed = file.path + QStringLiteral(".old");
    await(m_sftp->rename(m_id, file.path, renamed));
    QVERIFY(::access((rawPath + ".old").constData(), F_OK) == 0);
    await(m_sftp->removeFile(m_id, renamed));
    QVERIFY(::access((rawPath + ".old").constData(), F_OK) != 0);
    QVERIFY(QDir(dir).isEmpty());
}

// A listing of a few thousand entries arrives in many NAME batches and is
// turned into entries and sorted away from the caller's thread: it holds
// every entry exactly once, with the server's bytes, sizes and kinds, in the
// pane's order (folders first, then by lower-cased name; names equal but for
// case in the order of their text), the same order every time.
void TestSftp::longListingWithOddNames()
{
    const QString dir = path("long");
    QVERIFY(QDir().mkpath(dir));
    const QByteArray rawDir = QFile::encodeName(dir);
    struct Expected {
        QByteArray raw;
        bool folder;
        qint64 size;
    };
    QList<Expected> made;
    const QList<QByteArray> odd = {"a", "A", "\xc3\xa4rger", "\xc3\x84rger", "r\xe9sum\xe9", "R\xe9SUM\xe9",
                                   " lead space", "trail space ", ".hidden", "..two", "tab\there",
                                   "new\nline", "\xe2\x80\x8bzero width", "\xf0\x9f\x93\x81 emoji", "\xff\xfe",
                                   "back\\slash", "quote\"s", "100%", "-dash", "~tilde"};
    for (int i = 0; i < 3000; ++i) {
        // 3001 is prime and 7919 is not a multiple of it, so the numbers for i below 3001 all
        // differ: 0, 1917, 833 and so on. Names therefore stay unique even when letter case is
        // ignored, while their order on creation is well mixed.
        QByteArray raw = odd.at(i % odd.size()) + '-' + QByteArray::number(i * 7919 % 3001);
        if (i % 3 == 0) raw = raw.toUpper();
        const bool folder = i % 11 == 0;
        if (folder) {
            QVERIFY2(::mkdir((rawDir + '/' + raw).constData(), 0755) == 0, raw.constData());
            // The size of a folder is up to the file system, so a 0 is stored as a filler and the
            // comparison below leaves folders out.
            made.append({raw, true, 0});
        } else {
            const int fd = ::open((rawDir + '/' + raw).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            // With O_EXCL a name made twice fails right here, instead of quietly giving one file
            // for two expected entries.
            QVERIFY2(fd >= 0, raw.constData());
            const QByteArray body(i % 97, 'x');
            QCOMPARE(::write(fd, body.constData(), size_t(body.size())), ssize_t(body.size()));
            ::close(fd);
            made.append({raw, false, body.size()});
        }
    }
    // Names equal but for case.
    for (const QByteArray &raw : {QByteArray("case-tie"), QByteArray("Case-tie"), QByteArray("CASE-TIE"),
                                  QByteArray("\xc3\xa9t\xc3\xa9"), QByteArray("\xc3\x89T\xc3\x89")}) {
        const int fd = ::open((rawDir + '/' + raw).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        QVERIFY2(fd >= 0, raw.constData());
        ::close(fd);
        made.append({raw, false, 0});
    }
    // Rebuilds the expected order independently of the service. The last comparison settles names
    // equal but for case, for example "CASE-TIE", "Case-tie", "case-tie", as capitals have the
    // lower codes. Names are unique, so no two entries compare equal and the order is fully
    // determined.
    std::sort(made.begin(), made.end(), [](const Expected &a, const Expected &b) {
        if (a.folder != b.folder) return a.folder;
        const QString na = sftp::decodeName(a.raw), nb = sftp::decodeName(b.raw);
        const QString la = na.toLower(), lb = nb.toLower();
        return la != lb ? la < lb : na < nb;
    });

    const auto files = await(m_sftp->listDirectory(m_id, dir));
    // With equal counts and each position compared below, a lost, repeated or misplaced entry is
    // noticed.
    QCOMPARE(files.size(), made.size());
    for (qsizetype i = 0; i < files.size(); ++i) {
        const SftpFileModel &f = files.at(i);
        const Expected &e = made.at(i);
        QCOMPARE(sftp::encodeName(f.name), e.raw);
        QCOMPARE(f.path, dir + QLatin1Char('/') + f.name);
        QCOMPARE(f.isDirectory, e.folder);
        if (!e.folder) QCOMPARE(f.size, e.size);
        QCOMPARE(f.permissions, e.folder ? QStringLiteral("rwxr-xr-x") : QStringLiteral("rw-r--r--"));
        QVERIFY(f.modified.has_value());
    }
    // Listed again: the same entries in the same order.
    QCOMPARE(await(m_sftp->listDirectory(m_id, dir)), files);
}

void TestSftp::fileOperations()
{
    const QString dir = path("ops");
    await(m_sftp->createDirectory(m_id, dir));
    QVERIFY(QFileInfo(dir).isDir());
    QCOMPARE(failureOf(m_sftp->createDirectory(m_id, dir)), QStringLiteral("Cannot create folder %1: Failure").arg(dir));

    QVERIFY(writeLocal(dir + "/a", "aaa"));
    QVERIFY(writeLocal(dir + "/b", "bbbbbb"));
    // A plain rename refuses an existing target; the replacing one replaces.
    QVERIFY(m_sftp->supportsPosixRename(m_id));
    QCOMPARE(failureOf(m_sftp->rename(m_id, dir + "/a", dir + "/b")),
             QStringLiteral("Cannot rename %1/a to %1/b: File already exists").arg(dir));
    await(m_sftp->posixRename(m_id, dir + "/a", dir + "/b"));
    // The content of the source is now under the target's name, so the old "bbbbbb" was really
    // replaced.
    QCOMPARE(readLocal(dir + "/b"), QByteArray("aaa"));
    await(m_sftp->rename(m_id, dir + "/b", dir + "/c"));
    QCOMPARE(readLocal(dir + "/c"), QByteArray("aaa"));

    await(m_sftp->setPermissions(m_id, dir + "/c", 0600));
    const SftpAttributes attrs = await(m_sftp->stat(m_id, dir + "/c"));
    QCOMPARE(*attrs.size, quint64(3));
    // The mode from the server also contains the file type, so it is reduced to the nine
    // permission bits before the comparison.
    QCOMPARE(*attrs.permissions & 0777u, 0600u);
    QCOMPARE(*attrs.uid, quint32(getuid()));
    QVERIFY(attrs.mtime.has_value());

    await(m_sftp->removeFile(m_id, dir + "/c"));
    QVERIFY(!QFileInfo::exists(dir + "/c"));
    QCOMPARE(failureOf(m_sftp->removeFile(m_id, dir + "/c")), QStringLiteral("Cannot delete %1/c: No such file").arg(dir));
}

// Every failure names its operation and path, in front of the server's
// reason ("%1" is the test's folder). OpenSSH's sftp-server, running as the
// owner of everything here, refuses by other means than permissions.
void TestSftp::failuresNameOperationAndPath_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("expected");
    // The row's name serves as the operation as well, and the test picks its action by comparing
    // that text. A new row needs a branch with the same wording, otherwise the test ends in
    // "unknown operation".
    const auto row = [](const char *name, const char *text) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromUtf8(text);
    };
    row("create an existing folder", "Cannot create folder %1/full: Failure");
    row("create a folder in a missing one", "Cannot create folder %1/none/sub: No such file");
    row("delete a missing file", "Cannot delete %1/none: No such file");
    row("delete a folder that is not empty", "Cannot delete folder %1/full: Failure");
    // Removing a tree starts with listing it, so the operation named is the listing that failed
    // and not the deletion. The size of a missing folder fails in the same way.
    row("delete a missing folder tree", "Cannot list %1/none: No such file");
    row("rename a missing file", "Cannot rename %1/none to %1/other: No such file");
    row("rename onto an existing file", "Cannot rename %1/a to %1/b: File already exists");
    row("replacing rename of a missing file", "Cannot rename %1/none to %1/b: No such file");
    row("list a missing folder", "Cannot list %1/none: No such file");
    row("attributes of a missing file", "Cannot read the attributes of %1/none: No such file");
    row("permissions of a missing file", "Cannot change the permissions of %1/none: No such file");
    row("open a missing file", "Cannot open %1/none: No such file");
    row("read a folder", "Cannot read %1/full: Failure");
    row("write in a missing folder", "Cannot write %1/none/new: No such file");
    // /dev/full can be opened, but writing to it fails for lack of space. The error thus comes
    // from the write itself, while the row above fails on opening; both are worded "Cannot write".
    row("write to a full disk", "Cannot write /dev/full: Failure");
    row("size of a missing folder", "Cannot list %1/none: No such file");
    row("a long path cut in the middle", "Cannot delete %2: Bad message");
}

void TestSftp::failuresNameOperationAndPath()
{
    QFETCH(QString, operation);
    QFETCH(QString, expected);
    // The folder is shared by the rows. The setup can be repeated, since mkpath accepts an
    // existing folder and writeLocal truncates.
    const QString dir = path("failing");
    QVERIFY(QDir(dir + "/full/inside").mkpath(QStringLiteral(".")));
    QVERIFY(writeLocal(dir + "/a", "a"));
    QVERIFY(writeLocal(dir + "/b", "b"));
    // Components over 255 bytes: the server refuses the name itself.
    const QString longPath = dir + QStringLiteral("/") + QString(300, QLatin1Char('x')) + QStringLiteral("/")
                             + QString(300, QLatin1Char('y'));
    // A shortened path keeps its first 150 and last 149 characters around an ellipsis, 300 in all,
    // so both the folder and the end of the name can be recognised.
    const QString cut = longPath.left(150) + QChar(0x2026) + longPath.right(149);
    // The table cannot contain the real paths, because the temporary folder is only known at run
    // time.
    expected.replace(QStringLiteral("%1"), dir).replace(QStringLiteral("%2"), cut);

    // The path is taken by reference into a coroutine, so it has to live until the task ends. The
    // calls below await the task within the same expression, which keeps a temporary string alive
    // long enough.
    const auto streamed = [&](const QString &file) -> QCoro::Task<void> {
        auto stream = m_sftp->openRead(m_id, file);
        co_await readAll(*stream);
    };
    const auto written = [&](const QString &file) -> QCoro::Task<void> {
        auto handle = co_await m_sftp->openWrite(m_id, file);
        co_await handle->write(0, QByteArray(100000, 'w'));
        co_await handle->close();
    };
    // Goes to the client directly, because the service's removeDirectory first deletes what is
    // inside and would not meet the refusal for a folder that is not empty.
    const auto rmdir = [&](const QString &folder) -> QCoro::Task<void> {
        auto client = co_await m_ssh->getSftpClient(m_id);
        co_await client->rmdir(folder);
    };
    QString text;
    if (operation == "create an existing folder") text = failureOf(m_sftp->createDirectory(m_id, dir + "/full"));
    else if (operation == "create a folder in a missing one") text = failureOf(m_sftp->createDirectory(m_id, dir + "/none/sub"));
    else if (operation == "delete a missing file") text = failureOf(m_sftp->removeFile(m_id, dir + "/none"));
    else if (operation == "delete a folder that is not empty") text = failureOf(rmdir(dir + "/full"));
    else if (operation == "delete a missing folder tree") text = failureOf(m_sftp->removeDirectory(m_id, dir + "/none"));
    else if (operation == "rename a missing file") text = failureOf(m_sftp->rename(m_id, dir + "/none", dir + "/other"));
    else if (operation == "rename onto an existing file") text = failureOf(m_sftp->rename(m_id, dir + "/a", dir + "/b"));
    else if (operation == "replacing rename of a missing file") text = failureOf(m_sftp->posixRename(m_id, dir + "/none", dir + "/b"));
    else if (operation == "list a missing folder") text = failureOf(m_sftp->listDirectory(m_id, dir + "/none"));
    else if (operation == "attributes of a missing file") text = failureOf(m_sftp->stat(m_id, dir + "/none"));
    else if (operation == "permissions of a missing file") text = failureOf(m_sftp->setPermissions(m_id, dir + "/none", 0600));
    else if (operation == "open a missing file") text = failureOf(streamed(dir + "/none"));
    else if (operation == "read a folder") text = failureOf(streamed(dir + "/full"));
    else if (operation == "write in a missing folder") text = failureOf(written(dir + "/none/new"));
    else if (operation == "write to a full disk") text = failureOf(written(QStringLiteral("/dev/full")));
    else if (operation == "size of a missing folder") text = failureOf(m_sftp->getDirectorySize(m_id, dir + "/none"));
    else if (operation == "a long path cut in the middle") text = failureOf(m_sftp->removeFile(m_id, longPath));
    else QFAIL("unknown operation");
    QCOMPARE(text, expected);
    // Nothing was changed by the refused requests.
    QCOMPARE(readLocal(dir + "/a"), QByteArray("a"));
    QCOMPARE(readLocal(dir + "/b"), QByteArray("b"));
    QVERIFY(QFileInfo(dir + "/full/inside").isDir());
}

void TestSftp::noSessionFailsBeforeAnyRequest()
{
    const QString id = QStringLiteral("not-connected");
    const QString expected = QStringLiteral("Bad state: No SSH session for server not-connected");
    QCOMPARE(failureOf(m_sftp->listDirectory(id, "/")), expected);
    QCOMPARE(failureOf(m_sftp->stat(id, "/")), expected);
    QCOMPARE(failureOf(m_sftp->createDirectory(id, "/x")), expected);
    QCOMPARE(failureOf(m_sftp->removeFile(id, "/x")), expected);
    QCOMPARE(failureOf(m_sftp->removeDirectory(id, "/x")), expected);
    QCOMPARE(failureOf(m_sftp->rename(id, "/x", "/y")), expected);
    QCOMPARE(failureOf(m_sftp->openWrite(id, "/x")), expected);
    QCOMPARE(failureOf(m_sftp->getDirectorySize(id, "/x")), expected);
    // openRead itself does not report the missing session; it returns a stream whose first next()
    // throws. The other calls above fail through their own task.
    auto stream = m_sftp->openRead(id, "/x");
    QCOMPARE(failureOf(stream->next()), expected);
    // This question is answered at once and without an exception: with no session the answer is
    // no.
    QVERIFY(!m_sftp->supportsPosixRename(id));
}

void TestSftp::manyRequestsAtOnce()
{
    QVERIFY(QDir(path("many")).mkpath(QStringLiteral(".")));
    QSet<QString> expected;
    qint64 total = 0;
    for (int i = 0; i < 450; ++i) {
        // Each file has a size of its own, i * 7 bytes, so an answer given to the wrong request
        // would show in the comparison below.
        QVERIFY(writeLocal(path("many/f%1").arg(i), QByteArray(i * 7, 'x')));
        expected.insert(QStringLiteral("f%1").arg(i));
        total += i * 7;
    }
    // Tasks start at once, so all hundred requests are out before any answer.
    std::vector<QCoro::Task<SftpAttributes>> tasks;
    for (int i = 0; i < 100; ++i) tasks.push_back(m_sftp->stat(m_id, path("many/f%1").arg(i)));
    for (int i = 0; i < 100; ++i) QCOMPARE(*await(std::move(tasks[i])).size, quint64(i * 7));

    // A listing of several READDIR batches, asked for several at a time,
    // has every entry once.
    const auto files = await(m_sftp->listDirectory(m_id, path("many")));
    QSet<QString> listed;
    for (const auto &f : files) listed.insert(f.name);
    // The count is checked beside the set, because a set would hide an entry that was listed
    // twice.
    QCOMPARE(files.size(), 450);
    QCOMPARE(listed, expected);
    QCOMPARE(await(m_sftp->getDirectorySize(m_id, path("many"))), total);
}

void TestSftp::readStreams_data()
{
    QTest::addColumn<qint64>("size");
    QTest::newRow("a few MiB") << qint64(5 * 1024 * 1024 + 123);
    QTest::newRow("not a multiple of the request size") << qint64(3 * 32768 + 17);
    // The last block is full, so the data alone does not show the end. It is known only when a
    // further read meets EOF.
    QTest::newRow("exact multiple") << qint64(4 * 32768);
    QTest::newRow("one byte") << qint64(1);
    QTest::newRow("empty") << qint64(0);
}

void TestSftp::readStreams()
{
    QFETCH(qint64, size);
    // The size is part of the name, so each row has its own path in the server log and its close
    // count starts from zero.
    const QString file = path(QStringLiteral("read-%1").arg(size));
    // The size is also the seed, so a failing row can be repeated with the same bytes.
    const QByteArray data = randomBytes(size, quint32(size));
    QVERIFY(writeLocal(file, data));
    auto stream = m_sftp->openRead(m_id, file);
    QCOMPARE(await(readAll(*stream)), data);
    // The end stays the end.
    QCOMPARE(await(stream->next()), std::optional<QByteArray>());
    // Polled, because the server writes its log in another process and the entry may appear a
    // little later than the end of the stream.
    QTRY_COMPARE(closeCount(file), 1);
}

void TestSftp::cancelClosesRemoteHandle()
{
    const QString file = path("cancel");
    // Large enough that much of the file is still unread after the first chunk, so the cancel
    // really interrupts a transfer.
    QVERIFY(writeLocal(file, randomBytes(8 * 1024 * 1024, 3)));
    auto stream = m_sftp->openRead(m_id, file);
    const auto first = await(stream->next());
    QVERIFY(first && !first->isEmpty());
    await(stream->cancel());
    QTRY_COMPARE(closeCount(file), 1);
    // A cancelled stream ends like one that was read to the end; the caller gets no error for its
    // own decision.
    QCOMPARE(await(stream->next()), std::optional<QByteArray>());
    // The client goes on working after the abandoned reads.
    QCOMPARE(*await(m_sftp->stat(m_id, file)).size, quint64(8 * 1024 * 1024));

    // A stream dropped half way closes its handle too.
    auto dropped = m_sftp->openRead(m_id, file);
    QVERIFY(await(dropped->next()));
    // There is nothing to await here: destroying the stream must get the CLOSE sent by itself. The
    // expected count is 2, since the same path was already closed once above.
    dropped.reset();
    QTRY_COMPARE(closeCount(file), 2);
}

void TestSftp::readErrorClosesAndReports()
{
    // sftp-server opens a folder for reading, then every READ fails.
    QVERIFY(QDir(path("notafile")).mkpath(QStringLiteral(".")));
    auto stream = m_sftp->openRead(m_id, path("notafile"));
    const QString text = failureOf(stream->next());
    QCOMPARE(text, QStringLiteral("Cannot read %1: Failure").arg(path("notafile")));
    // Closed before the error was passed on.
    QCOMPARE(closeCount(path("notafile")), 1);
    // The error stays with the stream: asking again repeats it, rather than reporting an end that
    // would make the file look complete.
    QCOMPARE(failureOf(stream->next()), text);

    auto missing = m_sftp->openRead(m_id, path("no-such-file"));
    QCOMPARE(failureOf(missing->next()), QStringLiteral("Cannot open %1: No such file").arg(path("no-such-file")));
}

void TestSftp::connectionCutFailsStreamAndWaiters()
{
    TcpRelay relay(quint16(m_sshd.port()));
    QVERIFY(relay.listen());
    // Known host entries depend on the port, so the same server key has to be trusted again for
    // the relay's port.
    QVERIFY(m_sshd.trustIn(m_ssh->knownHostsPath(), relay.port()));
    // A separate id gives this test its own session, and cutting it leaves the shared one intact
    // for the tests that follow.
    const QString id = QStringLiteral("cut");
    await(m_ssh->connect(connection(id, relay.port())));
    const QString file = path("cut-file");
    QVERIFY(writeLocal(file, randomBytes(16 * 1024 * 1024, 9)));

    auto stream = m_sftp->openRead(id, file);
    QVERIFY(await(stream->next()));
    std::vector<QCoro::Task<SftpAttributes>> waiting;
    for (int i = 0; i < 5; ++i) waiting.push_back(m_sftp->stat(id, file));
    relay.cut();

    QString streamError;
    // Reads on until the error and not just once, because chunks that had arrived before the cut
    // may still be handed out first. The exact text depends on how the break is noticed, so only
    // its presence is checked.
    try {
        await(readAll(*stream));
    } catch (const std::exception &e) {
        streamError = errorText(e);
    }
    QVERIFY(!streamError.isEmpty());
    for (auto &task : waiting) QVERIFY(!failureOf(std::move(task)).contains(QStringLiteral("no error")));
    // The session stays broken until reconnected: requests fail at once.
    QVERIFY(!failureOf(m_sftp->stat(id, file)).contains(QStringLiteral("no error")));
    await(m_ssh->disconnect(id));
}

void TestSftp::writes()
{
    const QString file = path("written");
    // The old content makes the truncation visible: without it, the size of 0 checked after
    // opening would prove nothing.
    QVERIFY(writeLocal(file, QByteArray(100000, 'o')));
    // Opening truncates at once, before anything is written.
    auto handle = await(m_sftp->openWrite(m_id, file));
    QCOMPARE(QFileInfo(file).size(), 0);

    const QByteArray first = randomBytes(6 * 1024 * 1024 + 5, 21);
    const QByteArray second = randomBytes(70000, 22);
    await(handle->write(0, first));
    // The caller gives the offset for each write; the handle's write does not continue by itself.
    // The first block is 6291461 bytes long, so the second begins at an offset that is no multiple
    // of a request size.
    await(handle->write(quint64(first.size()), second));
    await(handle->close());
    QCOMPARE(readLocal(file), first + second);
    QTRY_COMPARE(closeCount(file), 1);

    // A missing file is created.
    auto fresh = await(m_sftp->openWrite(m_id, path("fresh")));
    await(fresh->write(0, "hello"));
    await(fresh->close());
    QCOMPARE(readLocal(path("fresh")), QByteArray("hello"));
    // A closed handle must refuse further writes with an error and not drop the bytes silently.
    QVERIFY(!failureOf(fresh->write(5, "more")).contains(QStringLiteral("no error")));
}

void TestSftp::writeWithoutPermission()
{
    // root passes every permission check on an ordinary folder; sysfs
    // refuses to create files even to root.
    QString folder = QStringLiteral("/sys");
    if (geteuid() != 0) {
        folder = path("readonly");
        QVERIFY(QDir(folder).mkpath(QStringLiteral(".")));
        // Read and search rights without the write right: the folder can be entered, but no file
        // can be created in it.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
    }
    try {
        await(m_sftp->openWrite(m_id, folder + "/new-file"));
        QFAIL("no error");
    } catch (const SftpStatusError &e) {
        // The numeric code is checked beside the text, since callers can catch SftpStatusError and
        // decide by its code without reading the message.
        QCOMPARE(e.code(), quint32(sftp::PermissionDenied));
        QCOMPARE(errorText(e), QStringLiteral("Cannot write %1/new-file: Permission denied").arg(folder));
    }
}

// Provides an application with an event loop but no window system, which timers, sockets and the
// awaited tasks need. The moc file is included after it because the class with Q_OBJECT is defined
// in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSftp)
#include "tst_sftp.moc"
