// Connecting the way OpenSSH does: the user's ~/.ssh/config (Host patterns,
// Include, tokens, jump hosts, proxy commands), logins with the keys of a
// real ssh-agent, jump hosts and proxy commands against real sshds, and
// OpenSSH's own known_hosts as a source of host keys.
#include "core/errors.h"
#include "core/models/server_connection.h"
#include "core/services/background_transfer_service.h"
#include "core/ssh/sftp_service.h"
#include "core/ssh/ssh_client_service.h"
#include "core/ssh/ssh_config.h"
#include "core/ssh/ssh_route.h"
#include "core/ssh/transfer_connection_pool.h"
#include "features/transfer/transfer_bloc.h"
#include "features/explorer/widgets/explorer_page.h"
#include "features/transfer/transfer_worker.h"
#include "support/await.h"
#include "support/explorer_rig.h"
#include "support/fake_platform.h"
#include "support/local_files.h"
#include "support/ssh_agents.h"
#include "support/sshd_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <signal.h>

using namespace olv;
using namespace olv::test;
using namespace std::chrono_literals;

namespace {

// Tests how an SSH configuration becomes a login, first as data and then against running servers.
// The resolution tests write a config file, resolve a record and compare a one-line description of
// the route. The live tests connect through an SshClientService to one sshd, directly, by a proxy
// command or through a second sshd as jump host, and judge the result by error texts, command
// output and the servers' logs. Transfers are run as well, since they open a connection of their
// own. The tests share both servers and one home directory, so log checks often start from a
// remembered offset and each new setup rewrites the config file.
template <typename T>
QString failureOf(QCoro::Task<T> &&task)
{
    // An empty result means the task succeeded, so callers check isEmpty() for success and
    // contains() for an expected message. The task's value is dropped, and exceptions not derived
    // from std::exception pass through.
    try {
        test::await(std::move(task));
    } catch (const std::exception &e) {
        return errorText(e);
    }
    return {};
}

// Client ports of the connections a server's log shows open (accepted and
// not yet closed), from the given offset of the log on.
QSet<QString> openConnections(const SshdFixture &server, qsizetype from)
{
    static const QRegularExpression opened(QStringLiteral("Connection from 127\\.0\\.0\\.1 port (\\d+)"));
    // sshd words the end of a connection differently depending on how it ended, so several phrases
    // count as closing. The captured port is what pairs a closing line with its opening line.
    static const QRegularExpression closed(
        QStringLiteral("(?:Closing connection to|Read error from remote host|Connection closed by|Disconnected from user \\S+) "
                       "127\\.0\\.0\\.1 port (\\d+)"));
    const QString log = server.log().mid(from);
    // Ports are collected first and the closed ones taken out afterwards. With 40001 and 40002
    // opened and 40001 closed, {40002} remains.
    QSet<QString> open;
    for (auto it = opened.globalMatch(log); it.hasNext();) open.insert(it.next().captured(1));
    for (auto it = closed.globalMatch(log); it.hasNext();) open.remove(it.next().captured(1));
    return open;
}

// Creates missing parent directories and replaces former content. The result is true only if the
// file opened and took the whole content.
bool writeText(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return f.write(content) == content.size();
}

// A route in one line: "user@hostName:port", how the login is made, then
// only what differs from the defaults; jump hosts in brackets, nearest last.
QString describe(const ServerConnection &c, const OpenSshSetup &setup)
{
    // The slash is part of the test so that only paths inside the home are shortened. With the
    // home /t/home, /t/home/.ssh/k becomes ~/.ssh/k, while /t/home2/k stays as it is.
    const auto home = [&](QString path) {
        if (path.startsWith(setup.homeDir + QLatin1Char('/'))) path = QLatin1Char('~') + path.mid(setup.homeDir.size());
        return path;
    };
    // The record must already have its route, as resolveRoute returns it; a record without one
    // cannot be described.
    const SshRoute &r = *c.route;
    QStringList parts{QStringLiteral("%1@%2:%3").arg(c.username, r.hostName).arg(c.port)};
    switch (c.authMethod) {
    case SshAuthMethod::password: parts << QStringLiteral("password"); break;
    case SshAuthMethod::agent: parts << QStringLiteral("agent"); break;
    case SshAuthMethod::privateKey: parts << QStringLiteral("key=") + home(c.privateKeyPath.value_or(QString())); break;
    }
    if (!r.identityFiles.isEmpty()) {
        QStringList files;
        for (const QString &f : r.identityFiles) files << home(f);
        parts << QStringLiteral("ids=") + files.join(QLatin1Char(','));
    }
    if (r.identitiesOnly) parts << QStringLiteral("only");
    // The socket is printed only where it differs from the setup's. An empty one, as IdentityAgent
    // none leaves it, shows as agent=none.
    if (r.agentSocket != setup.agentSocket)
        parts << QStringLiteral("agent=") + (r.agentSocket.isEmpty() ? QStringLiteral("none") : home(r.agentSocket));
    if (r.connectTimeout.count()) parts << QStringLiteral("timeout=%1").arg(r.connectTimeout.count() / 1000);
    // Either value alone brings in the pair. ServerAliveInterval 1m with ServerAliveCountMax 5 is
    // held as 60000 and 5 and prints as alive=60/5.
    if (r.keepAliveInterval.count() || r.keepAliveMisses)
        parts << QStringLiteral("alive=%1/%2").arg(r.keepAliveInterval.count() / 1000).arg(r.keepAliveMisses);
    if (!r.proxyCommand.isEmpty()) parts << QStringLiteral("cmd=[%1]").arg(r.proxyCommand);
    // The recursion follows the hops outwards from the target: via is the host that connects to
    // this one, and its own via lies one step further out. The innermost bracket is therefore the
    // host contacted first.
    if (r.via) parts << QStringLiteral("via=(%1)").arg(describe(*r.via, setup));
    return parts.join(QLatin1Char(' '));
}

} // namespace

