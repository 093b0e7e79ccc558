// SSH sessions against a real sshd: the connection record, logins with every
// key kind and with passwords, host-key checks, commands, channels with flow
// control both ways, shared connects, the limits of each connect step, and
// broken connections.
#include "core/errors.h"
#include "core/models/server_connection.h"
#include "core/ssh/channel_stream.h"
#include "core/ssh/private_keys.h"
#include "core/ssh/sftp_client.h"
#include "core/ssh/sftp_protocol.h"
#include "core/ssh/ssh_client_service.h"
#include "core/storage/record_json.h"
#include "support/await.h"
#include "support/sshd_fixture.h"
#include "support/tcp_relay.h"

#include <QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTcpSocket>
#include <QtEndian>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace olv;
using namespace olv::test;
using namespace std::chrono_literals;

namespace {

// Awaits the task to its end and hands back the text of the exception it threw, or an empty string
// on success. Any result is dropped, so tests that need the value await the task themselves. Only
// exceptions derived from std::exception become text; anything else leaves the helper.
template <typename T>
QString failureOf(QCoro::Task<T> &&task)
{
    try {
        test::await(std::move(task));
    } catch (const std::exception &e) {
        return errorText(e);
    }
    return {};
}

QString readFile(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened reads as an empty string, the same as an empty file, so tests
    // that care whether a file exists ask QFile::exists as well.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Runs the event loop until the condition holds or the time is up.
bool waitUntil(const std::function<bool()> &condition, int ms = 20000)
{
    QElapsedTimer t;
    t.start();
    // The condition is tested before the clock, so one that already holds returns true without
    // running the event loop, and one that comes true during the last wait still counts.
    // QTest::qWait processes events in between, which is what lets sockets and coroutines make
    // progress.
    while (!condition()) {
        if (t.elapsed() > ms) return false;
        QTest::qWait(5);
    }
    return true;
}

// A listening socket whose accept queue is full: the kernel drops every
// further SYN, so a connection to it stays under way until the client gives up.
class UnansweredListener {
public:
    UnansweredListener()
    {
        // Any step that fails leaves m_port at 0, which the caller checks, while a descriptor that
        // was opened stays in m_fd for the destructor to close.
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed port asks the kernel for a free one, and getsockname below reads back which
        // it chose.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The calls depend on each other in this order, and the || chain stops at the first that
        // fails. On Linux a backlog of 0 still admits one finished connection, so one filler is
        // enough to fill the queue and the second adds pressure on top.
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(m_fd, 0) != 0
            || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        // Connections that fill the queue (never accepted).
        for (int i = 0; i < 2; ++i) {
            auto filler = std::make_unique<QTcpSocket>();
            // connectToHost only starts the attempt; the handshake goes on while the event loop
            // runs in the wait below.
            filler->connectToHost(QHostAddress::LocalHost, m_port);
            m_fillers.push_back(std::move(filler));
        }
        // The queue is full only once a filler's handshake is done, so the constructor waits for
        // the first one. The second is not waited for, because it may stay in the connecting state
        // for good.
        QTest::qWaitFor([&] { return m_fillers.front()->state() == QAbstractSocket::ConnectedState; }, 5000);
    }
    ~UnansweredListener()
    {
        m_fillers.clear();
        // The descriptor is still -1 when socket() failed, and then there is nothing to close.
        if (m_fd >= 0) ::close(m_fd);
    }
    int port() const { return m_port; }

private:
    int m_fd = -1;
    // 0 means the listener could not be set up.
    int m_port = 0;
    std::vector<std::unique_ptr<QTcpSocket>> m_fillers;
};

} // namespace

// Runs its slots in declaration order against one sshd started in initTestCase. Most state is
// local: a test usually makes its own SshClientService with its own known_hosts file, and puts a
// TcpRelay in front of sshd when it has to count, freeze or cut connections. The command and flow
// control tests share one session through shared(). hostKeys must stay the last test, since it
// restarts sshd with other host keys, which no longer match what earlier files recorded.
class TestSsh : public QObject {
    Q_OBJECT

    SshdFixture sshd;
    QTemporaryDir dir;
    // Number of the last known_hosts path handed out; counting up keeps the paths apart within the
    // one temporary folder.
    int knownHostsCount = 0;
    std::unique_ptr<SshClientService> m_shared;

    // One service with a session "srv" for the tests that only run things on it.
    SshClientService &shared()
    {
        // The service is made on first use, but connect is awaited on every call. With a live
        // session that opens nothing, and a lost one is replaced, so a test never inherits a dead
        // session from the one before it.
        if (!m_shared) m_shared = std::make_unique<SshClientService>(newKnownHosts());
        test::await(m_shared->connect(keyRecord(KeyKind::ed25519)));
        return *m_shared;
    }

