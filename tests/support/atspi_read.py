"""Prints what a screen reader finds in one process's windows over AT-SPI: one
line per accessible object, its role name and its name, tab-separated, with
line breaks in names written as \\n. Waits until the process has registered.

Usage: atspi_read.py PID
"""
import sys
import time

import pyatspi


def walk(node, lines, depth=0):
    if depth > 40:
        return
    for child in node:
        if child is None:
            continue
        name = (child.name or "").replace("\n", "\\n")
        lines.append(child.getRoleName() + "\t" + name)
        walk(child, lines, depth + 1)


def read(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is None:
            continue
        try:
            if app.get_process_id() != pid:
                continue
        except Exception:
            continue
        lines = []
        walk(app, lines)
        return lines
    return None


def main():
    pid = int(sys.argv[1])
    deadline = time.monotonic() + 20
    lines = None
    while time.monotonic() < deadline:
        lines = read(pid)
        if lines:
            break
        time.sleep(0.3)
    if not lines:
        print("process %d not found on the accessibility bus" % pid, file=sys.stderr)
        return 1
    sys.stdout.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
