// The file panes with folders of 100 000 entries, in a 1280 x 800 window.
//
// Remote pane (the real sshd of the test fixture): from the state that
// brings the listing to the pane to the first painted rows; scrolling from
// top to bottom a page at a time, each page painted; the 1 ms timer's gaps
// during both; and the cost to the pane of state updates that do not touch
// its folder (tree expansion; a running transfer's progress, which the pane
// does not follow at all). Then sorting and filtering the 100 000 rows: from
// a click on a column caption (and the second click that reverses it), each
// keystroke of a filter and Escape, to the next painted rows, with the
// timer's gaps over all of them.
//
// Local pane (a real folder of 100 000 files): from the start of the listing
// to the first painted rows (the listing runs on a worker), scrolling, and
// the timer's gaps meanwhile.
//
// Listing time: the same remote folder through the SFTP service alone beside
// OpenSSH's sftp `ls -l` of it, each with its own connection, best of three.
//
//   bench_panes [entries]     (default 100000)
#include "core/async/detached_task.h"
#include "core/platform_access.h"
#include "core/ssh/sftp_service.h"
#include "core/ssh/ssh_client_service.h"
#include "core/services/background_transfer_service.h"
#include "core/services/storage_service.h"
#include "features/explorer/bloc/explorer_bloc.h"
#include "features/explorer/models/remote_file_list_model.h"
#include "features/explorer/widgets/file_list_widget.h"
#include "features/explorer/widgets/filter_field.h"
#include "features/explorer/widgets/local_file_list_widget.h"
#include "features/explorer/widgets/pane_parts.h"
#include "features/transfer/transfer_bloc.h"
#include "support/fake_platform.h"
#include "support/sshd_fixture.h"
#include "ui/theme.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <string>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

using namespace olv;

namespace {

// Ticks every millisecond and keeps the gaps between ticks.
class TimerGaps : public QObject {
public:
    TimerGaps()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (m_last >= 0) m_gaps.push_back(double(now - m_last) / 1e6);
            m_last = now;
        });
    }
    void start()
    {
        m_gaps.clear();
        m_last = -1;
        m_clock.start();
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    QString summary() const
    {
        if (m_gaps.empty()) return QStringLiteral("no ticks");
        std::vector<double> g = m_gaps;
        std::sort(g.begin(), g.end());
        const double p99 = g[std::min(g.size() - 1, size_t(double(g.size()) * 0.99))];
        return QStringLiteral("1 ms timer p99 gap %1 ms, max %2 ms (%3 ticks)")
            .arg(p99, 0, 'f', 2)
            .arg(g.back(), 0, 'f', 2)
            .arg(g.size());
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    std::vector<double> m_gaps;
};

// Notes the moment a widget's paint has ended.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget *w) { w->installEventFilter(this); }
    qint64 lastPaint = -1;
    QElapsedTimer *clock = nullptr;

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint && clock) {
            // Stamp after the paint itself: the filter runs before it, so
            // defer to the loop's next turn (the frame is flushed by then).
            QTimer::singleShot(0, this, [this] { lastPaint = clock->nsecsElapsed(); });
        }
        return false;
    }
};

double ms(qint64 ns) { return double(ns) / 1e6; }

// Scrolls a list from top to bottom a page at a time, painting each page.
// Returns the time taken and the number of pages.
std::pair<double, int> scrollThrough(QAbstractItemView *view)
{
    QScrollBar *bar = view->verticalScrollBar();
    bar->setValue(0);
    QElapsedTimer t;
    t.start();
    int pages = 0;
    while (bar->value() < bar->maximum()) {
        bar->setValue(bar->value() + bar->pageStep());
        view->viewport()->repaint();
        QCoreApplication::processEvents();
        ++pages;
    }
    return {ms(t.nsecsElapsed()), pages};
}

void makeFiles(const QString &dir, int count)
{
    QDir().mkpath(dir);
    for (int i = 0; i < count; ++i) {
        const QByteArray name = QFile::encodeName(dir + QStringLiteral("/file-%1.txt").arg(i, 6, 10, QLatin1Char('0')));
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) ::close(fd);
    }
}

} // namespace

