/*
 * Sets up a private OpenSSH server on the loopback address and gives tests what they need to log
 * in to it: keys, connection records, known_hosts lines and a command-line client. Starting makes
 * the user keys and a host key once, then picks a port, writes the configuration and launches sshd
 * until a TCP connection succeeds. Port, host key generation and temporary folder are the shared
 * state from which paths, configuration and records are derived. Records and known_hosts lines
 * that use the server's own port are therefore right only after a successful start.
 */
#include "support/sshd_fixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace olv::test {

namespace {

// Port 0 makes the system choose a free port. It is released again when the local server goes out
// of scope, so another process may take it before sshd does; start() makes up for that by trying
// again with a new one. Returns 0 on failure.
int freePort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) return 0;
    return server.serverPort();
}

// The name serves as the file name in the fixture's folder and as the comment inside the key,
// which tells the lines of authorized_keys apart.
QString keyFileName(KeyKind kind)
{
    switch (kind) {
    case KeyKind::ed25519: return QStringLiteral("id_ed25519");
    case KeyKind::ed25519Passphrase: return QStringLiteral("id_ed25519_pass");
    case KeyKind::ecdsa: return QStringLiteral("id_ecdsa");
    case KeyKind::rsaOpenSsh: return QStringLiteral("id_rsa");
    case KeyKind::rsaPem: return QStringLiteral("id_rsa_pem");
    case KeyKind::pkcs8Encrypted: return QStringLiteral("id_rsa_pkcs8");
    }
    return {};
}

} // namespace

SshdFixture::SshdFixture() : SshdFixture(Options{}) {}

SshdFixture::SshdFixture(Options options) : m_options(std::move(options)) {}

SshdFixture::~SshdFixture()
{
    stop();
    // Session processes may still append to the log for a moment.
    QThread::msleep(100);
    m_dir.remove();
}

// Blocks until the program ends or a time limit passes, and returns standard output and standard
// error mixed together. The exit code is -1 when the program cannot be started or crashes. An
// empty env means the environment of the test itself, not a bare one.
QString SshdFixture::run(const QString &program, const QStringList &args, int *exitCode, const QByteArray &input,
                         const QProcessEnvironment &env)
{
    QProcess p;
    if (!env.isEmpty()) p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(10000)) {
        if (exitCode) *exitCode = -1;
        return QStringLiteral("cannot start ") + program;
    }
    if (!input.isEmpty()) p.write(input);
    // Gives the program an end of file after the input, so that one that reads standard input does
    // not wait for more.
    p.closeWriteChannel();
    p.waitForFinished(60000);
    if (exitCode) *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromLocal8Bit(p.readAll());
}

// Without root rights sshd can only log in the account it runs as, so the effective user is the
// one to connect with. USER is the fallback when that account has no passwd entry.
QString SshdFixture::user() const
{
    if (const passwd *pw = getpwuid(geteuid())) return QString::fromLocal8Bit(pw->pw_name);
    return QString::fromLocal8Bit(qgetenv("USER"));
}

QString SshdFixture::keyPath(KeyKind kind) const { return QDir(m_dir.path()).filePath(keyFileName(kind)); }

QString SshdFixture::logPath() const { return QDir(m_dir.path()).filePath(QStringLiteral("sshd.log")); }

QString SshdFixture::log() const
{
    QFile f(logPath());
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromLocal8Bit(f.readAll());
}

// The generation is part of the name, so the first key is host_key_1 and the next host_key_2.
// ssh-keygen asks before it overwrites a file, and run() gives it no answer.
QString SshdFixture::hostKeyPath() const
{
    return QDir(m_dir.path()).filePath(QStringLiteral("host_key_%1").arg(m_hostKeyGeneration));
}

olv::ServerConnection SshdFixture::record(const QString &id, const QString &displayName, int port, KeyKind kind,
                                          const QString &host) const
{
    olv::ServerConnection c;
    c.id = id;
    c.host = host.isEmpty() ? this->host() : host;
    c.port = port ? port : m_port;
    c.username = user();
    c.displayName = displayName.isEmpty() ? id : displayName;
    c.authMethod = olv::SshAuthMethod::privateKey;
    c.privateKeyPath = keyPath(kind);
    // Only these two kinds are generated with a passphrase; for the others the record's passphrase
    // stays as it was constructed.
    if (kind == KeyKind::ed25519Passphrase || kind == KeyKind::pkcs8Encrypted)
        c.passphrase = QString::fromLatin1(kKeyPassphrase);
    return c;
}

