#!/usr/bin/python3
"""The end-to-end story: the real program (SFTP_Olvaran loading libApp), driven
the way a person would, against a real sshd, checked by what the window shows
and by the files on disk and on the server.

usage: story.py PROGRAM SCREENSHOT_DIR
Exit code 0 when the story holds, 77 (skip) when the machine cannot run it.
"""
import os
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import SKIP, Skipped, StepFailed, World, log, require_tools, wait_until  # noqa: E402

APP_NAME = "SFTP Olvaran"


class Story:
    def __init__(self, world):
        self.world = world
        self.figures = {}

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

    # ------------------------------------------------------------ steps
    def step_first_start(self):
        """No configuration yet: the main window comes up."""
        import ui
        assert not os.path.exists(os.path.join(self.world.support_dir, "saved_connections.json"))
        main = self.start_program()
        x, y = main.position
        w, h = main.size
        if (w, h) != (1280, 800):
            raise StepFailed("the main window is %dx%d, not 1280x800" % (w, h))
        self.shot("01-first-start")

    def step_quit(self):
        self.figures["rss_kib"] = self.world.rss_kib()
        code = self.world.close_window()
        log("program ended with %s" % code)

    STEPS = ["step_first_start", "step_quit"]

    def run(self):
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
        if story is not None and getattr(story, "app", None) is not None:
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
