"""End to end on the headless desktop: the reference server with an account, quillmate, the link
approved in headless Chromium, mousepad with a sentence with mistakes; the shortcut, the panel and
Quillit, then the same again with `quillmate --trigger`. Checks mousepad's text, the clipboard, that
mousepad stayed the active window throughout, and that capture and Quillit went through AT-SPI (the
program says when it falls back to copying or pasting).

usage: end_to_end.py SERVER_BIN QUILLMATE_BIN WORK_DIR   (inside scripts/headless-desktop)
"""
import argparse
import subprocess
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts" / "demo"))
import run as demo  # noqa: E402  (the demonstration's steps, shared)


# What the program says when it leaves the AT-SPI path; mousepad never needs either fallback.
FALLBACK_LINES = ("Quillmate: AX failed, trying Clipboard fallback for Mousepad...",
                  "Quillmate: AX Write failed or unreliable, trying Paste fallback...")
CAPTURE_LINE = "Quillmate: Attempting capture from Mousepad (org.xfce.mousepad)"


class EndToEnd(demo.Demonstration):
    def __init__(self, args, started):
        super().__init__(args, started)
        self.mousepad = None
        self.inactive_seen = []
        self.watching = False

    def close_windows_of(self, pid):
        # Only windows that are the program's and named Settings (xdotool's criteria are "any" by
        # default, which would also pick the tray icon's embedded window).
        def settings_windows():
            return subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid), "--name",
                                   "Quillmate Settings"], capture_output=True, text=True).stdout.split()

        # Pressed again while it stays: on a loaded machine the key can come before the window
        # manager has given the window the focus.
        for _ in range(3):
            for window in settings_windows():
                subprocess.run(["xdotool", "windowactivate", "--sync", window, "key", "--clearmodifiers", "Escape"],
                               capture_output=True, timeout=10)
            if demo.wait_until(lambda: not settings_windows(), 5):
                return
        # Still open, it would keep the focus from the mousepad window opened next.
        raise demo.Failure("the settings window did not close on Escape.")

    def active_pid(self):
        done = subprocess.run(["xdotool", "getactivewindow", "getwindowpid"], capture_output=True, text=True)
        return int(done.stdout) if done.returncode == 0 and done.stdout.strip().isdigit() else None

    def watch_active_window(self):
        # Samples the active window while a correction runs: the panel must never take it.
        while self.watching:
            pid = self.active_pid()
            if pid != self.mousepad:
                self.inactive_seen.append(pid)
            time.sleep(0.05)

    def correct(self, trigger):
        a = self.args
        subprocess.run(["xclip", "-i", "-selection", "clipboard"], input=b"what the user had copied", check=True)
        self.xdotool("key", "--clearmodifiers", "ctrl+a")
        if not demo.wait_until(lambda: self.selection(self.mousepad) == demo.BEFORE, 10):
            raise demo.Failure("mousepad's text did not become selected.")
        self.watching = True
        watcher = threading.Thread(target=self.watch_active_window, daemon=True)
        watcher.start()
        try:
            seen = len(self.lines)
            if trigger == "shortcut":
                # Held as a person holds it: the program works while its key grab still has the keyboard.
                self.xdotool("keydown", "ctrl+alt+shift+g")
                time.sleep(0.15)
                self.xdotool("keyup", "ctrl+alt+shift+g")
            else:
                subprocess.run([a.quillmate, "--trigger"], env=self.env, check=True, timeout=20)
            self.wait_for_line(demo.TRIGGER_LINE, 10, after=seen)
            button = demo.wait_until(lambda: self.apply_button(self.program.pid), 30, interval=0.2)
            if not button:
                raise demo.Failure("the panel's Quillit button did not appear.")
            self.hands.press(self.program.pid, button)
            if not demo.wait_until(lambda: self.text(self.mousepad) == demo.AFTER, 15):
                raise demo.Failure(f"mousepad holds {self.text(self.mousepad)!r}, not {demo.AFTER!r}.")
            # Apply may still verify by copying once more; keys sent meanwhile would land in its copy.
            if not demo.wait_until(lambda: not self.panel_showing(self.program.pid), 20):
                raise demo.Failure("the panel stayed open after Quillit.")
        finally:
            self.watching = False
            watcher.join()

        # Apply ends with its verification, which may copy once more and then restores the clipboard.
        def clipboard_text():
            return subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, text=True,
                                  timeout=10).stdout

        clipboard = demo.wait_until(lambda: clipboard_text() == demo.AFTER, 15) and demo.AFTER or clipboard_text()
        if clipboard != demo.AFTER:
            raise demo.Failure(f"the clipboard holds {clipboard!r}, not the corrected text.")
        if self.inactive_seen:
            raise demo.Failure(f"mousepad lost the active window to {sorted(set(map(str, self.inactive_seen)))}.")
        said = self.lines[seen:]
        if CAPTURE_LINE not in said:
            raise demo.Failure(f'quillmate did not say "{CAPTURE_LINE}".')
        fallbacks = [line for line in said if line in FALLBACK_LINES]
        if fallbacks:
            raise demo.Failure(f"{trigger}: capture or Quillit left the AT-SPI path: {fallbacks}.")
        self.detail(f"{trigger}: mousepad holds the corrected text, and so does the clipboard")

    def run(self):
        a = self.args
        url, _ = demo.ensure_server(self.started, a.server, 0, a.data_dir)
        email, password = demo.ensure_account(a.server, a.data_dir)
        self.env = env = self.environment()
        settings = Path(env["XDG_CONFIG_HOME"]) / "quillmate"
        settings.mkdir(parents=True, exist_ok=True)
        (settings / "defaults.json").write_text('{"backend_base_url": "%s"}' % url)
        self.program = self.started.spawn("Quillmate", [a.quillmate], env=env, stdin=subprocess.DEVNULL,
                                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        threading.Thread(target=self._read_program, args=(self.program.stdout,), daemon=True).start()
        self.wait_for_line(demo.READY_LINE, 30)
        self.link(env, email, password)
        self.mousepad = self.open_mousepad()
        self.correct("shortcut")
        # Back to the text with mistakes for the second run.
        self.xdotool("key", "--clearmodifiers", "ctrl+a")
        self.xdotool("type", "--delay", "5", demo.BEFORE)
        if not demo.wait_until(lambda: self.text(self.mousepad) == demo.BEFORE, 10):
            raise demo.Failure("could not put the text with mistakes back into mousepad.")
        self.correct("--trigger")
        return 0


def main(test_class=EndToEnd, name="end to end"):
    parser = argparse.ArgumentParser()
    parser.add_argument("server")
    parser.add_argument("quillmate")
    parser.add_argument("work", type=Path)
    args = parser.parse_args()
    args.work.mkdir(parents=True, exist_ok=True)
    args.data_dir = (args.work / "server").absolute()
    args.screenshots = (args.work / "screenshots").absolute()
    args.port = 0
    started = demo.Started()
    test = test_class(args, started)
    try:
        return test.run()
    except demo.Failure as failure:
        print(f"{name}: {failure}")
        shot = args.screenshots / "failure.png"
        args.screenshots.mkdir(parents=True, exist_ok=True)
        subprocess.run(["import", "-window", "root", str(shot)], capture_output=True, timeout=20)
        print(f"{name}: the screen at the failure: {shot}")
        return 1
    finally:
        started.stop_all()
        test.cleanup()


if __name__ == "__main__":
    sys.exit(main())
