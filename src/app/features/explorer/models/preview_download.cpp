#include "features/explorer/models/preview_download.h"

#include "core/localfs/local_fs.h"
#include "core/platform_access.h"
#include "platform/platform_error.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace olv {

namespace {

// Owns this run's folder; a child of the application object, so the folder
// goes when the application does (and at the quit signal, whichever is first).
class RunFolder : public QObject {
public:
    explicit RunFolder(QString path) : QObject(QCoreApplication::instance()), m_path(std::move(path))
    {
        setObjectName(QStringLiteral("olvPreviewRunFolder"));
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &RunFolder::removeNow);
    }
    ~RunFolder() override { removeNow(); }
    QString path() const { return m_path; }
    // Lets go of a folder that is gone or no longer ours, without touching it.
    void forget() { m_path.clear(); }
    void removeNow()
    {
        if (m_path.isEmpty()) return;
        try {
            localfs::removePath(m_path);
        } catch (...) {
        }
        m_path.clear();
    }

private:
    QString m_path;
};

QString temporaryRoot()
{
    if (auto *registry = platformRegistry())
        if (auto *folders = registry->folders()) {
            const QString dir = folders->temporaryDir();
            if (!dir.isEmpty()) return dir;
        }
    return QDir::tempPath();
}

QString makePrivateFolder(const QString &parent, const QString &prefix)
{
    QByteArray pattern = QFile::encodeName(QDir(parent).filePath(prefix + QStringLiteral("XXXXXX")));
    // mkdtemp makes the folder with mode 0700 and a name nobody could plant.
    if (!::mkdtemp(pattern.data()))
        throw platform::PlatformError(localfs::errnoText(QStringLiteral("create folder"), parent, errno));
    return QFile::decodeName(pattern);
}

// Still our own folder: a real folder (not a link), ours, closed to others.
// A folder removed meanwhile, or replaced by someone else, is not used again.
bool isPrivateFolder(const QString &path)
{
    if (path.isEmpty()) return false;
    struct stat st{};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 0077) == 0;
}

} // namespace

QString PreviewFile::runFolder()
{
    auto *app = QCoreApplication::instance();
    if (!app) throw platform::PlatformError(QStringLiteral("No application object"));
    auto *existing = app->findChild<RunFolder *>(QStringLiteral("olvPreviewRunFolder"), Qt::FindDirectChildrenOnly);
    if (existing && isPrivateFolder(existing->path())) return existing->path();
    if (existing) {
        existing->forget();
        delete existing;
    }
    auto *folder = new RunFolder(makePrivateFolder(temporaryRoot(), QStringLiteral("olvaran-preview-")));
    return folder->path();
}

PreviewFile::PreviewFile(const QString &entryName)
{
    const QString name = entryName.mid(entryName.lastIndexOf(QLatin1Char('/')) + 1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        throw platform::PlatformError(QStringLiteral("Invalid file name: \"%1\"").arg(entryName));
    m_folder = makePrivateFolder(runFolder(), QStringLiteral("p-"));
    m_path = QDir(m_folder).filePath(name);
    const QByteArray native = QFile::encodeName(m_path);
    m_fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        const int error = errno;
        ::rmdir(QFile::encodeName(m_folder).constData());
        throw platform::PlatformError(localfs::errnoText(QStringLiteral("create"), m_path, error));
    }
}

PreviewFile::~PreviewFile()
{
    if (!m_kept) discard();
}

void PreviewFile::write(const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(m_fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw platform::PlatformError(localfs::errnoText(QStringLiteral("write"), m_path, errno));
        }
        data += n;
        size -= n;
    }
}

void PreviewFile::finish()
{
    closeFd();
    m_kept = true;
}

void PreviewFile::discard()
{
    closeFd();
    if (m_folder.isEmpty()) return;
    ::unlink(QFile::encodeName(m_path).constData());
    ::rmdir(QFile::encodeName(m_folder).constData());
    m_folder.clear();
}

void PreviewFile::closeFd()
{
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

} // namespace olv
