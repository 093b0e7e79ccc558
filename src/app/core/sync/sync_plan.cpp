/*
 * Turns the rows of a comparison into an ordered list of actions with their totals, touching no
 * files. planSync() passes over equal rows and those at or below a left-out path, then lets the
 * direction decide what becomes of each remaining row. Actions are gathered in three lists and
 * joined as folders, copies, deletes, so that new folders come before the files that go into them.
 * The rows must be sorted by path, since a folder's removal has to be seen before its contents.
 */
#include "core/sync/sync_plan.h"

#include <algorithm>

namespace olv {

namespace {

// Looks up path and its ancestors in the set, so the number of lookups depends on the depth, not
// on how many roots there are. For a/b/c it tries a/b/c, a/b and a; cutting only at slashes keeps
// ab from counting as below a.
bool coveredBy(const QString &path, const QSet<QString> &roots)
{
    if (roots.isEmpty()) return false;
    // Every ancestor of path, and path itself.
    qsizetype at = path.size();
    for (;;) {
        if (roots.contains(path.left(at))) return true;
        at = path.lastIndexOf(QLatin1Char('/'), at - 1);
        if (at <= 0) return false;
    }
}

} // namespace

QString toString(SyncActionKind kind)
{
    switch (kind) {
    case SyncActionKind::makeFolderOnRight: return QStringLiteral("make folder on right");
    case SyncActionKind::makeFolderOnLeft: return QStringLiteral("make folder on left");
    case SyncActionKind::copyToRight: return QStringLiteral("copy to right");
    case SyncActionKind::copyToLeft: return QStringLiteral("copy to left");
    case SyncActionKind::deleteOnRight: return QStringLiteral("delete on right");
    case SyncActionKind::deleteOnLeft: return QStringLiteral("delete on left");
    }
    return {};
}

// The length is compared first so that base.size() is a valid index into path.
bool isAtOrBelow(const QString &path, const QString &base)
{
    return path == base || (path.size() > base.size() && path.startsWith(base) && path[base.size()] == QLatin1Char('/'));
}

SyncPlan planSync(const QList<CompareRow> &rows, SyncDirection direction, bool deleteExtra, const QSet<QString> &leftOut)
{
    SyncPlan plan;
    QList<SyncAction> folders, copies, deletes;
    QSet<QString> deletedFolders;
    int deletedWithFolders = 0;
    qint64 bytesDeletedWithFolders = 0;
    // Going both ways, an entry found on one side only is copied to the other, so nothing counts
    // as extra.
    const bool removes = deleteExtra && direction != SyncDirection::bothWays;
    for (const CompareRow &r : rows) {
        if (r.kind == CompareKind::same) continue;
        if (coveredBy(r.relativePath, leftOut)) continue;
        auto copy = [&](bool toRight) {
            SyncAction a;
            a.relativePath = r.relativePath;
            a.isDirectory = r.isDirectory;
            if (r.isDirectory) {
                a.kind = toRight ? SyncActionKind::makeFolderOnRight : SyncActionKind::makeFolderOnLeft;
                folders.append(a);
                return;
            }
            a.kind = toRight ? SyncActionKind::copyToRight : SyncActionKind::copyToLeft;
            // The size on the source side, as that is what gets copied.
            a.bytes = toRight ? r.leftSize : r.rightSize;
            copies.append(a);
        };
        auto remove = [&](bool onRight) {
            // Removing folder d with two files of 10 and 20 bytes gives one action, yet the totals
            // count 3 deletes and include those 30 bytes.
            if (coveredBy(r.relativePath, deletedFolders)) {
                // Goes with its folder, and counts.
                ++deletedWithFolders;
                bytesDeletedWithFolders += onRight ? r.rightSize : r.leftSize;
                return;
            }
            SyncAction a;
            a.kind = onRight ? SyncActionKind::deleteOnRight : SyncActionKind::deleteOnLeft;
            a.relativePath = r.relativePath;
            a.isDirectory = r.isDirectory;
            a.bytes = onRight ? r.rightSize : r.leftSize;
            if (r.isDirectory) deletedFolders.insert(r.relativePath);
            deletes.append(a);
        };
        switch (direction) {
        case SyncDirection::leftToRight:
            if (r.kind == CompareKind::onlyRight) {
                if (removes) remove(true);
            } else {
                // Takes every other kind, rightNewer included: the left side is the source
                // whatever the times say.
                copy(true);
            }
            break;
        case SyncDirection::rightToLeft:
            if (r.kind == CompareKind::onlyLeft) {
                if (removes) remove(false);
            } else {
                copy(false);
            }
            break;
        case SyncDirection::bothWays:
            switch (r.kind) {
            case CompareKind::onlyLeft:
            case CompareKind::leftNewer: copy(true); break;
            case CompareKind::onlyRight:
            case CompareKind::rightNewer: copy(false); break;
            // differentSize and differentContent land here: neither side is known to be newer, so
            // the row gets no action and is only counted.
            default: ++plan.undecided; break;
            }
            break;
        }
    }
    // Rows come sorted by path: a folder before what is in it.
    plan.actions = folders + copies + deletes;
    for (const SyncAction &a : plan.actions) {
        switch (a.kind) {
        case SyncActionKind::copyToRight:
            ++plan.filesToRight;
            plan.bytesToRight += a.bytes;
            break;
        case SyncActionKind::copyToLeft:
            ++plan.filesToLeft;
            plan.bytesToLeft += a.bytes;
            break;
        case SyncActionKind::deleteOnRight:
        case SyncActionKind::deleteOnLeft:
            ++plan.deletes;
            plan.bytesDeleted += a.bytes;
            break;
        default: break;
        }
    }
    plan.deletes += deletedWithFolders;
    plan.bytesDeleted += bytesDeletedWithFolders;
    return plan;
}

} // namespace olv
