// The connection dialog: the command preview, validation, test connections
// against the real sshd of the fixture (success, wrong secrets, edits while
// a test runs, a changed host key and trusting it), choosing key files, and
// pictures of each state in both looks.
#include "core/errors.h"
#include "core/platform_access.h"
#include "core/ssh/known_hosts.h"
#include "core/ssh/sftp_service.h"
#include "core/ssh/ssh_client_service.h"
#include "features/connection/connection_dialog.h"
#include "support/fake_platform.h"
#include "support/ssh_agents.h"
#include "support/sshd_fixture.h"
#include "support/tcp_relay.h"
#include "ui/snack_bar.h"
#include "ui/theme.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QAbstractItemView>
#include <QCompleter>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QUuid>

#include <memory>

using namespace olv;
using Status = ConnectionDialog::TestStatus;

namespace olv {
// Must stand in namespace olv, because QCOMPARE finds toString for an enum by argument-dependent
// lookup. Without it a failed comparison could not name the two states. QtTest frees the returned
// text with delete[], which is why the result comes from qstrdup and is not the literal itself.
char *toString(ConnectionDialog::TestStatus s)
{
    // Indexed by the enum's integer value, so the order has to follow the declaration of
    // TestStatus. A state added there needs its name here too, or the lookup reads past the end of
    // the table.
    static const char *names[] = {"idle", "testing", "success", "failed", "hostKeyQuestion"};
    return qstrdup(names[int(s)]);
}
} // namespace olv

namespace {

// Gives an empty string when the file cannot be opened. A caller that counts or searches then sees
// no match, which looks the same as an empty file.
QString readText(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

// One dialog with its own platform stand-ins and known_hosts file, which
// holds the server's host key when a fixture is given.
struct Rig {
    // openSsh: the user's OpenSSH files and agent the dialog sees (none by default).
    explicit Rig(const test::SshdFixture *trusted = nullptr, std::optional<OpenSshSetup> openSsh = std::nullopt)
    {
        setPlatformRegistry(&platform.registry);
        // The key is recorded before the dialog exists. qFatal ends the whole run, whereas QVERIFY
        // would merely return from this constructor and let the test go on with a null dialog.
        if (trusted && !trusted->trustIn(knownHosts())) qFatal("cannot record the host key");
        scope.registry = &platform.registry;
        scope.sftp = &sftp;
        OpenSshSetup none;
        none.localUser = QStringLiteral("nobody");
        // Set before the dialog is built. A caller without a setup of its own gets one in which
        // nothing but the local user name is filled in, so no configuration file or agent socket
        // is named.
        ssh.setOpenSsh(openSsh.value_or(none));
        dialog = std::make_unique<ConnectionDialog>(scope);
        // The qualified call is needed because ConnectionDialog has its own show(parent, scope),
        // which hides QWidget::show() by name.
        dialog->QWidget::show();
    }
    QString knownHosts() const { return ssh.knownHostsPath(); }

    template <typename T = QWidget>
    T *find(const char *name) const
    {
        // Searches the whole widget tree by object name and gives null when the name or the type
        // does not match. Many callers use the result unchecked, so renaming an object in the
        // dialog crashes the test here and does not fail it politely.
        return dialog->findChild<T *>(QString::fromLatin1(name));
    }
    QLineEdit *edit(const char *name) const { return find<QLineEdit>(name); }
    // Types into a field as a user does (each keystroke is an edit).
    void type(const char *field, const QString &text) const
    {
        QLineEdit *e = edit(field);
        e->setFocus();
        // The text goes in at the cursor and is added to what the field holds. Typing "0" into a
        // port field that shows 22 gives 220. Use replace() where the old text has to go.
        QTest::keyClicks(e, text);
    }
    void replace(const char *field, const QString &text) const
    {
        QLineEdit *e = edit(field);
        e->selectAll();
        // Delete is a step of its own because keyClicks with an empty string sends no key at all.
        // Without it, replace(field, "") would leave the old text in place, and several tests use
        // that call to clear a field.
        QTest::keyClick(e, Qt::Key_Delete);
        QTest::keyClicks(e, text);
    }
    void click(const char *name) const
    {
        auto *w = find<QAbstractButton>(name);
        // QVERIFY2 in a helper returns from the helper and not from the test. The test is marked
        // as failed but carries on with its next line, so later failures may just be a result of
        // this one.
        QVERIFY2(w, name);
        QVERIFY2(w->isVisible(), name);
        // Clicks a quarter of the width left of the middle. For a button 200 wide the centre is x
        // = 99, so the click lands at x = 49, still inside the widget.
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center() - QPoint(w->width() / 4, 0));
    }
    QString fieldError(const char *field) const
    {
        // The message label is named after its field: "hostField" gives "hostFieldError". A
        // missing label and a hidden one both read as an empty string, the same as a field without
        // an error.
        auto *l = find<QLabel>((QByteArray(field) + "Error").constData());
        return l && l->isVisible() ? l->text() : QString();
    }
    QString bannerText() const
    {
        // isVisibleTo asks whether the label would show if the dialog did, so the answer depends
        // on the hide flags inside the dialog and not on the state of the window itself.
        auto *l = find<QLabel>("statusBannerText");
        return l && l->isVisibleTo(dialog.get()) ? l->text() : QString();
    }
    // Fills the form for the fixture's server with a key from the chooser.
    void fillForKey(const test::SshdFixture &sshd, test::KeyKind kind, const QString &passphrase = {},
                    int port = 0)
    {
        // Typed and not replaced, so this expects a fresh form with empty host and user fields.
        // The port field starts at 22 and has to be replaced.
        type("hostField", sshd.host());
        // Port 0 stands for the fixture's own port. Tests that put a relay in between pass the
        // relay's port here.
        replace("portField", QString::number(port ? port : sshd.port()));
        type("usernameField", sshd.user());
        click("authPrivateKeyButton");
        platform.fileChooser.nextOpen = sshd.keyPath(kind);
        click("keyFileButton");
        // The chosen file reaches the form some time after the click. The " -i " in the command is
        // the sign that the key was accepted; starting a test earlier would run into the
        // missing-key message.
        QTRY_VERIFY(dialog->command().contains(QStringLiteral(" -i ")));
        if (!passphrase.isEmpty()) type("passphraseField", passphrase);
    }
    bool waitForEnd(int ms = 15000)
    {
        // Returns at once if no test is running, so call it after a click that has already set the
        // testing state. A host key question counts as an end too. The default of 15 s leaves room
        // for the 10 s login limit.
        return QTest::qWaitFor([this]() { return dialog->testStatus() != Status::testing; }, ms);
    }

    // The order of these members matters. The path of known_hosts comes from platform, sftp points
    // to ssh, and the dialog uses the scope that points to them. Destruction runs in reverse, so
    // the dialog goes first while the services it uses still exist.
    test::FakePlatform platform;
    SshClientService ssh{QDir(platform.folders.applicationSupportDir()).filePath(QStringLiteral("known_hosts"))};
    SftpService sftp{&ssh};
    AppScope scope;
    std::unique_ptr<ConnectionDialog> dialog;
};

QString screenshotDir()
{
    const QString dir = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../screenshots"));
    // Saving a picture does not create directories, so the path is made here. mkpath also succeeds
    // when the directory is already there. A binary in build-test/tests gives
    // build-test/screenshots.
    QDir().mkpath(dir);
    return dir;
}

} // namespace

// One real sshd serves all the tests, which QtTest runs in the order of the slots below. Two of
// them give the server a new host key, so a test must not keep a key or fingerprint from an
// earlier one. Each Rig that trusts the server records the key that is current when the Rig is
// built.
class TestConnectionDialog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void commandPreview_data();
    void commandPreview();
    void previewFollowsTheFormAndCopies();
    void validation_data();
    void validation();
    void keyMethodNeedsAKey();
    void successfulTestReturnsTheRecord();
    void wrongSecretFails_data();
    void wrongSecretFails();
    void editAfterSuccessRemovesConnect();
    void editDuringTestLeavesIdle_data();
    void editDuringTestLeavesIdle();
    void silentServerFailsAfterTheLoginLimit();
    void keyFileChoice();
    void changedHostKeyAndTrust();
    void unknownHostKeyInTheBanner_data();
    void unknownHostKeyInTheBanner();
    void editFillsTheFormAndSaves_data();
    void editFillsTheFormAndSaves();
    void configAliasFillsTheForm();
    void agentMethod();
    void authChoiceThroughAccessibleAction();
    void jumpHostField();
    void screenshots();

