// The state-controller base, the main window, the root object's order, and
// the sshd fixture itself.
#include "app.h"
#include "core/async/async_mutex.h"
#include "core/async/detached_task.h"
#include "core/async/one_shot.h"
#include "core/async/worker.h"
#include "core/bloc/bloc.h"
#include "core/errors.h"
#include "core/ssh/sftp_service.h"
#include "core/ssh/ssh_client_service.h"
#include "platform/platform_error.h"
#include "plugins/window_service_plugin.h"
#include "support/await.h"
#include "support/fake_platform.h"
#include "support/sshd_fixture.h"

#include <QApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <QCoroTimer>

using namespace olv;
using namespace std::chrono_literals;

namespace {

struct CounterState {
    int value = 0;
    QString note;
    bool operator==(const CounterState &o) const { return value == o.value && note == o.note; }
};

struct CounterEvent {
    virtual ~CounterEvent() = default;
};
// Emits value after waiting delayMs (0: no wait).
struct SetEvent : CounterEvent {
    SetEvent(int v, int d = 0) : value(v), delayMs(d) {}
    int value;
    int delayMs;
};
// Emits twice: value, then (after a wait) value + 1, then fails if asked to.
struct TwoStepEvent : CounterEvent {
    TwoStepEvent(int v, int d, bool f) : value(v), delayMs(d), fail(f) {}
    int value;
    int delayMs;
    bool fail;
};
struct NoteEvent : CounterEvent {
    explicit NoteEvent(QString n) : note(std::move(n)) {}
    QString note;
};

class CounterBloc : public Bloc<CounterState, CounterEvent> {
public:
    CounterBloc() : Bloc(CounterState{})
    {
        on<SetEvent>(&CounterBloc::_onSet);
        on<TwoStepEvent>(&CounterBloc::_onTwoStep);
        on<NoteEvent>(&CounterBloc::_onNote);
    }
    QStringList started;
    // The emitter of the last TwoStep handler, to emit after it ended.
    Emitter *lastEmitter = nullptr;

private:
    QCoro::Task<void> _onSet(const SetEvent &e, Emitter &out)
    {
        started << QStringLiteral("set%1").arg(e.value);
        if (e.delayMs > 0) co_await QCoro::sleepFor(std::chrono::milliseconds(e.delayMs));
        out(CounterState{e.value, out.state().note});
    }
    QCoro::Task<void> _onTwoStep(const TwoStepEvent &e, Emitter &out)
    {
        started << QStringLiteral("two%1").arg(e.value);
        out(CounterState{e.value, out.state().note});
        co_await QCoro::sleepFor(std::chrono::milliseconds(e.delayMs));
        out(CounterState{e.value + 1, out.state().note});
        if (e.fail) throw GeneralException(QStringLiteral("handler failed"));
    }
    QCoro::Task<void> _onNote(const NoteEvent &e, Emitter &out)
    {
        // Built from the state as it is now, not as it was when the event came.
        out(CounterState{out.state().value, e.note});
        co_return;
    }
};

void settle(int ms = 50)
{
    QTest::qWait(ms);
}

} // namespace

class TestFoundation : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void errorText_data();
    void errorText();
    void shownErrorText_data();
    void shownErrorText();
    void blocSemantics_data();
    void blocSemantics();
    void blocInterleavesAndReportsErrors();
    void blocIgnoresEmissionsAfterClose();
    void workerRethrowsOnTheWaitingSide();
    void asyncMutexAndOneShot();
    void mainWindowGeometry();
    void rootCreationAndDisposalOrder();
    void sshdFixtureAcceptsEveryKey();
};

void TestFoundation::errorText_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("expected");
    QTest::newRow("state error") << 0 << "Bad state: No SSH session for server x";
    QTest::newRow("general exception") << 1 << "Exception: boom";
    QTest::newRow("platform error") << 2 << "Keyring locked";
    QTest::newRow("ssh error") << 3 << "Connection refused";
    QTest::newRow("std exception") << 4 << "Exception: plain";
}

