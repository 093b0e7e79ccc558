#include "ui/app_colors.h"

#include "ui/theme.h"

#include <QPalette>
#include <QWidget>

namespace olv::ui {

bool AppColors::isDark(const QWidget *context)
{
    // The window's palette says which look is in force where the widget is
    // drawn (a widget's own Window colour may be a style sheet's transparent
    // fill); without a widget, the look installed last.
    if (context) return context->window()->palette().color(QPalette::Window).lightness() < 128;
    return isLookDark();
}

} // namespace olv::ui