private:
    // A home whose ~/.ssh/config holds the given text.
    OpenSshSetup configured(const QByteArray &config);
    // Shared by the tests that need an OpenSSH configuration. Each call of configured() overwrites
    // the same file, so just one configuration exists at a time.
    QTemporaryDir m_home;
    // Held by pointer so that the server starts in initTestCase, where a failure can be reported,
    // and stops in cleanupTestCase.
    std::unique_ptr<test::SshdFixture> m_sshd;
};

void TestConnectionDialog::initTestCase()
{
    // The offscreen platform reports every size-hint change of a top-level
    // dialog; that says nothing here.
    static QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext &context, const QString &message) {
            // Drops this one message by its text and passes the rest to the handler that was
            // installed before. That handler is kept in a static variable because a lambda used as
            // a plain function pointer cannot capture anything.
            if (message.contains(QLatin1String("propagateSizeHints"))) return;
            previous(type, context, message);
        });
    ui::applyLook(true);
    m_sshd = std::make_unique<test::SshdFixture>();
    // When this fails, QtTest runs none of the test functions, so the tests may use m_sshd without
    // checking it.
    QVERIFY2(m_sshd->start(), qPrintable(m_sshd->error()));
}

void TestConnectionDialog::cleanupTestCase() { m_sshd.reset(); }

void TestConnectionDialog::commandPreview_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("keyMethod");
    QTest::addColumn<QString>("keyPath"); // empty: none chosen
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("jump");
    // Port 22 is the default of ssh and is left out of the command.
    QTest::newRow("port 22") << "example.org" << "22" << "root" << false << "" << "ssh root@example.org" << "";
    QTest::newRow("port 2222") << "example.org" << "2222" << "root" << false << ""
                               << "ssh -p 2222 root@example.org" << "";
    QTest::newRow("empty port") << "example.org" << "" << "root" << false << "" << "ssh root@example.org" << "";
    // The port is compared as text. "022" equals 22 as a number but is shown as typed, so the
    // preview does not quietly rewrite the input.
    QTest::newRow("port 022 is not 22") << "h" << "022" << "u" << false << "" << "ssh -p 022 u@h" << "";
    QTest::newRow("empty host and user") << "" << "22" << "" << false << "" << "ssh <user>@<host>" << "";
    // Fields are trimmed before they are judged: " 22 " becomes the default port and drops out,
    // and a host of two spaces counts as empty and gets its placeholder.
    QTest::newRow("spaces only") << "  " << " 22 " << "   " << false << "" << "ssh <user>@<host>" << "";
    QTest::newRow("trimmed") << " 10.0.0.2 " << "22" << " admin " << false << "" << "ssh admin@10.0.0.2" << "";
    QTest::newRow("key method, no key") << "h" << "22" << "u" << true << "" << "ssh u@h" << "";
    // The path is quoted even without a space in it, so the same form also works for "/k/my key"
    // below.
    QTest::newRow("key chosen") << "h" << "22" << "u" << true << "/home/u/.ssh/id_ed25519"
                                << "ssh -i \"/home/u/.ssh/id_ed25519\" u@h" << "";
    QTest::newRow("key chosen, port 2222") << "h" << "2222" << "u" << true << "/k/my key"
                                           << "ssh -p 2222 -i \"/k/my key\" u@h" << "";
    // A chosen key is kept when the user switches to the password method, but it must not show up
    // in the command.
    QTest::newRow("key chosen, password method") << "h" << "22" << "u" << false << "/k/id" << "ssh u@h" << "";
    // Fixes the order of the options, port, then jump hosts, then key, and shows that the spaces
    // around each hop of the list are removed.
    QTest::newRow("jump hosts") << "h" << "2222" << "u" << true << "/k/id" << "ssh -p 2222 -J a@b:2022,c -i \"/k/id\" u@h"
                                << " a@b:2022, c ";
}

void TestConnectionDialog::commandPreview()
{
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, user);
    QFETCH(bool, keyMethod);
    QFETCH(QString, keyPath);
    QFETCH(QString, expected);
    QFETCH(QString, jump);
    // The table has no way to say "no key" but an empty string, while sshCommand takes an
    // optional. The empty string is turned into nullopt here.
    const std::optional<QString> key = keyPath.isEmpty() ? std::nullopt : std::optional<QString>(keyPath);
    // sshCommand is static, so the rows run without a dialog, a platform or a server.
    QCOMPARE(ConnectionDialog::sshCommand(host, port, user,
                                          keyMethod ? SshAuthMethod::privateKey : SshAuthMethod::password, key, jump),
             expected);
}

void TestConnectionDialog::previewFollowsTheFormAndCopies()
{
    Rig rig;
    auto *preview = rig.find<QLabel>("sshCommandText");
    // A new form already holds port 22, which is why no -p appears while host and user still show
    // their placeholders.
    QCOMPARE(preview->text(), QStringLiteral("ssh <user>@<host>"));
    rig.type("hostField", QStringLiteral("srv"));
    QCOMPARE(preview->text(), QStringLiteral("ssh <user>@srv"));
    rig.type("portField", QStringLiteral("0")); // "22" + "0"
    rig.type("usernameField", QStringLiteral("me"));
    QCOMPARE(preview->text(), QStringLiteral("ssh -p 220 me@srv"));
    // Only digits go into the port.
    rig.type("portField", QStringLiteral("x-"));
    QCOMPARE(rig.edit("portField")->text(), QStringLiteral("220"));

    rig.click("authPrivateKeyButton");
    const QString key = m_sshd->keyPath(test::KeyKind::ed25519);
    rig.platform.fileChooser.nextOpen = key;
    rig.click("keyFileButton");
    // Waits, because the key file is handled after the click returns. The command carries the full
    // path, while the button compared next shows the file name alone.
    QTRY_COMPARE(preview->text(), QStringLiteral("ssh -p 220 -i \"%1\" me@srv").arg(key));
    QCOMPARE(rig.find<QPushButton>("keyFileButton")->text(), QFileInfo(key).fileName());

    rig.click("copyCommandButton");
    QCOMPARE(QGuiApplication::clipboard()->text(), preview->text());
    QCOMPARE(ui::currentSnackBarText(rig.dialog.get()), QStringLiteral("SSH command copied"));
}

void TestConnectionDialog::validation_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QStringList>("errors"); // host, port, user
    // An empty port counts as "Invalid" and not as "Required", unlike the two text fields.
    QTest::newRow("all empty") << "" << "" << "" << QStringList{"Required", "Invalid", "Required"};
    QTest::newRow("spaces") << "  " << "22" << " " << QStringList{"Required", "", "Required"};
    QTest::newRow("port 0") << "h" << "0" << "u" << QStringList{"", "Invalid", ""};
    // One above the highest port. The row below uses 65535 and expects no port error, so the two
    // rows together pin the upper limit.
    QTest::newRow("port 65536") << "h" << "65536" << "u" << QStringList{"", "Invalid", ""};
    QTest::newRow("no user") << "h" << "65535" << "" << QStringList{"", "", "Required"};
}

void TestConnectionDialog::validation()
{
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, user);
    QFETCH(QStringList, errors);
    Rig rig;
    rig.type("hostField", host);
    // Replaced because the field starts with 22. For the row with an empty port this leaves the
    // field blank.
    rig.replace("portField", port);
    rig.type("usernameField", user);
    // Nothing is checked while typing.
    QCOMPARE(rig.fieldError("hostField") + rig.fieldError("portField") + rig.fieldError("usernameField"), QString());
    rig.click("testConnectionButton");
    QCOMPARE(rig.fieldError("hostField"), errors[0]);
    QCOMPARE(rig.fieldError("portField"), errors[1]);
    QCOMPARE(rig.fieldError("usernameField"), errors[2]);
    // A form with an error starts no test: the state is still idle right after the click.
    QCOMPARE(rig.dialog->testStatus(), Status::idle);
    // The messages stay while the user types, until the next test.
    rig.type("hostField", QStringLiteral("x"));
    // The edit was made in the host field, and the message under the port has to survive it.
    QCOMPARE(rig.fieldError("portField"), errors[1]);
}

void TestConnectionDialog::keyMethodNeedsAKey()
{
    Rig rig;
    rig.type("hostField", m_sshd->host());
    rig.type("usernameField", m_sshd->user());
    rig.click("authPrivateKeyButton");
    rig.click("testConnectionButton");
    // The text means "Choose a private key file first". A missing key is reported in the snack bar
    // and not under a field, and no test starts.
    QCOMPARE(ui::currentSnackBarText(rig.dialog.get()), QStringLiteral("Pilih file private key terlebih dahulu"));
    QCOMPARE(rig.dialog->testStatus(), Status::idle);
}

