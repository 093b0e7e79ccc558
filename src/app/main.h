#pragma once

#include "platform/registry.h"

#include <QtGlobal>

// The App library's only exported symbol: prepares the window and starts the
// root object. Called by the host once its QApplication and plug-ins exist.
extern "C" Q_DECL_EXPORT int olvaran_app_main(olv::platform::Registry *registry);
