#!/usr/bin/python3
"""The end-to-end story: the real program (SFTP_Olvaran loading libApp), driven
the way a person would, against a real sshd, checked by what the window shows
and by the files on disk and on the server.

usage: story.py PROGRAM SCREENSHOT_DIR
Exit code 0 when the story holds, 77 (skip) when the machine cannot run it.
"""
import filecmp
import glob
import json
import os
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import SKIP, Skipped, StepFailed, World, log, require_tools, wait_until  # noqa: E402

APP_NAME = "SFTP Olvaran"


def check(condition, message):
    if not condition:
        raise StepFailed(message)


def write_random(path, size, seed):
    """A file of size pseudo-random bytes (reproducible, not compressible)."""
    import random
    rnd = random.Random(seed)
    with open(path, "wb") as f:
        f.write(rnd.randbytes(size))


class Story:
    def __init__(self, world):
        self.world = world
        self.figures = {}
        self.app = None
        self.main = None

    # ------------------------------------------------------------ the files
    def lay_out_files(self):
        w = self.world
        r = w.remote
        for d in ("docs", "photos/raw", "scratch"):
            os.makedirs(os.path.join(r, d), exist_ok=True)
        with open(os.path.join(r, "docs", "report.txt"), "w") as f:
            f.write("Quarterly report\nline two of the report\n")
        write_random(os.path.join(r, "docs", "data.bin"), 300 * 1024 + 17, 1)
        write_random(os.path.join(r, "photos", "one.jpg"), 40 * 1024, 2)
        write_random(os.path.join(r, "photos", "raw", "two.raw"), 70 * 1024, 3)
        with open(os.path.join(r, "scratch", "old-name.txt"), "w") as f:
            f.write("rename me\n")
        with open(os.path.join(r, "scratch", "trash.txt"), "w") as f:
            f.write("delete me\n")
        self.upload_src = os.path.join(w.home, "Downloads", "upload-me.bin")
        write_random(self.upload_src, 200 * 1024 + 5, 4)

    # ------------------------------------------------------------ helpers
    def start_program(self):
        import ui
        self.figures.setdefault("startup_s", []).append(self.world.launch())
        self.app = ui.application(APP_NAME, self.world.app.pid)
        self.main = ui.window(self.app, "frame", APP_NAME)
        return self.main

    def shot(self, name):
        """A picture of the main window (dialogs open over it are inside it)."""
        x, y = self.main.position
        w, h = self.main.size
        return self.world.screenshot(name, (x, y, w, h))

    def button(self, name, parent=None, timeout=30.0):
        import ui
        return ui.find(parent or self.main, "push button", name, timeout=timeout)

    def press(self, name, parent=None):
        import ui
        ui.press(self.button(name, parent))

    def snack(self, text, parent=None, timeout=20.0):
        """Waits for a snack bar with text over the window (or dialog)."""
        import ui
        holder = parent or self.main

        def shown():
            for label in ui.find_all(holder, role="label", name_contains=text):
                return label
            return None

        return wait_until("the snack bar %r" % text, shown, timeout=timeout, interval=0.05)

    def support_file(self, name):
        return os.path.join(self.world.support_dir, name)

    def read_json(self, name):
        with open(self.support_file(name), encoding="utf-8") as f:
            return json.load(f)

    def remote_pane(self):
        import ui
        return ui.find(self.main, "list", "Remote files", what="the remote file list")

    def local_pane(self):
        import ui
        return ui.find(self.main, "list", "Local files", what="the local file list")

    def row(self, pane, name, timeout=30.0):
        import ui
        return ui.find(pane, "list item", name, timeout=timeout, what="the row %r" % name)

    def open_folder(self, pane, name):
        import ui
        ui.click(self.row(pane, name))

    def menu_item(self, name, timeout=15.0):
        import ui

        def lookup():
            for w in ui.windows(self.app):
                for item in ui.find_all(w, role="menu item", name=name):
                    return item
            return None

        return wait_until("the menu item %r" % name, lookup, timeout=timeout)

    def context_action(self, pane, row_name, action):
        import ui
        ui.right_click(self.row(pane, row_name))
        ui.press(self.menu_item(action)) if "Press" in self.menu_item(action).actions else ui.click(
            self.menu_item(action))

    def dialog(self, title, timeout=30.0):
        import ui
        return ui.window(self.app, "dialog", title, timeout=timeout)

    def dialog_gone(self, title, timeout=30.0):
        import ui
        wait_until("the dialog %r to close" % title,
                   lambda: not [w for w in ui.windows(self.app) if w.getRoleName() == "dialog" and w.name == title],
                   timeout=timeout)

    # ------------------------------------------------------------ steps
    def step_first_start(self):
        """No configuration yet: the main window comes up at 1280 x 800."""
        check(not os.path.exists(self.support_file("saved_connections.json")), "a configuration is already there")
        main = self.start_program()
        w, h = main.size
        check((w, h) == (1280, 800), "the main window is %dx%d, not 1280x800" % (w, h))
        import ui
        # The sidebar has its bookmarks row and the servers section, and no
        # saved connections yet.
        self.button("Bookmarks")
        ui.find(main, "label", "SERVERS")
        check(not ui.find_all(main, "label", "SAVED"), "the sidebar shows SAVED with nothing saved")
        # Nothing transferred yet: the panel along the bottom says so.
        ui.find(main, "label", "No transfers")
        ui.find(main, "label", name_contains="(0 total)")
        if os.environ.get("OLV_E2E_DUMP"):
            print("\n".join(ui.dump(self.app)))
        self.shot("01-first-start")

    def step_theme(self):
        """The theme button cycles dark -> system -> light; then back to dark."""
        import ui
        self.press("Theme: dark")
        self.press("Theme: system")
        self.button("Theme: light")
        wait_until("the light theme in the settings file",
                   lambda: self.read_json("app_settings.json").get("theme_mode") == "light")
        time.sleep(0.3)  # the new palette is painted on the next frame
        self.shot("08-light-theme")
        self.press("Theme: light")
        self.button("Theme: dark")
        wait_until("the dark theme in the settings file",
                   lambda: self.read_json("app_settings.json").get("theme_mode") == "dark")

    def step_collapse_sidebar(self):
        import ui
        self.press("Hide Sidebar")
        self.button("Show Sidebar")
        gone = lambda: not ui.find_all(self.main, "push button", "Bookmarks")
        wait_until("the sidebar to hide", gone)
        wait_until("the collapsed sidebar in the settings file",
                   lambda: self.read_json("app_settings.json").get("sidebar_collapsed") is True)

    def step_quit(self):
        self.figures["rss_kib"] = self.world.rss_kib()
        code = self.world.close_window()
        check(code == 0, "the program ended with exit code %s" % code)
        log("program ended with %s" % code)

    def step_restart(self):
        """Started again: the sidebar is collapsed and the theme is as left."""
        import ui
        main = self.start_program()
        self.button("Show Sidebar")
        self.button("Theme: dark")
        check(not ui.find_all(main, "push button", "Bookmarks"), "the sidebar is shown after a restart")
        self.shot("10-restart-collapsed")
        self.press("Show Sidebar")
        self.button("Bookmarks")
        self.button("Hide Sidebar")

    STEPS = ["step_first_start", "step_theme", "step_collapse_sidebar", "step_quit", "step_restart", "step_quit"]

    def run(self):
        self.lay_out_files()
        for name in self.STEPS:
            log("== " + name)
            t = time.monotonic()
            getattr(self, name)()
            log("   %s done in %.1f s" % (name, time.monotonic() - t))


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    program, shots = sys.argv[1], sys.argv[2]
    try:
        require_tools()
    except Skipped as e:
        print("SKIP: %s" % e)
        return SKIP
    world = World(program, shots)
    story = None
    try:
        world.start()
        story = Story(world)
        story.run()
        f = story.figures
        log("start-up to first painted window: %s s" % ", ".join("%.2f" % s for s in f.get("startup_s", [])))
        if "rss_kib" in f:
            log("RSS after the story: %.1f MiB" % (f["rss_kib"] / 1024.0))
        print("The story holds.")
        return 0
    except Exception as e:
        print("FAILED: %s" % e)
        traceback.print_exc()
        try:
            world.screenshot("failure")
        except Exception:
            pass
        if story is not None and story.app is not None:
            try:
                import ui
                print("\n".join(ui.dump(story.app)[:400]))
            except Exception:
                pass
        if world.app is not None:
            print("---- program output ----\n" + world.app_output())
        return 1
    finally:
        world.stop()


if __name__ == "__main__":
    sys.exit(main())