// Through the entry point the toolbar uses, over a parent window.
void TestConnectionDialog::successfulTestReturnsTheRecord()
{
    // The parts of a Rig are set up by hand here because the dialog is made by
    // ConnectionDialog::show and needs a parent window. The window is declared after the services,
    // so it and any dialog in it are destroyed before them.
    test::FakePlatform platform;
    setPlatformRegistry(&platform.registry);
    SshClientService ssh(QDir(platform.folders.applicationSupportDir()).filePath(QStringLiteral("known_hosts")));
    QVERIFY(m_sshd->trustIn(ssh.knownHostsPath()));
    SftpService sftp(&ssh);
    AppScope scope{&platform.registry, &sftp, nullptr, nullptr};
    QWidget window;
    window.resize(900, 700);
    window.show();

    // Two levels of optional keep three cases apart. The outer one is empty until the dialog has
    // closed; the inner one is then empty for a cancelled dialog and holds the record after
    // Connect.
    std::optional<std::optional<ServerConnection>> outcome;
    // The lambda is a coroutine and captures nothing on purpose. The closure is gone at the end of
    // this statement while the coroutine is still suspended, so captures would dangle. Parameters
    // live in the coroutine's frame; "out" is a reference, so outcome has to outlive the dialog.
    [](QWidget *parent, AppScope scope, std::optional<std::optional<ServerConnection>> &out) -> DetachedTask {
        out = co_await ConnectionDialog::show(parent, scope);
    }(&window, scope, outcome);
    // Found without waiting: the dialog is made before the coroutine suspends for the first time.
    ConnectionDialog *dialog = window.findChild<ConnectionDialog *>();
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->isVisible());
    QCOMPARE(dialog->geometry(), window.geometry()); // covers the window

    auto edit = [dialog](const char *n) { return dialog->findChild<QLineEdit *>(QString::fromLatin1(n)); };
    auto button = [dialog](const char *n) { return dialog->findChild<QAbstractButton *>(QString::fromLatin1(n)); };
    QTest::keyClicks(edit("hostField"), m_sshd->host());
    edit("portField")->clear();
    QTest::keyClicks(edit("portField"), QString::number(m_sshd->port()));
    QTest::keyClicks(edit("usernameField"), m_sshd->user());
    QTest::mouseClick(button("authPrivateKeyButton"), Qt::LeftButton);
    const QString key = m_sshd->keyPath(test::KeyKind::ed25519);
    platform.fileChooser.nextOpen = key;
    QTest::mouseClick(button("keyFileButton"), Qt::LeftButton, {}, QPoint(20, 10));
    QTRY_VERIFY(dialog->command().contains(key));
    QVERIFY(!button("connectButton")->isVisible());
    QTest::mouseClick(button("testConnectionButton"), Qt::LeftButton);
    // Checked without running the event loop: the click itself must switch to testing and disable
    // the button, so that a quick second click cannot start another test.
    QCOMPARE(dialog->testStatus(), Status::testing);
    QVERIFY(!button("testConnectionButton")->isEnabled());
    QCOMPARE(button("testConnectionButton")->text(), QStringLiteral("Testing…"));
    // The banner text means "Connecting to host:port".
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("statusBannerText"))->text(),
             QStringLiteral("Menghubungkan ke %1:%2…").arg(m_sshd->host()).arg(m_sshd->port()));
    QTRY_COMPARE_WITH_TIMEOUT(dialog->testStatus(), Status::success, 15000);
    // The text means "Connection successful! Click Connect to start." Connect then takes the place
    // of the test button, as the next two checks show.
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("statusBannerText"))->text(),
             QStringLiteral("Koneksi berhasil! Klik Connect untuk mulai."));
    QVERIFY(button("connectButton")->isVisible());
    QVERIFY(!button("testConnectionButton")->isVisible());
    // The test kept no session.
    QVERIFY(ssh.serverIds().isEmpty());

    QTest::mouseClick(button("connectButton"), Qt::LeftButton);
    // The outer optional says that the dialog finished. The next check says that it finished with
    // a record and was not cancelled.
    QTRY_VERIFY(outcome.has_value());
    QVERIFY(outcome->has_value());
    const ServerConnection c = **outcome;
    QVERIFY(!QUuid::fromString(c.id).isNull());
    // A new record gets a random (version 4) UUID. The check before this one is needed too, since
    // fromString gives a null UUID for text it cannot read.
    QCOMPARE(QUuid::fromString(c.id).version(), QUuid::Random);
    QCOMPARE(c.host, m_sshd->host());
    QCOMPARE(c.port, m_sshd->port());
    QCOMPARE(c.username, m_sshd->user());
    QCOMPARE(c.authMethod, SshAuthMethod::privateKey);
    QCOMPARE(c.privateKeyPath, std::optional<QString>(key));
    // A secret field left empty yields nullopt and not an empty string, so "none given" stays
    // distinguishable.
    QCOMPARE(c.passphrase, std::nullopt);
    QCOMPARE(c.password, std::nullopt);
    // No display name was typed, so the record falls back to user@host.
    QCOMPARE(c.displayName, m_sshd->user() + QLatin1Char('@') + m_sshd->host());
    // The dialog is not deleted at the moment its result arrives, so its end has to be waited for.
    // The loop below looks up the next dialog by type and must not find this one.
    QTRY_VERIFY(!window.findChild<ConnectionDialog *>());

    // Cancel and a click on the backdrop complete with nothing.
    for (int way = 0; way < 2; ++way) {
        // Without the reset the wait below would pass at once on the result of the round before.
        outcome.reset();
        [](QWidget *parent, AppScope scope, std::optional<std::optional<ServerConnection>> &out) -> DetachedTask {
            out = co_await ConnectionDialog::show(parent, scope);
        }(&window, scope, outcome);
        auto *d = window.findChild<ConnectionDialog *>();
        QVERIFY(d);
        // Round 0 uses the Cancel button, round 1 clicks near the top left corner of the dialog,
        // which covers the window and so acts as the backdrop there.
        if (way == 0)
            QTest::mouseClick(d->findChild<QPushButton *>(QStringLiteral("cancelButton")), Qt::LeftButton);
        else
            QTest::mouseClick(d, Qt::LeftButton, {}, QPoint(5, 5));
        QTRY_VERIFY(outcome.has_value());
        QVERIFY(!outcome->has_value());
        QTRY_VERIFY(!window.findChild<ConnectionDialog *>());
    }
}

void TestConnectionDialog::wrongSecretFails_data()
{
    QTest::addColumn<bool>("password");
    QTest::addColumn<QString>("expected"); // part of the error text
    // Just the start of the sentence is compared; the user and host that follow depend on the
    // machine.
    QTest::newRow("wrong password") << true << "The server refused the password for ";
    QTest::newRow("wrong passphrase") << false << "wrong passphrase";
}

void TestConnectionDialog::wrongSecretFails()
{
    QFETCH(bool, password);
    QFETCH(QString, expected);
    Rig rig(m_sshd.get());
    if (password) {
        QString why;
        // The dedicated password user exists on some machines only. The fixture's own user serves
        // as well, because this test needs a refused password and never a right one.
        const QString user = test::SshdFixture::passwordUserAvailable(&why) ? QString::fromLatin1(test::kPasswordUser)
                                                                           : m_sshd->user();
        rig.type("hostField", m_sshd->host());
        rig.replace("portField", QString::number(m_sshd->port()));
        rig.type("usernameField", user);
        rig.type("passwordField", QStringLiteral("not-the-password"));
    } else {
        rig.fillForKey(*m_sshd, test::KeyKind::ed25519Passphrase, QStringLiteral("not the passphrase"));
    }
    rig.click("testConnectionButton");
    QVERIFY(rig.waitForEnd());
    QCOMPARE(rig.dialog->testStatus(), Status::failed);
    QVERIFY2(rig.dialog->testError()->contains(expected), qPrintable(*rig.dialog->testError()));
    // The screen reads the error without the mark of its kind.
    QCOMPARE(rig.bannerText(), shownErrorText(*rig.dialog->testError()));
    QVERIFY2(!rig.bannerText().contains(QStringLiteral("Exception: ")), qPrintable(rig.bannerText()));
    // The banner is tall enough for every line of its text.
    auto *bannerLabel = rig.find<QLabel>("statusBannerText");
    // The label wraps its text, so the height it needs depends on its width and is not settled
    // when the test ends. The check polls for that reason, and on failure prints the sizes of the
    // label, the banner and the holder around it.
    QTRY_VERIFY2_WITH_TIMEOUT(bannerLabel->height() >= bannerLabel->heightForWidth(bannerLabel->width()),
                              qPrintable(QStringLiteral("label %1x%2 needs %3; banner %4, holder %5: %6")
                                             .arg(bannerLabel->width())
                                             .arg(bannerLabel->height())
                                             .arg(bannerLabel->heightForWidth(bannerLabel->width()))
                                             .arg(bannerLabel->parentWidget()->height())
                                             .arg(bannerLabel->parentWidget()->parentWidget()->height())
                                             .arg(rig.bannerText())),
                              20000);
    QVERIFY(!rig.find<QPushButton>("connectButton")->isVisible());
    QVERIFY(rig.find<QPushButton>("testConnectionButton")->isEnabled());
    // Trusting a new key is offered for a changed host key and must not appear for a login that
    // failed for another reason.
    QVERIFY(!rig.find<QPushButton>("trustNewKeyButton")->isVisibleTo(rig.dialog.get()));
    // A new test from failed runs again.
    rig.click("testConnectionButton");
    QCOMPARE(rig.dialog->testStatus(), Status::testing);
    QVERIFY(rig.waitForEnd());
    QCOMPARE(rig.dialog->testStatus(), Status::failed);
}

