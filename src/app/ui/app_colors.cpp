#include "ui/app_colors.h"

#include <QGuiApplication>
#include <QPalette>
#include <QWidget>

namespace olv::ui {

bool AppColors::isDark(const QWidget *context)
{
    const QPalette palette = context ? context->palette() : QGuiApplication::palette();
    return palette.color(QPalette::Window).lightness() < 128;
}

} // namespace olv::ui
