/*
 * Interface through which the application reads its name, version and build number as strings.
 */
#pragma once

#include "platform/plugin.h"

#include <QString>

namespace olv::platform {

class AppInfo : public virtual Plugin {
public:
    virtual QString appName() const = 0;
    virtual QString version() const = 0;
    virtual QString buildNumber() const = 0;
};

} // namespace olv::platform