void TestConnectionDialog::editAfterSuccessRemovesConnect()
{
    Rig rig(m_sshd.get());
    rig.fillForKey(*m_sshd, test::KeyKind::ecdsa);
    rig.click("testConnectionButton");
    QVERIFY(rig.waitForEnd());
    QCOMPARE(rig.dialog->testStatus(), Status::success);
    QVERIFY(rig.find<QPushButton>("connectButton")->isVisible());
    // This key needs no passphrase, so the edit would not change the login. It still counts: any
    // edit makes the form differ from what was tested.
    rig.type("passphraseField", QStringLiteral("x"));
    QCOMPARE(rig.dialog->testStatus(), Status::idle);
    // The tested record is dropped with the success, so Connect cannot hand over data that no
    // longer matches the form.
    QVERIFY(!rig.dialog->testedConnection());
    QVERIFY(!rig.find<QPushButton>("connectButton")->isVisible());
    QVERIFY(rig.find<QPushButton>("testConnectionButton")->isVisible());
    QCOMPARE(rig.bannerText(), QString());

    // Clearing the key after a success is a change as well.
    rig.replace("passphraseField", QString());
    // The passphrase is empty again, so this starts from the same form that succeeded before.
    rig.click("testConnectionButton");
    QVERIFY(rig.waitForEnd());
    QCOMPARE(rig.dialog->testStatus(), Status::success);
    rig.click("clearKeyFileButton");
    QCOMPARE(rig.dialog->testStatus(), Status::idle);
    QVERIFY(!rig.dialog->command().contains(QStringLiteral(" -i ")));
}

void TestConnectionDialog::editDuringTestLeavesIdle_data()
{
    QTest::addColumn<QString>("change");
    // The trailing space typed in this case leaves the trimmed host as it was, so the first test
    // really succeeds, and its success must still be ignored.
    QTest::newRow("field edit, test succeeds") << "field";
    QTest::newRow("method change") << "method";
    QTest::newRow("field edit, test fails") << "field-failing";
    QTest::newRow("edit, then a second test") << "second";
    QTest::newRow("dialog closed") << "close";
}

void TestConnectionDialog::editDuringTestLeavesIdle()
{
    QFETCH(QString, change);
    Rig rig(m_sshd.get());
    // The relay holds the test until the edit is made.
    test::TcpRelay relay(quint16(m_sshd->port()));
    QVERIFY(relay.listen());
    // known_hosts keeps entries by host and port. The relay listens on a port of its own, so the
    // server's key has to be recorded for that port too, or the test would stop at the host key
    // question.
    QVERIFY(m_sshd->trustIn(rig.knownHosts(), relay.port()));
    // Frozen before the test starts. On an open link the login could finish before the edit, and
    // the case would prove nothing.
    relay.setFrozen(true);
    rig.fillForKey(*m_sshd, test::KeyKind::ed25519,
                   change == QLatin1String("field-failing") ? QStringLiteral("not needed") : QString(), relay.port());
    if (change == QLatin1String("field-failing")) {
        // A key without a passphrase given one still logs in; a wrong user fails.
        rig.replace("usernameField", QStringLiteral("nobody-here"));
    }
    // Created before the click so that no signal is missed. The dialog emits testEnded for an
    // outdated test as well, which is what the waits below rely on.
    QSignalSpy ended(rig.dialog.get(), &ConnectionDialog::testEnded);
    rig.click("testConnectionButton");
    QCOMPARE(rig.dialog->testStatus(), Status::testing);
    // Makes sure that the connection is under way, so the edit falls into a running test and not
    // before it.
    QTRY_COMPARE(relay.acceptedCount(), 1);

    if (change == QLatin1String("close")) {
        QPointer<ConnectionDialog> gone(rig.dialog.get());
        // Destroyed while the relay is still frozen, so the test certainly outlives its dialog.
        // Thawing afterwards lets it end without a dialog to report to.
        rig.dialog.reset();
        relay.setFrozen(false);
        // The test runs to its end on its own and closes its connection.
        QTRY_COMPARE_WITH_TIMEOUT(relay.openCount(), 0, 15000);
        QVERIFY(!gone);
        return;
    }
    if (change == QLatin1String("method")) {
        rig.click("authPasswordButton");
    } else {
        // A space changes the text of the field but not the trimmed host. It is enough to outdate
        // the running test, and a later test still reaches the same server.
        rig.type("hostField", QStringLiteral(" "));
    }
    QCOMPARE(rig.dialog->testStatus(), Status::idle);
    // The user can start again at once, without waiting for the outdated test to end.
    QVERIFY(rig.find<QPushButton>("testConnectionButton")->isEnabled());

    if (change == QLatin1String("second")) {
        // A second test starts while the first still runs; only the second counts.
        rig.click("testConnectionButton");
        QCOMPARE(rig.dialog->testStatus(), Status::testing);
        relay.setFrozen(false);
        // Both tests end and each emits the signal. Waiting for two makes sure the outdated result
        // has arrived as well and did not overwrite the state, whichever came first.
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 2, 15000);
        QCOMPARE(rig.dialog->testStatus(), Status::success);
        QCOMPARE(rig.dialog->testedConnection()->host, m_sshd->host()); // trimmed, as shown
        return;
    }
    relay.setFrozen(false);
    // Waits for the outdated test to end before looking at the state. The dialog is idle since the
    // edit, so checking earlier would pass without showing that the late result is ignored.
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 15000);
    QCOMPARE(rig.dialog->testStatus(), Status::idle);
    QVERIFY(!rig.dialog->testedConnection());
    QVERIFY(!rig.find<QPushButton>("connectButton")->isVisible());
    QCOMPARE(rig.bannerText(), QString());
    QTRY_COMPARE(relay.openCount(), 0);
}

void TestConnectionDialog::silentServerFailsAfterTheLoginLimit()
{
    // No host key is recorded: the server's greeting never arrives, so the test does not get as
    // far as the key.
    Rig rig;
    test::TcpRelay relay(quint16(m_sshd->port()));
    QVERIFY(relay.listen());
    relay.setFrozen(true); // the socket opens, then nothing is ever answered
    rig.fillForKey(*m_sshd, test::KeyKind::ed25519, {}, relay.port());
    QElapsedTimer clock;
    // Started before the click, so the time measured covers the whole wait.
    clock.start();
    rig.click("testConnectionButton");
    // Well above the 10 s limit, so a slow machine does not turn the expected failure into a
    // timeout of the test itself.
    QVERIFY(rig.waitForEnd(25000));
    QCOMPARE(rig.dialog->testStatus(), Status::failed);
    QVERIFY2(rig.dialog->testError()->contains(QStringLiteral("within 10 s")), qPrintable(*rig.dialog->testError()));
    // Half a second of slack for timers. The lower bound shows that the failure came from the
    // limit and not from an early refusal with the same text.
    QVERIFY(clock.elapsed() >= 9500);
    // Nothing stays open: once the link speaks again, both ends are gone.
    relay.setFrozen(false);
    QTRY_COMPARE(relay.openCount(), 0);
}

