"""What scripts/run does after installing and building: the reference server, the local account, and
then either the program on the user's desktop or the demonstration on a headless one.

usage (scripts/run passes these; see scripts/run --help):
  run.py desktop      --server BIN --quillmate BIN [--port N] [--data-dir DIR] [--keep-running]
  run.py demonstrate  --server BIN --quillmate BIN [--port N] [--data-dir DIR] [--screenshots DIR] [--keep-running]
"""
import argparse
import json
import os
import re
import secrets
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request
from pathlib import Path

HERE = Path(__file__).resolve().parent
ACCOUNT_FILE = "local-account"
READY_LINE = "Quillmate: App fully launched and monitoring."
TRIGGER_LINE = "Quillmate: Hotkey triggered!"
APPLY_BUTTON = "Quillit"
LINK_BUTTON = "Link Account"
LINKED_STATUS = "Linked"
KEYRING_SERVICE = "org.quillmate.Quillmate"  # where the program keeps the account session
KEYRING_ACCOUNT = "account_session"

# Spelling, spacing, a doubled word and a lower-case start, all of which the server's built-in
# proofreader mends; the demonstration passes only when mousepad ends up holding exactly AFTER.
BEFORE = "thank you for your mesage . I will definately send the the report tomorow  morning."
AFTER = "Thank you for your message. I will definitely send the report tomorrow morning."


class Failure(Exception):
    """A step that did not work out; its message says what the user sees and what to do."""


def say(text=""):
    print(text, flush=True)


def default_data_dir():
    base = os.environ.get("XDG_DATA_HOME") or os.path.join(os.path.expanduser("~"), ".local", "share")
    return Path(base) / "quillmate-server"


# ---- processes we start, and only those we stop -------------------------------------------------

class Started:
    def __init__(self):
        self.processes = []  # (name, Popen), in start order

    def spawn(self, name, argv, **kwargs):
        # A session of its own, so the terminal's Ctrl+C reaches us only and we stop it in order.
        process = subprocess.Popen(argv, start_new_session=True, **kwargs)
        self.processes.append((name, process))
        return process

    def stop_all(self):
        for name, process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
                say(f"Stopped {name}.")
        self.processes.clear()


