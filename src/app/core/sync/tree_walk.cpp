/*
 * Two walks turn a folder tree into a list of entries sorted by relative path. The remote one
 * keeps its state in a shared RemoteWalk: each listing that ends appends its entries, queues the
 * folders among them and starts further listings up to the limit, and the last one resumes the
 * waiting coroutine. That state has no lock, so the listings and the waiter must run on one
 * thread. The local walk recurses on a worker thread instead. An error or a cancel reaches the
 * caller as an exception, without the entries found so far.
 */
#include "core/sync/tree_walk.h"

#include "core/async/detached_task.h"
#include "core/async/worker.h"
#include "core/errors.h"
#include "core/localfs/file_io.h"
#include "core/localfs/local_fs.h"
#include "core/ssh/sftp_service.h"
#include "core/util/paths.h"
#include "platform/platform_error.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cerrno>
#include <coroutine>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Texts built here reach a person in error messages.
struct TreeWalkText {
    Q_DECLARE_TR_FUNCTIONS(TreeWalk)
};

} // namespace

namespace olv {

namespace {

bool isCancelled(const TreeWalkOptions &options) { return options.cancelled && options.cancelled->load(); }

[[noreturn]] void throwCancelled() { throw GeneralException(treeWalkCancelledMessage()); }

QString joinRelative(const QString &folder, const QString &name)
{
    return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
}

void sortByPath(QList<TreeEntry> &entries)
{
    // A folder comes before what is in it, since its path is a prefix of theirs, but not always
    // directly before: "a", "a-b", "a/x" is the order, as "-" sorts below "/". Both walks end with
    // this sort, so their lists have the same order.
    std::sort(entries.begin(), entries.end(),
              [](const TreeEntry &a, const TreeEntry &b) { return a.relativePath < b.relativePath; });
}

// The shared state of one remote walk: the folders still to list, the
// listings under way, and the coroutine that waits for them all.
struct RemoteWalk {
    SftpService *sftp = nullptr;
    QString serverId;
    QString root;
    TreeWalkOptions options;
    std::deque<QString> queue; // relative paths of folders to list
    int running = 0;
    QList<TreeEntry> entries;
    std::exception_ptr failure;
    std::coroutine_handle<> waiter;
    QElapsedTimer sinceProgress;