// The same folder listed by OpenSSH's sftp (`ls -l`, batch mode) against the
// same sshd: best of three, in ms, or -1 when sftp is missing or fails.
double openSshListingMs(const test::SshdFixture &sshd, const QString &folder)
{
    double best = -1;
    for (int run = 0; run < 3; ++run) {
        QProcess sftp;
        sftp.setProgram(QStringLiteral("sftp"));
        sftp.setArguments({QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("-"), QStringLiteral("-i"),
                           sshd.keyPath(test::KeyKind::ed25519), QStringLiteral("-P"), QString::number(sshd.port()),
                           QStringLiteral("-o"), QStringLiteral("UserKnownHostsFile=/dev/null"), QStringLiteral("-o"),
                           QStringLiteral("StrictHostKeyChecking=no"), QStringLiteral("-o"),
                           QStringLiteral("BatchMode=yes"), sshd.user() + QLatin1Char('@') + sshd.host()});
        sftp.setStandardOutputFile(QProcess::nullDevice());
        sftp.setStandardErrorFile(QProcess::nullDevice());
        QElapsedTimer t;
        t.start();
        sftp.start();
        if (!sftp.waitForStarted(10000)) return -1;
        sftp.write("ls -l \"" + folder.toUtf8() + "\"\n");
        sftp.closeWriteChannel();
        if (!sftp.waitForFinished(120000) || sftp.exitStatus() != QProcess::NormalExit || sftp.exitCode() != 0)
            return -1;
        const double ms = double(t.nsecsElapsed()) / 1e6;
        if (best < 0 || ms < best) best = ms;
    }
    return best;
}

