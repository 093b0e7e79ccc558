#pragma once

#include <QColor>

class QWidget;

namespace olv::ui {

// One palette entry: its colour in the dark look and in the light look.
struct Tone {
    QRgb dark;
    QRgb light;
    constexpr QRgb in(bool darkLook) const { return darkLook ? dark : light; }
};

// The tones of the two looks. Every colour that text is drawn in reaches a
// contrast of at least 4.5:1 on each surface it is drawn on (icons and
// large text 3:1); AppColors::contrastRatio measures it.
namespace tones {
inline constexpr Tone textMain{0xFFFFFFFF, 0xFF111827};
inline constexpr Tone textDim{0xB3FFFFFF, 0xFF374151};
// Hints, captions, dates, section labels: dimmer than textDim, still
// readable on every surface, a selected row's tint included.
inline constexpr Tone textMuted{0x8AFFFFFF, 0xFF5B6472};
inline constexpr Tone background{0xFF0F0F1A, 0xFFF3F4F6};
inline constexpr Tone sidebar{0xFF11111F, 0xFFF9FAFB};
inline constexpr Tone toolbar{0xFF0D0D1A, 0xFFE5E7EB};
inline constexpr Tone headerBackground{0xFF0D0D18, 0xFFF9FAFB};
inline constexpr Tone dialogBackground{0xFF1E1E2E, 0xFFFFFFFF};
inline constexpr Tone card{0xFF1E1E2E, 0xFFFFFFFF};
inline constexpr Tone inputFill{0xFF141428, 0xFFF3F4F6};
inline constexpr Tone divider{0x1AFFFFFF, 0xFFE5E7EB};
inline constexpr Tone hover{0x0AFFFFFF, 0x05000000};
inline constexpr Tone dragTargetHighlight{0x14FFFFFF, 0x0A000000};
inline constexpr Tone snackbarBackground{0xFF2A2A3E, 0xFF374151};
// Folder icons: amber; in the light look a deeper amber that stands out
// from the pale surfaces (3:1 at least, as icons need).
inline constexpr Tone folderIcon{0xFFFBBC04, 0xFFB86E00};
inline constexpr Tone remoteFolder{0xFFFBBC04, 0xFFB86E00};
inline constexpr Tone localFolder{0xFFFFBB38, 0xFFB86E00};
inline constexpr Tone lockAmber{0xFFFBBC04, 0xFFB86E00};
inline constexpr Tone sftpDownload{0xFF7C3AED, 0xFF6D28D9};
// Popup menus, tooltips and the look's own snack bars, and their text.
inline constexpr Tone popup{0xFF2A2A3E, 0xFFFFFFFF};
inline constexpr Tone popupText{0xB3FFFFFF, 0xFF374151};
// The status colours. The dark look keeps the bright tones (the red and blue
// a little lighter, to read on the popup surface); the light look takes
// deeper tones of the same hues, which read on its pale surfaces.
inline constexpr Tone successGreen{0xFF22C55E, 0xFF166534};
inline constexpr Tone infoBlue{0xFF60A5FA, 0xFF1D4ED8};
inline constexpr Tone errorRed{0xFFFF6B6B, 0xFFA61B1B};
inline constexpr Tone warningOrange{0xFFFFAB40, 0xFF92400E};
// Text in the accent: the accent violet itself is too dark for text on the
// dark surfaces.
inline constexpr Tone accentText{0xFFA78BFA, 0xFF6D28D9};
} // namespace tones

// The palette every screen draws with. Each entry is a pair (dark, light),
// chosen by the brightness of the look in force where the widget is drawn, so
// a repaint after a theme switch picks the new colours by itself.
class AppColors {
public:
    // True when the look in force at the widget (its palette; the
    // application's palette without a widget) is dark.
    static bool isDark(const QWidget *context = nullptr);

    static QColor textMain(const QWidget *c = nullptr) { return pick(c, tones::textMain); }
    static QColor textDim(const QWidget *c = nullptr) { return pick(c, tones::textDim); }
    static QColor textMuted(const QWidget *c = nullptr) { return pick(c, tones::textMuted); }
    static QColor background(const QWidget *c = nullptr) { return pick(c, tones::background); }
    static QColor sidebar(const QWidget *c = nullptr) { return pick(c, tones::sidebar); }
    static QColor toolbar(const QWidget *c = nullptr) { return pick(c, tones::toolbar); }
    static QColor headerBackground(const QWidget *c = nullptr) { return pick(c, tones::headerBackground); }
    static QColor dialogBackground(const QWidget *c = nullptr) { return pick(c, tones::dialogBackground); }
    static QColor card(const QWidget *c = nullptr) { return pick(c, tones::card); }
    static QColor inputFill(const QWidget *c = nullptr) { return pick(c, tones::inputFill); }
    static QColor divider(const QWidget *c = nullptr) { return pick(c, tones::divider); }
    static QColor hover(const QWidget *c = nullptr) { return pick(c, tones::hover); }
    static QColor dragTargetHighlight(const QWidget *c = nullptr) { return pick(c, tones::dragTargetHighlight); }
    static QColor snackbarBackground(const QWidget *c = nullptr) { return pick(c, tones::snackbarBackground); }
    static QColor folderIcon(const QWidget *c = nullptr) { return pick(c, tones::folderIcon); }
    static QColor sftpDownload(const QWidget *c = nullptr) { return pick(c, tones::sftpDownload); }

    // The accent, the same in both looks: fills, outlines, icons.
    static QColor accentViolet() { return QColor::fromRgba(0xFF7C3AED); }
    // Text drawn in the accent's hue.
    static QColor accentText(const QWidget *c = nullptr) { return pick(c, tones::accentText); }
    // The status colours, in the tone of the look in force.
    static QColor successGreen(const QWidget *c = nullptr) { return pick(c, tones::successGreen); }
    static QColor infoBlue(const QWidget *c = nullptr) { return pick(c, tones::infoBlue); }
    static QColor errorRed(const QWidget *c = nullptr) { return pick(c, tones::errorRed); }
    static QColor warningOrange(const QWidget *c = nullptr) { return pick(c, tones::warningOrange); }
    // The accent of a locked tab.
    static QColor lockAmber(const QWidget *c = nullptr) { return pick(c, tones::lockAmber); }
    // Folder icons of the remote and of the local file list.
    static QColor remoteFolder(const QWidget *c = nullptr) { return pick(c, tones::remoteFolder); }
    static QColor localFolder(const QWidget *c = nullptr) { return pick(c, tones::localFolder); }

    // A colour with another alpha (0..255).
    static QColor withAlpha(QColor color, int alpha)
    {
        color.setAlpha(alpha);
        return color;
    }

    // The WCAG 2 contrast ratio (1 to 21) of a colour drawn over an opaque
    // background; a translucent foreground counts as blended over it.
    static double contrastRatio(const QColor &foreground, const QColor &background);
    // White or the light look's main text, whichever reads better on the fill.
    static QColor readableOn(const QColor &fill);

private:
    static QColor pick(const QWidget *c, Tone tone) { return QColor::fromRgba(tone.in(isDark(c))); }
};

} // namespace olv::ui
