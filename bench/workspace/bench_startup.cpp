// Start-up time: from the moment the process is started to the first paint
// of the main window with its content. The driver starts the program as a
// child ten times (a fresh HOME each time) and prints the median.
//
//   bench_startup [runs]            the whole program (host, App library, explorer page)
//   bench_startup [runs] --empty    the same host showing an empty window: the reference
//   bench_startup [runs] --app-dir DIR   another build's App library (an older main, say)
//
// The child starts the way SFTP_Olvaran does (QApplication, the platform
// plug-ins, the App library loaded with QLibrary) and reports the monotonic
// clock once the window's first paint has been flushed.
#include "platform/host.h"
#include "plugins/register_plugins.h"

#include <QApplication>
#include <QDir>
#include <QLibrary>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

long long nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// Reports the first paint of a widget named `target` (or of any window when
// empty), once the event loop is back (the frame has been flushed).
class FirstPaint : public QObject {
public:
    explicit FirstPaint(QString target) : m_target(std::move(target)) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (m_done || event->type() != QEvent::Paint || !watched->isWidgetType()) return false;
        auto *w = static_cast<QWidget *>(watched);
        if (m_target.isEmpty() ? !w->isWindow() : w->objectName() != m_target) return false;
        m_done = true;
        QTimer::singleShot(0, [] {
            std::printf("%lld\n", nowNs());
            std::fflush(stdout);
            std::_Exit(0);
        });
        return false;
    }

private:
    QString m_target;
    bool m_done = false;
};

int child(int argc, char **argv, bool empty, const QString &appDir)
{
    // The application sees the program's name alone: the program's entry
    // point reads its arguments, and the bench's own are none of its business.
    Q_UNUSED(argc);
    int programOnlyCount = 1;
    QApplication app(programOnlyCount, argv);
    QApplication::setApplicationName(QStringLiteral("SFTP Olvaran"));
    olv::platform::Registry registry;
    auto plugins = olv::host::registerPlugins(registry);
    FirstPaint watcher(empty ? QString() : QStringLiteral("homeScreen"));
    app.installEventFilter(&watcher);
    if (empty) {
        // The reference: the same host showing an empty window of the main
        // window's size, as the program did before the workspace existed.
        auto *window = new QWidget;
        window->setWindowTitle(QStringLiteral("SFTP Olvaran"));
        window->resize(1280, 800);
        QPalette p = window->palette();
        p.setColor(QPalette::Window, QColor::fromRgba(0xFF0F0F1A));
        window->setPalette(p);
        window->show();
    } else {
        QLibrary library(QDir(appDir).filePath(QStringLiteral("App")));
        library.setLoadHints(QLibrary::PreventUnloadHint);
        if (!library.load()) {
            std::fprintf(stderr, "cannot load App: %s\n", qPrintable(library.errorString()));
            return 1;
        }
        auto entry = reinterpret_cast<olv::platform::AppEntryPoint>(library.resolve(olv::platform::kAppEntryPointName));
        // The application and its plug-ins exist already; the bench runs the loop below.
        class ReadyHost : public olv::platform::Host {
        public:
            explicit ReadyHost(olv::platform::Registry *r) : m_registry(r) {}
            olv::platform::Registry *start() override { return m_registry; }
            int exec() override { return 0; }

        private:
            olv::platform::Registry *m_registry;
        } host(&registry);
        char *programOnly[] = {argv[0], nullptr};
        if (!entry || entry(&host, 1, programOnly) != 0) return 1;
    }
    QTimer::singleShot(20000, [] { std::_Exit(3); });
    return app.exec();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0) {
        const bool empty = argc > 2 && std::strcmp(argv[2], "--empty") == 0;
        const char *dir = std::getenv("OLV_BENCH_APP_DIR");
        return child(argc, argv, empty, QString::fromLocal8Bit(dir && *dir ? dir : OLV_APP_DIR));
    }

    int runs = 10;
    bool empty = false;
    std::string appDir;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--empty") == 0) empty = true;
        else if (std::strcmp(argv[i], "--app-dir") == 0 && i + 1 < argc) appDir = argv[++i];
        else runs = std::max(1, std::atoi(argv[i]));
    }
    if (!appDir.empty()) setenv("OLV_BENCH_APP_DIR", appDir.c_str(), 1);
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QTemporaryDir home; // a first start: no saved data
        int out[2];
        if (pipe(out) != 0) return 1;
        const long long t0 = nowNs();
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            setenv("HOME", home.path().toLocal8Bit().constData(), 1);
            std::vector<char *> args = {argv[0], const_cast<char *>("--child")};
            if (empty) args.push_back(const_cast<char *>("--empty"));
            args.push_back(nullptr);
            execv("/proc/self/exe", args.data());
            _exit(127);
        }
        close(out[1]);
        std::string text;
        char buf[64];
        ssize_t n;
        while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, size_t(n));
        close(out[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        if (text.empty()) {
            std::fprintf(stderr, "run %d: no paint reported (status %d)\n", i, status);
            return 1;
        }
        ms.push_back((std::atoll(text.c_str()) - t0) / 1e6);
    }
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted.size() % 2 ? sorted[sorted.size() / 2]
                                            : (sorted[sorted.size() / 2 - 1] + sorted[sorted.size() / 2]) / 2;
    const std::string what = empty ? "empty window (reference)"
                             : appDir.empty() ? "SFTP Olvaran" : "SFTP Olvaran with App from " + appDir;
    std::printf("%s: start to first painted window: median %.1f ms over %d runs (min %.1f, max %.1f)\n",
                what.c_str(), median, runs, sorted.front(), sorted.back());
    return 0;
}