// Our listing of the folder through the SFTP service alone (no screens),
// connect included as OpenSSH's figure includes it: best of three, in ms.
double ourListingMs(SshClientService &ssh, SftpService &sftp, const ServerConnection &server, const QString &folder,
                    qsizetype *entries)
{
    double best = -1;
    for (int run = 0; run < 3; ++run) {
        bool done = false;
        qsizetype listed = -1;
        QElapsedTimer t;
        t.start();
        [](SshClientService *ssh, SftpService *sftp, ServerConnection server, QString folder, bool &done,
           qsizetype &listed) -> DetachedTask {
            try {
                co_await ssh->connect(server);
                listed = (co_await sftp->listDirectory(server.id, folder)).size();
                co_await ssh->disconnect(server.id);
            } catch (...) {
            }
            done = true;
        }(&ssh, &sftp, server, folder, done, listed);
        QTest::qWaitFor([&] { return done; }, 120000);
        if (listed < 0) return -1;
        *entries = listed;
        const double ms = double(t.nsecsElapsed()) / 1e6;
        if (best < 0 || ms < best) best = ms;
    }
    return best;
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int entries = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
    ui::applyLook(true);

    test::SshdFixture sshd;
    if (!sshd.start()) {
        std::fprintf(stderr, "sshd: %s\n", qPrintable(sshd.error()));
        return 1;
    }
    QTemporaryDir work;
    const QString big = QDir(work.path()).filePath(QStringLiteral("big"));
    const QString small = QDir(work.path()).filePath(QStringLiteral("small"));
    QDir().mkpath(small);
    QDir().mkpath(QDir(work.path()).filePath(QStringLiteral("tree/a")));
    makeFiles(big, entries);

    test::FakePlatform platform;
    setPlatformRegistry(&platform.registry);
    SshClientService ssh(QDir(platform.folders.applicationSupportDir()).filePath(QStringLiteral("known_hosts")));
    if (!sshd.trustIn(ssh.knownHostsPath())) return 1;
    SftpService sftp(&ssh);
    StorageService storage(&platform.folders, &platform.credentials);
    BackgroundTransferService notifier(&platform.notifications);
    TransferBloc transfers(&sftp, &notifier);
    ExplorerBloc bloc(&sftp, &ssh, &transfers, &storage);
    const AppScope scope{&platform.registry, &sftp, &transfers, &bloc, &storage};

    QElapsedTimer clock;
    clock.start();
    // Delivery of the listing to the screens: a subscriber ahead of the pane.
    qint64 listingDelivered = -1;
    qint64 beforePane = 0;
    bloc.subscribe([&](const ExplorerState &s) {
        beforePane = clock.nsecsElapsed();
        if (listingDelivered < 0 && s.directoryCache.contains(ExplorerState::nodeKey(QStringLiteral("srv"), big))
            && s.activeTab().currentPath == big)
            listingDelivered = beforePane;
    });

    QWidget window;
    window.resize(1280, 800);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *remote = new FileListWidget(scope, &window);
    layout->addWidget(remote);
    // A subscriber after the pane: the pane's share of each delivery.
    std::vector<double> paneCosts;
    bool measuring = false;
    bloc.subscribe([&](const ExplorerState &) {
        if (measuring) paneCosts.push_back(ms(clock.nsecsElapsed() - beforePane));
    });
    window.show();
    QTest::qWaitForWindowExposed(&window);

    ServerConnection server;
    server.id = QStringLiteral("srv");
    server.host = sshd.host();
    server.port = sshd.port();
    server.username = sshd.user();
    server.displayName = QStringLiteral("SRV");
    server.authMethod = SshAuthMethod::privateKey;
    server.privateKeyPath = sshd.keyPath(test::KeyKind::ed25519);
    bloc.add(ConnectServerEvent(server, small));
    if (!QTest::qWaitFor([&] { return bloc.state().tabs.size() > 1 || bloc.state().errorMessage; }, 20000)
        || bloc.state().tabs.size() < 2) {
        std::fprintf(stderr, "connect failed: %s\n", qPrintable(bloc.state().errorMessage.value_or(QString())));
        return 1;
    }
    const QString tab = bloc.state().tabs.last().tabId;
    std::printf("file panes, %d entries, 1280x800\n", entries);

    // Remote: open the big folder.
    PaintWatch remotePaint(remote->listView()->viewport());
    remotePaint.clock = &clock;
    TimerGaps gaps;
    gaps.start();
    const qint64 asked = clock.nsecsElapsed();
    bloc.add(NavigateToEvent(tab, big));
    QTest::qWaitFor([&] {
        return listingDelivered >= 0 && remotePaint.lastPaint > listingDelivered
               && remote->model()->rowCount() == entries;
    }, 120000);
    gaps.stop();
    std::printf("remote: listing of %d entries over SFTP %.0f ms; first rows painted %.1f ms after the listing "
                "reached the pane; %s\n",
                entries, ms(listingDelivered - asked), ms(remotePaint.lastPaint - listingDelivered),
                qPrintable(gaps.summary()));
    gaps.start();
    auto [remoteScroll, remotePages] = scrollThrough(remote->listView());
    gaps.stop();
    std::printf("remote: scroll top to bottom, %d pages painted, %.0f ms (%.2f ms a page); %s\n", remotePages,
                remoteScroll, remoteScroll / remotePages, qPrintable(gaps.summary()));

    // Sorting and filtering: each change to the next painted rows.
    {
        std::vector<double> took;
        const auto timed = [&](const char *what, const std::function<void()> &action) {
            const qint64 before = clock.nsecsElapsed();
            remotePaint.lastPaint = -1;
            action();
            QTest::qWaitFor([&] { return remotePaint.lastPaint > before; }, 20000);
            const double t = ms(remotePaint.lastPaint - before);
            took.push_back(t);
            std::printf("remote: %s: rows painted %.1f ms after it (%d rows shown)\n", what, t,
                        remote->model()->rowCount());
        };
        gaps.start();
        // What a click on the caption does.
        timed("sort by size", [&] { remote->sortBy(1); });
        timed("sort by size, reversed", [&] { remote->sortBy(1); });
        timed("sort by modified", [&] { remote->sortBy(2); });
        timed("sort by name", [&] { remote->sortBy(0); });
        timed("filter keystroke \"9\" (opens the filter)",
              [&] { QTest::keyClick(remote->listView(), Qt::Key_9, Qt::NoModifier); });
        QLineEdit *field = remote->filterField()->lineEdit();
        for (const char key : std::string("99")) {
            const QString what = QStringLiteral("filter keystroke \"%1\"").arg(QLatin1Char(key));
            timed(qPrintable(what), [&] { QTest::keyClick(field, key); });
        }
        timed("Escape (filter emptied)", [&] { QTest::keyClick(field, Qt::Key_Escape); });
        gaps.stop();
        std::sort(took.begin(), took.end());
        std::printf("remote: sort and filter, worst %.1f ms to painted rows; %s\n", took.back(),
                    qPrintable(gaps.summary()));
    }

    // Updates that do not touch the shown folder.
    int resets = 0;
    QObject::connect(remote->model(), &QAbstractItemModel::modelReset, [&] { ++resets; });
    measuring = true;
    const QString treePath = QDir(work.path()).filePath(QStringLiteral("tree"));
    for (int i = 0; i < 200; ++i) {
        if (i % 2 == 0) bloc.add(ExpandTreeNodeEvent(QStringLiteral("srv"), treePath));
        else bloc.add(CollapseTreeNodeEvent(QStringLiteral("srv"), treePath));
        const size_t before = paneCosts.size();
        QTest::qWaitFor([&] { return paneCosts.size() > before; }, 5000);
    }
    measuring = false;
    std::sort(paneCosts.begin(), paneCosts.end());
    if (!paneCosts.empty())
        std::printf("remote: unrelated state update (tree expand/collapse) x%zu: pane's cost median %.3f ms, "
                    "max %.3f ms, model resets %d\n",
                    paneCosts.size(), paneCosts[paneCosts.size() / 2], paneCosts.back(), resets);
    std::printf("remote: a running transfer's progress reaches the transfer panel only; the pane does not "
                "follow the transfer controller (cost 0)\n");

    // Local: list the big folder in the local pane.
    LocalFileListWidget *local = nullptr;
    {
        delete remote;
        local = new LocalFileListWidget(scope, &window);
        layout->addWidget(local);
        local->show();
        QTest::qWaitFor([&] { return !local->isLoading() && local->currentFolder() != QLatin1String("/"); }, 20000);
        QTest::qWait(200);
    }
    PaintWatch localPaint(local->listView()->viewport());
    localPaint.clock = &clock;
    gaps.start();
    const qint64 started = clock.nsecsElapsed();
    qint64 adopted = -1;
    QObject::connect(local, &LocalFileListWidget::listingFinished, [&] { adopted = clock.nsecsElapsed(); });
    local->navigate(big);
    QTest::qWaitFor([&] { return adopted >= 0 && localPaint.lastPaint > adopted; }, 120000);
    gaps.stop();
    std::printf("local: listing of %d files with their status on a worker %.0f ms; first rows painted %.1f ms "
                "after the listing was in (%.0f ms from the start); %s\n",
                local->model()->rowCount(), ms(adopted - started), ms(localPaint.lastPaint - adopted),
                ms(localPaint.lastPaint - started), qPrintable(gaps.summary()));
    gaps.start();
    auto [localScroll, localPages] = scrollThrough(local->listView());
    gaps.stop();
    std::printf("local: scroll top to bottom, %d pages painted, %.0f ms (%.2f ms a page); %s\n", localPages,
                localScroll, localScroll / localPages, qPrintable(gaps.summary()));

    {
        // Listing time against OpenSSH's sftp, each with its own connection.
        SshClientService alone(ssh.knownHostsPath());
        SftpService aloneSftp(&alone);
        ServerConnection other = server;
        other.id = QStringLiteral("srv-listing");
        qsizetype listed = 0;
        const double ours = ourListingMs(alone, aloneSftp, other, big, &listed);
        const double openssh = openSshListingMs(sshd, big);
        if (ours > 0 && openssh > 0)
            std::printf("listing of %lld entries, connect included, best of 3: ours %.0f ms, OpenSSH sftp ls -l "
                        "%.0f ms (ours %.2fx its time)\n",
                        (long long)listed, ours, openssh, ours / openssh);
        else
            std::printf("listing against OpenSSH sftp: not measured (ours %.0f, sftp %.0f)\n", ours, openssh);
    }

    bloc.close();
    transfers.close();
    return 0;
}