    // A fresh known_hosts path per service, so tests do not see each other's
    // keys: empty, or with the server's key on record for its own port or a
    // relay's.
    QString untrustedKnownHosts()
    {
        // The first call gives kh1/known_hosts, the next kh2/known_hosts. Neither the folder nor
        // the file is created here, and hostKeys relies on that when it checks that a refused
        // connect wrote nothing.
        return QDir(dir.path()).filePath(QStringLiteral("kh%1/known_hosts").arg(++knownHostsCount));
    }
    QString newKnownHosts(int relayPort = 0)
    {
        // Host keys are looked up by host and port, so a connection through a relay needs an entry
        // for the relay's port although the same sshd answers. With relayPort 0 only the server's
        // own port is recorded.
        const QString path = untrustedKnownHosts();
        if (!sshd.trustIn(path) || (relayPort && !sshd.trustIn(path, relayPort)))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    ServerConnection keyRecord(KeyKind kind, const QString &id = QStringLiteral("srv"), int port = 0) const
    {
        // Port 0 gives a record for sshd's own port; tests with a relay pass the relay's port.
        return sshd.record(id, {}, port, kind);
    }

private Q_SLOTS:
    // When this fails, Qt Test runs none of the test functions, so they can take a running sshd
    // for granted.
    void initTestCase() { QVERIFY2(sshd.start(), qPrintable(sshd.error())); }
    void cleanupTestCase() { m_shared.reset(); }

    void connectionRecordJson_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QString>("password");
        // Valid fields without the braces and without authMethod; each row adds its own ending, so
        // it differs from a valid record in one respect.
        const QByteArray base = R"("id":"a","host":"h","port":22,"username":"u")";
        // Without a display name the record shows username@host, here u@h.
        QTest::newRow("no displayName") << QByteArray("{" + base + R"(,"authMethod":0})") << true << "u@h" << "";
        QTest::newRow("null displayName") << QByteArray("{" + base + R"(,"displayName":null,"authMethod":1})") << true << "u@h" << "";
        // Only a missing or null name falls back to u@h; an empty string is a value of its own and
        // survives.
        QTest::newRow("empty displayName kept") << QByteArray("{" + base + R"(,"displayName":"","authMethod":0})") << true << "" << "";
        QTest::newRow("older file with a password") << QByteArray("{" + base + R"(,"authMethod":0,"password":"pw"})") << true << "u@h" << "pw";
        QTest::newRow("authMethod 2: agent") << QByteArray("{" + base + R"(,"authMethod":2})") << true << "u@h" << "";
        // 0, 1 and 2 are accepted, so 3 is the first number past the known methods and must be
        // refused rather than mapped to a default.
        QTest::newRow("authMethod 3") << QByteArray("{" + base + R"(,"authMethod":3})") << false << "" << "";
        // The number as text is not converted, even though 1 itself would be valid.
        QTest::newRow("authMethod \"1\"") << QByteArray("{" + base + R"(,"authMethod":"1"})") << false << "" << "";
        QTest::newRow("authMethod missing") << QByteArray("{" + base + "}") << false << "" << "";
        // Written out in full, because the shared base already holds a valid port and host.
        QTest::newRow("port as text") << QByteArray(R"({"id":"a","host":"h","port":"22","username":"u","authMethod":0})") << false << "" << "";
        QTest::newRow("host missing") << QByteArray(R"({"id":"a","port":22,"username":"u","authMethod":0})") << false << "" << "";
    }

