"""Screen readers on the real program while its windows change. Three readers walk quillmate's whole
accessibility tree over and over, as Orca does, reading every element and asking each for the child
just past the ones it counted (what a reader does whose count went stale a moment before); meanwhile
the program links to the reference server, signs out, opens and closes its settings window, switches
tabs and shows its panel. The program must live through it, and no element may hand out a child past
its end.

usage: accessibility_readers.py SERVER_BIN QUILLMATE_BIN WORK_DIR   (inside scripts/headless-desktop)
       accessibility_readers.py --reader PID                         (one reader; prints its tally on SIGTERM)
"""
import http.cookiejar
import json
import re
import signal
import subprocess
import sys
import threading
import urllib.parse
import urllib.request
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts" / "demo"))
import run as demo  # noqa: E402  (the demonstration's steps, shared)
import end_to_end  # noqa: E402  (its way of closing the settings window, and its frame)

ROUNDS = 3
READERS = 3


# ---- one reader -----------------------------------------------------------------------------------

def reader(pid):
    import warnings

    import atspi_tool  # the demonstration's reader; it needs Debian's Python with python3-gi
    from gi.repository import Atspi, GLib

    warnings.filterwarnings("ignore", category=DeprecationWarning)
    tally = {"walks": 0, "elements": 0, "past_the_end": []}

    def walk(node, depth):
        if node is None or depth > 40:
            return
        try:
            role = node.get_role_name()
            name = node.get_name()
            node.get_state_set()
            node.get_index_in_parent()
            component = node.get_component_iface()
            if component is not None:
                component.get_extents(Atspi.CoordType.SCREEN)
            text = node.get_text_iface()
            if text is not None:
                text.get_text(0, min(text.get_character_count(), 100))
            tally["elements"] += 1
            count = node.get_child_count()
            beyond = node.get_child_at_index(count)
            if beyond is not None:
                tally["past_the_end"].append(f"{role} {name!r}: child {count} of {count}")
            for i in range(count):
                walk(node.get_child_at_index(i), depth + 1)
        except GLib.Error:
            return  # gone while we walked: the next walk starts afresh

    def report(*_):
        print(json.dumps(tally), flush=True)
        sys.exit(0)

    signal.signal(signal.SIGTERM, report)
    # Listening makes the program send its events, as it does for any screen reader.
    listener = Atspi.EventListener.new(lambda event: None)
    for kind in ("object:state-changed", "object:children-changed", "object:property-change", "focus:",
                 "window:activate"):
        listener.register(kind)
    while True:
        app = atspi_tool.application(pid)
        if app is not None:
            app.set_cache_mask(Atspi.Cache.NONE)  # every question of the walk goes to the program
            walk(app, 0)
            tally["walks"] += 1
        GLib.MainContext.default().iteration(False)


# ---- the program under the readers ----------------------------------------------------------------

