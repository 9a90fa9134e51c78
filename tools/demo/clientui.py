#!/usr/bin/env python3
"""Presses the client's controls on an X display with input events (xdotool), for the demo tour
and the end-to-end test.

    clientui.py wait NAME [SECONDS]     waits until the window NAME is shown (exit 1 when it is not)
    clientui.py gone NAME [SECONDS]     waits until no window NAME is shown
    clientui.py click CONTROL [SECONDS] waits for the control's window, then clicks the control
    clientui.py type TEXT               types TEXT into the focused field
    clientui.py key KEY...              presses keys (xdotool key names: Tab, Return, ...)

Windows (all of the client's program class): "main" (KeLauncher's window), "options" (a game's
options dialog), "notice" (a message box), "folders" (the install folder browser), "signin" (the
sign-in dialog). Controls are points in their window, from the windows' fixed layouts:
"tile" (the first game tile's name), "tile-options" (its Options button, shown once the tile is
open), "reload" (the menu bar's reload button), "repair", "uninstall" (in the options dialog),
"ok" (the OK button of a message box with OK only).
"""
import subprocess
import sys
import time

PROGRAM_CLASS = "KeLauncher"

# name: (window title or None for any, window size)
WINDOWS = {
    "main": (None, (1138, 700)),
    "options": ("KeLauncher", (502, 462)),
    "notice": (None, (392, 222)),
    "folders": ("Install folder", None),
    "signin": ("Kesu Launcher", None),
}

# control: (window, x, y)
CONTROLS = {
    "tile": ("main", 150, 94),
    "tile-options": ("main", 184, 185),
    "reload": ("main", 115, 55),
    "repair": ("options", 192, 427),
    "uninstall": ("options", 311, 427),
    "ok": ("notice", 196, 186),
}


def xdotool(*args):
    result = subprocess.run(["xdotool", *args], capture_output=True, text=True)
    return result.stdout.split() if result.returncode == 0 else []


def find(window):
    """The id of the shown window, or None."""
    title, size = WINDOWS[window]
    for wid in xdotool("search", "--onlyvisible", "--class", PROGRAM_CLASS):
        if title is not None and subprocess.run(["xdotool", "getwindowname", wid], capture_output=True,
                                                text=True).stdout.strip() != title:
            continue
        if size is not None:
            geometry = dict(line.strip().split(": ", 1) for line in subprocess.run(
                ["xdotool", "getwindowgeometry", wid], capture_output=True, text=True).stdout.splitlines()[1:]
                if ": " in line)
            if geometry.get("Geometry") != f"{size[0]}x{size[1]}":
                continue
        return wid
    return None


def wait(window, seconds, present=True):
    deadline = time.monotonic() + seconds
    while True:
        wid = find(window)
        if (wid is not None) == present:
            return wid or "gone"
        if time.monotonic() > deadline:
            return None
        time.sleep(0.2)


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    command, args = argv[0], argv[1:]
    if command in ("wait", "gone"):
        seconds = float(args[1]) if len(args) > 1 else 30
        return 0 if wait(args[0], seconds, command == "wait") else 1
    if command == "click":
        window, x, y = CONTROLS[args[0]]
        wid = wait(window, float(args[1]) if len(args) > 1 else 30)
        if wid is None:
            print(f"clientui: no {window} window for {args[0]}", file=sys.stderr)
            return 1
        xdotool("mousemove", "--window", wid, str(x), str(y))
        xdotool("click", "1")
        return 0
    if command == "type":
        return subprocess.run(["xdotool", "type", "--delay", "30", args[0]]).returncode
    if command == "key":
        return subprocess.run(["xdotool", "key", *args]).returncode
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