void TestConnectionDialog::keyFileChoice()
{
    Rig rig;
    rig.click("authPrivateKeyButton");
    auto *box = rig.find<QPushButton>("keyFileButton");
    const QString browse = box->text();
    QCOMPARE(browse, QStringLiteral("Browse private key file…"));
    // The text means "The file is not a valid private key (it must contain "PRIVATE KEY")". The
    // .pub files used below lack that marker.
    const QString refused =
        QStringLiteral("File bukan private key yang valid (harus mengandung \"PRIVATE KEY\")");

    // A public key is not a private key; nothing is remembered.
    rig.platform.fileChooser.nextOpen = m_sshd->keyPath(test::KeyKind::ed25519) + QStringLiteral(".pub");
    rig.click("keyFileButton");
    QTRY_COMPARE(ui::currentSnackBarText(rig.dialog.get()), refused);
    QCOMPARE(box->text(), browse);

    // A good key, then a refused file and a missing one: the good key stays.
    const QString good = m_sshd->keyPath(test::KeyKind::rsaPem);
    rig.platform.fileChooser.nextOpen = good;
    rig.click("keyFileButton");
    QTRY_COMPARE(box->text(), QFileInfo(good).fileName());
    rig.platform.fileChooser.nextOpen = m_sshd->keyPath(test::KeyKind::rsaPem) + QStringLiteral(".pub");
    rig.click("keyFileButton");
    QTRY_COMPARE(ui::currentSnackBarText(rig.dialog.get()), refused);
    // A path that does not exist reaches the reading step and fails there, which gives a different
    // message from a file with the wrong content.
    rig.platform.fileChooser.nextOpen = QDir(m_sshd->dir()).filePath(QStringLiteral("no-such-file"));
    rig.click("keyFileButton");
    // The prefix means "Failed to read file: ". The reason after it varies, so it is not compared.
    QTRY_VERIFY(ui::currentSnackBarText(rig.dialog.get()).startsWith(QStringLiteral("Gagal membaca file: ")));
    QCOMPARE(box->text(), QFileInfo(good).fileName());
    QVERIFY(rig.dialog->command().contains(good));
    // Cancelling the chooser changes nothing.
    rig.platform.fileChooser.nextOpen.reset();
    rig.click("keyFileButton");
    // There is no event to wait for when nothing should happen. The short pause gives a wrong
    // change the chance to show before the check.
    QTest::qWait(20);
    QCOMPARE(box->text(), QFileInfo(good).fileName());
}

void TestConnectionDialog::changedHostKeyAndTrust()
{
    Rig rig(m_sshd.get());
    rig.fillForKey(*m_sshd, test::KeyKind::ed25519);
    rig.click("testConnectionButton");
    QVERIFY(rig.waitForEnd());
    QCOMPARE(rig.dialog->testStatus(), Status::success);
    // Taken before the restart, since afterwards the fixture reports the new key. The banner has
    // to show both fingerprints.
    const QString oldFingerprint = m_sshd->hostKeyFingerprint();
    const QString pattern = known_hosts::hostPattern(m_sshd->host(), m_sshd->port());
    // Another host's entry must survive the trust.
    {
        QFile f(rig.knownHosts());
        // Append keeps the server's own entry. The block around it closes the file, so the line is
        // on disk before the next test reads it.
        QVERIFY(f.open(QIODevice::Append));
        f.write("other.example ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl\n");
    }

    QVERIFY(m_sshd->restartWithNewHostKey(QStringLiteral("ed25519")));
    const QString newFingerprint = m_sshd->hostKeyFingerprint();
    QVERIFY(newFingerprint != oldFingerprint);
    // After a success the test button is hidden. Typing a character and removing it again puts the
    // dialog back to idle with the same form, so the button can be clicked.
    rig.type("passphraseField", QStringLiteral("x"));
    rig.replace("passphraseField", QString());
    rig.click("testConnectionButton");
    QVERIFY(rig.waitForEnd());
    QCOMPARE(rig.dialog->testStatus(), Status::failed);
    QVERIFY(rig.dialog->testError()->contains(QStringLiteral("has changed")));
    // The banner says what the button does, not which file to edit.
    QVERIFY2(rig.bannerText().contains(QStringLiteral("\"Trust new key\"")), qPrintable(rig.bannerText()));
    QVERIFY2(!rig.bannerText().contains(QStringLiteral("known_hosts")) && !rig.bannerText().contains(QStringLiteral("Exception")),
             qPrintable(rig.bannerText()));
    auto *prints = rig.find<QLabel>("hostKeyFingerprints");
    QVERIFY(prints->isVisibleTo(rig.dialog.get()));
    QVERIFY2(prints->text().contains(oldFingerprint), qPrintable(prints->text()));
    QVERIFY(prints->text().contains(newFingerprint));
    // The failed test replaced nothing.
    QCOMPARE(readText(rig.knownHosts()).count(pattern), 1);

    rig.click("trustNewKeyButton");
    // The button records the new key and starts the test again by itself; the test button is not
    // needed.
    QCOMPARE(rig.dialog->testStatus(), Status::testing);
    QVERIFY(rig.waitForEnd());
    QCOMPARE(rig.dialog->testStatus(), Status::success);
    const QString known = readText(rig.knownHosts());
    QStringList ours;
    for (const QString &line : known.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (line.startsWith(pattern + QLatin1Char(' '))) ours << line;
    // Exactly one line: the new key replaced the old one and was not added beside it.
    QCOMPARE(ours.size(), 1);
    // A .pub file reads "type key comment", separated by spaces. Section 1 is the key itself,
    // which has to appear in the known_hosts line.
    const QString newKey = readText(m_sshd->hostKeyPath() + QStringLiteral(".pub")).section(QLatin1Char(' '), 1, 1);
    // Needed because contains() is true for an empty string, so an unreadable key file would let
    // the next check pass.
    QVERIFY(!newKey.isEmpty());
    QVERIFY2(ours.first().contains(newKey), qPrintable(ours.first()));
    QVERIFY(known.contains(QStringLiteral("other.example ssh-ed25519")));
}

OpenSshSetup TestConnectionDialog::configured(const QByteArray &config)
{
    OpenSshSetup setup;
    setup.homeDir = m_home.path();
    setup.sshDir = m_home.filePath(QStringLiteral(".ssh"));
    setup.configPath = setup.sshDir + QStringLiteral("/config");
    setup.localUser = m_sshd->user();
    QDir().mkpath(setup.sshDir);
    QFile f(setup.configPath);
    // Truncate removes what an earlier test wrote, so an empty config gives an empty file. The
    // file is closed when this function returns, before the caller builds its Rig from the setup.
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(config);
    return setup;
}

// The host field completes the configuration's Host aliases; leaving it
// fills in user, port and key, and the tested record is named after the alias.
void TestConnectionDialog::configAliasFillsTheForm()
{
    const QString key = m_sshd->keyPath(test::KeyKind::ed25519);
    // The first block has a wildcard as its host and must not be offered as an alias. The second
    // names two aliases in one line and has to give both, in the order written.
    Rig rig(m_sshd.get(), configured(QStringLiteral("Host *.wild\n  User nobody\nHost box backup\n  HostName 127.0.0.1\n  Port %1\n"
                                      "  User %2\n  IdentityFile %3\n")
                           .arg(m_sshd->port())
                           .arg(m_sshd->user(), key)
                           .toUtf8()));
    QCompleter *completer = rig.edit("hostField")->completer();
    QVERIFY(completer);
    auto *aliases = qobject_cast<QStringListModel *>(completer->model());
    QVERIFY(aliases);
    QCOMPARE(aliases->stringList(), (QStringList{QStringLiteral("box"), QStringLiteral("backup")}));

    // Focus moves only in the active window.
    rig.dialog->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(rig.dialog.get()));
    // "b" is the start of both "box" and "backup", so the list has two rows to choose from.
    rig.type("hostField", QStringLiteral("b"));
    QCOMPARE(rig.edit("usernameField")->text(), QString()); // nothing while typing
    // The list offers both aliases; Return picks the first.
    QTRY_VERIFY(completer->popup()->isVisible());
    QCOMPARE(completer->completionCount(), 2);
    // Row 0 is selected by hand, so Return has a definite choice: "box", as the list keeps the
    // order of the configuration.
    completer->popup()->setCurrentIndex(completer->completionModel()->index(0, 0));
    // Sent to the popup, which holds the keyboard while it is open, and not to the host field.
    QTest::keyClick(completer->popup(), Qt::Key_Return);
    QCOMPARE(rig.edit("hostField")->text(), QStringLiteral("box"));
    // Choosing from the list fills the form by itself; the test has not moved the focus. Once the
    // user name is there, port and key are compared without another wait.
    QTRY_COMPARE(rig.edit("usernameField")->text(), m_sshd->user());
    // The 22 the form started with does not count as typed by the user, so the configured port may
    // replace it.
    QCOMPARE(rig.edit("portField")->text(), QString::number(m_sshd->port()));
    // The command keeps the alias and does not show the address behind it.
    QCOMPARE(rig.dialog->command(), QStringLiteral("ssh -p %1 -i \"%2\" %3@box").arg(m_sshd->port()).arg(key, m_sshd->user()));
    rig.click("testConnectionButton");
    QVERIFY(rig.waitForEnd());
    QVERIFY2(rig.dialog->testStatus() == Status::success, qPrintable(rig.bannerText()));
    const ServerConnection record = *rig.dialog->testedConnection();
    QCOMPARE(record.host, QStringLiteral("box"));
    QCOMPARE(record.name.value_or(QString()), QStringLiteral("box"));
    QCOMPARE(record.port, m_sshd->port());
    QCOMPARE(record.authMethod, SshAuthMethod::privateKey);
    QCOMPARE(record.privateKeyPath.value_or(QString()), key);

    // What the user typed stays; a host the configuration knows nothing of fills nothing.
    Rig typed(m_sshd.get(), configured("Host box\n  User configured\n  Port 2200\n"));
    typed.dialog->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(typed.dialog.get()));
    // Typed before the host, so that the field already has a value when the configuration is
    // applied.
    typed.type("usernameField", QStringLiteral("mine"));
    typed.type("hostField", QStringLiteral("box"));
    // Leaving the field once the list is dismissed.
    typed.edit("hostField")->completer()->popup()->hide();
    typed.edit("portField")->setFocus();
    QTRY_COMPARE(typed.edit("portField")->text(), QStringLiteral("2200"));
    // Fields are filled one by one: the untouched port took the configured value, while the typed
    // user stayed.
    QCOMPARE(typed.edit("usernameField")->text(), QStringLiteral("mine"));
    typed.replace("hostField", QStringLiteral("elsewhere"));
    typed.edit("hostField")->completer()->popup()->hide();
    typed.edit("usernameField")->setFocus();
    // A host without an entry does not reset the form either. The port from the alias chosen
    // before stays.
    QCOMPARE(typed.edit("portField")->text(), QStringLiteral("2200"));
}

