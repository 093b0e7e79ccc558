#include "core/archive/archive_ops.h"

#include "core/async/one_shot.h"
#include "core/async/worker.h"
#include "core/errors.h"
#include "core/localfs/local_fs.h"
#include "core/util/paths.h"
#include "platform/platform_error.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QSet>
#include <QTimer>


#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <coroutine>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Texts built here reach a person in error messages.
struct ArchiveOpsText {
    Q_DECLARE_TR_FUNCTIONS(ArchiveOps)
};

} // namespace

namespace olv::archive {

// ---------------------------------------------------------------- commands

QString shellEscape(const QString &value)
{
    QString out = value;
    out.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return out;
}

QString optionSafe(const QString &nameOrPath)
{
    return nameOrPath.startsWith(QLatin1Char('-')) ? QStringLiteral("./") + nameOrPath : nameOrPath;
}

QString extensionOf(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot);
}

QString withoutExtension(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}

ZipPlan planZip(const QStringList &items, qint64 stampMs)
{
    ZipPlan plan;
    for (QString path : items) {
        if (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
        plan.paths << path;
        plan.baseNames << paths::baseName(path);
    }
    if (plan.paths.isEmpty()) return plan;
    plan.folder = paths::parentFolder(plan.paths.first());
    const QString stamped = QStringLiteral("archive_") + QString::number(stampMs);
    if (plan.paths.size() == 1) {
        const QString base = plan.baseNames.first();
        plan.archiveName = (base.isEmpty() ? stamped : base) + QStringLiteral(".zip");
    } else {
        plan.archiveName = stamped + QStringLiteral(".zip");
    }
    return plan;
}

QString remoteZipCommand(const ZipPlan &plan)
{
    // The base without ".zip"; the shell adds it back with a number when needed.
    QString base = optionSafe(plan.archiveName);
    if (base.endsWith(QStringLiteral(".zip"))) base.chop(4);
    QStringList names;
    for (const QString &name : plan.baseNames)
        names << QLatin1Char('\'') + shellEscape(optionSafe(name)) + QLatin1Char('\'');
    return QStringLiteral("cd '") + shellEscape(optionSafe(plan.folder)) + QStringLiteral("' && N='") + shellEscape(base)
           + QStringLiteral("' && A=\"$N.zip\" && I=0 && while [ -e \"$A\" ] || [ -L \"$A\" ]; do I=$((I+1)); "
                            "A=\"$N ($I).zip\"; done && (zip -r \"$A\" ")
           + names.join(QLatin1Char(' ')) + QStringLiteral(" || [ -f \"$A\" ]) && echo 'SFTP_TREVANT_ZIP_OK'");
}

QString freeLocalArchiveName(const QString &folder, const QString &archiveName)
{
    QString base = archiveName;
    if (base.endsWith(QStringLiteral(".zip"))) base.chop(4);
    for (int n = 0;; ++n) {
        const QString name = n == 0 ? archiveName : QStringLiteral("%1 (%2).zip").arg(base).arg(n);
        struct stat st;
        if (::lstat(localfs::encodeName(paths::join(folder, name)).constData(), &st) != 0 && errno == ENOENT) return name;
    }
}

QString archiveExtension(const QString &archivePath)
{
    return extensionOf(paths::baseName(archivePath)).toLower();
}

QString archiveBase(const QString &archivePath)
{
    QString base = withoutExtension(paths::baseName(archivePath));
    if (archivePath.toLower().endsWith(QStringLiteral(".tar.gz"))) base = withoutExtension(base);
    return base;
}

QString remoteExtractCommand(const QString &archivePath, const QString &destinationPath,
                             const QString &stamp)
{
    const QString extension = archiveExtension(archivePath);
    const QString archive = shellEscape(optionSafe(archivePath));
    QString extract;
    if (extension == QStringLiteral(".zip")) {
        // unzip reads its archive name as a pattern: "rep[1].zip" would also
        // match "rep1.zip". Each wildcard character stands in a class of its
        // own ("[[]", "[*]", "[?]"), which matches it literally.
        QString literal;
        for (const QChar c : archive) {
            if (c == QLatin1Char('[') || c == QLatin1Char('*') || c == QLatin1Char('?'))
                literal += QLatin1Char('[') + c + QLatin1Char(']');
            else
                literal += c;
        }
        // Its own error output is a paragraph about multi-part archives;
        // a failure says in a line what unzip's status means instead.
        extract = QStringLiteral("unzip -o '") + literal
                  + QStringLiteral("' -d \"$TDIR\" 2>/dev/null || { S=$?; [ $S -le 2 ] || { case $S in "
                                   "50) M='the disk is full';; "
                                   "81) M='the archive uses a compression method unzip does not support';; "
                                   "82) M='the archive is encrypted';; "
                                   "*) M='the archive is damaged or not a zip file';; esac; "
                                   "echo \"unzip: $M\" >&2; (exit $S); }; }");
    } else if (extension == QStringLiteral(".gz") || extension == QStringLiteral(".tgz")
               || extension == QStringLiteral(".tar")) {
        // tar's status 2 is a fatal error (a damaged or foreign archive),
        // not a warning as unzip's is: only 1 is let through.
        extract = QStringLiteral("tar -xf '") + archive
                  + QStringLiteral("' -C \"$TDIR\" --no-same-permissions --no-same-owner 2>/dev/null || { S=$?; "
                                   "[ $S -le 1 ] || { echo 'tar: the archive is damaged or not a tar archive, "
                                   "or the folder cannot be written' >&2; (exit $S); }; }");
    } else {
        throw AppError(ArchiveOpsText::tr("Unsupported archive format: ") + extension);
    }
    // The tool's status test (warnings still count as extracted) is
    // grouped with the tool alone: ungrouped, a failed mkdir's status would
    // pass that test too and a folder that could not be made would be
    // reported extracted. On a failure the folder made for the archive is
    // removed again when nothing came out of it (rmdir takes only an empty
    // folder), and the command ends with the failing status.
    return QStringLiteral("DEST='") + shellEscape(optionSafe(destinationPath)) + QStringLiteral("'; BASE='")
           + shellEscape(archiveBase(archivePath)) + QStringLiteral("'; TS='") + stamp
           + QStringLiteral("'; TDIR=\"$DEST/$BASE\"; if [ -e \"$TDIR\" ]; then TDIR=\"${TDIR}_$TS\"; fi; mkdir -p \"$TDIR\" && { ")
           + extract
           + QStringLiteral("; } && echo 'SFTP_TREVANT_EXTRACT_OK' || { S=$?; rmdir \"$TDIR\" 2>/dev/null; exit $S; }");
}

QString extractTool(const QString &archivePath)
{
    return archiveExtension(archivePath) == QStringLiteral(".zip") ? QStringLiteral("unzip") : QStringLiteral("tar");
}

QString stoppedText() { return ArchiveOpsText::tr("Stopped because the program is quitting"); }

QString endingWithChannel(const QString &command)
{
    // The command runs in the background. A watcher reads the channel's
    // input, which the program never writes to, so it sees its end only when
    // the channel or the connection goes; it then signals the whole process
    // group (sshd starts every session in a group of its own). SIGPIPE is
    // ignored so that output written after the channel went cannot kill a
    // tool before it cleans up. When the command ends first, the watcher is
    // stopped and the command's status is the status of the whole.
    return QStringLiteral("trap '' PIPE; exec 3<&0; ( ") + command
           + QStringLiteral(" ) & J=$!; { while read -r _ <&3; do :; done; kill -TERM 0; } </dev/null >/dev/null 2>&1 & "
                            "W=$!; exec 3<&-; wait $J; S=$?; kill $W 2>/dev/null; exit $S");
}

QString requiringTool(const QString &tool, const QString &command)
{
    // "command -v" is the POSIX shell's own (dash and bash alike); the
    // commands' own error output is partly hidden, so a missing program
    // would otherwise fail without a word.
    const QString quoted = QLatin1Char('\'') + shellEscape(tool) + QLatin1Char('\'');
    return QStringLiteral("command -v %1 >/dev/null 2>&1 || { echo %1' is not installed on the server' >&2; exit 127; }; ")
               .arg(quoted)
           + command;
}

QString cleanEntryName(const QString &name)
{
    QString text = name;
    text.remove(QLatin1Char(':'));
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QStringList kept;
    for (const QString &piece : text.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (piece == QStringLiteral(".") || piece == QStringLiteral("..")) continue;
        kept << piece;
    }
    return kept.join(QLatin1Char('/'));
}

// ---------------------------------------------------------------- local zip

namespace {

// Runs program with arguments in folder; true when it started and exited
// normally with status 0.
QCoro::Task<bool> runProgram(QString program, QStringList arguments, QString folder, StopToken stop)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardInputFile(QProcess::nullDevice());
    auto done = std::make_shared<OneShot>();
    QObject::connect(&process, &QProcess::finished, &process, [done] { done->setLater(); });
    QObject::connect(&process, &QProcess::errorOccurred, &process, [done](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) done->setLater();
    });
    // A stop request terminates the program (zip removes its unfinished
    // archive on SIGTERM); one that ignores it is killed after a while.
    QTimer watch;
    int terminatedTicks = -1;
    if (stop) {
        QObject::connect(&watch, &QTimer::timeout, &process, [&]() {
            if (!stop->requested() || process.state() == QProcess::NotRunning) return;
            if (terminatedTicks < 0) {
                terminatedTicks = 0;
                process.terminate();
            } else if (++terminatedTicks == 30) {
                process.kill();
            }
        });
        watch.start(100);
    }
    process.start(program, arguments);
    // Resumed from the event loop, never inside the process's own signal.
    co_await done->wait();
    watch.stop();
    co_return process.error() != QProcess::FailedToStart && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

struct ArchiveWriter {
    ::archive *a = archive_write_new();
    ~ArchiveWriter() { archive_write_free(a); }
};

[[noreturn]] void failArchive(::archive *a, const QString &what)
{
    const char *text = archive_error_string(a);
    throw platform::PlatformError(what + QStringLiteral(": ")
                                  + (text ? QString::fromLocal8Bit(text) : ArchiveOpsText::tr("unknown error")));
}

void addFolderEntry(::archive *a, const QString &name, const QFileInfo &info)
{
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname_utf8(entry.get(), (name + QLatin1Char('/')).toUtf8().constData());
    archive_entry_set_filetype(entry.get(), AE_IFDIR);
    archive_entry_set_perm(entry.get(), 0755);
    archive_entry_set_mtime(entry.get(), info.lastModified().toSecsSinceEpoch(), 0);
    if (archive_write_header(a, entry.get()) != ARCHIVE_OK) failArchive(a, ArchiveOpsText::tr("Cannot add ") + name);
}

void throwIfStopped(const StopFlag *stop)
{
    if (stop && stop->requested()) throw platform::PlatformError(stoppedText());
}

void addFileEntry(::archive *a, const QString &name, const QString &path, const StopFlag *stop)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw platform::PlatformError(ArchiveOpsText::tr("Cannot open '%1': %2").arg(path, file.errorString()));
    const QFileInfo info(path);
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname_utf8(entry.get(), name.toUtf8().constData());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), (info.permissions() & QFileDevice::ExeOwner) ? 0755 : 0644);
    archive_entry_set_size(entry.get(), file.size());
    archive_entry_set_mtime(entry.get(), info.lastModified().toSecsSinceEpoch(), 0);
    if (archive_write_header(a, entry.get()) != ARCHIVE_OK) failArchive(a, ArchiveOpsText::tr("Cannot add ") + name);
    QByteArray buffer(256 * 1024, Qt::Uninitialized);
    for (;;) {
        throwIfStopped(stop);
        const qint64 got = file.read(buffer.data(), buffer.size());
        if (got < 0)
            throw platform::PlatformError(ArchiveOpsText::tr("Cannot read '%1': %2").arg(path, file.errorString()));
        if (got == 0) break;
        if (archive_write_data(a, buffer.constData(), size_t(got)) < 0)
            failArchive(a, ArchiveOpsText::tr("Cannot add ") + name);
    }
}

} // namespace

