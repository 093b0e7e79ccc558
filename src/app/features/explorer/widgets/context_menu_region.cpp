/*
 * Turns a table of rows into the pop-up menu of one file or folder entry. The items function
 * filters kRows by pane and by what the entry is, and gives plain data; buildMenu turns that data
 * into a styled QMenu, and open shows it at a point. Colour takes two routes: the menu's palette
 * gives the ordinary labels their dim text, while a dynamic property on an action makes EntryMenu
 * draw that label in the row's own colour. No state is kept between calls, and the chosen action
 * leaves only through the onAction callback, after the menu has closed.
 */
#include "features/explorer/widgets/context_menu_region.h"

#include "features/explorer/models/file_kinds.h"
#include "features/explorer/widgets/pane_parts.h"
#include "ui/app_colors.h"

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QStyleOptionMenuItem>
#include <QTimer>

namespace olv {

using ui::AppColors;

namespace {

// When an item shows.
enum class When { always, folder, file, previewable, text, archive, clipboard };

// Which colour an item takes.
enum class Tint { textDim, successGreen, accentViolet, infoBlue, teal, pink, blue, amber, errorRed, cyan, deepOrange };

// Which pane's menu a line belongs to.
enum Panes : unsigned { remoteMenu = 1, localMenu = 2, bothMenus = remoteMenu | localMenu };

// One line of the table. The panes value is a bit mask, so a row with bothMenus (3) matches the
// remote bit (1) as well as the local bit (2). In a divider row only panes and the null label are
// read; its tint, condition and action are fillers.
struct Row {
    unsigned panes;
    const char *label; // nullptr: a divider
    const char *icon;
    Tint tint;
    bool colorsLabel;
    When when;
    ContextMenuRegion::Action action;
};

using A = ContextMenuRegion::Action;

// Both menus, top to bottom. They differ in three lines: the local menu's
// Copy is green, its paste line downloads and shows only when the clipboard
// holds something, and its bookmark line follows the preview lines.
constexpr Row kRows[] = {
    {remoteMenu, "Copy", "content_copy", Tint::textDim, false, When::always, A::copy},
    {localMenu, "Copy", "content_copy", Tint::successGreen, false, When::always, A::copy},
    {remoteMenu, "Paste here", "content_paste", Tint::textDim, false, When::always, A::paste},
    {localMenu, "Paste / Download here", "download_rounded", Tint::accentViolet, false, When::clipboard, A::paste},
    {remoteMenu, "Add to bookmark", "bookmark_add_outlined", Tint::pink, true, When::folder, A::bookmark},
    {bothMenus, "Preview", "visibility", Tint::infoBlue, false, When::previewable, A::preview},
    {bothMenus, "Open as text", "text_snippet_outlined", Tint::teal, false, When::text, A::preview},
    {bothMenus, "Open", "open_in_new", Tint::textDim, false, When::file, A::open},
    {remoteMenu, "Edit", "edit_note", Tint::textDim, false, When::file, A::edit},
    {localMenu, "Add to bookmark", "bookmark_add_outlined", Tint::pink, true, When::folder, A::bookmark},
    {bothMenus, nullptr, nullptr, Tint::textDim, false, When::always, A::copy},
    {bothMenus, "Rename", "edit_outlined", Tint::blue, true, When::always, A::rename},
    {bothMenus, "Move", "drive_file_move_outline", Tint::amber, true, When::always, A::move},
    {bothMenus, "Delete", "delete_outline", Tint::errorRed, true, When::always, A::remove},
    {bothMenus, "Permissions…", "lock_outline", Tint::textDim, false, When::always, A::permissions},
    {bothMenus, nullptr, nullptr, Tint::textDim, false, When::always, A::copy},
    {bothMenus, "Compress to Zip", "folder_zip_outlined", Tint::cyan, true, When::always, A::compress},
    {bothMenus, "Extract Archive", "unarchive_outlined", Tint::deepOrange, true, When::archive, A::extract},
    {bothMenus, "Compare with…", "compare_arrows", Tint::infoBlue, false, When::folder, A::compare},
};

// The menu's own hues: the bright material tones on the dark menu, deeper
// tones of the same hues on the white one, so labels and icons read on both.
QColor tone(const QWidget *context, QRgb dark, QRgb light)
{
    // The literals are QRgb values with the alpha in the top byte, which is why they begin with FF
    // and go through fromRgba.
    return QColor::fromRgba(AppColors::isDark(context) ? dark : light);
}

// The context widget decides between dark and light. The items function calls this with no widget,
// and buildMenu makes the same call again to recognise the dim rows, so both must keep passing
// nullptr for that comparison to work.
QColor colorOf(Tint t, const QWidget *context)
{
    switch (t) {
    case Tint::textDim: return AppColors::textDim(context);
    case Tint::successGreen: return AppColors::successGreen(context);
    // The accent's lighter tone: the accent itself is too dark on the dark menu.
    case Tint::accentViolet: return AppColors::accentText(context);
    case Tint::infoBlue: return AppColors::infoBlue(context);
    case Tint::teal: return tone(context, 0xFF14B8A6, 0xFF0F766E);
    case Tint::pink: return tone(context, 0xFFFF4081, 0xFFC2185B);       // pink accent
    case Tint::blue: return tone(context, 0xFF448AFF, 0xFF1D4ED8);       // blue accent
    case Tint::amber: return tone(context, 0xFFFFC107, 0xFFB45309);      // amber
    case Tint::errorRed: return AppColors::errorRed(context);
    case Tint::cyan: return tone(context, 0xFF00BCD4, 0xFF0E7490);       // cyan
    case Tint::deepOrange: return tone(context, 0xFFFF5722, 0xFFC2410C); // deep orange
    }
    // The switch has no default, so a compiler can warn when a new Tint lacks a case. A value
    // outside the enum falls through to the dim colour.
    return AppColors::textDim(context);
}

// Decides one row for one entry. The conditions are tested row by row and independently, so a name
// that passes both the previewable and the text test gets "Preview" and "Open as text" together.
bool shown(When when, const ContextMenuRegion::Entry &e)
{
    switch (when) {
    case When::always: return true;
    case When::folder: return e.isDirectory;
    case When::file: return !e.isDirectory;
    case When::previewable: return filekinds::isPreviewable(e.name);
    case When::text: return filekinds::isTextFile(e.name);
    case When::archive: return filekinds::isArchive(e.name);
    case When::clipboard: return e.clipboardHasContent;
    }
    return false;
}

// A menu whose coloured items draw their label in their own colour.
class EntryMenu : public QMenu {
public:
    using QMenu::QMenu;

protected:
    // Runs for each action as the menu measures and paints it. The base call has to come first,
    // because it fills the option's palette and would overwrite colours set before it.
    void initStyleOption(QStyleOptionMenuItem *option, const QAction *action) const override
    {
        QMenu::initStyleOption(option, action);
        // Reading a property that was never set gives an invalid QVariant, so actions without a
        // colour of their own keep the menu's palette.
        const QVariant c = action->property("labelColor");
        if (c.isValid()) {
            const QColor color = c.value<QColor>();
            for (auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
                option->palette.setColor(role, color);
            // The selected row is drawn with the highlighted role; without this line a coloured
            // label could change colour under the mouse.
            option->palette.setColor(QPalette::HighlightedText, color);
        }
    }
};

// The item rule names no text colour, which leaves the labels to the palettes that buildMenu and
// EntryMenu set. The divider colour fills %2 twice, for the border and for the separators.
QString menuStyle(const QWidget *w)
{
    return QStringLiteral("QMenu { background: %1; border: 1px solid %2; border-radius: 8px; padding: 6px 0; }"
                          "QMenu::item { min-height: 48px; max-height: 48px; padding: 0 28px 0 14px;"
                          " background: transparent; font-size: 13px; }"
                          "QMenu::item:selected { background: %3; }"
                          "QMenu::icon { padding-left: 14px; }"
                          "QMenu::separator { height: 1px; background: %2; margin: 4px 0; }")
        .arg(AppColors::dialogBackground(w).name(QColor::HexArgb), AppColors::divider(w).name(QColor::HexArgb),
             AppColors::withAlpha(AppColors::accentViolet(), 40).name(QColor::HexArgb));
}

} // namespace

// Keeps the table's order. For the local pane a remote-only row gives 1 & 2 = 0 and is skipped,
// while a shared row gives 3 & 2 = 2 and stays. Dividers skip the condition test, which is fine as
// long as each group holds a row that is always shown; otherwise two dividers could meet or one
// could end the menu.
QList<ContextMenuRegion::Item> ContextMenuRegion::items(Kind kind, const Entry &entry)
{
    const unsigned pane = kind == Kind::remote ? remoteMenu : localMenu;
    QList<Item> out;
    for (const Row &r : kRows) {
        if (!(r.panes & pane)) continue;
        Item i;
        if (!r.label) {
            i.divider = true;
        } else {
            if (!shown(r.when, entry)) continue;
            i.label = QObject::tr(r.label);
            i.iconName = QString::fromLatin1(r.icon);
            i.color = colorOf(r.tint, nullptr);
            i.colorsLabel = r.colorsLabel;
            i.action = r.action;
        }
        out << i;
    }
    return out;
}

// Gets its rows from the items function and adds one action for each. The parent supplies the look
// for the style sheet, the palette and the dim rows, and owns the menu as a QObject child.
QMenu *ContextMenuRegion::buildMenu(Kind kind, const Entry &entry, QWidget *parent,
                                    std::function<void(Action)> onAction)
{
    auto *menu = new EntryMenu(parent);
    menu->setObjectName(QStringLiteral("entryMenu"));
    menu->setAccessibleName(entry.name);
    menu->setStyleSheet(menuStyle(parent));
    // The three roles are set together because styles differ in which one they use for menu text.
    // Labels without a colour of their own take this one.
    QPalette pal = menu->palette();
    for (auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        pal.setColor(role, AppColors::textDim(parent));
    menu->setPalette(pal);
    const int iconPx = kind == Kind::remote ? 15 : 14;
    const auto rows = items(kind, entry);
    for (const Item &i : rows) {
        if (i.divider) {
            menu->addSeparator();
            continue;
        }
        // Theme-dependent colours are picked for the look in force.
        QColor color = i.color;
        // An Item carries a finished colour and not its Tint, so a dim row is found by comparing
        // with the value the items function used, then looked up again for this parent.
        if (i.color == colorOf(Tint::textDim, nullptr)) color = AppColors::textDim(parent);
        QAction *a = menu->addAction(panes::icon(i.iconName, color, iconPx), i.label);
        // The name is built from the label as displayed, for example "menu_Rename" when it is not
        // translated.
        a->setObjectName(QStringLiteral("menu_") + i.label);
        // EntryMenu reads this property back under the same name; the two strings must match.
        if (i.colorsLabel) a->setProperty("labelColor", color);
        const Action action = i.action;
        QObject::connect(a, &QAction::triggered, menu, [menu, action, onAction] {
            // Close first, act afterwards.
            menu->close();
            // A zero timer runs once control is back in the event loop. It holds its own copies of
            // the callback and the action, so it does not need the menu, which may be deleted by
            // then.
            QTimer::singleShot(0, [onAction, action] { onAction(action); });
        });
    }
    return menu;
}

// Returns at once while the menu is still on screen, since popup does not wait. The returned
// pointer is good only until the menu closes, so a caller that keeps it should hold it in a
// QPointer.
QMenu *ContextMenuRegion::open(Kind kind, const Entry &entry, QWidget *parent, const QPoint &globalPos,
                               std::function<void(Action)> onAction)
{
    QMenu *menu = buildMenu(kind, entry, parent, std::move(onAction));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPos);
    return menu;
}

} // namespace olv
