/*
 * Answers requests for file choosing, application facts, folders and links with Qt's own dialogs
 * and services. The classes share no state and need no order of calls. The coroutines here await
 * nothing: a file dialog returns only once the user has closed it.
 */
#include "plugins/simple_plugins.h"

#include "platform/platform_error.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>

namespace olv::host {

QCoro::Task<std::optional<QString>> QtFileChooser::openFile(const QString &title,
                                                            const QStringList &allowedExtensions)
{
    QString filter;
    if (!allowedExtensions.isEmpty()) {
        QStringList patterns;
        // The extensions pem and ppk become one filter, "*.pem *.ppk". An empty list leaves the
        // filter empty, which shows all files.
        for (const auto &ext : allowedExtensions) patterns << QStringLiteral("*.") + ext;
        filter = patterns.join(QLatin1Char(' '));
    }
    const QString path = QFileDialog::getOpenFileName(nullptr, title, QDir::homePath(), filter);
    // Cancelling the dialog gives an empty path, reported as no choice and not as an error.
    if (path.isEmpty()) co_return std::nullopt;
    co_return path;
}

QCoro::Task<std::optional<QString>> QtFileChooser::saveFile(const QString &title, const QString &suggestedName)
{
    const QString path =
        QFileDialog::getSaveFileName(nullptr, title, QDir(QDir::homePath()).filePath(suggestedName));
    if (path.isEmpty()) co_return std::nullopt;
    co_return path;
}

QString QtAppInfo::appName() const { return QStringLiteral("SFTP Olvaran"); }
QString QtAppInfo::version() const { return QStringLiteral(OLV_VERSION); }
QString QtAppInfo::buildNumber() const { return QStringLiteral(OLV_BUILD_NUMBER); }

QString QtPlatformFolders::applicationSupportDir() const
{
    // The generic location carries no application name, so the folder appended below is the only
    // level that has one.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) throw platform::PlatformError(QStringLiteral("No application-support folder"));
    const QString dir = QDir(base).filePath(QStringLiteral("SFTP Olvaran"));
    // mkpath also succeeds when the folder already exists, so the permissions below are set again
    // on each call.
    if (!QDir().mkpath(dir))
        throw platform::PlatformError(QStringLiteral("Cannot create the folder ") + dir);
    // Servers, user names and key paths live here: for the user alone.
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return dir;
}

QString QtPlatformFolders::temporaryDir() const { return QDir::tempPath(); }

// Judges the URL's form alone; the result of open tells whether handing it to the desktop worked.
QCoro::Task<bool> QtUrlOpener::canOpen(const QUrl &url) { co_return url.isValid(); }

QCoro::Task<bool> QtUrlOpener::open(const QUrl &url) { co_return QDesktopServices::openUrl(url); }

} // namespace olv::host
