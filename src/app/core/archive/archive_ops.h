#pragma once

// Building blocks of "Compress to Zip" and "Extract Archive": the shell
// commands run on a server, and the local zip and unzip work. Remote commands
// quote every value between single quotes; local work never goes through a
// shell.

#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

namespace olv::archive {

// Asks archive work under way to stop (the program is quitting). Set on the
// UI thread, read by the work on any thread.
class StopFlag {
public:
    void request() { m_requested.store(true, std::memory_order_relaxed); }
    bool requested() const { return m_requested.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> m_requested{false};
};
using StopToken = std::shared_ptr<const StopFlag>;

// The error of work that stopped because it was asked to.
QString stoppedText();

// x with every "'" written as "'\''", for use between single quotes.
QString shellEscape(const QString &value);

// A name or path as an argument that no program can take for an option: one
// that begins with "-" gets "./" in front (zip and tar store such a name
// without the "./").
QString optionSafe(const QString &nameOrPath);

// Name helpers on "/"-separated text (paths themselves: core/util/paths.h).
QString extensionOf(const QString &name);  // from the last "." on, or empty
QString withoutExtension(const QString &name);

// What a compression of some entries produces.
struct ZipPlan {
    QStringList paths;     // the items, one trailing "/" removed
    QString folder;        // parent folder of the first path: the working folder
    QString archiveName;   // "<base>.zip" for one path, "archive_<stamp>.zip" for several
    QStringList baseNames; // base names of the paths, in order
};
ZipPlan planZip(const QStringList &items, qint64 stampMs);

// The archive gets a free name: "<base>.zip", else "<base> (1).zip",
// "<base> (2).zip", … (the shell picks it on the server), so zip never adds
// to an archive that was there; zip's failure is forgiven only when it made
// the archive all the same (some files could not be read):
// "cd '<folder>' && N='<base>' && A=\"$N.zip\" && I=0 && while [ -e \"$A\" ] || [ -L \"$A\" ]; do
// I=$((I+1)); A=\"$N ($I).zip\"; done && (zip -r \"$A\" '<name>' ... || [ -f \"$A\" ]) && echo 'SFTP_TREVANT_ZIP_OK'"
QString remoteZipCommand(const ZipPlan &plan);

// The first name of "<base>.zip", "<base> (1).zip", … with nothing in folder.
QString freeLocalArchiveName(const QString &folder, const QString &archiveName);

// The extension that picks the extraction tool (lower-cased) and the name of
// the folder extracted into ("x.tar.gz", "x.tgz" and "x.zip" all give "x").
QString archiveExtension(const QString &archivePath);
QString archiveBase(const QString &archivePath);

// The remote extraction command; throws (AppError "Unsupported archive
// format: <ext>") for an extension other than .zip, .gz, .tgz and .tar.
QString remoteExtractCommand(const QString &archivePath, const QString &destinationPath,
                             const QString &stamp);

// The program a remote extraction runs ("unzip" for .zip, else "tar").
QString extractTool(const QString &archivePath);

// A remote command that ends with its channel: when the channel's input
// ends (the program closed the session, quit, or lost the connection), every
// process the command started is sent SIGTERM, so a long zip or unpack on the
// server stops too (zip then removes its unfinished temporary archive). While
// the channel lives, the command runs and reports exactly as before.
QString endingWithChannel(const QString &command);

// The command behind a check for the program it runs: where the server's
// shell does not find the program, nothing runs and the command fails with
// "<tool> is not installed on the server" (exit 127).
QString requiringTool(const QString &tool, const QString &command);

// An archive entry name made safe to join below a target folder: ":" removed,
// "\" taken as "/", empty, "." and ".." pieces left out. Empty when nothing is
// left.
QString cleanEntryName(const QString &name);

// Local compression under a free name (freeLocalArchiveName): runs
// "zip -rq <archive> <names...>" in plan.folder; when zip cannot start or
// fails, writes the archive with libarchive instead (in a worker thread,
// into place only once complete, never over an existing file). Returns the
// archive's name. Throws a PlatformError on failure.
// When `stop` is requested, zip is terminated (it removes its unfinished
// archive) or the codec's unfinished file is dropped, and it throws.
QCoro::Task<QString> zipLocal(ZipPlan plan, StopToken stop = {});

// The libarchive writer alone (blocking; run it off the UI thread): writes
// plan.folder/plan.archiveName, or the next free name when that is taken
// meanwhile; returns the name written.
QString writeZipWithCodec(const ZipPlan &plan, const StopFlag *stop = nullptr);

// What an extraction did.
struct ExtractReport {
    QString targetFolder;
    int written = 0; // files and folders
    int skipped = 0; // links, special files, unsafe or empty names
};

// Local extraction: the target is destinationPath/<base>, or that path +
// "_" + stamp when it exists; created with its parents. The archive is
// streamed entry by entry in a worker thread. Link and hard-link entries are
// skipped and nothing is written outside the target. Throws a PlatformError.
// When `stop` is requested it throws between two blocks and removes the
// target folder again if it made it.
QCoro::Task<ExtractReport> extractLocal(QString archivePath, QString destinationPath, QString stamp,
                                        StopToken stop = {});

// The blocking extraction into an existing target folder.
ExtractReport extractInto(const QString &archivePath, const QString &extension,
                          const QString &targetFolder, const StopFlag *stop = nullptr);

} // namespace olv::archive
