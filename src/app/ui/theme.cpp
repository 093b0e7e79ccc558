#include "ui/theme.h"

#include "ui/app_colors.h"
#include "ui/color_scheme.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>
#include <QPointer>
#include <QToolTip>

namespace olv::ui {

QPalette buildPalette(bool dark);
DesktopAppearance *desktopAppearance();

namespace {

bool g_lookInstalled = false;
bool g_lookDark = true;

QColor rgba(QRgb v) { return QColor::fromRgba(v); }

// Colours in style sheets: rgba() keeps the alpha of translucent entries.
QString css(const QColor &c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// The one role of the look's palette left to the platform: Qt fills it from
// the desktop's own palette, and refills it when the desktop switches theme.
constexpr QPalette::ColorGroup kSampleGroup = QPalette::Inactive;
constexpr QPalette::ColorRole kSampleRole = QPalette::AlternateBase;

bool g_desktopDark = false;
QColor g_desktopSample;
bool g_installing = false;

bool isDarkColor(const QColor &c) { return c.lightness() < 128; }

// Whether the application palette is the look's own (and not one the
// platform or a test installed).
bool isOurs(const QPalette &p)
{
    const QPalette ours = buildPalette(g_lookDark);
    for (auto role : {QPalette::Window, QPalette::WindowText, QPalette::Base, QPalette::ToolTipBase})
        if (p.color(QPalette::Active, role) != ours.color(QPalette::Active, role)) return false;
    return true;
}

void installLook(bool dark)
{
    g_lookInstalled = true;
    g_lookDark = dark;
    const QPalette palette = buildPalette(dark);
    g_installing = true;
    QApplication::setPalette(palette);
    QToolTip::setPalette(palette);
    g_installing = false;
    g_desktopSample = QGuiApplication::palette().color(kSampleGroup, kSampleRole);
}

// Keeps the look installed when the platform or a test replaces the
// application palette, and keeps track of the desktop's brightness.
class LookKeeper : public QObject {
public:
    explicit LookKeeper(QObject *parent) : QObject(parent) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != qApp || event->type() != QEvent::ApplicationPaletteChange || g_installing || !g_lookInstalled)
            return false;
        const QPalette now = QGuiApplication::palette();
        const bool before = g_desktopDark;
        if (!isOurs(now)) {
            // A whole palette from outside: its window colour is the desktop's choice.
            g_desktopDark = isDarkColor(now.color(QPalette::Window));
            installLook(g_lookDark);
        } else if (now.color(kSampleGroup, kSampleRole) != g_desktopSample) {
            // Qt re-resolved our palette against a new desktop palette.
            g_desktopSample = now.color(kSampleGroup, kSampleRole);
            g_desktopDark = isDarkColor(g_desktopSample);
        }
        if (g_desktopDark != before) Q_EMIT desktopAppearance()->changed(g_desktopDark);
        return false;
    }
};

} // namespace

QPalette buildPalette(bool dark)
{
    const ColorScheme &s = colorScheme(dark);
    // Only the roles set here count; the sample role stays unresolved.
    QPalette p;
    p.setResolveMask(0);
    const QColor window = rgba(tones::background.in(dark));
    const QColor text = rgba(tones::textMain.in(dark));
    const QColor dim = rgba(tones::textDim.in(dark));
    const QColor muted = rgba(tones::textMuted.in(dark));
    const QColor base = rgba(dark ? 0xFF141428 : 0xFFFFFFFF);        // inputFill / white
    const QColor surface = rgba(s.surface);
    const QColor divider = rgba(dark ? 0xFF26263A : 0xFFE5E7EB);     // divider over background, opaque
    const QColor accent = AppColors::accentViolet();

    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Window, window);
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Base, base);
        if (group != kSampleGroup) p.setColor(group, QPalette::AlternateBase, rgba(dark ? 0xFF16162A : 0xFFF9FAFB));
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::Button, surface);
        p.setColor(group, QPalette::ButtonText, text);
        p.setColor(group, QPalette::BrightText, rgba(s.onPrimary));
        p.setColor(group, QPalette::Highlight, accent);
        p.setColor(group, QPalette::HighlightedText, Qt::white);
        p.setColor(group, QPalette::ToolTipBase, rgba(tones::popup.in(dark)));
        p.setColor(group, QPalette::ToolTipText, dim);
        p.setColor(group, QPalette::PlaceholderText, muted);
        p.setColor(group, QPalette::Link, rgba(s.primary));
        p.setColor(group, QPalette::LinkVisited, rgba(s.tertiary));
        p.setColor(group, QPalette::Light, dark ? surface.lighter(130) : QColor(Qt::white));
        p.setColor(group, QPalette::Midlight, dark ? surface.lighter(115) : rgba(0xFFF3F4F6));
        p.setColor(group, QPalette::Mid, divider);
        p.setColor(group, QPalette::Dark, dark ? rgba(0xFF0A0A14) : rgba(0xFF9CA3AF)); // frames, not text
        p.setColor(group, QPalette::Shadow, Qt::black);
    }
    // Disabled: the same surfaces, text at the muted entry.
    p.setColor(QPalette::Disabled, QPalette::Window, window);
    p.setColor(QPalette::Disabled, QPalette::Base, base);
    p.setColor(QPalette::Disabled, QPalette::Button, surface);
    p.setColor(QPalette::Disabled, QPalette::WindowText, muted);
    p.setColor(QPalette::Disabled, QPalette::Text, muted);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, muted);
    p.setColor(QPalette::Disabled, QPalette::Highlight, rgba(dark ? 0xFF3A3A4E : 0xFFD1D5DB));
    p.setColor(QPalette::Disabled, QPalette::HighlightedText, muted);
    p.setColor(QPalette::Disabled, QPalette::PlaceholderText, muted);
    p.setColor(QPalette::Disabled, QPalette::ToolTipBase, rgba(tones::popup.in(dark)));
    p.setColor(QPalette::Disabled, QPalette::ToolTipText, muted);
    return p;
}

