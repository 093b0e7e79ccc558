#pragma once

#include <QObject>
#include <QPalette>
#include <QString>

namespace olv::ui {

// The two looks: a QPalette and one application style sheet, both built from
// AppColors and the colour scheme, on the Fusion style.
QPalette buildPalette(bool dark);
QString buildStyleSheet(bool dark);

// Installs the look as the application palette and style sheet; open
// widgets restyle in place (nothing is reopened). One role of the palette is
// left for Qt to fill from the desktop's palette, which is how a later
// switch of the desktop's theme shows. When the platform (or a test)
// replaces the application palette, the look is put back at once.
void applyLook(bool dark);
// Whether the installed look is dark (dark before any look is installed).
bool isLookDark();

// Whether the desktop's own palette (the platform's, or one a test installed
// as the application palette) is dark.
bool desktopPrefersDark();

// Reports the desktop switching between light and dark while running.
class DesktopAppearance : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
Q_SIGNALS:
    void changed(bool dark);
};
// The application's one reporter (owned by the application object).
DesktopAppearance *desktopAppearance();

} // namespace olv::ui
