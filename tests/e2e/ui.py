"""Hands and eyes on the program: finds widgets through AT-SPI by role and
accessible name, presses, types, clicks and drags with real X events.

Imported only once DISPLAY and the session bus of the private world are set.
"""
import subprocess
import time

from dogtail.config import config

# The private world turns accessibility on through the bus launcher and the
# program's environment; dogtail's own desktop-settings check is not needed.
config.checkForA11y = False
config.logDebugToFile = False
config.logDebugToStdOut = False
config.childrenLimit = 100000
config.defaultDelay = 0.05
config.actionDelay = 0.05

import pyatspi  # noqa: E402
from dogtail import tree  # noqa: E402

from harness import StepFailed, wait_until  # noqa: E402


def _showing(node):
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def _matches(node, role, name, name_contains, showing):
    try:
        if role and node.getRoleName() != role:
            return False
        n = node.name or ""
        if name is not None and n != name:
            return False
        if name_contains is not None and name_contains not in n:
            return False
        if showing and not _showing(node):
            return False
        return True
    except Exception:
        return False


def find_all(parent, role=None, name=None, name_contains=None, showing=True):
    """Every descendant of parent with that role and name, in tree order."""
    found = []

    def walk(node, depth):
        if depth > 60:
            return
        try:
            count = node.childCount
        except Exception:
            return
        for i in range(count):
            try:
                child = node.getChildAtIndex(i)
            except Exception:
                continue
            if child is None:
                continue
            if _matches(child, role, name, name_contains, showing):
                found.append(child)
            # Hidden parts hold nothing a person could see.
            if showing and not _showing(child):
                continue
            walk(child, depth + 1)

    walk(parent, 0)
    return found


def find(parent, role=None, name=None, name_contains=None, showing=True, timeout=30.0, what=None):
    """Waits until exactly such a widget is there; the first one in tree order."""
    desc = what or "%s %r" % (role or "widget", name if name is not None else name_contains)
    return wait_until(desc, lambda: (find_all(parent, role, name, name_contains, showing) or [None])[0],
                      timeout=timeout)


def gone(parent, role=None, name=None, name_contains=None, timeout=30.0, what=None):
    desc = what or "%s %r to go away" % (role or "widget", name if name is not None else name_contains)
    wait_until(desc, lambda: not find_all(parent, role, name, name_contains, True), timeout=timeout)


def application(name, pid, timeout=60.0):
    def lookup():
        for app in tree.root.applications():
            try:
                if app.get_process_id() == pid:
                    return app
            except Exception:
                continue
        return None

    return wait_until("the program on the accessibility bus", lookup, timeout=timeout, interval=0.2)


def window(app, role, name, timeout=30.0):
    """A top-level window (frame or dialog) of the program."""
    def lookup():
        for i in range(app.childCount):
            w = app.getChildAtIndex(i)
            if w is not None and w.getRoleName() == role and (name is None or w.name == name) and _showing(w):
                return w
        return None

    return wait_until("%s %r" % (role, name), lookup, timeout=timeout)


def windows(app):
    out = []
    for i in range(app.childCount):
        w = app.getChildAtIndex(i)
        if w is not None and _showing(w):
            out.append(w)
    return out


def press(node):
    """Presses a button through its accessible action, as a screen reader does."""
    actions = node.actions
    for name in ("Press", "press", "Click", "click", "Toggle", "toggle"):
        if name in actions:
            node.doActionNamed(name)
            return
    raise StepFailed("%s %r has no press action (it has %s)" % (node.getRoleName(), node.name, list(actions)))


def centre(node):
    x, y = node.position
    w, h = node.size
    return x + w // 2, y + h // 2


def xdo(*args):
    subprocess.run(["xdotool"] + [str(a) for a in args], check=True)


def move_to(x, y):
    """Moves the pointer and waits until it is there (xdotool's --sync waits
    for a motion that never comes when the pointer is already there)."""
    out = subprocess.run(["xdotool", "getmouselocation", "--shell"], capture_output=True, text=True).stdout
    here = dict(line.split("=", 1) for line in out.split() if "=" in line)
    if (here.get("X"), here.get("Y")) == (str(x), str(y)):
        return
    xdo("mousemove", "--sync", x, y)


def click(node, button=1, offset=None):
    """A real pointer click on the middle of the widget (or at offset from its top left)."""
    if offset is None:
        x, y = centre(node)
    else:
        px, py = node.position
        x, y = px + offset[0], py + offset[1]
    move_to(x, y)
    time.sleep(0.05)
    xdo("click", button)


