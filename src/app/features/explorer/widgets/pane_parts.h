#pragma once

// Parts the two file panes and the folder picker share: the spinner, icons by
// name, the small dialogs, the list view with drag, drop, keys and long press.

#include "features/explorer/bloc/explorer_event.h"

#include <QCoroTask>
#include <QColor>
#include <QIcon>
#include <QLabel>
#include <QAbstractScrollArea>
#include <QListView>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class QDialog;
class QFontMetrics;
class QPainter;
class QPushButton;
class QStyleOptionViewItem;
class QToolButton;
class QVBoxLayout;

namespace olv::panes {

// The Material Icons ligature for an icon name; names the font lacks
// ("bookmark_add_outlined", "drive_file_move_outline", …) fall back to the
// nearest one it has.
QString ligature(const QString &iconName);
QIcon icon(const QString &iconName, const QColor &color, int px = 18);
// Draws an icon into a row: pixmaps cached by name, colour, size and the
// device's pixel ratio, so painting a row builds nothing.
void paintIcon(QPainter *painter, const QRect &rect, const QString &iconName, const QColor &color);
// The text cut with an ellipsis when it does not fit the width.
QString fitted(const QFontMetrics &metrics, const QString &text, int width);

// A colour as #AARRGGBB, for style sheets.
QString hex(const QColor &color);

// Row painting the panes' delegates share. The row's background: the
// selection tint (accent violet at selectedAlpha of 255) or the hover
// colour while the pointer is over it; look is the widget whose look applies.
void paintRowBackground(QPainter *painter, const QStyleOptionViewItem &option, bool selected, int selectedAlpha,
                        const QWidget *look);
// The entry's name in the row's font, cut with an ellipsis, centred vertically in rect.
void paintRowName(QPainter *painter, const QStyleOptionViewItem &option, const QRect &rect, const QString &name,
                  const QColor &color);
// The mark of a symbolic link: a small arrow badge on the lower right
// corner of the entry's icon (iconRect), over a disc of the list's background.
void paintLinkBadge(QPainter *painter, const QRect &iconRect, const QWidget *look);
// The keyboard cursor's row while its list has the focus: a thin accent
// outline just inside the row, over its background.
void paintRowCursor(QPainter *painter, const QStyleOptionViewItem &option);
// Starts painting a column header: its background, the divider along its
// bottom, and the captions' font and colour set on the painter. Returns the
// area above the divider, within the header's contents margins.
QRect beginColumnHeader(QPainter &painter, const QWidget *header, const QColor &background);
// Keeps a column header's captions over the columns of the list below it:
// while the list shows a vertical scroll bar, its rows are narrower by the
// bar's width, and the header's right contents margin follows.
void alignHeaderWithList(QWidget *header, QAbstractScrollArea *list);

// An icon with a faint look for the disabled state.
QIcon barIcon(const QString &iconName, const QColor &enabled, const QColor &disabled, int px = 18);

// A turning arc, drawn only while shown.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(QColor color, int diameter = 32, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;

private:
    QColor m_color;
    int m_diameter;
    int m_angle = 0;
    QTimer m_timer;
};

// A label showing its text cut with an ellipsis when too long; the full text
// stays readable through fullText() and the tooltip.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget *parent = nullptr);
    void setFullText(const QString &text);
    QString fullText() const { return m_full; }
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *) override;

private:
    void relayout();
    QString m_full;
};

// An icon button of a pane's bar, with its tooltip as accessible name.
QToolButton *barButton(const QString &objectName, const QString &tooltip, QWidget *parent);
// A filled button: icon and label on a colour.
QPushButton *filledButton(const QString &objectName, QWidget *parent);
void styleFilledButton(QPushButton *button, const QColor &fill, const QColor &text);

// Shows the dialog window-modal and waits until it closes; returns its result
// (QDialog::Rejected when it was destroyed meanwhile).
QCoro::Task<int> runDialog(QDialog *dialog);

// Asks for one line of text. Returns the trimmed text, or nothing after
// "Cancel", when it is blank, or (when rejectUnchanged) when it equals initial.
// Enter confirms, Escape cancels. selectStem: the field starts with the name
// selected up to its extension ("report" of "report.pdf" and of
// "report.tar.gz"), else all of it.
QCoro::Task<std::optional<QString>> promptText(QWidget *parent, const QString &objectName, const QString &title,
                                               const QString &hint, const QString &initial,
                                               const QString &acceptText, const QColor &acceptColor,
                                               bool rejectUnchanged, bool selectStem = false);
