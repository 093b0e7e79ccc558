// The program as the desktop meets it: its command line (--help, --version,
// sftp:// links) and the program itself answering it, a link opening a saved
// server's folder or the connection dialog filled in, and the window keeping
// its place, size, maximised state and sidebar width across runs, kept on a
// screen that exists. The platform is the offscreen one with two screens side
// by side: a 1920×1080 primary and a 1280×1024 one to its right.
#include "app.h"
#include "core/platform_access.h"
#include "core/services/storage_service.h"
#include "core/storage/record_json.h"
#include "core/util/command_line.h"
#include "core/util/sftp_link.h"
#include "features/connection/connection_dialog.h"
#include "features/explorer/bloc/explorer_bloc.h"
#include "features/explorer/widgets/explorer_page.h"
#include "plugins/window_service_plugin.h"
#include "support/fake_platform.h"
#include "support/sshd_fixture.h"
#include "window_state.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace olv;

Q_DECLARE_METATYPE(std::optional<SftpLink>)

namespace {

const QRect kPrimary(0, 0, 1920, 1080);
const QRect kSecond(1920, 0, 1280, 1024);

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return f.write(data) == data.size();
}

// The settings as stored: an empty object until there are any.
Json readJson(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return Json::object();
    const Json j = Json::parse(f.readAll().toStdString(), nullptr, false);
    return j.is_object() ? j : Json::object();
}

SftpLink link(const QString &host, int port, const QString &user, const QString &path)
{
    return SftpLink{host, port, user, path};
}

ServerConnection saved(const QString &id, const QString &host, int port, const QString &user)
{
    ServerConnection c;
    c.id = id;
    c.host = host;
    c.port = port;
    c.username = user;
    c.displayName = user + QLatin1Char('@') + host;
    return c;
}

// One run of the program's window: the in-memory platform services over
// folders that outlive the run, and a real main window.
struct Run {
    explicit Run(test::FakePlatform &shared)
    {
        registry.registerPlugin(&shared.fileChooser);
        registry.registerPlugin(&shared.notifications);
        registry.registerPlugin(&shared.appInfo);
        registry.registerPlugin(&shared.folders);
        registry.registerPlugin(&shared.urlOpener);
        registry.registerPlugin(&shared.credentials);
        registry.registerPlugin(&windows);
        setPlatformRegistry(&registry);
    }
    ~Run()
    {
        // The root first (it closes the controllers), then the window.
        delete qApp->findChild<SftpTrevantApp *>(QStringLiteral("sftpTrevantApp"));
    }
    // Starts the program's steps and waits until the window shows and keeps
    // its place.
    bool start()
    {
        if (!runEntryPoint(&registry)) return false;
        return QTest::qWaitFor([&] { return window()->isVisible() && keeper(); }, 20000);
    }
    QWidget *window() { return windows.window(); }
    WindowStateKeeper *keeper() { return window()->findChild<WindowStateKeeper *>(); }

    host::QtWindowService windows;
    platform::Registry registry;
};

} // namespace

class TestDesktop : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    // The command line
    void sftpLinks_data();
    void sftpLinks();
    void commandLine_data();
    void commandLine();
    void programAnswersItsOptions_data();
    void programAnswersItsOptions();

    // Links
    void savedConnectionForLink_data();
    void savedConnectionForLink();
    void linkToSavedServerConnects();
    void linkToUnknownServerFillsTheDialog();

    // The window across runs
    void placeOnScreens_data();
    void placeOnScreens();
    void windowKeepsItsPlaceAcrossRuns();
    void windowLeftOffEveryScreenStartsOnThePrimary_data();
    void windowLeftOffEveryScreenStartsOnThePrimary();
    void sidebarWidthAcrossRuns();

private:
    QString support(test::FakePlatform &p, const QString &name) const
    {
        return QDir(p.folders.applicationSupportDir()).filePath(name);
    }

    std::unique_ptr<test::SshdFixture> m_sshd;
    QTemporaryDir m_work;
};

