#pragma once

#include <QColor>
#include <functional>

class QLabel;
class QWidget;

namespace olv::ui {

// Runs `refresh` now and again whenever the look in force at `widget`
// changes (a palette or style change reaches it): the place for a widget to
// re-pick its AppColors, icons and label colours. The hook lives as long as
// the widget.
void onLookChange(QWidget *widget, std::function<void()> refresh);

// Gives a label its text colour (through a one-line widget style sheet).
void setTextColor(QWidget *label, const QColor &color);

} // namespace olv::ui
