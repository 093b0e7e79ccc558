#pragma once

#include <QColor>
#include <QString>

class QWidget;

namespace olv::ui {

// A floating message near the bottom of the window that holds `anchor`: one
// reusable overlay per window; a new message replaces the one showing. An
// invalid text colour picks white or the main text colour to suit the
// background.
void showSnackBar(QWidget *anchor, const QString &text, const QColor &background, int durationMs = 4000,
                  const QColor &textColor = QColor());

// A snack bar in the look's own colours: 0xFF2A2A3E with dimmed white text
// in the dark look, white with the main text colour in the light look.
void showSnackBar(QWidget *anchor, const QString &text, int durationMs = 4000);

// The text the window's snack bar shows now (empty when none): for tests.
QString currentSnackBarText(QWidget *anchor);

} // namespace olv::ui