void TestDesktop::initTestCase()
{
    qRegisterMetaType<std::optional<SftpLink>>();
    QCOMPARE(QGuiApplication::screens().size(), 2);
    QCOMPARE(QGuiApplication::primaryScreen()->geometry(), kPrimary);
    QVERIFY(m_work.isValid());
}

// ---------------------------------------------------------------------------
// The command line

void TestDesktop::sftpLinks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<SftpLink>>("expected");
    QTest::addColumn<QString>("error"); // a part of the reason, for links that cannot be used
    const auto ok = [](const char *name, const QString &text, SftpLink expected) {
        QTest::newRow(name) << text << std::optional<SftpLink>(expected) << QString();
    };
    const auto bad = [](const char *name, const QString &text, const QString &why) {
        QTest::newRow(name) << text << std::optional<SftpLink>() << why;
    };
    ok("everything", QStringLiteral("sftp://alice@example.com:2222/var/www"),
       link(QStringLiteral("example.com"), 2222, QStringLiteral("alice"), QStringLiteral("/var/www")));
    ok("IPv6 in brackets", QStringLiteral("sftp://bob@[2001:db8::7]:2200/srv/data"),
       link(QStringLiteral("2001:db8::7"), 2200, QStringLiteral("bob"), QStringLiteral("/srv/data")));
    ok("IPv6 loopback, no port", QStringLiteral("sftp://[::1]/"),
       link(QStringLiteral("::1"), 22, QString(), QStringLiteral("/")));
    ok("no user", QStringLiteral("sftp://example.com/data"),
       link(QStringLiteral("example.com"), 22, QString(), QStringLiteral("/data")));
    ok("no port, no path", QStringLiteral("sftp://carol@example.com"),
       link(QStringLiteral("example.com"), 22, QStringLiteral("carol"), QStringLiteral("/")));
    ok("percent-escapes", QStringLiteral("sftp://d%40ve@example.com/My%20Files/%C3%A9t%C3%A9%2Bx"),
       link(QStringLiteral("example.com"), 22, QStringLiteral("d@ve"), QStringLiteral("/My Files/été+x")));
    ok("path with spaces as they are", QStringLiteral("sftp://erin@example.com/home/erin/my documents/old one"),
       link(QStringLiteral("example.com"), 22, QStringLiteral("erin"), QStringLiteral("/home/erin/my documents/old one")));
    ok("scheme and host in capitals", QStringLiteral("SFTP://frank@Example.COM/x"),
       link(QStringLiteral("example.com"), 22, QStringLiteral("frank"), QStringLiteral("/x")));
    ok("connection parameters after the user",
       QStringLiteral("sftp://gina;fingerprint=ssh-ed25519-AAAAC3Nz@example.com:22/"),
       link(QStringLiteral("example.com"), 22, QStringLiteral("gina"), QStringLiteral("/")));
    ok("a password is not taken", QStringLiteral("sftp://hal:secret@example.com/"),
       link(QStringLiteral("example.com"), 22, QStringLiteral("hal"), QStringLiteral("/")));
    ok("surrounding spaces", QStringLiteral("  sftp://example.com/a  "),
       link(QStringLiteral("example.com"), 22, QString(), QStringLiteral("/a")));
    bad("another scheme", QStringLiteral("https://example.com/"), QStringLiteral("not an sftp:// link"));
    bad("no scheme", QStringLiteral("example.com:/srv"), QStringLiteral("not an sftp:// link"));
    bad("no host", QStringLiteral("sftp:///etc"), QStringLiteral("names no server"));
    bad("port out of range", QStringLiteral("sftp://example.com:70000/"), QStringLiteral("not a valid link"));
    bad("port zero", QStringLiteral("sftp://example.com:0/"), QStringLiteral("no valid port"));
    bad("unclosed bracket", QStringLiteral("sftp://[::1/"), QStringLiteral("not a valid link"));
}

