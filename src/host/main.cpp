// SFTP_Olvaran: loads the App library and hands it the command line and the
// host: the application object and the platform plug-ins, made when the
// library asks for them. No application logic here.
#include "plugins/register_plugins.h"
#include "platform/host.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

class QtHost : public olv::platform::Host {
public:
    QtHost(int &argc, char **argv) : m_argc(argc), m_argv(argv) {}
    ~QtHost() override
    {
        // The plug-ins (the main window among them) go before the application object.
        m_plugins.clear();
    }

    olv::platform::Registry *start() override
    {
        if (m_app) return &m_registry;
        m_app = std::make_unique<QApplication>(m_argc, m_argv);
        QApplication::setApplicationName(QStringLiteral("SFTP Olvaran"));
        // The desktop entry's name: window managers match the window to its icon by it.
        QGuiApplication::setDesktopFileName(QStringLiteral(OLV_DESKTOP_ID));
        QApplication::setQuitOnLastWindowClosed(true);
        m_plugins = olv::host::registerPlugins(m_registry);
        return &m_registry;
    }

    int exec() override { return m_app ? m_app->exec() : 1; }

private:
    int &m_argc;
    char **m_argv;
    std::unique_ptr<QApplication> m_app;
    olv::platform::Registry m_registry;
    std::vector<std::unique_ptr<olv::platform::Plugin>> m_plugins;
};

// The folder of this program, read before any application object exists.
QString programDir(const char *argv0)
{
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    if (self.exists()) return self.canonicalPath();
    return QFileInfo(QString::fromLocal8Bit(argv0)).absolutePath();
}

} // namespace

int main(int argc, char **argv)
{
    // Beside the program in a build tree; in the library folder an
    // installation puts it in otherwise.
    const QDir dir(programDir(argv[0]));
    QLibrary library;
    // The library stays loaded until the process ends.
    library.setLoadHints(QLibrary::PreventUnloadHint);
    QString failure;
    for (const QString &candidate : {dir.filePath(QStringLiteral("App")),
                                     dir.filePath(QStringLiteral(OLV_APP_LIBRARY_DIR "/App"))}) {
        library.setFileName(candidate);
        if (library.load()) break;
        failure += QStringLiteral("\n  ") + library.errorString();
    }
    if (!library.isLoaded()) {
        std::fprintf(stderr, "Cannot load the App library:%s\n", qPrintable(failure));
        return 1;
    }
    auto entry = reinterpret_cast<olv::platform::AppEntryPoint>(
        library.resolve(olv::platform::kAppEntryPointName));
    if (!entry) {
        std::fprintf(stderr, "The App library has no entry point: %s\n", qPrintable(library.errorString()));
        return 1;
    }
    QtHost host(argc, argv);
    return entry(&host, argc, argv);
}
