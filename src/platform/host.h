#pragma once

#include "platform/registry.h"

namespace olv::platform {

// The host program's side of the start, handed to the App library's entry
// point together with the command line. The entry point reads the command
// line first (options that only print need no window system) and then asks
// the host for the application object and the plug-ins.
class Host {
public:
    virtual ~Host() = default;
    // Creates the application object (which takes the toolkit's own options
    // out of the command line) and registers the platform plug-ins. Called
    // at most once; the registry lives as long as the host. Null when the
    // application cannot start.
    virtual Registry *start() = 0;
    // Runs the event loop until the application quits; its exit status.
    virtual int exec() = 0;
};

// The App library's one exported entry point, resolved by the host at run
// time: reads the command line (argc, argv as the program got them), starts
// the host and runs the application. Returns the program's exit status.
using AppEntryPoint = int (*)(Host *host, int argc, char **argv);
inline constexpr const char *kAppEntryPointName = "olvaran_app_main";

} // namespace olv::platform