void TestDesktop::sftpLinks()
{
    QFETCH(QString, text);
    QFETCH(std::optional<SftpLink>, expected);
    QFETCH(QString, error);
    QString why;
    const std::optional<SftpLink> got = parseSftpLink(text, &why);
    if (expected) {
        QVERIFY2(got, qPrintable(why));
        QCOMPARE(got->host, expected->host);
        QCOMPARE(got->port, expected->port);
        QCOMPARE(got->username, expected->username);
        QCOMPARE(got->path, expected->path);
    } else {
        QVERIFY(!got);
        QVERIFY2(why.contains(error), qPrintable(why));
        // The reason names what was given.
        QVERIFY2(why.contains(text.trimmed()), qPrintable(why));
    }
}

void TestDesktop::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("linkHost");
    QTest::addColumn<QString>("problem"); // the error, or the link's problem
    using A = CommandLine::Action;
    const QString prog = QStringLiteral("/usr/bin/SFTP_Olvaran");
    QTest::newRow("nothing") << QStringList{prog} << int(A::run) << QString() << QString();
    QTest::newRow("a link") << QStringList{prog, QStringLiteral("sftp://a@h.example/x")} << int(A::run)
                            << QStringLiteral("h.example") << QString();
    QTest::newRow("a link after --") << QStringList{prog, QStringLiteral("--"), QStringLiteral("sftp://h.example")}
                                     << int(A::run) << QStringLiteral("h.example") << QString();
    QTest::newRow("--help") << QStringList{prog, QStringLiteral("--help")} << int(A::help) << QString() << QString();
    QTest::newRow("-h") << QStringList{prog, QStringLiteral("-h")} << int(A::help) << QString() << QString();
    QTest::newRow("--version") << QStringList{prog, QStringLiteral("--version")} << int(A::version) << QString()
                               << QString();
    QTest::newRow("-v with a link") << QStringList{prog, QStringLiteral("sftp://h.example"), QStringLiteral("-v")}
                                    << int(A::version) << QString() << QString();
    QTest::newRow("help wins over a wrong option")
        << QStringList{prog, QStringLiteral("--bogus"), QStringLiteral("--help")} << int(A::help) << QString()
        << QString();
    QTest::newRow("help wins over version")
        << QStringList{prog, QStringLiteral("--version"), QStringLiteral("--help")} << int(A::help) << QString()
        << QString();
    QTest::newRow("--help after -- is a link")
        << QStringList{prog, QStringLiteral("--"), QStringLiteral("--help")} << int(A::run) << QString()
        << QStringLiteral("not an sftp:// link");
    QTest::newRow("wrong option") << QStringList{prog, QStringLiteral("--bogus")} << int(A::error) << QString()
                                  << QStringLiteral("Unknown option: --bogus");
    QTest::newRow("two links") << QStringList{prog, QStringLiteral("sftp://a"), QStringLiteral("sftp://b")}
                               << int(A::error) << QString() << QStringLiteral("One link at a time");
    QTest::newRow("not a link") << QStringList{prog, QStringLiteral("/home/me")} << int(A::run) << QString()
                                << QStringLiteral("\"/home/me\" is not an sftp:// link");
}

void TestDesktop::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, action);
    QFETCH(QString, linkHost);
    QFETCH(QString, problem);
    const CommandLine line = parseCommandLine(arguments);
    QCOMPARE(int(line.action), action);
    QCOMPARE(line.link ? line.link->host : QString(), linkHost);
    const QString reported = line.action == CommandLine::Action::error ? line.error : line.linkProblem;
    if (problem.isEmpty()) QVERIFY2(reported.isEmpty(), qPrintable(reported));
    else QVERIFY2(reported.contains(problem), qPrintable(reported));
}

// The real program: what prints needs no window system at all.
void TestDesktop::programAnswersItsOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::newRow("--version") << QStringList{QStringLiteral("--version")} << 0
                               << QStringLiteral("SFTP Olvaran %1 (build").arg(QStringLiteral(OLV_TEST_VERSION))
                               << QString();
    QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << 0
                            << QStringLiteral("Usage: SFTP_Olvaran [options] [sftp://") << QString();
    QTest::newRow("wrong option") << QStringList{QStringLiteral("--bogus")} << 2 << QString()
                                  << QStringLiteral("Unknown option: --bogus\nTry 'SFTP_Olvaran --help'.");
}

