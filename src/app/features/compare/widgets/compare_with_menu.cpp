/*
 * Fills a popup menu with the folders that can stand on the right of a comparison and opens the
 * comparison page when one is chosen. An entry for an open tab has its right side ready when the
 * menu is built; the other entries first run a coroutine that asks for a folder. Both routes end
 * in CompareView::open with sides made by sideOf. The left side is copied into each handler, and
 * the parent is held weakly, because a choice can come after the caller has returned.
 */
#include "features/compare/widgets/compare_with_menu.h"

#include "app_scope.h"
#include "core/async/detached_task.h"
#include "core/localfs/local_fs.h"
#include "core/models/tab_model.h"
#include "core/ssh/sftp_protocol.h"
#include "core/ssh/sftp_service.h"
#include "features/compare/widgets/compare_view.h"
#include "features/explorer/bloc/explorer_bloc.h"
#include "features/explorer/widgets/directory_picker_dialog.h"
#include "ui/app_colors.h"
#include "ui/icons.h"

#include <QCoreApplication>
#include <QDir>
#include <QMenu>
#include <QPointer>

namespace olv {

namespace {

// The name the user knows a connected server by.
QString serverTitle(const AppScope &scope, const QString &serverId)
{
    // An empty title stands for the local side, and also for a server whose id is not among the
    // connections.
    if (!scope.explorer || serverId == localId()) return {};
    for (const ServerConnection &c : scope.explorer->state().connections)
        if (c.id == serverId) return c.name.value_or(c.displayName.isEmpty() ? c.host : c.displayName);
    return {};
}

struct MenuText {
    Q_DECLARE_TR_FUNCTIONS(CompareWithMenu)
};

// A scope without an SFTP service leaves both service pointers of the side null.
CompareSide sideOf(const AppScope &scope, const QString &serverId, const QString &path)
{
    CompareSide s;
    s.title = serverTitle(scope, serverId);
    s.serverId = serverId;
    s.root = path;
    s.sftp = scope.sftp;
    s.ssh = scope.sftp ? scope.sftp->sshService() : nullptr;
    return s;
}

// Takes its arguments by value because it goes on after the menu handler that started it has
// returned.
DetachedTask pickAndCompare(QPointer<QWidget> parent, AppScope scope, CompareSide left, QString serverId)
{
    const bool local = serverId == localId();
    std::optional<QString> chosen;
    try {
        chosen = co_await DirectoryPickerDialog::show(parent, scope, serverId,
                                                      local ? QDir::homePath() : QStringLiteral("/"),
                                                      local ? DirectoryPickerDialog::Mode::local
                                                            : DirectoryPickerDialog::Mode::remote);
    } catch (...) {
    }
    // The parent can be destroyed while the picker is open. An exception from the picker leaves
    // chosen empty, so it ends here like a cancelled choice.
    if (!parent || !chosen) co_return;
    CompareView::open(parent, scope, left, sideOf(scope, serverId, *chosen));
}

} // namespace

QMenu *openCompareWithMenu(QWidget *parent, const AppScope &scope, CompareSide left, const QPoint &globalPos)
{
    if (left.title.isEmpty()) left.title = serverTitle(scope, left.serverId);
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("compareWithMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QColor tint = ui::AppColors::textDim(parent);
    QPointer<QWidget> owner(parent);
    if (scope.explorer) {
        const ExplorerState &s = scope.explorer->state();
        for (const TabModel &tab : s.tabs) {
            // Skips a tab that shows the left folder itself; the same path on another server is
            // still offered.
            if (tab.serverId == left.serverId && tab.currentPath == left.root) continue;
            const QString where = tab.isLocal() ? localfs::displayName(tab.currentPath)
                                                : tab.title + QLatin1Char(':') + sftp::displayName(tab.currentPath);
            QAction *a = menu->addAction(ui::materialIcon(tab.isLocal() ? QStringLiteral("computer") : QStringLiteral("dns"), tint, 16),
                                         where);
            a->setObjectName(QStringLiteral("compareWithTab_") + tab.tabId);
            const CompareSide right = sideOf(scope, tab.serverId, tab.currentPath);
            // The menu is the context object, so the handlers go when it does. Both sides are
            // fixed now: a tab that moves on later does not change its entry.
            QObject::connect(a, &QAction::triggered, menu, [owner, scope, left, right] {
                if (owner) CompareView::open(owner, scope, left, right);
            });
        }
        menu->addSeparator();
        QAction *localPick = menu->addAction(ui::materialIcon(QStringLiteral("folder_open"), tint, 16),
                                             MenuText::tr("Choose a local folder…"));
        localPick->setObjectName(QStringLiteral("compareWithLocalFolder"));
        QObject::connect(localPick, &QAction::triggered, menu,
                         [owner, scope, left] { pickAndCompare(owner, scope, left, localId()); });
        for (const ServerConnection &c : s.connections) {
            QAction *a = menu->addAction(ui::materialIcon(QStringLiteral("folder_open"), tint, 16),
                                         MenuText::tr("Choose a folder on %1…").arg(c.name.value_or(c.displayName.isEmpty() ? c.host : c.displayName)));
            a->setObjectName(QStringLiteral("compareWithServer_") + c.id);
            const QString id = c.id;
            QObject::connect(a, &QAction::triggered, menu, [owner, scope, left, id] { pickAndCompare(owner, scope, left, id); });
        }
    }
    // popup() returns at once, and the menu deletes itself on closing, so the returned pointer
    // holds only until then.
    menu->popup(globalPos);
    return menu;
}

} // namespace olv
