/*
 * Holds one process-wide registry pointer, unowned and null until the setter runs.
 */
#include "core/platform_access.h"

namespace olv {

namespace {
platform::Registry *g_registry = nullptr;
}

void setPlatformRegistry(platform::Registry *registry) { g_registry = registry; }

platform::Registry *platformRegistry() { return g_registry; }

} // namespace olv