void TestDesktop::programAnswersItsOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    const QString program = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../SFTP_Olvaran"));
    QVERIFY2(QFile::exists(program), qPrintable(program));
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // No display, no platform chosen: --help and --version must not need one.
    // A wrong option is found once the toolkit has taken its own options.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    if (exitCode == 0) env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    else env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    const QString stdOut = QString::fromLocal8Bit(process.readAllStandardOutput());
    const QString stdErr = QString::fromLocal8Bit(process.readAllStandardError());
    QVERIFY2(process.exitCode() == exitCode, qPrintable(stdOut + stdErr));
    if (!out.isEmpty()) QVERIFY2(stdOut.startsWith(out), qPrintable(stdOut));
    if (!err.isEmpty()) QVERIFY2(stdErr.contains(err), qPrintable(stdErr));
}

// ---------------------------------------------------------------------------
// Links

void TestDesktop::savedConnectionForLink_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expectedId"); // empty: none
    QTest::newRow("same host, port and user") << QStringLiteral("sftp://deploy@web.example:2222/srv")
                                              << QStringLiteral("web-deploy");
    QTest::newRow("host in other capitals") << QStringLiteral("sftp://deploy@WEB.example:2222/")
                                            << QStringLiteral("web-deploy");
    QTest::newRow("same host, other user") << QStringLiteral("sftp://root@web.example:2222/")
                                           << QStringLiteral("web-root");
    QTest::newRow("other port") << QStringLiteral("sftp://deploy@web.example/") << QString();
    QTest::newRow("unknown user") << QStringLiteral("sftp://nobody@web.example:2222/") << QString();
    QTest::newRow("no user, two saved") << QStringLiteral("sftp://web.example:2222/") << QString();
    QTest::newRow("no user, one saved") << QStringLiteral("sftp://db.example/") << QStringLiteral("db");
    QTest::newRow("IPv6 written another way") << QStringLiteral("sftp://ops@[2001:db8:0:0::1]/")
                                              << QStringLiteral("v6");
    QTest::newRow("unknown host") << QStringLiteral("sftp://deploy@other.example:2222/") << QString();
}

void TestDesktop::savedConnectionForLink()
{
    QFETCH(QString, text);
    QFETCH(QString, expectedId);
    const QList<ServerConnection> list = {
        saved(QStringLiteral("web-deploy"), QStringLiteral("web.example"), 2222, QStringLiteral("deploy")),
        saved(QStringLiteral("web-root"), QStringLiteral("web.example"), 2222, QStringLiteral("root")),
        saved(QStringLiteral("db"), QStringLiteral("db.example"), 22, QStringLiteral("admin")),
        saved(QStringLiteral("v6"), QStringLiteral("2001:db8::1"), 22, QStringLiteral("ops")),
    };
    const std::optional<SftpLink> l = parseSftpLink(text);
    QVERIFY(l);
    const std::optional<ServerConnection> found = savedConnectionFor(list, *l);
    QCOMPARE(found ? found->id : QString(), expectedId);
}

