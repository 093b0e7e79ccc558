#pragma once

#include "platform/registry.h"

#include <memory>
#include <vector>

namespace olv::host {

// Creates the host's plug-ins and registers them in their fixed order. The
// returned list owns them.
std::vector<std::unique_ptr<platform::Plugin>> registerPlugins(platform::Registry &registry);

} // namespace olv::host
