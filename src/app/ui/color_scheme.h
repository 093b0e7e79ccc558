#pragma once

#include <QColor>

namespace olv::ui {

// The Material 3 colour roles of one look: the tonal-spot scheme grown from
// the accent violet seed (the generated table), with the surface and
// on-surface roles set to the application's own.
struct ColorScheme {
    QRgb primary, onPrimary, primaryContainer, onPrimaryContainer;
    QRgb secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QRgb tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
    QRgb error, onError, errorContainer, onErrorContainer;
    QRgb background, onBackground, surface, onSurface, surfaceVariant, onSurfaceVariant;
    QRgb surfaceDim, surfaceBright, surfaceContainerLowest, surfaceContainerLow;
    QRgb surfaceContainer, surfaceContainerHigh, surfaceContainerHighest;
    QRgb outline, outlineVariant, shadow, scrim;
    QRgb inverseSurface, inverseOnSurface, inversePrimary, surfaceTint;
    bool dark;

    static QColor color(QRgb role) { return QColor::fromRgba(role); }
};

const ColorScheme &colorScheme(bool dark);

} // namespace olv::ui
