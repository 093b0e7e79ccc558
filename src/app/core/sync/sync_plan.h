#pragma once

// What a synchronisation of two compared trees does: which files are copied
// which way, which folders are made, and (only when asked) what is deleted.

#include "core/sync/folder_compare.h"

#include <QList>
#include <QSet>
#include <QString>

namespace olv {

enum class SyncDirection {
    leftToRight,
    rightToLeft,
    bothWays, // the newer file wins; files of the same time and another size are left alone
};

enum class SyncActionKind {
    makeFolderOnRight,
    makeFolderOnLeft,
    copyToRight,
    copyToLeft,
    deleteOnRight,
    deleteOnLeft,
};
QString toString(SyncActionKind kind);

struct SyncAction {
    SyncActionKind kind = SyncActionKind::copyToRight;
    QString relativePath;
    bool isDirectory = false;
    qint64 bytes = 0; // what a copy moves; what a delete of a file removes

    bool isCopy() const { return kind == SyncActionKind::copyToRight || kind == SyncActionKind::copyToLeft; }
    bool isDelete() const { return kind == SyncActionKind::deleteOnRight || kind == SyncActionKind::deleteOnLeft; }
    bool operator==(const SyncAction &o) const = default;
};

struct SyncPlan {
    // Folders to make first (parents before children), then the copies,
    // then the deletes (a folder deleted takes what is in it).
    QList<SyncAction> actions;
    int filesToRight = 0;
    int filesToLeft = 0;
    qint64 bytesToRight = 0;
    qint64 bytesToLeft = 0;
    int deletes = 0; // entries, also those inside a folder deleted
    qint64 bytesDeleted = 0;
    // Rows no direction decides (both ways: the same time, another size).
    int undecided = 0;

    bool isEmpty() const { return actions.isEmpty(); }
};

// The plan for rows of a compare. leftOut: paths the user left out (and so
// everything below them). deleteExtra: what is not in the source is deleted
// (never in both ways).
SyncPlan planSync(const QList<CompareRow> &rows, SyncDirection direction, bool deleteExtra,
                  const QSet<QString> &leftOut = {});

// Whether path is base or below it ("a/b" is below "a").
bool isAtOrBelow(const QString &path, const QString &base);

} // namespace olv