QString buildStyleSheet(bool dark)
{
    const QColor textMain = rgba(tones::textMain.in(dark));
    const QColor textDim = rgba(tones::textDim.in(dark));
    const QColor textMuted = rgba(tones::textMuted.in(dark));
    const QColor dialog = rgba(tones::dialogBackground.in(dark));
    const QColor inputFill = rgba(tones::inputFill.in(dark));
    const QColor divider = rgba(tones::divider.in(dark));
    const QColor hover = rgba(tones::hover.in(dark));
    const QColor popup = rgba(tones::popup.in(dark));
    const QColor popupText = rgba(tones::popupText.in(dark));
    const QColor accent = AppColors::accentViolet();
    const QColor accentHover = accent.lighter(112);
    const QColor accentPressed = accent.darker(112);
    // Hover of icon buttons: a little stronger than the row hover, or it is invisible on bars.
    const QColor buttonHover = rgba(dark ? 0x14FFFFFF : 0x0F000000);
    const QColor buttonPressed = rgba(dark ? 0x24FFFFFF : 0x1A000000);
    const QColor scrollHandle = rgba(dark ? 0x33FFFFFF : 0x40000000);
    const QColor scrollHandleHover = rgba(dark ? 0x55FFFFFF : 0x66000000);
    const QColor tooltipBorder = dark ? rgba(0x00000000) : rgba(0x1F000000);

    QString sheet = QStringLiteral(R"(
QToolTip {
    background-color: %TOOLTIP%;
    color: %POPUPTEXT%;
    border: %TOOLTIPBORDER%;
    border-radius: 6px;
    padding: 4px 8px;
    font-size: 12px;
}
QMenu {
    background-color: %POPUP%;
    border: 1px solid %DIVIDER%;
    border-radius: 8px;
    padding: 6px 0px;
}
QMenu::item {
    color: %POPUPTEXT%;
    font-size: 13px;
    padding: 7px 20px 7px 12px;
    background: transparent;
}
QMenu::item:selected {
    background-color: %BUTTONHOVER%;
}
QMenu::item:disabled {
    color: %MUTED%;
}
QMenu::icon {
    padding-left: 10px;
}
QMenu::separator {
    height: 1px;
    background: %DIVIDER%;
    margin: 4px 0px;
}
QDialog {
    background-color: %DIALOG%;
}
QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QComboBox {
    background-color: %INPUT%;
    color: %TEXT%;
    border: 1px solid %DIVIDER%;
    border-radius: 8px;
    padding: 6px 8px;
    selection-background-color: %ACCENT%;
    selection-color: #ffffff;
}
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QSpinBox:focus, QComboBox:focus {
    border: 1px solid %ACCENT%;
}
QPushButton {
    background-color: transparent;
    color: %TEXTDIM%;
    border: 1px solid %DIVIDER%;
    border-radius: 8px;
    padding: 7px 14px;
}
QPushButton:hover {
    background-color: %BUTTONHOVER%;
}
QPushButton:pressed {
    background-color: %BUTTONPRESSED%;
}
QPushButton:disabled {
    color: %MUTED%;
}
QPushButton[accent="true"] {
    background-color: %ACCENT%;
    color: #ffffff;
    border: none;
    font-weight: 600;
}
QPushButton[accent="true"]:hover {
    background-color: %ACCENTHOVER%;
}
QPushButton[accent="true"]:pressed {
    background-color: %ACCENTPRESSED%;
}
QToolButton {
    background: transparent;
    border: none;
    border-radius: 8px;
    padding: 4px;
}
QToolButton:hover {
    background-color: %BUTTONHOVER%;
}
QToolButton:pressed {
    background-color: %BUTTONPRESSED%;
}
QScrollArea, QScrollArea > QWidget > QWidget {
    background: transparent;
}
QAbstractItemView {
    background-color: transparent;
    color: %TEXT%;
    border: none;
    outline: none;
    selection-background-color: transparent;
}
QScrollBar:vertical {
    background: transparent;
    width: 10px;
    margin: 2px;
}
QScrollBar:horizontal {
    background: transparent;
    height: 10px;
    margin: 2px;
}
QScrollBar::handle:vertical, QScrollBar::handle:horizontal {
    background: %SCROLL%;
    border-radius: 3px;
    min-height: 24px;
    min-width: 24px;
}
QScrollBar::handle:vertical:hover, QScrollBar::handle:horizontal:hover {
    background: %SCROLLHOVER%;
}
QScrollBar::add-line, QScrollBar::sub-line {
    width: 0px;
    height: 0px;
}
QScrollBar::add-page, QScrollBar::sub-page {
    background: transparent;
}
)");
    const QList<std::pair<const char *, QColor>> colors = {
        {"%TOOLTIP%", popup},         {"%POPUPTEXT%", popupText},   {"%POPUP%", popup},
        {"%DIVIDER%", divider},       {"%BUTTONHOVER%", buttonHover}, {"%BUTTONPRESSED%", buttonPressed},
        {"%MUTED%", textMuted},       {"%DIALOG%", dialog},         {"%INPUT%", inputFill},
        {"%TEXT%", textMain},         {"%TEXTDIM%", textDim},       {"%ACCENT%", accent},
        {"%ACCENTHOVER%", accentHover}, {"%ACCENTPRESSED%", accentPressed}, {"%SCROLL%", scrollHandle},
        {"%SCROLLHOVER%", scrollHandleHover}, {"%HOVER%", hover},
    };
    for (const auto &[key, color] : colors)
        sheet.replace(QLatin1String(key), css(color));
    sheet.replace(QLatin1String("%TOOLTIPBORDER%"),
                  dark ? QStringLiteral("none") : QStringLiteral("1px solid ") + css(tooltipBorder));
    return sheet;
}

