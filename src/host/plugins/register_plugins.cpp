/*
 * Builds the host's plug-ins one by one, enters each in the registry and returns the list that
 * owns them. The registry is handed plain pointers, so the caller must keep the list for as long
 * as the plug-ins are used.
 */
#include "plugins/register_plugins.h"

#include "plugins/credential_store_plugin.h"
#include "plugins/notification_plugin.h"
#include "plugins/simple_plugins.h"
#include "plugins/window_service_plugin.h"

namespace olv::host {

std::vector<std::unique_ptr<platform::Plugin>> registerPlugins(platform::Registry &registry)
{
    std::vector<std::unique_ptr<platform::Plugin>> plugins;
    auto add = [&](std::unique_ptr<platform::Plugin> p) {
        // Registered before the move, which leaves p null. The pointer stays good when the vector
        // grows, since only the unique_ptr moves, not the plug-in.
        registry.registerPlugin(p.get());
        plugins.push_back(std::move(p));
    };
    add(std::make_unique<InertPlugin>(QStringLiteral("device_info")));
    add(std::make_unique<QtFileChooser>());
    add(std::make_unique<DBusNotifications>());
    add(std::make_unique<QtAppInfo>());
    add(std::make_unique<QtPlatformFolders>());
    add(std::make_unique<InertPlugin>(QStringLiteral("screen_info")));
    add(std::make_unique<InertPlugin>(QStringLiteral("pdf_viewer")));
    add(std::make_unique<QtUrlOpener>());
    add(std::make_unique<InertPlugin>(QStringLiteral("media_player")));
    add(std::make_unique<InertPlugin>(QStringLiteral("wake_lock")));
    add(std::make_unique<QtWindowService>());
    // The credential store has no native side elsewhere; here it is QtKeychain.
    add(std::make_unique<KeychainCredentialStore>());
    return plugins;
}

} // namespace olv::host
