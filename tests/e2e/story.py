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
import subprocess
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import SKIP, Skipped, StepFailed, World, log, require_tools, wait_until  # noqa: E402

APP_NAME = "SFTP Olvaran"


def check(condition, message):
    if not condition:
        raise StepFailed(message)


def write_png(path, width, height):
    """A PNG of one colour, made without any imaging library."""
    import struct
    import zlib

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    rows = b"".join(b"\x00" + b"\x7c\x3a\xed" * width for _ in range(height))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def write_pdf(path, pages):
    """A PDF of blank pages, with a correct cross-reference table."""
    kids = " ".join("%d 0 R" % (3 + i) for i in range(pages))
    objects = ["<< /Type /Catalog /Pages 2 0 R >>",
               "<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, pages)]
    objects += ["<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] >>"] * pages
    out = b"%PDF-1.4\n"
    offsets = []
    for i, body in enumerate(objects):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (i + 1, body.encode())
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    with open(path, "wb") as f:
        f.write(out)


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
        with open(os.path.join(w.home, "Documents", "notes.txt"), "w") as f:
            f.write("Notes kept at home\nsecond line\n")
        write_png(os.path.join(w.home, "Documents", "chart.png"), 48, 32)
        write_pdf(os.path.join(w.home, "Documents", "guide.pdf"), 2)
        self.upload_src = os.path.join(w.home, "Downloads", "upload-me.bin")
        write_random(self.upload_src, 200 * 1024 + 5, 4)
        # A local folder and its copy on the server that differ in three
        # files: one newer here, one of another size, one missing there.
        site_local = os.path.join(w.home, "Documents", "site")
        site_remote = os.path.join(r, "site")
        for root in (site_local, site_remote):
            os.makedirs(os.path.join(root, "css"), exist_ok=True)
            for name, text in (("index.html", "<h1>home</h1>\n"), ("about.html", "<p>about</p>\n"),
                               ("css/site.css", "body { margin: 0 }\n")):
                with open(os.path.join(root, name), "w") as f:
                    f.write(text)
                os.utime(os.path.join(root, name), (1600000000, 1600000000))
        with open(os.path.join(site_local, "index.html"), "w") as f:
            f.write("<h1>home, new</h1>\n")
        os.utime(os.path.join(site_local, "index.html"), (1600000600, 1600000600))
        with open(os.path.join(site_local, "about.html"), "w") as f:
            f.write("<p>about us</p>\n")
        os.utime(os.path.join(site_local, "about.html"), (1600000000, 1600000000))
        with open(os.path.join(site_local, "contact.html"), "w") as f:
            f.write("<p>write to us</p>\n")
        self.site = (site_local, site_remote)
        # Files picked together with the keyboard: the first three go.
        os.makedirs(os.path.join(r, "batch"), exist_ok=True)
        for i, name in enumerate(("a.txt", "b.txt", "c.txt", "d.txt")):
            write_random(os.path.join(r, "batch", name), 10 * 1024 + i, 10 + i)
        # A large file (sparse on the server) for a download that is cancelled.
        with open(os.path.join(r, "docs", "big.img"), "wb") as f:
            f.truncate(3 << 30)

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

    def pane(self):
        """The file list on screen (the local or the remote one: one at a time)."""
        import ui
        return ui.find(self.main, "list", "Files", what="the file list")

    def tabs(self, name_contains):
        """The tab chips whose label holds name_contains (buttons described
        as "Open tab" while their tab is open)."""
        import ui
        return ui.find_all(self.main, "push button", name_contains=name_contains)

    def tab(self, name_contains):
        return wait_until("the tab %r" % name_contains, lambda: (self.tabs(name_contains) or [None])[0])

    def show_tab(self, name_contains):
        """Presses a tab chip and waits until it is the open tab, so that the
        pane on screen is that tab's and not the one before."""
        import ui
        chip = self.tab(name_contains)
        ui.press(chip)
        wait_until("the tab %r to open" % name_contains,
                   lambda: any(c.description == "Open tab" for c in self.tabs(name_contains)),
                   timeout=30)

    def open_path(self, relative_parts):
        """Opens folder after folder in the remote pane, waiting for each listing."""
        import ui
        for part in relative_parts:
            ui.click(self.row(self.pane(), part))

    def row(self, pane, name, timeout=30.0):
        """The row called name, scrolled into view with the mouse wheel when needed."""
        import ui
        node = ui.find(pane, "list item", name, showing=False, timeout=timeout, what="the row %r" % name)
        for _ in range(80):
            top = pane.position[1]
            bottom = top + pane.size[1]
            y = ui.centre(node)[1]
            if ui._showing(node) and top + 4 <= y <= bottom - 4:
                return node
            ui.move_to(*ui.centre(pane))
            ui.xdo("click", 5 if y > bottom - 4 else 4)
            time.sleep(0.05)
        raise StepFailed("the row %r never scrolled into view" % name)

    def open_folder(self, pane, name):
        import ui
        ui.click(self.row(pane, name))

    def context_action(self, pane, row_name, action):
        """Right-clicks a row and chooses action from its menu."""
        import ui
        ui.right_click(self.row(pane, row_name))
        ui.choose_menu_item(action)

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
        # The local pane opens the Downloads folder of HOME.
        self.row(self.pane(), "upload-me.bin")
        # Nothing transferred yet: the panel along the bottom says so.
        ui.find(main, "label", "No transfers")
        ui.find(main, "label", name_contains="(0 total)")
        if os.environ.get("OLV_E2E_DUMP"):
            print("\n".join(ui.dump(self.app)))
        self.shot("01-first-start")

    def step_tree_and_tabs_at_start(self):
        """No server yet: the tree says so, and the only tab is the local one."""
        import ui
        ui.find(self.main, "label", "No connections")
        self.tab("Local › Downloads")
        check(not ui.find_all(self.main, "push button", "New SFTP tab"), "the add-tab button shows with no server")

    def step_connect_with_dialog(self):
        """A new connection through the dialog: host, port, user, a key with a
        passphrase chosen through the file chooser, test, connect."""
        import ui
        w = self.world
        self.press("Connect")
        dlg = self.dialog("New SSH Connection")
        ui.find(dlg, "text", "Host / IP").text = "127.0.0.1"
        port = ui.find(dlg, "text", "Port")
        port.text = str(w.port)
        ui.find(dlg, "text", "Username").text = w.user
        ui.click(ui.find(dlg, "check box", "Private Key"))
        ui.press(self.button("Browse private key file…", dlg))
        ui.choose_file(self.app, w.user_key, "Open")
        # The box now names the chosen key.
        self.button(os.path.basename(w.user_key), dlg)
        ui.find(dlg, "password text", "Passphrase (opsional)").text = w.KEY_PASSPHRASE
        check(port.text == str(w.port), "the port field holds %r" % port.text)
        self.press("Test Connection", dlg)
        # A server never seen: the test stops at its host key, which the
        # banner shows with its type and fingerprint; nothing is recorded
        # until the user trusts it.
        fingerprint = subprocess.run(["ssh-keygen", "-l", "-E", "sha256", "-f", w.host_key + ".pub"],
                                     capture_output=True, text=True, check=True).stdout.split()[1]
        question = ui.find(dlg, "label", name_contains="can't be established", timeout=40)
        check("ssh-ed25519" in question.name, "the host-key question lacks the key type: %r" % question.name)
        ui.find(dlg, "label", name_contains=fingerprint)
        known_hosts = self.support_file("known_hosts")
        entry = "[127.0.0.1]:%d" % w.port
        check(not os.path.exists(known_hosts) or entry not in open(known_hosts).read(),
              "the host key was recorded before it was trusted")
        self.shot("02-host-key-question")
        self.press("Trust and connect", dlg)
        ui.find(dlg, "label", name_contains="Koneksi berhasil", timeout=40)
        found = subprocess.run(["ssh-keygen", "-F", entry, "-f", known_hosts], capture_output=True, text=True)
        check(found.returncode == 0 and entry in found.stdout, "the trusted key is not on record: %r" % found.stdout)
        self.shot("02-connection-dialog-tested")
        self.press("Connect", dlg)
        self.dialog_gone("New SSH Connection")
        name = "%s@127.0.0.1" % w.user
        self.display_name = name
        # The server chip in the toolbar, a tab for the server, the saved
        # connection in the sidebar and the server in the tree.
        saved = ui.find(self.main, "list", "Saved connections")
        ui.find(saved, "list item", name)
        ui.find(self.main, "label", "SAVED")
        self.shot("03-connected")
        # The record is saved, its passphrase is in the Secret Service and in
        # no file of the application-support folder.
        saved_json = self.read_json("saved_connections.json")
        check(any(c.get("host") == "127.0.0.1" and c.get("port") == w.port for c in saved_json),
              "saved_connections.json lacks the server: %r" % saved_json)
        stored = [v for (_, _, v) in __import__("harness").secret_service_items()]
        check(w.KEY_PASSPHRASE in stored, "the passphrase is not in the Secret Service (%d items)" % len(stored))
        leaks = __import__("harness").files_containing(w.support_dir, w.KEY_PASSPHRASE)
        check(not leaks, "the passphrase is written in %s" % leaks)

    def step_backup_remove_restore(self):
        """Back up the configuration, remove the saved connection, restore: it is back."""
        import ui
        w = self.world
        backup = os.path.join(w.home, "Documents", "olvaran-backup.json")
        self.press("Backup Config")
        self.press("Simpan File")
        ui.choose_file(self.app, backup, "Save")
        self.snack("Backup berhasil disimpan!")
        with open(backup, encoding="utf-8") as f:
            text = f.read()
        data = json.loads(text)
        check(data.get("export_version") == 2, "the backup's export_version is %r" % data.get("export_version"))
        check(any(c.get("host") == "127.0.0.1" for c in data.get("connections", [])),
              "the backup lacks the saved connection")
        check(w.KEY_PASSPHRASE not in text, "the backup holds the key's passphrase")

        saved = ui.find(self.main, "list", "Saved connections")
        ui.right_click(ui.find(saved, "list item", self.display_name))
        ui.choose_menu_item("Remove from list")
        wait_until("the saved connection to leave the sidebar",
                   lambda: not ui.find_all(self.main, "list item", self.display_name))
        wait_until("the saved connection to leave saved_connections.json",
                   lambda: not self.read_json("saved_connections.json"))
        # Its secrets leave the Secret Service with it; the backup holds none.
        secret_gone = lambda: w.KEY_PASSPHRASE not in [v for (_, _, v) in __import__("harness").secret_service_items()]
        wait_until("the passphrase to leave the Secret Service", secret_gone)
        self.shot("09-connection-removed")

        self.press("Restore Config")
        self.press("Pilih File")
        ui.choose_file(self.app, backup, "Open")
        self.snack("Konfigurasi berhasil dipulihkan!")
        saved = ui.find(self.main, "list", "Saved connections")
        ui.find(saved, "list item", self.display_name)
        check(any(c.get("host") == "127.0.0.1" for c in self.read_json("saved_connections.json")),
              "the restored connection is not saved again")
        check(secret_gone(), "a restore brought a secret back")

    def step_download(self):
        """Open a folder on the server, copy a file, paste it into the local tab."""
        import ui
        w = self.world
        self.server_tab = self.tab(self.display_name + ":")
        # The tab opens in the user's home folder on the server; the path
        # field goes to the shared folder, and a folder opens with a click.
        import pwd
        home = os.path.realpath(pwd.getpwuid(os.geteuid()).pw_dir)
        ui.click(ui.find(self.main, "label", home, timeout=30))
        ui.type_text(ui.find(self.main, "text", "Folder path", timeout=30), w.remote)
        ui.key("Return")
        self.tab(self.display_name + ": " + os.path.basename(w.remote))
        self.open_path(["docs"])
        self.tab(self.display_name + ": docs")
        self.row(self.pane(), "report.txt")
        self.context_action(self.pane(), "data.bin", "Copy")
        self.snack("Copied: data.bin")
        self.show_tab("Local ›")
        self.row(self.pane(), "upload-me.bin")
        self.press("Download (1) ↓")
        tasks = ui.find(self.main, "list", "Transfer tasks")
        ui.find(tasks, "list item", "data.bin, Done, 100%", timeout=60)
        local = os.path.join(w.home, "Downloads", "data.bin")
        wait_until("data.bin in Downloads", lambda: os.path.exists(local) and
                   os.path.getsize(local) == os.path.getsize(os.path.join(w.remote, "docs", "data.bin")))
        check(filecmp.cmp(local, os.path.join(w.remote, "docs", "data.bin"), shallow=False),
              "the downloaded data.bin differs from the server's")
        self.row(self.pane(), "data.bin")
        notes = wait_until("a notification about data.bin",
                           lambda: [n for n in w.notifications()
                                    if "data.bin" in n.get("summary", "") + n.get("body", "")], timeout=20)
        log("notifications: %s" % [(n["summary"], n["body"]) for n in notes][-3:])
        self.shot("04-downloaded")

    def step_download_asks_and_cancel(self):
        """data.bin again: the download asks about the file already in
        Downloads and "Rename" keeps both. A cancelled download leaves no file
        under its name."""
        import ui
        w = self.world
        downloads = os.path.join(w.home, "Downloads")
        original = os.path.join(downloads, "data.bin")
        before = open(original, "rb").read()
        self.show_tab(self.display_name + ": docs")
        self.context_action(self.pane(), "data.bin", "Copy")
        self.snack("Copied: data.bin")
        self.show_tab("Local ›")
        self.row(self.pane(), "upload-me.bin")
        self.press("Download (1) ↓")
        dialog = self.dialog("File exists")
        self.button("Rename", dialog)
        self.button("Overwrite", dialog)
        self.shot("04b-download-asks")
        self.press("Rename", dialog)
        self.dialog_gone("File exists")
        renamed = os.path.join(downloads, "data (1).bin")
        wait_until("data (1).bin in Downloads", lambda: os.path.exists(renamed) and
                   os.path.getsize(renamed) == os.path.getsize(os.path.join(w.remote, "docs", "data.bin")))
        check(filecmp.cmp(renamed, os.path.join(w.remote, "docs", "data.bin"), shallow=False),
              "the renamed download differs from the server's data.bin")
        check(open(original, "rb").read() == before, "the data.bin already in Downloads was changed")
        self.row(self.pane(), "data (1).bin")

        # A download of 3 GiB, cancelled from its row's menu while it runs.
        self.show_tab(self.display_name + ": docs")
        self.context_action(self.pane(), "big.img", "Copy")
        self.snack("Copied: big.img")
        self.show_tab("Local ›")
        self.row(self.pane(), "upload-me.bin")
        self.press("Download (1) ↓")
        tasks = ui.find(self.main, "list", "Transfer tasks")
        ui.find(tasks, "list item", name_contains="big.img, Running", timeout=60)

        # Its menu holds Cancel alone: the first item, picked with the keys.
        for attempt in range(5):
            # The row's name changes with its progress: found again each time.
            row = ui.find(tasks, "list item", name_contains="big.img, Running", timeout=30)
            ui.right_click(row)
            time.sleep(0.5)
            ui.key("Down")
            ui.key("Return")
            try:
                ui.find(tasks, "list item", "big.img, Failed, Cancelled by user", timeout=5)
                break
            except StepFailed:
                if attempt == 4:
                    raise
                ui.key("Escape")
        # Nothing under its name, and its unfinished copy goes too.
        target = os.path.join(downloads, "big.img")
        wait_until("no hidden unfinished copy in Downloads",
                   lambda: not [n for n in os.listdir(downloads) if n.startswith(".olv-")], timeout=30)
        check(not os.path.exists(target), "the cancelled download left big.img in Downloads")
        time.sleep(1)
        check(not os.path.exists(target), "big.img showed up in Downloads after the cancel")
        self.shot("04c-download-cancelled")

    def step_download_three_by_keyboard(self):
        """Three server files picked with the keyboard (a click, then
        Shift+Down twice) are copied with Ctrl+C and downloaded at once."""
        import ui
        w = self.world
        self.show_tab(self.display_name + ":")
        ui.click(self.row(self.pane(), "report.txt"))
        ui.key("ctrl+l")
        ui.type_text(ui.find(self.main, "text", "Folder path", timeout=30), os.path.join(w.remote, "batch"))
        ui.key("Return")
        self.tab(self.display_name + ": batch")
        ui.click(self.row(self.pane(), "a.txt"))
        ui.key("shift+Down")
        ui.key("shift+Down")
        ui.key("ctrl+c")
        self.snack("Copied 3 items")
        self.show_tab("Local ›")
        self.press("Download (3) ↓")
        tasks = ui.find(self.main, "list", "Transfer tasks")
        for name in ("a.txt", "b.txt", "c.txt"):
            ui.find(tasks, "list item", name + ", Done, 100%", timeout=60)
            local = os.path.join(w.home, "Downloads", name)
            wait_until(name + " in Downloads", lambda: os.path.exists(local))
            check(filecmp.cmp(local, os.path.join(w.remote, "batch", name), shallow=False),
                  "the downloaded %s differs from the server's" % name)
        check(not os.path.exists(os.path.join(w.home, "Downloads", "d.txt")), "d.txt was downloaded too")
        self.shot("05-three-downloaded")
        # Back to docs, where the next step's way back starts.
        self.show_tab(self.display_name + ":")
        self.press("Back")
        self.tab(self.display_name + ": docs")

    def step_remote_file_ops(self):
        """Rename, create a folder, delete on the server; zip a folder and extract it."""
        import ui
        w = self.world
        self.show_tab(self.display_name + ":")
        self.press("Back")
        self.tab(self.display_name + ": srv")
        self.open_path(["scratch"])
        # Rename
        self.context_action(self.pane(), "old-name.txt", "Rename")
        dlg = self.dialog("Rename")
        field = ui.find(dlg, "text", "New name")
        check(field.text == "old-name.txt", "the rename field holds %r" % field.text)
        field.text = "new-name.txt"
        self.shot("05a-rename-dialog")
        self.press("Rename", dlg)
        self.dialog_gone("Rename")
        self.row(self.pane(), "new-name.txt")
        check(os.path.exists(os.path.join(w.remote, "scratch", "new-name.txt")) and
              not os.path.exists(os.path.join(w.remote, "scratch", "old-name.txt")), "the rename did not happen on the server")
        # New folder
        self.press("New Folder")
        dlg = self.dialog("New Folder")
        ui.find(dlg, "text", "Folder name").text = "made-here"
        self.press("Create", dlg)
        self.dialog_gone("New Folder")
        self.row(self.pane(), "made-here")
        check(os.path.isdir(os.path.join(w.remote, "scratch", "made-here")), "the new folder is not on the server")
        # Delete
        self.context_action(self.pane(), "trash.txt", "Delete")
        dlg = self.dialog("Confirm Delete")
        check("trash.txt" in (dlg.description or ""), "the delete dialog does not name the file: %r" % dlg.description)
        self.shot("05b-delete-dialog")
        self.press("Delete", dlg)
        self.dialog_gone("Confirm Delete")
        wait_until("trash.txt to leave the list", lambda: not ui.find_all(self.pane(), "list item", "trash.txt"))
        check(not os.path.exists(os.path.join(w.remote, "scratch", "trash.txt")), "trash.txt is still on the server")
        self.shot("05-remote-file-ops")
        # Zip a folder, then extract the archive beside it.
        self.press("Back")
        self.tab(self.display_name + ": srv")
        self.context_action(self.pane(), "photos", "Compress to Zip")
        self.row(self.pane(), "photos.zip", timeout=60)
        check(os.path.exists(os.path.join(w.remote, "photos.zip")), "photos.zip is not on the server")
        self.context_action(self.pane(), "photos.zip", "Extract Archive")

        def extracted():
            found = [n for n in os.listdir(w.remote) if n.startswith("photos_")]
            return found[0] if found else None

        folder = wait_until("the archive to be extracted on the server", extracted, timeout=60)
        self.row(self.pane(), folder, timeout=60)
        for rel in ("one.jpg", "raw/two.raw"):
            a = os.path.join(w.remote, "photos", rel)
            b = os.path.join(w.remote, folder, "photos", rel)
            check(os.path.exists(b) and filecmp.cmp(a, b, shallow=False), "the extracted %s differs" % rel)

    def step_upload_by_drag(self):
        """Drag a local file onto the server's tab chip, hold it there until the
        tab opens, and drop it into the server's pane: uploaded, byte-identical."""
        import ui
        w = self.world
        # The server tab shows scratch; the local tab shows Downloads.
        self.show_tab(self.display_name + ":")
        self.open_path(["scratch"])
        self.row(self.pane(), "made-here")
        self.show_tab("Local ›")
        source = self.row(self.pane(), "upload-me.bin")
        chip = self.tab(self.display_name + ": scratch")
        sx, sy = ui.centre(source)
        cx, cy = ui.centre(chip)
        ui.move_to(sx, sy)
        time.sleep(0.1)
        ui.xdo("mousedown", 1)
        try:
            time.sleep(0.1)
            ui.glide(sx, sy, cx, cy)
            # Held over the chip, the server's tab opens under the pointer.
            wait_until("the server's pane under the drag",
                       lambda: ui.find_all(self.main, "list item", "made-here"), timeout=30)
            pane = self.pane()
            px, py = ui.centre(pane)
            ui.glide(cx, cy, px, py)
            time.sleep(0.2)
            self.shot("05c-drag-over-server-pane")
        finally:
            ui.xdo("mouseup", 1)
        tasks = ui.find(self.main, "list", "Transfer tasks")
        ui.find(tasks, "list item", "upload-me.bin, Done, 100%", timeout=60)
        remote = os.path.join(w.remote, "scratch", "upload-me.bin")
        wait_until("upload-me.bin on the server", lambda: os.path.exists(remote) and
                   os.path.getsize(remote) == os.path.getsize(self.upload_src))
        check(filecmp.cmp(remote, self.upload_src, shallow=False), "the uploaded file differs from the local one")
        self.row(self.pane(), "upload-me.bin")
        self.shot("05d-uploaded-by-drag")
        # Dropped right on the chip, without waiting: into the tab's folder.
        self.show_tab("Local ›")
        source = self.row(self.pane(), "data.bin")
        chip = self.tab(self.display_name + ": scratch")
        ui.drag(source, chip)
        # The two downloads of the story's start (the second kept beside as
        # "data (1).bin") and this upload, all done.
        # (The list shows its newest rows: the first ones are scrolled away.)
        wait_until("the upload of data.bin to be done",
                   lambda: len(ui.find_all(tasks, "list item", "data.bin, Done, 100%", showing=False)) == 3, timeout=60)
        remote = os.path.join(w.remote, "scratch", "data.bin")
        local = os.path.join(w.home, "Downloads", "data.bin")
        wait_until("data.bin on the server", lambda: os.path.exists(remote) and
                   os.path.getsize(remote) == os.path.getsize(local))
        check(filecmp.cmp(remote, local, shallow=False), "data.bin dropped on the chip differs on the server")

    def step_preview_and_bookmark(self):
        """Preview a text file; bookmark its folder and reopen it from the bookmarks popup."""
        import ui
        w = self.world
        self.show_tab("Local ›") if self.tabs_shown() else None
        self.row(self.pane(), "upload-me.bin")
        self.press("Parent folder")
        ui.click(self.row(self.pane(), "Documents"))
        self.context_action(self.pane(), "notes.txt", "Open as text")
        text = ui.find(self.main, "text", "notes.txt", what="the preview of notes.txt")
        wait_until("the preview to show the file's text", lambda: "Notes kept at home" in (text.text or ""))
        self.shot("06-preview")
        self.press("Close")
        ui.gone(self.main, "text", "notes.txt")
        # A picture and a document: a screen reader hears the picture's name
        # and size, and the document's page.
        self.context_action(self.pane(), "chart.png", "Preview")
        ui.find(self.main, None, "chart.png, 48 × 32 pixels", what="the picture's node, with its size")
        self.press("Close")
        ui.gone(self.main, None, "chart.png, 48 × 32 pixels")
        self.context_action(self.pane(), "guide.pdf", "Preview")
        ui.find(self.main, None, "guide.pdf, page 1 of 2", what="the document's node, with its page")
        self.press("Close")
        ui.gone(self.main, None, "guide.pdf, page 1 of 2")

        self.press("Bookmark this folder")
        documents = os.path.join(w.home, "Documents")
        wait_until("the bookmark in bookmarks.json",
                   lambda: any(b.get("path") == documents for b in self.read_json("bookmarks.json")))
        self.snack("Folder bookmarked")
        self.press("Parent folder")
        self.row(self.pane(), "Downloads")
        self.press("Bookmarks")
        popup = ui.find(self.main, "list", "Bookmarks")
        item = ui.find(popup, "list item", "Local Documents")
        self.shot("07-bookmarks-popup")
        ui.click(item)
        ui.gone(self.main, "list", "Bookmarks")
        self.row(self.pane(), "notes.txt")

    def tabs_shown(self):
        import ui
        return bool(self.tabs("Local ›"))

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
        self.figures.setdefault("rss_kib", []).append(self.world.rss_kib())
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
        # The bookmark is still there: it opens its folder.
        self.press("Bookmarks")
        ui.click(ui.find(ui.find(self.main, "list", "Bookmarks"), "list item", "Local Documents"))
        ui.gone(self.main, "list", "Bookmarks")
        self.row(self.pane(), "notes.txt")

    def step_reconnect_from_saved(self):
        """The saved connection connects with a click: the secrets come from the store."""
        import ui
        saved = ui.find(self.main, "list", "Saved connections")
        ui.click(ui.find(saved, "list item", self.display_name))
        self.tab(self.display_name + ":")
        check(not [x for x in ui.windows(self.app) if x.getRoleName() == "dialog"], "a dialog asks for something")
        # It opens in the user's home folder, and Up leads to its parent.
        import pwd
        home = os.path.realpath(pwd.getpwuid(os.geteuid()).pw_dir)
        ui.find(self.main, "label", home, timeout=30)
        self.press("Up")
        self.row(self.pane(), os.path.basename(home))
        self.shot("11-reconnected")

    def step_compare_and_sync(self):
        """A local folder compared with its copy on the server: three
        differences; synchronised left to right, the compare again finds none."""
        import ui
        site_local, site_remote = self.site
        self.show_tab(self.display_name + ":")
        self.open_path([p for p in site_remote.split("/") if p])
        self.tab(self.display_name + ": site")
        self.show_tab("Local ›")
        self.context_action(self.pane(), "site", "Compare with…")
        ui.choose_menu_item("%s:%s" % (self.display_name, site_remote))
        ui.find(self.main, None, "Differences", timeout=60)
        ui.find(self.main, "label", "3 differences", timeout=60)
        self.shot("13-compare")
        self.press("Synchronise…")
        ui.find(self.main, "label", name_contains="Left → right: 3 files")
        self.shot("14-sync-preview")
        self.press("Start")
        ui.find(self.main, "label", name_contains="No differences", timeout=90)
        for name in ("index.html", "about.html", "contact.html", "css/site.css"):
            check(filecmp.cmp(os.path.join(site_local, name), os.path.join(site_remote, name), shallow=False),
                  "%s differs after the sync" % name)
        self.shot("15-synchronised")
        self.press("Close")
        ui.gone(self.main, None, "Differences")

    def step_connect_config_alias_with_agent(self):
        """A server the user's ~/.ssh/config names: its alias shows in the
        sidebar's "SSH config" section, and a click connects it with the key
        held by the agent (the program has no passphrase for it)."""
        import ui
        w = self.world
        w.agent_add(w.user_key, w.KEY_PASSPHRASE)
        with open(os.path.join(w.ssh_dir, "config"), "w") as f:
            f.write("Host *.example\n    User nobody\n\n"
                    "Host e2ebox\n    HostName 127.0.0.1\n    Port %d\n    User %s\n    IdentityFile %s\n"
                    % (w.port, w.user, w.user_key))
        ui.find(self.main, "label", "SSH config")
        hosts = ui.find(self.main, "list", "SSH config hosts")
        check(not ui.find_all(hosts, "list item", "*.example"), "a wildcard pattern is listed as a host")
        ui.click(ui.find(hosts, "list item", "e2ebox"))
        self.tab("%s@e2ebox:" % w.user)
        check(not [x for x in ui.windows(self.app) if x.getRoleName() == "dialog"], "a dialog asks for something")
        # It opens in the user's home folder, and Up leads to its parent.
        import pwd
        home = os.path.realpath(pwd.getpwuid(os.geteuid()).pw_dir)
        ui.find(self.main, "label", home, timeout=30)
        self.press("Up")
        self.row(self.pane(), os.path.basename(home))
        # The server chip and the saved item show the alias.
        ui.find(ui.find(self.main, "list", "Saved connections"), "list item", "e2ebox")
        ui.find(self.main, "label", "e2ebox")
        saved = [c for c in self.read_json("saved_connections.json") if c.get("host") == "e2ebox"]
        check(len(saved) == 1 and saved[0].get("name") == "e2ebox" and saved[0].get("port") == w.port,
              "saved_connections.json holds %r for the alias" % saved)
        self.shot("12-config-alias-with-agent")

    STEPS = ["step_first_start", "step_tree_and_tabs_at_start", "step_connect_with_dialog", "step_download",
             "step_download_asks_and_cancel", "step_download_three_by_keyboard", "step_remote_file_ops", "step_upload_by_drag", "step_preview_and_bookmark",
             "step_theme", "step_collapse_sidebar", "step_quit",
             "step_restart", "step_reconnect_from_saved", "step_compare_and_sync", "step_backup_remove_restore",
             "step_connect_config_alias_with_agent", "step_quit"]

    def run(self):
        self.lay_out_files()
        steps = os.environ.get("OLV_E2E_STEPS", "").split() or self.STEPS
        for name in steps:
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
            # One figure per run of the program: before the restart, and at the end.
            log("RSS before quitting: %s MiB" % ", ".join("%.1f" % (k / 1024.0) for k in f["rss_kib"]))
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