// The third method logs in with the keys of a real ssh-agent.
// A screen reader switches the method with the part's own accessible action
// (a toggle, which checks without a click): one part is checked at a time
// and the form follows.
void TestConnectionDialog::authChoiceThroughAccessibleAction()
{
    Rig rig;
    auto *group = rig.find<QWidget>("authMethodToggle");
    // The group needs a name of its own, or a screen reader would announce the parts without
    // saying what they choose.
    QVERIFY(!group->accessibleName().isEmpty());
    // Finds the widget's accessible node and runs the first action it offers, without any mouse or
    // key event. A failed check in here leaves the lambda and not the test.
    const auto act = [&](const char *name) {
        QAccessibleInterface *node = QAccessible::queryAccessibleInterface(rig.find<QWidget>(name));
        QVERIFY2(node && node->actionInterface(), name);
        const QStringList actions = node->actionInterface()->actionNames();
        QVERIFY2(!actions.isEmpty(), name);
        node->actionInterface()->doAction(actions.first());
    };
    // Returns the names of the checked parts as a list, so that two checked at once, or none, fail
    // the comparison as well.
    const auto checked = [&]() {
        QStringList on;
        for (const char *name : {"authPasswordButton", "authPrivateKeyButton", "authAgentButton"})
            if (rig.find<QAbstractButton>(name)->isChecked()) on << QString::fromLatin1(name);
        return on;
    };
    const auto shows = [&](const char *name) { return rig.find<QWidget>(name)->isVisibleTo(rig.dialog.get()); };

    act("authPrivateKeyButton");
    QTRY_COMPARE_WITH_TIMEOUT(checked(), QStringList{QStringLiteral("authPrivateKeyButton")}, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(shows("keyFileButton"), 20000);
    // The fields of the other methods are checked after the wait above, when the form has already
    // changed over.
    QVERIFY(!shows("passwordField"));

    act("authAgentButton");
    QTRY_COMPARE_WITH_TIMEOUT(checked(), QStringList{QStringLiteral("authAgentButton")}, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!shows("keyFileButton"), 20000);
    QVERIFY(!shows("passwordField"));

    act("authPasswordButton");
    QTRY_COMPARE_WITH_TIMEOUT(checked(), QStringList{QStringLiteral("authPasswordButton")}, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(shows("passwordField"), 20000);
    QVERIFY(!shows("keyFileButton"));

    // The action on the part already chosen keeps it chosen.
    act("authPasswordButton");
    QCOMPARE(checked(), QStringList{QStringLiteral("authPasswordButton")});
    QVERIFY(shows("passwordField"));
}

void TestConnectionDialog::agentMethod()
{
    // Declared before the Rig, so the agent keeps running until the dialog that uses its socket is
    // gone.
    test::SshAgentFixture agent;
    QVERIFY2(agent.start(), qPrintable(agent.error()));
    QVERIFY(agent.add(m_sshd->keyPath(test::KeyKind::rsaOpenSsh)));
    // An empty configuration: user, port and key cannot come from a config file, and the agent
    // remains the one source of keys.
    OpenSshSetup setup = configured("");
    setup.agentSocket = agent.socketPath();
    Rig rig(m_sshd.get(), setup);
    rig.type("hostField", m_sshd->host());
    rig.replace("portField", QString::number(m_sshd->port()));
    rig.type("usernameField", m_sshd->user());
    rig.click("authAgentButton");
    QVERIFY(rig.find<QLabel>("agentNote")->isVisibleTo(rig.dialog.get()));
    QVERIFY(rig.find<QLabel>("agentNote")->text().contains(agent.socketPath()));
    QVERIFY(!rig.find<QWidget>("passwordField")->isVisibleTo(rig.dialog.get()));
    // No -i in the command: with an agent no key file is named.
    QCOMPARE(rig.dialog->command(), QStringLiteral("ssh -p %1 %2@%3").arg(m_sshd->port()).arg(m_sshd->user(), m_sshd->host()));
    rig.click("testConnectionButton");
    QVERIFY(rig.waitForEnd());
    QVERIFY2(rig.dialog->testStatus() == Status::success, qPrintable(rig.bannerText()));
    QCOMPARE(rig.dialog->testedConnection()->authMethod, SshAuthMethod::agent);
    // The record must not carry a key path either, or it would say two things about how to log in.
    QVERIFY(!rig.dialog->testedConnection()->privateKeyPath);

    // Without an agent the note and the failure say so.
    Rig none(m_sshd.get());
    // This second Rig has a default OpenSSH setup without an agent socket, whatever agent is still
    // running for the first one.
    none.type("hostField", m_sshd->host());
    none.replace("portField", QString::number(m_sshd->port()));
    none.type("usernameField", m_sshd->user());
    none.click("authAgentButton");
    QVERIFY(none.find<QLabel>("agentNote")->text().contains(QStringLiteral("SSH_AUTH_SOCK")));
    none.click("testConnectionButton");
    // Unlike a missing key file, a missing agent does not stop the start of the test. The test
    // runs and fails.
    QVERIFY(none.waitForEnd());
    QCOMPARE(none.dialog->testStatus(), Status::failed);
    QVERIFY2(none.bannerText().contains(QStringLiteral("no SSH agent is running")), qPrintable(none.bannerText()));
}

// The "Jump host" field: checked when the test starts, taken into the
// command and the record, and the test goes through the jump host.
void TestConnectionDialog::jumpHostField()
{
    // A different type of key from the target's, so that the server's log can tell the two logins
    // apart.
    const QString jumpKey = m_sshd->keyPath(test::KeyKind::ecdsa);
    // The jump host "hop" leads to the same sshd as the target, so one server plays both parts.
    Rig rig(m_sshd.get(), configured(QStringLiteral("Host hop\n  HostName 127.0.0.1\n  Port %1\n  IdentityFile %2\n")
                           .arg(m_sshd->port())
                           .arg(jumpKey)
                           .toUtf8()));
    rig.fillForKey(*m_sshd, test::KeyKind::ed25519);
    // 99999 is above the highest port, 65535. The name is right, so the port alone makes the entry
    // invalid.
    rig.type("jumpHostField", QStringLiteral("hop:99999"));
    rig.click("testConnectionButton");
    QCOMPARE(rig.fieldError("jumpHostField"), QStringLiteral("Invalid"));
    QCOMPARE(rig.dialog->testStatus(), Status::idle);

    rig.replace("jumpHostField", QStringLiteral("hop"));
    // The spaces on both sides show that "hop" is the whole value and that the option stands
    // between others.
    QVERIFY(rig.dialog->command().contains(QStringLiteral(" -J hop ")));
    // The log holds the logins of earlier tests too. Reading from this position on leaves the
    // lines of this test.
    const qsizetype logBefore = m_sshd->log().size();
    rig.click("testConnectionButton");
    QCOMPARE(rig.fieldError("jumpHostField"), QString());
    QVERIFY(rig.waitForEnd());
    QVERIFY2(rig.dialog->testStatus() == Status::success, qPrintable(rig.bannerText()));
    QCOMPARE(rig.dialog->testedConnection()->jumpHost.value_or(QString()), QStringLiteral("hop"));
    // Two logins: the jump host's with its own key, then the target's through it.
    const QString log = m_sshd->log().mid(logBefore);
    // Checks that both logins took place, not in which order. A direct login to the target would
    // leave the ED25519 line alone.
    QVERIFY2(log.contains(QStringLiteral(": ECDSA SHA256")) && log.contains(QStringLiteral(": ED25519 SHA256")), qPrintable(log));
}

// A server never seen: the test stops at its key and the banner shows the
// key's type and fingerprint with "Trust and connect" and "Cancel". Cancel
// records nothing and leaves the form as before the test; trusting records
// the key where OpenSSH finds it and the test goes on to its end. A key on
// record is not asked about.
void TestConnectionDialog::unknownHostKeyInTheBanner_data()
{
    QTest::addColumn<QString>("answer");
    QTest::newRow("key on record") << "known";
    QTest::newRow("Cancel") << "cancel";
    QTest::newRow("Trust and connect") << "trust";
}

void TestConnectionDialog::unknownHostKeyInTheBanner()
{
    QFETCH(QString, answer);
    // Only the "known" row starts with the server's key on record. The others have no known_hosts
    // file at all.
    Rig rig(answer == QLatin1String("known") ? m_sshd.get() : nullptr);
    const QString entry = known_hosts::hostPattern(m_sshd->host(), m_sshd->port());
    // Asks ssh-keygen itself, so the entry must be one that OpenSSH can find and not merely text
    // in the file. A missing file or entry gives a non-zero exit code and counts as not on record.
    auto onRecord = [&] {
        int code = -1;
        const QString found = test::SshdFixture::run(
            QStringLiteral("ssh-keygen"), {QStringLiteral("-F"), entry, QStringLiteral("-f"), rig.knownHosts()}, &code);
        return code == 0 && found.contains(entry + QStringLiteral(" ssh-ed25519 "));
    };
    rig.fillForKey(*m_sshd, test::KeyKind::ed25519);
    rig.click("testConnectionButton");
    QVERIFY(rig.waitForEnd());
    auto *trust = rig.find<QPushButton>("trustHostKeyButton");
    auto *cancel = rig.find<QPushButton>("cancelHostKeyButton");
    if (answer == QLatin1String("known")) {
        QCOMPARE(rig.dialog->testStatus(), Status::success);
        QVERIFY(!trust->isVisibleTo(rig.dialog.get()));
        return;
    }
    QCOMPARE(rig.dialog->testStatus(), Status::hostKeyQuestion);
    const QString text = rig.bannerText();
    QVERIFY2(text.contains(QStringLiteral("The authenticity of %1:%2 can't be established")
                               .arg(m_sshd->host())
                               .arg(m_sshd->port())),
             qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("Its ssh-ed25519 key fingerprint is")), qPrintable(text));
    auto *print = rig.find<QLabel>("hostKeyFingerprints");
    QVERIFY(print->isVisibleTo(rig.dialog.get()));
    QVERIFY2(print->text().contains(m_sshd->hostKeyFingerprint()), qPrintable(print->text()));
    QVERIFY2(print->text().contains(QStringLiteral("Trust this key and connect?")), qPrintable(print->text()));
    QVERIFY(trust->isVisibleTo(rig.dialog.get()));
    QVERIFY(cancel->isVisibleTo(rig.dialog.get()));
    QCOMPARE(trust->accessibleName(), QStringLiteral("Trust and connect"));
    QCOMPARE(cancel->accessibleName(), QStringLiteral("Cancel"));
    // Two different buttons: this one belongs to a key that has changed, trustHostKeyButton to a
    // server seen for the first time.
    QVERIFY(!rig.find<QPushButton>("trustNewKeyButton")->isVisibleTo(rig.dialog.get()));
    QVERIFY(!rig.find<QPushButton>("connectButton")->isVisible());
    // The open question is not a failure, so there is no error text yet.
    QVERIFY(!rig.dialog->testError());
    // Showing the question must not record anything; the key is written after the answer.
    QVERIFY(!onRecord());

    if (answer == QLatin1String("cancel")) {
        rig.click("cancelHostKeyButton");
        QCOMPARE(rig.dialog->testStatus(), Status::idle);
        QCOMPARE(rig.bannerText(), QString());
        QVERIFY(!print->isVisibleTo(rig.dialog.get()));
        QVERIFY(!rig.dialog->testedConnection());
        QVERIFY(rig.find<QPushButton>("testConnectionButton")->isEnabled());
        // The file is not even created by a test that was cancelled.
        QVERIFY(!QFile::exists(rig.knownHosts()));
        // Asked again on the next test: nothing was remembered.
        rig.click("testConnectionButton");
        QVERIFY(rig.waitForEnd());
        QCOMPARE(rig.dialog->testStatus(), Status::hostKeyQuestion);
        return;
    }
    rig.click("trustHostKeyButton");
    QCOMPARE(rig.dialog->testStatus(), Status::testing);
    // Checked straight after the click, while the test still runs: the key is recorded first, and
    // the login goes on with it on record.
    QVERIFY(onRecord());
    QVERIFY(rig.waitForEnd());
    QCOMPARE(rig.dialog->testStatus(), Status::success);
    QVERIFY(rig.find<QPushButton>("connectButton")->isVisible());
    // One line break means one entry, so the rest of the test did not record the key a second
    // time.
    QCOMPARE(readText(rig.knownHosts()).count(QLatin1Char('\n')), 1);
}

// "Edit connection": the form filled in with the saved record, secrets
// empty (a test uses the stored ones); Save returns the record under its
// id, with a secret only when one was typed; host, port and user of another
// saved record are refused in the banner and nothing closes.
void TestConnectionDialog::editFillsTheFormAndSaves_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("secret left empty") << "none";
    QTest::newRow("new passphrase") << "passphrase";
    QTest::newRow("onto another saved server") << "clash";
}

