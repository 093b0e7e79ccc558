/*
 * Builds two small controls for the explorer page, an icon button and a section label, each a
 * child of the parent passed in. The label sets its colour in a look-change handler.
 */
#include "features/explorer/widgets/page_controls.h"

#include "ui/app_colors.h"
#include "ui/look.h"

#include <QLabel>
#include <QToolButton>

namespace olv::page {

using ui::AppColors;

QToolButton *iconButton(QWidget *parent, const QString &objectName, const QString &tooltip)
{
    auto *b = named(new QToolButton(parent), objectName, tooltip);
    b->setToolTip(tooltip);
    b->setCursor(Qt::PointingHandCursor);
    b->setFixedSize(36, 36);
    b->setIconSize(QSize(20, 20));
    // Tab reaches the button, while a click leaves the keyboard focus where it was.
    b->setFocusPolicy(Qt::TabFocus);
    return b;
}

// The small upper-case section labels of the sidebar.
QLabel *sectionLabel(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(objectName);
    QFont f = label->font();
    f.setPixelSize(10);
    f.setBold(true);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    label->setFont(f);
    ui::onLookChange(label, [label] { ui::setTextColor(label, AppColors::textMuted(label)); });
    return label;
}

} // namespace olv::page
