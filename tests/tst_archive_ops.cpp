// Zip and unzip building blocks: shell quoting and the remote commands run by
// a real shell on the fixture's server, local zip (zip program and libarchive),
// local extraction of hostile archives, and the local rename/delete helpers.
#include "core/archive/archive_ops.h"
#include "core/errors.h"
#include "core/localfs/local_fs.h"
#include "core/util/paths.h"
#include "platform/platform_error.h"
#include "support/await.h"
#include "support/local_files.h"
#include "support/sshd_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <archive.h>
#include <archive_entry.h>

#include <unistd.h>

using namespace olv;
using namespace olv::test;

namespace {

// Waits for the coroutine on the event loop and hands back its result, so a test can call a task
// like a plain function. The tests below also rely on a failed task throwing here, at the call,
// where their catch blocks stand.
template <typename T>
T run(QCoro::Task<T> &&task)
{
    return test::await(std::move(task));
}

// Asks unzip for the bare member names, one per line, and sorts them, so a comparison does not
// depend on the order in which the archive stores them. Expected lists must therefore be written
// in code unit order: "-dir/" before "-f", and a folder before what it holds.
QStringList zipNames(const QString &zipPath)
{
    int code = -1;
    QString out = SshdFixture::run(QStringLiteral("unzip"), {QStringLiteral("-Z1"), zipPath}, &code);
    QStringList names = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    names.sort();
    return names;
}

// The command goes to sh as one argument with no other shell in between, so the quoting under test
// is read exactly once. The exit status comes back through code, the output as the result.
QString runSh(const QString &command, int *code)
{
    return SshdFixture::run(QStringLiteral("sh"), {QStringLiteral("-c"), command}, code);
}

// An archive written entry by entry with libarchive, including the kinds of
// entries a well-behaved tool would never write.
struct CraftedEntry {
    QByteArray name;
    enum Kind { file, folder, symlink, hardlink } kind = file;
    // For symlink and hardlink entries this becomes the target text as it stands. Nothing checks
    // that the target exists or where it points.
    QByteArray data; // file bytes, or the link target
};

// Writes the entries in list order, which matters when one entry builds on an earlier one, such as
// a link followed by a file below its name. The function returns void because QCOMPARE leaves the
// enclosing function with a plain return.
void writeCrafted(const QString &path, bool zip, const QList<CraftedEntry> &entries)
{
    ::archive *a = archive_write_new();
    if (zip) {
        archive_write_set_format_zip(a);
    } else {
        // Tar does not compress by itself, so gzip is added as an outer filter; zip packs its
        // members itself and gets none. Format and filter have to be chosen before the archive is
        // opened.
        archive_write_set_format_pax_restricted(a);
        archive_write_add_filter_gzip(a);
    }
    QCOMPARE(archive_write_open_filename(a, QFile::encodeName(path).constData()), ARCHIVE_OK);
    for (const CraftedEntry &c : entries) {
        archive_entry *e = archive_entry_new();
        archive_entry_set_pathname(e, c.name.constData());
        // Folder entries get 0644 as well, so they are stored without a search bit.
        archive_entry_set_perm(e, 0644);
        switch (c.kind) {
        case CraftedEntry::file:
            archive_entry_set_filetype(e, AE_IFREG);
            // The size is part of the header and must be known before it is written; the data that
            // follows is counted against it.
            archive_entry_set_size(e, c.data.size());
            break;
        case CraftedEntry::folder: archive_entry_set_filetype(e, AE_IFDIR); break;
        case CraftedEntry::symlink:
            archive_entry_set_filetype(e, AE_IFLNK);
            archive_entry_set_symlink(e, c.data.constData());
            break;
        case CraftedEntry::hardlink:
            archive_entry_set_filetype(e, AE_IFREG);
            archive_entry_set_hardlink(e, c.data.constData());
            // A hard link entry is a regular file that carries a target and no bytes of its own,
            // so its size is 0 and no body follows.
            archive_entry_set_size(e, 0);
            break;
        }
        QCOMPARE(archive_write_header(a, e), ARCHIVE_OK);
        // The body comes after its header. The check on the kind matters because a link's data
        // holds its target, which must not be written as file content.
        if (c.kind == CraftedEntry::file && !c.data.isEmpty())
            archive_write_data(a, c.data.constData(), size_t(c.data.size()));
        archive_entry_free(e);
    }
    // Closing flushes what is pending and writes the end of the archive, for zip its central
    // directory, without which a reader could not list the members.
    archive_write_close(a);
    archive_write_free(a);
}

} // namespace

// One server and one temporary folder serve the whole run. The server works on the same file
// system as the test, so files are written directly, packed or unpacked through ssh, and then
// checked directly. Slots ending in "_data" supply the rows for the slot of the same name without
// that ending.
class TestArchiveOps : public QObject {
    Q_OBJECT

private:
    SshdFixture m_sshd;
    // Shared by several tests, so each of them works in a subfolder of its own name. "empty-bin"
    // in here is never created: it is put on the search path where no program is to be found.
    QTemporaryDir m_tmp;

    // Returns the exit status of the remote command. The output can also hold the ssh client's own
    // notes, so callers search it for a marker or look at its last line instead of comparing it
    // whole.
    int remote(const QString &command, QString *output)
    {
        return m_sshd.runSshClient(KeyKind::ed25519, command, output);
    }

private Q_SLOTS:
    // Runs once before the tests. If a check fails here, Qt Test runs none of them, so they can
    // take a running server and a valid folder for granted.
    void initTestCase()
    {
        QVERIFY2(m_sshd.start(), qPrintable(m_sshd.error()));
        QVERIFY(m_tmp.isValid());
    }