def right_click(node):
    click(node, button=3)


def type_text(node, text, clear=True):
    """Types into a text field with real key events: a click gives it focus."""
    click(node)
    wait_until("focus in %r" % node.name, lambda: node.getState().contains(pyatspi.STATE_FOCUSED), timeout=10)
    if clear:
        xdo("key", "--clearmodifiers", "ctrl+a", "BackSpace")
    if text:
        xdo("type", "--delay", 8, "--clearmodifiers", text)
    wait_until("%r to hold the typed text" % node.name, lambda: node.text == text, timeout=10)


def key(*keys):
    xdo("key", "--clearmodifiers", *keys)


def glide(sx, sy, dx, dy, steps=20):
    """Moves the pointer from (sx, sy) to (dx, dy) in small steps, as a hand does."""
    for i in range(1, steps + 1):
        move_to(sx + (dx - sx) * i // steps, sy + (dy - sy) * i // steps)
        time.sleep(0.03)


def drag(src, dst, steps=20):
    """Drags from the middle of src to the middle of dst with real pointer events."""
    sx, sy = centre(src)
    dx, dy = centre(dst)
    move_to(sx, sy)
    time.sleep(0.1)
    xdo("mousedown", 1)
    time.sleep(0.1)
    for i in range(1, steps + 1):
        x = sx + (dx - sx) * i // steps
        y = sy + (dy - sy) * i // steps
        move_to(x, y)
        time.sleep(0.03)
    time.sleep(0.2)
    xdo("mouseup", 1)


def texts(parent, role=None):
    return [n.name for n in find_all(parent, role=role)]


def dump(node, depth=0, max_depth=12, out=None):
    """The visible tree as indented text, for failure reports."""
    out = [] if out is None else out
    try:
        out.append("%s%s %r" % ("  " * depth, node.getRoleName(), node.name))
        if depth < max_depth:
            for i in range(min(node.childCount, 200)):
                c = node.getChildAtIndex(i)
                if c is not None and _showing(c):
                    dump(c, depth + 1, max_depth, out)
    except Exception as e:
        out.append("%s<%r>" % ("  " * depth, e))
    return out


def choose_file(app, path, button, title=None, timeout=30.0):
    """Answers the program's file chooser (Qt's own file dialog) with path.

    The dialog is a top-level "dialog" with a "File name:" text field; typing
    a full path there and pressing Open or Save picks it, as a person would.
    """
    def chooser():
        for w in windows(app):
            if w.getRoleName() != "dialog" or (title is not None and w.name != title):
                continue
            fields = find_all(w, role="text", name="File name:")
            if fields:
                return w, fields[0]
        return None

    dialog, field = wait_until("the file chooser", chooser, timeout=timeout)
    field.text = path
    wait_until("the file chooser to hold the path", lambda: field.text == path, timeout=10)
    press(find(dialog, "push button", button))
    wait_until("the file chooser to close", lambda: chooser() is None, timeout=10)


# Qt keeps pop-up menus out of the application's list of windows, so a menu is
# walked with the keyboard, as a person using the keyboard does, reading which
# item the keys reach from the accessibility bus's focus events.
_focused = {"name": None, "role": None}


def _on_focus(event):
    try:
        if event.detail1:
            _focused["name"] = event.source.name
            _focused["role"] = event.source.getRoleName()
    except Exception:
        pass


pyatspi.Registry.registerEventListener(_on_focus, "object:state-changed:focused")


def _pump():
    from gi.repository import GLib
    ctx = GLib.MainContext.default()
    while ctx.pending():
        ctx.iteration(False)


def choose_menu_item(name, max_steps=16, role="menu item"):
    """In the menu (or pop-up list) that just opened, moves down to the item
    called name and picks it with Return."""
    _pump()
    _focused["name"] = _focused["role"] = None
    seen = []
    for _ in range(max_steps):
        before = _focused["name"]
        key("Down")
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline:
            _pump()
            if _focused["role"] == role and _focused["name"] != before:
                break
            time.sleep(0.02)
        current = _focused["name"]
        if _focused["role"] == role:
            if current == name:
                key("Return")
                return
            if seen and current == seen[0]:
                break  # wrapped around
            seen.append(current)
    raise StepFailed("the menu has no item %r (it has %s)" % (name, seen))
