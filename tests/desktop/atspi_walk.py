#!/usr/bin/python3
"""Reads a running program's windows through AT-SPI, the way a screen reader does, and checks
what a screen reader would announce.

    atspi_walk.py --pid PID --window ROLE=TITLE [--window ROLE=TITLE ...] [--says TEXT ...]
                  [--tree FILE]

Checks:
  - the program's showing top-level windows are exactly the ones given, each with its role
    (frame, dialog, or alert for a message window) and named by its title;
  - each TEXT given is read out: some object of the windows has it in its name or
    description;
  - no object inside a window has the role frame;
  - every control a user can operate (text boxes, buttons, combo boxes, tables, lists, menus
    and their entries, the calendar, ...) has a name.
Writes the tree it read to FILE. Prints each fault found and exits 1 if there was one.
"""

import argparse
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

R = Atspi.Role
WINDOW_ROLES = {"frame": R.FRAME, "dialog": R.DIALOG, "alert": R.ALERT}
# What a user operates: each must say what it is.
OPERABLE = {
    R.PUSH_BUTTON, R.TOGGLE_BUTTON, R.CHECK_BOX, R.RADIO_BUTTON, R.TEXT, R.ENTRY,
    R.PASSWORD_TEXT, R.COMBO_BOX, R.SPIN_BUTTON, R.SLIDER, R.TABLE, R.TREE_TABLE, R.TREE,
    R.LIST, R.LIST_BOX, R.MENU, R.MENU_ITEM, R.CHECK_MENU_ITEM, R.RADIO_MENU_ITEM,
    R.PAGE_TAB, R.CALENDAR, R.DATE_EDITOR,
}
# Rows and cells of a table say their text; the table itself is what needs the name.
NOT_DESCENDED = {R.TABLE_CELL, R.LIST_ITEM}
MAX_CHILDREN = 400


def role_name(obj):
    return obj.get_role_name() or str(obj.get_role())


def find_application(pid, timeout):
    deadline = time.monotonic() + timeout
    while True:
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            try:
                if app is not None and app.get_process_id() == pid:
                    return app
            except GLib.Error:
                continue
        if time.monotonic() > deadline:
            return None
        time.sleep(0.2)


def showing(obj):
    states = obj.get_state_set()
    return states.contains(Atspi.StateType.SHOWING) or states.contains(Atspi.StateType.VISIBLE)


def walk(obj, path, depth, faults, lines, window_title, read):
    role = obj.get_role()
    name = obj.get_name() or ""
    description = obj.get_description() or ""
    read.extend(text for text in (name, description) if text)
    lines.append("%s%s %r%s" % ("  " * depth, role_name(obj), name,
                                (" (%r)" % description) if description else ""))
    if depth > 0 and role == R.FRAME:
        faults.append("%s: an object inside the window %r has the role frame"
                      % (path, window_title))
    if role in OPERABLE and not name.strip():
        faults.append("%s: %s without a name in the window %r"
                      % (path, role_name(obj), window_title))
    if role in NOT_DESCENDED:
        return
    count = obj.get_child_count()
    for i in range(min(count, MAX_CHILDREN)):
        child = obj.get_child_at_index(i)
        if child is None:
            continue
        child_path = "%s/%s[%d]%s" % (path, role_name(child), i,
                                      (" %r" % child.get_name()) if child.get_name() else "")
        walk(child, child_path, depth + 1, faults, lines, window_title, read)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--window", action="append", default=[],
                        help="ROLE=TITLE of a window that must be showing")
    parser.add_argument("--says", action="append", default=[],
                        help="a text some object of the windows must read out")
    parser.add_argument("--tree")
    parser.add_argument("--timeout", type=float, default=20)
    args = parser.parse_args()

    started = time.monotonic()
    Atspi.set_timeout(5000, 20000)
    expected = []
    for spec in args.window:
        role, _, title = spec.partition("=")
        if role not in WINDOW_ROLES:
            parser.error("unknown window role %r" % role)
        expected.append((role, title))

    app = find_application(args.pid, args.timeout)
    if app is None:
        print("no application with the process id %d on the accessibility bus" % args.pid)
        return 1

    faults = []
    lines = ["application %r" % app.get_name()]
    seen = []
    read = []
    for i in range(app.get_child_count()):
        window = app.get_child_at_index(i)
        if window is None or not showing(window):
            continue
        title = window.get_name() or ""
        role = window.get_role()
        seen.append((role, title))
        if role not in WINDOW_ROLES.values():
            faults.append("window %r has the role %s, not frame, dialog or alert"
                          % (title, role_name(window)))
        walk(window, "%r" % title, 0, faults, lines, title, read)

    for role, title in expected:
        if (WINDOW_ROLES[role], title) not in seen:
            found = [t for r, t in seen if t == title]
            if found:
                faults.append("window %r is showing but not with the role %s" % (title, role))
            else:
                faults.append("window %r (%s) is not showing; showing: %s"
                              % (title, role, ", ".join(repr(t) for _, t in seen)))
    for role, title in seen:
        if not any(title == t for _, t in expected):
            faults.append("unexpected window %r (%s)" % (title, Atspi.role_get_name(role)))

    for text in args.says:
        if not any(text in said for said in read):
            faults.append("nothing reads out %r" % text)

    if args.tree:
        with open(args.tree, "w", encoding="utf-8") as out:
            out.write("\n".join(lines) + "\n")
    for fault in faults:
        print(fault)
    print("%d windows read in %.1f s, %d faults"
          % (len(seen), time.monotonic() - started, len(faults)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