    // Q(x) inside single quotes gives x back, whatever x holds.
    void shellQuoting_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("quote") << QStringLiteral("it's.txt");
        QTest::newRow("only quotes") << QStringLiteral("''");
        QTest::newRow("space and dash") << QStringLiteral("-rf a b");
        // Had the shell expanded one of these, the printed text would differ from the value.
        // Inside single quotes they are all plain characters.
        QTest::newRow("substitutions") << QStringLiteral("$(touch /tmp/pwn) `id` $HOME \\ \"x\" ; &");
        QTest::newRow("newline") << QStringLiteral("a\nb");
    }
    void shellQuoting()
    {
        QFETCH(QString, value);
        int code = -1;
        // shellEscape does not add the surrounding quotes; the caller does. The "%s" format prints
        // the argument without a trailing newline, so the output can be compared exactly, and a
        // value starting with "-" is not read as an option because it comes after the format.
        const QString out = runSh(QStringLiteral("printf '%s' '") + archive::shellEscape(value) + QLatin1Char('\''), &code);
        QCOMPARE(code, 0);
        QCOMPARE(out, value);
        // A quote cannot be escaped within single quotes, so it becomes four characters: close the
        // quoting, a backslash and a quote, open it again. In 'it'\''s.txt' the shell joins "it",
        // "'" and "s.txt" into one word.
        QCOMPARE(archive::shellEscape(QStringLiteral("it's.txt")), QStringLiteral("it'\\''s.txt"));
    }

    // The extraction command says it extracted only when it did: a folder
    // that cannot be made (here under a plain file, which stops root too) or
    // an archive the tool cannot read ends without the marker.
    void extractCommandReportsOnlySuccess_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("destinationIsAFile");
        QTest::addColumn<bool>("damaged");
        // The expected outcome, true just in the rows where the destination is a folder and the
        // archive is intact.
        QTest::addColumn<bool>("extracted");
        QTest::newRow("zip") << "zip" << false << false << true;
        QTest::newRow("tar.gz") << "tar.gz" << false << false << true;
        QTest::newRow("zip, folder cannot be made") << "zip" << true << false << false;
        QTest::newRow("tar.gz, folder cannot be made") << "tar.gz" << true << false << false;
        QTest::newRow("zip, damaged archive") << "zip" << false << true << false;
        QTest::newRow("tar.gz, damaged archive") << "tar.gz" << false << true << false;
    }
    void extractCommandReportsOnlySuccess()
    {
        QFETCH(QString, kind);
        QFETCH(bool, destinationIsAFile);
        QFETCH(bool, damaged);
        QFETCH(bool, extracted);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString archivePath = dir.filePath(QStringLiteral("pack.") + kind);
        if (damaged) {
            // The text starts like a zip file's first header but has nothing usable behind it. The
            // same bytes serve the tar.gz row, where they are not gzip data either.
            test::writeFile(archivePath, QByteArray("PK\x03\x04 not really a zip archive"));
        } else {
            writeCrafted(archivePath, kind == QStringLiteral("zip"), {{QByteArray("inner.txt"), CraftedEntry::file, QByteArray("inside")}});
        }
        QString destination = dir.path();
        if (destinationIsAFile) {
            // The command will try to make "plain-file/pack", which fails because a plain file
            // cannot have children, so the extraction tool is not started.
            destination = dir.filePath(QStringLiteral("plain-file"));
            test::writeFile(destination, QByteArray("x"));
        }
        int code = -1;
        // The target folder is named after the archive: "pack.zip" and "pack.tar.gz" both give
        // "pack" under the destination. The stamp stays unused because no "pack" exists yet.
        const QString out =
            runSh(archive::remoteExtractCommand(archivePath, destination, QStringLiteral("20260101_120000")), &code);
        QCOMPARE(out.contains(QStringLiteral("SFTP_TREVANT_EXTRACT_OK")), extracted);
        // Marker and exit status must agree, so a caller gets the same answer from either one.
        QCOMPARE(code == 0, extracted);
        // A damaged archive is named as such, in a line (its tool's own words are hidden).
        if (damaged) {
            const QString said = kind == QStringLiteral("zip")
                ? QStringLiteral("unzip: the archive is damaged or not a zip file")
                : QStringLiteral("tar: the archive is damaged or not a tar archive, or the folder cannot be written");
            // (The output is merged here: unzip names the archive on stdout first.)
            QVERIFY2(out.trimmed().endsWith(QLatin1Char('\n') + said) || out.trimmed() == said, qPrintable(out));
        }
        // The archive's own name becomes a folder around its members, hence "pack/inner.txt".
        if (extracted) QVERIFY(QFile::exists(dir.filePath(QStringLiteral("pack/inner.txt"))));
        // A failed extraction leaves no empty folder behind.
        else QVERIFY(!QFileInfo(dir.filePath(QStringLiteral("pack"))).isDir());
    }

    // The one set of path helpers every layer uses, local and remote.
    void pathHelpers_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QString>("base");
        QTest::newRow("nested") << "/p/docs" << "/p" << "docs";
        QTest::newRow("top") << "/docs" << "/" << "docs";
        // A path without "/" has the current folder as its parent, not an empty string.
        QTest::newRow("relative") << "docs" << "." << "docs";
        QTest::newRow("root") << "/" << "/" << "";
        // These helpers cut at the last "/" and do not strip a trailing one, so the base name
        // comes out empty. planZip treats a trailing slash differently: "/p/docs/" gives it the
        // name "docs", as commandTexts checks.
        QTest::newRow("trailing slash") << "/p/docs/" << "/p/docs" << "";
    }
    void pathHelpers()
    {
        QFETCH(QString, path);
        QFETCH(QString, parent);
        QFETCH(QString, base);
        QCOMPARE(paths::parentFolder(path), parent);
        QCOMPARE(paths::baseName(path), base);
    }
    void pathJoinAndSingleComponent()
    {
        // Joining a folder and a name never doubles or drops the "/".
        QCOMPARE(paths::join(QStringLiteral("/"), QStringLiteral("x")), QStringLiteral("/x"));
        QCOMPARE(paths::join(QStringLiteral("/a/"), QStringLiteral("x")), QStringLiteral("/a/x"));
        QCOMPARE(paths::join(QStringLiteral("/a"), QStringLiteral("x")), QStringLiteral("/a/x"));
        // An empty folder adds no "/", which would turn a relative name into one at the root.
        QCOMPARE(paths::join(QString(), QStringLiteral("x")), QStringLiteral("x"));
        // One entry of a folder: never a way out of it or back to it.
        for (const char *bad : {"", ".", "..", "a/b", "/", "../x"})
            QVERIFY2(!paths::isSingleComponent(QString::fromUtf8(bad)), bad);
        // Three dots are an ordinary file name, unlike one or two. A leading "-" is accepted too;
        // it is the command text that has to keep a tool from reading it as an option.
        for (const char *good : {"a", "...", ".hidden", "a b", "-x"})
            QVERIFY2(paths::isSingleComponent(QString::fromUtf8(good)), good);
    }

    // The exact command texts, and the plans they come from.
    void commandTexts()
    {
        // A single entry gives its own name to the archive, with the trailing slash dropped, and
        // the number goes unused.
        const auto one = archive::planZip({QStringLiteral("/p/docs/")}, 1700000000123);
        QCOMPARE(one.folder, QStringLiteral("/p"));
        QCOMPARE(one.archiveName, QStringLiteral("docs.zip"));
        // The loop looks for a free name: "docs.zip", then "docs (1).zip" and so on. The -L test
        // is needed because -e follows links and reports a dangling one as absent. Since the
        // chosen name was free, a file found there after a failing zip was made by this very run,
        // which is why -f may stand in for zip's success.
        QCOMPARE(archive::remoteZipCommand(one),
                 QStringLiteral("cd '/p' && N='docs' && A=\"$N.zip\" && I=0 && while [ -e \"$A\" ] || [ -L \"$A\" ]; do "
                                "I=$((I+1)); A=\"$N ($I).zip\"; done && (zip -r \"$A\" 'docs' || [ -f \"$A\" ]) && echo "
                                "'SFTP_TREVANT_ZIP_OK'"));

        // Several entries take the number into the archive name. The three paths cover a quote, a
        // leading "-" and the root, whose base name is empty.
        const auto many = archive::planZip({QStringLiteral("/srv/it's"), QStringLiteral("/srv/-x"), QStringLiteral("/")}, 42);
        QCOMPARE(many.archiveName, QStringLiteral("archive_42.zip"));
        QCOMPARE(many.baseNames, (QStringList{QStringLiteral("it's"), QStringLiteral("-x"), QString()}));
        // "-x" is passed as './-x' so that zip does not take it for an option, while the quote in
        // "it's" is closed and reopened. The plan itself keeps the plain names, as checked above.
        QCOMPARE(archive::remoteZipCommand(many),
                 QStringLiteral("cd '/srv' && N='archive_42' && A=\"$N.zip\" && I=0 && while [ -e \"$A\" ] || [ -L \"$A\" ]; "
                                "do I=$((I+1)); A=\"$N ($I).zip\"; done && (zip -r \"$A\" 'it'\\''s' './-x' '' || [ -f \"$A\" ]) "
                                "&& echo 'SFTP_TREVANT_ZIP_OK'"));
        // A lone "/" has no base name to offer, so the numbered name is used as it is for several
        // entries.
        QCOMPARE(archive::planZip({QStringLiteral("/")}, 7).archiveName, QStringLiteral("archive_7.zip"));
        QCOMPARE(archive::planZip({QStringLiteral("/-a")}, 7).archiveName, QStringLiteral("-a.zip"));

        // The suffix is matched without regard to case, so "A.TAR.GZ" gives "A". A tar status of 1
        // still counts as success. With status 2 the message is printed, (exit 2) carries the
        // status out of the braces, and the last branch saves it before rmdir can overwrite it,
        // then exits with 2. rmdir removes just an empty folder, so partly extracted files stay.
        QCOMPARE(archive::remoteExtractCommand(QStringLiteral("/srv/A.TAR.GZ"), QStringLiteral("/srv"), QStringLiteral("20260101_120000")),
                 QStringLiteral("DEST='/srv'; BASE='A'; TS='20260101_120000'; TDIR=\"$DEST/$BASE\"; if [ -e \"$TDIR\" ]; then "
                                "TDIR=\"${TDIR}_$TS\"; fi; mkdir -p \"$TDIR\" && { tar -xf '/srv/A.TAR.GZ' -C \"$TDIR\" "
                                "--no-same-permissions --no-same-owner 2>/dev/null || { S=$?; [ $S -le 1 ] || { echo 'tar: the "
                                "archive is damaged or not a tar archive, or the folder cannot be written' >&2; (exit $S); }; }; } "
                                "&& echo 'SFTP_TREVANT_EXTRACT_OK' "
                                "|| { S=$?; rmdir \"$TDIR\" 2>/dev/null; exit $S; }"));
        QCOMPARE(archive::archiveBase(QStringLiteral("/a/x.tgz")), QStringLiteral("x"));
        QCOMPARE(archive::archiveBase(QStringLiteral("/a/x.zip")), QStringLiteral("x"));
        // A bare .gz loses one suffix, so the ".y" remains part of the name.
        QCOMPARE(archive::archiveBase(QStringLiteral("/a/x.y.gz")), QStringLiteral("x.y"));

        try {
            // The refusal comes as an exception while the text is being built, so no command
            // exists that could be run by mistake.
            archive::remoteExtractCommand(QStringLiteral("/srv/a.rar"), QStringLiteral("/srv"), QStringLiteral("x"));
            QFAIL("a .rar archive must be refused");
        } catch (const std::exception &e) {
            QCOMPARE(errorText(e), QStringLiteral("Unsupported archive format: .rar"));
        }
    }

    // Names with a quote, a space and a leading "-" go through zip and unzip
    // on the server with their exact names, as one folder and as several
    // entries; a second extraction lands in the "_" + stamp folder.
    void remoteZipAndExtractRoundTrip()
    {
        // The space here and the quote in the next folder's name make the "cd" of the zip command
        // and the paths of the extraction depend on correct quoting too.
        const QString root = m_tmp.filePath(QStringLiteral("remote round"));
        const QString src = root + QStringLiteral("/it's src");
        writeFile(src + QStringLiteral("/-dir/it's a file.txt"), "quoted");
        writeFile(src + QStringLiteral("/-dir/sub/x y"), "spaced");
        writeFile(src + QStringLiteral("/-f"), "dash");
        writeFile(src + QStringLiteral("/plain.txt"), "plain");

        // One folder.
        QString out;
        // The trailing slash is dropped, so the archive is "-dir.zip" and lands beside the folder,
        // in src, not inside it.
        const auto one = archive::planZip({src + QStringLiteral("/-dir/")}, 1);
        QCOMPARE(remote(archive::remoteZipCommand(one), &out), 0);
        QVERIFY2(out.contains(QStringLiteral("SFTP_TREVANT_ZIP_OK")), qPrintable(out));
        QCOMPARE(zipNames(src + QStringLiteral("/-dir.zip")),
                 (QStringList{QStringLiteral("-dir/"), QStringLiteral("-dir/it's a file.txt"), QStringLiteral("-dir/sub/"),
                              QStringLiteral("-dir/sub/x y")}));

        // Several entries.
        const auto many = archive::planZip({src + QStringLiteral("/-f"), src + QStringLiteral("/-dir"),
                                            src + QStringLiteral("/plain.txt")}, 1234567);
        QCOMPARE(many.archiveName, QStringLiteral("archive_1234567.zip"));
        QCOMPARE(remote(archive::remoteZipCommand(many), &out), 0);
        const QString zip = src + QStringLiteral("/archive_1234567.zip");
        QCOMPARE(zipNames(zip),
                 (QStringList{QStringLiteral("-dir/"), QStringLiteral("-dir/it's a file.txt"), QStringLiteral("-dir/sub/"),
                              QStringLiteral("-dir/sub/x y"), QStringLiteral("-f"), QStringLiteral("plain.txt")}));

        // Extract twice into a destination with a quote in its name.
        const QString dest = root + QStringLiteral("/-it's dest");
        QDir().mkpath(dest);
        // The same text is run twice on purpose. The choice between the plain and the stamped
        // folder is made by the shell on the server at run time, not when the command is built.
        const QString cmd = archive::remoteExtractCommand(zip, dest, QStringLiteral("20261217_101010"));
        QCOMPARE(remote(cmd, &out), 0);
        QVERIFY2(out.contains(QStringLiteral("SFTP_TREVANT_EXTRACT_OK")), qPrintable(out));
        const QStringList expected{QStringLiteral("-dir/"), QStringLiteral("-dir/it's a file.txt"), QStringLiteral("-dir/sub/"),
                                   QStringLiteral("-dir/sub/x y"), QStringLiteral("-f"), QStringLiteral("plain.txt")};
        QCOMPARE(treeWithLinks(dest + QStringLiteral("/archive_1234567")), expected);
        QCOMPARE(readFile(dest + QStringLiteral("/archive_1234567/-dir/it's a file.txt")), QByteArray("quoted"));
        // "archive_1234567" exists from the first run, so this one goes to the folder with
        // "_20261217_101010" added.
        QCOMPARE(remote(cmd, &out), 0);
        QCOMPARE(treeWithLinks(dest + QStringLiteral("/archive_1234567_20261217_101010")), expected);

        // A tar.gz of the same tree, extracted by tar on the server.
        int code = -1;
        // "./-dir" keeps tar from reading the name as an option. The members are then stored with
        // a leading "./", which disappears on extraction, so the tree below looks like the one
        // from the zip.
        SshdFixture::run(QStringLiteral("tar"), {QStringLiteral("-czf"), root + QStringLiteral("/t's.tar.gz"),
                                                 QStringLiteral("-C"), src, QStringLiteral("./-dir"), QStringLiteral("plain.txt")}, &code);
        QCOMPARE(code, 0);
        QCOMPARE(remote(archive::remoteExtractCommand(root + QStringLiteral("/t's.tar.gz"), dest, QStringLiteral("s")), &out), 0);
        QCOMPARE(treeWithLinks(dest + QStringLiteral("/t's")),
                 (QStringList{QStringLiteral("-dir/"), QStringLiteral("-dir/it's a file.txt"), QStringLiteral("-dir/sub/"),
                              QStringLiteral("-dir/sub/x y"), QStringLiteral("plain.txt")}));

        // Wildcard characters in the archive's name are taken literally:
        // "rep[1].zip" extracts itself, not "rep1.zip" beside it.
        const QString wild = root + QStringLiteral("/wild");
        writeFile(wild + QStringLiteral("/a.txt"), "a");
        writeFile(wild + QStringLiteral("/b.txt"), "b");
        // Each archive with a wildcard in its name holds a.txt, and the neighbour that its name
        // would match as a pattern holds b.txt. Finding b.txt would show that the wrong archive
        // was opened. The -j option drops the folders, so the member lies at the top.
        for (const auto &[archiveName, member] : {std::pair{"rep[1].zip", "a.txt"}, std::pair{"rep1.zip", "b.txt"},
                                                  std::pair{"x*y.zip", "a.txt"}, std::pair{"xzy.zip", "b.txt"},
                                                  std::pair{"q?.zip", "a.txt"}, std::pair{"qq.zip", "b.txt"}}) {
            SshdFixture::run(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-j"),
                                                     wild + QLatin1Char('/') + QLatin1String(archiveName),
                                                     wild + QLatin1Char('/') + QLatin1String(member)},
                             &code);
            QCOMPARE(code, 0);
        }
        for (const char *name : {"rep[1]", "x*y", "q?"}) {
            const QString archivePath = wild + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".zip");
            QCOMPARE(remote(archive::remoteExtractCommand(archivePath, wild, QStringLiteral("w")), &out), 0);
            QCOMPARE(treeWithLinks(wild + QLatin1Char('/') + QLatin1String(name)), QStringList{QStringLiteral("a.txt")});
        }

        // zip's failure is forgiven when the archive exists; not otherwise.
        const auto partial = archive::planZip({src + QStringLiteral("/plain.txt"), src + QStringLiteral("/missing")}, 9);
        // One of the two entries exists, so an archive is written and the command ends with 0
        // whatever zip thinks of the missing one.
        QCOMPARE(remote(archive::remoteZipCommand(partial), &out), 0);
        QCOMPARE(zipNames(src + QStringLiteral("/archive_9.zip")), QStringList{QStringLiteral("plain.txt")});
        const auto none = archive::planZip({src + QStringLiteral("/missing")}, 9);
        // With nothing to pack no file appears under the chosen name, so the -f test fails as well
        // and the status is not 0.
        QVERIFY(remote(archive::remoteZipCommand(none), &out) != 0);
        QVERIFY(!QFile::exists(src + QStringLiteral("/missing.zip")));
    }

    // A server without zip, unzip or tar (here: a search path without them)
    // says which program is missing, and nothing is made; with the program
    // the check lets the command run.
    void missingRemoteToolIsNamed()
    {
        const QString root = m_tmp.filePath(QStringLiteral("no tools"));
        writeFile(root + QStringLiteral("/docs/a.txt"), "a");
        const QString zipCommand = archive::remoteZipCommand(archive::planZip({root + QStringLiteral("/docs")}, 1));
        const QString unzipCommand = archive::remoteExtractCommand(root + QStringLiteral("/docs.zip"), root + QStringLiteral("/out"), QStringLiteral("s"));
        const QString tarCommand = archive::remoteExtractCommand(root + QStringLiteral("/docs.tar.gz"), root + QStringLiteral("/out"), QStringLiteral("s"));
        // The tool follows from the archive's suffix, again without regard to case; the file need
        // not exist.
        QCOMPARE(archive::extractTool(root + QStringLiteral("/a.ZIP")), QStringLiteral("unzip"));
        QCOMPARE(archive::extractTool(root + QStringLiteral("/a.tgz")), QStringLiteral("tar"));
        QString out;
        for (const auto &[tool, command] : {std::pair{QStringLiteral("zip"), zipCommand},
                                            std::pair{QStringLiteral("unzip"), unzipCommand},
                                            std::pair{QStringLiteral("tar"), tarCommand}}) {
            const QString guarded = archive::requiringTool(tool, command);
            // The assignment takes effect in the remote shell before the guarded command, so the
            // lookup fails there. 127 is the status shells use for a command that was not found.
            QCOMPARE(remote(QStringLiteral("PATH=/nonexistent; ") + guarded, &out), 127);
            // (after the ssh client's own notes)
            QCOMPARE(out.trimmed().split(QLatin1Char('\n')).last().trimmed(),
                     tool + QStringLiteral(" is not installed on the server"));
        }
        // The check has to come before the command's other steps; otherwise the extraction's mkdir
        // -p would already have made "out".
        QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("docs")});
        // This run makes the docs.zip that the unzip command below reads, so the two must stay in
        // this order.
        QCOMPARE(remote(archive::requiringTool(QStringLiteral("zip"), zipCommand), &out), 0);
        QVERIFY2(out.contains(QStringLiteral("SFTP_TREVANT_ZIP_OK")), qPrintable(out));
        QCOMPARE(remote(archive::requiringTool(QStringLiteral("unzip"), unzipCommand), &out), 0);
        // The first "docs" is the folder named after the archive, the second is the zipped folder
        // itself.
        QCOMPARE(readFile(root + QStringLiteral("/out/docs/docs/a.txt")), QByteArray("a"));
    }

    // Zipping folder "photos" beside an unrelated photos.zip makes
    // "photos (1).zip", then "photos (2).zip", and leaves photos.zip as it
    // was: on a server, and locally through zip and through the codec. A
    // compression that fails is not taken for a success because an archive
    // of that name was there.
    void archivesGetAFreeName_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("on a server") << "remote";
        QTest::newRow("zip program") << "program";
        QTest::newRow("libarchive") << "codec";
    }
    void archivesGetAFreeName()
    {
        QFETCH(QString, how);
        const QString p = m_tmp.filePath(QStringLiteral("free-") + how);
        writeFile(p + QStringLiteral("/photos/one.jpg"), "one");
        writeFile(p + QStringLiteral("/photos/raw/two.raw"), "two");
        writeFile(p + QStringLiteral("/other.txt"), "someone else's");
        int code = -1;
        SshdFixture::run(QStringLiteral("zip"), {QStringLiteral("-qj"), p + QStringLiteral("/photos.zip"), p + QStringLiteral("/other.txt")},
                         &code);
        QCOMPARE(code, 0);
        // Kept as bytes, so that the later checks notice a member added to the archive as well as
        // a replacement.
        const QByteArray unrelated = readFile(p + QStringLiteral("/photos.zip"));

        const QByteArray savedPath = qgetenv("PATH");
        // With no zip program on the search path, zipLocal has to use the codec.
        if (how == QLatin1String("codec")) qputenv("PATH", QFile::encodeName(m_tmp.filePath(QStringLiteral("empty-bin"))));
        // Covers the early returns of a failing QVERIFY, which would otherwise leave the changed
        // search path to the tests that follow.
        const auto restore = qScopeGuard([&] { qputenv("PATH", savedPath); });
        // Turns the two ways of reporting into one bool: the remote command answers with status
        // and marker, zipLocal with an exception. planZip stands outside the try, so an error from
        // it would not pass for a failed compression.
        auto compress = [&](const QStringList &items) -> bool {
            const auto plan = archive::planZip(items, 3);
            if (how == QLatin1String("remote")) {
                QString out;
                return remote(archive::remoteZipCommand(plan), &out) == 0 && out.contains(QStringLiteral("SFTP_TREVANT_ZIP_OK"));
            }
            try {
                run(archive::zipLocal(plan));
                return true;
            } catch (const std::exception &) {
                return false;
            }
        };
        // Both spellings give the plan the name "photos". The first call finds photos.zip taken
        // and uses "(1)", the second finds that taken too and uses "(2)".
        QVERIFY(compress({p + QStringLiteral("/photos")}));
        QVERIFY(compress({p + QStringLiteral("/photos/")}));
        // Put back before the checks, not just by the guard at the end, because zipNames needs to
        // find unzip.
        qputenv("PATH", savedPath);

        const QStringList photos{QStringLiteral("photos/"), QStringLiteral("photos/one.jpg"), QStringLiteral("photos/raw/"),
                                 QStringLiteral("photos/raw/two.raw")};
        QCOMPARE(readFile(p + QStringLiteral("/photos.zip")), unrelated);
        QCOMPARE(zipNames(p + QStringLiteral("/photos (1).zip")), photos);
        QCOMPARE(zipNames(p + QStringLiteral("/photos (2).zip")), photos);

        // A folder that went away before its compression: a failure, even
        // though archives of its name are there.
        if (how != QLatin1String("codec")) {
            QVERIFY(QDir(p + QStringLiteral("/photos")).removeRecursively());
            QVERIFY(!compress({p + QStringLiteral("/photos")}));
            // "(3)" is the next free name, the one a wrongly reported success would have left
            // behind.
            QVERIFY(!QFile::exists(p + QStringLiteral("/photos (3).zip")));
            QCOMPARE(readFile(p + QStringLiteral("/photos.zip")), unrelated);
        }
    }

    // Local zip through the zip program and through the codec (no zip on the
    // search path): the same entry names, the base names kept plain.
    void localZip_data()
    {
        QTest::addColumn<bool>("withProgram");
        QTest::newRow("zip program") << true;
        QTest::newRow("libarchive") << false;
    }
    void localZip()
    {
        QFETCH(bool, withProgram);
        const QString p = m_tmp.filePath(withProgram ? QStringLiteral("lz-prog") : QStringLiteral("lz-codec"));
        writeFile(p + QStringLiteral("/docs/a.txt"), "A");
        // Its full length is checked after unpacking, so a codec that stored just part of a longer
        // file would be noticed.
        writeFile(p + QStringLiteral("/docs/sub/it's b.txt"), QByteArray(300000, 'b'));
        writeFile(p + QStringLiteral("/-x.txt"), "X");
        QVERIFY(QFile::link(p + QStringLiteral("/docs/a.txt"), p + QStringLiteral("/docs/link.txt")));

        const QByteArray savedPath = qgetenv("PATH");
        if (!withProgram) qputenv("PATH", QFile::encodeName(m_tmp.filePath(QStringLiteral("empty-bin"))));
        // The same arrangement as in archivesGetAFreeName: the guard serves early returns, and the
        // explicit restore below lets the checks find unzip.
        const auto restore = qScopeGuard([&] { qputenv("PATH", savedPath); });

        // docs.zip is made beside the folder, not in it, so the second archive does not contain
        // the first.
        run(archive::zipLocal(archive::planZip({p + QStringLiteral("/docs/")}, 5)));
        run(archive::zipLocal(archive::planZip({p + QStringLiteral("/-x.txt"), p + QStringLiteral("/docs")}, 77)));
        qputenv("PATH", savedPath);

        const QStringList docs{QStringLiteral("docs/"), QStringLiteral("docs/a.txt"), QStringLiteral("docs/link.txt"),
                               QStringLiteral("docs/sub/"), QStringLiteral("docs/sub/it's b.txt")};
        QCOMPARE(zipNames(p + QStringLiteral("/docs.zip")), docs);
        // "-" sorts before "d", so the single file comes ahead of the folder's names. The entry is
        // "-x.txt", without a "./" that may have been needed on a command line.
        QCOMPARE(zipNames(p + QStringLiteral("/archive_77.zip")), QStringList{QStringLiteral("-x.txt")} + docs);
        int code = -1;
        const QString big = SshdFixture::run(QStringLiteral("unzip"), {QStringLiteral("-p"), p + QStringLiteral("/archive_77.zip"),
                                                                      QStringLiteral("docs/sub/it's b.txt")}, &code);
        QCOMPARE(code, 0);
        // The content is plain ASCII, so characters in the string and bytes in the file are the
        // same number.
        QCOMPARE(big.size(), 300000);
        // The link was followed: its content is the target's.
        QCOMPARE(SshdFixture::run(QStringLiteral("unzip"), {QStringLiteral("-p"), p + QStringLiteral("/docs.zip"),
                                                           QStringLiteral("docs/link.txt")}), QStringLiteral("A"));
    }

    void localZipFailure()
    {
        const QByteArray savedPath = qgetenv("PATH");
        qputenv("PATH", "/nonexistent");
        try {
            run(archive::zipLocal(archive::planZip({m_tmp.filePath(QStringLiteral("nothing-here"))}, 1)));
            // Restored by hand before the macro, since QFAIL returns from the function; the catch
            // block does the same before its own check.
            qputenv("PATH", savedPath);
            QFAIL("zipping a missing path must fail");
        } catch (const platform::PlatformError &e) {
            qputenv("PATH", savedPath);
            // The message has to name the path that could not be zipped, so that the user can tell
            // which one it was.
            QVERIFY2(e.message().contains(QStringLiteral("nothing-here")), qPrintable(e.message()));
        }
        QVERIFY(!QFile::exists(m_tmp.filePath(QStringLiteral("nothing-here.zip"))));
    }

    // Hostile archives: every file lands inside the target, links are never
    // made, and writing through a link entry is impossible.
    void localExtractStaysInside_data()
    {
        QTest::addColumn<bool>("zip");
        QTest::newRow("zip") << true;
        QTest::newRow("tar.gz") << false;
    }
    void localExtractStaysInside()
    {
        QFETCH(bool, zip);
        const QString root = m_tmp.filePath(zip ? QStringLiteral("hx-zip") : QStringLiteral("hx-tgz"));
        // Target of the symlink entry "link". If extraction made that link and then wrote
        // "link/pwn", the file would turn up in here.
        const QString outside = root + QStringLiteral("/outside");
        QDir().mkpath(outside);
        // Target of the hard link entry. It lies beside the destination and has to keep its
        // content.
        writeFile(root + QStringLiteral("/secret"), "keep");
        const QString archivePath = root + (zip ? QStringLiteral("/evil.zip") : QStringLiteral("/evil.tar.gz"));
        // The order matters: "link" comes before "link/pwn", so a link that was really made would
        // be in place when the file below it is written. "..", with its only piece dropped, leaves
        // no name at all, while "empty/" is harmless and must still appear.
        QList<CraftedEntry> entries{{"../../etc/x", CraftedEntry::file, "x"},
                      {"/abs/y", CraftedEntry::file, "y"},
                      {"c:\\w\\z", CraftedEntry::file, "z"},
                      {"./ok/../fine.txt", CraftedEntry::file, "fine"},
                                    {"link", CraftedEntry::symlink, outside.toUtf8()},
                      {"link/pwn", CraftedEntry::file, "pwn"},
                      {"up", CraftedEntry::symlink, "../.."},
                      {"..", CraftedEntry::folder, {}},
                      {"empty/", CraftedEntry::folder, {}}};
        // ZIP has no hard links; TAR does.
        if (!zip) entries.append({"hard", CraftedEntry::hardlink, (root + QStringLiteral("/secret")).toUtf8()});
        writeCrafted(archivePath, zip, entries);
        const QString dest = root + QStringLiteral("/dest");
        const auto report = run(archive::extractLocal(archivePath, dest, QStringLiteral("stamp")));
        QCOMPARE(report.targetFolder, dest + QStringLiteral("/evil"));
        // ".." pieces are dropped, not resolved: "./ok/../fine.txt" is "ok/fine.txt".
        const QStringList expected{QStringLiteral("abs/"), QStringLiteral("abs/y"), QStringLiteral("c/"), QStringLiteral("c/w/"),
                                   QStringLiteral("c/w/z"), QStringLiteral("empty/"), QStringLiteral("etc/"), QStringLiteral("etc/x"),
                                   QStringLiteral("link/"), QStringLiteral("link/pwn"), QStringLiteral("ok/"), QStringLiteral("ok/fine.txt")};
        // Leading ".." pieces and the root "/" are gone. In "c:\w\z" the backslashes count as
        // separators and the colon is dropped, giving "c/w/z". As the symlink entry is passed
        // over, "link" is an ordinary folder made for "pwn".
        QCOMPARE(treeWithLinks(report.targetFolder), expected);
        QCOMPARE(readFile(report.targetFolder + QStringLiteral("/c/w/z")), QByteArray("z"));
        QCOMPARE(treeWithLinks(outside), QStringList{});
        QCOMPARE(readFile(root + QStringLiteral("/secret")), QByteArray("keep"));
        // "link", "up" and ".." are the entries without a place of their own in the tree, which
        // makes three. The tar.gz has the hard link besides, so the check is a lower bound.
        QVERIFY(report.skipped >= 3);

        // The name is taken now: the next extraction goes to "_" + stamp.
        const auto again = run(archive::extractLocal(archivePath, dest, QStringLiteral("stamp")));
        QCOMPARE(again.targetFolder, dest + QStringLiteral("/evil_stamp"));
        QCOMPARE(treeWithLinks(again.targetFolder), expected);
    }

    void localExtractErrors()
    {
        const QString root = m_tmp.filePath(QStringLiteral("bad"));
        writeFile(root + QStringLiteral("/broken.zip"), QByteArray("PK\x03\x04 this is not really a zip"));
        writeFile(root + QStringLiteral("/broken.tgz"), QByteArray(100, 'z'));
        // Two unreadable archives and one that does not exist: the error must name the archive in
        // each case, whether opening or reading went wrong.
        for (const QString &name : {QStringLiteral("broken.zip"), QStringLiteral("broken.tgz"), QStringLiteral("missing.tar")}) {
            try {
                run(archive::extractLocal(root + QLatin1Char('/') + name, root + QStringLiteral("/out"), QStringLiteral("s")));
                QFAIL(qPrintable(name + QStringLiteral(" must fail")));
            } catch (const platform::PlatformError &e) {
                QVERIFY2(e.message().contains(name), qPrintable(e.message()));
            }
        }
        // A failed extraction must leave the source archive as it was.
        QCOMPARE(readFile(root + QStringLiteral("/broken.tgz")), QByteArray(100, 'z'));
        // No empty folder is left behind for the archives that failed.
        QCOMPARE(QDir(root + QStringLiteral("/out")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    // A rename never replaces; delete removes links themselves; folders are
    // made with their parents.
    void localFileSystem()
    {
        const QString root = m_tmp.filePath(QStringLiteral("fs"));
        writeFile(root + QStringLiteral("/a"), "A");
        writeFile(root + QStringLiteral("/b"), "B");
        writeFile(root + QStringLiteral("/dir/inner"), "I");
        try {
            // The target is a plain file here and a folder in the second attempt below; both must
            // be refused with source and target unchanged, which a plain POSIX rename would not
            // ensure for the file.
            localfs::renameNoReplace(root + QStringLiteral("/a"), root + QStringLiteral("/b"));
            QFAIL("rename onto an existing file must fail");
        } catch (const platform::PlatformError &e) {
            QVERIFY2(e.message().endsWith(QStringLiteral("File exists")), qPrintable(e.message()));
        }
        QVERIFY_THROWS_EXCEPTION(platform::PlatformError,
                                 localfs::renameNoReplace(root + QStringLiteral("/a"), root + QStringLiteral("/dir")));
        QCOMPARE(readFile(root + QStringLiteral("/a")), QByteArray("A"));
        QCOMPARE(readFile(root + QStringLiteral("/b")), QByteArray("B"));
        localfs::renameNoReplace(root + QStringLiteral("/a"), root + QStringLiteral("/c"));
        QCOMPARE(readFile(root + QStringLiteral("/c")), QByteArray("A"));

        // A link to a folder goes, the folder stays.
        QVERIFY(QFile::link(root + QStringLiteral("/dir"), root + QStringLiteral("/dirlink")));
        run(localfs::removeLocal(root + QStringLiteral("/dirlink")));
        // Asks about the link itself. An existence check would follow it to the folder, which is
        // meant to stay.
        QVERIFY(!QFileInfo(root + QStringLiteral("/dirlink")).isSymLink());
        QCOMPARE(readFile(root + QStringLiteral("/dir/inner")), QByteArray("I"));
        // A folder with a link inside: the link's target survives.
        QVERIFY(QFile::link(root + QStringLiteral("/b"), root + QStringLiteral("/dir/to-b")));
        run(localfs::removeLocal(root + QStringLiteral("/dir")));
        QVERIFY(!QFileInfo::exists(root + QStringLiteral("/dir")));
        QCOMPARE(readFile(root + QStringLiteral("/b")), QByteArray("B"));
        // A path that is already gone is not an error: this call would end the test with an
        // exception if it were.
        run(localfs::removeLocal(root + QStringLiteral("/does-not-exist")));
        // The kernel does not allow files in /proc to be removed, not even by root, so this
        // failure does not depend on who runs the test.
        QVERIFY_THROWS_EXCEPTION(platform::PlatformError, run(localfs::removeLocal(QStringLiteral("/proc/version"))));

        localfs::makePath(root + QStringLiteral("/m/n/o"));
        // Repeating the call shows that an existing folder counts as success.
        localfs::makePath(root + QStringLiteral("/m/n/o"));
        QVERIFY(localfs::isDirectory(root + QStringLiteral("/m/n/o")));
        // "b" is a plain file, so no folder can be made below it, whatever the user's rights.
        QVERIFY_THROWS_EXCEPTION(platform::PlatformError, localfs::makePath(root + QStringLiteral("/b/x")));
    }
};

// Provides a QCoreApplication, so the coroutines have an event loop, without needing a display.
QTEST_GUILESS_MAIN(TestArchiveOps)
#include "tst_archive_ops.moc"
