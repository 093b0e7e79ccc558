/*
 * Merges the sorted listings of two trees into rows of differences and, on request, settles the
 * rows that look the same by SHA-256. compareFolders() drives it: it starts both walks, waits for
 * both, hands the entries to classifyTrees(), then gives the files still marked same to
 * checksums(), once per side, and compares the digests by position. Local files are hashed on a
 * worker, remote ones by a command on the server or, failing that, by reading them over SFTP. One
 * shared flag cancels the work, which then ends with an exception.
 */
#include "core/sync/folder_compare.h"

#include "core/async/worker.h"
#include "core/errors.h"
#include "core/localfs/file_io.h"
#include "core/localfs/local_fs.h"
#include "core/models/tab_model.h"
#include "core/ssh/sftp_service.h"
#include "core/ssh/ssh_client_service.h"
#include "core/util/paths.h"
#include "core/util/raw_names.h"
#include "platform/platform_error.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Texts built here reach a person in error messages.
struct FolderCompareText {
    Q_DECLARE_TR_FUNCTIONS(FolderCompare)
};

} // namespace

namespace olv {

namespace {

bool isCancelled(const CompareOptions &options) { return options.cancelled && options.cancelled->load(); }

void throwIfCancelled(const CompareOptions &options)
{
    if (isCancelled(options)) throw GeneralException(treeWalkCancelledMessage());
}

// Links and special files take no part.
bool counts(const TreeEntry &e) { return !e.isLink && (e.isFile || e.isDirectory); }

// At least one entry must be given. Time is looked at before size: with a tolerance of 2, times
// 100 and 103 give rightNewer whatever the sizes, while 100 and 102 count as equal and leave the
// decision to the size. When either time is unknown, the size alone decides.
CompareRow rowOf(const TreeEntry *left, const TreeEntry *right, qint64 tolerance)
{
    CompareRow r;
    r.relativePath = left ? left->relativePath : right->relativePath;
    if (left) {
        r.leftExists = true;
        r.leftSize = left->size;
        r.leftMtime = left->mtime;
    }
    if (right) {
        r.rightExists = true;
        r.rightSize = right->size;
        r.rightMtime = right->mtime;
    }
    if (!right) {
        r.kind = CompareKind::onlyLeft;
        r.isDirectory = left->isDirectory;
    } else if (!left) {
        r.kind = CompareKind::onlyRight;
        r.isDirectory = right->isDirectory;
    } else if (left->isDirectory != right->isDirectory) {
        // A folder on one side, a file on the other: neither replaces the
        // other by itself.
        r.kind = CompareKind::differentSize;
    } else if (left->mtime && right->mtime && std::llabs(*left->mtime - *right->mtime) > tolerance) {
        r.kind = *left->mtime > *right->mtime ? CompareKind::leftNewer : CompareKind::rightNewer;
    } else {
        r.kind = left->size == right->size ? CompareKind::same : CompareKind::differentSize;
    }
    return r;
}

// "'a'\''b'": one argument for a POSIX shell.
QString shellQuoted(const QString &s)
{
    QString out = s;
    // Nothing but a quote is special between single quotes, so each one closes the string, adds an
    // escaped quote and opens it again.
    out.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

// Blocks while reading, so checksums() runs it through onWorker(). The flag is looked at before
// each read of up to 1 MiB, so a large file can be stopped midway.
QByteArray localChecksumNow(QString path, std::shared_ptr<std::atomic_bool> cancelled)
{
    const int fd = ::open(localfs::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw platform::PlatformError(localfs::systemError(FolderCompareText::tr("Cannot read"), path, errno));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray buffer(1024 * 1024, Qt::Uninitialized);
    for (;;) {
        if (cancelled && cancelled->load()) {
            ::close(fd);
            throw GeneralException(treeWalkCancelledMessage());
        }
        const ssize_t n = ::read(fd, buffer.data(), size_t(buffer.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, since close() may overwrite errno.
            const int error = errno;
            ::close(fd);
            throw platform::PlatformError(localfs::systemError(FolderCompareText::tr("Cannot read"), path, error));
        }
        if (n == 0) break;
        hash.addData(QByteArrayView(buffer.constData(), n));
    }
    ::close(fd);
    return hash.result();
}

QCoro::Task<QByteArray> remoteChecksumByReading(CompareSide side, QString path, CompareOptions options)
{
    auto stream = side.sftp->openRead(side.serverId, path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    while (auto chunk = co_await stream->next()) {
        if (isCancelled(options)) {
            // Awaited before the exception is thrown, so that the stream is not simply dropped in
            // the middle of the file.
            co_await stream->cancel();
            throwIfCancelled(options);
        }
        hash.addData(*chunk);
    }
    co_return hash.result();
}

// sha256sum on the server for a batch of files: nothing when the server
// runs no commands or the command failed (an unreadable file, no
// sha256sum): the caller reads the files instead.
QCoro::Task<std::optional<QList<QByteArray>>> remoteChecksumsByCommand(CompareSide side, QStringList paths)
{
    // -z ends each record with a NUL and turns off the escaping of names, so a line break in a
    // name cannot disturb the split below; -- keeps a path that starts with a dash from being
    // taken for an option.
    QString command = QStringLiteral("sha256sum -z --");
    for (const QString &p : paths) command += QLatin1Char(' ') + shellQuoted(p);
    QString output;
    try {
        output = co_await side.ssh->runCommand(side.serverId, command);
    } catch (const ConnectionLostError &) {
        // A lost connection says nothing about whether the server has the command, so it is passed
        // on and not answered with the fallback.
        throw;
    } catch (...) {
        co_return std::nullopt;
    }
    // "<64 hex digits>  <name>\0" per file, in the order given.
    const QList<QByteArray> records = output.toLatin1().split('\0');
    QList<QByteArray> out;
    for (const QByteArray &r : records) {
        if (r.isEmpty()) continue;
        const QByteArray hex = r.left(64);
        const QByteArray digest = QByteArray::fromHex(hex);
        // 64 hex digits make 32 bytes. fromHex() skips characters that are not hex digits, so a
        // record that does not start with a full digest comes out shorter and is refused.
        if (digest.size() != 32) co_return std::nullopt;
        out.append(digest);
    }
    // The caller matches digests to files by position, so one too few or too many makes the whole
    // batch useless.
    if (out.size() != paths.size()) co_return std::nullopt;
    co_return out;
}

} // namespace

QString toString(CompareKind kind)
{
    switch (kind) {
    case CompareKind::onlyLeft: return QStringLiteral("only left");
    case CompareKind::onlyRight: return QStringLiteral("only right");
    case CompareKind::leftNewer: return QStringLiteral("left newer");
    case CompareKind::rightNewer: return QStringLiteral("right newer");
    case CompareKind::differentSize: return QStringLiteral("different size");
    case CompareKind::differentContent: return QStringLiteral("different content");
    case CompareKind::same: return QStringLiteral("same");
    }
    return {};
}

bool CompareSide::isLocal() const { return serverId == localId(); }

// Merges the lists in one pass, taking the smaller path each time. Both must be sorted by
// relativePath in QString's own < order, or a path present on both sides can end up as two
// one-sided rows. Left a, c and right b, c give a row for a, a row for b, and then c is compared.
QList<CompareRow> classifyTrees(const QList<TreeEntry> &left, const QList<TreeEntry> &right, qint64 toleranceSeconds)
{
    QList<CompareRow> rows;
    rows.reserve(std::max(left.size(), right.size()));
    qsizetype i = 0, j = 0;
    // Entries below a link are never there (links are not followed); a
    // folder found on one side only is a row, and so is each entry below it.
    while (i < left.size() || j < right.size()) {
        if (i < left.size() && !counts(left[i])) {
            ++i;
            continue;
        }
        if (j < right.size() && !counts(right[j])) {
            ++j;
            continue;
        }
        const TreeEntry *l = i < left.size() ? &left[i] : nullptr;
        const TreeEntry *r = j < right.size() ? &right[j] : nullptr;
        if (l && r && l->relativePath == r->relativePath) {
            if (!(l->isDirectory && r->isDirectory)) rows.append(rowOf(l, r, toleranceSeconds));
            ++i;
            ++j;
        } else if (l && (!r || l->relativePath < r->relativePath)) {
            rows.append(rowOf(l, nullptr, toleranceSeconds));
            ++i;
        } else {
            // Here r is set: either it has the smaller path, or l is null and the loop condition
            // left only the right list.
            rows.append(rowOf(nullptr, r, toleranceSeconds));
            ++j;
        }
    }
    return rows;
}

// Returns one digest per file in the order of files, whichever way each was computed;
// compareFolders() relies on that. progressed is given a running total, not the size of the last
// file.
QCoro::Task<QList<QByteArray>> checksums(CompareSide side, QList<ChecksumFile> files, CompareOptions options,
                                         std::function<void(qint64 bytes)> progressed)
{
    QList<QByteArray> out;
    out.reserve(files.size());
    qint64 done = 0;
    auto pathOf = [&side](const ChecksumFile &f) { return paths::join(side.root, f.relativePath); };
    if (side.isLocal()) {
        for (const ChecksumFile &f : files) {
            throwIfCancelled(options);
            out.append(co_await onWorker(localChecksumNow, pathOf(f), options.cancelled));
            done += f.size;
            if (progressed) progressed(done);
        }
        co_return out;
    }
    // Batches of files for one command each; a name that is not UTF-8
    // cannot go into a command line as it is, and is read instead.
    bool commands = side.ssh != nullptr;
    qsizetype k = 0;
    while (k < files.size()) {
        throwIfCancelled(options);
        QStringList batch;
        qint64 batchBytes = 0;
        qsizetype end = k;
        int commandLength = 0;
        // The limits are tested before a path is added, so the last one may carry the length past
        // 60000. A name with escapes ends the batch: if it comes first, the batch is empty, the
        // file is read below, and the next round tries the command again.
        while (commands && end < files.size() && batch.size() < 200 && commandLength < 60000
               && !rawnames::hasEscapes(files[end].relativePath)) {
            batch << pathOf(files[end]);
            commandLength += int(batch.last().size()) + 3;
            batchBytes += files[end].size;
            ++end;
        }
        if (!batch.isEmpty()) {
            if (auto sums = co_await remoteChecksumsByCommand(side, batch)) {
                out.append(*sums);
                done += batchBytes;
                if (progressed) progressed(done);
                k = end;
                continue;
            }
            // This server computes none: every file is read from here on.
            commands = false;
        }
        // k has not moved, so after a failed batch its first file is read here and the rest follow
        // one by one.
        out.append(co_await remoteChecksumByReading(side, pathOf(files[k]), options));
        done += files[k].size;
        if (progressed) progressed(done);
        ++k;
    }
    co_return out;
}

QCoro::Task<QList<CompareRow>> compareFolders(CompareSide left, CompareSide right, CompareOptions options)
{
    TreeWalkOptions walk = options.walk;
    walk.cancelled = options.cancelled;
    // Both walks at once; their entries found together are the progress.
    auto found = std::make_shared<std::pair<qint64, qint64>>(0, 0);
    auto report = options.progress;
    auto walkOf = [&](const CompareSide &side, bool isLeft) {
        TreeWalkOptions w = walk;
        // n is one side's count so far, so it replaces the old value: 30 on the left and 20 on the
        // right report 50. Both callbacks share ownership of found.
        w.progress = [found, report, isLeft](qint64 n) {
            (isLeft ? found->first : found->second) = n;
            if (report) report(QStringLiteral("listing"), found->first + found->second, 0);
        };
        return side.isLocal() ? walkLocalTree(side.root, w) : walkRemoteTree(side.sftp, side.serverId, side.root, w);
    };
    // A QCoro task starts running when it is called, so both walks are started before the first
    // co_await.
    auto leftWalk = walkOf(left, true);
    auto rightWalk = walkOf(right, false);
    std::exception_ptr failure;
    QList<TreeEntry> leftEntries, rightEntries;
    // Each task is awaited in its own try, so a failure on the left still lets the right walk
    // finish before anything is thrown. If both fail, the left one's error is reported.
    try {
        leftEntries = co_await std::move(leftWalk);
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        rightEntries = co_await std::move(rightWalk);
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
    throwIfCancelled(options);
    QList<CompareRow> rows = classifyTrees(leftEntries, rightEntries, options.timeToleranceSeconds);
    if (!options.compareContents) co_return rows;

    QList<qsizetype> candidates;
    QList<ChecksumFile> leftFiles, rightFiles;
    qint64 total = 0;
    for (qsizetype k = 0; k < rows.size(); ++k) {
        const CompareRow &r = rows[k];
        if (r.kind != CompareKind::same || r.isDirectory) continue;
        // The three lists run in parallel: if rows 1 and 4 are the candidates, the digest at index
        // 1 of each side belongs to rows[4].
        candidates.append(k);
        leftFiles.append({r.relativePath, r.leftSize});
        rightFiles.append({r.relativePath, r.rightSize});
        total += r.leftSize + r.rightSize;
    }
    if (candidates.isEmpty()) co_return rows;
    auto done = std::make_shared<std::pair<qint64, qint64>>(0, 0);
    auto tell = [done, report, total](bool isLeft) {
        return [done, report, total, isLeft](qint64 bytes) {
            (isLeft ? done->first : done->second) = bytes;
            if (report) report(QStringLiteral("checksums"), done->first + done->second, total);
        };
    };
    if (report) report(QStringLiteral("checksums"), 0, total);
    auto leftSums = checksums(left, leftFiles, options, tell(true));
    auto rightSums = checksums(right, rightFiles, options, tell(false));
    QList<QByteArray> a, b;
    try {
        a = co_await std::move(leftSums);
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        b = co_await std::move(rightSums);
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
    for (qsizetype k = 0; k < candidates.size(); ++k)
        if (a.value(k) != b.value(k)) rows[candidates[k]].kind = CompareKind::differentContent;
    co_return rows;
}

} // namespace olv
