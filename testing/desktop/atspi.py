"""An installed program's windows read and worked as a screen reader does.

Over the accessibility bus (AT-SPI) of the caller's session bus: Qt and GTK
programs publish their widgets there once the session's accessibility is on,
so a test outside the program reads a label's text or presses a button as
the user's assistive technology would, with no hook in the program.

Usage: /usr/bin/python3 atspi.py enable
       /usr/bin/python3 atspi.py wait SECONDS APP PATH...
       /usr/bin/python3 atspi.py gone SECONDS APP PATH...
       /usr/bin/python3 atspi.py press SECONDS APP PATH...
       /usr/bin/python3 atspi.py choose SECONDS APP PATH... ITEM
       /usr/bin/python3 atspi.py names SECONDS APP PATH...
       /usr/bin/python3 atspi.py tree APP

enable   turns the session's accessibility on (org.a11y.Status IsEnabled, as
         a desktop's setting does) and starts the registry; programs started
         afterwards publish their widgets.
wait     prints the name of the first showing object at PATH once there is
         one; gone ends once there is none.
press    the button at PATH, by its action (as a click).
choose   the combo box at PATH is set to its entry ITEM by keyboard: its list
         opened (by its action), the arrow keys to the entry, Return; ends
         once the box shows ITEM.
names    prints each name the object at PATH shows, every change, for SECONDS.
tree     prints the program's showing objects, for a test's author.

APP is a regular expression for the program's name on the bus (Qt: the
program file's name), PATH one or more ROLE=NAME steps, each an object below
the one before: ROLE an AT-SPI role name ("dialog", "push button", "label",
"combo box"), NAME a regular expression matched against the whole name
("label=剩余时间：.*"). Objects that are not showing do not count. Exits 0
when done, 1 when the time ran out (with what was found on stderr), 2 on a
wrong call.
"""
import re
import subprocess
import sys
import time

import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402

POLL = 0.1
# The Action interface's calls that this libatspi offers are marked deprecated.
warnings.filterwarnings("ignore", category=DeprecationWarning)


def enable():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                  GLib.Variant("(ssv)", ("org.a11y.Status", "IsEnabled", GLib.Variant("b", True))),
                  None, Gio.DBusCallFlags.NONE, 10000, None)
    # The registry starts on the first look at the desktop.
    Atspi.get_desktop(0).get_child_count()


def showing(accessible):
    try:
        return accessible.get_state_set().contains(Atspi.StateType.SHOWING)
    except GLib.Error:
        return False


def children(accessible):
    try:
        count = accessible.get_child_count()
    except GLib.Error:
        return
    for i in range(count):
        try:
            child = accessible.get_child_at_index(i)
        except GLib.Error:
            continue
        if child is not None:
            yield child


def descendants(accessible):
    for child in children(accessible):
        yield child
        yield from descendants(child)


def applications(app):
    pattern = re.compile(app)
    for application in children(Atspi.get_desktop(0)):
        try:
            name = application.get_name()
        except GLib.Error:
            continue
        if pattern.fullmatch(name or ""):
            yield application


def parse_path(steps):
    path = []
    for step in steps:
        role, sep, name = step.partition("=")
        if not sep:
            raise ValueError(f"not ROLE=NAME: {step}")
        path.append((role, re.compile(name, re.S)))
    return path


def find(app, path):
    """The first showing object at the path, or None."""
    def below(accessible, rest):
        role, name = rest[0]
        for candidate in descendants(accessible):
            try:
                if candidate.get_role_name() != role or not name.fullmatch(candidate.get_name() or ""):
                    continue
            except GLib.Error:
                continue
            if not showing(candidate):
                continue
            if len(rest) == 1:
                return candidate
            found = below(candidate, rest[1:])
            if found is not None:
                return found
        return None

    for application in applications(app):
        found = below(application, path)
        if found is not None:
            return found
    return None


def name_of(accessible):
    try:
        return accessible.get_name() or ""
    except GLib.Error:
        return None


