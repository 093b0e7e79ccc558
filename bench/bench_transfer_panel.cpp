// The transfer panel under a long queue: 10 000 tasks, three running at a
// time and each reporting progress every 5 %, through the real transfer
// controller. Prints what one progress update costs the panel (its state
// handling, and the repaint of the changed row) and the gaps of a 1 ms timer
// on the UI thread while it runs.
#include "peak_rss.h"
#include "core/services/background_transfer_service.h"
#include "features/transfer/models/transfer_list_model.h"
#include "features/transfer/transfer_bloc.h"
#include "features/transfer/widgets/transfer_manager_widget.h"
#include "ui/theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QListView>
#include <QTimer>
#include <QVBoxLayout>

#include <QCoroTimer>

#include <algorithm>
#include <coroutine>
#include <cstdio>
#include <vector>

using namespace olv;

namespace {

constexpr int kTasks = 10000;
constexpr int kSteps = 20;             // progress every 5 %
constexpr int kFinishedTasks = 60;     // tasks run to the end in the measured part
constexpr auto kStepPause = std::chrono::milliseconds(5);

struct Percentiles {
    double p50, p99, max;
};

Percentiles percentiles(std::vector<double> v)
{
    if (v.empty()) return {0, 0, 0};
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return v[std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5))]; };
    return {at(0.50), at(0.99), v.back()};
}

using bench::peakRssMiB;