class Readers(end_to_end.EndToEnd):
    def __init__(self, args, started):
        super().__init__(args, started)
        self.urls_seen = 0

    def opened_url(self):
        # Only a page opened since the last link: the recorder keeps every one.
        try:
            lines = self.opened.read_text().split()
        except OSError:
            return None
        if len(lines) <= self.urls_seen:
            return None
        self.urls_seen = len(lines)
        return lines[-1]

    def approve(self, verification_url, email, password):
        # The server's own pages, signed in and approved over plain HTTP: the page is not what this tests.
        opener = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(http.cookiejar.CookieJar()))
        base = verification_url.split("/device")[0]

        def submit(path, page, extra):
            # The page's own hidden fields (its CSRF token, the code) go with the form.
            fields = dict(re.findall(r'<input type="hidden" name="(\w+)" value="([^"]*)"', page))
            body = urllib.parse.urlencode({**fields, **extra}).encode()
            return opener.open(base + path, body, timeout=20).read().decode()

        page = opener.open(verification_url, timeout=20).read().decode()
        if 'name="password"' in page:
            page = submit("/sign-in", page, {"email": email, "password": password})
        if "is now linked" not in submit("/device/approve", page, {}):
            raise demo.Failure("the server did not approve the link.")

    def alive(self, what):
        if self.program.poll() is not None:
            raise demo.Failure(f"quillmate died ({self.program.returncode}) {what}.")

    def act(self, role, name, what):
        pid = str(self.program.pid)
        if not demo.wait_until(lambda: self.atspi("act", pid, role, name), 20, interval=0.3):
            self.alive(what)
            raise demo.Failure(f'no "{name}" ({role}) to press {what}.')

    def run(self):
        a = self.args
        self.shots.mkdir(parents=True, exist_ok=True)
        url, _ = demo.ensure_server(self.started, a.server, 0, a.data_dir)
        email, password = demo.ensure_account(a.server, a.data_dir)
        env = self.environment()
        settings = Path(env["XDG_CONFIG_HOME"]) / "quillmate"
        settings.mkdir(parents=True, exist_ok=True)
        (settings / "defaults.json").write_text(json.dumps({"backend_base_url": url}))
        self.program = self.started.spawn("Quillmate", [a.quillmate], env=env, stdin=subprocess.DEVNULL,
                                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        threading.Thread(target=self._read_program, args=(self.program.stdout,), daemon=True).start()
        self.wait_for_line(demo.READY_LINE, 30)
        pid = self.program.pid

        # Debian's own Python: the one python3-gi is installed for.
        readers = [subprocess.Popen(["/usr/bin/python3", __file__, "--reader", str(pid)], stdout=subprocess.PIPE,
                                    text=True) for _ in range(READERS)]
        try:
            self.rounds(env, email, password)
        except demo.Failure as failure:
            # A step that found nothing to press is most often the program gone: say so.
            if self.program.poll() is not None:
                raise demo.Failure(f"quillmate died ({self.program.returncode}): {failure}") from None
            raise
        finally:
            tallies = []
            for process in readers:
                process.terminate()
                out, _ = process.communicate(timeout=60)
                tallies.append(json.loads(out.strip().splitlines()[-1]) if out.strip() else None)
        self.alive("at the end")
        for i, tally in enumerate(tallies):
            if tally is None:
                raise demo.Failure(f"reader {i + 1} ended without a tally.")
            self.detail(f"reader {i + 1}: {tally['walks']} walks, {tally['elements']} elements read")
            if tally["walks"] < ROUNDS:
                raise demo.Failure(f"reader {i + 1} walked the tree only {tally['walks']} times.")
            if tally["past_the_end"]:
                raise demo.Failure(f"reader {i + 1} was handed children past the end: {tally['past_the_end'][:5]}")
        print("accessibility readers: quillmate lived through every round, and no element handed out a child past its end.")
        return 0

    def rounds(self, env, email, password):
        a = self.args
        pid = self.program.pid
        for r in range(ROUNDS):
            self.step(f"round {r + 1}: link, look, show the panel, sign out")
            self.link(env, email, password)  # opens the settings window, links, closes it
            self.alive("after linking")
            subprocess.run([a.quillmate], env=env, check=True, capture_output=True, timeout=20)
            self.act("page tab", "Writing", "to switch tabs")
            self.act("page tab", "Account", "to switch back")
            subprocess.run([a.quillmate, "--trigger"], env=env, capture_output=True, timeout=20)
            subprocess.run([a.quillmate, "--reset"], env=env, capture_output=True, timeout=20)
            self.act("push button", "Sign Out", "to sign out")
            if not demo.wait_until(lambda: self.rectangle(pid, "push button", demo.LINK_BUTTON), 20, interval=0.2):
                self.alive("after signing out")
                raise demo.Failure("the settings window did not offer to link again after signing out.")
            self.close_windows_of(pid)
            self.alive(f"in round {r + 1}")


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--reader":
        return reader(int(sys.argv[2]))
    return end_to_end.main(Readers, "accessibility readers")


if __name__ == "__main__":
    sys.exit(main())
