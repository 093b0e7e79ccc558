#include "ui/app_colors.h"

#include "ui/theme.h"

#include <QPalette>
#include <QWidget>

#include <algorithm>
#include <cmath>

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

namespace {

// Relative luminance of an sRGB colour (WCAG 2).
double luminance(double r, double g, double b)
{
    const auto linear = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

} // namespace

double AppColors::contrastRatio(const QColor &foreground, const QColor &background)
{
    const double a = foreground.alphaF();
    const auto blend = [a](double top, double below) { return top * a + below * (1 - a); };
    const double fg = luminance(blend(foreground.redF(), background.redF()),
                                blend(foreground.greenF(), background.greenF()),
                                blend(foreground.blueF(), background.blueF()));
    const double bg = luminance(background.redF(), background.greenF(), background.blueF());
    return (std::max(fg, bg) + 0.05) / (std::min(fg, bg) + 0.05);
}

QColor AppColors::readableOn(const QColor &fill)
{
    const QColor white(Qt::white);
    const QColor ink = QColor::fromRgba(tones::textMain.light);
    return contrastRatio(white, fill) >= contrastRatio(ink, fill) ? white : ink;
}

} // namespace olv::ui
