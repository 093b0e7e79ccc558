#include "ui/app_colors.h"

#include "ui/theme.h"

#include <QPalette>
#include <QWidget>

namespace olv::ui {

bool AppColors::isDark(const QWidget *context)
{
    // The widget's own palette says which look is in force where it is drawn
    // (it is up to date inside the widget's own PaletteChange). The tooltip
    // base marks the look: style sheets restyle a widget's window, base,
    // button and text roles (an item view's Window may be a transparent
    // fill), never this one. Without a widget, the look installed last.
    if (context) return context->palette().color(QPalette::ToolTipBase).lightness() < 128;
    return isLookDark();
}

} // namespace olv::ui