// The card of the panes' small dialogs (window-modal, drawn over the window):
// a title, a content column to fill, Cancel and the accepting button. The
// dialog deletes itself when closed; run it with runDialog.
struct DialogFrame {
    QDialog *dialog;
    QWidget *card;
    QVBoxLayout *content;
    QPushButton *accept;
};
DialogFrame dialogFrame(QWidget *parent, const QString &objectName, const QString &title,
                        const QString &acceptText, const QColor &acceptColor);

// Asks yes or no; true only for the accepting button (or Enter); Escape
// answers no.
QCoro::Task<bool> confirm(QWidget *parent, const QString &objectName, const QString &title, const QString &text,
                          const QString &acceptText, const QColor &acceptColor);

// The label under the pointer while a row is dragged: a rounded accent-violet
// box with a soft shadow and the text in white.
QPixmap dragLabel(const QString &text, const QWidget *context);

// What a key pressed in a pane's list asks for. Both panes read keys
// through this one table; each does what it has for the action (the local
// pane has no history, the remote pane no check boxes) and lets the others pass.
enum class PaneKey {
    none,
    open,     // Enter, Return: as a click on the cursor row
    parent,   // Backspace, Alt+Up
    back,     // Alt+Left
    forward,  // Alt+Right
    refresh,  // F5, Ctrl+R
    rename,   // F2
    remove,   // Delete
    toggle,   // Space
    checkAll, // Ctrl+A
    clear,    // Escape
    copy,     // Ctrl+C (Command on macOS)
    paste,    // Ctrl+V
    filter,   // Ctrl+F
    hidden,   // Ctrl+H
};
PaneKey paneKeyOf(const QKeyEvent *event);

// The list of a pane. Rows come from the model and a delegate; the view
// reports clicks, secondary clicks and long presses by row, starts drags
// through a callback, hands key presses to the pane first, and paints a text
// when there are no rows.
class PaneListView : public QListView {
    Q_OBJECT
public:
    explicit PaneListView(QWidget *parent = nullptr);

    // Returns the mime data and the label text of a drag from that row.
    std::function<std::pair<QMimeData *, QString>(int row)> dragSource;
    // Returns true when the pane used the key.
    std::function<bool(QKeyEvent *)> keyHandler;
    // What the list shows without rows: the text, with an icon above it when
    // iconName is given (a failed listing shows its reason that way).
    void setEmptyText(const QString &text, const QString &iconName = {}, const QColor &iconColor = {});
    QString emptyText() const { return m_emptyText; }
    QString emptyIcon() const { return m_emptyIcon; }

    // The keyboard cursor: the view's current row, or -1. Up, Down, Home,
    // End, Page Up and Page Down move it (after the pane's keyHandler has
    // passed on the key), as does typing the start of a name.
    int cursorRow() const;
    // Puts the cursor on a row and scrolls it into view; -1 takes it away.
    void setCursorRow(int row);
    // Where a movement key takes the cursor from row `from` (-1: no cursor
    // yet, so the first row, or the last for End); nothing for other keys.
    std::optional<int> rowForKey(int from, const QKeyEvent *event) const;
    // The modifier keys held at the last click that rowClicked reported.
    Qt::KeyboardModifiers clickModifiers() const { return m_clickModifiers; }
    void keyboardSearch(const QString &search) override;

Q_SIGNALS:
    void rowClicked(int row);
    // The keyboard moved the cursor to that row.
    void cursorMoved(int row);
    // globalPos: where the menu opens.
    void rowMenuRequested(int row, const QPoint &globalPos);

protected:
    void startDrag(Qt::DropActions supported) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    QTimer m_longPress;
    QPoint m_pressPos;
    int m_pressRow = -1;
    bool m_longPressFired = false;
    Qt::KeyboardModifiers m_clickModifiers;
    QString m_emptyText;
    QString m_emptyIcon;
    QColor m_emptyIconColor;
};

// The list area of a pane as a drop target: takes this program's payloads
// (and, when allowed, files from other programs), tints itself while one
// hovers, and hands the payload to onDrop.
class DropArea : public QWidget {
    Q_OBJECT
public:
    explicit DropArea(QWidget *parent = nullptr);
    bool acceptsFileUrls = false;
    std::function<void(const DragPayload &)> onDrop;
    bool isHighlighted() const;

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    std::optional<DragPayload> payloadOf(const QMimeData *mime) const;
    void setHighlighted(bool on);
    QWidget *m_tint;
};

// The style of a pane's list: its background and a slim scroll bar.
QString listStyle(const QWidget *context);

} // namespace olv::panes
