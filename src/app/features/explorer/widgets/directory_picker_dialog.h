#pragma once

#include "app_scope.h"

#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QStringList>

#include <optional>

class QLabel;
class QListView;
class QPushButton;
class QStackedWidget;
class QStringListModel;
class QToolButton;

namespace olv {

namespace panes {
class ElidedLabel;
}

// A modal dialog in which the user walks the folders of one server, or of the
// local disk, one level at a time, and picks one. Used for the destination
// of "Move".
class DirectoryPickerDialog : public QDialog {
    Q_OBJECT
public:
    enum class Mode { remote, local };

    DirectoryPickerDialog(const AppScope &scope, QString serverId, QString initialPath, Mode mode,
                          QWidget *parent = nullptr);

    // Opens the picker and waits: the chosen folder's full path, or nothing
    // when it was cancelled or closed.
    static QCoro::Task<std::optional<QString>> show(QWidget *parent, const AppScope &scope,
                                                    const QString &serverId, const QString &initialPath,
                                                    Mode mode = Mode::remote);

    QString currentPath() const { return m_currentPath; }
    QStringList folderNames() const { return m_names; }
    bool isLoading() const { return m_loading; }
    std::optional<QString> error() const { return m_error; }

    // Lists a folder; on success it becomes the current path.
    QCoro::Task<void> loadDirectories(QString path);
    // Into a sub-folder by name; up to the parent (nothing at "/").
    void navigateToDir(const QString &name);
    void navigateUp();

    static QString parentPath(const QString &path);

Q_SIGNALS:
    // Every listing's end, for whoever waits on it.
    void loaded();

protected:

private:
    void render();
    void restyle();

    AppScope m_scope;
    QString m_serverId;
    Mode m_mode;
    QString m_currentPath;
    QStringList m_names;
    bool m_loading = true;
    std::optional<QString> m_error;
    quint64 m_generation = 0;

    QToolButton *m_up;
    panes::ElidedLabel *m_path;
    QStackedWidget *m_body;
    QLabel *m_errorLabel;
    QLabel *m_emptyLabel;
    QListView *m_list;
    QStringListModel *m_model;
    QPushButton *m_select;
    QPushButton *m_cancel;
    QWidget *m_bar;
    QLabel *m_title;
    bool m_restyling = false;
};

} // namespace olv
