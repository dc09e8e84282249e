"""Reads other programs over AT-SPI (the accessibility bus) for the demonstration of scripts/run.

usage: atspi_tool.py text PID          the whole text of the program's editing area
       atspi_tool.py selection PID     its selected text
       atspi_tool.py rectangle PID ROLE NAME   a shown, enabled element's screen rectangle as JSON
       atspi_tool.py act PID ROLE NAME         runs its first action (press a button, select a tab)
       atspi_tool.py select-all PID    selects the whole text of its editing area
       atspi_tool.py focused PID       "yes" when its editing area has the keyboard focus
ROLE is AT-SPI's role name: "push button", "page tab", "label".
Exits 1 when the program or the element is not there (yet).
"""
import json
import sys
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

warnings.filterwarnings("ignore", category=DeprecationWarning)  # the *_iface getters still work

EDITING_ROLES = {Atspi.Role.TEXT, Atspi.Role.DOCUMENT_TEXT, Atspi.Role.ENTRY, Atspi.Role.PARAGRAPH}


def application(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except gi.repository.GLib.Error:  # it left the bus while we walked
            continue
    return None


def find(node, matches, depth=0):
    if node is None or depth > 60:
        return None
    try:
        if matches(node):
            return node
        if node.get_role() in (Atspi.Role.MENU_BAR, Atspi.Role.TOOL_BAR):
            return None
        for i in range(node.get_child_count()):
            found = find(node.get_child_at_index(i), matches, depth + 1)
            if found is not None:
                return found
    except gi.repository.GLib.Error:
        return None
    return None


def editing_area(pid):
    return find(application(pid),
                lambda n: n.get_role() in EDITING_ROLES and n.get_editable_text_iface() is not None)


def text(pid):
    element = editing_area(pid)
    if element is None:
        return None
    iface = element.get_text_iface()
    return iface.get_text(0, iface.get_character_count())


def selection(pid):
    element = editing_area(pid)
    if element is None:
        return None
    iface = element.get_text_iface()
    if iface.get_n_selections() < 1:
        return ""
    r = iface.get_selection(0)
    return iface.get_text(r.start_offset, r.end_offset)


def _shown(role, name):
    def ready(n):
        if n.get_role_name() != role or n.get_name() != name:
            return False
        states = n.get_state_set()
        return all(states.contains(s) for s in (Atspi.StateType.SHOWING, Atspi.StateType.SENSITIVE))

    return ready


def rectangle(pid, role, name):
    element = find(application(pid), _shown(role, name))
    if element is None:
        return None
    r = element.get_extents(Atspi.CoordType.SCREEN)
    return json.dumps({"x": r.x, "y": r.y, "width": r.width, "height": r.height})


def showing(pid, role, name):
    def matches(n):
        return n.get_role_name() == role and n.get_name() == name and n.get_state_set().contains(Atspi.StateType.SHOWING)

    return "yes" if find(application(pid), matches) is not None else None


def act(pid, role, name):
    element = find(application(pid), _shown(role, name))
    if element is None or element.get_action_iface() is None or element.get_n_actions() < 1:
        return None
    return "done" if element.do_action(0) else None


def select_all(pid):
    element = editing_area(pid)
    if element is None:
        return None
    iface = element.get_text_iface()
    count = iface.get_character_count()
    if iface.get_n_selections() > 0:
        done = iface.set_selection(0, 0, count)
    else:
        done = iface.add_selection(0, count)
    return "done" if done else None


def focused(pid):
    # Where no X server knows the active window (Wayland): the toolkit marks the editing area of the
    # window with the keyboard focus, and only that one.
    element = editing_area(pid)
    return "yes" if element is not None and element.get_state_set().contains(Atspi.StateType.FOCUSED) else None


def main(argv):
    command, pid = argv[1], int(argv[2])
    value = {"text": lambda: text(pid), "selection": lambda: selection(pid),
             "rectangle": lambda: rectangle(pid, argv[3], argv[4]),
             "showing": lambda: showing(pid, argv[3], argv[4]),
             "act": lambda: act(pid, argv[3], argv[4]),
             "select-all": lambda: select_all(pid), "focused": lambda: focused(pid)}[command]()
    if value is None:
        return 1
    sys.stdout.write(value)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
