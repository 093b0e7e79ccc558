"""The world the end-to-end story runs in, and the hands that drive the program.

Everything here is private to one run: an X server (Xvfb), the accessibility
bus on the D-Bus session bus that dbus-run-session gave us, a Secret Service
(gnome-keyring, unlocked with a throwaway password), a notification server
that records what it gets, a real OpenSSH sshd on 127.0.0.1, and a HOME with
its own data, config and runtime folders. The program is found and driven the
way a screen reader sees it (AT-SPI); drags and text typing go through real X
input events (xdotool).
"""
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import zlib

SKIP = 77  # CTest's skip code for this test


class Skipped(Exception):
    """The machine cannot run the story; the message says why."""


class StepFailed(AssertionError):
    pass


def log(msg):
    print("[e2e %7.2f] %s" % (time.monotonic() - _T0, msg), flush=True)


_T0 = time.monotonic()


def wait_until(what, predicate, timeout=30.0, interval=0.1):
    """Polls predicate until it returns something true and returns that."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = predicate()
            if value:
                return value
        except Exception as e:  # the tree changes under our feet; try again
            last_error = e
        if time.monotonic() > deadline:
            detail = " (last error: %r)" % (last_error,) if last_error else ""
            raise StepFailed("timed out after %.0f s waiting for %s%s" % (timeout, what, detail))
        time.sleep(interval)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def require_tools():
    """Raises Skipped when something the story needs is not installed."""
    missing = []
    for tool in ("Xvfb", "xdotool", "gnome-keyring-daemon", "ssh-keygen", "dbus-send"):
        if not shutil.which(tool):
            missing.append(tool)
    if not os.path.exists("/usr/libexec/at-spi-bus-launcher"):
        raise Skipped("at-spi2-core is not installed (no /usr/libexec/at-spi-bus-launcher), so there is no "
                      "accessibility bus to drive the program through; scripts/deps installs it")
    if not os.path.exists("/usr/sbin/sshd"):
        missing.append("/usr/sbin/sshd")
    for module in ("pyatspi", "dogtail", "dbus", "Xlib"):
        try:
            __import__(module)
        except ImportError:
            missing.append("python module " + module)
    if missing:
        raise Skipped("missing: %s (scripts/deps installs them)" % ", ".join(missing))
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        raise Skipped("no private D-Bus session bus (run this under dbus-run-session)")


def write_png(path, width, height, rows_rgb):
    """Writes 8-bit RGB rows (bytes of 3*width each) as a PNG file."""
    raw = b"".join(b"\x00" + row for row in rows_rgb)

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


class World:
    """Starts and stops everything around the program."""

    SCREEN = (1400, 900)
    KEY_PASSPHRASE = "e2e throwaway Passphrase 7d1"
    KEYRING_PASSWORD = "throwaway-keyring-password"

    def __init__(self, program, shots_dir):
        self.program = program
        self.shots_dir = shots_dir
        os.makedirs(shots_dir, exist_ok=True)
        self.root = tempfile.mkdtemp(prefix="olv-e2e-", dir="/tmp")
        self.home = os.path.join(self.root, "home")
        self.runtime = os.path.join(self.root, "run")
        self.tmp = os.path.join(self.root, "tmp")
        self.sshd_dir = os.path.join(self.root, "sshd")
        self.remote = os.path.join(self.root, "srv")
        for d in (self.home, self.runtime, self.tmp, self.sshd_dir, self.remote,
                  os.path.join(self.home, "Downloads"), os.path.join(self.home, "Documents"),
                  os.path.join(self.home, ".local", "share"), os.path.join(self.home, ".config"),
                  os.path.join(self.home, ".cache")):
            os.makedirs(d, exist_ok=True)
        os.chmod(self.runtime, 0o700)
        self.notifications_log = os.path.join(self.root, "notifications.jsonl")
        self.procs = []
        self.app = None
        self.display = None
        self.xdisplay = None
        self.env = None

    # ---- the application-support folder, where the host's platform-folders
    # plug-in puts it: the generic data location ($XDG_DATA_HOME) + program name.
    @property
    def support_dir(self):
        return os.path.join(self.home, ".local", "share", "SFTP Olvaran")

    def _spawn(self, args, env=None, **kw):
        p = subprocess.Popen(args, env=env or self.env, start_new_session=True, **kw)
        self.procs.append(p)
        return p

    def start(self):
        self._start_x()
        self.env = dict(os.environ)
        for var in ("XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE",
                    "WAYLAND_DISPLAY", "SESSION_MANAGER", "QT_QPA_PLATFORM"):
            self.env.pop(var, None)
        self.env.update({
            "DISPLAY": self.display,
            "HOME": self.home,
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_RUNTIME_DIR": self.runtime,
            "TMPDIR": self.tmp,
            "LANG": "C.UTF-8",
            "NO_AT_BRIDGE": "0",
        })
        os.environ.update({k: self.env[k] for k in ("DISPLAY", "XDG_RUNTIME_DIR")})
        self._start_a11y()
        self._start_keyring()
        self._start_notifications()
        self._start_sshd()
        self._start_agent()

    def _start_x(self):
        r, w = os.pipe()
        self._spawn(["Xvfb", "-displayfd", str(w), "-screen", "0", "%dx%dx24" % self.SCREEN, "-nolisten", "tcp",
                     "-noreset"], env=dict(os.environ), pass_fds=(w,),
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        deadline = time.monotonic() + 30
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(r, 16)
            if not chunk:
                break
            number += chunk
        os.close(r)
        if not number.strip():
            raise StepFailed("Xvfb did not start")
        self.display = ":" + number.decode().strip()
        from Xlib import display as xdisplay
        self.xdisplay = wait_until("the X server", lambda: xdisplay.Display(self.display), timeout=20)
        log("X server on %s" % self.display)

    def _bus_has(self, name):
        out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                              "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name],
                             capture_output=True, text=True, env=self.env)
        return "boolean true" in out.stdout

    def _start_a11y(self):
        self._spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until("the accessibility bus", lambda: self._bus_has("org.a11y.Bus"), timeout=20)
        # Toolkits that follow the desktop setting turn their bridge on; Qt is
        # told directly (QT_LINUX_ACCESSIBILITY_ALWAYS_ON) when it starts.
        subprocess.run(["gsettings", "set", "org.gnome.desktop.interface", "toolkit-accessibility", "true"],
                       env=self.env, capture_output=True)
        log("accessibility bus up")

    def _start_keyring(self):
        p = self._spawn(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                        stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        p.stdin.write(self.KEYRING_PASSWORD.encode())
        p.stdin.close()
        wait_until("the Secret Service", lambda: self._bus_has("org.freedesktop.secrets"), timeout=20)
        log("Secret Service up (gnome-keyring, unlocked)")

    def _start_notifications(self):
        here = os.path.dirname(os.path.abspath(__file__))
        p = self._spawn(["/usr/bin/python3", os.path.join(here, "notify_server.py"), self.notifications_log],
                        stdout=subprocess.PIPE)
        line = p.stdout.readline()
        if b"ready" not in line:
            raise StepFailed("the notification recorder did not start")
        wait_until("the notification server", lambda: self._bus_has("org.freedesktop.Notifications"), timeout=10)
        log("notification recorder up")

    def notifications(self):
        try:
            with open(self.notifications_log, encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    # ---- the server
    def _keygen(self, path, kind, passphrase, comment):
        subprocess.run(["ssh-keygen", "-q", "-t", kind, "-N", passphrase, "-C", comment, "-f", path],
                       check=True, capture_output=True)

    def _start_sshd(self):
        d = self.sshd_dir
        self.host_key = os.path.join(d, "host_key")
        self.user_key = os.path.join(self.home, "keys", "id_ed25519_e2e")
        os.makedirs(os.path.dirname(self.user_key), exist_ok=True)
        self._keygen(self.host_key, "ed25519", "", "e2e-host")
        self._keygen(self.user_key, "ed25519", self.KEY_PASSPHRASE, "e2e-user")
        shutil.copy(self.user_key + ".pub", os.path.join(d, "authorized_keys"))
        import pwd
        self.user = pwd.getpwuid(os.geteuid()).pw_name
        if os.geteuid() == 0:
            os.makedirs("/run/sshd", exist_ok=True)
        for attempt in range(5):
            self.port = free_port()
            config = os.path.join(d, "sshd_config")
            with open(config, "w") as f:
                f.write("\n".join([
                    "Port %d" % self.port, "ListenAddress 127.0.0.1", "HostKey " + self.host_key,
                    "PidFile " + os.path.join(d, "sshd.pid"),
                    "AuthorizedKeysFile " + os.path.join(d, "authorized_keys"),
                    "StrictModes no", "PubkeyAuthentication yes", "PasswordAuthentication no",
                    "KbdInteractiveAuthentication no", "UsePAM no", "PermitRootLogin yes",
                    "LogLevel VERBOSE", "MaxStartups 50", "MaxSessions 50", "PrintMotd no",
                    "Subsystem sftp /usr/lib/openssh/sftp-server",
                    # bash started by sshd reads ~/.bashrc unless nested.
                    "SetEnv SHLVL=1",
                ]) + "\n")
            p = self._spawn(["/usr/sbin/sshd", "-D", "-f", config, "-E", os.path.join(d, "sshd.log")],
                            env=dict(os.environ), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

            def listening():
                if p.poll() is not None:
                    return "exited"
                try:
                    socket.create_connection(("127.0.0.1", self.port), timeout=0.5).close()
                    return "up"
                except OSError:
                    return None

            if wait_until("sshd to listen", listening, timeout=15) == "up":
                log("sshd on 127.0.0.1:%d" % self.port)
                return
        raise StepFailed("sshd did not start: " + open(os.path.join(d, "sshd.log")).read())

    # ---- the user's OpenSSH client: ~/.ssh (its config is written by the
    # story) and an ssh-agent, empty until the story adds a key
    def _start_agent(self):
        os.makedirs(self.ssh_dir, mode=0o700, exist_ok=True)
        self.agent_socket = os.path.join(self.runtime, "ssh-agent.sock")
        p = self._spawn(["ssh-agent", "-D", "-a", self.agent_socket], env=dict(os.environ),
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until("ssh-agent's socket", lambda: p.poll() is None and os.path.exists(self.agent_socket), timeout=15)
        self.env["SSH_AUTH_SOCK"] = self.agent_socket
        log("ssh-agent on " + self.agent_socket)

    @property
    def ssh_dir(self):
        return os.path.join(self.home, ".ssh")

    def agent_add(self, key, passphrase):
        """Gives the agent a key protected by passphrase (through an askpass script)."""
        askpass = os.path.join(self.root, "askpass.sh")
        with open(askpass, "w") as f:
            f.write("#!/bin/sh\necho '%s'\n" % passphrase)
        os.chmod(askpass, 0o700)
        env = dict(os.environ, SSH_AUTH_SOCK=self.agent_socket, SSH_ASKPASS=askpass, SSH_ASKPASS_REQUIRE="force",
                   DISPLAY=self.display)
        out = subprocess.run(["ssh-add", key], env=env, capture_output=True, text=True, stdin=subprocess.DEVNULL)
        if out.returncode != 0:
            raise StepFailed("ssh-add failed: " + out.stderr)

    # ---- the program
    def launch(self):
        """Starts the program; returns seconds from start to its first painted window."""
        env = dict(self.env)
        env.update({
            "QT_QPA_PLATFORM": "xcb",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QT_ACCESSIBILITY": "1",
            "ASAN_OPTIONS": "detect_leaks=0",
            # The story looks for the texts as the code writes them.
            "OLV_SOURCE_TEXTS": "1",
        })
        t0 = time.monotonic()
        self.app_log = open(os.path.join(self.root, "app-%d.log" % len(self.procs)), "wb")
        self.app = self._spawn([self.program], env=env, stdout=self.app_log, stderr=subprocess.STDOUT)
        wid = wait_until("the main window to appear", lambda: self._painted_window(), timeout=90, interval=0.02)
        elapsed = time.monotonic() - t0
        self.window_id = wid
        log("program started, first painted window after %.2f s" % elapsed)
        return elapsed

    def _painted_window(self):
        """The main window's id once it is mapped and has content drawn in it."""
        if self.app.poll() is not None:
            raise StepFailed("the program exited with %s; its output:\n%s" % (self.app.returncode, self.app_output()))
        from Xlib import X
        root = self.xdisplay.screen().root
        for w in root.query_tree().children:
            try:
                attrs = w.get_attributes()
                if attrs.map_state != X.IsViewable:
                    continue
                name = w.get_wm_name()
                if not name or "SFTP Olvaran" not in str(name):
                    continue
                g = w.get_geometry()
                if g.width < 600:
                    continue
                # Painted: the window shows more than a few colours (text, icons).
                img = w.get_image(0, 0, min(g.width, 600), min(g.height, 80), X.ZPixmap, 0xFFFFFFFF)
                data = img.data
                colours = {data[i:i + 3] for i in range(0, len(data), 4 * 7)}
                if len(colours) > 8:
                    return w.id
            except Exception:
                continue
        return None

    def app_output(self):
        try:
            self.app_log.flush()
            with open(self.app_log.name, "rb") as f:
                return f.read().decode(errors="replace")[-6000:]
        except Exception:
            return ""

    def rss_kib(self):
        with open("/proc/%d/status" % self.app.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def close_window(self, timeout=30):
        """Closes the main window the way a window manager does for its close button."""
        from Xlib import X, protocol
        win = self.xdisplay.create_resource_object("window", self.window_id)
        wm_protocols = self.xdisplay.intern_atom("WM_PROTOCOLS")
        wm_delete = self.xdisplay.intern_atom("WM_DELETE_WINDOW")
        ev = protocol.event.ClientMessage(window=win, client_type=wm_protocols,
                                          data=(32, [wm_delete, X.CurrentTime, 0, 0, 0]))
        win.send_event(ev, event_mask=X.NoEventMask)
        self.xdisplay.flush()
        try:
            code = self.app.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise StepFailed("the program did not end after its window was closed")
        self.app = None
        return code

    def screenshot(self, name, area=None):
        """Saves the screen (or area = x, y, w, h of it) as name.png in the screenshot folder."""
        from Xlib import X
        x0, y0, w, h = area or (0, 0) + self.SCREEN
        x0, y0 = max(0, x0), max(0, y0)
        w, h = min(w, self.SCREEN[0] - x0), min(h, self.SCREEN[1] - y0)
        root = self.xdisplay.screen().root
        img = root.get_image(x0, y0, w, h, X.ZPixmap, 0xFFFFFFFF)
        data = img.data
        rows = []
        for y in range(h):
            line = data[y * w * 4:(y + 1) * w * 4]
            # BGRX -> RGB
            row = bytearray(w * 3)
            row[0::3] = line[2::4]
            row[1::3] = line[1::4]
            row[2::3] = line[0::4]
            rows.append(bytes(row))
        path = os.path.join(self.shots_dir, name + ".png")
        write_png(path, w, h, rows)
        log("screenshot " + path)
        return path

    def stop(self):
        if self.app and self.app.poll() is None:
            self.app.kill()
        for p in reversed(self.procs):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                except OSError:
                    pass
        for p in reversed(self.procs):
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(p.pid, signal.SIGKILL)
                except OSError:
                    pass
        if os.environ.get("OLV_E2E_KEEP"):
            log("kept " + self.root)
        else:
            shutil.rmtree(self.root, ignore_errors=True)


def secret_service_items():
    """Every item the Secret Service holds: (label, attributes, secret text)."""
    import dbus
    bus = dbus.SessionBus()
    service = bus.get_object("org.freedesktop.secrets", "/org/freedesktop/secrets")
    iface = dbus.Interface(service, "org.freedesktop.Secret.Service")
    _, session = iface.OpenSession("plain", dbus.String("", variant_level=1))
    unlocked, locked = iface.SearchItems(dbus.Dictionary({}, signature="ss"))
    if locked:
        iface.Unlock(locked)
    items = list(unlocked) + list(locked)
    out = []
    if items:
        secrets = iface.GetSecrets(items, session)
        for path in items:
            props = dbus.Interface(bus.get_object("org.freedesktop.secrets", path),
                                   "org.freedesktop.DBus.Properties")
            label = str(props.Get("org.freedesktop.Secret.Item", "Label"))
            attrs = {str(k): str(v) for k, v in props.Get("org.freedesktop.Secret.Item", "Attributes").items()}
            value = bytes(secrets[path][2]).decode("utf-8", errors="replace") if path in secrets else None
            out.append((label, attrs, value))
    return out


def files_containing(folder, needle):
    """Files below folder whose bytes contain needle (text)."""
    hits = []
    data = needle.encode()
    for dirpath, _, names in os.walk(folder):
        for n in names:
            p = os.path.join(dirpath, n)
            try:
                with open(p, "rb") as f:
                    if data in f.read():
                        hits.append(p)
            except OSError:
                pass
    return hits
