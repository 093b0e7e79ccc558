#pragma once

#include <QPalette>
#include <QString>

namespace olv::ui {

// The two looks: a QPalette and one application style sheet, both built from
// AppColors, on the Fusion style.
QPalette buildPalette(bool dark);
QString buildStyleSheet(bool dark);
// Installs the look on the application; every open widget restyles.
void applyLook(bool dark);

} // namespace olv::ui
