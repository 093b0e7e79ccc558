#pragma once

#include "app_scope.h"
#include "core/models/server_connection.h"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>

#ifndef Q_MOC_RUN
#include "core/async/detached_task.h"
#include "core/ssh/ssh_route.h"
#include "core/ssh/ssh_session.h"

#include <QCoroTask>
#endif

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVariantAnimation;
class QWidget;

namespace olv {

// The modal "New SSH Connection" dialog: the user enters a server, picks
// password or private-key login, sees the matching ssh command line and
// tests the connection on a separate SSH session that is closed again. Only
// a successful test whose form is still unchanged offers Connect, which
// closes the dialog with the tested record.
//
// A server whose host key is not on record is not connected blindly: the
// test stops and the banner shows the key's type and fingerprint with
// "Trust and connect" (records the key, tests again) and "Cancel".
//
// "Edit connection" is the same dialog filled in with a saved record: Save
// closes it with the edited record under the same id (tested or not). The
// password and passphrase fields start empty; left empty, the stored secret
// stays (the record carries none), and a test uses the stored one.
class ConnectionDialog : public QDialog {
    Q_OBJECT
public:
    // hostKeyQuestion: the test stopped at a host key that is not on record
    // and the banner asks whether to trust it.
    enum class TestStatus { idle, testing, success, failed, hostKeyQuestion };

    // A server to start from (what a link names): the dialog opens with it filled in.
    struct Prefill {
        QString host;
        int port = 22;
        QString username;
    };

    explicit ConnectionDialog(const AppScope &scope, QWidget *parent = nullptr);
    // Edits a saved record; saved: every saved record (an edit may not take
    // the host, port and user of another one).
    ConnectionDialog(const AppScope &scope, ServerConnection editing, QList<ServerConnection> saved,
                     QWidget *parent = nullptr);
    ~ConnectionDialog() override;

    // Opens the dialog over the parent's window and completes when it
    // closes: with the tested record after Connect, with nothing when it was
    // cancelled or dismissed.
    static QCoro::Task<std::optional<ServerConnection>> show(QWidget *parent, const AppScope &scope,
                                                             std::optional<Prefill> prefill = std::nullopt);
    // Opens "Edit connection" for a saved record and completes when it
    // closes: with the edited record after Save, with nothing otherwise.
    static QCoro::Task<std::optional<ServerConnection>> edit(QWidget *parent, const AppScope &scope,
                                                             ServerConnection record,
                                                             QList<ServerConnection> saved);

    // Fills in host, port and user name; the focus goes to the first field
    // still to fill.
    void fillIn(const Prefill &prefill);

    // The ssh command line the form stands for.
    static QString sshCommand(const QString &host, const QString &port, const QString &user,
                              SshAuthMethod method, const std::optional<QString> &keyFilePath,
                              const QString &jumpHost = {});

    TestStatus testStatus() const { return m_testStatus; }
    bool isEditing() const { return m_editing.has_value(); }
    std::optional<QString> testError() const { return m_testError; }
    // The record of the last successful test (what Connect returns).
    std::optional<ServerConnection> testedConnection() const { return m_testedConnection; }
    // The record Connect closed the dialog with.
    std::optional<ServerConnection> result() const { return m_result; }
    QString command() const;
    // The card that holds the whole dialog (what screenshots show).
    QWidget *card() const { return m_card; }

Q_SIGNALS:
    // A test's outcome arrived, whether it counted or not.
    void testEnded();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    class Field;
    class AuthMethodToggle;
    class SshCommandPreview;
    class Banner;
    class KeyFileBox;

    void buildUi();
    void restyle();
    void coverParentWindow();