void TestFoundation::errorText()
{
    QFETCH(int, kind);
    QFETCH(QString, expected);
    std::exception_ptr error;
    switch (kind) {
    case 0: error = std::make_exception_ptr(StateError(QStringLiteral("No SSH session for server x"))); break;
    case 1: error = std::make_exception_ptr(GeneralException(QStringLiteral("boom"))); break;
    case 2: error = std::make_exception_ptr(platform::PlatformError(QStringLiteral("Keyring locked"))); break;
    case 3: error = std::make_exception_ptr(SshError(QStringLiteral("Connection refused"))); break;
    default: error = std::make_exception_ptr(std::runtime_error("plain")); break;
    }
    QCOMPARE(olv::errorText(error), expected);
}

// The state keeps an error's text form; a screen shows it without the mark
// of the error's kind, wherever the controller's lead-in put it.
void TestFoundation::shownErrorText_data()
{
    QTest::addColumn<QString>("state"); // the text in the controller's state
    QTest::addColumn<QString>("shown");
    QTest::newRow("general exception") << "Exception: boom" << "boom";
    QTest::newRow("state error") << "Bad state: No SSH session for server x" << "No SSH session for server x";
    QTest::newRow("after a lead-in") << "Connection failed: Exception: The host key of h:22 has changed"
                                     << "Connection failed: The host key of h:22 has changed";
    QTest::newRow("state error after a lead-in") << "Failed to rename: Bad state: Write to a closed remote file"
                                                 << "Failed to rename: Write to a closed remote file";
    QTest::newRow("nested lead-ins") << "Cannot list /a: Exception: Reconnection failed: Exception: refused"
                                     << "Cannot list /a: Reconnection failed: refused";
    QTest::newRow("ssh error keeps its text") << "Connection refused" << "Connection refused";
    QTest::newRow("authentication") << "Authentication failed for bob@h:22: The server refused the password for bob"
                                    << "Authentication failed for bob@h:22: The server refused the password for bob";
    QTest::newRow("the words inside a name stay") << "Cannot read /tmp/Exception: notes.txt"
                                                  << "Cannot read /tmp/Exception: notes.txt";
    QTest::newRow("empty") << "" << "";
}

void TestFoundation::shownErrorText()
{
    QFETCH(QString, state);
    QFETCH(QString, shown);
    QCOMPARE(olv::shownErrorText(state), shown);
}

// Each row adds SetEvents with the given values (no waits) and checks which
// states reach a subscriber.
void TestFoundation::blocSemantics_data()
{
    QTest::addColumn<QList<int>>("values");
    QTest::addColumn<QList<int>>("delivered");
    QTest::newRow("first emission delivered even when equal") << QList<int>{0} << QList<int>{0};
    QTest::newRow("equal states dropped after the first") << QList<int>{0, 0, 1, 1, 2} << QList<int>{0, 1, 2};
    QTest::newRow("order kept") << QList<int>{3, 1, 2} << QList<int>{3, 1, 2};
    QTest::newRow("a change back is delivered") << QList<int>{1, 2, 1} << QList<int>{1, 2, 1};
}

void TestFoundation::blocSemantics()
{
    QFETCH(QList<int>, values);
    QFETCH(QList<int>, delivered);
    CounterBloc bloc;
    QList<int> seen;
    bloc.subscribe([&](const CounterState &s) { seen << s.value; });
    for (int v : values) bloc.add(SetEvent(v));
    // Delivery is asynchronous: nothing has happened yet.
    QVERIFY(bloc.started.isEmpty());
    QVERIFY(seen.isEmpty());
    QTRY_COMPARE(seen, delivered);
    settle();
    QCOMPARE(seen, delivered);
    QCOMPARE(bloc.state().value, values.last());
}

void TestFoundation::blocInterleavesAndReportsErrors()
{
    CounterBloc bloc;
    QStringList errors;
    bloc.setErrorHook([&](std::exception_ptr e) { errors << olv::errorText(e); });
    QList<CounterState> seen;
    bloc.subscribe([&](const CounterState &s) { seen << s; });

    // A slow handler does not hold up the next event's handler.
    bloc.add(TwoStepEvent(10, 150, true));
    bloc.add(SetEvent(20));
    bloc.add(NoteEvent(QStringLiteral("n")));
    QTRY_COMPARE(seen.size(), 3);
    QCOMPARE(bloc.started, (QStringList{QStringLiteral("two10"), QStringLiteral("set20")}));
    QCOMPARE(seen[0].value, 10);
    QCOMPARE(seen[1].value, 20);
    QCOMPARE(seen[2], (CounterState{20, QStringLiteral("n")}));
    // After its wait the slow handler builds on the note set meanwhile, then fails.
    QTRY_COMPARE(errors, QStringList{QStringLiteral("Exception: handler failed")});
    QCOMPARE(bloc.state(), (CounterState{11, QStringLiteral("n")}));
    QTRY_COMPARE(seen.size(), 4);

    // A failing handler leaves the state as last emitted, and the bloc goes on.
    bloc.add(SetEvent(30));
    QTRY_COMPARE(bloc.state().value, 30);
}

