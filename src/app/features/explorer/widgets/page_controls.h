#pragma once

// Small helpers the parts of the explorer page share: named controls, the
// toolbar's icon buttons, the sidebar's section labels.

#include <QString>

class QLabel;
class QToolButton;
class QWidget;

namespace olv::page {

// Gives a control its objectName and the accessible name screen readers and
// the end-to-end test read.
template <typename W>
W *named(W *w, const QString &objectName, const QString &accessibleName)
{
    w->setObjectName(objectName);
    w->setAccessibleName(accessibleName);
    return w;
}

QToolButton *iconButton(QWidget *parent, const QString &objectName, const QString &tooltip);

// The small upper-case section labels of the sidebar.
QLabel *sectionLabel(const QString &text, const QString &objectName, QWidget *parent);

} // namespace olv::page