    // Every edit, method change and key change: a finished or running test
    // no longer stands for the form.
    void _resetTest();
    void setAuthMethod(SshAuthMethod method);
    void updateCommand();
    void updateButtons();
    void _buildStatusBanner();
    bool validate();
    void _testConnection();
    void _connect();
    void _browseKeyFile();
    void clearKeyFile();
    void copyCommand();
    void _trustNewKey();
    void _trustUnknownKey();
    void _dismissUnknownKey();
    void _save();
    // Fills the form with the record being edited.
    void fillFromEditing();
    // The form as a record (id and secrets aside), from trimmed fields.
    ServerConnection formRecord() const;
    QString knownHostsPath() const;
    QWidget *pageFor(SshAuthMethod method) const;
    OpenSshSetup openSsh() const;
    void updateAgentNote();
    // The Host aliases of the user's OpenSSH configuration: completion and
    // filling in user, port and key when the host field is left.
    void setUpConfigHosts();
    void fillFromConfig();
    // Shows a failure in the banner, shaking.
    void showFailure(const QString &text);
    static QCoro::Task<std::optional<ServerConnection>> run(ConnectionDialog *dialog);

    struct ChangedKey;
    // Runs one test on its own session and hands the outcome to the dialog
    // if it is still open; the session is closed whatever happens.
    static DetachedTask runTest(QPointer<ConnectionDialog> dialog, quint64 formVersion, ServerConnection probe,
                                SshSession::OpenOptions options, QString knownHostsFile,
                                std::function<ServerConnection(ServerConnection)> route);
    void finishTest(quint64 formVersion, const ServerConnection &probe, const std::optional<QString> &error,
                    const std::optional<ChangedKey> &changedKey,
                    const std::optional<HostKeyUnknownError::Details> &unknownKey);

    AppScope m_scope;
    QWidget *m_card = nullptr;
    Field *m_hostField = nullptr;
    Field *m_portField = nullptr;
    Field *m_userField = nullptr;
    Field *m_jumpField = nullptr;
    Field *m_nameField = nullptr; // the display name, when editing
    Field *m_passwordField = nullptr;
    Field *m_passphraseField = nullptr;
    AuthMethodToggle *m_authToggle = nullptr;
    QWidget *m_passwordPage = nullptr;
    QWidget *m_keyPage = nullptr;
    KeyFileBox *m_keyFileBox = nullptr;
    QWidget *m_agentPage = nullptr;
    QLabel *m_agentNote = nullptr;
    SshCommandPreview *m_preview = nullptr;
    QWidget *m_bannerHolder = nullptr;
    Banner *m_banner = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QPushButton *m_testButton = nullptr;
    QPushButton *m_connectButton = nullptr;
    QPushButton *m_saveButton = nullptr;
    QLabel *m_title = nullptr;
    QVariantAnimation *m_shake = nullptr;
    QVariantAnimation *m_bannerHeight = nullptr;
    QVariantAnimation *m_spin = nullptr;
    QVariantAnimation *m_pageFade = nullptr;

    bool m_obscurePassword = true;
    bool m_obscurePassphrase = true;
    SshAuthMethod m_authMethod = SshAuthMethod::password;
    std::optional<QString> m_keyFilePath;
    std::optional<QString> m_keyFileText;
    TestStatus m_testStatus = TestStatus::idle;
    std::optional<QString> m_testError;
    std::optional<ServerConnection> m_testedConnection;
    std::optional<ServerConnection> m_result;
    // Host-key change of the last failed test, offered for trust.
    struct ChangedKey {
        QString host;
        int port = 22;
        QString keyType;
        QString knownFingerprint;
        QString newFingerprint;
        QString knownHostsFile;
        QString newKeyBase64;
    };
    std::optional<ChangedKey> m_changedKey;
    // The host key of the last test, not on record, offered for trust.
    std::optional<HostKeyUnknownError::Details> m_unknownKey;
    // The saved record being edited, and every saved record.
    std::optional<ServerConnection> m_editing;
    QList<ServerConnection> m_saved;
    // Counts changes of the form; a test's outcome counts only when no
    // change happened while it ran.
    quint64 m_formVersion = 0;
    bool m_overParent = false;
    QStringList m_configHosts;
    // The host the fields were last filled in for, and what they got.
    QString m_filledFor;
    QString m_filledUser;
    QString m_filledPort;
    bool m_restyling = false;
};

} // namespace olv