void TestConnectionDialog::editFillsTheFormAndSaves()
{
    QFETCH(QString, change);
    test::FakePlatform platform;
    setPlatformRegistry(&platform.registry);
    SshClientService ssh(QDir(platform.folders.applicationSupportDir()).filePath(QStringLiteral("known_hosts")));
    QVERIFY(m_sshd->trustIn(ssh.knownHostsPath()));
    SftpService sftp(&ssh);
    AppScope scope{&platform.registry, &sftp, nullptr, nullptr};
    QWidget window;
    window.resize(900, 760);
    window.show();

    ServerConnection saved =
        m_sshd->record(QStringLiteral("saved-id"), QStringLiteral("My server"), 0, test::KeyKind::ed25519Passphrase);
    // Another record for the fixture's server, at port 2200. Changing the edited record to that
    // port makes host, port and user the same.
    ServerConnection other = m_sshd->record(QStringLiteral("other-id"), QStringLiteral("Other"), 2200);
    std::optional<std::optional<ServerConnection>> outcome;
    // The records are passed by value, so they live in the coroutine's frame until the dialog
    // closes. The result goes out through a reference, as in the test for a new connection.
    [](QWidget *parent, AppScope scope, ServerConnection record, QList<ServerConnection> all,
       std::optional<std::optional<ServerConnection>> &out) -> DetachedTask {
        out = co_await ConnectionDialog::edit(parent, scope, record, all);
    }(&window, scope, saved, {saved, other}, outcome);
    ConnectionDialog *dialog = nullptr;
    // The assignment is part of the condition, so each try looks the dialog up again until it
    // exists and is visible.
    QTRY_VERIFY((dialog = window.findChild<ConnectionDialog *>()) && dialog->isVisible());
    auto edit = [dialog](const char *n) { return dialog->findChild<QLineEdit *>(QString::fromLatin1(n)); };
    auto button = [dialog](const char *n) { return dialog->findChild<QPushButton *>(QString::fromLatin1(n)); };
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Edit connection"));
    QCOMPARE(edit("hostField")->text(), saved.host);
    QCOMPARE(edit("portField")->text(), QString::number(saved.port));
    QCOMPARE(edit("usernameField")->text(), saved.username);
    QCOMPARE(edit("displayNameField")->text(), QStringLiteral("My server"));
    QVERIFY(edit("passphraseField")->isVisible());
    QVERIFY(edit("passphraseField")->text().isEmpty());
    QCOMPARE(edit("passphraseField")->placeholderText(), QStringLiteral("Saved: leave empty to keep it"));
    QCOMPARE(button("keyFileButton")->text(), QFileInfo(*saved.privateKeyPath).fileName());
    QVERIFY(dialog->command().contains(*saved.privateKeyPath));

    // A test with the passphrase field empty logs in with the stored one.
    button("testConnectionButton")->click();
    // The key is protected by a passphrase and the field is empty, so a success shows that the
    // stored passphrase was used.
    QTRY_COMPARE_WITH_TIMEOUT(dialog->testStatus(), Status::success, 15000);
    QVERIFY(button("saveButton")->isVisible());
    QVERIFY(!button("connectButton")->isVisible());

    // Typed after the test, and not the right passphrase. Save still returns it below, so saving
    // does not depend on a passed test of the final form.
    if (change == QLatin1String("passphrase")) QTest::keyClicks(edit("passphraseField"), QStringLiteral("typed anew"));
    if (change == QLatin1String("clash")) {
        // With the old port selected, the first key typed replaces it; 2200 is not added to the
        // digits already there.
        edit("portField")->selectAll();
        QTest::keyClicks(edit("portField"), QStringLiteral("2200"));
        button("saveButton")->click();
        // The clash is found without connecting, so the failed state is there as soon as the click
        // returns. It uses the same banner as a failed test.
        QCOMPARE(dialog->testStatus(), Status::failed);
        QVERIFY2(dialog->testError()->contains(QStringLiteral("\"Other\" is already saved")),
                 qPrintable(*dialog->testError()));
        QVERIFY(dialog->isVisible());
        // The outer optional is still empty: the caller is still waiting, and the user can correct
        // the form.
        QVERIFY(!outcome);
        // Another port is another server: saved.
        edit("portField")->selectAll();
        QTest::keyClicks(edit("portField"), QStringLiteral("2201"));
    }
    button("saveButton")->click();
    QTRY_VERIFY(outcome.has_value());
    QVERIFY(outcome->has_value());
    const ServerConnection result = **outcome;
    // The id stays the same, so the caller can tell which saved record to replace.
    QCOMPARE(result.id, saved.id);
    QCOMPARE(result.host, saved.host);
    QCOMPARE(result.port, change == QLatin1String("clash") ? 2201 : saved.port);
    QCOMPARE(result.username, saved.username);
    QCOMPARE(result.displayName, QStringLiteral("My server"));
    QCOMPARE(result.authMethod, SshAuthMethod::privateKey);
    QCOMPARE(result.privateKeyPath, saved.privateKeyPath);
    QCOMPARE(result.password, std::nullopt);
    // nullopt tells the caller that the secret was left alone, while a value means that a new one
    // was typed. An empty string here would read as a new, empty secret.
    QCOMPARE(result.passphrase, change == QLatin1String("passphrase")
                                    ? std::optional<QString>(QStringLiteral("typed anew"))
                                    : std::nullopt);
    QTRY_VERIFY(!window.findChild<ConnectionDialog *>());
}

