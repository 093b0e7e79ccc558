// SFTP_Olvaran: creates the application, registers the platform plug-ins,
// loads the App library and runs its entry point. No application logic here.
#include "plugins/register_plugins.h"

#include <QApplication>
#include <QDir>
#include <QLibrary>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("SFTP Olvaran"));
    QApplication::setQuitOnLastWindowClosed(true);

    olv::platform::Registry registry;
    auto plugins = olv::host::registerPlugins(registry);

    QLibrary library(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("App")));
    // The library stays loaded until the process ends.
    library.setLoadHints(QLibrary::PreventUnloadHint);
    if (!library.load()) {
        std::fprintf(stderr, "Cannot load the App library: %s\n", qPrintable(library.errorString()));
        return 1;
    }
    auto entry = reinterpret_cast<olv::platform::AppEntryPoint>(
        library.resolve(olv::platform::kAppEntryPointName));
    if (!entry) {
        std::fprintf(stderr, "The App library has no entry point: %s\n", qPrintable(library.errorString()));
        return 1;
    }
    if (entry(&registry) != 0) return 1;
    const int result = app.exec();
    return result;
}