QString writeZipWithCodec(const ZipPlan &plan, const StopFlag *stop)
{
    const QString target = plan.folder + QLatin1Char('/') + plan.archiveName;
    // Written beside, then put in place without replacing anything.
    QTemporaryFile out(plan.folder + QStringLiteral("/.olv-zip-XXXXXX"));
    if (!out.open())
        throw platform::PlatformError(ArchiveOpsText::tr("Cannot create '%1': %2").arg(target, out.errorString()));
    ArchiveWriter writer;
    archive_write_set_format_zip(writer.a);
    archive_write_set_option(writer.a, "zip", "hdrcharset", "UTF-8");
    if (archive_write_open_fd(writer.a, out.handle()) != ARCHIVE_OK)
        failArchive(writer.a, ArchiveOpsText::tr("Cannot write '%1'").arg(target));
    for (int i = 0; i < plan.paths.size(); ++i) {
        const QString &path = plan.paths[i];
        const QString &base = plan.baseNames[i];
        const QFileInfo info(path); // follows links
        if (!info.exists())
            throw platform::PlatformError(ArchiveOpsText::tr("Cannot open '%1': No such file or directory").arg(path));
        if (!info.isDir()) {
            addFileEntry(writer.a, base, path, stop);
            continue;
        }
        addFolderEntry(writer.a, base, info);
        QDirIterator it(path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
        while (it.hasNext()) {
            const QString child = it.next();
            const QString relative = base + child.mid(path.size());
            const QFileInfo childInfo(child);
            throwIfStopped(stop);
            if (childInfo.isDir())
                addFolderEntry(writer.a, relative, childInfo);
            else if (childInfo.exists())
                addFileEntry(writer.a, relative, child, stop);
        }
    }
    if (archive_write_close(writer.a) != ARCHIVE_OK)
        failArchive(writer.a, ArchiveOpsText::tr("Cannot write '%1'").arg(target));
    if (!out.flush())
        throw platform::PlatformError(ArchiveOpsText::tr("Cannot write '%1': %2").arg(target, out.errorString()));
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    // A name taken meanwhile (by someone else) moves on to the next free one.
    QString name = plan.archiveName;
    for (int attempt = 0;; ++attempt) {
        try {
            localfs::renameNoReplace(out.fileName(), paths::join(plan.folder, name));
            out.setAutoRemove(false);
            return name;
        } catch (const platform::PlatformError &) {
            if (attempt >= 100 || !QFileInfo::exists(paths::join(plan.folder, name))) throw;
        }
        name = freeLocalArchiveName(plan.folder, plan.archiveName);
    }
}

namespace {

QString zipWithCodec(const ZipPlan &plan, const StopToken &stop) { return writeZipWithCodec(plan, stop.get()); }

void removeIfFile(const QString &path)
{
    struct stat st;
    const QByteArray native = localfs::encodeName(path);
    if (::lstat(native.constData(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(native.constData());
}

} // namespace

QCoro::Task<QString> zipLocal(ZipPlan plan, StopToken stop)
{
    // Never into (or over) an archive already there.
    plan.archiveName = co_await onWorker(freeLocalArchiveName, plan.folder, plan.archiveName);
    QStringList arguments{QStringLiteral("-rq"), optionSafe(plan.archiveName)};
    for (const QString &name : plan.baseNames) arguments << optionSafe(name);
    const bool zipped = co_await runProgram(QStringLiteral("zip"), arguments, plan.folder, stop);
    if (zipped) co_return plan.archiveName;
    // A zip that was stopped failed for that reason: no second attempt.
    throwIfStopped(stop.get());
    // The name was free before zip ran: what zip left under it is its own
    // unfinished work, and the codec writes there instead.
    co_await onWorker(removeIfFile, paths::join(plan.folder, plan.archiveName));
    co_return co_await onWorker(zipWithCodec, plan, stop);
}

// ---------------------------------------------------------------- local extraction

namespace {

struct ArchiveReader {
    ::archive *a = archive_read_new();
    ~ArchiveReader() { archive_read_free(a); }
};

// Creates the folders of relative (below target) one by one. Returns false
// when some piece exists as something other than a real folder (a link or a
// file), so that nothing is written through it.
bool ensureFolders(const QString &target, const QString &relative, QSet<QString> &known)
{
    if (relative.isEmpty() || known.contains(relative)) return true;
    QString path = target;
    QString sofar;
    for (const QString &piece : relative.split(QLatin1Char('/'))) {
        sofar = sofar.isEmpty() ? piece : sofar + QLatin1Char('/') + piece;
        path += QLatin1Char('/') + piece;
        if (known.contains(sofar)) continue;
        const QByteArray native = QFile::encodeName(path);
        struct stat st;
        if (::lstat(native.constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return false;
        } else if (errno == ENOENT) {
            if (::mkdir(native.constData(), 0777) != 0 && errno != EEXIST)
                throw platform::PlatformError(localfs::errnoText(ArchiveOpsText::tr("create folder"), path, errno));
            if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        } else {
            throw platform::PlatformError(localfs::errnoText(ArchiveOpsText::tr("open"), path, errno));
        }
        known.insert(sofar);
    }
    return true;
}

void writeAll(int fd, const char *data, size_t size, const QString &path)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw platform::PlatformError(localfs::errnoText(QStringLiteral("write"), path, errno));
        }
        data += n;
        size -= size_t(n);
    }
}

QString entryName(archive_entry *entry)
{
    if (const char *utf8 = archive_entry_pathname_utf8(entry)) return QString::fromUtf8(utf8);
    if (const char *raw = archive_entry_pathname(entry)) return QFile::decodeName(raw);
    return {};
}

} // namespace

ExtractReport extractInto(const QString &archivePath, const QString &extension, const QString &targetFolder,
                          const StopFlag *stop)
{
    ExtractReport report;
    report.targetFolder = targetFolder;
    ArchiveReader reader;
    if (extension == QStringLiteral(".zip")) {
        archive_read_support_format_zip(reader.a);
    } else {
        archive_read_support_format_tar(reader.a);
        if (extension == QStringLiteral(".gz") || extension == QStringLiteral(".tgz"))
            archive_read_support_filter_gzip(reader.a);
    }
    if (archive_read_open_filename(reader.a, QFile::encodeName(archivePath).constData(), 256 * 1024) != ARCHIVE_OK)
        failArchive(reader.a, ArchiveOpsText::tr("Cannot read '%1'").arg(archivePath));

    QSet<QString> knownFolders;
    QByteArray buffer(256 * 1024, Qt::Uninitialized);
    for (;;) {
        throwIfStopped(stop);
        archive_entry *entry = nullptr;
        const int status = archive_read_next_header(reader.a, &entry);
        if (status == ARCHIVE_EOF) break;
        if (status < ARCHIVE_WARN) failArchive(reader.a, ArchiveOpsText::tr("Cannot read '%1'").arg(archivePath));

        const QString name = cleanEntryName(entryName(entry));
        const auto type = archive_entry_filetype(entry);
        // Links of either kind are never created; neither are devices or pipes.
        const bool isFolder = type == AE_IFDIR;
        const bool isFile = type == AE_IFREG && !archive_entry_hardlink(entry);
        if (name.isEmpty() || (!isFolder && !isFile)) {
            ++report.skipped;
            continue;
        }
        if (isFolder) {
            if (ensureFolders(targetFolder, name, knownFolders)) ++report.written;
            else ++report.skipped;
            continue;
        }
        const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
        if (!ensureFolders(targetFolder, slash < 0 ? QString() : name.left(slash), knownFolders)) {
            ++report.skipped;
            continue;
        }
        const QString path = targetFolder + QLatin1Char('/') + name;
        // O_NOFOLLOW: an existing link at this name is refused, not followed.
        const int fd = ::open(QFile::encodeName(path).constData(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                              (archive_entry_perm(entry) & 0111) ? 0777 : 0666);
        if (fd < 0) {
            if (errno == ELOOP || errno == EISDIR) {
                ++report.skipped;
                continue;
            }
            throw platform::PlatformError(localfs::errnoText(QStringLiteral("create"), path, errno));
        }
        try {
            for (;;) {
                throwIfStopped(stop);
                const la_ssize_t got = archive_read_data(reader.a, buffer.data(), size_t(buffer.size()));
                if (got < 0) failArchive(reader.a, ArchiveOpsText::tr("Cannot read '%1'").arg(archivePath));
                if (got == 0) break;
                writeAll(fd, buffer.constData(), size_t(got), path);
            }
        } catch (...) {
            ::close(fd);
            throw;
        }
        if (::close(fd) != 0)
            throw platform::PlatformError(localfs::errnoText(QStringLiteral("write"), path, errno));
        ++report.written;
    }
    return report;
}

namespace {

// The target is destinationPath/<base>, or with "_" + stamp when that exists.
ExtractReport extractBeside(const QString &archivePath, const QString &destinationPath, const QString &stamp,
                            const StopToken &stop)
{
    QString target = destinationPath + QLatin1Char('/') + archiveBase(archivePath);
    if (localfs::isDirectory(target)) target += QLatin1Char('_') + stamp;
    const bool made = !QFileInfo::exists(target);
    localfs::makePath(target);
    try {
        return extractInto(archivePath, archiveExtension(archivePath), target, stop.get());
    } catch (...) {
        if (made && stop && stop->requested()) {
            // Stopped half way: the folder this extraction made goes again,
            // with the part that came out.
            QDir(target).removeRecursively();
        } else {
            // A failed extraction leaves no empty folder behind (rmdir takes
            // only an empty one: what did come out stays).
            ::rmdir(QFile::encodeName(target).constData());
        }
        throw;
    }
}

} // namespace

QCoro::Task<ExtractReport> extractLocal(QString archivePath, QString destinationPath, QString stamp, StopToken stop)
{
    return onWorker(extractBeside, std::move(archivePath), std::move(destinationPath), std::move(stamp),
                    std::move(stop));
}

} // namespace olv::archive
