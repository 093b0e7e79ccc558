// The host's desktop-notification plug-in against a notification server on a
// private D-Bus bus that the test starts.
#include "plugins/notification_plugin.h"
#include "support/await.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace olv;

namespace {

// Shows notices through the plug-in and compares what a recording server receives over D-Bus.
// initTestCase writes a bus configuration, starts dbus-daemon with it and keeps the address the
// daemon prints. The test opens two connections to that address: one owns the notification
// service, the other is handed to the plug-in. The server stores each Notify call with the id it
// answered, so later calls can be matched to the ids of earlier ones. If no daemon can be started,
// the run is skipped rather than failed.
struct NotifyCall {
    uint replacesId;
    QString summary;
    QString body;
    QVariantMap hints;
    uint returned;
};

// A minimal org.freedesktop.Notifications server that records every call.
class RecordingServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QList<NotifyCall> calls;
    QList<uint> closed;

public Q_SLOTS:
    // The unnamed parameters must stay, because Qt matches a D-Bus call to a slot by its full
    // argument list.
    uint Notify(const QString &, uint replacesId, const QString &, const QString &summary, const QString &body,
                const QStringList &, const QVariantMap &hints, int)
    {
        // A non-zero replacesId comes back unchanged; zero takes a fresh id. Counting starts above
        // 100, so the first two new notices get 101 and 102, which cannot be mistaken for the
        // plug-in's own ids 7 and 8.
        const uint id = replacesId ? replacesId : ++m_last;
        calls.append({replacesId, summary, body, hints, id});
        return id;
    }
    void CloseNotification(uint id) { closed.append(id); }

private:
    uint m_last = 100;
};

// An unset percent makes a notice without progress, as the completion notice below needs.
platform::Notification notice(int id, const QString &title, std::optional<int> percent, bool silent)
{
    platform::Notification n;
    n.id = id;
    n.title = title;
    n.body = QStringLiteral("body of ") + title;
    n.progressPercent = percent;
    n.silent = silent;
    return n;
}

} // namespace

class TestNotifications : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void replacesByServerIdAndDropsWithoutServer();

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
};

void TestNotifications::initTestCase()
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    // A skip here skips the test functions too, while cleanupTestCase still runs.
    if (daemon.isEmpty()) QSKIP("dbus-daemon is not installed, so no private bus can be started");
    QFile config(m_dir.filePath(QStringLiteral("bus.conf")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    // unix:dir lets the daemon choose a socket name inside the temporary directory, so the address
    // is known only from the daemon's output.
    config.write(QStringLiteral(
                     "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                     "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                     "<busconfig><type>session</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>"
                     "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                     "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                     .arg(m_dir.path())
                     .toUtf8());
    config.close();
    // --nofork keeps the daemon as the direct child, which terminate() can then reach.
    // --print-address=1 writes the address to standard output, where QProcess reads it.
    m_daemon.start(daemon, {QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                            QStringLiteral("--config-file=") + config.fileName()});
    if (!m_daemon.waitForStarted(5000)) QSKIP("dbus-daemon could not be started");
    // Waits until a whole line is buffered. Five seconds without output, or the daemon's exit,
    // also ends the loop; with nothing read, the address is then empty and the run is skipped.
    while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(5000)) {
    }
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    if (m_address.isEmpty()) QSKIP("dbus-daemon did not report its address");
}

void TestNotifications::cleanupTestCase()
{
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        m_daemon.waitForFinished(3000);
    }
}

void TestNotifications::replacesByServerIdAndDropsWithoutServer()
{
    // The two connection names must differ: connectToBus returns the existing connection when a
    // name is used again.
    QDBusConnection serverBus = QDBusConnection::connectToBus(m_address, QStringLiteral("olv-notification-server"));
    QDBusConnection clientBus = QDBusConnection::connectToBus(m_address, QStringLiteral("olv-notification-client"));
    QVERIFY2(serverBus.isConnected() && clientBus.isConnected(), qPrintable(serverBus.lastError().message()));
    host::DBusNotifications plugin(clientBus);

    // Without a server, notices are dropped and nothing fails.
    test::await(plugin.show(notice(7, QStringLiteral("early"), 5, true)));

    RecordingServer server;
    QVERIFY(serverBus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                     QDBusConnection::ExportAllSlots));
    // The name is claimed after the object is exported, so a call sent as soon as the name appears
    // finds its object.
    QVERIFY(serverBus.registerService(QStringLiteral("org.freedesktop.Notifications")));

    QVERIFY(test::await(plugin.requestPermission()));
    test::await(plugin.show(notice(7, QStringLiteral("Transferring a"), 10, true)));
    test::await(plugin.show(notice(8, QStringLiteral("Transferring b"), 50, true)));
    // Two notices of one id in quick succession: the second must still
    // replace the first, not open a notice of its own.
    auto first = plugin.show(notice(7, QStringLiteral("Transferring a"), 60, true));
    auto second = plugin.show(notice(7, QStringLiteral("✅ Transfer complete"), std::nullopt, false));
    test::await(std::move(first));
    test::await(std::move(second));
    // The four calls are those with 10, 50 and 60 percent and the completion. The notice shown
    // before the server existed is not among them.
    QTRY_COMPARE(server.calls.size(), 4);

    const auto &c = server.calls;
    // Zero asks for a new notice. The dropped notice also had id 7, so it must not have left a
    // server id behind. With this server the later calls for id 7 carry 101, and id 8 has 102.
    QCOMPARE(c[0].replacesId, 0u);
    QCOMPARE(c[1].replacesId, 0u);
    QVERIFY(c[1].returned != c[0].returned);
    QCOMPARE(c[2].replacesId, c[0].returned);
    QCOMPARE(c[3].replacesId, c[0].returned);
    QCOMPARE(c[3].summary, QStringLiteral("✅ Transfer complete"));
    // Progress is silent and carries the percent; the completion alerts.
    QCOMPARE(c[0].hints.value(QStringLiteral("urgency")).toInt(), 0);
    QCOMPARE(c[0].hints.value(QStringLiteral("suppress-sound")).toBool(), true);
    QCOMPARE(c[0].hints.value(QStringLiteral("value")).toInt(), 10);
    QCOMPARE(c[0].body, QStringLiteral("body of Transferring a"));
    // Urgency 0 is low and 1 is normal in the notification specification.
    QCOMPARE(c[3].hints.value(QStringLiteral("urgency")).toInt(), 1);
    QVERIFY(!c[3].hints.contains(QStringLiteral("value")));
    QVERIFY(!c[3].hints.contains(QStringLiteral("suppress-sound")));

    // cancel takes the plug-in's id 8, but the server must be told its own id for that notice,
    // 102.
    test::await(plugin.cancel(8));
    QTRY_COMPARE(server.closed, QList<uint>{c[1].returned});

    // The server goes away: notices are dropped again.
    serverBus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    test::await(plugin.show(notice(9, QStringLiteral("late"), 1, true)));
    QCOMPARE(server.calls.size(), 4);
}

QTEST_MAIN(TestNotifications)
#include "tst_notifications.moc"
