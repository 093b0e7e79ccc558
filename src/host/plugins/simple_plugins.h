/*
 * Qt implementations of four platform interfaces (file chooser, application info, folders, URL
 * opener), plus a plug-in that carries nothing but a name. Registry::find() picks a service by its
 * interface type, not by registrarName(). File and URL operations are coroutines that hand back a
 * task, while the information and folder queries return their strings directly.
 */
#pragma once

#include "platform/app_info.h"
#include "platform/file_chooser.h"
#include "platform/platform_folders.h"
#include "platform/plugin.h"
#include "platform/url_opener.h"

namespace olv::host {

// A plug-in whose role has no counterpart on this platform.
class InertPlugin : public platform::Plugin {
public:
    // The caller supplies the name, so one class can stand for several plug-ins. It implements no
    // service interface, so a typed lookup in the registry passes over it.
    explicit InertPlugin(QString name) : m_name(std::move(name)) {}
    QString registrarName() const override { return m_name; }

private:
    QString m_name;
};

class QtFileChooser : public platform::FileChooser {
public:
    QString registrarName() const override { return QStringLiteral("file_chooser"); }
    QCoro::Task<std::optional<QString>> openFile(const QString &title,
                                                 const QStringList &allowedExtensions) override;
    QCoro::Task<std::optional<QString>> saveFile(const QString &title,
                                                 const QString &suggestedName) override;
};

class QtAppInfo : public platform::AppInfo {
public:
    QString registrarName() const override { return QStringLiteral("app_info"); }
    QString appName() const override;
    QString version() const override;
    QString buildNumber() const override;
};

// Application-support folder under the user's data location.
class QtPlatformFolders : public platform::PlatformFolders {
public:
    QString registrarName() const override { return QStringLiteral("platform_folders"); }
    QString applicationSupportDir() const override;
    QString temporaryDir() const override;
};

class QtUrlOpener : public platform::UrlOpener {
public:
    QString registrarName() const override { return QStringLiteral("url_opener"); }
    QCoro::Task<bool> canOpen(const QUrl &url) override;
    QCoro::Task<bool> open(const QUrl &url) override;
};

} // namespace olv::host