QString SshdFixture::hostKeyFingerprint() const
{
    const QString out = run(QStringLiteral("ssh-keygen"), {QStringLiteral("-l"), QStringLiteral("-E"),
                                                           QStringLiteral("sha256"), QStringLiteral("-f"),
                                                           hostKeyPath() + QStringLiteral(".pub")});
    // The output looks like "256 SHA256:... comment (ED25519)", so the second field is the
    // fingerprint with its prefix.
    const auto parts = out.split(QLatin1Char(' '));
    return parts.size() > 1 ? parts[1] : QString();
}

bool SshdFixture::trustIn(const QString &knownHostsPath, int port, const QString &host) const
{
    QFile pub(hostKeyPath() + QStringLiteral(".pub"));
    if (!pub.open(QIODevice::ReadOnly)) return false;
    // A public key file holds type, base64 data and a comment; the first two are needed and the
    // comment is dropped.
    const QList<QByteArray> fields = pub.readAll().simplified().split(' ');
    if (fields.size() < 2) return false;
    const QString name = host.isEmpty() ? this->host() : host;
    const int p = port ? port : m_port;
    const QByteArray pattern = (p == 22 ? name : QStringLiteral("[%1]:%2").arg(name).arg(p)).toUtf8();
    const QByteArray line = pattern + ' ' + fields.at(0) + ' ' + fields.at(1) + '\n';
    QDir().mkpath(QFileInfo(knownHostsPath).absolutePath());
    QFile file(knownHostsPath);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Append)) return false;
    // Append mode writes at the end wherever the position is, so going back to the start matters
    // only for reading what is already there.
    file.seek(0);
    // The lines were split at the newline, so the new line is compared without its own. A repeated
    // call finds the entry and adds no duplicate.
    if (file.readAll().split('\n').contains(line.chopped(1))) return true;
    return file.write(line) == line.size();
}