// A link to a saved server connects with the saved record, without a
// question, and opens the link's folder (a name with a space, percent-escaped).
void TestDesktop::linkToSavedServerConnects()
{
    m_sshd = std::make_unique<test::SshdFixture>();
    QVERIFY2(m_sshd->start(), qPrintable(m_sshd->error()));
    const QString folder = QDir(m_work.path()).filePath(QStringLiteral("linked folder"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(writeFile(QDir(folder).filePath(QStringLiteral("inside.txt")), "x"));

    test::FakePlatform platform;
    setPlatformRegistry(&platform.registry);
    const ServerConnection record = m_sshd->record(QStringLiteral("srv"), QStringLiteral("Test server"));
    Json array = Json::array();
    array.push_back(toJson(record));
    QVERIFY(writeFile(support(platform, QStringLiteral("saved_connections.json")),
                      QByteArray::fromStdString(array.dump())));
    // The server's key is on record already, as it is for a server connected before.
    QFile hostKey(m_sshd->hostKeyPath() + QStringLiteral(".pub"));
    QVERIFY(hostKey.open(QIODevice::ReadOnly));
    const QList<QByteArray> keyParts = hostKey.readAll().trimmed().split(' ');
    QVERIFY(keyParts.size() >= 2);
    QVERIFY(writeFile(support(platform, QStringLiteral("known_hosts")),
                      QStringLiteral("[%1]:%2 ").arg(m_sshd->host()).arg(m_sshd->port()).toUtf8() + keyParts[0] + ' '
                          + keyParts[1] + '\n'));

    SftpTrevantAppState root(&platform.registry);
    root.initState();
    std::unique_ptr<QWidget> home(root.build());
    home->resize(1280, 800);
    home->show();
    const QString text = QStringLiteral("sftp://%1@%2:%3%4")
                             .arg(m_sshd->user(), m_sshd->host())
                             .arg(m_sshd->port())
                             .arg(QString::fromLatin1(QUrl::toPercentEncoding(folder, "/")));
    QVERIFY(text.contains(QStringLiteral("linked%20folder")));
    const std::optional<SftpLink> l = parseSftpLink(text);
    QVERIFY(l);
    root.openLink(*l);

    ExplorerBloc *explorer = root.explorerBloc();
    QTRY_VERIFY_WITH_TIMEOUT(explorer->state().connections.size() == 1, 30000);
    QCOMPARE(explorer->state().connections.first().id, QStringLiteral("srv"));
    QTRY_COMPARE_WITH_TIMEOUT(explorer->state().activeTab().currentPath, folder, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!explorer->state().filesForTab(explorer->state().activeTab()).isEmpty(), 30000);
    QCOMPARE(explorer->state().filesForTab(explorer->state().activeTab()).first().name, QStringLiteral("inside.txt"));
    // No dialog asked anything.
    QVERIFY(!home->findChild<ConnectionDialog *>());
    home.reset();
    root.dispose();
}

// A link to a server that is not saved opens the connection dialog with the
// link's server filled in; nothing connects until the user says so.
void TestDesktop::linkToUnknownServerFillsTheDialog()
{
    test::FakePlatform platform;
    setPlatformRegistry(&platform.registry);
    SftpTrevantAppState root(&platform.registry);
    root.initState();
    std::unique_ptr<QWidget> home(root.build());
    home->resize(1280, 800);
    home->show();
    root.openLink(*parseSftpLink(QStringLiteral("sftp://deploy@[2001:db8::5]:2200/srv/www")));

    ConnectionDialog *dialog = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((dialog = home->findChild<ConnectionDialog *>()) && dialog->isVisible(), 20000);
    const auto field = [&](const char *name) { return dialog->findChild<QLineEdit *>(QString::fromLatin1(name)); };
    QVERIFY(field("hostField") && field("portField") && field("usernameField"));
    QCOMPARE(field("hostField")->text(), QStringLiteral("2001:db8::5"));
    QCOMPARE(field("portField")->text(), QStringLiteral("2200"));
    QCOMPARE(field("usernameField")->text(), QStringLiteral("deploy"));
    QCOMPARE(dialog->command(), QStringLiteral("ssh -p 2200 deploy@2001:db8::5"));
    QCOMPARE(dialog->testStatus(), ConnectionDialog::TestStatus::idle);
    QVERIFY(root.explorerBloc()->state().connections.isEmpty());
    dialog->reject();
    QTRY_VERIFY(!home->findChild<ConnectionDialog *>());
    QVERIFY(root.explorerBloc()->state().connections.isEmpty());
    home.reset();
    root.dispose();
}

// ---------------------------------------------------------------------------
// The window across runs

void TestDesktop::placeOnScreens_data()
{
    QTest::addColumn<QRect>("saved");
    QTest::addColumn<QRect>("expected");
    const QSize minimum(900, 600);
    QTest::newRow("on the primary") << QRect(100, 80, 1000, 700) << QRect(100, 80, 1000, 700);
    QTest::newRow("on the second screen") << QRect(2000, 100, 1000, 700) << QRect(2000, 100, 1000, 700);
    QTest::newRow("across both") << QRect(1500, 200, 1000, 700) << QRect(1500, 200, 1000, 700);
    QTest::newRow("title bar just showing") << QRect(-850, 900, 1000, 700) << QRect(-850, 900, 1000, 700);
    QTest::newRow("title bar above every screen") << QRect(100, -60, 1000, 700) << QRect(460, 190, 1000, 700);
    QTest::newRow("far to the right") << QRect(5000, 100, 1000, 700) << QRect(460, 190, 1000, 700);
    QTest::newRow("below the second screen") << QRect(2200, 1030, 1000, 700) << QRect(460, 190, 1000, 700);
    QTest::newRow("larger than its screen") << QRect(2000, 50, 1600, 1200) << QRect(1920, 0, 1280, 1024);
    QTest::newRow("lost, larger than the primary") << QRect(9000, 9000, 2500, 1500) << QRect(0, 0, 1920, 1080);
    QTest::newRow("lost, smaller than the minimum") << QRect(-5000, 0, 400, 300) << QRect(510, 240, 900, 600);
    Q_UNUSED(minimum);
}

void TestDesktop::placeOnScreens()
{
    QFETCH(QRect, saved);
    QFETCH(QRect, expected);
    QCOMPARE(host::QtWindowService::placeOnScreens(saved, {kPrimary, kSecond}, kPrimary, QSize(900, 600)), expected);
}

// Size and place, then the maximised state, come back in the next run; the
// maximised window keeps the place it returns to.
void TestDesktop::windowKeepsItsPlaceAcrossRuns()
{
    test::FakePlatform platform;
    const QString settings = support(platform, QStringLiteral("app_settings.json"));
    {
        Run run(platform);
        QVERIFY(run.start());
        // The first run: the default, centred on the primary screen; nothing stored yet.
        QCOMPARE(run.window()->size(), QSize(1280, 800));
        QVERIFY(!readJson(settings).contains("window_geometry"));
        run.window()->setGeometry(QRect(2100, 150, 1000, 700));
        QTRY_VERIFY_WITH_TIMEOUT(readJson(settings).value("window_geometry", Json())
                                     == window_state::geometryToJson(QRect(2100, 150, 1000, 700)),
                                 20000);
        QVERIFY(readJson(settings).value("window_maximized", Json()) == Json(false));
    }
    {
        Run run(platform);
        QVERIFY(run.start());
        QCOMPARE(run.window()->geometry(), QRect(2100, 150, 1000, 700));
        QVERIFY(!run.window()->isMaximized());
        run.window()->showMaximized();
        QTRY_VERIFY_WITH_TIMEOUT(readJson(settings).value("window_maximized", Json()) == Json(true), 20000);
        // The place it returns to is kept.
        QVERIFY(readJson(settings).value("window_geometry", Json())
                == window_state::geometryToJson(QRect(2100, 150, 1000, 700)));
    }
    {
        Run run(platform);
        QVERIFY(run.start());
        QTRY_VERIFY(run.window()->isMaximized());
        QCOMPARE(run.window()->screen()->geometry(), kSecond);
        run.window()->showNormal();
        QTRY_COMPARE(run.window()->geometry(), QRect(2100, 150, 1000, 700));
        // Closing the window stores at once: the program ends right after,
        // before the place would have settled.
        run.window()->setGeometry(QRect(300, 200, 1100, 750));
        run.window()->close();
    }
    QVERIFY(readJson(settings).value("window_geometry", Json())
            == window_state::geometryToJson(QRect(300, 200, 1100, 750)));
    QVERIFY(readJson(settings).value("window_maximized", Json()) == Json(false));
}

void TestDesktop::windowLeftOffEveryScreenStartsOnThePrimary_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QRect>("expected");
    QTest::newRow("on a screen that is gone")
        << QByteArray(R"({"window_geometry": {"x": 3400, "y": 100, "width": 1000, "height": 700}})")
        << QRect(460, 190, 1000, 700);
    QTest::newRow("far away, maximised")
        << QByteArray(R"({"window_geometry": {"x": -40000, "y": 9000, "width": 1000, "height": 700},)"
                      R"( "window_maximized": true})")
        << QRect(460, 190, 1000, 700);
    QTest::newRow("damaged: the default")
        << QByteArray(R"({"window_geometry": {"x": "left", "y": 0, "width": -5, "height": 700}})")
        << QRect(320, 140, 1280, 800);
}

void TestDesktop::windowLeftOffEveryScreenStartsOnThePrimary()
{
    QFETCH(QByteArray, settings);
    QFETCH(QRect, expected);
    test::FakePlatform platform;
    QVERIFY(writeFile(support(platform, QStringLiteral("app_settings.json")), settings));
    Run run(platform);
    QVERIFY(run.start());
    QCOMPARE(run.window()->screen(), QGuiApplication::primaryScreen());
    if (run.window()->isMaximized()) {
        QCOMPARE(run.window()->normalGeometry(), expected);
        QVERIFY(kPrimary.contains(run.window()->frameGeometry()));
    } else {
        // Centred (the offscreen frame may shift the default by its margins).
        const QPoint offset = run.window()->geometry().center() - expected.center();
        QVERIFY2(offset.manhattanLength() <= 8, qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));
        QCOMPARE(run.window()->size(), expected.size());
    }
}

