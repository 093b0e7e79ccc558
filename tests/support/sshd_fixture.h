#pragma once

#include "core/models/server_connection.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace olv::test {

// The user keys the fixture generates and authorises.
enum class KeyKind {
    ed25519,            // OpenSSH format, no passphrase
    ed25519Passphrase,  // OpenSSH format, passphrase kKeyPassphrase
    ecdsa,              // OpenSSH format
    rsaOpenSsh,         // RSA in OpenSSH format
    rsaPem,             // RSA in PEM (PKCS#1) form, "RSA PRIVATE KEY"
    pkcs8Encrypted,     // RSA as "ENCRYPTED PRIVATE KEY" (PKCS#8), refused by the app
};

inline constexpr const char *kKeyPassphrase = "correct horse";
// The local user that scripts/test creates when it runs as root.
inline constexpr const char *kPasswordUser = "olvtest";
inline constexpr const char *kPasswordUserPassword = "olvtest-Pa55";

// A real OpenSSH sshd on 127.0.0.1 for one test executable: temporary host
// keys, generated user keys, its own config and log. Stopped when destroyed.
class SshdFixture {
public:
    struct Options {
        // Extra sshd_config lines.
        QStringList extraConfig;
        // The sftp subsystem command. sshd's own internal-sftp starts no
        // process. Tests that read the server's log use the external one,
        // "/usr/lib/openssh/sftp-server -e -l VERBOSE 2>>FILE", which shows
        // every opened and closed handle.
        QString sftpSubsystem = QStringLiteral("internal-sftp");
    };

    SshdFixture();
    explicit SshdFixture(Options options);
    ~SshdFixture();

    // Generates keys and starts the server; returns false (with error()) on failure.
    bool start();
    void stop();
    // Stops the server and starts it again on the same port with a newly
    // generated host key of the given type ("ed25519", "ecdsa", "rsa").
    bool restartWithNewHostKey(const QString &keyType = QStringLiteral("ed25519"));

    QString host() const { return QStringLiteral("127.0.0.1"); }
    int port() const { return m_port; }
    QString user() const;
    QString keyPath(KeyKind kind) const;
    QString dir() const { return m_dir.path(); }
    QString logPath() const;
    QString log() const;
    QString error() const { return m_error; }
    QString hostKeyPath() const;

    // The record the program connects to this server with: 127.0.0.1 (or
    // host), the fixture's user, a generated key and its passphrase when it
    // has one. port: another port to go through (a relay's); 0 for the
    // server's own. The display name is the id unless given.
    olv::ServerConnection record(const QString &id = QStringLiteral("srv"), const QString &displayName = {},
                                 int port = 0, KeyKind kind = KeyKind::ed25519, const QString &host = {}) const;
    // Records the server's current host key in a known_hosts file, as the
    // program records a key the user trusted ("[host]:port type base64"), so
    // that connections to it are not held back by the host-key question.
    // port and host: the ones the program connects to (a relay's port); 0
    // and empty for the server's own. Returns false when the file cannot be
    // written.
    bool trustIn(const QString &knownHostsPath, int port = 0, const QString &host = {}) const;
    // The host key's SHA256 fingerprint as ssh-keygen -l prints it ("SHA256:...").
    QString hostKeyFingerprint() const;

    // Whether password logins can be tested (the local test user exists and
    // the server runs as root); reason() says why not.
    static bool passwordUserAvailable(QString *reason = nullptr);

    // Runs OpenSSH's ssh client against the server with the given key;
    // returns its exit code and fills output.
    int runSshClient(KeyKind kind, const QString &command, QString *output = nullptr) const;

    static QString run(const QString &program, const QStringList &args, int *exitCode = nullptr,
                       const QByteArray &input = {}, const QProcessEnvironment &env = {});

private:
    bool generateKeys();
    bool generateHostKey(const QString &type);
    bool writeConfig();
    bool launch();

    Options m_options;
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    int m_port = 0;
    QString m_error;
    QString m_hostKeyType = QStringLiteral("ed25519");
    int m_hostKeyGeneration = 0;
};

} // namespace olv::test