    // After a failure the queue no longer counts, but running listings still do. With 3 running
    // and 40 queued, the walk ends once those 3 are back, and the 40 are not asked for.
    bool finished() const { return running == 0 && (queue.empty() || failure); }
    void wakeIfFinished()
    {
        // The handle is cleared before the resume, so a second call cannot resume the same
        // coroutine again. The rest of walkRemoteTree runs inside this call; the caller's shared
        // pointer keeps the walk alive until it returns.
        if (finished() && waiter) std::exchange(waiter, {}).resume();
    }
};

// Holds the walk by plain pointer: g++ 12 destroys a temporary of a
// co_await expression twice, which a shared pointer would not survive.
struct AllListed {
    RemoteWalk *walk;
    bool await_ready() const noexcept { return walk->finished(); }
    void await_suspend(std::coroutine_handle<> h) noexcept { walk->waiter = h; }
    void await_resume() const noexcept {}
};

void startListings(const std::shared_ptr<RemoteWalk> &walk);

// Lists one folder, queues the folders in it, and starts the next listings.
// Its errors end the walk (the first one is kept). Starts at once and ends
// by itself; the walk waits for the count of running listings to reach zero.
DetachedTask listOne(std::shared_ptr<RemoteWalk> walk, QString relative)
{
    const QString path = relative.isEmpty() ? walk->root : paths::join(walk->root, relative);
    try {
        const QList<SftpService::ListEntry> listed =
            co_await walk->sftp->listEntries(walk->serverId, path, walk->options.readdirsPerListing);
        if (!walk->failure) {
            for (const SftpService::ListEntry &e : listed) {
                TreeEntry t;
                t.relativePath = joinRelative(relative, e.name);
                t.isDirectory = e.isDirectory;
                t.isLink = e.isLink;
                // Without permissions from the server, whatever is neither folder nor link counts
                // as a regular file. With them the file type bits decide: 0x81A4 (a regular file
                // with mode 0644) masked with 0xF000 leaves 0x8000.
                t.isFile = !e.isDirectory && !e.isLink && (!e.permissions || (*e.permissions & 0xF000u) == 0x8000u);
                t.size = t.isFile ? e.size : 0;
                if (e.mtime) t.mtime = qint64(*e.mtime);
                if (t.isDirectory) walk->queue.push_back(t.relativePath);
                walk->entries.append(std::move(t));
            }
        }
    } catch (...) {
        if (!walk->failure) walk->failure = std::current_exception();
    }
    // Reached after success and failure alike; a listing that skipped it would keep running above
    // zero and the walk would not end.
    --walk->running;
    // A cancel is recorded as a failure, so it stops new listings and drops late answers in the
    // same way as an error does.
    if (!walk->failure && isCancelled(walk->options))
        walk->failure = std::make_exception_ptr(GeneralException(treeWalkCancelledMessage()));
    // The timer is not valid before the first report, so the first listing reports at once and
    // later ones at least 100 ms apart.
    if (walk->options.progress && (!walk->sinceProgress.isValid() || walk->sinceProgress.elapsed() >= 100)) {
        walk->sinceProgress.start();
        walk->options.progress(walk->entries.size());
    }
    // If the root held two folders, running is 0 and the queue holds 2 here; both start, and the
    // check below finds the walk unfinished unless they have already ended.
    startListings(walk);
    walk->wakeIfFinished();
}

void startListings(const std::shared_ptr<RemoteWalk> &walk)
{
    // With a limit of 0 no listing would start, and the walk would wait forever on a queue that
    // nobody empties.
    const int most = std::max(1, walk->options.maxListings);
    while (!walk->failure && walk->running < most && !walk->queue.empty()) {
        QString next = std::move(walk->queue.front());
        walk->queue.pop_front();
        // Counted before the call, because listOne starts at once and may reach its own decrement
        // before it returns.
        ++walk->running;
        listOne(walk, std::move(next));
    }
}

// ---------------------------------------------------------------- local

void walkLocalFolder(const QByteArray &root, const QString &relative, const TreeWalkOptions &options,
                     QList<TreeEntry> &out)
{
    if (isCancelled(options)) throwCancelled();
    const QByteArray folder = relative.isEmpty() ? root : root + '/' + localfs::encodeName(relative);
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        throw platform::PlatformError(localfs::systemError(TreeWalkText::tr("Cannot list"), localfs::decodeName(folder), errno));
    // Subfolders are only noted here and walked after closedir, so one directory is open at a time
    // however deep the tree is.
    QList<QString> folders;
    const int fd = ::dirfd(dir);
    while (dirent *d = ::readdir(dir)) {
        const QByteArray name(d->d_name);
        if (name == "." || name == "..") continue;
        struct stat st {};
        // Links are examined themselves, not their targets: a link to a folder has isDirectory
        // false and is not entered, so links cannot lead the walk in circles.
        if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue; // gone meanwhile
        TreeEntry t;
        t.relativePath = joinRelative(relative, localfs::decodeName(name));
        t.isDirectory = S_ISDIR(st.st_mode);
        t.isLink = S_ISLNK(st.st_mode);
        t.isFile = S_ISREG(st.st_mode);
        t.size = t.isFile ? qint64(st.st_size) : 0;
        t.mtime = qint64(st.st_mtim.tv_sec);
        if (t.isDirectory) folders.append(t.relativePath);
        out.append(std::move(t));
    }
    ::closedir(dir);
    for (const QString &f : folders) walkLocalFolder(root, f, options, out);
}

QList<TreeEntry> walkLocalNow(QString root, TreeWalkOptions options)
{
    QList<TreeEntry> out;
    walkLocalFolder(localfs::encodeName(root), QString(), options, out);
    sortByPath(out);
    return out;
}

} // namespace

QString treeWalkCancelledMessage() { return TreeWalkText::tr("Cancelled by user"); }

QCoro::Task<QList<TreeEntry>> walkRemoteTree(SftpService *sftp, QString serverId, QString root, TreeWalkOptions options)
{
    auto walk = std::make_shared<RemoteWalk>();
    walk->sftp = sftp;
    walk->serverId = std::move(serverId);
    walk->root = std::move(root);
    walk->options = std::move(options);
    // The empty path stands for the root, which gets no entry of its own; names found in it become
    // relative paths without a leading "/".
    walk->queue.push_back(QString());
    startListings(walk);
    co_await AllListed{walk.get()};
    if (walk->failure) std::rethrow_exception(walk->failure);
    // Catches a cancel set after the last listing made its own check.
    if (isCancelled(walk->options)) throwCancelled();
    QList<TreeEntry> entries = std::move(walk->entries);
    sortByPath(entries);
    co_return entries;
}

QCoro::Task<QList<TreeEntry>> walkLocalTree(QString root, TreeWalkOptions options)
{
    co_return co_await onWorker(walkLocalNow, std::move(root), std::move(options));
}

} // namespace olv
