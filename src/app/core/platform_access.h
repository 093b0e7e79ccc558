#pragma once

#include "platform/registry.h"

namespace olv {

// The platform services of this run, set once by the entry point (and by
// tests). Services that the Parts create on their own (storage) find the
// platform here.
void setPlatformRegistry(platform::Registry *registry);
platform::Registry *platformRegistry();

} // namespace olv
