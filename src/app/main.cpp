#include "main.h"

#include "app.h"

extern "C" Q_DECL_EXPORT int olvaran_app_main(olv::platform::Registry *registry)
{
    return olv::runEntryPoint(registry) ? 0 : 1;
}
