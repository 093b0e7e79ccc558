/*
 * Shows a path as a label and swaps it for a line edit in a stacked layout; the layout's current
 * widget is what tells whether the user is editing. A left click on the label or startEditing()
 * opens the field, and Enter resolves its text against m_path and emits pathEntered. Typing leaves
 * m_path alone: it changes when the owner calls setPath().
 */
#include "features/explorer/widgets/path_field.h"

#include "features/explorer/widgets/pane_parts.h"

#include <QDir>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStackedLayout>

namespace olv {

PathField::PathField(QWidget *parent) : QWidget(parent)
{
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_label = new panes::ElidedLabel(this);
    m_label->setObjectName(QStringLiteral("pathLabel"));
    m_label->setMargin(0);
    m_label->setContentsMargins(10, 5, 10, 5);
    m_label->setCursor(Qt::IBeamCursor);
    m_label->setToolTip(tr("Click or press Ctrl+L to type a folder"));
    m_label->installEventFilter(this);
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("pathEdit"));
    m_edit->setAccessibleName(tr("Folder path"));
    m_edit->setPlaceholderText(tr("Folder path"));
    m_edit->installEventFilter(this);
    m_stack->addWidget(m_label);
    m_stack->addWidget(m_edit);
    connect(m_edit, &QLineEdit::returnPressed, this, [this] {
        const QString target = resolve(m_edit->text(), m_path);
        stopEditing();
        // The label is back before the signal goes out, so a setPath() called from a slot
        // refreshes the field too.
        if (!target.isEmpty()) Q_EMIT pathEntered(target);
    });
}

void PathField::setPath(const QString &path)
{
    m_path = path;
    m_label->setFullText(path);
    // Text being typed is not overwritten; startEditing() loads m_path again.
    if (!isEditing()) m_edit->setText(path);
}

bool PathField::isEditing() const { return m_stack->currentWidget() == m_edit; }

void PathField::startEditing()
{
    m_edit->setText(m_path);
    m_stack->setCurrentWidget(m_edit);
    m_edit->setFocus(Qt::ShortcutFocusReason);
    m_edit->selectAll();
}

void PathField::stopEditing()
{
    if (!isEditing()) return;
    // Read before the switch, because hiding the field takes its focus away.
    const bool hadFocus = m_edit->hasFocus();
    m_stack->setCurrentWidget(m_label);
    // The keys go back to the list next to the bar.
    if (hadFocus && parentWidget()) parentWidget()->setFocus();
}

QString PathField::resolve(const QString &typed, const QString &base)
{
    QString text = typed.trimmed();
    if (text.isEmpty()) return {};
    // From "/home/a", "docs" gives "/home/a/docs" and ".." gives "/home"; without a base the text
    // starts at the root.
    if (!text.startsWith(QLatin1Char('/'))) text = (base.isEmpty() ? QStringLiteral("/") : base) + QLatin1Char('/') + text;
    return QDir::cleanPath(text);
}

bool PathField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_label && event->type() == QEvent::MouseButtonPress
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        startEditing();
        return true;
    }
    if (watched == m_edit) {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            stopEditing();
            return true;
        }
        // The field's context menu takes the focus with the popup reason and must not close the
        // field. Otherwise the focus has already gone elsewhere, so the label is put back without
        // moving it.
        if (event->type() == QEvent::FocusOut
            && static_cast<QFocusEvent *>(event)->reason() != Qt::PopupFocusReason)
            m_stack->setCurrentWidget(m_label);
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace olv