double mean(const std::vector<double> &v)
{
    double s = 0;
    for (double x : v) s += x;
    return v.empty() ? 0 : s / double(v.size());
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ui::applyLook(true);

    BackgroundTransferService notifier(nullptr);
    TransferBloc bloc(nullptr, &notifier);
    int finished = 0;
    bloc.setExecutor([&](TransferTask task) -> QCoro::Task<void> {
        for (int step = 1; step <= kSteps; ++step) {
            co_await QCoro::sleepFor(kStepPause);
            bloc.add(UpdateTransferProgressEvent(task.id, double(step) / kSteps, step * 1000));
        }
        ++finished;
    });

    // Subscribers run in the order they subscribed: one before the panel's and
    // one after it frame the panel's own handling of each state.
    QElapsedTimer clock;
    clock.start();
    qint64 before = 0;
    bool measuring = false;
    std::vector<double> handleUs;
    bloc.subscribe([&](const TransferState &) { before = clock.nsecsElapsed(); });

    AppScope scope;
    scope.transfers = &bloc;
    QWidget window;
    window.resize(1280, 260);
    auto *col = new QVBoxLayout(&window);
    col->setContentsMargins(0, 0, 0, 0);
    col->addStretch(1);
    auto *panel = new TransferManagerWidget(scope, &window);
    col->addWidget(panel);
    window.show();

    std::vector<double> paintUs;
    QRect dirty; // rows marked by the panel's handling, painted after it
    QListView *list = panel->listView();
    // Paints the rows the panel marked, now, as the next frame would.
    auto paintDirty = [&] {
        const qint64 t0 = clock.nsecsElapsed();
        if (dirty.intersects(list->viewport()->rect())) list->viewport()->repaint(dirty);
        paintUs.push_back(double(clock.nsecsElapsed() - t0) / 1000.0);
        dirty = QRect();
    };
    bloc.subscribe([&](const TransferState &) {
        if (!measuring) return;
        handleUs.push_back(double(clock.nsecsElapsed() - before) / 1000.0);
        if (!dirty.isNull()) paintDirty();
    });

    // States the panel kept for the end of a frame are applied from its frame
    // timer: an event filter on the timer marks the start, a slot connected
    // after the panel's own marks the end.
    struct FrameStart : QObject {
        QElapsedTimer *clock = nullptr;
        qint64 *start = nullptr;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Timer) *start = clock->nsecsElapsed();
            return false;
        }
    } frameStart;
    qint64 frameBegin = 0;
    frameStart.clock = &clock;
    frameStart.start = &frameBegin;
    std::vector<double> frameUs;
    auto *frameTimer = panel->findChild<QTimer *>(QStringLiteral("transferFrameTimer"));
    frameTimer->installEventFilter(&frameStart);
    QObject::connect(frameTimer, &QTimer::timeout, [&] {
        if (!measuring) return;
        frameUs.push_back(double(clock.nsecsElapsed() - frameBegin) / 1000.0);
        if (!dirty.isNull()) paintDirty();
    });
    int progressSignals = 0;
    int rowsChanged = 0;
    QObject::connect(panel->model(), &QAbstractItemModel::dataChanged, [&](const QModelIndex &a, const QModelIndex &b) {
        if (!measuring) return;
        ++progressSignals;
        rowsChanged += b.row() - a.row() + 1;
        for (int row = a.row(); row <= b.row(); ++row) dirty |= list->visualRect(panel->model()->index(row));
    });

    // Queue the tasks.
    QElapsedTimer setup;
    setup.start();
    for (int i = 0; i < kTasks; ++i) {
        AddTransferTaskEvent e;
        e.sourcePath = QStringLiteral("/srv/data/file-%1.bin").arg(i);
        e.destinationPath = QStringLiteral("/home/me/Downloads/file-%1.bin").arg(i);
        e.sourceServerId = QStringLiteral("s1");
        e.targetServerId = QStringLiteral("__local__");
        e.sourceTabId = QStringLiteral("tab");
        e.targetTabId = QStringLiteral("__local__");
        e.type = TransferType::sftpToLocal;
        bloc.add(std::move(e));
        // In batches: every queued state holds its own copy of the list until
        // delivered, so 10 000 adds at once would hold 10 000 lists.
        if (i % 200 == 199)
            while (panel->model()->rowCount() < i + 1) app.processEvents(QEventLoop::AllEvents, 50);
    }
    while (panel->model()->rowCount() < kTasks) app.processEvents(QEventLoop::AllEvents, 50);
    std::printf("queued %d tasks in %.0f ms (setup, not measured)\n", kTasks, double(setup.elapsed()));

    // The parts of one update, on the queue as it is now: what the
    // controller does (a list with one task changed, compared with the old
    // one, the old one freed) and what the panel's model does. Beside it,
    // the same change made to a flat list of task values, as the controller
    // kept its tasks before they were shared.
    {
        constexpr int kRounds = 200;
        TransferListModel model;
        TransferTaskList current = bloc.state().tasks;
        model.setTasks(current);
        double copyUs = 0, compareUs = 0, diffUs = 0, freeUs = 0, flatUs = 0;
        QList<TransferTask> flat = current.toList();
        for (int i = 0; i < kRounds; ++i) {
            qint64 t0 = clock.nsecsElapsed();
            TransferTaskList next = current;
            next.replace(1, current.at(1).copyWith(std::nullopt, 0.01 * i, i));
            qint64 t1 = clock.nsecsElapsed();
            volatile bool same = next == current;
            (void)same;
            qint64 t2 = clock.nsecsElapsed();
            model.setTasks(next);
            qint64 t3 = clock.nsecsElapsed();
            current = next; // the old list goes here
            next = TransferTaskList();
            qint64 t4 = clock.nsecsElapsed();
            QList<TransferTask> flatNext;
            flatNext.reserve(flat.size());
            for (const auto &t : std::as_const(flat))
                flatNext.append(t.id == flat.at(1).id ? t.copyWith(std::nullopt, 0.01 * i, i) : t);
            flat = flatNext;
            qint64 t5 = clock.nsecsElapsed();
            copyUs += double(t1 - t0) / 1000.0;
            compareUs += double(t2 - t1) / 1000.0;
            diffUs += double(t3 - t2) / 1000.0;
            freeUs += double(t4 - t3) / 1000.0;
            flatUs += double(t5 - t4) / 1000.0;
        }
        // Bytes a new list takes beyond what it shares: the list of blocks
        // (16 bytes per 64 tasks), one block of 64 task pointers and one task.
        const double sharedKiB = (double((kTasks + 63) / 64) * 16 + 64 * 16 + double(sizeof(TransferTask))) / 1024.0;
        const double flatKiB = double(kTasks) * double(sizeof(TransferTask)) / 1024.0;
        std::printf("one update over %d tasks: list copy %.0f us, state compare %.0f us, model diff %.0f us, "
                    "free of the old list %.0f us\n",
                    kTasks, copyUs / kRounds, compareUs / kRounds, diffUs / kRounds, freeUs / kRounds);
        std::printf("new list per update: shared blocks %.1f KiB in %.0f us; a flat list of task values %.0f KiB in "
                    "%.0f us (copy and free)\n",
                    sharedKiB, copyUs / kRounds, flatKiB, flatUs / kRounds);
    }

    // 10 000 tasks queued at once, with no pause for delivery: every state
    // waits in the queue with its own list until delivered.
    {
        BackgroundTransferService quiet(nullptr);
        TransferBloc burst(nullptr, &quiet);
        // Three start and never end (their frames are left behind).
        burst.setExecutor([](TransferTask) -> QCoro::Task<void> { co_await std::suspend_always{}; });
        int delivered = 0;
        burst.subscribe([&](const TransferState &) { ++delivered; });
        const double rssBefore = peakRssMiB();
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < kTasks; ++i) {
            AddTransferTaskEvent e;
            e.sourcePath = QStringLiteral("/srv/data/burst-%1.bin").arg(i);
            e.destinationPath = QStringLiteral("/home/me/Downloads/burst-%1.bin").arg(i);
            e.sourceServerId = QStringLiteral("s1");
            e.targetServerId = QStringLiteral("__local__");
            e.type = TransferType::sftpToLocal;
            burst.add(std::move(e));
        }
        while (delivered < kTasks) app.processEvents(QEventLoop::AllEvents, 50);
        const double grown = peakRssMiB() - rssBefore;
        // With a flat list each state i held i task values.
        const double flatMiB = double(kTasks) * double(kTasks + 1) / 2.0 * double(sizeof(TransferTask)) / 1048576.0;
        std::printf("%d tasks queued at once: %d states delivered in %.0f ms, peak RSS grew %.0f MiB "
                    "(flat lists of task values: %.0f MiB held by the queued states)\n",
                    kTasks, delivered, double(t.elapsed()), grown, flatMiB);
        burst.close();
        app.processEvents();
    }

    // Measure: the 1 ms timer's gaps while the queue runs kFinishedTasks tasks.
    std::vector<double> gapsMs;
    qint64 lastTick = clock.nsecsElapsed();
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        gapsMs.push_back(double(now - lastTick) / 1e6);
        lastTick = now;
    });
    // Show the running rows, so their repaints are real ones.
    for (int row = 0; row < panel->model()->rowCount(); ++row)
        if (panel->model()->taskAt(row).status == TransferStatus::running) {
            list->scrollTo(panel->model()->index(row), QAbstractItemView::PositionAtTop);
            break;
        }
    app.processEvents();
    const int startFinished = finished;
    measuring = true;
    lastTick = clock.nsecsElapsed();
    ticker.start();
    QElapsedTimer run;
    run.start();
    qint64 lastReport = 0;
    while (finished - startFinished < kFinishedTasks) {
        app.processEvents(QEventLoop::WaitForMoreEvents);
        if (qEnvironmentVariableIsSet("OLV_BENCH_TRACE") && run.elapsed() - lastReport > 1000) {
            lastReport = run.elapsed();
            std::fprintf(stderr, "t=%lld finished=%d states=%zu frames=%zu running=%d\n", lastReport, finished,
                         handleUs.size(), frameUs.size(), bloc.runningCount());
        }
    }
    ticker.stop();
    measuring = false;
    const double seconds = double(run.elapsed()) / 1000.0;

    double panelTotalUs = 0;
    for (double x : handleUs) panelTotalUs += x;
    for (double x : frameUs) panelTotalUs += x;
    const Percentiles f = percentiles(frameUs);
    const Percentiles h = percentiles(handleUs);
    const Percentiles p = percentiles(paintUs);
    const Percentiles g = percentiles(gapsMs);
    std::printf("run: %d tasks finished, %zu states, %d dataChanged signals for %d rows, %.1f s\n",
                finished - startFinished, handleUs.size(), progressSignals, rowsChanged, seconds);
    std::printf("panel, per state delivered:      mean %.1f us, p50 %.1f us, p99 %.1f us, max %.1f us\n",
                mean(handleUs), h.p50, h.p99, h.max);
    std::printf("panel, per frame-end apply (%zu): mean %.1f us, p50 %.1f us, p99 %.1f us, max %.1f us\n",
                frameUs.size(), mean(frameUs), f.p50, f.p99, f.max);
    std::printf("panel cost per progress update (all of it / updates): %.1f us\n",
                handleUs.empty() ? 0.0 : panelTotalUs / double(handleUs.size()));
    std::printf("repaint of the changed row:      mean %.1f us, p50 %.1f us, p99 %.1f us, max %.1f us\n",
                mean(paintUs), p.p50, p.p99, p.max);
    std::printf("1 ms timer gaps: %zu ticks, p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", gapsMs.size(), g.p50, g.p99,
                g.max);
    bloc.close();
    return 0;
}
