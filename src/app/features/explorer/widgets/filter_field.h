#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;

namespace olv {

// The filter row over a pane's list: a search icon, the text field and a
// close mark. Hidden until the user types in the list or presses Ctrl+F;
// Escape (or the close mark) empties it and hides it again.
class FilterField : public QWidget {
    Q_OBJECT
public:
    explicit FilterField(QWidget *parent = nullptr);

    QString text() const;
    QLineEdit *lineEdit() const { return m_edit; }
    // Shows the row with the keyboard in the field; typed (when given)
    // goes after what the field holds.
    void open(const QString &typed = {});
    // Empties and hides the row.
    void clear();

Q_SIGNALS:
    void textChanged(const QString &text);
    // The user left the field with Escape, the close mark, or Down/Enter to
    // go on in the list.
    void closed();
    void leaveToList();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void restyle();

    QLineEdit *m_edit;
    QToolButton *m_close;
};

} // namespace olv
