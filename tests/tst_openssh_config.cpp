// Connecting the way OpenSSH does: the user's ~/.ssh/config (Host patterns,
// Include, tokens, jump hosts, proxy commands), logins with the keys of a
// real ssh-agent, jump hosts and proxy commands against real sshds, and
// OpenSSH's own known_hosts as a source of host keys.
#include "core/errors.h"
#include "core/models/server_connection.h"
#include "core/ssh/ssh_config.h"
#include "core/ssh/ssh_route.h"
#include "support/await.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace olv;
using namespace olv::test;
using namespace std::chrono_literals;

namespace {

bool writeFile(const QString &path, const QByteArray &content)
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
    const auto home = [&](QString path) {
        if (path.startsWith(setup.homeDir + QLatin1Char('/'))) path = QLatin1Char('~') + path.mid(setup.homeDir.size());
        return path;
    };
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
    if (r.agentSocket != setup.agentSocket)
        parts << QStringLiteral("agent=") + (r.agentSocket.isEmpty() ? QStringLiteral("none") : home(r.agentSocket));
    if (r.connectTimeout.count()) parts << QStringLiteral("timeout=%1").arg(r.connectTimeout.count() / 1000);
    if (r.keepAliveInterval.count() || r.keepAliveMisses)
        parts << QStringLiteral("alive=%1/%2").arg(r.keepAliveInterval.count() / 1000).arg(r.keepAliveMisses);
    if (!r.proxyCommand.isEmpty()) parts << QStringLiteral("cmd=[%1]").arg(r.proxyCommand);
    if (r.via) parts << QStringLiteral("via=(%1)").arg(describe(*r.via, setup));
    return parts.join(QLatin1Char(' '));
}

} // namespace