namespace {

// Each look's sheet is built once; later switches hand Qt the same text.
const QString &cachedStyleSheet(bool dark)
{
    static QString sheets[2];
    QString &sheet = sheets[dark ? 1 : 0];
    if (sheet.isNull()) sheet = buildStyleSheet(dark);
    return sheet;
}

} // namespace

void applyLook(bool dark)
{
    if (!qApp) return;
    static bool styled = false;
    if (!styled) {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        styled = true;
    }
    static LookKeeper *keeper = nullptr;
    if (!keeper) {
        // Before the first look: the application palette is the desktop's.
        g_desktopDark = isDarkColor(QGuiApplication::palette().color(QPalette::Window));
        keeper = new LookKeeper(qApp);
        qApp->installEventFilter(keeper);
    }
    if (g_lookInstalled && g_lookDark == dark) return;
    installLook(dark);
    // The sheet is rebuilt for each look, and setting it re-polishes every
    // widget (most of a switch's cost). A look-invariant sheet with
    // palette(role) colours would not spare that: Qt 6.4 resolves palette()
    // when it polishes a widget, and while an application style sheet is
    // set, a new application palette alone recolours no widget (tried: the
    // buttons and labels kept the old colours). Only a look without an
    // application style sheet (a proxy style drawing from the palette) can
    // switch by the palette alone.
    qApp->setStyleSheet(cachedStyleSheet(dark));
}

bool isLookDark() { return g_lookDark; }

bool desktopPrefersDark()
{
    if (!g_lookInstalled && qApp) return isDarkColor(QGuiApplication::palette().color(QPalette::Window));
    return g_desktopDark;
}

DesktopAppearance *desktopAppearance()
{
    static QPointer<DesktopAppearance> instance;
    if (!instance) instance = new DesktopAppearance(qApp);
    return instance;
}

} // namespace olv::ui