void TestFoundation::blocIgnoresEmissionsAfterClose()
{
    CounterBloc bloc;
    int deliveries = 0;
    bloc.subscribe([&](const CounterState &) { ++deliveries; });
    bloc.add(TwoStepEvent(1, 100, false));
    QTRY_COMPARE(deliveries, 1);
    bloc.close();
    bloc.add(SetEvent(5));
    QTest::qWait(250);
    // The second step came after close; the event added after close never ran.
    QCOMPARE(bloc.state().value, 1);
    QCOMPARE(deliveries, 1);
    QCOMPARE(bloc.started, QStringList{QStringLiteral("two1")});
}

namespace {
QString threadTag() { return QString::number(quintptr(QThread::currentThread())); }
int failWith(const QString &text) { throw platform::PlatformError(text); }
void touch(QStringList *log, QString text) { log->append(text); }
} // namespace

void TestFoundation::workerRethrowsOnTheWaitingSide()
{
    // The value comes back from another thread; the caller goes on in its own.
    const QString here = threadTag();
    const QString there = test::await(onWorker(threadTag));
    QVERIFY(there != here);
    QCOMPARE(threadTag(), here);

    // An error keeps its type and text across the threads.
    try {
        test::await(onWorker(failWith, QStringLiteral("Cannot open 'x': No such file or directory")));
        QFAIL("the worker's error was not thrown");
    } catch (const platform::PlatformError &e) {
        QCOMPARE(e.message(), QStringLiteral("Cannot open 'x': No such file or directory"));
    }

    // A void job with arguments; a lambda job named before its wait.
    QStringList log;
    test::await(onWorker(touch, &log, QStringLiteral("one")));
    auto job = onWorker([&log, text = QStringLiteral("two")] { log.append(text); return log.size(); });
    QCOMPARE(test::await(std::move(job)), 2);
    QCOMPARE(log, (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
}

void TestFoundation::asyncMutexAndOneShot()
{
    // Holders take the lock in the order they asked, one at a time, and a
    // lock shared with its holders outlives its owner.
    auto mutex = std::make_shared<AsyncMutex>();
    QStringList order;
    int inside = 0;
    int most = 0;
    auto holder = [](std::shared_ptr<AsyncMutex> m, QString name, QStringList &order, int &inside,
                     int &most) -> DetachedTask {
        auto guard = co_await m->lock();
        most = std::max(most, ++inside);
        co_await QCoro::sleepFor(20ms);
        order << name;
        --inside;
    };
    for (const char *name : {"a", "b", "c"}) holder(mutex, QString::fromLatin1(name), order, inside, most);
    mutex.reset();
    QTRY_COMPARE(order.size(), 3);
    QCOMPARE(order, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    QCOMPARE(most, 1);

    // set() resumes inside the call, setLater() only from the event loop;
    // a set shot lets a later waiter through at once.
    for (const bool later : {false, true}) {
        OneShot shot;
        bool resumed = false;
        auto waiter = [](OneShot &s, bool &r) -> DetachedTask {
            co_await s.wait();
            r = true;
        };
        waiter(shot, resumed);
        QVERIFY(!resumed);
        if (later) shot.setLater();
        else shot.set();
        QCOMPARE(resumed, !later);
        QTRY_VERIFY(resumed);
        bool again = false;
        waiter(shot, again);
        QVERIFY(again);
    }

    // A forgotten task runs to its end and its error goes nowhere.
    bool ran = false;
    auto failing = [](bool &r) -> QCoro::Task<void> {
        co_await QCoro::sleepFor(10ms);
        r = true;
        throw GeneralException(QStringLiteral("dropped"));
    };
    fireAndForget(failing(ran));
    QTRY_VERIFY(ran);
}

void TestFoundation::mainWindowGeometry()
{
    test::FakePlatform platform;
    host::QtWindowService windows;
    platform.registry.registerPlugin(&windows);
    QVERIFY(olv::runEntryPoint(&platform.registry));
    QWidget *w = windows.window();
    QTRY_VERIFY(w->isVisible());
    QCOMPARE(w->windowTitle(), QStringLiteral("SFTP Olvaran"));
    QCOMPARE(w->size(), QSize(1280, 800));
    QCOMPARE(w->minimumSize(), QSize(900, 600));
    QCOMPARE(w->palette().color(QPalette::Window), QColor::fromRgba(0xFF0F0F1A));
    const QRect available = w->screen()->availableGeometry();
    // Centred (the frame, which the platform adds, may shift it by a few pixels).
    const QPoint offset = w->geometry().center() - available.center();
    QVERIFY2(offset.manhattanLength() <= 8, qPrintable(QStringLiteral("off by %1,%2").arg(offset.x()).arg(offset.y())));
    w->resize(300, 200);
    QCOMPARE(w->size(), QSize(900, 600));
    QVERIFY(w->findChild<QWidget *>(QStringLiteral("homeScreen")));
    // The window carries the logo.
    QVERIFY(!w->windowIcon().isNull());
    QCOMPARE(w->windowIcon().pixmap(64).toImage().pixelColor(32, 32),
             QIcon(QStringLiteral(":/assets/logo_sftp_trevant.png")).pixmap(64).toImage().pixelColor(32, 32));
}

void TestFoundation::rootCreationAndDisposalOrder()
{
    test::FakePlatform platform;
    SftpTrevantAppState state(&platform.registry);
    state.initState();
    QVERIFY(state.sshService());
    QCOMPARE(state.sftpService()->sshService(), state.sshService());
    state.dispose();
    state.dispose(); // a second dispose does nothing
    const QStringList expected = {
        QStringLiteral("observe lifecycle"),
        QStringLiteral("create SshClientService"),
        QStringLiteral("create SftpService"),
        QStringLiteral("create TransferWorker"),
        QStringLiteral("create TransferBloc"),
        QStringLiteral("create ExplorerBloc"),
        QStringLiteral("stop observing lifecycle"),
        QStringLiteral("close ExplorerBloc"),
        QStringLiteral("close TransferBloc"),
        QStringLiteral("transfers ended"),
        QStringLiteral("disconnect all sessions"),
        QStringLiteral("all work ended"),
        QStringLiteral("end controllers and services"),
    };
    QCOMPARE(state.lifecycleLog(), expected);
}

void TestFoundation::sshdFixtureAcceptsEveryKey()
{
    test::SshdFixture sshd;
    QVERIFY2(sshd.start(), qPrintable(sshd.error()));
    const QList<test::KeyKind> kinds = {test::KeyKind::ed25519, test::KeyKind::ed25519Passphrase,
                                        test::KeyKind::ecdsa, test::KeyKind::rsaOpenSsh,
                                        test::KeyKind::rsaPem, test::KeyKind::pkcs8Encrypted};
    for (auto kind : kinds) {
        QString out;
        const int code = sshd.runSshClient(kind, QStringLiteral("echo logged-in"), &out);
        QVERIFY2(code == 0 && out.contains(QStringLiteral("logged-in")), qPrintable(out + sshd.log()));
    }
    // The refused form really is a PKCS#8 encrypted key.
    QFile pkcs8(sshd.keyPath(test::KeyKind::pkcs8Encrypted));
    QVERIFY(pkcs8.open(QIODevice::ReadOnly));
    QVERIFY(pkcs8.readAll().startsWith("-----BEGIN ENCRYPTED PRIVATE KEY-----"));
    QFile pem(sshd.keyPath(test::KeyKind::rsaPem));
    QVERIFY(pem.open(QIODevice::ReadOnly));
    QVERIFY(pem.readAll().startsWith("-----BEGIN RSA PRIVATE KEY-----"));

    // A restart with a new host key keeps the port and changes the fingerprint.
    const QString before = sshd.hostKeyFingerprint();
    const int port = sshd.port();
    QVERIFY2(sshd.restartWithNewHostKey(), qPrintable(sshd.error()));
    QCOMPARE(sshd.port(), port);
    QVERIFY(sshd.hostKeyFingerprint() != before);
}

QTEST_MAIN(TestFoundation)
#include "tst_foundation.moc"
