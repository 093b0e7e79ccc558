// The sidebar tree and the tab bar under large explorer states: 5 connected
// servers with 10 000 cached and expanded folders. Prints what one state
// update costs the widgets when it changes nothing they show, when it only
// adds a cached listing elsewhere, and how long expanding a folder of 2 000
// subfolders takes until it is painted.
#include "features/explorer/models/directory_tree_model.h"
#include "features/explorer/widgets/tab_bar_widget.h"
#include "features/explorer/widgets/tree_widget.h"
#include "ui/theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace olv;

namespace {

constexpr int kServers = 5;
constexpr int kTopFolders = 20;
constexpr int kSubFolders = 100; // 5 × 20 × 100 = 10 000 folders
constexpr int kBigFolder = 2000;

SftpFileModel folder(const QString &path)
{
    SftpFileModel f;
    f.path = path;
    f.name = path.section(QLatin1Char('/'), -1);
    f.isDirectory = true;
    f.permissions = QStringLiteral("rwxr-xr-x");
    return f;
}

ExplorerState bigState()
{
    ExplorerState s;
    QList<TabModel> tabs{TabModel::localTab()};
    for (int i = 0; i < kServers; ++i) {
        ServerConnection c;
        c.id = QStringLiteral("server-%1").arg(i);
        c.host = QStringLiteral("10.0.0.%1").arg(i + 1);
        c.username = QStringLiteral("deploy");
        c.displayName = c.username + QLatin1Char('@') + c.host;
        s.connections << c;
        tabs << TabModel::serverTab(QStringLiteral("tab-%1").arg(i), c.id, c.displayName, QStringLiteral("/"));
        QList<SftpFileModel> top;
        for (int t = 0; t < kTopFolders; ++t) {
            const QString path = QStringLiteral("/dir-%1").arg(t, 2, 10, QLatin1Char('0'));
            top << folder(path);
            QList<SftpFileModel> sub;
            for (int k = 0; k < kSubFolders; ++k)
                sub << folder(path + QStringLiteral("/sub-%1").arg(k, 3, 10, QLatin1Char('0')));
            s.directoryCache.insert(ExplorerState::nodeKey(c.id, path), sub);
            s.expandedNodes.insert(ExplorerState::nodeKey(c.id, path));
        }
        if (i == 0) top << folder(QStringLiteral("/zz-big"));
        s.directoryCache.insert(ExplorerState::nodeKey(c.id, QStringLiteral("/")), top);
        s.expandedNodes.insert(ExplorerState::nodeKey(c.id, QStringLiteral("/")));
    }
    QList<SftpFileModel> big;
    for (int k = 0; k < kBigFolder; ++k) big << folder(QStringLiteral("/zz-big/f-%1").arg(k, 4, 10, QLatin1Char('0')));
    s.directoryCache.insert(ExplorerState::nodeKey(QStringLiteral("server-0"), QStringLiteral("/zz-big")), big);
    s.tabs = tabs;
    s.activeTabId = QStringLiteral("tab-0");
    return s;
}

struct Stats {
    double median = 0, p99 = 0, max = 0;
};
Stats stats(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)], v.back()};
}
void print(const char *what, const Stats &s, const char *unit = "µs", double scale = 1.0)
{
    std::printf("%-58s median %9.2f %s   p99 %9.2f %s   max %9.2f %s\n", what, s.median * scale, unit,
                s.p99 * scale, unit, s.max * scale, unit);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ui::applyLook(true);

    const ExplorerState base = bigState();
    AppScope scope; // no controller: the benchmark hands the states in itself
    DirectoryTreeWidget tree(scope);
    tree.resize(280, 800);
    tree.show();
    ExplorerTabBar bar(scope);
    bar.resize(900, 40);
    bar.show();

    QElapsedTimer clock;
    clock.start();
    tree.applyState(base);
    bar.applyState(base);
    QCoreApplication::processEvents();
    tree.view()->viewport()->repaint();
    std::printf("tree rows: %d (5 servers, %lld cached listings); first build and paint %.1f ms\n",
                tree.model()->nodeCount(), qlonglong(base.directoryCache.size()), clock.nsecsElapsed() / 1e6);

    // 1. Updates that change nothing the widgets show (a transfer's progress
    // reaches them only as an explorer state with another field changed).
    {
        std::vector<double> treeCost, barCost;
        ExplorerState s = base;
        for (int i = 0; i < 2000; ++i) {
            s = s.copyWith({.refreshTrigger = s.refreshTrigger + 1});
            clock.restart();
            tree.applyState(s);
            treeCost.push_back(clock.nsecsElapsed() / 1e3);
            clock.restart();
            bar.applyState(s);
            barCost.push_back(clock.nsecsElapsed() / 1e3);
        }
        print("unrelated update, tree", stats(treeCost));
        print("unrelated update, tab bar", stats(barCost));
    }

    // 2. A listing cached elsewhere (navigation in a tab): the cache is a new
    // hash, so the tree walks its expanded nodes, but no row changes.
    {
        std::vector<double> cost;
        ExplorerState s = base;
        for (int i = 0; i < 200; ++i) {
            auto cache = s.directoryCache;
            cache.insert(ExplorerState::nodeKey(QStringLiteral("server-1"), QStringLiteral("/elsewhere-%1").arg(i)),
                         {folder(QStringLiteral("/x"))});
            s = s.copyWith({.directoryCache = cache});
            clock.restart();
            tree.applyState(s);
            QCoreApplication::processEvents();
            cost.push_back(clock.nsecsElapsed() / 1e3);
        }
        print("new listing cached elsewhere, tree (with event pass)", stats(cost));
    }

    // 3. Expanding a folder of 2 000 subfolders, until painted; then
    // collapsing it again.
    {
        std::vector<double> expand, collapse;
        const QString key = ExplorerState::nodeKey(QStringLiteral("server-0"), QStringLiteral("/zz-big"));
        for (int i = 0; i < 20; ++i) {
            auto nodes = base.expandedNodes;
            nodes.insert(key);
            const ExplorerState open = base.copyWith({.expandedNodes = nodes});
            clock.restart();
            tree.applyState(open);
            QCoreApplication::processEvents();
            tree.view()->scrollTo(tree.model()->indexForNode(QStringLiteral("server-0"), QStringLiteral("/zz-big")));
            tree.view()->viewport()->repaint();
            expand.push_back(clock.nsecsElapsed() / 1e6);
            clock.restart();
            tree.applyState(base);
            QCoreApplication::processEvents();
            tree.view()->viewport()->repaint();
            collapse.push_back(clock.nsecsElapsed() / 1e6);
        }
        print("expand 2 000 subfolders, until painted", stats(expand), "ms");
        print("collapse it again, until painted", stats(collapse), "ms");
    }
    return 0;
}