// Makes one key pair per KeyKind and collects the public halves in authorized_keys, so that the
// server accepts each of them. The first failure ends the run with m_error set. -N is given even
// for an empty passphrase, because ssh-keygen would otherwise ask for one.
bool SshdFixture::generateKeys()
{
    struct KeyRecipe {
        KeyKind kind;
        QStringList args;
    };
    const QString pass = QString::fromLatin1(kKeyPassphrase);
    const QList<KeyRecipe> recipes = {
        {KeyKind::ed25519, {QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"), QString()}},
        {KeyKind::ed25519Passphrase, {QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"), pass}},
        {KeyKind::ecdsa, {QStringLiteral("-t"), QStringLiteral("ecdsa"), QStringLiteral("-b"), QStringLiteral("256"), QStringLiteral("-N"), QString()}},
        {KeyKind::rsaOpenSsh, {QStringLiteral("-t"), QStringLiteral("rsa"), QStringLiteral("-b"), QStringLiteral("2048"), QStringLiteral("-N"), QString()}},
        {KeyKind::rsaPem, {QStringLiteral("-t"), QStringLiteral("rsa"), QStringLiteral("-b"), QStringLiteral("2048"), QStringLiteral("-m"), QStringLiteral("PEM"), QStringLiteral("-N"), QString()}},
        {KeyKind::pkcs8Encrypted, {QStringLiteral("-t"), QStringLiteral("rsa"), QStringLiteral("-b"), QStringLiteral("2048"), QStringLiteral("-m"), QStringLiteral("PKCS8"), QStringLiteral("-N"), pass}},
    };
    QByteArray authorized;
    for (const auto &recipe : recipes) {
        const QString path = keyPath(recipe.kind);
        int code = 0;
        const QString out = run(QStringLiteral("ssh-keygen"),
                                QStringList{QStringLiteral("-q")} + recipe.args
                                    + QStringList{QStringLiteral("-C"), keyFileName(recipe.kind), QStringLiteral("-f"), path},
                                &code);
        if (code != 0) {
            m_error = QStringLiteral("ssh-keygen failed: ") + out;
            return false;
        }
        // The OpenSSH client refuses a private key file that others can read.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QFile pub(path + QStringLiteral(".pub"));
        if (!pub.open(QIODevice::ReadOnly)) {
            m_error = QStringLiteral("missing public key ") + pub.fileName();
            return false;
        }
        // Each .pub file ends with a newline, so joining them gives one key per line.
        authorized += pub.readAll();
    }
    QFile auth(QDir(m_dir.path()).filePath(QStringLiteral("authorized_keys")));
    if (!auth.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("cannot write authorized_keys");
        return false;
    }
    auth.write(authorized);
    return true;
}

bool SshdFixture::generateHostKey(const QString &type)
{
    // Raised before ssh-keygen runs, because hostKeyPath() must already name the new file.
    // writeConfig() has to follow before a launch, or sshd would still be told to use the previous
    // key.
    ++m_hostKeyGeneration;
    m_hostKeyType = type;
    int code = 0;
    const QString out = run(QStringLiteral("ssh-keygen"),
                            {QStringLiteral("-q"), QStringLiteral("-t"), type, QStringLiteral("-N"), QString(),
                             QStringLiteral("-f"), hostKeyPath()},
                            &code);
    if (code != 0) {
        m_error = QStringLiteral("host key generation failed: ") + out;
        return false;
    }
    return true;
}

// Puts the current port and host key path into the file, so it has to run again whenever one of
// them changes. With the extra line "MaxSessions 1", the file holds that before "MaxSessions 200",
// and sshd uses 1.
bool SshdFixture::writeConfig()
{
    const QDir d(m_dir.path());
    // StrictModes is off because sshd would otherwise reject an authorized_keys file below a
    // folder that others can write to, such as /tmp. The raised MaxStartups keeps sshd from
    // dropping connections when many tests log in at once; its default starts doing so at 10 that
    // are not yet authenticated.
    QStringList lines = {
        QStringLiteral("Port %1").arg(m_port),
        QStringLiteral("ListenAddress 127.0.0.1"),
        QStringLiteral("HostKey ") + hostKeyPath(),
        QStringLiteral("PidFile ") + d.filePath(QStringLiteral("sshd.pid")),
        QStringLiteral("AuthorizedKeysFile ") + d.filePath(QStringLiteral("authorized_keys")),
        QStringLiteral("StrictModes no"),
        QStringLiteral("PubkeyAuthentication yes"),
        QStringLiteral("PasswordAuthentication yes"),
        QStringLiteral("PermitEmptyPasswords no"),
        QStringLiteral("KbdInteractiveAuthentication no"),
        QStringLiteral("UsePAM no"),
        QStringLiteral("PermitRootLogin yes"),
        QStringLiteral("LogLevel VERBOSE"),
        QStringLiteral("MaxStartups 200"),
        QStringLiteral("MaxSessions 200"),
        QStringLiteral("LoginGraceTime 60"),
        QStringLiteral("PrintMotd no"),
        QStringLiteral("Subsystem sftp ") + m_options.sftpSubsystem,
        // sshd runs external subsystems and commands through the user's
        // shell, and bash started by sshd reads ~/.bashrc unless it is nested
        // (SHLVL 1 or more): a .bashrc that starts other programs (pyenv)
        // made every connection seconds slower on a loaded machine.
        QStringLiteral("SetEnv SHLVL=1"),
    };
    // sshd takes the first value given for a keyword: the extra lines go
    // first so that they win over the defaults above.
    lines = m_options.extraConfig + lines;
    QFile f(d.filePath(QStringLiteral("sshd_config")));
    if (!f.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("cannot write sshd_config");
        return false;
    }
    f.write(lines.join(QLatin1Char('\n')).toUtf8() + "\n");
    return true;
}

bool SshdFixture::launch()
{
    // As root, sshd needs its privilege separation folder, which is /run/sshd on Debian-like
    // systems. The service scripts that usually create it do not run here.
    if (geteuid() == 0) QDir().mkpath(QStringLiteral("/run/sshd"));
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    // The server dies with the test executable, also when it crashes.
    m_process->setChildProcessModifier([]() { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // sshd executes itself again for connections and refuses to start unless it is called by an
    // absolute path.
    const QString sshd = QStringLiteral("/usr/sbin/sshd");
    // -D keeps sshd in the foreground, so that m_process is the server and stop() reaches it. -E
    // appends to the log, which therefore keeps its earlier lines over a restart.
    m_process->start(sshd, {QStringLiteral("-D"), QStringLiteral("-f"),
                            QDir(m_dir.path()).filePath(QStringLiteral("sshd_config")),
                            QStringLiteral("-E"), logPath()});
    if (!m_process->waitForStarted(10000)) {
        m_error = QStringLiteral("cannot start sshd: ") + m_process->errorString();
        return false;
    }
    const QDeadlineTimer deadline(15000);
    // A successful TCP connection is the test for readiness. The probe is a real connection to
    // sshd, so the log can show one that no test made.
    while (!deadline.hasExpired()) {
        if (m_process->state() != QProcess::Running) {
            m_error = QStringLiteral("sshd exited: ") + QString::fromLocal8Bit(m_process->readAll()) + log();
            return false;
        }
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, quint16(m_port));
        if (probe.waitForConnected(200)) {
            probe.abort();
            return true;
        }
        QThread::msleep(20);
    }
    m_error = QStringLiteral("sshd did not start listening: ") + log();
    return false;
}

// Keys are made once, outside the loop, since only the port can clash. Each of the five attempts
// takes a new port and writes the configuration anew; after the last one m_error holds the latest
// reason that was recorded.
bool SshdFixture::start()
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    if (!QFile::exists(QStringLiteral("/usr/sbin/sshd"))) {
        m_error = QStringLiteral("/usr/sbin/sshd is not installed (run scripts/deps)");
        return false;
    }
    if (!generateKeys() || !generateHostKey(m_hostKeyType)) return false;
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = freePort();
        if (m_port && writeConfig() && launch()) return true;
        // Clears away the process of the failed attempt before the next launch() replaces it.
        stop();
    }
    return false;
}

// Asks sshd to end and kills it after 5 s, so the call can take about 10 s at worst. Only the
// listening process is signalled, not the session processes it has forked. A call without a
// process does nothing.
void SshdFixture::stop()
{
    if (!m_process) return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    m_process.reset();
}

// The port stays, so that clients see the same server with another key. For that reason a failed
// launch is repeated with the same port, with 100 ms between attempts, 2 s of pauses over all 20.
bool SshdFixture::restartWithNewHostKey(const QString &keyType)
{
    stop();
    if (!generateHostKey(keyType) || !writeConfig()) return false;
    // The old listening socket may linger for a moment.
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (launch()) return true;
        stop();
        QThread::msleep(100);
    }
    return false;
}

// Only root can check another account's password and switch to that account, so both the effective
// user and the account are looked at. The reason is written only when the result is false.
bool SshdFixture::passwordUserAvailable(QString *reason)
{
    if (geteuid() != 0) {
        if (reason) *reason = QStringLiteral("password logins need sshd running as root (scripts/test as root creates the user)");
        return false;
    }
    if (!getpwnam(kPasswordUser)) {
        if (reason) *reason = QStringLiteral("the local test user \"%1\" does not exist (scripts/test creates it when run as root)").arg(QLatin1String(kPasswordUser));
        return false;
    }
    return true;
}

// Returns the remote command's exit code, 255 when ssh itself fails, or -1 when ssh cannot be
// started or crashes. The output can hold messages from ssh besides those of the command, because
// run() mixes both streams.
int SshdFixture::runSshClient(KeyKind kind, const QString &command, QString *output) const
{
    const QString knownHosts = QDir(m_dir.path()).filePath(QStringLiteral("client_known_hosts"));
    const bool needsPassphrase = kind == KeyKind::ed25519Passphrase || kind == KeyKind::pkcs8Encrypted;
    // Stays empty for keys without a passphrase, which makes run() pass on the test's own
    // environment.
    QProcessEnvironment env;
    if (needsPassphrase) {
        // ssh asks an askpass program for the passphrase when it has no terminal.
        const QString askpass = QDir(m_dir.path()).filePath(QStringLiteral("askpass.sh"));
        QFile script(askpass);
        if (script.open(QIODevice::WriteOnly)) {
            script.write(QByteArray("#!/bin/sh\necho '") + kKeyPassphrase + "'\n");
            script.close();
            script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SSH_ASKPASS"), askpass);
        env.insert(QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("force"));
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":0"));
    }
    // /dev/null keeps the user's ssh configuration out, and IdentitiesOnly keeps an agent's other
    // keys from being tried. Batch mode stops ssh from waiting for an answer, but it also rules
    // out the passphrase question, so it is off for protected keys. Host keys go to a file in the
    // fixture's folder, not to the user's known_hosts.
    QStringList args = {
        QStringLiteral("-F"), QStringLiteral("/dev/null"),
        QStringLiteral("-o"), needsPassphrase ? QStringLiteral("BatchMode=no") : QStringLiteral("BatchMode=yes"),
        QStringLiteral("-o"), QStringLiteral("NumberOfPasswordPrompts=1"),
        QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=no"),
        QStringLiteral("-o"), QStringLiteral("UserKnownHostsFile=") + knownHosts,
        QStringLiteral("-o"), QStringLiteral("IdentitiesOnly=yes"),
        QStringLiteral("-o"), QStringLiteral("ConnectTimeout=10"),
        QStringLiteral("-i"), keyPath(kind),
        QStringLiteral("-p"), QString::number(m_port),
        QStringLiteral("%1@%2").arg(user(), host()),
        command,
    };
    int code = 0;
    const QString out = run(QStringLiteral("ssh"), args, &code, {}, env);
    if (output) *output = out;
    return code;
}

} // namespace olv::test