class TestOpenSshConfig : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QTemporaryDir m_home; // HOME: the transfers' Downloads folder
    // The server, and a second one as the jump host (it logs every forwarding).
    SshdFixture sshd;
    // The jump tests count forwarding lines in this server's log, so they need both the permission
    // to forward and the DEBUG1 level that writes those lines.
    SshdFixture jump{SshdFixture::Options{{QStringLiteral("AllowTcpForwarding yes"), QStringLiteral("LogLevel DEBUG1")}}};
    int serviceCount = 0;
    FakePlatform m_platform;

    // A service whose own known_hosts file holds the keys of both servers
    // (trusted: false, none).
    std::unique_ptr<SshClientService> newService(const OpenSshSetup &setup, bool trusted = true)
    {
        // The counter gives each service a directory of its own, state1, state2 and so on, so a
        // host key recorded by one service cannot help another to connect.
        const QString knownHosts = QDir(dir.path()).filePath(QStringLiteral("state%1/known_hosts").arg(++serviceCount));
        // QVERIFY returns without a value and so cannot be used in a function that returns one; a
        // failed setup ends the program instead.
        if (trusted && (!sshd.trustIn(knownHosts) || !jump.trustIn(knownHosts)))
            qFatal("cannot write %s", qPrintable(knownHosts));
        auto service = std::make_unique<SshClientService>(knownHosts);
        service->setOpenSsh(setup);
        return service;
    }

    // A record of the server without a key of its own.
    ServerConnection agentRecord(const QString &id = QStringLiteral("srv")) const
    {
        ServerConnection c = sshd.record(id);
        c.authMethod = SshAuthMethod::agent;
        // With no key path left in the record, a successful login has to come from the agent.
        c.privateKeyPath.reset();
        return c;
    }

    // Downloads a file of the server through a transfer on the transfer
    // worker (a connection of its own, opened with the session's record).
    void downloadThrough(SshClientService &service, const QString &serverId, const QString &name)
    {
        const QByteArray content = test::randomBytes(300 * 1024, quint32(name.size()));
        const QString source = QDir(dir.path()).filePath(QStringLiteral("remote/") + name);
        QVERIFY(writeText(source, content));
        // The bloc is given pointers to both services, so it is declared after them and destroyed
        // before them.
        SftpService sftp(&service);
        BackgroundTransferService notifier(&m_platform.notifications);
        TransferBloc bloc(&sftp, &notifier);
        // A failing check in this helper returns only from the helper. The calling test is marked
        // as failed but carries on with its next line.
        QVERIFY(bloc.transferWorker());
        AddTransferTaskEvent e;
        e.sourcePath = source;
        e.destinationPath = m_home.path() + QStringLiteral("/Downloads/") + name;
        e.sourceServerId = serverId;
        e.targetServerId = QStringLiteral("__local__");
        e.type = TransferType::sftpToLocal;
        bloc.add(std::move(e));
        // isFinished() is also waited for when the transfer fails; the status check below tells
        // the outcomes apart and prints the task's error message.
        QTRY_VERIFY_WITH_TIMEOUT(bloc.state().tasks.size() == 1 && bloc.state().tasks.first().isFinished(), 60000);
        const TransferTask task = bloc.state().tasks.first();
        QVERIFY2(task.status == TransferStatus::success, qPrintable(task.errorMessage.value_or(QString())));
        QCOMPARE(readFile(m_home.path() + QStringLiteral("/Downloads/") + name), content);
        // It ran on the worker, not through the browsing session.
        QTRY_COMPARE_WITH_TIMEOUT(bloc.transferWorker()->openConnections(serverId), 1, 10000);
        // Waits until nothing is running before the bloc and the services it uses go out of scope.
        QTRY_COMPARE_WITH_TIMEOUT(bloc.runningCount(), 0, 30000);
    }

    // A home with ~/.ssh/config and the files it includes; the agent's
    // socket is a name only.
    OpenSshSetup setupWith(const QByteArray &config)
    {
        OpenSshSetup setup;
        setup.homeDir = QDir(dir.path()).filePath(QStringLiteral("home"));
        setup.sshDir = setup.homeDir + QStringLiteral("/.ssh");
        setup.configPath = setup.sshDir + QStringLiteral("/config");
        setup.localUser = QStringLiteral("me");
        // A non-empty socket name lets routes resolve to the agent method. Nothing listens there,
        // so tests that really log in use liveSetup instead.
        setup.agentSocket = QStringLiteral("/run/agent.sock");
        // The path is the same on each call. A later setup therefore replaces the file that an
        // earlier one points to, and a test using two setups must finish with the first before
        // making the second.
        writeText(setup.configPath, config);
        return setup;
    }

    // The same for logins to the test servers: the login name is the
    // servers' user, and there is no agent unless a test starts one.
    OpenSshSetup liveSetup(const QByteArray &config)
    {
        OpenSshSetup setup = setupWith(config);
        setup.localUser = sshd.user();
        setup.agentSocket.clear();
        return setup;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // HOME and the home in the setups are different directories: transfers download below
        // m_home, while the SSH configuration is read from "home" inside dir.
        qputenv("HOME", QFile::encodeName(m_home.path()));
        QVERIFY2(sshd.start(), qPrintable(sshd.error()));
        QVERIFY2(jump.start(), qPrintable(jump.error()));
        const QString ssh = QDir(dir.path()).filePath(QStringLiteral("home/.ssh"));
        // Included files: two by a glob (sorted by name), one only inside a Host block.
        QVERIFY(writeText(ssh + QStringLiteral("/config.d/20-second.conf"),
                          "Host inc1\n  HostName second.example\n  User second\n"));
        // Written second but sorted first. Both files match inc1, so the host name comes from
        // here, and the user, which this file does not set, from 20-second.conf.
        QVERIFY(writeText(ssh + QStringLiteral("/config.d/10-first.conf"),
                          "Host inc1 inc2\n  HostName first.example\n"));
        // Does not match *.conf. Were it read, inc1 would resolve to port 1 and the glob row would
        // fail.
        QVERIFY(writeText(ssh + QStringLiteral("/config.d/notes.txt"), "Host inc1\n  Port 1\n"));
        // The Port line stands before any Host line, so its reach depends on where the file is
        // included. "Host inner" checks that a block inside a gated file does not escape the gate.
        QVERIFY(writeText(ssh + QStringLiteral("/gated.conf"), "Port 7022\nHost inner\n  User inner\n"));
        // Resolution needs this file only to exist: a named identity file that is present turns
        // the login method into a key login.
        QVERIFY(writeText(ssh + QStringLiteral("/work_key"), "not read here"));
    }

    void resolution_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("host");
        // Fields the record sets itself ("user=bob port=2200 jump=x"); the
        // rest comes from the record the alias stands for.
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("expected"); // describe(), or "error: " and part of the message

        // The user, port and host name all come from the block. "agent" follows from the socket in
        // setupWith together with the absence of an identity file.
        QTest::newRow("alias")
            << QByteArray("Host uxbox\n  HostName 10.0.0.5\n  User alice\n  Port 2222\n") << "uxbox" << ""
            << "alice@10.0.0.5:2222 agent";
        QTest::newRow("no entry: the host as written, the login name")
            << QByteArray("Host other\n  User x\n") << "plain.example" << "" << "me@plain.example:22 agent";
        QTest::newRow("star pattern")
            << QByteArray("Host *.corp\n  User corp\n  Port 2200\n") << "db.corp" << "" << "corp@db.corp:2200 agent";
        // web? allows exactly one character after "web". web10 has two, so the first block is
        // passed over and Host * supplies the user.
        QTest::newRow("question mark: one character")
            << QByteArray("Host web?\n  User one\nHost *\n  User any\n") << "web10" << "" << "any@web10:22 agent";
        QTest::newRow("pattern case is ignored")
            << QByteArray("Host *.CORP\n  User corp\n") << "db.corp" << "" << "corp@db.corp:22 agent";
        // A matching negated pattern rules out the whole Host line, even though *.corp on the same
        // line matches.
        QTest::newRow("negation excludes the host")
            << QByteArray("Host *.corp !secret.corp\n  User corp\nHost *\n  User any\n") << "secret.corp" << ""
            << "any@secret.corp:22 agent";
        // Host lines need at least one positive pattern that matches; not being excluded is no
        // match in itself.
        QTest::newRow("negation alone matches nothing")
            << QByteArray("Host !secret\n  User nobody\n") << "open" << "" << "me@open:22 agent";
        // Each keyword is settled separately by its first value. User is taken from the first
        // block, so "second" comes too late, while Port is still open when the uxbox block gives
        // 2022.
        QTest::newRow("first value wins across blocks")
            << QByteArray("Host *\n  User first\nHost uxbox\n  User second\n  Port 2022\nHost *\n  Port 22\n")
            << "uxbox" << "" << "first@uxbox:2022 agent";
        // Port 2020 has been read before the Host block is reached, so the more specific 3030 has
        // no effect.
        QTest::newRow("lines before any Host apply to all")
            << QByteArray("Port 2020\nHost uxbox\n  Port 3030\n") << "uxbox" << "" << "me@uxbox:2020 agent";
        // The quotes make "quoted host" one pattern despite the space, and uxbox remains a second
        // pattern of the same line. An equals sign works with or without spaces around it.
        QTest::newRow("keyword=value and quotes")
            << QByteArray("Host \"quoted host\" uxbox\n  User=alice\n  HostName = \"10.0.0.9\"\n") << "uxbox" << ""
            << "alice@10.0.0.9:22 agent";
        QTest::newRow("the record's user and port win")
            << QByteArray("Host uxbox\n  User alice\n  Port 2222\n") << "uxbox" << "user=bob port=2200"
            << "bob@uxbox:2200 agent";
        QTest::newRow("Include with a glob, in name order, first wins")
            << QByteArray("Include config.d/*.conf\n") << "inc1" << "" << "second@first.example:22 agent";
        // Port 7022 has no Host line of its own inside the included file, so it belongs to the
        // block around the Include. It is read before Host * and wins over 22.
        QTest::newRow("Include inside a Host block applies to that host")
            << QByteArray("Host gated\n  Include ~/.ssh/gated.conf\nHost *\n  Port 22\n") << "gated" << ""
            << "me@gated:7022 agent";
        // The host matches "Host inner" in the included file, but the Include stands in a block
        // for another host. The user stays "me", and the port comes from Host *.
        QTest::newRow("Include inside a Host block: not for others")
            << QByteArray("Host gated\n  Include gated.conf\nHost *\n  Port 2222\n") << "inner" << ""
            << "me@inner:2222 agent";
        QTest::newRow("HostName with %h")
            << QByteArray("Host *.lan\n  HostName %h.example.org\n") << "nas.lan" << "" << "me@nas.lan.example.org:22 agent";
        QTest::newRow("IdentityFile: several, ~ and tokens")
            << QByteArray("Host uxbox\n  HostName box.example\n  User alice\n"
                          "  IdentityFile ~/.ssh/%r@%h\n  IdentityFile %d/keys/%u_%%\n  IdentityFile ~/.ssh/work_key\n")
            << "uxbox" << ""
            << "alice@box.example:22 key=~/.ssh/work_key ids=~/.ssh/alice@box.example,~/keys/me_%,~/.ssh/work_key";
        // No agent may be used and the only named key file is missing, which leaves password as
        // the login method. The missing path stays listed in the route.
        QTest::newRow("IdentitiesOnly and IdentityAgent none")
            << QByteArray("Host uxbox\n  IdentitiesOnly yes\n  IdentityAgent none\n  IdentityFile ~/.ssh/missing\n")
            << "uxbox" << "" << "me@uxbox:22 password ids=~/.ssh/missing only agent=none";
        QTest::newRow("IdentityAgent path with ~")
            << QByteArray("Host uxbox\n  IdentityAgent ~/.gnupg/S.gpg-agent.ssh\n") << "uxbox" << ""
            << "me@uxbox:22 agent agent=~/.gnupg/S.gpg-agent.ssh";
        QTest::newRow("timeouts")
            << QByteArray("Host uxbox\n  ConnectTimeout 7\n  ServerAliveInterval 1m\n  ServerAliveCountMax 5\n")
            << "uxbox" << "" << "me@uxbox:22 agent timeout=7 alive=60/5";
        QTest::newRow("ProxyCommand with tokens")
            << QByteArray("Host uxbox\n  HostName 10.1.1.1\n  User alice\n  Port 2222\n"
                          "  ProxyCommand nc -X connect -x proxy:3128 %h %p # %r %%\n")
            << "uxbox" << "" << "alice@10.1.1.1:2222 agent cmd=[nc -X connect -x proxy:3128 10.1.1.1 2222 # alice %]";
        // "none" counts as a value, so it stops the later Host * block from supplying a command.
        QTest::newRow("ProxyCommand none wins when first")
            << QByteArray("Host direct\n  ProxyCommand none\nHost *\n  ProxyCommand nc %h %p\n") << "direct" << ""
            << "me@direct:22 agent";
        // Connections are made in the order far, b1, b2, target. The first listed hop follows its
        // own ProxyJump, hence far before b1. b2 is already reached through b1, so its ProxyJump
        // is dropped, although its User still applies.
        QTest::newRow("ProxyJump chain: each hop as the configuration says")
            << QByteArray("Host target\n  ProxyJump alice@b1:2201,b2\n"
                          "Host b1\n  HostName 10.0.0.1\n  ProxyJump far\n"
                          "Host b2\n  User bee\n  ProxyJump ignored-after-the-first\n")
            << "target" << ""
            << "me@target:22 agent via=(bee@b2:22 agent via=(alice@10.0.0.1:2201 agent via=(me@far:22 agent)))";
        // The square brackets keep the colons of the IPv6 address apart from the port and are
        // removed from the host name.
        QTest::newRow("ProxyJump as an ssh URI")
            << QByteArray("Host target\n  ProxyJump ssh://jo@[::1]:2022\n") << "target" << ""
            << "me@target:22 agent via=(jo@::1:2022 agent)";
        QTest::newRow("ProxyJump none wins when first")
            << QByteArray("Host inside\n  ProxyJump none\nHost *\n  ProxyJump bastion\n") << "inside" << ""
            << "me@inside:22 agent";
        QTest::newRow("ProxyJump before ProxyCommand: the jump")
            << QByteArray("Host t\n  ProxyJump b\n  ProxyCommand nc %h %p\n") << "t" << "" << "me@t:22 agent via=(me@b:22 agent)";
        // ProxyJump and ProxyCommand compete for one place, and whichever is read first takes it,
        // here across two blocks. The row above has the same pair the other way round.
        QTest::newRow("ProxyCommand before ProxyJump: the command")
            << QByteArray("Host t\n  ProxyCommand nc %h %p\nHost *\n  ProxyJump b\n") << "t" << ""
            << "me@t:22 agent cmd=[nc t 22]";
        // A jump host in the record sets aside both proxy settings of the configuration, wherever
        // they stand in the file.
        QTest::newRow("the record's jump host wins over the configuration's")
            << QByteArray("Host t\n  ProxyCommand nc %h %p\n  ProxyJump b\n") << "t" << "jump=x@y:2"
            << "me@t:22 agent via=(x@y:2 agent)";
        QTest::newRow("the record's jump host none")
            << QByteArray("Host t\n  ProxyCommand nc %h %p\n") << "t" << "jump=none" << "me@t:22 agent";
        // Lines after Match are passed over until the next Host line, so "matched" is not used
        // even though the condition names this host.
        QTest::newRow("Match blocks are skipped")
            << QByteArray("Match host uxbox\n  User matched\nHost uxbox\n  Port 2022\n") << "uxbox" << ""
            << "me@uxbox:2022 agent";
        QTest::newRow("unknown keywords are ignored")
            << QByteArray("Host uxbox\n  ForwardAgent yes\n  SendEnv LANG LC_*\n  User alice\n") << "uxbox" << ""
            << "alice@uxbox:22 agent";
        QTest::newRow("a bad port names file and line")
            << QByteArray("Host other\n  Port nope\nHost uxbox\n  Port 70000\n") << "uxbox" << ""
            << "error: config line 4: Port must be a number from 1 to 65535, not \"70000\"";
        QTest::newRow("a bad value for another host does not matter")
            << QByteArray("Host other\n  Port nope\n") << "uxbox" << "" << "me@uxbox:22 agent";
        QTest::newRow("an unknown token")
            << QByteArray("Host uxbox\n  ProxyCommand connect %z\n") << "uxbox" << ""
            << "error: ProxyCommand of uxbox uses the token %z";
        // Following the jumps leads from a to b and back to a. Resolution has to notice the
        // repeated host and report it, since the chain would otherwise have no end.
        QTest::newRow("jump hosts in a circle")
            << QByteArray("Host a\n  ProxyJump b\nHost b\n  ProxyJump a\n") << "a" << ""
            << "error: lead in a circle";
        QTest::newRow("a bad jump host")
            << QByteArray("Host t\n  ProxyJump b:99999\n") << "t" << "" << "error: Jump host \"b:99999\": the port";
    }

    void resolution()
    {
        QFETCH(QByteArray, config);
        QFETCH(QString, host);
        QFETCH(QString, record);
        QFETCH(QString, expected);
        const OpenSshSetup setup = setupWith(config);
        QString got;
        try {
            ServerConnection c = recordForAlias(host, setup);
            // The record keeps the alias as its host. The real host name appears only in the
            // route, so the configuration can be applied again on a later connection.
            QCOMPARE(c.host, host);
            QCOMPARE(c.name.value_or(QString()), host);
            // The fields are set after recordForAlias, as if the user had edited the record, so
            // the test can see whether they win over the configuration.
            for (const QString &field : record.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                const QString key = field.section(QLatin1Char('='), 0, 0);
                // Takes everything after the first equals sign, so "jump=x@y:2" gives the key
                // "jump" and the value "x@y:2".
                const QString value = field.section(QLatin1Char('='), 1);
                if (key == QLatin1String("user")) c.username = value;
                if (key == QLatin1String("port")) c.port = value.toInt();
                if (key == QLatin1String("jump")) c.jumpHost = value;
            }
            got = describe(resolveRoute(c, setup), setup);
        } catch (const GeneralException &e) {
            // An error becomes text in the same variable as a description, so a row that expects
            // one kind and gets the other fails with the actual text shown.
            got = QStringLiteral("error: ") + e.message();
        }
        if (expected.startsWith(QLatin1String("error: "))) {
            // mid(7) cuts off "error: ", which has seven characters. The rest only has to occur
            // somewhere in the message, so rows can quote just the telling part.
            QVERIFY2(got.startsWith(QLatin1String("error: ")) && got.contains(expected.mid(7)), qPrintable(got));
        } else {
            QCOMPARE(got, expected);
        }
    }

    void agentLogin_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("logged"); // the key type sshd logs
        QTest::newRow("ed25519") << int(KeyKind::ed25519) << "ED25519";
        QTest::newRow("rsa") << int(KeyKind::rsaOpenSsh) << "RSA";
    }

    // A key held only by a real ssh-agent logs in the browsing session and
    // the transfers' own connection.
    void agentLogin()
    {
        QFETCH(int, kind);
        QFETCH(QString, logged);
        SshAgentFixture agent;
        QVERIFY2(agent.start(), qPrintable(agent.error()));
        // The key file is given to the agent alone. The record names no key, so a login with this
        // key type shows that the agent signed.
        QVERIFY2(agent.add(sshd.keyPath(KeyKind(kind))), qPrintable(agent.error()));
        OpenSshSetup setup = liveSetup("");
        setup.agentSocket = agent.socketPath();
        auto service = newService(setup);
        // The server is shared with earlier tests, so only log text after this offset is searched
        // and counted.
        const qsizetype logBefore = sshd.log().size();
        const QString failure = failureOf(service->connect(agentRecord()));
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(test::await(service->runCommand(QStringLiteral("srv"), QStringLiteral("echo ok"))), QStringLiteral("ok\n"));
        const QString log = sshd.log().mid(logBefore);
        QVERIFY2(log.contains(QRegularExpression(QStringLiteral("Accepted publickey for \\S+ .* %1 SHA256").arg(logged))),
                 qPrintable(log));
        downloadThrough(*service, QStringLiteral("srv"), QStringLiteral("agent-%1.bin").arg(kind));
        // One login belongs to the browsing session and the other to the transfer worker's own
        // connection.
        QCOMPARE(sshd.log().mid(logBefore).count(QStringLiteral("Accepted publickey")), 2);
        test::await(service->disconnectAll());
    }

    // A key login offers the agent's keys first: a protected key whose
    // passphrase the program does not know logs in when the agent holds it.
    // With IdentitiesOnly, only the agent's keys of the named files count.
    void agentKeysComeFirst()
    {
        SshAgentFixture agent;
        QVERIFY2(agent.start(), qPrintable(agent.error()));
        QVERIFY(agent.add(sshd.keyPath(KeyKind::ed25519)));
        QVERIFY2(agent.add(sshd.keyPath(KeyKind::ed25519Passphrase), QString::fromLatin1(kKeyPassphrase)), qPrintable(agent.error()));
        QVERIFY(agent.add(sshd.keyPath(KeyKind::rsaOpenSsh)));
        // The block sets no port, so the port of the record is used. IdentityFile names the key
        // that is allowed among the three held by the agent.
        OpenSshSetup setup = liveSetup(QStringLiteral("Host onlyrsa\n  HostName 127.0.0.1\n  IdentitiesOnly yes\n  IdentityFile %1\n")
                                           .arg(sshd.keyPath(KeyKind::rsaOpenSsh))
                                           .toUtf8());
        setup.agentSocket = agent.socketPath();
        auto service = newService(setup);

        ServerConnection locked = sshd.record(QStringLiteral("locked"), {}, 0, KeyKind::ed25519Passphrase);
        // Without the passphrase the key file cannot be opened, so a successful login has to use
        // the agent's unlocked copy.
        locked.passphrase.reset();
        QString failure = failureOf(service->connect(locked));
        QVERIFY2(failure.isEmpty(), qPrintable(failure));

        // Without the agent the same record cannot open its key.
        OpenSshSetup noAgent = setup;
        noAgent.agentSocket.clear();
        // The temporary service lives until the end of the full expression, and failureOf awaits
        // the task within it. Storing the task for a later await would leave it running on a
        // destroyed service.
        failure = failureOf(newService(noAgent)->connect(locked));
        QVERIFY2(failure.contains(QStringLiteral("needs a passphrase")), qPrintable(failure));

        // The agent offers its keys in the order they were added (ed25519
        // first); IdentitiesOnly leaves only the RSA key.
        const qsizetype logBefore = sshd.log().size();
        ServerConnection onlyRsa = sshd.record(QStringLiteral("onlyrsa"));
        // The host is changed to the alias so that the block applies; its HostName leads back to
        // the same server.
        onlyRsa.host = QStringLiteral("onlyrsa");
        onlyRsa.authMethod = SshAuthMethod::agent;
        onlyRsa.privateKeyPath.reset();
        failure = failureOf(service->connect(onlyRsa));
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const QString log = sshd.log().mid(logBefore);
        QVERIFY2(log.contains(QRegularExpression(QStringLiteral("Accepted publickey for .* RSA SHA256"))), qPrintable(log));
        QVERIFY2(!log.contains(QStringLiteral("ED25519")), qPrintable(log));
        test::await(service->disconnectAll());
    }

    void agentFailures_data()
    {
        QTest::addColumn<QString>("socket"); // "agent": a running agent without keys
        QTest::addColumn<QString>("error");
        QTest::newRow("no agent set") << "" << "no SSH agent is running (SSH_AUTH_SOCK is not set)";
        QTest::newRow("nothing at the socket") << "missing" << "Could not use the SSH agent at";
        QTest::newRow("an agent without keys") << "agent" << "holds no keys";
    }

    void agentFailures()
    {
        QFETCH(QString, socket);
        QFETCH(QString, error);
        SshAgentFixture agent;
        OpenSshSetup setup = liveSetup("");
        // An empty socket is used as given and stands for no agent at all. The other two values
        // are markers that the next lines replace with real paths.
        setup.agentSocket = socket;
        if (socket == QLatin1String("missing")) setup.agentSocket = QDir(dir.path()).filePath(QStringLiteral("none.sock"));
        if (socket == QLatin1String("agent")) {
            QVERIFY2(agent.start(), qPrintable(agent.error()));
            setup.agentSocket = agent.socketPath();
        }
        auto service = newService(setup);
        const QString failure = failureOf(service->connect(agentRecord()));
        // The error must have the general form of a failed login and also name the cause from the
        // table.
        QVERIFY2(failure.startsWith(QStringLiteral("Authentication failed for ")) && failure.contains(error),
                 qPrintable(failure));
        QVERIFY(!service->hasSession(QStringLiteral("srv")));
    }

    // An agent that waits for its user (a confirmation, a touch) holds the
    // answer to the signing request: the event loop runs on meanwhile, and
    // closing the connection ends the wait at once.
    void aWaitingAgentDoesNotStallTheEventLoop()
    {
        SshAgentFixture agent;
        QVERIFY2(agent.start(), qPrintable(agent.error()));
        QVERIFY(agent.add(sshd.keyPath(KeyKind::ed25519)));
        // Sits in front of the real agent with a socket of its own and can hold back requests. The
        // service is given this socket, not the agent's.
        DelayingAgent waiting(agent.socketPath());
        QVERIFY(waiting.start());
        waiting.setHolding(true);
        OpenSshSetup setup = liveSetup("");
        setup.agentSocket = waiting.socketPath();
        auto service = newService(setup);

        int ticks = 0;
        QTimer timer;
        timer.setInterval(5);
        connect(&timer, &QTimer::timeout, this, [&]() { ++ticks; });
        timer.start();
        // A QCoro task starts running when it is called, so the login is under way while the waits
        // below run the event loop. It is awaited only after the request has been released.
        auto connecting = service->connect(agentRecord());
        // Only the event loop running here lets the test see the held
        // request; were the UI thread waiting on the agent, nothing would
        // move until the agent gives up after 60 s.
        QTRY_COMPARE_WITH_TIMEOUT(waiting.held(), 1, 30000);
        const int before = ticks;
        // Twenty more ticks of a 5 ms timer mean at least about 100 ms of a working event loop.
        // The next check shows that the request was still held after them.
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= before + 20, 30000);
        QCOMPARE(waiting.held(), 1);
        QVERIFY(!service->hasSession(QStringLiteral("srv")));
        waiting.release();
        const QString failure = failureOf(std::move(connecting));
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // Shows that the login succeeded because of release() and not because the holding agent
        // gave up waiting.
        QVERIFY(!waiting.releasedByTimeout());
        QVERIFY(service->hasSession(QStringLiteral("srv")));
        test::await(service->disconnectAll());

        // Closed while the agent waits: the login ends without it.
        waiting.setHolding(true);
        auto abandoned = service->connect(agentRecord(QStringLiteral("srv2")));
        QTRY_COMPARE_WITH_TIMEOUT(waiting.held(), 1, 30000);
        // Closes while the signing request is still held. The login has to fail from the closing
        // alone, which the held count of 1 further down confirms.
        test::await(service->disconnectAll());
        const QString closed = failureOf(std::move(abandoned));
        QVERIFY2(closed.contains(QStringLiteral("closed")), qPrintable(closed));
        QVERIFY(!service->hasSession(QStringLiteral("srv2")));
        QCOMPARE(waiting.held(), 1);
        // Lets the held request go before the agents are destroyed at the end of the test.
        waiting.release();
    }

    // ProxyCommand from the configuration carries the browsing session and
    // the transfer's connection; the command ends with its session.
    void proxyCommandConnects()
    {
        const QString pids = QDir(dir.path()).filePath(QStringLiteral("proxy.pids"));
        // The shell appends its process id and then uses exec, so nc keeps that same id.
        // QString::arg replaces only numbered markers, which leaves %h and %p for the SSH
        // configuration to expand.
        const OpenSshSetup setup = liveSetup(QStringLiteral("Host viaproxy\n  HostName 127.0.0.1\n  Port %1\n  IdentityFile %2\n"
                                                            "  ProxyCommand sh -c 'echo $$ >> %3; exec nc %h %p'\n")
                                                 .arg(sshd.port())
                                                 .arg(sshd.keyPath(KeyKind::ed25519), pids)
                                                 .toUtf8());
        auto service = newService(setup);
        ServerConnection record = recordForAlias(QStringLiteral("viaproxy"), setup);
        record.id = QStringLiteral("proxied");
        // The block's IdentityFile exists, so the alias resolves to a key login without any key
        // being set by hand.
        QCOMPARE(record.authMethod, SshAuthMethod::privateKey);
        const QString failure = failureOf(service->connect(record));
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(test::await(service->runCommand(QStringLiteral("proxied"), QStringLiteral("echo ok"))), QStringLiteral("ok\n"));
        // Each started command adds one line to the file: one after the browsing session, two once
        // the transfer has opened its own connection.
        QCOMPARE(QString::fromUtf8(readFile(pids)).split(QLatin1Char('\n'), Qt::SkipEmptyParts).size(), 1);
        downloadThrough(*service, QStringLiteral("proxied"), QStringLiteral("proxied.bin"));
        const QStringList started = QString::fromUtf8(readFile(pids)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(started.size(), 2);

        test::await(service->disconnect(QStringLiteral("proxied")));
        // The first line was written for the browsing session, before the transfer began.
        const pid_t browsing = pid_t(started.first().toInt());
        // Signal 0 only asks whether the process exists. A finished child that has not been reaped
        // still exists in this sense, so the check passes only when the command has ended and been
        // collected.
        QTRY_VERIFY_WITH_TIMEOUT(::kill(browsing, 0) != 0, 10000);
    }

    void proxyCommandFailure()
    {
        // The command writes a reason to standard error and ends with a status of its own; both
        // must reach the user's error text.
        const OpenSshSetup setup = liveSetup("Host refused\n  HostName 127.0.0.1\n"
                                             "  ProxyCommand sh -c 'echo \"no route to %h:%p\" >&2; exit 3'\n");
        auto service = newService(setup);
        ServerConnection record = sshd.record(QStringLiteral("refused"));
        record.host = QStringLiteral("refused");
        const QString failure = failureOf(service->connect(record));
        // The block gives no port, so %p expands to the port of the record.
        QVERIFY2(failure.contains(QStringLiteral("no route to 127.0.0.1:%1").arg(sshd.port())), qPrintable(failure));
        QVERIFY2(failure.contains(QStringLiteral("exit status 3")), qPrintable(failure));
        QVERIFY(!service->hasSession(QStringLiteral("refused")));

        // A command that cannot start says so.
        const OpenSshSetup missing = liveSetup("Host refused\n  ProxyCommand /nonexistent/relay %h %p\n");
        const QString notFound = failureOf(newService(missing)->connect(record));
        QVERIFY2(notFound.contains(QStringLiteral("/nonexistent/relay")), qPrintable(notFound));
    }

    // The target is reached through a second sshd: its saved record (a
    // protected key with its passphrase) logs in to the jump host, the
    // jump host forwards to the target, and a transfer goes the same way.
    void jumpHostCarriesSessionAndTransfer()
    {
        // The bastion block names an unprotected key. The saved record below uses the protected
        // one instead, so there are two possible logins for the same jump host.
        const OpenSshSetup setup = liveSetup(QStringLiteral("Host bastion\n  HostName 127.0.0.1\n  Port %1\n  IdentityFile %2\n"
                                                            "Host behind\n  HostName 127.0.0.1\n  Port %3\n  ProxyJump bastion\n")
                                                 .arg(jump.port())
                                                 .arg(jump.keyPath(KeyKind::ed25519))
                                                 .arg(sshd.port())
                                                 .toUtf8());
        auto service = newService(setup);
        // The jump host as a saved connection, with a passphrase the
        // configuration cannot give.
        ServerConnection savedJump = jump.record(QStringLiteral("jumpsaved"), {}, 0, KeyKind::ed25519Passphrase);
        // The saved record carries the alias, since the lookup compares the host as it is written
        // in the jump host field and not the resolved address.
        savedJump.host = QStringLiteral("bastion");
        int lookups = 0;
        // A saved login counts only if host, port and user all match; for any other combination
        // the configuration's settings remain.
        service->setSavedLoginLookup([&](const QString &host, int port, const QString &user) -> std::optional<ServerConnection> {
            ++lookups;
            if (host == savedJump.host && port == savedJump.port && user == savedJump.username) return savedJump;
            return std::nullopt;
        });
        const QString forwarding = QStringLiteral("target 127.0.0.1 port %1").arg(sshd.port());
        const qsizetype jumpLogBefore = jump.log().size();
        // The forwarding line names only the target, so earlier forwardings look the same.
        // Counting from this base gives +1 for the typed session, +2 after its transfer and +3
        // after the session from the configuration.
        const int forwardedBefore = int(jump.log().count(forwarding));

        // From the dialog's "Jump host" field: user@host:port.
        ServerConnection typed = sshd.record(QStringLiteral("typed"));
        typed.jumpHost = QStringLiteral("%1@bastion:%2").arg(jump.user()).arg(jump.port());
        QString failure = failureOf(service->connect(typed));
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY(lookups >= 1);
        QCOMPARE(test::await(service->runCommand(QStringLiteral("typed"), QStringLiteral("echo ok"))), QStringLiteral("ok\n"));
        QTRY_COMPARE(int(jump.log().count(forwarding)), forwardedBefore + 1);
        QVERIFY2(jump.log().contains(QRegularExpression(QStringLiteral("Accepted publickey for .* ED25519"))), qPrintable(jump.log()));
        downloadThrough(*service, QStringLiteral("typed"), QStringLiteral("jumped.bin"));
        QTRY_COMPARE(int(jump.log().count(forwarding)), forwardedBefore + 2);

        // From the configuration's ProxyJump; the jump host's session ends with the target's.
        ServerConnection behind = recordForAlias(QStringLiteral("behind"), setup);
        behind.id = QStringLiteral("behind");
        // The block for this alias names no key and the setup has no agent, so the key for the
        // target is filled in by hand. The jump host still gets its own login.
        behind.authMethod = SshAuthMethod::privateKey;
        behind.privateKeyPath = sshd.keyPath(KeyKind::ed25519);
        failure = failureOf(service->connect(behind));
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QTRY_COMPARE(int(jump.log().count(forwarding)), forwardedBefore + 3);
        test::await(service->disconnectAll());
        // The servers log the end of a connection a little later, so this waits until no client
        // port opened during the test is left. A jump session outliving its target would show up
        // here.
        QTRY_VERIFY2_WITH_TIMEOUT(openConnections(jump, jumpLogBefore).isEmpty(), qPrintable(jump.log().mid(jumpLogBefore)), 20000);
    }

    void jumpHostRefusals()
    {
        const OpenSshSetup setup = liveSetup(QStringLiteral("Host nofwd\n  HostName 127.0.0.1\n  Port %1\n  IdentityFile %2\n")
                                                 .arg(sshd.port()) // this server forwards nothing
                                                 .arg(sshd.keyPath(KeyKind::ed25519))
                                                 .toUtf8());
        auto service = newService(setup);
        ServerConnection record = sshd.record(QStringLiteral("t"));
        record.jumpHost = QStringLiteral("nofwd");
        // The jump host cannot reach the target: its answer is named.
        record.port = 1;
        // The login to the jump host itself works; only the forwarding to port 1 is turned down,
        // so the error must speak of that second step.
        QString failure = failureOf(service->connect(record));
        QVERIFY2(failure.contains(QStringLiteral("did not open a connection to 127.0.0.1:1")), qPrintable(failure));
        // An unreachable jump host is named.
        record.port = sshd.port();
        // Now the jump host is the part that cannot be reached, while the target's port is valid
        // again.
        record.jumpHost = QStringLiteral("127.0.0.1:1");
        failure = failureOf(service->connect(record));
        QVERIFY2(failure.contains(QStringLiteral("Could not reach the jump host 127.0.0.1:1")), qPrintable(failure));
    }

    // Keys that OpenSSH recorded (hashed) are accepted without recording
    // them in the program's own file, also where a recorded key is
    // required (transfers); a different key there is refused.
    void openSshKnownHosts()
    {
        OpenSshSetup setup = liveSetup("");
        const QString other = QDir(dir.path()).filePath(QStringLiteral("other_host_key"));
        // ssh-keygen asks before it overwrites a key file, so leftovers are removed first.
        QFile::remove(other);
        QFile::remove(other + QStringLiteral(".pub"));
        SshdFixture::run(QStringLiteral("ssh-keygen"), {"-q", "-t", "ed25519", "-N", "", "-f", other});
        // Builds a known_hosts line in the bracketed form used for ports other than 22. The public
        // key file holds type, key and comment; the first two words are kept and the comment is
        // dropped.
        const auto entryFor = [&](const QString &publicKeyFile) {
            return QStringLiteral("[127.0.0.1]:%1 ").arg(sshd.port()).toUtf8()
                   + readFile(publicKeyFile).simplified().split(' ').mid(0, 2).join(' ');
        };
        const QString openSshFile = setup.sshDir + QStringLiteral("/known_hosts");
        // An entry for an unrelated host comes first, so the lookup has to go on past a line that
        // does not match.
        const QByteArray otherHost = "other.example " + readFile(other + QStringLiteral(".pub")).simplified().split(' ').mid(0, 2).join(' ');
        QVERIFY(writeText(openSshFile, otherHost + "\n" + entryFor(sshd.hostKeyPath() + QStringLiteral(".pub")) + "\n"));
        int code = -1;
        // -H replaces the host names in the file with hashes. The check below makes sure that the
        // address can no longer be found as plain text.
        SshdFixture::run(QStringLiteral("ssh-keygen"), {QStringLiteral("-H"), QStringLiteral("-f"), openSshFile}, &code);
        QCOMPARE(code, 0);
        QVERIFY(!readFile(openSshFile).contains("127.0.0.1"));
        // The first file does not exist; a missing file has to be passed over and the next one
        // searched.
        setup.knownHostsFiles = {QDir(dir.path()).filePath(QStringLiteral("absent")), openSshFile};
        const QByteArray openSshBefore = readFile(openSshFile);

        // The service starts without keys of its own, so only OpenSSH's file can vouch for the
        // server.
        auto service = newService(setup, false);
        QString failure = failureOf(service->connect(sshd.record(QStringLiteral("known"))));
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY(!QFile::exists(service->knownHostsPath()));
        TransferConnectionPool pool(service->knownHostsPath(), 10s);
        // The pool gets the record of the open session. Its known_hosts path names a file that
        // does not exist, so acquiring a connection also has to rely on OpenSSH's file.
        const auto lease = test::await(pool.acquire(*service->connectionRecord(QStringLiteral("known"))));
        QVERIFY(lease && lease->usable());
        pool.release(lease, false);
        test::await(service->disconnectAll());

        // Another key of the same type on record at OpenSSH's: refused.
        const QString changedFile = setup.sshDir + QStringLiteral("/known_hosts_changed");
        // The entry has the server's address but the freshly generated key, which is what a
        // changed host key looks like to the client.
        QVERIFY(writeText(changedFile, entryFor(other + QStringLiteral(".pub")) + "\n"));
        setup.knownHostsFiles = {changedFile};
        auto refusing = newService(setup, false);
        try {
            test::await(refusing->connect(sshd.record(QStringLiteral("changed"))));
            QFAIL("a key different from OpenSSH's record was accepted");
        } catch (const HostKeyChangedError &e) {
            // The message names the OpenSSH file that holds the conflicting key, while
            // knownHostsPath() still gives the program's own file. The new fingerprint is that of
            // the key the server presented.
            QVERIFY2(e.message().contains(changedFile), qPrintable(e.message()));
            QCOMPARE(e.newFingerprint(), sshd.hostKeyFingerprint());
            QCOMPARE(e.knownHostsPath(), refusing->knownHostsPath());
        }
        QVERIFY(!QFile::exists(refusing->knownHostsPath()));
        // Neither the accepted nor the refused connection may write to the user's OpenSSH file.
        QCOMPARE(readFile(openSshFile), openSshBefore);
    }

    // Last: it gives the jump host a new key. A changed key of the jump
    // host is refused like any changed key, naming the jump host.
    void aChangedJumpHostKeyIsRefused()
    {
        const OpenSshSetup setup = liveSetup(QStringLiteral("Host bastion\n  HostName 127.0.0.1\n  Port %1\n  IdentityFile %2\n")
                                                 .arg(jump.port())
                                                 .arg(jump.keyPath(KeyKind::ed25519))
                                                 .toUtf8());
        auto service = newService(setup);
        ServerConnection record = sshd.record(QStringLiteral("t"));
        record.jumpHost = QStringLiteral("bastion");
        // A first login with the old key shows that the route works, so the later failure can be
        // put down to the new key.
        QString failure = failureOf(service->connect(record));
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        test::await(service->disconnectAll());
        QVERIFY(jump.restartWithNewHostKey());
        try {
            test::await(service->connect(record));
            QFAIL("the jump host's changed key was accepted");
        } catch (const HostKeyChangedError &e) {
            // The error must carry the jump host's port, not that of the target in the record.
            QCOMPARE(e.port(), jump.port());
            QVERIFY2(e.message().contains(QStringLiteral("127.0.0.1:%1").arg(jump.port())), qPrintable(e.message()));
        }
        QVERIFY(!service->hasSession(QStringLiteral("t")));
    }

    // The sidebar's "SSH config" section lists the concrete aliases; a
    // click connects one with what the configuration says, saves it under
    // its name (in the saved file and the backup), and the chip and the
    // saved item show the name. A second click takes the saved record.
    void configHostsInTheSidebar()
    {
        ExplorerRig rig;
        // Puts the server's key on record beforehand, so the click meets a known host.
        QVERIFY(sshd.trustIn(rig.ssh.knownHostsPath()));
        rig.ssh.setOpenSsh(liveSetup(QStringLiteral("Host lab\n  HostName 127.0.0.1\n  Port %1\n  IdentityFile %2\n"
                                                    "Host *.wild !x.wild\n  User nobody\n")
                                         .arg(sshd.port())
                                         .arg(sshd.keyPath(KeyKind::ed25519))
                                         .toUtf8()));
        ExplorerPage page(rig.scope);
        page.resize(1000, 700);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        auto *label = page.findChild<QLabel *>(QStringLiteral("sshConfigLabel"));
        auto *list = page.findChild<QListView *>(QStringLiteral("sshConfigHostsList"));
        QVERIFY(label && list);
        QTRY_VERIFY(list->isVisible());
        QCOMPARE(label->text(), QStringLiteral("SSH config"));
        // Only "lab" is a name one can connect to. *.wild is a pattern and !x.wild an exclusion,
        // so neither gets a row.
        QCOMPARE(list->model()->rowCount(), 1);
        QCOMPARE(list->model()->index(0, 0).data().toString(), QStringLiteral("lab"));

        // visualRect() is in the coordinates of the viewport, so the click is sent to the viewport
        // and not to the list itself.
        const QRect row = list->visualRect(list->model()->index(0, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
        QTRY_COMPARE_WITH_TIMEOUT(rig.state().connections.size(), 1, 30000);
        const ServerConnection connected = rig.state().connections.first();
        QCOMPARE(connected.host, QStringLiteral("lab"));
        QCOMPARE(connected.name.value_or(QString()), QStringLiteral("lab"));
        QCOMPARE(connected.username, sshd.user());
        QCOMPARE(connected.port, sshd.port());
        // Saving may finish after the connection appears in the state, so the saved list is waited
        // for separately.
        QTRY_COMPARE(rig.state().savedConnections.size(), 1);
        QCOMPARE(rig.state().savedConnections.first().name.value_or(QString()), QStringLiteral("lab"));
        auto *saved = page.findChild<QListView *>(QStringLiteral("savedConnectionsList"));
        QTRY_COMPARE(saved->model()->index(0, 0).data().toString(), QStringLiteral("lab"));
        QTRY_VERIFY(page.findChild<QLabel *>(QStringLiteral("serverChipName")));
        QCOMPARE(page.findChild<QLabel *>(QStringLiteral("serverChipName"))->text(), QStringLiteral("lab"));
        const QString backup = test::await(rig.storage.exportData());
        QVERIFY2(backup.contains(QStringLiteral("\"name\":\"lab\"")), qPrintable(backup));
        // A picture of the sidebar with the section, under build-test/screenshots.
        const QString shots = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../screenshots"));
        QDir().mkpath(shots);
        // Gives the page time to finish painting before the picture is taken.
        QTest::qWait(200);
        QVERIFY(page.grab().save(QDir(shots).filePath(QStringLiteral("sidebar_ssh_config.png"))));

        rig.bloc->add(DisconnectServerEvent(connected.id));
        QTRY_VERIFY(rig.state().connections.isEmpty());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
        QTRY_COMPARE_WITH_TIMEOUT(rig.state().connections.size(), 1, 30000);
        // The same id shows that the second click took the saved record rather than making a new
        // one; the saved list must therefore still hold one entry.
        QCOMPARE(rig.state().connections.first().id, connected.id);
        QCOMPARE(rig.state().savedConnections.size(), 1);
    }

    // The name, the jump hosts and the agent method in the saved file and
    // the backup; records without them read as before.
    void storedRecords()
    {
        ServerConnection c;
        c.id = QStringLiteral("id-1");
        c.host = QStringLiteral("uxbox");
        c.port = 22;
        c.username = QStringLiteral("alice");
        c.displayName = QStringLiteral("alice@uxbox");
        c.authMethod = SshAuthMethod::agent;
        c.name = QStringLiteral("uxbox");
        c.jumpHost = QStringLiteral("admin@bastion:2222,inner");
        ExplorerRig rig;
        test::await(rig.storage.saveConnections({c}));
        const QList<ServerConnection> back = test::await(rig.storage.loadConnections());
        QCOMPARE(back.size(), 1);
        QCOMPARE(back.first(), c);
        // Name and jump host get checks of their own, whatever the record's comparison operator
        // covers.
        QCOMPARE(back.first().name, c.name);
        QCOMPARE(back.first().jumpHost, c.jumpHost);
        const QString backup = test::await(rig.storage.exportData());
        // The text fixes names, order and number form in the backup: the agent method is written
        // as 2, unset fields such as the password as null, and the jump host comes last.
        QVERIFY2(backup.contains(QStringLiteral(R"("authMethod":2,"password":null,"privateKeyPath":null,"passphrase":null,"name":"uxbox","jumpHost":"admin@bastion:2222,inner"})")),
                 qPrintable(backup));

        // Imports into a second rig, so the values read back have to come from the backup text.
        ExplorerRig other;
        test::await(other.storage.importData(backup));
        const QList<ServerConnection> imported = test::await(other.storage.loadConnections());
        QCOMPARE(imported.size(), 1);
        QCOMPARE(imported.first().name, c.name);
        QCOMPARE(imported.first().jumpHost, c.jumpHost);
        QCOMPARE(imported.first().authMethod, SshAuthMethod::agent);

        // Without them: as before, and written without them.
        ServerConnection plain = c;
        plain.name.reset();
        plain.jumpHost.reset();
        plain.authMethod = SshAuthMethod::privateKey;
        test::await(rig.storage.saveConnections({plain}));
        const QString text = test::await(rig.storage.exportData());
        // Unlike the password, an unset name or jump host is left out altogether instead of being
        // written as null.
        QVERIFY(!text.contains(QStringLiteral("\"name\"")) && !text.contains(QStringLiteral("jumpHost")));
        QVERIFY(!test::await(rig.storage.loadConnections()).first().name);
    }

    void aliasesAndNotes()
    {
        const OpenSshSetup setup = setupWith("Host uxbox *.corp !secret web?\n  User a\n"
                                             "Include config.d/*.conf\n"
                                             "Match user root\n  User b\n"
                                             "Host uxbox backup\n  Port 2\n"
                                             "Host \"unterminated\n");
        const ssh_config::Config config = ssh_config::Config::load(setup.configPath, setup.homeDir, setup.sshDir);
        // Patterns and exclusions are left out. Included aliases appear where the Include stands,
        // and a repeated alias counts once: uxbox is in two blocks and inc1 in both included
        // files.
        QCOMPARE(config.hostAliases(), (QStringList{QStringLiteral("uxbox"), QStringLiteral("inc1"),
                                                    QStringLiteral("inc2"), QStringLiteral("backup")}));
        QCOMPARE(configHostAliases(setup), config.hostAliases());
        const QString notes = config.notes().join(QLatin1Char('\n'));
        QVERIFY2(notes.contains(QStringLiteral("config line 4: Match blocks are not supported")), qPrintable(notes));
        QVERIFY2(notes.contains(QStringLiteral("config line 8: unterminated quote")), qPrintable(notes));
        // Only .conf files of the glob were read, first the one sorted first.
        QCOMPARE(config.files().size(), 3);
        // Index 0 is the main file, so the first included file is at index 1; with the two .conf
        // files the total is three.
        QVERIFY(config.files().at(1).endsWith(QLatin1String("10-first.conf")));

        // No file: no aliases, nothing to note, every host as written.
        OpenSshSetup none = setup;
        none.configPath = QDir(dir.path()).filePath(QStringLiteral("absent/config"));
        QVERIFY(configHostAliases(none).isEmpty());
        // Even without a configuration file a record gets a route, with the host name taken from
        // what was typed.
        QCOMPARE(resolveRoute(recordForAlias(QStringLiteral("h"), none), none).route->hostName, QStringLiteral("h"));
    }
};

QTEST_MAIN(TestOpenSshConfig)
#include "tst_openssh_config.moc"