def wait_until(condition, timeout, interval=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            return value
        time.sleep(interval)


# ---- the reference server and the local account -----------------------------------------------

def answers(base_url):
    """True when a Quillmate backend answers there (its API refuses a request without a token)."""
    try:
        urllib.request.urlopen(base_url + "/api/v1/me", timeout=2)
        return True
    except urllib.error.HTTPError as error:
        return error.code in (401, 403)
    except (urllib.error.URLError, OSError):
        return False


def something_listens(port):
    import socket

    with socket.socket() as s:
        s.settimeout(1)
        return s.connect_ex(("127.0.0.1", port)) == 0


def ensure_server(started, server, port, data_dir):
    """The backend's address: one already answering on the port, else a server we start."""
    if port:
        url = f"http://127.0.0.1:{port}"
        if answers(url):
            say(f"A Quillmate backend already answers on {url}; using it.")
            return url, False
        if something_listens(port):
            raise Failure(f"Port {port} on 127.0.0.1 is taken by a program that is not a Quillmate backend. "
                          "Stop it, or pick another port with --port.")
    data_dir.mkdir(parents=True, exist_ok=True, mode=0o700)
    log_path = data_dir / "server.log"
    log = os.fdopen(os.open(log_path, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600), "ab")
    offset = log.seek(0, os.SEEK_END)
    # Both streams go to the log file, so the server keeps logging after we are gone (--keep-running).
    process = started.spawn("the reference server (quillmate-server)",
                            [server, "serve", "--port", str(port), "--data-dir", str(data_dir)],
                            stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    log.close()

    def listening():
        with open(log_path, "rb") as f:
            f.seek(offset)
            m = re.search(r"listening on (http://\S+?) ", f.read().decode(errors="replace"))
        return m.group(1) if m else None

    url = wait_until(lambda: listening() or process.poll() is not None, 15)
    if not isinstance(url, str):
        raise Failure(f"The reference server did not start; its log is {log_path}.")
    say(f"Started the reference server on {url} (data in {data_dir}, log in {log_path}).")
    return url, True


def account_users(server, data_dir):
    out = subprocess.run([server, "user", "list", "--data-dir", str(data_dir)], check=True,
                         capture_output=True, text=True).stdout
    return {line.split("\t")[0] for line in out.splitlines() if line.strip()}


def read_account(path):
    values = {}
    for line in path.read_text().splitlines():
        key, _, value = line.partition(":")
        values[key.strip()] = value.strip()
    if not values.get("e-mail") or not values.get("password"):
        raise Failure(f"{path} does not hold an e-mail and a password; remove it and run again.")
    return values["e-mail"], values["password"]


def add_user(server, data_dir, email, password):
    subprocess.run([server, "user", "add", email, "--status", "active", "--data-dir", str(data_dir)],
                   input=password + "\n", check=True, capture_output=True, text=True)


def ensure_account(server, data_dir):
    """(e-mail, password) of the local account; the first run creates it and prints it once."""
    data_dir.mkdir(parents=True, exist_ok=True, mode=0o700)
    path = data_dir / ACCOUNT_FILE
    users = account_users(server, data_dir)
    if path.exists():
        email, password = read_account(path)
        if email not in users:  # the database was removed: the same account again
            add_user(server, data_dir, email, password)
        say(f"Local account: {email} (its password is in {path}).")
        return email, password

    name = re.sub(r"[^A-Za-z0-9._-]", "", os.environ.get("USER") or "") or "you"
    email = f"{name}@localhost"
    n = 2
    while email in users:
        email = f"{name}-{n}@localhost"
        n += 1
    password = secrets.token_urlsafe(15)
    add_user(server, data_dir, email, password)
    # Readable by the user only from the first byte on.
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write(f"e-mail: {email}\npassword: {password}\n")
    say("Created a local account on the reference server (status active):")
    say(f"  e-mail:   {email}")
    say(f"  password: {password}")
    say(f"This is shown once; it is kept in {path}, readable by you only.")
    say("Sign in with it on the page that opens when you link Quillmate.")
    return email, password


# ---- desktop mode -------------------------------------------------------------------------------

def program_backend():
    """The backend the program will talk to: its settings file's, else the development default."""
    config = os.environ.get("XDG_CONFIG_HOME") or os.path.join(os.path.expanduser("~"), ".config")
    try:
        stored = json.loads((Path(config) / "quillmate" / "defaults.json").read_text()).get("backend_base_url")
    except (OSError, ValueError, AttributeError):
        stored = None
    if isinstance(stored, str) and stored.strip():
        return stored.strip().rstrip("/")
    return "http://127.0.0.1:8787"


def run_desktop(args):
    started = Started()
    backend = program_backend()
    local = re.fullmatch(r"http://(127\.0\.0\.1|localhost)(?::(\d+))?", backend)
    try:
        if local:
            program_port = int(local.group(2) or 80)
            if args.port != program_port:
                say(f"Note: Quillmate talks to {backend}, not to port {args.port}; to change that, set "
                    '"backend_base_url" in ~/.config/quillmate/defaults.json.')
            url, _ = ensure_server(started, args.server, args.port, args.data_dir)
            ensure_account(args.server, args.data_dir)
        else:
            say(f"Quillmate talks to {backend} (its settings); no local server is needed.")
        if args.keep_running:
            state = Path(os.environ.get("XDG_STATE_HOME") or Path.home() / ".local" / "state") / "quillmate"
            state.mkdir(parents=True, exist_ok=True)
            out = open(state / "quillmate.log", "ab")
        else:
            out = subprocess.PIPE
        program = started.spawn("Quillmate", [args.quillmate], stdin=subprocess.DEVNULL, stdout=out,
                                stderr=subprocess.STDOUT)
        ready = threading.Event()
        if out is subprocess.PIPE:
            def echo():
                for raw in program.stdout:
                    line = raw.decode(errors="replace").rstrip("\n")
                    say(line)
                    if line == READY_LINE:
                        ready.set()

            threading.Thread(target=echo, daemon=True).start()
        # A second instance hands over and ends at once; the first one says when it is ready.
        wait_until(lambda: ready.is_set() or program.poll() is not None, 30 if out is subprocess.PIPE else 3)
        if program.poll() == 0:
            started.processes.remove(("Quillmate", program))
            say("Quillmate was already running; it opened its settings window.")
        elif program.poll() is not None:
            raise Failure(f"quillmate ended with status {program.returncode}.")
        else:
            say("Quillmate runs: select text in any program and press Ctrl+Alt+Shift+G. "
                "To link your account, open Settings from its tray icon and sign in with the account above.")
        if args.keep_running:
            names = ", ".join(name for name, _ in started.processes) or "nothing new"
            say(f"Left running: {names}.")
            started.processes.clear()
            return 0
        if not started.processes:
            return 0
        say("Ctrl+C stops what this started.")
        while all(p.poll() is None for _, p in started.processes):
            time.sleep(0.5)
        for name, p in started.processes:
            if p.poll() is not None:
                say(f"{name} ended (status {p.returncode}).")
        return 0
    finally:
        started.stop_all()


# ---- the demonstration's hands on each desktop ----------------------------------------------------

def run_quiet(argv, timeout=20, **kwargs):
    return subprocess.run(argv, capture_output=True, text=True, timeout=timeout, **kwargs)


class X11Hands:
    """The default headless desktop: an X server, where xdotool is the user's keyboard and mouse."""

    name = "X11"
    shortcut_way = "Pressing the shortcut Ctrl+Alt+Shift+G"

    def __init__(self, demo):
        self.demo = demo

    def screenshot(self, path):
        subprocess.run(["import", "-window", "root", str(path)], check=True, capture_output=True)

    def prepare_editor(self, pid):
        if not wait_until(lambda: self.has_focus(pid), 10):
            raise Failure("mousepad's window did not become the active window.")
        # Up at the top, so the panel (in the middle of the screen) leaves the paragraph in sight.
        self.xdotool("getactivewindow", "windowmove", "280", "24")

    def select_all(self, pid):
        self.xdotool("key", "--clearmodifiers", "ctrl+a")

    def bind_shortcut(self, quillmate, env):
        pass  # Quillmate grabs its own shortcut on X11

    def press_shortcut(self):
        self.xdotool("key", "ctrl+alt+shift+g")

    def close_settings_window(self, pid):
        return False  # xdotool's Alt+F4 does it

    def settle_new_window(self):
        pass  # the X server shows a window once it is mapped

    def press(self, pid, button):
        # A click where the button is, as a person would; the panel never takes the focus.
        x, y = button["x"] + button["width"] // 2, button["y"] + button["height"] // 2
        self.xdotool("mousemove", str(x), str(y), "click", "1")

    def clipboard(self):
        return run_quiet(["xclip", "-o", "-selection", "clipboard"], timeout=10).stdout

    def has_focus(self, pid):
        done = run_quiet(["xdotool", "getactivewindow", "getwindowpid"])
        return done.returncode == 0 and done.stdout.strip() == str(pid)

    def xdotool(self, *argv):
        subprocess.run(["xdotool", *argv], check=True, capture_output=True, timeout=20)


class WaylandHands(X11Hands):
    """A headless Wayland compositor (scripts/headless-desktop with QM_SESSION=gnome, kde or sway).
    mousepad runs there as a native Wayland program, which no X11 tool reaches: its text, selection
    and focus go over the accessibility bus, keys and screenshots through the compositor's own
    ways, and the shortcut is the one that compositor offers. Quillmate's own windows are Xwayland
    windows, but the compositor routes the pointer, so Quillit is pressed through its accessible
    action."""

    def __init__(self, demo, session):
        super().__init__(demo)
        self.session = session
        self.name = {"gnome": "GNOME", "kde": "KDE Plasma", "sway": "sway"}[session]
        self.shortcut_way = {
            "gnome": "Pressing Ctrl+Alt+Shift+G, bound as a GNOME custom shortcut to the trigger command",
            "kde": "Firing Quillmate's shortcut of the GlobalShortcuts portal, as KDE's shortcut daemon does on a press",
            "sway": "Pressing Ctrl+Alt+Shift+G, bound in sway's configuration to the trigger command",
        }[session]

    def screenshot(self, path):
        argv = {"gnome": ["gnome-screenshot", "-f", str(path)],
                "kde": ["spectacle", "--background", "--nonotify", "--fullscreen", "--output", str(path)],
                "sway": ["grim", str(path)]}[self.session]
        done = run_quiet(argv, timeout=60)
        if done.returncode != 0 or not Path(path).is_file():
            raise Failure(f"{argv[0]} took no screenshot: {done.stderr.strip()}")

    def prepare_editor(self, pid):
        def has_focus():
            if self.session == "gnome":
                leave_gnome_overview()
                if self.has_focus(pid):
                    return True
                click_to_focus_on_gnome()  # GNOME focuses a new window only when it is clicked
                leave_gnome_overview()  # a click where the pointer rests on the overview's button opens it
            return self.has_focus(pid)
        if not wait_until(has_focus, 30, interval=0.5):
            raise Failure("mousepad's window did not get the keyboard focus.")

    def select_all(self, pid):
        if self.session == "gnome":
            leave_gnome_overview()
            self.prepare_editor(pid)
        if not self.demo.atspi("select-all", str(pid)):
            raise Failure("mousepad took no selection over the accessibility bus.")

    def bind_shortcut(self, quillmate, env):
        if self.session == "kde":
            return  # Quillmate binds it through the portal itself
        command = run_quiet([quillmate, "--trigger-command"], env=env).stdout.strip()
        if not command:
            raise Failure("quillmate --trigger-command printed nothing.")
        self.demo.detail(f"the command to bind: {command}")
        if self.session == "gnome":
            # GNOME's shortcut daemon, which runs custom shortcuts (the headless shell alone has none).
            self.demo.started.spawn("GNOME's shortcut daemon (gsd-media-keys)", ["/usr/libexec/gsd-media-keys"],
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            # What Settings > Keyboard > Custom Shortcuts writes.
            path = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/quillmate/"
            schema = f"org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:{path}"
            for argv in (["org.gnome.settings-daemon.plugins.media-keys", "custom-keybindings", f"['{path}']"],
                         [schema, "name", "Quillmate"], [schema, "command", command],
                         [schema, "binding", "<Primary><Alt><Shift>g"]):
                subprocess.run(["gsettings", "set", *argv], check=True, capture_output=True, timeout=20)
        else:
            # sway was started before this session's bus: the line names the bus it is to call. sway
            # splits a bound command at commas, so the address goes without its optional guid.
            address = ",".join(part for part in os.environ["DBUS_SESSION_BUS_ADDRESS"].split(",")
                               if not part.startswith("guid="))
            line = f"bindsym Ctrl+Mod1+Shift+g exec env DBUS_SESSION_BUS_ADDRESS={address} {command}"
            done = run_quiet(["swaymsg", "-s", sway_socket(), line])
            if done.returncode != 0:
                raise Failure(f"sway did not take the binding: {done.stdout.strip()} {done.stderr.strip()}")
        self.demo.detail("bound Ctrl+Alt+Shift+G to it")

    def press_shortcut(self):
        if self.session == "gnome":
            leave_gnome_overview()
            gnome_keys([0xffe3, 0xffe9, 0xffe1, 0x67])  # Control_L, Alt_L, Shift_L, g
        elif self.session == "sway":
            subprocess.run(["wtype", "-M", "ctrl", "-M", "alt", "-M", "shift", "-k", "g", "-m", "shift", "-m", "alt",
                            "-m", "ctrl"], check=True, capture_output=True, timeout=20)
        else:
            invoke_kde_portal_shortcut("captureHotkey")

    def settle_new_window(self):
        # A compositor shows a new Xwayland window only once its first frame has reached it, which on a
        # loaded machine comes a little after the window is mapped and its buttons are on the bus.
        time.sleep(1.0)

    def close_settings_window(self, pid):
        if self.session == "sway":
            # sway's own close (its kill binding), which asks the window politely as Alt+F4 does elsewhere.
            done = run_quiet(["swaymsg", "-s", sway_socket(), f'[pid={pid} title="^Quillmate Settings$"] kill'])
            return done.returncode == 0
        if self.session == "kde":
            try:
                return close_kde_window(pid, "Quillmate Settings", self.demo.work)
            except Exception as error:  # noqa: BLE001 - the window merely stays open
                self.demo.detail(f"could not close the settings window through KWin: {error}")
        return False

    def press(self, pid, button):
        # The compositor, not Xwayland, routes the pointer: a click sent through XTest may land on the
        # window the compositor has under it. The button's own action is what a screen reader presses.
        if not self.demo.atspi("act", str(pid), "push button", APPLY_BUTTON):
            raise Failure(f'the panel\'s "{APPLY_BUTTON}" button could not be pressed.')

    def clipboard(self):
        if self.session == "gnome":
            return super().clipboard()  # GNOME has no data control; Xwayland's clipboard is the same one
        try:
            return run_quiet(["wl-paste", "--no-newline"], timeout=10).stdout
        except subprocess.TimeoutExpired:  # KWin leaves wl-paste waiting on an empty clipboard
            return ""

    def has_focus(self, pid):
        return self.demo.atspi("focused", str(pid)) == "yes"


def sway_socket():
    sockets = sorted(Path(os.environ["WAYLAND_DISPLAY"]).parent.glob("sway-ipc.*.sock"))
    if not sockets:
        raise Failure("sway's IPC socket is not there.")
    return str(sockets[0])


def gnome_session_call(calls):
    """Runs calls on a remote-desktop session of mutter's own, the user's keyboard and pointer there."""
    from gi.repository import Gio, GLib

    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    name, root = "org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop"
    path = bus.call_sync(name, root, name, "CreateSession", None, GLib.VariantType("(o)"), 0, 10000, None).unpack()[0]

    def call(method, signature=None, *args):
        bus.call_sync(name, path, name + ".Session", method, GLib.Variant(signature, args) if signature else None,
                      None, 0, 10000, None)

    call("Start")
    try:
        calls(call)
    finally:
        call("Stop")


def gnome_keys(keysyms):
    def press(call):
        for keysym in keysyms:
            call("NotifyKeyboardKeysym", "(ub)", keysym, True)
        time.sleep(0.15)  # held a moment, as a person's fingers do
        for keysym in reversed(keysyms):
            call("NotifyKeyboardKeysym", "(ub)", keysym, False)
    gnome_session_call(press)


def leave_gnome_overview():
    """The shell shows its Activities overview once it has finished starting, which on a loaded machine
    can be long after the headless desktop asked it to leave; there a click only picks a window and
    the overview hides the panel. Leaves it, and waits until the shell says so."""
    shell = ["gdbus", "call", "--session", "-d", "org.gnome.Shell", "-o", "/org/gnome/Shell", "-m"]

    def left():
        return "false" in run_quiet([*shell, "org.freedesktop.DBus.Properties.Get", "org.gnome.Shell",
                                     "OverviewActive"], timeout=30).stdout

    if not left():
        run_quiet([*shell, "org.freedesktop.DBus.Properties.Set", "org.gnome.Shell", "OverviewActive", "<false>"],
                  timeout=30)
        wait_until(left, 10, interval=0.2)


def click_to_focus_on_gnome():
    def click(call):
        call("NotifyPointerMotionRelative", "(dd)", 1.0, 1.0)  # GNOME opens windows under the pointer
        call("NotifyPointerButton", "(ib)", 0x110, True)  # BTN_LEFT
        call("NotifyPointerButton", "(ib)", 0x110, False)
    gnome_session_call(click)


def close_kde_window(pid, caption, work):
    """Closes a window as its title bar's close button does, through a KWin script (KWin routes the
    pointer and keys of its Xwayland itself, so XTest's Alt+F4 never reaches it)."""
    from gi.repository import Gio, GLib

    script = Path(work) / "close-window.js"
    script.write_text("for (const c of workspace.clientList()) {\n"
                      f"  if (c.pid === {int(pid)} && c.caption === {json.dumps(caption)}) c.closeWindow();\n"
                      "}\n")
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    bus.call_sync("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "loadScript",
                  GLib.Variant("(ss)", (str(script), "quillmate-demo-close")), GLib.VariantType("(i)"), 0, 10000, None)
    try:
        bus.call_sync("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "start", None, None, 0, 10000, None)
    finally:
        bus.call_sync("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "unloadScript",
                      GLib.Variant("(s)", ("quillmate-demo-close",)), None, 0, 10000, None)
    return True


def invoke_kde_portal_shortcut(shortcut_id):
    """What kglobalaccel does on a press of the keys it bound to a portal shortcut (KDE 5.27 binds
    the keys the portal asked for), fired over D-Bus."""
    from gi.repository import Gio, GLib

    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    components = bus.call_sync("org.kde.kglobalaccel", "/kglobalaccel", "org.kde.KGlobalAccel", "allComponents",
                               None, GLib.VariantType("(ao)"), 0, 10000, None).unpack()[0]
    for component in components:
        names = bus.call_sync("org.kde.kglobalaccel", component, "org.kde.kglobalaccel.Component", "shortcutNames",
                              None, GLib.VariantType("(as)"), 0, 10000, None).unpack()[0]
        if shortcut_id in names:
            bus.call_sync("org.kde.kglobalaccel", component, "org.kde.kglobalaccel.Component", "invokeShortcut",
                          GLib.Variant("(s)", (shortcut_id,)), None, 0, 10000, None)
            return
    raise Failure(f'KDE\'s shortcut daemon knows no shortcut "{shortcut_id}": Quillmate did not bind it through the portal.')


# ---- the demonstration --------------------------------------------------------------------------

class Demonstration:
    """Runs the program's main job on the current (private) display and tells each step."""

    def __init__(self, args, started):
        self.args = args
        self.started = started
        self.work = Path(tempfile.mkdtemp(prefix="qm-demo-"))
        self.shots = args.screenshots
        self.step_number = 0
        self.began = time.monotonic()
        self.program = None
        self.own_server = True
        self.lines = []
        self.lines_changed = threading.Condition()
        session = os.environ.get("QM_SESSION", "x11")
        self.hands = X11Hands(self) if session == "x11" else WaylandHands(self, session)

    def step(self, text):
        self.step_number += 1
        say(f"[{self.step_number}] {time.monotonic() - self.began:5.1f} s  {text}")

    def detail(self, text):
        say(f"    {time.monotonic() - self.began:5.1f} s     {text}")

    def screenshot(self, name, what):
        path = self.shots / name
        self.hands.screenshot(path)
        self.detail(f"screenshot of {what}: {path}")

    # the program's standard output, line by line
    def _read_program(self, stream):
        for raw in stream:
            line = raw.decode(errors="replace").rstrip("\n")
            self.detail(f"quillmate says: {line}")
            with self.lines_changed:
                self.lines.append(line)
                self.lines_changed.notify_all()

    def wait_for_line(self, line, timeout, after=0):
        with self.lines_changed:
            ok = self.lines_changed.wait_for(lambda: line in self.lines[after:], timeout)
        if not ok:
            raise Failure(f'quillmate did not print "{line}" within {timeout} s.')

    def environment(self):
        env = dict(os.environ)
        # Settings of their own, so nothing of the user's (or another test's) is read or changed.
        for name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
            path = self.work / name.lower()
            path.mkdir(exist_ok=True)
            env[name] = str(path)
        # The program opens the link page "in the browser": the browser here is a recorder.
        bin_dir = self.work / "bin"
        bin_dir.mkdir(exist_ok=True)
        self.opened = self.work / "opened-urls"
        recorder = bin_dir / "xdg-open"
        recorder.write_text(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{self.opened}"\n')
        recorder.chmod(0o755)
        env["PATH"] = f"{bin_dir}:{env.get('PATH', '')}"
        env["BROWSER"] = str(recorder)
        env["DEFAULT_BROWSER"] = str(recorder)
        return env

    def run(self):
        self.shots.mkdir(parents=True, exist_ok=True)
        a = self.args
        where = f"display {os.environ.get('DISPLAY')}" if self.hands.name == "X11" \
            else f"{self.hands.name} (Wayland {os.environ.get('WAYLAND_DISPLAY')}, Xwayland {os.environ.get('DISPLAY')})"
        say(f"Demonstration on {where}; screenshots go to {self.shots}")

        self.step("Reference server and local account")
        url, self.own_server = ensure_server(self.started, a.server, a.port, a.data_dir)
        email, password = ensure_account(a.server, a.data_dir)

        env = self.environment()
        settings = Path(env["XDG_CONFIG_HOME"]) / "quillmate"
        settings.mkdir(parents=True, exist_ok=True)
        (settings / "defaults.json").write_text(json.dumps({"backend_base_url": url}))

        self.step("Starting Quillmate")
        program = self.program = self.started.spawn("Quillmate", [a.quillmate], env=env,
                                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                                    stderr=subprocess.STDOUT)
        threading.Thread(target=self._read_program, args=(program.stdout,), daemon=True).start()
        self.wait_for_line(READY_LINE, 30)

        self.step("Linking this computer to the local account")
        self.link(env, email, password)
        self.hands.bind_shortcut(a.quillmate, env)

        self.step("Opening mousepad with a paragraph that has mistakes")
        mousepad = self.open_mousepad()
        self.detail(f"before: {BEFORE!r}")

        self.step("Selecting the paragraph" + (" (Ctrl+A)" if self.hands.name == "X11" else " (over the accessibility bus)"))
        self.hands.select_all(mousepad)
        if not wait_until(lambda: self.selection(mousepad) == BEFORE, 10):
            raise Failure("mousepad's paragraph did not become selected.")
        self.screenshot("1-mousepad-selected.png", "mousepad with the paragraph selected")

        self.step(self.hands.shortcut_way)
        seen = len(self.lines)
        self.hands.press_shortcut()
        self.wait_for_line(TRIGGER_LINE, 10, after=seen)

        self.step("Waiting for the panel with the correction")
        button = wait_until(lambda: self.apply_button(program.pid), 30, interval=0.2)
        if not button:
            raise Failure(f'the panel\'s "{APPLY_BUTTON}" button did not become ready within 30 s.')
        self.hands.settle_new_window()
        self.screenshot("2-panel.png", "the panel with the correction")

        self.step(f"Pressing {APPLY_BUTTON}")
        self.hands.press(program.pid, button)
        landed = wait_until(lambda: self.text(mousepad) == AFTER, 15)
        after = self.text(mousepad)
        self.screenshot("3-mousepad-corrected.png", "mousepad after Quillit")
        still_active = self.hands.has_focus(mousepad)

        clipboard = self.hands.clipboard()
        say("")
        say(f"Text before:    {BEFORE}")
        say(f"Text after:     {after}")
        say(f"Clipboard:      {clipboard}")
        say(f"Active window:  {'mousepad, as before' if still_active else 'not mousepad any more'}")
        say(f"Screenshots in: {self.shots}")
        if not landed:
            raise Failure(f"mousepad holds {after!r}, not the corrected text {AFTER!r}.")
        say("The demonstration passed: mousepad holds the corrected text.")
        return 0

    # linking: the settings window's link button opens the verification page, which we approve
    def link(self, env, email, password):
        # As a person does: a second start opens the running program's settings window, whose
        # Account tab has the link button; the program then opens the link page in the browser.
        pid = self.program.pid
        subprocess.run([self.args.quillmate], env=env, check=True, capture_output=True, timeout=20)
        self.detail("started quillmate a second time: the running one opens its settings window")
        if not wait_until(lambda: self.atspi("act", str(pid), "page tab", "Account"), 15, interval=0.3):
            raise Failure('the settings window with its "Account" tab did not open.')
        if not wait_until(lambda: self.atspi("act", str(pid), "push button", LINK_BUTTON), 10, interval=0.3):
            raise Failure(f'the settings window has no "{LINK_BUTTON}" button.')
        self.detail(f'pressed "{LINK_BUTTON}" on its Account tab')
        url = wait_until(self.opened_url, 20)
        if not url:
            raise Failure("Quillmate did not open the link page in the browser.")
        self.detail(f"Quillmate opened {url}")
        self.approve(url, email, password)
        if not wait_until(lambda: self.rectangle(pid, "label", LINKED_STATUS), 30, interval=0.5):
            raise Failure(f'the settings window does not say "{LINKED_STATUS}" after the approval.')
        self.detail(f'the settings window says "{LINKED_STATUS}"')
        self.screenshot("0-settings-linked.png", "the settings window after linking")
        self.close_windows_of(pid)

    def opened_url(self):
        try:
            lines = self.opened.read_text().split()
        except OSError:
            return None
        return lines[-1] if lines else None

    def close_windows_of(self, pid):
        # Closed as a person does (Alt+F4 on the window); the program keeps running in the tray.
        if self.hands.close_settings_window(pid):
            return
        found = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid), "--name", "^Quillmate Settings$"],
                               capture_output=True, text=True)
        for window in found.stdout.split():
            subprocess.run(["xdotool", "windowactivate", window], capture_output=True, timeout=10)
            if wait_until(lambda: self.active_window() == window, 2):
                self.xdotool("key", "--clearmodifiers", "alt+F4")
                return

    def approve(self, verification_url, email, password):
        browser_tests = HERE.parent.parent / "server" / "tests" / "browser"
        if not (browser_tests / "node_modules" / "playwright-core").is_dir():
            self.detail("installing playwright-core (once) to drive Chromium")
            subprocess.run(["npm", "ci", "--no-audit", "--no-fund", "--loglevel=error"], cwd=browser_tests,
                           check=True, stdout=subprocess.DEVNULL)
        shot = self.shots / "0-link-page.png"
        done = subprocess.run(["node", str(HERE / "approve-device.mjs"), verification_url, email, str(shot)],
                              input=password + "\n", capture_output=True, text=True, timeout=90)
        if done.returncode != 0:
            hint = "" if self.own_server else (
                f" The backend already running on port {self.args.port} may keep its data elsewhere than "
                f"{self.args.data_dir}; stop it, or pass its folder with --data-dir.")
            raise Failure(f"approving the link in Chromium failed: {done.stderr.strip()}.{hint}")
        self.detail(f"Chromium: {done.stdout.strip()}")
        self.detail(f"screenshot of the link page: {shot}")

    # mousepad and the accessibility bus
    def open_mousepad(self):
        note = self.work / "note.txt"
        note.write_text(BEFORE)
        env = dict(os.environ)
        # Settings of its own: a shared profile can bring up a session-restore dialog that takes the focus.
        for name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
            path = self.work / "mousepad" / name.lower()
            path.mkdir(parents=True, exist_ok=True)
            env[name] = str(path)
        # Wrapped lines in a readable font, so the screenshots show the whole paragraph.
        keyfile = Path(env["XDG_CONFIG_HOME"]) / "glib-2.0" / "settings" / "keyfile"
        keyfile.parent.mkdir(parents=True, exist_ok=True)
        keyfile.write_text("[org/xfce/mousepad/preferences/view]\nword-wrap=true\n"
                           "use-default-monospace-font=false\nfont-name='DejaVu Sans 14'\n"
                           "[org/xfce/mousepad/state/window]\nwidth=720\nheight=170\n")
        env["GSETTINGS_BACKEND"] = "keyfile"
        process = self.started.spawn("mousepad", ["mousepad", "--disable-server", str(note)], env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_until(lambda: self.text(process.pid) == BEFORE, 20, interval=0.2):
            raise Failure("mousepad did not show the paragraph on the accessibility bus.")
        self.hands.prepare_editor(process.pid)
        return process.pid

    def atspi(self, *argv):
        # Debian's own Python: the one python3-gi is installed for.
        done = subprocess.run(["/usr/bin/python3", str(HERE / "atspi_tool.py"), *argv],
                              capture_output=True, text=True, timeout=20)
        return done.stdout if done.returncode == 0 else None

    def text(self, pid):
        return self.atspi("text", str(pid))

    def selection(self, pid):
        return self.atspi("selection", str(pid))

    def rectangle(self, pid, role, name):
        found = self.atspi("rectangle", str(pid), role, name)
        return json.loads(found) if found else None

    def apply_button(self, pid):
        return self.rectangle(pid, "push button", APPLY_BUTTON)

    def panel_showing(self, pid):
        # Quillit is disabled while Apply runs, so only the panel going away tells that Apply ended.
        return self.atspi("showing", str(pid), "push button", APPLY_BUTTON) == "yes"

    def active_window(self):
        done = subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True)
        return done.stdout.strip() if done.returncode == 0 else None

    def xdotool(self, *argv):
        self.hands.xdotool(*argv)

    def cleanup(self):
        # The link this run made leaves the session's keyring with it (the keyring may outlive this run).
        if self.program is not None:
            subprocess.run(["secret-tool", "clear", "server", KEYRING_SERVICE, "user", KEYRING_ACCOUNT],
                           capture_output=True, timeout=20)
        shutil.rmtree(self.work, ignore_errors=True)


def run_demonstration(args):
    started = Started()
    demo = Demonstration(args, started)
    try:
        rc = demo.run()
        if args.keep_running:
            say("Everything keeps running on the headless desktop; Ctrl+C stops it.")
            while True:
                time.sleep(3600)
        return rc
    except Failure as failure:
        say(f"The demonstration failed: {failure}")
        try:
            demo.screenshot("failed.png", "the screen when it failed")
        except (Failure, OSError, subprocess.SubprocessError):
            pass
        return 1
    finally:
        started.stop_all()
        demo.cleanup()


def main():
    parser = argparse.ArgumentParser(description="The steps of scripts/run after the build (see scripts/run --help).")
    parser.add_argument("mode", choices=["desktop", "demonstrate"])
    parser.add_argument("--server", required=True)
    parser.add_argument("--quillmate", required=True)
    parser.add_argument("--port", type=int, default=8787)
    parser.add_argument("--data-dir", type=Path, default=None)
    parser.add_argument("--screenshots", type=Path, default=Path("build/run-screenshots"))
    parser.add_argument("--keep-running", action="store_true")
    args = parser.parse_args()
    if not 0 <= args.port <= 65535:
        parser.error("--port takes 0 to 65535")
    args.data_dir = (args.data_dir or default_data_dir()).absolute()
    args.screenshots = args.screenshots.absolute()

    # Ctrl+C and a closed terminal end us the same way: what we started is stopped in `finally`.
    def interrupted(signum, frame):
        raise KeyboardInterrupt

    for s in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, interrupted)
    signal.signal(signal.SIGINT, signal.default_int_handler)  # also when started where Ctrl+C was ignored
    try:
        if args.mode == "desktop":
            return run_desktop(args)
        return run_demonstration(args)
    except Failure as failure:
        say(f"scripts/run: {failure}")
        return 1
    except KeyboardInterrupt:
        say("")
        return 130


if __name__ == "__main__":
    sys.exit(main())