// Pictures of every state in both looks, under build-test/screenshots.
void TestConnectionDialog::screenshots()
{
    const QString dir = screenshotDir();
    for (const bool dark : {true, false}) {
        ui::applyLook(dark);
        const QString look = dark ? QStringLiteral("dark") : QStringLiteral("light");
        const auto save = [&](Rig &rig, const QString &state) {
            // Also runs the event loop, so layout changes made by the last click are in the
            // picture.
            QTest::qWait(450); // animations settle
            // Takes the card and not the whole dialog, so the backdrop is left out. The names look
            // like connection_idle_dark.png.
            QVERIFY(rig.dialog->card()->grab().save(
                QDir(dir).filePath(QStringLiteral("connection_%1_%2.png").arg(state, look))));
        };
        {
            // Each state has a block of its own, so its Rig and dialog are gone before the next
            // one is built.
            Rig rig(m_sshd.get());
            rig.type("hostField", QStringLiteral("192.168.1.20"));
            rig.type("usernameField", QStringLiteral("deploy"));
            rig.type("passwordField", QStringLiteral("secret"));
            save(rig, QStringLiteral("idle"));
        }
        {
            Rig rig(m_sshd.get());
            rig.type("hostField", QStringLiteral("uxbox"));
            rig.type("usernameField", QStringLiteral("deploy"));
            rig.type("jumpHostField", QStringLiteral("admin@bastion:2222"));
            rig.click("authAgentButton");
            save(rig, QStringLiteral("agent"));
        }
        {
            Rig rig(m_sshd.get());
            test::TcpRelay relay(quint16(m_sshd->port()));
            QVERIFY(relay.listen());
            // Keeps the test from ending, so that the picture can show the testing state.
            relay.setFrozen(true);
            rig.fillForKey(*m_sshd, test::KeyKind::ed25519, {}, relay.port());
            rig.click("testConnectionButton");
            save(rig, QStringLiteral("testing"));
            rig.dialog.reset();
            relay.setFrozen(false);
            // Waits for the connections to close, since the relay is destroyed at the end of this
            // block.
            QTRY_COMPARE_WITH_TIMEOUT(relay.openCount(), 0, 15000);
        }
        {
            Rig rig(m_sshd.get());
            rig.fillForKey(*m_sshd, test::KeyKind::ed25519);
            rig.click("testConnectionButton");
            QVERIFY(rig.waitForEnd());
            save(rig, QStringLiteral("success"));
        }
        {
            Rig rig(m_sshd.get());
            rig.fillForKey(*m_sshd, test::KeyKind::ed25519Passphrase, QStringLiteral("wrong"));
            rig.click("testConnectionButton");
            QVERIFY(rig.waitForEnd());
            save(rig, QStringLiteral("failed"));
        }
        {
            Rig rig(m_sshd.get());
            rig.fillForKey(*m_sshd, test::KeyKind::ed25519);
            rig.click("testConnectionButton");
            QVERIFY(rig.waitForEnd());
            // This changes the shared server for good. The Rigs of the second look are built
            // afterwards and record the new key, so they start with a success again.
            QVERIFY(m_sshd->restartWithNewHostKey(QStringLiteral("ed25519")));
            // Brings the dialog back from success to idle with the form unchanged, because the
            // test button is hidden after a success.
            rig.type("passphraseField", QStringLiteral("x"));
            rig.replace("passphraseField", QString());
            rig.click("testConnectionButton");
            QVERIFY(rig.waitForEnd());
            QVERIFY(rig.find<QPushButton>("trustNewKeyButton")->isVisibleTo(rig.dialog.get()));
            save(rig, QStringLiteral("hostkey"));
        }
        {
            // Built without the fixture, so the server's key is unknown and the test stops at the
            // question.
            Rig rig;
            rig.fillForKey(*m_sshd, test::KeyKind::ed25519);
            rig.click("testConnectionButton");
            QVERIFY(rig.waitForEnd());
            QVERIFY(rig.find<QPushButton>("trustHostKeyButton")->isVisibleTo(rig.dialog.get()));
            save(rig, QStringLiteral("hostkey_question"));
        }
        {
            ServerConnection saved = m_sshd->record(QStringLiteral("s"), QStringLiteral("Production web"));
            Rig rig;
            // Replaces the dialog the Rig made with one in edit mode. The new dialog is built
            // first, then the old one is destroyed. The list of saved records includes the edited
            // one itself, as in a real edit.
            rig.dialog = std::make_unique<ConnectionDialog>(rig.scope, saved, QList<ServerConnection>{saved});
            rig.dialog->QWidget::show();
            save(rig, QStringLiteral("edit"));
        }
    }
    // Back to the dark look that initTestCase set, since the loop ends with the light one.
    ui::applyLook(true);
}

// The class with Q_OBJECT is declared in a .cpp file, so the code moc makes for it has to be
// included below. Without that the program does not link.
QTEST_MAIN(TestConnectionDialog)
#include "tst_connection_dialog.moc"
