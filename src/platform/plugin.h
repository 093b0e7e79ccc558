#pragma once

#include <QString>

namespace olv::platform {

// Every platform plug-in registered by the host. Plug-ins that only have a
// role on other platforms (device information, wake lock, ...) implement
// nothing beyond this.
class Plugin {
public:
    virtual ~Plugin() = default;
    virtual QString registrarName() const = 0;
};

} // namespace olv::platform
