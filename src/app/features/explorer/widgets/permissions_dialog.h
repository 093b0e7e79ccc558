#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

class QCheckBox;
class QDialog;
class QGroupBox;
class QLineEdit;
class QWidget;

namespace olv {

// Read, write and execute for owner, group and others, as check boxes and
// as an octal number kept in step, with the entry's owner and group shown.
// For a folder, "Apply to everything inside" offers a mode for the files
// inside and one for the folders inside, each of which can be left out.
class PermissionsDialog : public QObject {
    Q_OBJECT
public:
    struct Entry {
        QString name;
        bool isDirectory = false;
        quint32 mode = 0644; // the permission bits, 07777
        QString owner;
        QString group;
    };
    struct Choice {
        quint32 mode = 0;
        std::optional<quint32> filesInside;
        std::optional<quint32> foldersInside;
    };

    // Shows the dialog over parent's window; nothing after Cancel.
    static QCoro::Task<std::optional<Choice>> ask(QWidget *parent, Entry entry);

    // The bits "rwxr-x---" stands for; nothing for text that is not nine
    // such letters.
    static std::optional<quint32> modeFromText(const QString &rwx);
    // "755" or "0755" to bits; nothing for anything else.
    static std::optional<quint32> modeFromOctal(const QString &octal);

private:
    PermissionsDialog(QWidget *parent, const Entry &entry);
    void setMode(quint32 mode);
    void fromBoxes();
    void fromOctal();
    std::optional<Choice> choice() const;

    QDialog *m_dialog = nullptr;
    QCheckBox *m_boxes[9] = {};
    QLineEdit *m_octal = nullptr;
    quint32 m_special = 0; // set-id and sticky bits, kept as they were
    QGroupBox *m_inside = nullptr;
    QCheckBox *m_files = nullptr;
    QLineEdit *m_filesOctal = nullptr;
    QCheckBox *m_folders = nullptr;
    QLineEdit *m_foldersOctal = nullptr;
    bool m_syncing = false;
};

} // namespace olv