    void connectionRecordJson()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, ok);
        QFETCH(QString, displayName);
        QFETCH(QString, password);
        try {
            const auto c = connectionFromJson(Json::parse(json.toStdString()));
            // Reached only when parsing succeeded, so a row that should have been refused fails
            // here. QVERIFY returns from the test rather than throwing, so the catch below does
            // not swallow it.
            QVERIFY(ok);
            QCOMPARE(c.displayName, displayName);
            QCOMPARE(c.password.value_or(QString()), password);
        } catch (const GeneralException &) {
            // Only GeneralException counts as a refusal. Another exception type would leave the
            // test function and fail the run, which pins the error type as well.
            QVERIFY(!ok);
        }
    }

    void connectionRecordRoundTrip()
    {
        ServerConnection c;
        c.id = QStringLiteral("id-1");
        c.host = QStringLiteral("example.org");
        c.port = 2222;
        c.username = QStringLiteral("me");
        c.displayName = QStringLiteral("Mine");
        c.authMethod = SshAuthMethod::privateKey;
        c.password = QStringLiteral("secret");
        c.privateKeyPath = QStringLiteral("/k/id");
        c.passphrase = QStringLiteral("pp");
        const Json j = toJson(c);
        // Comparing the dumped text fixes the order of the keys too. The record has a password and
        // a passphrase set, yet both come out as null: secrets are not written with the
        // connection.
        QCOMPARE(QString::fromStdString(j.dump()),
                 QStringLiteral(R"({"id":"id-1","host":"example.org","port":2222,"username":"me","displayName":"Mine",)"
                                R"("authMethod":1,"password":null,"privateKeyPath":"/k/id","passphrase":null})"));
        const auto back = connectionFromJson(j);
        QCOMPARE(back, c);
        // The equality just tested ignores the display name and the secrets, so these two lines
        // check them separately: the name must survive the trip and the secrets must not.
        QCOMPARE(back.displayName, c.displayName);
        QVERIFY(!back.password && !back.passphrase);
        // Display name and secrets take no part in equality; the port does.
        ServerConnection other = c;
        other.displayName = QStringLiteral("x");
        other.password.reset();
        QCOMPARE(other, c);
        other.port = 22;
        QVERIFY(!(other == c));

        // readPrivateKey never throws: folder, missing file, no path.
        ServerConnection k = c;
        // A folder exists but cannot be read as a key, which is a different failure from the
        // missing file tested next; both give an empty result.
        k.privateKeyPath = dir.path();
        QVERIFY(!test::await(ssh_keys::readPrivateKey(k)));
        k.privateKeyPath = dir.path() + QStringLiteral("/none");
        QVERIFY(!test::await(ssh_keys::readPrivateKey(k)));
        k.privateKeyPath.reset();
        QVERIFY(!test::await(ssh_keys::readPrivateKey(k)));
        k.privateKeyPath = sshd.keyPath(KeyKind::ed25519);
        QVERIFY(test::await(ssh_keys::readPrivateKey(k))->contains(QStringLiteral("OPENSSH PRIVATE KEY")));
    }

    void keyLogin_data()
    {
        QTest::addColumn<int>("kind");
        // The dash leaves the empty string free to be a real passphrase.
        QTest::addColumn<QString>("passphrase"); // "-": the record's default
        QTest::addColumn<QString>("error");      // empty: logs in
        QTest::newRow("ed25519") << int(KeyKind::ed25519) << "-" << "";
        QTest::newRow("ed25519 with passphrase") << int(KeyKind::ed25519Passphrase) << "-" << "";
        QTest::newRow("ecdsa") << int(KeyKind::ecdsa) << "-" << "";
        QTest::newRow("rsa openssh") << int(KeyKind::rsaOpenSsh) << "-" << "";
        QTest::newRow("rsa pem") << int(KeyKind::rsaPem) << "-" << "";
        // The test looks for this text anywhere in the message, so the row holds only the part
        // that matters.
        QTest::newRow("wrong passphrase") << int(KeyKind::ed25519Passphrase) << "wrong" << "wrong passphrase";
        // The passphrase is the record's own, so it is the kind of key that is refused, named by
        // the label in its PEM header.
        QTest::newRow("pkcs8 refused") << int(KeyKind::pkcs8Encrypted) << "-"
                                       << "Exception: Unsupported key type: ENCRYPTED PRIVATE KEY";
    }

    void keyLogin()
    {
        QFETCH(int, kind);
        QFETCH(QString, passphrase);
        QFETCH(QString, error);
        SshClientService service(newKnownHosts());
        auto record = keyRecord(KeyKind(kind));
        if (passphrase != QLatin1String("-")) record.passphrase = passphrase;
        const QString failure = failureOf(service.connect(record));
        // A finished connect is not taken as proof enough: the session must be listed under its id
        // and must run a command.
        if (error.isEmpty()) {
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            QCOMPARE(service.serverIds(), QStringList{QStringLiteral("srv")});
            QCOMPARE(test::await(service.runCommand(QStringLiteral("srv"), QStringLiteral("echo ok"))),
                     QStringLiteral("ok\n"));
        } else {
            QVERIFY2(failure.contains(error), qPrintable(failure));
            QVERIFY(!service.hasSession(QStringLiteral("srv")));
        }
    }

    void missingKeyFile()
    {
        SshClientService service(newKnownHosts());
        auto record = keyRecord(KeyKind::ed25519);
        const QString path = QDir(dir.path()).filePath(QStringLiteral("deleted_key"));
        // The path belonged to a real key a moment ago, so what is tested is a file that went
        // away, with everything else in the record still valid.
        QFile::copy(sshd.keyPath(KeyKind::ed25519), path);
        QVERIFY(QFile::remove(path));
        record.privateKeyPath = path;
        QCOMPARE(failureOf(service.connect(record)),
                 QStringLiteral("Bad state: Private key file is missing or empty at ") + path);
        QFile empty(path);
        // Opening for writing creates a file of zero bytes. It must give the same message as a
        // missing one, and the second connect on the same service shows that the first failure
        // left nothing in its way.
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        QCOMPARE(failureOf(service.connect(record)),
                 QStringLiteral("Bad state: Private key file is missing or empty at ") + path);
        QVERIFY(service.serverIds().isEmpty());
    }

    // Passwords through the "password" method, and through keyboard-interactive
    // questions on a server that offers only those (PAM; FreeBSD's default).
    void passwordLogin_data()
    {
        QTest::addColumn<bool>("keyboardInteractiveOnly");
        QTest::newRow("password method") << false;
        QTest::newRow("keyboard-interactive only") << true;
    }

    void passwordLogin()
    {
        QFETCH(bool, keyboardInteractiveOnly);
        QString reason;
        // Password logins need a system account that the tests cannot take for granted; without it
        // the row is skipped with the reason.
        if (!SshdFixture::passwordUserAvailable(&reason)) QSKIP(qPrintable(reason));
        SshdFixture::Options options;
        // Turning the password method off leaves the client no way but to answer the questions.
        // These options reach only the extra server started for the second row.
        options.extraConfig = {QStringLiteral("PasswordAuthentication no"),
                               QStringLiteral("KbdInteractiveAuthentication yes"), QStringLiteral("UsePAM yes")};
        std::unique_ptr<SshdFixture> own;
        if (keyboardInteractiveOnly) {
            own = std::make_unique<SshdFixture>(options);
            QVERIFY2(own->start(), qPrintable(own->error()));
        }
        // Refers to the extra server if there is one, else to the shared one. `own` is declared
        // earlier, so it outlives this reference and the service.
        const SshdFixture &server = own ? *own : sshd;
        SshClientService service(newKnownHosts());
        // newKnownHosts recorded the shared server only; the extra one listens on its own port and
        // needs an entry of its own, or the connect would stop at the host key before any password
        // is tried.
        QVERIFY(server.trustIn(service.knownHostsPath()));
        ServerConnection c;
        c.id = QStringLiteral("pw");
        c.host = server.host();
        c.port = server.port();
        c.username = QString::fromLatin1(kPasswordUser);
        c.authMethod = SshAuthMethod::password;

        // Without a password nothing is offered and the server refuses.
        QString failure = failureOf(service.connect(c));
        QVERIFY2(failure.contains(QStringLiteral("Authentication failed")), qPrintable(failure));
        c.password = QStringLiteral("wrong");
        failure = failureOf(service.connect(c));
        // Only the fact of a failure is checked here, not its wording, because the two rows go
        // through different login methods.
        QVERIFY2(!failure.isEmpty(), "a wrong password must not log in");
        QVERIFY(!service.hasSession(c.id));

        c.password = QString::fromLatin1(kPasswordUserPassword);
        // The same service has failed twice by now, so this also shows that a refused login does
        // not block a later one for the same id.
        test::await(service.connect(c));
        QCOMPARE(test::await(service.runCommand(c.id, QStringLiteral("id -un"))), QString::fromLatin1(kPasswordUser) + "\n");
        QCOMPARE(test::await(service.getSftpClient(c.id))->isOpen(), true);
        test::await(service.disconnectAll());
    }

    // A login the server refuses is told apart from other failures.
    void refusedLoginIsAnAuthenticationError()
    {
        SshClientService service(newKnownHosts());
        auto record = keyRecord(KeyKind::ed25519);
        // The key is valid and the host is known, so the user name is the one thing the server can
        // object to.
        record.username = QStringLiteral("olv-no-such-user");
        try {
            test::await(service.connect(record));
            QFAIL("an unknown user logged in");
        } catch (const AuthenticationError &e) {
            QVERIFY2(e.text().startsWith(QStringLiteral("Authentication failed for olv-no-such-user@")),
                     qPrintable(e.text()));
        }
        QVERIFY(!service.hasSession(record.id));
    }

    void refusedConnection()
    {
        SshClientService service(newKnownHosts());
        TcpRelay relay(quint16(sshd.port()));
        // Listening and stopping again yields a port that was free a moment ago and that nothing
        // answers on, so the kernel refuses the connection at once.
        QVERIFY(relay.listen());
        const int port = relay.port();
        relay.stopListening();
        QCOMPARE(failureOf(service.connect(keyRecord(KeyKind::ed25519, QStringLiteral("srv"), port))),
                 QStringLiteral("Connection refused"));
        QVERIFY(!service.hasSession(QStringLiteral("srv")));
        auto unknown = keyRecord(KeyKind::ed25519);
        // The .invalid domain is reserved and never resolves, so the lookup fails whatever network
        // the machine is on.
        unknown.host = QStringLiteral("no-such-host.invalid");
        QCOMPARE(failureOf(service.connect(unknown)), QStringLiteral("Host not found"));
        QVERIFY(service.serverIds().isEmpty());
    }

    void runCommand_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("error");
        // Leading and trailing blanks and the line break must come back as printed.
        QTest::newRow("untrimmed output") << "printf '  two\\nlines \\n'" << "  two\nlines \n" << "";
        // Octal 351 is byte E9, which is é in Latin-1 but not valid UTF-8 at the end of the text.
        // The expected output shows that such bytes are read as Latin-1 rather than replaced.
        QTest::newRow("latin-1 bytes") << "printf 'caf\\351'" << QStringLiteral("caf\u00e9") << "";
        // A name that is not UTF-8 on the server (its byte kept escaped)
        // reaches the command as that very byte.
        QTest::newRow("raw byte of a name") << QStringLiteral("printf '%s' '") + sftp::decodeName("caf\xe9") + QLatin1Char('\'') << QStringLiteral("caf\u00e9") << "";
        // Text on stderr alone is no failure; the exit status decides, and the warning does not
        // get mixed into the output.
        QTest::newRow("warning with exit 0") << "echo warn >&2; echo done" << "done\n" << "";
        QTest::newRow("exit 1 silent") << "exit 1" << "" << "Exception: Command failed (exit 1): Unknown error";
        // Unlike the output, the error text is trimmed: the blanks around "it broke" are gone from
        // the message.
        QTest::newRow("exit 3 with text") << "echo '  it broke ' >&2; exit 3" << ""
                                          << "Exception: Command failed (exit 3): it broke";
        // $$ is the shell's own process id, so the shell running the command kills itself and
        // leaves no exit status, only a signal.
        QTest::newRow("killed by a signal") << "kill -KILL $$" << "" << "Exception: Killed by signal KILL";
        // When there is both a signal and error text, the text is reported and the signal is not.
        // The exit status reads null because a killed process has none.
        QTest::newRow("signal after an error text") << "echo half done >&2; kill -TERM $$" << ""
                                                    << "Exception: Command failed (exit null): half done";
    }

    void runCommand()
    {
        QFETCH(QString, command);
        QFETCH(QString, output);
        QFETCH(QString, error);
        // The rows share one session, so a command that failed or was killed must leave it usable
        // for the next row.
        SshClientService &service = shared();
        if (error.isEmpty()) {
            QCOMPARE(test::await(service.runCommand(QStringLiteral("srv"), command)), output);
        } else {
            QCOMPARE(failureOf(service.runCommand(QStringLiteral("srv"), command)), error);
        }
    }

    void noSession()
    {
        // Nothing was ever connected on this service, so the errors must come from the lookup of
        // the id, not from the network.
        SshClientService service(newKnownHosts());
        QCOMPARE(failureOf(service.runCommand(QStringLiteral("x"), QStringLiteral("true"))),
                 QStringLiteral("Bad state: No SSH session for server x"));
        QCOMPARE(failureOf(service.getSftpClient(QStringLiteral("x"))),
                 QStringLiteral("Bad state: No SSH session for server x"));
        // Neither of these does anything, nor fails.
        test::await(service.disconnect(QStringLiteral("x")));
        test::await(service.disconnectAll());
    }

    void concurrentConnectsShareOneConnection()
    {
        TcpRelay relay(quint16(sshd.port()));
        QVERIFY(relay.listen());
        SshClientService service(newKnownHosts(relay.port()));
        auto record = keyRecord(KeyKind::ed25519, QStringLiteral("a"), relay.port());
        // A QCoro task starts running when it is called, so the first connect is already under way
        // when the second begins. Awaiting the first before starting the second would test the
        // connected case instead.
        auto first = service.connect(record);
        auto second = service.connect(record);
        test::await(std::move(first));
        test::await(std::move(second));
        // The relay counts what reaches it over TCP, so 1 proves that the second call joined the
        // first attempt rather than opening a connection of its own.
        QCOMPARE(relay.acceptedCount(), 1);
        // Connected already: nothing is opened, even for a record that points elsewhere.
        record.port = 1;
        test::await(service.connect(record));
        QCOMPARE(relay.acceptedCount(), 1);

        // These two go straight to sshd, without the relay, and give the service several sessions
        // to tell apart.
        test::await(service.connect(keyRecord(KeyKind::ecdsa, QStringLiteral("b"))));
        test::await(service.connect(keyRecord(KeyKind::rsaPem, QStringLiteral("c"))));
        QCOMPARE(service.serverIds(), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
        test::await(service.disconnect(QStringLiteral("b")));
        QCOMPARE(service.serverIds(), (QStringList{QStringLiteral("a"), QStringLiteral("c")}));
        QCOMPARE(failureOf(service.runCommand(QStringLiteral("b"), QStringLiteral("true"))),
                 QStringLiteral("Bad state: No SSH session for server b"));
        test::await(service.disconnectAll());
        QVERIFY(service.serverIds().isEmpty());
        // The relay learns of the close through its own socket events, so the count drops to 0 a
        // little after disconnectAll returns.
        QVERIFY(waitUntil([&] { return relay.openCount() == 0; }));
    }

    // The raw sftp subsystem: INIT out, VERSION back.
    void sftpSubsystemChannel()
    {
        SshClientService service(newKnownHosts());
        test::await(service.connect(keyRecord(KeyKind::ed25519)));
        auto channel = test::await(service.openSubsystemChannel(QStringLiteral("srv"), QStringLiteral("sftp")));
        QVERIFY(channel->isOpen());
        QVERIFY(channel->roundTripMs() > 0);
        QByteArray received;
        // The view is copied into the buffer at once. The handler is set before the request goes
        // out, so no part of the reply can be missed.
        channel->onData = [&](QByteArrayView data) { received.append(data); };
        // A big-endian length of 5, then type 1 (INIT) and version 3 in four bytes. The length
        // counts the type and the version but not itself.
        const char init[] = {0, 0, 0, 5, 1, 0, 0, 0, 3};
        // The size is passed explicitly because the packet starts with zero bytes; read as a C
        // string it would be empty.
        channel->write(QByteArray(init, sizeof init));
        // Nine bytes are the 4 of the length, 1 of the type and 4 of the version. The reply may
        // come in pieces, so the test waits for enough of them before it looks inside.
        QVERIFY(waitUntil([&] { return received.size() >= 9; }));
        QCOMPARE(int(received[4]), 2); // SSH_FXP_VERSION
        QCOMPARE(received.mid(5, 4), QByteArray("\0\0\0\3", 4));
        const quint32 length = qFromBigEndian<quint32>(received.constData());
        // A server may append extensions after the version, so the packet's own length says where
        // it ends; the 4 is the length field, which does not count itself. A bare reply of length
        // 5 is complete at 9 bytes.
        QVERIFY(waitUntil([&] { return quint32(received.size()) >= length + 4; }));
        channel->close();
        // The channel must read as closed straight after close(), without the event loop running
        // in between.
        QVERIFY(!channel->isOpen());

        // One SFTP client per session, also for concurrent first requests.
        auto a = service.getSftpClient(QStringLiteral("srv"));
        auto b = service.getSftpClient(QStringLiteral("srv"));
        auto clientA = test::await(std::move(a));
        auto clientB = test::await(std::move(b));
        QVERIFY(clientA && clientA == clientB);
        // Later calls keep returning that client.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(test::await(service.getSftpClient(QStringLiteral("srv"))), clientA);
        QVERIFY(clientA->isOpen());
        test::await(service.disconnect(QStringLiteral("srv")));
        // The client held here is still a valid object after the disconnect, but it must report
        // itself closed.
        QVERIFY(!clientA->isOpen());
    }

    // Several MiB through `head -c` and back: writes wait for the server's
    // window, reads go past libssh's default window.
    void execChannelFlowControl_data()
    {
        QTest::addColumn<int>("window");
        // 0 means that setReceiveWindow is not called.
        QTest::newRow("libssh's window") << 0;
        // Larger than the whole payload of about 6 MiB, so the echo fits into the window without a
        // refill; the other row depends on the window being reopened.
        QTest::newRow("8 MiB window") << 8 * 1024 * 1024;
    }

    void execChannelFlowControl()
    {
        QFETCH(int, window);
        SshClientService &service = shared();
        // 6291579 bytes. The odd 123 make the last block a short one, so a tail that gets lost
        // would show.
        const int size = 6 * 1024 * 1024 + 123;
        QByteArray data(size, Qt::Uninitialized);
        // A fixed seed gives the same data on every run, so a failure can be repeated.
        QRandomGenerator gen(42);
        gen.fillRange(reinterpret_cast<quint32 *>(data.data()), size / 4);
        // head stops by itself after exactly this many bytes, so the server ends the channel and
        // onClosed fires without a close from this side. Fewer bytes arriving there would leave
        // the test waiting until its time is up.
        auto channel = test::await(
            service.openExecChannel(QStringLiteral("srv"), QStringLiteral("head -c %1").arg(size)));
        if (window) channel->setReceiveWindow(window);
        QByteArray received;
        // The optional tells a channel that is still open from one that closed with an empty
        // reason, which is how a clean end is reported.
        std::optional<QString> closed;
        int writable = 0;
        channel->onData = [&](QByteArrayView d) { received.append(d); };
        channel->onClosed = [&](const QString &e) { closed = e; };
        channel->onWritable = [&] { ++writable; };
        // Seven writes: six of 1 MiB at offsets 0 to 5 MiB, then the last at 6 MiB, which mid()
        // cuts to the remaining 123 bytes.
        for (int offset = 0; offset < size; offset += 1024 * 1024) channel->write(data.mid(offset, 1024 * 1024));
        // Checked before the event loop runs again, so the server has had no chance to widen its
        // window and part of the data must still be queued.
        QVERIFY(channel->pendingWriteBytes() > 0); // more than the server's window
        QVERIFY(waitUntil([&] { return closed.has_value(); }));
        QCOMPARE(*closed, QString());
        QCOMPARE(channel->pendingWriteBytes(), 0);
        QVERIFY(writable > 0);
        // The size is compared first, because a difference there says more than the plain failure
        // of the next line.
        QCOMPARE(received.size(), data.size());
        QVERIFY(received == data);
    }

    // A cut link fails the running command at once and every later operation.
    void cutConnectionFailsOperations()
    {
        TcpRelay relay(quint16(sshd.port()));
        QVERIFY(relay.listen());
        SshClientService service(newKnownHosts(relay.port()));
        // The spy is attached before the connect, so it sees every loss this service reports, and
        // the counts below cover the whole test.
        QSignalSpy lost(&service, &SshClientService::sessionLost);
        test::await(service.connect(keyRecord(KeyKind::ed25519, QStringLiteral("r"), relay.port())));
        // Opened while the link still works, to check later that a client already handed out fails
        // too.
        auto sftp = test::await(service.getSftpClient(QStringLiteral("r")));
        QString failure;
        bool typed = false;
        bool done = false;
        // The coroutine uses the lambda's captures after its first suspension, so the lambda must
        // stay alive as long as the task does. Keeping it in a named variable does that; calling a
        // temporary lambda would leave the captures dangling.
        auto command = [&]() -> QCoro::Task<void> {
            try {
                co_await service.runCommand(QStringLiteral("r"), QStringLiteral("sleep 60"));
            } catch (const std::exception &e) {
                failure = errorText(e);
                typed = dynamic_cast<const ConnectionLostError *>(&e) != nullptr;
            }
            done = true;
            co_return;
        };
        auto task = command();
        // Gives the command time to start on the server. If it had ended by now, the next check
        // fails and prints why, and the cut would prove nothing.
        QTest::qWait(300);
        QVERIFY2(!done, qPrintable(failure));
        QElapsedTimer t;
        t.start();
        relay.cut();
        // Five seconds are far below the 60 the command sleeps, so only the cut can have ended it
        // in time.
        QVERIFY(waitUntil([&] { return done; }, 5000));
        QVERIFY2(failure.contains(QStringLiteral("Socket error")), qPrintable(failure));
        // Callers tell a lost link from a failed command by the exception's type, not by its text.
        QVERIFY(typed);
        QVERIFY(!sftp->isOpen());
        // The service says so once, with the server and the reason.
        QTRY_COMPARE(lost.size(), 1);
        QCOMPARE(lost.at(0).at(0).toString(), QStringLiteral("r"));
        QCOMPARE(lost.at(0).at(1).toString(), failure);
        // The session stays until it is disconnected, and fails every use
        // with the same typed error.
        QVERIFY(service.hasSession(QStringLiteral("r")));
        try {
            test::await(service.runCommand(QStringLiteral("r"), QStringLiteral("true")));
            QFAIL("a command ran on a dead session");
        } catch (const ConnectionLostError &e) {
            // The session keeps the reason of the loss: the later command fails with the very text
            // the first one got.
            QCOMPARE(e.text(), failure);
        }
        try {
            test::await(sftp->stat(QStringLiteral("/")));
            QFAIL("an SFTP request succeeded on a dead session");
        } catch (const ConnectionLostError &) {
        }
        QVERIFY(!failureOf(service.openSubsystemChannel(QStringLiteral("r"), QStringLiteral("sftp"))).isEmpty());
        test::await(service.disconnect(QStringLiteral("r")));
        QVERIFY(!service.hasSession(QStringLiteral("r")));

        // A session that is disconnected on purpose is no loss.
        test::await(service.connect(keyRecord(KeyKind::ed25519, QStringLiteral("d"))));
        test::await(service.disconnect(QStringLiteral("d")));
        // A signal sent late would arrive during this wait. The count staying at 1 shows that the
        // loss of r was the only one reported.
        QTest::qWait(50);
        QCOMPARE(lost.size(), 1);
    }

    // A link that goes silent is noticed by the keep-alive.
    void silentLinkIsNoticed()
    {
        TcpRelay relay(quint16(sshd.port()));
        QVERIFY(relay.listen());
        SshClientService service(newKnownHosts(relay.port()));
        // Much shorter than the waits below, so the test sees several rounds of keep-alive within
        // half a second.
        service.setKeepAliveInterval(100ms);
        test::await(service.connect(keyRecord(KeyKind::ed25519, QStringLiteral("f"), relay.port())));
        // Answers keep it alive while the link works.
        QTest::qWait(500);
        QCOMPARE(test::await(service.runCommand(QStringLiteral("f"), QStringLiteral("echo up"))), QStringLiteral("up\n"));
        QSignalSpy lost(&service, &SshClientService::sessionLost);
        // The relay keeps its sockets open but passes nothing on, so neither side gets a socket
        // error and the missing answers are the only sign.
        relay.setFrozen(true);
        // The echo can never answer through the frozen relay; this returns only because the
        // keep-alive gives up on the session and fails what is running on it.
        const QString failure = failureOf(service.runCommand(QStringLiteral("f"), QStringLiteral("echo never")));
        QVERIFY2(failure.contains(QStringLiteral("did not answer")), qPrintable(failure));
        QTRY_COMPARE(lost.size(), 1);
        QCOMPARE(lost.at(0).at(0).toString(), QStringLiteral("f"));
        QCOMPARE(lost.at(0).at(1).toString(), failure);
        relay.setFrozen(false);
    }

    // Each step of a connect has its limit; the one that passes names its
    // step, and nothing stays open or stored.
    void connectLimitsNameTheStep_data()
    {
        // Where the steps before the stuck one must finish first, the limit
        // leaves them time on a loaded machine.
        QTest::addColumn<QString>("step");
        QTest::addColumn<int>("seconds");
        // %1 is the port, filled in by the test, as it is known only once the relay or server is
        // up.
        QTest::addColumn<QString>("message");
        // Two seconds suffice where nothing has to succeed first; the login and SFTP rows need a
        // finished key exchange or login within their limit and get six.
        QTest::newRow("socket") << "socket" << 2 << "Could not connect to 127.0.0.1:%1 within 2 s";
        QTest::newRow("frozen before the banner")
            << "handshake" << 2 << "The server 127.0.0.1:%1 did not finish the SSH handshake within 2 s";
        QTest::newRow("frozen after the key exchange")
            << "login" << 6 << "The server 127.0.0.1:%1 did not accept or refuse the login within 6 s";
        QTest::newRow("SFTP never starts") << "sftp" << 6 << "The server 127.0.0.1:%1 did not start SFTP within 6 s";
    }

    void connectLimitsNameTheStep()
    {
        QFETCH(QString, step);
        QFETCH(int, seconds);
        QFETCH(QString, message);
        TcpRelay relay(quint16(sshd.port()));
        QVERIFY(relay.listen());
        SshClientService service(newKnownHosts(relay.port()));
        // Both limits get the same value, so the message has to show which step ran out, not which
        // number was used.
        service.setConnectLimits({.socket = std::chrono::seconds(seconds), .setUp = std::chrono::seconds(seconds)});
        // Short keep-alives: only the limits may end these connects.
        service.setKeepAliveInterval(100ms);
        std::unique_ptr<UnansweredListener> unanswered;
        std::unique_ptr<SshdFixture> silentSftp;
        int port = relay.port();
        if (step == QLatin1String("socket")) {
            // No host key is needed for this port, as the connect never gets as far as the
            // handshake.
            unanswered = std::make_unique<UnansweredListener>();
            QVERIFY(unanswered->port() > 0);
            port = unanswered->port();
        } else if (step == QLatin1String("handshake")) {
            // The TCP connection succeeds, but no bytes pass, so the client waits for a banner
            // that does not come.
            relay.freezeNewConnections(true);
        } else if (step == QLatin1String("login")) {
            relay.freezeNewConnectionsAfterKeyExchange(true);
        } else {
            // The subsystem runs but never says a word.
            SshdFixture::Options options;
            // cat takes in the client's first request and answers nothing. The subsystem itself
            // opens normally, so the only thing missing is the SFTP reply.
            options.sftpSubsystem = QStringLiteral("cat >/dev/null");
            silentSftp = std::make_unique<SshdFixture>(options);
            QVERIFY2(silentSftp->start(), qPrintable(silentSftp->error()));
            // This server has its own port, which newKnownHosts did not record; without the entry
            // the connect would end at the host key instead of at SFTP.
            QVERIFY(silentSftp->trustIn(service.knownHostsPath()));
            port = silentSftp->port();
        }
        ServerConnection record = keyRecord(KeyKind::ed25519, QStringLiteral("slow"), port);
        // The record made above belongs to the shared server; this one has to come from the
        // fixture that will answer.
        if (silentSftp) record = silentSftp->record(QStringLiteral("slow"));
        const QString failure = failureOf(service.connect(record));
        QCOMPARE(failure, message.arg(port));
        QVERIFY(!service.hasSession(QStringLiteral("slow")));
        // Only these two steps go through the relay. One accepted connection means there was no
        // second try, and an open count of 0 means the stuck one was closed.
        if (step == QLatin1String("handshake") || step == QLatin1String("login")) {
            QCOMPARE(relay.acceptedCount(), 1);
            QVERIFY(waitUntil([&] { return relay.openCount() == 0; }));
        }
    }

    // The keep-alive runs once logged in: a login slower than three of its
    // intervals is no lost connection.
    void slowLoginIsNoLostConnection()
    {
        TcpRelay relay(quint16(sshd.port()));
        QVERIFY(relay.listen());
        SshClientService service(newKnownHosts(relay.port()));
        service.setKeepAliveInterval(100ms);
        // The key exchange passes and the relay then goes quiet, so the session is set up but the
        // login hangs.
        relay.freezeNewConnectionsAfterKeyExchange(true);
        QString failure;
        bool done = false;
        auto attempt = [&]() -> QCoro::Task<void> {
            try {
                co_await service.connect(keyRecord(KeyKind::ed25519, QStringLiteral("slow"), relay.port()));
            } catch (const std::exception &e) {
                failure = errorText(e);
            }
            done = true;
        };
        auto task = attempt();
        // The wait below has to start after the connection has reached the relay, or it would
        // partly measure the time before it.
        QVERIFY(waitUntil([&] { return relay.acceptedCount() == 1; }));
        // The login's answers are held back for ten keep-alive intervals.
        QTest::qWait(1000);
        QVERIFY2(!done, qPrintable(failure));
        // Releases the answers held back, and the login finishes as if it had only been slow.
        relay.setFrozen(false);
        QVERIFY(waitUntil([&] { return done; }, 30000));
        QCOMPARE(failure, QString());
        QVERIFY(service.isSessionAlive(QStringLiteral("slow")));
        QCOMPARE(test::await(service.runCommand(QStringLiteral("slow"), QStringLiteral("echo up"))), QStringLiteral("up\n"));
        test::await(service.disconnectAll());
    }

    // Connecting a server whose session was lost opens a new one in its
    // place; one that is alive is kept.
    void lostSessionIsReplacedOnConnect()
    {
        TcpRelay relay(quint16(sshd.port()));
        QVERIFY(relay.listen());
        SshClientService service(newKnownHosts(relay.port()));
        QSignalSpy lost(&service, &SshClientService::sessionLost);
        const auto record = keyRecord(KeyKind::ed25519, QStringLiteral("r"), relay.port());
        test::await(service.connect(record));
        const auto before = test::await(service.getSftpClient(QStringLiteral("r")));
        // The first session is alive, so this opens nothing and the relay still counts one
        // connection.
        test::await(service.connect(record));
        QCOMPARE(relay.acceptedCount(), 1);
        relay.cut();
        QTRY_COMPARE(lost.size(), 1);
        // A lost session is still listed and only its liveness changes, so hasSession alone does
        // not tell whether it can be used.
        QVERIFY(service.hasSession(QStringLiteral("r")));
        QVERIFY(!service.isSessionAlive(QStringLiteral("r")));
        test::await(service.connect(record));
        QCOMPARE(relay.acceptedCount(), 2);
        QVERIFY(service.isSessionAlive(QStringLiteral("r")));
        const auto after = test::await(service.getSftpClient(QStringLiteral("r")));
        // Holding on to the old client keeps its address in use, so a differing pointer proves
        // that a new client was made.
        QVERIFY(after != before && after->isOpen());
        QCOMPARE(service.serverIds(), QStringList{QStringLiteral("r")});
        test::await(service.disconnectAll());
        QCOMPARE(lost.size(), 1);
    }

    // Last: it gives the server another host key.
    void hostKeys()
    {
        // A server never seen: the connection stops at the key and records
        // nothing; the error carries what the user compares.
        const QString knownHosts = untrustedKnownHosts();
        // The form OpenSSH uses in known_hosts for a host on a port other than 22.
        const QString entry = QStringLiteral("[%1]:%2").arg(sshd.host()).arg(sshd.port());
        // Kept beyond the first service, to build an answer about a different key later on.
        HostKeyUnknownError::Details seen;
        {
            SshClientService service(knownHosts);
            // Copied out of the catch block, so that the checks can run after it and a connect
            // that did not throw shows as an empty optional.
            std::optional<HostKeyUnknownError> unknown;
            try {
                test::await(service.connect(keyRecord(KeyKind::ed25519)));
            } catch (const HostKeyUnknownError &e) {
                unknown = e;
            }
            QVERIFY(unknown);
            QCOMPARE(unknown->host(), sshd.host());
            QCOMPARE(unknown->port(), sshd.port());
            QCOMPARE(unknown->keyType(), QStringLiteral("ssh-ed25519"));
            QCOMPARE(unknown->fingerprint(), sshd.hostKeyFingerprint());
            QCOMPARE(unknown->details().knownHostsPath, knownHosts);
            const QString pub = readFile(sshd.hostKeyPath() + QStringLiteral(".pub"));
            // A public key file reads as type, base64 key and comment, separated by blanks; field
            // 1 is the key.
            QCOMPARE(QString::fromLatin1(unknown->details().keyBase64), pub.section(QLatin1Char(' '), 1, 1).trimmed());
            QVERIFY2(unknown->text().contains(sshd.hostKeyFingerprint()), qPrintable(unknown->text()));
            QVERIFY(!service.hasSession(QStringLiteral("srv")));
            QVERIFY(!QFile::exists(knownHosts));
            seen = unknown->details();

            // Trusted, it is on record where OpenSSH finds it, and connects.
            service.trustHostKey(*unknown);
            test::await(service.connect(keyRecord(KeyKind::ed25519)));
            QVERIFY(service.hasSession(QStringLiteral("srv")));
            // Trusting the same key again adds nothing.
            const QString once = readFile(knownHosts);
            service.trustHostKey(*unknown);
            QCOMPARE(readFile(knownHosts), once);
        }
        // Starts at a value that is not success, so the check fails if no exit code is stored.
        int code = -1;
        // ssh-keygen looks the entry up independently, which proves that the file is readable for
        // OpenSSH and not just for this service.
        QString found = SshdFixture::run(QStringLiteral("ssh-keygen"), {QStringLiteral("-F"), entry, QStringLiteral("-f"), knownHosts}, &code);
        QCOMPARE(code, 0);
        QVERIFY2(found.contains(entry), qPrintable(found));
        const QString recorded = readFile(knownHosts);
        QCOMPARE(recorded.count(QLatin1Char('\n')), 1);
        {
            SshClientService service(knownHosts);
            // A new service has no memory of the answer given above, so connecting here depends on
            // the file alone.
            test::await(service.connect(keyRecord(KeyKind::ed25519)));
        }
        QCOMPARE(readFile(knownHosts), recorded);
        // An answer about another key, once this one is on record, replaces
        // nothing.
        {
            SshClientService service(knownHosts);
            HostKeyUnknownError::Details other = seen;
            // The user's own login key is a valid key of the same type, ssh-ed25519, but not the
            // server's. Host, port and the rest stay as they were, so the key is the only
            // difference.
            other.keyBase64 = readFile(sshd.keyPath(KeyKind::ed25519) + QStringLiteral(".pub"))
                                  .section(QLatin1Char(' '), 1, 1)
                                  .toLatin1();
            QVERIFY_THROWS_EXCEPTION(SshError, service.trustHostKey(HostKeyUnknownError(other)));
            QCOMPARE(readFile(knownHosts), recorded);
        }

        // A changed key of the same type, then a key of another type: each is
        // refused with both fingerprints, the record stays until the user
        // trusts the new key, and then only the new key is on record.
        QString known = sshd.hostKeyFingerprint();
        QString current = recorded;
        // The second round meets a server whose ecdsa key has another type than the ed25519 key on
        // record. That must count as a changed key, not as a server never seen.
        for (const auto &[type, keyType] : {std::pair{QStringLiteral("ed25519"), QStringLiteral("ssh-ed25519")},
                                            std::pair{QStringLiteral("ecdsa"), QStringLiteral("ecdsa-sha2-nistp256")}}) {
            // The restart has to keep the port, since `entry` was built from it once and is used
            // for every lookup.
            QVERIFY2(sshd.restartWithNewHostKey(type), qPrintable(sshd.error()));
            SshClientService service(knownHosts);
            std::optional<HostKeyChangedError> refused;
            try {
                test::await(service.connect(keyRecord(KeyKind::ed25519)));
            } catch (const HostKeyChangedError &e) {
                refused = e;
            }
            QVERIFY(refused);
            const QString failure = refused->text();
            QVERIFY2(failure.startsWith(QStringLiteral("Exception: The host key of ")), qPrintable(failure));
            QVERIFY2(failure.contains(QStringLiteral("%1:%2").arg(sshd.host()).arg(sshd.port())), qPrintable(failure));
            QVERIFY2(failure.contains(QStringLiteral("has changed")), qPrintable(failure));
            // After the restart the fixture reports the new key, while `known` still holds the old
            // one.
            QVERIFY2(failure.contains(sshd.hostKeyFingerprint()), qPrintable(failure + " / " + sshd.hostKeyFingerprint()));
            QCOMPARE(refused->host(), sshd.host());
            QCOMPARE(refused->port(), sshd.port());
            QCOMPARE(refused->keyType(), keyType);
            QCOMPARE(refused->newFingerprint(), sshd.hostKeyFingerprint());
            QCOMPARE(refused->knownFingerprint(), known);
            QVERIFY(refused->knownFingerprint() != refused->newFingerprint());
            QCOMPARE(refused->knownHostsPath(), knownHosts);
            QVERIFY(!service.hasSession(QStringLiteral("srv")));
            // The refused connect must not have touched the file.
            QCOMPARE(readFile(knownHosts), current);

            service.trustHostKey(*refused);
            // The same service connects after the answer, with no restart in between.
            test::await(service.connect(keyRecord(KeyKind::ed25519)));
            found = SshdFixture::run(QStringLiteral("ssh-keygen"),
                                     {QStringLiteral("-F"), entry, QStringLiteral("-f"), knownHosts}, &code);
            QCOMPARE(code, 0);
            // One "# Host ... found" comment and one entry: the only key on record.
            QCOMPARE(found.count(QLatin1Char('\n') + entry + QLatin1Char(' ')), 1);
            QCOMPARE(found.count(QStringLiteral("found:")), 1);
            QVERIFY2(found.contains(keyType), qPrintable(found));
            known = sshd.hostKeyFingerprint();
            current = readFile(knownHosts);
        }
    }
};

// Qt Test calls the private slots of the class through its meta-object. The class is defined in a
// .cpp file, so the moc output is included below, where the class is already known.
QTEST_MAIN(TestSsh)
#include "tst_ssh.moc"