class TestOpenSshConfig : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    // A home with ~/.ssh/config and the files it includes; the agent's
    // socket is a name only.
    OpenSshSetup setupWith(const QByteArray &config)
    {
        OpenSshSetup setup;
        setup.homeDir = QDir(dir.path()).filePath(QStringLiteral("home"));
        setup.sshDir = setup.homeDir + QStringLiteral("/.ssh");
        setup.configPath = setup.sshDir + QStringLiteral("/config");
        setup.localUser = QStringLiteral("me");
        setup.agentSocket = QStringLiteral("/run/agent.sock");
        writeFile(setup.configPath, config);
        return setup;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        const QString ssh = QDir(dir.path()).filePath(QStringLiteral("home/.ssh"));
        // Included files: two by a glob (sorted by name), one only inside a Host block.
        QVERIFY(writeFile(ssh + QStringLiteral("/config.d/20-second.conf"),
                          "Host inc1\n  HostName second.example\n  User second\n"));
        QVERIFY(writeFile(ssh + QStringLiteral("/config.d/10-first.conf"),
                          "Host inc1 inc2\n  HostName first.example\n"));
        QVERIFY(writeFile(ssh + QStringLiteral("/config.d/notes.txt"), "Host inc1\n  Port 1\n"));
        QVERIFY(writeFile(ssh + QStringLiteral("/gated.conf"), "Port 7022\nHost inner\n  User inner\n"));
        QVERIFY(writeFile(ssh + QStringLiteral("/work_key"), "not read here"));
    }

    void resolution_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("host");
        // Fields the record sets itself ("user=bob port=2200 jump=x"); the
        // rest comes from the record the alias stands for.
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("expected"); // describe(), or "error: " and part of the message

        QTest::newRow("alias")
            << QByteArray("Host uxbox\n  HostName 10.0.0.5\n  User alice\n  Port 2222\n") << "uxbox" << ""
            << "alice@10.0.0.5:2222 agent";
        QTest::newRow("no entry: the host as written, the login name")
            << QByteArray("Host other\n  User x\n") << "plain.example" << "" << "me@plain.example:22 agent";
        QTest::newRow("star pattern")
            << QByteArray("Host *.corp\n  User corp\n  Port 2200\n") << "db.corp" << "" << "corp@db.corp:2200 agent";
        QTest::newRow("question mark: one character")
            << QByteArray("Host web?\n  User one\nHost *\n  User any\n") << "web10" << "" << "any@web10:22 agent";
        QTest::newRow("pattern case is ignored")
            << QByteArray("Host *.CORP\n  User corp\n") << "db.corp" << "" << "corp@db.corp:22 agent";
        QTest::newRow("negation excludes the host")
            << QByteArray("Host *.corp !secret.corp\n  User corp\nHost *\n  User any\n") << "secret.corp" << ""
            << "any@secret.corp:22 agent";
        QTest::newRow("negation alone matches nothing")
            << QByteArray("Host !secret\n  User nobody\n") << "open" << "" << "me@open:22 agent";
        QTest::newRow("first value wins across blocks")
            << QByteArray("Host *\n  User first\nHost uxbox\n  User second\n  Port 2022\nHost *\n  Port 22\n")
            << "uxbox" << "" << "first@uxbox:2022 agent";
        QTest::newRow("lines before any Host apply to all")
            << QByteArray("Port 2020\nHost uxbox\n  Port 3030\n") << "uxbox" << "" << "me@uxbox:2020 agent";
        QTest::newRow("keyword=value and quotes")
            << QByteArray("Host \"quoted host\" uxbox\n  User=alice\n  HostName = \"10.0.0.9\"\n") << "uxbox" << ""
            << "alice@10.0.0.9:22 agent";
        QTest::newRow("the record's user and port win")
            << QByteArray("Host uxbox\n  User alice\n  Port 2222\n") << "uxbox" << "user=bob port=2200"
            << "bob@uxbox:2200 agent";
        QTest::newRow("Include with a glob, in name order, first wins")
            << QByteArray("Include config.d/*.conf\n") << "inc1" << "" << "second@first.example:22 agent";
        QTest::newRow("Include inside a Host block applies to that host")
            << QByteArray("Host gated\n  Include ~/.ssh/gated.conf\nHost *\n  Port 22\n") << "gated" << ""
            << "me@gated:7022 agent";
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
        QTest::newRow("ProxyCommand none wins when first")
            << QByteArray("Host direct\n  ProxyCommand none\nHost *\n  ProxyCommand nc %h %p\n") << "direct" << ""
            << "me@direct:22 agent";
        QTest::newRow("ProxyJump chain: each hop as the configuration says")
            << QByteArray("Host target\n  ProxyJump alice@b1:2201,b2\n"
                          "Host b1\n  HostName 10.0.0.1\n  ProxyJump far\n"
                          "Host b2\n  User bee\n  ProxyJump ignored-after-the-first\n")
            << "target" << ""
            << "me@target:22 agent via=(bee@b2:22 agent via=(alice@10.0.0.1:2201 agent via=(me@far:22 agent)))";
        QTest::newRow("ProxyJump as an ssh URI")
            << QByteArray("Host target\n  ProxyJump ssh://jo@[::1]:2022\n") << "target" << ""
            << "me@target:22 agent via=(jo@::1:2022 agent)";
        QTest::newRow("ProxyJump none wins when first")
            << QByteArray("Host inside\n  ProxyJump none\nHost *\n  ProxyJump bastion\n") << "inside" << ""
            << "me@inside:22 agent";
        QTest::newRow("ProxyJump before ProxyCommand: the jump")
            << QByteArray("Host t\n  ProxyJump b\n  ProxyCommand nc %h %p\n") << "t" << "" << "me@t:22 agent via=(me@b:22 agent)";
        QTest::newRow("ProxyCommand before ProxyJump: the command")
            << QByteArray("Host t\n  ProxyCommand nc %h %p\nHost *\n  ProxyJump b\n") << "t" << ""
            << "me@t:22 agent cmd=[nc t 22]";
        QTest::newRow("the record's jump host wins over the configuration's")
            << QByteArray("Host t\n  ProxyCommand nc %h %p\n  ProxyJump b\n") << "t" << "jump=x@y:2"
            << "me@t:22 agent via=(x@y:2 agent)";
        QTest::newRow("the record's jump host none")
            << QByteArray("Host t\n  ProxyCommand nc %h %p\n") << "t" << "jump=none" << "me@t:22 agent";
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
            QCOMPARE(c.host, host);
            QCOMPARE(c.name.value_or(QString()), host);
            for (const QString &field : record.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                const QString key = field.section(QLatin1Char('='), 0, 0);
                const QString value = field.section(QLatin1Char('='), 1);
                if (key == QLatin1String("user")) c.username = value;
                if (key == QLatin1String("port")) c.port = value.toInt();
                if (key == QLatin1String("jump")) c.jumpHost = value;
            }
            got = describe(resolveRoute(c, setup), setup);
        } catch (const GeneralException &e) {
            got = QStringLiteral("error: ") + e.message();
        }
        if (expected.startsWith(QLatin1String("error: "))) {
            QVERIFY2(got.startsWith(QLatin1String("error: ")) && got.contains(expected.mid(7)), qPrintable(got));
        } else {
            QCOMPARE(got, expected);
        }
    }

    void aliasesAndNotes()
    {
        const OpenSshSetup setup = setupWith("Host uxbox *.corp !secret web?\n  User a\n"
                                             "Include config.d/*.conf\n"
                                             "Match user root\n  User b\n"
                                             "Host uxbox backup\n  Port 2\n"
                                             "Host \"unterminated\n");
        const ssh_config::Config config = ssh_config::Config::load(setup.configPath, setup.homeDir, setup.sshDir);
        QCOMPARE(config.hostAliases(), (QStringList{QStringLiteral("uxbox"), QStringLiteral("inc1"),
                                                    QStringLiteral("inc2"), QStringLiteral("backup")}));
        QCOMPARE(configHostAliases(setup), config.hostAliases());
        const QString notes = config.notes().join(QLatin1Char('\n'));
        QVERIFY2(notes.contains(QStringLiteral("config line 4: Match blocks are not supported")), qPrintable(notes));
        QVERIFY2(notes.contains(QStringLiteral("config line 8: unterminated quote")), qPrintable(notes));
        // Only .conf files of the glob were read, first the one sorted first.
        QCOMPARE(config.files().size(), 3);
        QVERIFY(config.files().at(1).endsWith(QLatin1String("10-first.conf")));

        // No file: no aliases, nothing to note, every host as written.
        OpenSshSetup none = setup;
        none.configPath = QDir(dir.path()).filePath(QStringLiteral("absent/config"));
        QVERIFY(configHostAliases(none).isEmpty());
        QCOMPARE(resolveRoute(recordForAlias(QStringLiteral("h"), none), none).route->hostName, QStringLiteral("h"));
    }
};

QTEST_GUILESS_MAIN(TestOpenSshConfig)
#include "tst_openssh_config.moc"
