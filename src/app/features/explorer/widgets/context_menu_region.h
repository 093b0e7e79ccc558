#pragma once

#include <QColor>
#include <QList>
#include <QPoint>
#include <QString>

#include <functional>

class QMenu;
class QWidget;

namespace olv {

// The pop-up menu of one entry of a file pane. It knows nothing of servers or
// events: it shows the items that fit the entry (by its name, whether it is a
// folder and whether the clipboard holds anything) and reports the chosen
// action. The items of both panes are one table each.
class ContextMenuRegion {
public:
    enum class Action { copy, paste, bookmark, preview, open, edit, rename, move, remove, permissions, compress, extract, compare };
    enum class Kind { remote, local };

    // What an entry menu is opened for.
    struct Entry {
        QString name;
        bool isDirectory = false;
        bool clipboardHasContent = false;
    };

    // One line of the menu: its label and icon, whether it is shown for the
    // entry, and the action it reports. A divider has no label.
    struct Item {
        QString label;
        QString iconName;
        QColor color;
        bool colorsLabel = false;
        Action action = Action::copy;
        bool divider = false;
    };

    // The lines of the menu for the entry, top to bottom, dividers included.
    static QList<Item> items(Kind kind, const Entry &entry);

    // The menu itself; the caller owns it. Choosing an item closes the menu
    // first and then calls onAction (so the action may open a dialog).
    static QMenu *buildMenu(Kind kind, const Entry &entry, QWidget *parent,
                            std::function<void(Action)> onAction);
    // Opens the menu with its corner at globalPos (kept inside the screen);
    // the menu deletes itself when it closes.
    static QMenu *open(Kind kind, const Entry &entry, QWidget *parent, const QPoint &globalPos,
                       std::function<void(Action)> onAction);
};

} // namespace olv
