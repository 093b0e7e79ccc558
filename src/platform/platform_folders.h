#pragma once

#include "platform/plugin.h"

#include <QString>

namespace olv::platform {

class PlatformFolders : public virtual Plugin {
public:
    // The per-user folder for the application's own files; created when
    // missing. Throws PlatformError when it cannot be found or made.
    virtual QString applicationSupportDir() const = 0;
    virtual QString temporaryDir() const = 0;
};

} // namespace olv::platform
