/*
 * Hands the host and the command line straight to runApplication.
 */
#include "main.h"

#include "app.h"

extern "C" Q_DECL_EXPORT int olvaran_app_main(olv::platform::Host *host, int argc, char **argv)
{
    return olv::runApplication(host, argc, argv);
}
