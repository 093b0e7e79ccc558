// The host's credential store (QtKeychain) against gnome-keyring's Secret
// Service on a private D-Bus session bus that this test starts. The bus is
// set up before anything in the process touches D-Bus, because the session
// bus connection is made once per process.
#include "core/services/storage_service.h"
#include "platform/platform_error.h"
#include "plugins/credential_store_plugin.h"
#include "support/await.h"
#include "support/fake_platform.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDirIterator>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QUuid>

using namespace olv;

class TestKeychain : public QObject {
    Q_OBJECT

private:
    // Declared before the processes and so destroyed after them: the directory outlives the
    // daemons whose files and socket lie in it.
    QTemporaryDir home;
    QProcess bus;
    QProcess keyring;
    QString skipReason;

    // Each call gives a new key, even for the same name, so a caller that wants to read back what
    // it wrote must keep the result.
    static QString uniqueKey(const char *what)
    {
        return QUuid::createUuid().toString(QUuid::WithoutBraces) + QLatin1Char('/') + QLatin1String(what);
    }

    bool secretServiceOnBus() const
    {
        // The first call makes the connection, from the address in the environment at that moment,
        // so it must come after initTestCase has set it.
        auto connection = QDBusConnection::sessionBus();
        // The connection is checked first because interface() is null on a disconnected one.
        return connection.isConnected()
               && connection.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value();
    }

