#pragma once

#include <QFont>
#include <QString>

namespace olv::ui {

// The family used for code-like text (file contents, paths, commands): the
// first installed family that the font database reports as fixed-pitch,
// preferring the ones the program is tested with. The system's "fixed" font
// is not enough: some installed families (Noto Sans Mono) are matched for it
// but not reported as fixed-pitch, so text would be measured and drawn
// inconsistently.
QString monospaceFamily();

// `base` in the monospace family, at `scale` times its size.
QFont monospaceFont(const QFont &base, qreal scale = 1.0);

} // namespace olv::ui
