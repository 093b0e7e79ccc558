#pragma once

#include "platform/host.h"

#include <QtGlobal>

// The App library's only exported symbol: reads the command line, asks the
// host for the application and its plug-ins, prepares the window, starts the
// root object and runs the event loop. Returns the program's exit status.
extern "C" Q_DECL_EXPORT int olvaran_app_main(olv::platform::Host *host, int argc, char **argv);