    // gnome-keyring with its login keyring unlocked by a throwaway password,
    // on the private bus, with its files below the temporary home.
    void startKeyring()
    {
        // Copied after initTestCase changed the environment, so the daemon inherits the private
        // bus address. The overrides below reach the daemon only, not this process.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
        keyring.setProcessEnvironment(env);
        // In the foreground the daemon stays this QProcess's child, so cleanupTestCase can stop
        // it.
        keyring.start(QStringLiteral("gnome-keyring-daemon"),
                      {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        if (!keyring.waitForStarted(5000)) {
            skipReason = QStringLiteral("gnome-keyring-daemon did not start: ") + keyring.errorString();
            return;
        }
        keyring.write("throwaway-keyring-password");
        // The daemon reads the password from standard input up to its end, so the channel has to
        // be closed. Qt closes it only once the pending bytes are written.
        keyring.closeWriteChannel();
        // Polls for about 5 seconds (100 waits of 50 ms). qWait runs the event loop, which also
        // lets the password go out.
        for (int i = 0; i < 100 && !secretServiceOnBus(); ++i) QTest::qWait(50);
        if (!secretServiceOnBus())
            skipReason = QStringLiteral("gnome-keyring's Secret Service did not appear on the bus: ")
                         + QString::fromLocal8Bit(keyring.readAllStandardError());
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A QSKIP in initTestCase skips the test functions as well, so a missing tool does not
        // count as a failure.
        for (const char *tool : {"dbus-daemon", "gnome-keyring-daemon"})
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/deps installs it)").arg(QLatin1String(tool))));
        QVERIFY(home.isValid());
        for (const char *sub : {"data", "config", "run"}) QVERIFY(QDir(home.path()).mkpath(QLatin1String(sub)));
        // A runtime directory must be open to its owner alone; mkpath leaves the permissions to
        // the umask.
        QFile::setPermissions(home.filePath(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        // A bus without service activation: only what this test starts is on it.
        const QString config = home.filePath(QStringLiteral("bus.conf"));
        QFile conf(config);
        QVERIFY(conf.open(QIODevice::WriteOnly));
        // With unix:dir the daemon picks the socket's name itself, so the address is known only
        // from what it prints.
        conf.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                                  "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">"
                                  "<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                                  "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                                  "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>")
                       .arg(home.filePath(QStringLiteral("run")))
                       .toUtf8());
        // Flushes the buffered text to disk before dbus-daemon reads it.
        conf.close();
        bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                                                  QStringLiteral("--print-address=1")});
        if (!bus.waitForStarted(5000)) QSKIP(qPrintable(QStringLiteral("dbus-daemon did not start: ") + bus.errorString()));
        QByteArray address;
        // Output can arrive in pieces; the newline marks a complete address. Gives up after about
        // 5 seconds (50 waits of 100 ms).
        for (int i = 0; i < 50 && !address.contains('\n'); ++i) {
            bus.waitForReadyRead(100);
            address += bus.readAllStandardOutput();
        }
        address = address.trimmed();
        if (address.isEmpty())
            QSKIP(qPrintable(QStringLiteral("dbus-daemon gave no address: ") + QString::fromLocal8Bit(bus.readAllStandardError())));
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        QVERIFY(QDBusConnection::sessionBus().isConnected());
    }

    void cleanupTestCase()
    {
        // The keyring goes first, while the bus it is connected to still runs. Processes that were
        // never started are passed over.
        for (QProcess *p : {&keyring, &bus}) {
            if (p->state() == QProcess::NotRunning) continue;
            p->terminate();
            if (!p->waitForFinished(3000)) {
                p->kill();
                p->waitForFinished(3000);
            }
        }
    }

    // On a machine without a Secret Service the store reports an error
    // quickly; storage then keeps secrets in memory (tested in tst_storage).
    void noSecretServiceFails()
    {
        QVERIFY(!secretServiceOnBus());
        host::KeychainCredentialStore store(QStringLiteral("SFTP Olvaran test"));
        try {
            test::await(store.readSecret(uniqueKey("password")));
            QFAIL("reading without a Secret Service succeeded");
        } catch (const platform::PlatformError &e) {
            QVERIFY(e.message().startsWith(QStringLiteral("Credential store: could not read a secret: ")));
        }
        QVERIFY_THROWS_EXCEPTION(platform::PlatformError, test::await(store.writeSecret(uniqueKey("password"), "x")));
    }

    void secretsRoundTrip()
    {
        startKeyring();
        if (!skipReason.isEmpty()) QSKIP(qPrintable(skipReason));

        host::KeychainCredentialStore store(QStringLiteral("SFTP Olvaran test"));
        const QString key = uniqueKey("password");
        // A missing entry is an empty optional, unlike the unreachable service above, which
        // throws.
        QCOMPARE(test::await(store.readSecret(key)), std::optional<QString>());
        const QString secret = QStringLiteral("pässwörd ✓ 'quoted' \"x\"");
        test::await(store.writeSecret(key, secret));
        QCOMPARE(test::await(store.readSecret(key)), std::optional<QString>(secret));
        // A second write under the same key must replace the value.
        test::await(store.writeSecret(key, QStringLiteral("second")));
        QCOMPARE(test::await(store.readSecret(key)), std::optional<QString>(QStringLiteral("second")));
        // Entries of another service name are separate.
        host::KeychainCredentialStore other(QStringLiteral("SFTP Olvaran other"));
        QCOMPARE(test::await(other.readSecret(key)), std::optional<QString>());
        test::await(store.deleteSecret(key));
        QCOMPARE(test::await(store.readSecret(key)), std::optional<QString>());
        test::await(store.deleteSecret(key)); // a missing entry is not an error
    }

    void storageKeepsSecretsInTheKeyring()
    {
        // The bus is checked too because skipReason is also empty when this test is run by itself
        // and nothing has started the daemon.
        if (!skipReason.isEmpty() || !secretServiceOnBus()) QSKIP("no Secret Service (see secretsRoundTrip)");
        host::KeychainCredentialStore store(QStringLiteral("SFTP Olvaran test"));
        test::TempFolders folders;
        ServerConnection c;
        c.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        c.host = QStringLiteral("example.org");
        c.username = QStringLiteral("me");
        c.displayName = QStringLiteral("me@example.org");
        c.password = QStringLiteral("kr-Pw31-secret");
        test::await(StorageService(&folders, &store).saveConnection(c));

        // Hidden files and subfolders are included, so a copy of the password left in a dot file
        // is found as well.
        QDirIterator it(folders.applicationSupportDir(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY2(!f.readAll().contains("kr-Pw31"), qPrintable(f.fileName()));
        }
        QCOMPARE(test::await(store.readSecret(StorageService::passwordKey(c.id))), c.password);
        // A new service object does the loading, and the files were just shown not to hold the
        // password, so it has to come from the keyring.
        const auto loaded = test::await(StorageService(&folders, &store).loadConnections());
        // A mismatch returns here, before the first element of an empty list is accessed.
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(loaded[0].password, c.password);

        // Removing the connection must also delete its keyring entry.
        test::await(StorageService(&folders, &store).removeConnection(c.id));
        QCOMPARE(test::await(store.readSecret(StorageService::passwordKey(c.id))), std::optional<QString>());
    }
};

QTEST_GUILESS_MAIN(TestKeychain)
#include "tst_keychain.moc"