// The width the user drags the sidebar to is the width of the next run.
void TestDesktop::sidebarWidthAcrossRuns()
{
    test::FakePlatform platform;
    const QString settings = support(platform, QStringLiteral("app_settings.json"));
    {
        Run run(platform);
        QVERIFY(run.start());
        auto *page = run.window()->findChild<ExplorerPage *>();
        QVERIFY(page);
        QTRY_VERIFY(page->isSidebarStateLoaded());
        QCOMPARE(page->sidebarWidth(), ExplorerPage::kDefaultSidebarWidth);
        QWidget *splitter = page->findChild<QWidget *>(QStringLiteral("sidebarSplitter"));
        QVERIFY(splitter);
        const QPoint at = splitter->rect().center();
        QTest::mousePress(splitter, Qt::LeftButton, Qt::NoModifier, at);
        for (int dx = 10; dx <= 80; dx += 10) {
            QMouseEvent move(QEvent::MouseMove, QPointF(at + QPoint(10, 0)),
                             QPointF(splitter->mapToGlobal(at + QPoint(dx, 0))), Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QApplication::sendEvent(splitter, &move);
        }
        QCOMPARE(page->sidebarWidth(), ExplorerPage::kDefaultSidebarWidth + 80);
        // Stored when the splitter is let go, not while it moves.
        QVERIFY(!readJson(settings).contains("sidebar_width"));
        QTest::mouseRelease(splitter, Qt::LeftButton, Qt::NoModifier, at + QPoint(80, 0));
        QTRY_VERIFY(readJson(settings).value("sidebar_width", Json()) == Json(300));
    }
    {
        Run run(platform);
        QVERIFY(run.start());
        auto *page = run.window()->findChild<ExplorerPage *>();
        QTRY_VERIFY(page->isSidebarStateLoaded());
        QCOMPARE(page->sidebarWidth(), 300);
        QTRY_COMPARE(page->findChild<QWidget *>(QStringLiteral("sidebar"))->width(), 300);
    }
    // A stored width out of range comes back clamped.
    QVERIFY(writeFile(settings, R"({"sidebar_width": 9000})"));
    {
        Run run(platform);
        QVERIFY(run.start());
        auto *page = run.window()->findChild<ExplorerPage *>();
        QTRY_VERIFY(page->isSidebarStateLoaded());
        QCOMPARE(page->sidebarWidth(), ExplorerPage::kMaxSidebarWidth);
    }
}

// Two screens side by side, through the offscreen platform's configuration.
int main(int argc, char **argv)
{
    QTemporaryDir config;
    const QString file = QDir(config.path()).filePath(QStringLiteral("screens.json"));
    writeFile(file, R"({"screens": [
        {"name": "primary", "x": 0, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96, "dpr": 1},
        {"name": "second", "x": 1920, "y": 0, "width": 1280, "height": 1024, "logicalDpi": 96, "dpr": 1}]})");
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen:configfile=") + QFile::encodeName(file));
    QApplication app(argc, argv);
    TestDesktop test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_desktop.moc"
