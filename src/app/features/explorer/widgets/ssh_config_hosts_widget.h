#pragma once

#include "app_scope.h"

#include <QStringList>
#include <QWidget>

class QFileSystemWatcher;
class QLabel;
class QStringListModel;

namespace olv {

// The sidebar's "SSH config" section: the Host aliases of the user's
// ~/.ssh/config (those that name one host). A click connects the alias with
// what the configuration resolves, as a saved connection connects (and the
// connect saves it). Hidden while the configuration names no host; read
// again when the file changes and when the application becomes active.
class SshConfigHostsWidget : public QWidget {
    Q_OBJECT
public:
    explicit SshConfigHostsWidget(const AppScope &scope, QWidget *parent = nullptr);
    ~SshConfigHostsWidget() override;

    QStringList aliases() const { return m_aliases; }
    // Reads the configuration again.
    void refresh();
    // Connects the alias (what a click on its row does).
    void connectAlias(const QString &alias);
    // At most this tall (the sidebar shares its height).
    void setMaximumListHeight(int height);

private:
    class HostList;

    AppScope m_scope;
    QLabel *m_label = nullptr;
    HostList *m_list = nullptr;
    QStringListModel *m_model = nullptr;
    QFileSystemWatcher *m_watcher = nullptr;
    QStringList m_aliases;
    // The record of the alias last clicked, while it connects.
    QString m_connectingId;
};

} // namespace olv
