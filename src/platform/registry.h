/*
 * Keeps the registered plug-ins as raw pointers and finds a service by its interface type. The
 * typed accessors all go through find(), which walks the list in registration order, so a lookup
 * made before the plug-in is registered gives null. A plug-in must outlive every use of the
 * registry.
 */
#pragma once

#include "platform/app_info.h"
#include "platform/credential_store.h"
#include "platform/file_chooser.h"
#include "platform/notification_service.h"
#include "platform/platform_folders.h"
#include "platform/plugin.h"
#include "platform/url_opener.h"
#include "platform/window_service.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace olv::platform {

// The plug-ins the host registered, in registration order. The App library
// looks services up here; it never owns them.
class Registry {
public:
    void registerPlugin(Plugin *plugin) { m_plugins.append(plugin); }

    QStringList registrarNames() const {
        QStringList names;
        for (auto *p : m_plugins) names << p->registrarName();
        return names;
    }

    template <typename Service>
    Service *find() const {
        // The first match wins, so a second plug-in with the same interface stays hidden behind
        // it. The services inherit Plugin virtually, which rules out a static_cast down to them.
        for (auto *p : m_plugins)
            if (auto *s = dynamic_cast<Service *>(p)) return s;
        return nullptr;
    }

    CredentialStore *credentialStore() const { return find<CredentialStore>(); }
    NotificationService *notifications() const { return find<NotificationService>(); }
    FileChooser *fileChooser() const { return find<FileChooser>(); }
    UrlOpener *urlOpener() const { return find<UrlOpener>(); }
    AppInfo *appInfo() const { return find<AppInfo>(); }
    PlatformFolders *folders() const { return find<PlatformFolders>(); }
    WindowService *windowService() const { return find<WindowService>(); }

private:
    QList<Plugin *> m_plugins;
};

} // namespace olv::platform
