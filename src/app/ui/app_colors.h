#pragma once

#include <QColor>

class QWidget;

namespace olv::ui {

// The palette every screen draws with. Each entry is a pair (dark, light),
// chosen by the brightness of the look in force where the widget is drawn, so
// a repaint after a theme switch picks the new colours by itself.
class AppColors {
public:
    // True when the look in force at the widget (its palette; the
    // application's palette without a widget) is dark.
    static bool isDark(const QWidget *context = nullptr);

    static QColor textMain(const QWidget *c = nullptr) { return pick(c, 0xFFFFFFFF, 0xFF111827); }
    static QColor textDim(const QWidget *c = nullptr) { return pick(c, 0xB3FFFFFF, 0xFF374151); }
    static QColor textMuted(const QWidget *c = nullptr) { return pick(c, 0x3DFFFFFF, 0xFF9CA3AF); }
    static QColor background(const QWidget *c = nullptr) { return pick(c, 0xFF0F0F1A, 0xFFF3F4F6); }
    static QColor sidebar(const QWidget *c = nullptr) { return pick(c, 0xFF11111F, 0xFFF9FAFB); }
    static QColor toolbar(const QWidget *c = nullptr) { return pick(c, 0xFF0D0D1A, 0xFFE5E7EB); }
    static QColor headerBackground(const QWidget *c = nullptr) { return pick(c, 0xFF0D0D18, 0xFFF9FAFB); }
    static QColor dialogBackground(const QWidget *c = nullptr) { return pick(c, 0xFF1E1E2E, 0xFFFFFFFF); }
    static QColor card(const QWidget *c = nullptr) { return pick(c, 0xFF1E1E2E, 0xFFFFFFFF); }
    static QColor inputFill(const QWidget *c = nullptr) { return pick(c, 0xFF141428, 0xFFF3F4F6); }
    static QColor divider(const QWidget *c = nullptr) { return pick(c, 0x1AFFFFFF, 0xFFE5E7EB); }
    static QColor hover(const QWidget *c = nullptr) { return pick(c, 0x0AFFFFFF, 0x05000000); }
    static QColor dragTargetHighlight(const QWidget *c = nullptr) { return pick(c, 0x14FFFFFF, 0x0A000000); }
    static QColor snackbarBackground(const QWidget *c = nullptr) { return pick(c, 0xFF2A2A3E, 0xFF374151); }
    static QColor folderIcon(const QWidget *c = nullptr) { return pick(c, 0xFFFBBC04, 0xFFF59E0B); }
    static QColor sftpDownload(const QWidget *c = nullptr) { return pick(c, 0xFF7C3AED, 0xFF6D28D9); }

    // The fixed colours, the same in both looks.
    static QColor accentViolet() { return QColor::fromRgba(0xFF7C3AED); }
    static QColor successGreen() { return QColor::fromRgba(0xFF22C55E); }
    static QColor infoBlue() { return QColor::fromRgba(0xFF3B82F6); }
    static QColor errorRed() { return QColor::fromRgba(0xFFFF5252); }
    static QColor warningOrange() { return QColor::fromRgba(0xFFFFAB40); }
    // The accent of a locked tab.
    static QColor lockAmber() { return QColor::fromRgba(0xFFFBBC04); }

    // A colour with another alpha (0..255).
    static QColor withAlpha(QColor color, int alpha)
    {
        color.setAlpha(alpha);
        return color;
    }

private:
    static QColor pick(const QWidget *c, QRgb dark, QRgb light)
    {
        return QColor::fromRgba(isDark(c) ? dark : light);
    }
};

} // namespace olv::ui
