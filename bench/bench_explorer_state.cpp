// How much one emission of the explorer controller costs (copying the state,
// changing one field, comparing with the current state) while it holds many
// tabs and a large directory cache. Prints one row per cache size; the cost
// should not grow with the cache.
#include "core/ssh/sftp_service.h"
#include "core/ssh/ssh_client_service.h"
#include "core/services/background_transfer_service.h"
#include "core/services/storage_service.h"
#include "features/explorer/bloc/explorer_bloc.h"
#include "features/transfer/transfer_bloc.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>

using namespace olv;

namespace {

constexpr int kTabs = 50;
constexpr int kEmissions = 10000;
constexpr int kFilesPerFolder = 100;

// Replaces the whole state at once, to give the controller a large one.
struct SeedEvent : ExplorerEvent {
    explicit SeedEvent(ExplorerState s) : state(std::move(s)) {}
    ExplorerState state;
};

class BenchBloc : public ExplorerBloc {
public:
    BenchBloc(SftpService *sftp, SshClientService *ssh, TransferBloc *transfers, StorageService *storage)
        : ExplorerBloc(sftp, ssh, transfers, storage)
    {
        on<SeedEvent>(std::function<QCoro::Task<void>(const SeedEvent &, Emitter &)>(
            [](const SeedEvent &e, Emitter &out) -> QCoro::Task<void> {
                out(e.state);
                co_return;
            }));
    }
};

// A state with kTabs server tabs and `entries` cached file entries.
ExplorerState bigState(int entries)
{
    ExplorerState s;
    QList<TabModel> tabs = s.tabs;
    for (int i = 0; i < kTabs; ++i)
        tabs.append(TabModel::serverTab(QStringLiteral("tab-%1").arg(i), QStringLiteral("srv"),
                                        QStringLiteral("Server"), QStringLiteral("/f%1").arg(i)));
    ExplorerState::DirectoryCache cache;
    const int folders = entries / kFilesPerFolder;
    for (int f = 0; f < folders; ++f) {
        QList<SftpFileModel> files;
        files.reserve(kFilesPerFolder);
        for (int i = 0; i < kFilesPerFolder; ++i) {
            SftpFileModel m;
            m.name = QStringLiteral("file-%1.txt").arg(i);
            m.path = QStringLiteral("/f%1/").arg(f) + m.name;
            m.size = i * 1000;
            m.permissions = QStringLiteral("rw-r--r--");
            files.append(m);
        }
        cache.insert(ExplorerState::nodeKey(QStringLiteral("srv"), QStringLiteral("/f%1").arg(f)), files);
    }
    QSet<QString> nodes;
    for (int f = 0; f < folders; f += 10)
        nodes.insert(ExplorerState::nodeKey(QStringLiteral("srv"), QStringLiteral("/f%1").arg(f)));
    return s.copyWith({.tabs = tabs, .directoryCache = cache, .expandedNodes = nodes});
}

// Copy + change + compare, as every handler does, without the event loop.
double pureMicros(const ExplorerState &start)
{
    ExplorerState current = start;
    int dropped = 0;
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < kEmissions; ++i) {
        const ExplorerState next =
            current.copyWith({.activeTabId = QStringLiteral("tab-%1").arg(i % kTabs), .refreshTrigger = i});
        if (next == current)
            ++dropped;
        else
            current = next;
    }
    const double us = double(t.nsecsElapsed()) / 1000.0 / kEmissions;
    if (dropped) std::printf("unexpected: %d dropped\n", dropped);
    return us;
}

// Events through the controller: each selects another tab and is emitted,
// compared and delivered to one subscriber.
double controllerMicros(const ExplorerState &start)
{
    SshClientService ssh{QString()};
    SftpService sftp(&ssh);
    StorageService storage;
    BackgroundTransferService notifier(nullptr);
    TransferBloc transfers(&sftp, &notifier);
    BenchBloc bloc(&sftp, &ssh, &transfers, &storage);
    int delivered = 0;
    bloc.subscribe([&](const ExplorerState &) { ++delivered; });
    bloc.add(SeedEvent(start));
    while (bloc.state().tabs.size() != start.tabs.size())
        QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    delivered = 0;
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < kEmissions; ++i)
        bloc.add(SelectTabEvent(QStringLiteral("tab-%1").arg(i % kTabs)));
    while (delivered < kEmissions - 1)
        QCoreApplication::processEvents();
    const double us = double(t.nsecsElapsed()) / 1000.0 / kEmissions;
    bloc.close();
    transfers.close();
    return us;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::printf("%d tabs, %d emissions each\n\n", kTabs, kEmissions);
    std::printf("| cached entries | copy + change + compare | through the controller (event, out, deliver) |\n");
    std::printf("|---:|---:|---:|\n");
    for (int entries : {1000, 10000, 100000}) {
        const ExplorerState start = bigState(entries);
        const double pure = pureMicros(start);
        const double full = controllerMicros(start);
        std::printf("| %d | %.2f us | %.2f us |\n", entries, pure, full);
    }
    return 0;
}