def wait_for(seconds, app, path):
    deadline = time.monotonic() + seconds
    while True:
        found = find(app, path)
        if found is not None or time.monotonic() >= deadline:
            return found
        time.sleep(POLL)


def tree(app):
    def show(accessible, depth):
        if not showing(accessible):
            return
        print("  " * depth + f"{accessible.get_role_name()}={name_of(accessible)}")
        for child in children(accessible):
            show(child, depth + 1)
    for application in applications(app):
        print(f"application={name_of(application)}")
        for child in children(application):
            show(child, 1)


def do_action(accessible, names):
    """The first of the object's actions with one of these names, done."""
    try:
        for i in range(Atspi.Action.get_n_actions(accessible)):
            if Atspi.Action.get_action_name(accessible, i).lower() in names:
                return Atspi.Action.do_action(accessible, i)
    except GLib.Error:
        pass
    return False


def press(accessible):
    return do_action(accessible, ("press", "click"))


def visible_windows(accessible):
    """The program's windows on the screen (xdotool), by its process id."""
    listing = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(accessible.get_process_id())],
                             capture_output=True, text=True, check=False)
    return listing.stdout.split()


def choose(seconds, app, path, item):
    box = wait_for(seconds, app, path)
    if box is None:
        return None
    entries = [name_of(entry) for child in children(box) if child.get_role_name() == "list"
               for entry in children(child)]
    current = name_of(box)
    if item not in entries or current not in entries:
        print(f"entries {entries}, showing {current}", file=sys.stderr)
        return None
    steps = entries.index(item) - entries.index(current)
    if steps != 0:
        # The open list (one more window of the program on the screen) takes
        # the keyboard: the arrow keys, then Return.
        before = len(visible_windows(box))
        if not do_action(box, ("showmenu",)):
            return None
        deadline = time.monotonic() + seconds
        while len(visible_windows(box)) <= before:
            if time.monotonic() >= deadline:
                return None
            time.sleep(POLL)
        keys = ["Down" if steps > 0 else "Up"] * abs(steps) + ["Return"]
        subprocess.run(["xdotool", "key", "--delay", "100"] + keys, check=True)
    deadline = time.monotonic() + seconds
    while name_of(box) != item and time.monotonic() < deadline:
        time.sleep(POLL)
    return box if name_of(box) == item else None


def main(argv):
    if len(argv) == 2 and argv[1] == "enable":
        enable()
        return 0
    if len(argv) == 3 and argv[1] == "tree":
        tree(argv[2])
        return 0
    if len(argv) < 5:
        print(__doc__, file=sys.stderr)
        return 2
    command, seconds, app, steps = argv[1], float(argv[2]), argv[3], argv[4:]
    if command == "choose":
        steps, item = steps[:-1], steps[-1]
    try:
        path = parse_path(steps)
    except (ValueError, re.error) as error:
        print(error, file=sys.stderr)
        return 2
    if command == "wait":
        found = wait_for(seconds, app, path)
        if found is None:
            print(f"no {' / '.join(steps)} in {app} within {seconds:g} s", file=sys.stderr)
            return 1
        print(name_of(found))
        return 0
    if command == "gone":
        deadline = time.monotonic() + seconds
        while find(app, path) is not None:
            if time.monotonic() >= deadline:
                print(f"{' / '.join(steps)} still in {app} after {seconds:g} s", file=sys.stderr)
                return 1
            time.sleep(POLL)
        return 0
    if command == "press":
        found = wait_for(seconds, app, path)
        if found is None or not press(found):
            print(f"no button {' / '.join(steps)} to press in {app} within {seconds:g} s", file=sys.stderr)
            return 1
        return 0
    if command == "choose":
        if choose(seconds, app, path, item) is None:
            print(f"{' / '.join(steps)} in {app} does not show {item} within {seconds:g} s", file=sys.stderr)
            return 1
        return 0
    if command == "names":
        deadline = time.monotonic() + seconds
        last = None
        while time.monotonic() < deadline:
            found = find(app, path)
            name = name_of(found) if found is not None else None
            if name is not None and name != last:
                print(name, flush=True)
                last = name
            time.sleep(POLL)
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
