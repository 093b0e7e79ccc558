#pragma once

#include <QWidget>

class QLineEdit;
class QStackedLayout;

namespace olv {

namespace panes {
class ElidedLabel;
}

// The shown folder's path in a pane's bar: a label (cut with an ellipsis when
// too long) that turns into a text field on a click or startEditing()
// (Ctrl+L). Enter asks for the typed folder (pathEntered, an absolute and
// clean path: a relative one is taken from the shown folder); Escape or
// leaving the field puts the label back.
class PathField : public QWidget {
    Q_OBJECT
public:
    explicit PathField(QWidget *parent = nullptr);

    void setPath(const QString &path);
    QString path() const { return m_path; }
    void startEditing();
    bool isEditing() const;
    QLineEdit *editor() const { return m_edit; }
    panes::ElidedLabel *label() const { return m_label; }

    // The folder a typed text names, seen from the folder base.
    static QString resolve(const QString &typed, const QString &base);

Q_SIGNALS:
    void pathEntered(const QString &path);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void stopEditing();

    QStackedLayout *m_stack;
    panes::ElidedLabel *m_label;
    QLineEdit *m_edit;
    QString m_path;
};

} // namespace olv
