#!/usr/bin/env python3
"""Presses the client's controls on an X display with input events (xdotool), for the demo tour
and the end-to-end test.

    clientui.py wait NAME [SECONDS]     waits until the window NAME is shown (exit 1 when it is not)
    clientui.py gone NAME [SECONDS]     waits until no window NAME is shown
    clientui.py click CONTROL [SECONDS] waits for the control's window, then clicks the control
    clientui.py type [--in NAME] TEXT   types TEXT into the focused field (of window NAME)
    clientui.py key [--in NAME] KEY...  presses keys (xdotool key names: Tab, Return, ...)

Windows: "main" (KeLauncher's window), "options" (a game's options dialog), "notice" (a message
box), "folders" (the install folder browser), "signin" (the sign-in dialog), "bootstrapper"
(KESULauncher's window). A window is known by its program's class, its title and its size
together: the main window carries the sign-in dialog's title until the page names it.
Controls are points in their window, from the windows' fixed layouts: "tile" (the first game
tile's name; a click opens or shuts the tile), "tile-options" (its Options button, shown while
the tile is open), "reload" (the menu bar's reload button), "repair", "uninstall" (in the options
dialog), "ok" (the OK button of a message box with OK only), "signin-id" (the ID field of the
sign-in dialog).

Every wait looks at the windows again and again until what it waits for is there, or the
SECONDS (120 when not given) are over; nothing waits for a time to be long enough.
"""
import subprocess
import sys
import time

# How long a window is looked for when the command names no time: generous, for a loaded machine.
DEFAULT_SECONDS = 120

# name: (program class, window title or None for any, window size or None for any)
WINDOWS = {
    "main": ("KeLauncher", None, (1138, 700)),
    "options": ("KeLauncher", "KeLauncher", (502, 462)),
    "notice": ("KeLauncher", None, (392, 222)),
    "folders": ("KeLauncher", "Install folder", None),
    "signin": ("KeLauncher", "Kesu Launcher", (422, 542)),
    "bootstrapper": ("KESULauncher", "Kesu Launcher", (520, 142)),
}

# control: (window, x, y)
CONTROLS = {
    "tile": ("main", 150, 94),
    "tile-options": ("main", 184, 185),
    "reload": ("main", 115, 55),
    "repair": ("options", 192, 427),
    "uninstall": ("options", 311, 427),
    "ok": ("notice", 196, 186),
    "signin-id": ("signin", 208, 210),
}


def xdotool(*args):
    result = subprocess.run(["xdotool", *args], capture_output=True, text=True)
    return result.stdout.split() if result.returncode == 0 else []


def find(window):
    """The id of the shown window, or None."""
    program, title, size = WINDOWS[window]
    for wid in xdotool("search", "--onlyvisible", "--class", program):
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


def click(control, seconds):
    window, x, y = CONTROLS[control]
    wid = wait(window, seconds)
    if wid is None:
        print(f"clientui: no {window} window for {control}", file=sys.stderr)
        return False
    xdotool("mousemove", "--window", wid, str(x), str(y))
    xdotool("click", "1")
    return True


def main(argv):
    if not argv:
        print(__doc__, file=sys.stderr)
        return 2
    command, args = argv[0], argv[1:]
    if command in ("wait", "gone"):
        seconds = float(args[1]) if len(args) > 1 else DEFAULT_SECONDS
        return 0 if wait(args[0], seconds, command == "wait") else 1
    if command == "click":
        return 0 if click(args[0], float(args[1]) if len(args) > 1 else DEFAULT_SECONDS) else 1
    if command in ("type", "key"):
        if len(args) > 2 and args[0] == "--in":
            wid = wait(args[1], DEFAULT_SECONDS)
            if wid is None:
                print(f"clientui: no {args[1]} window", file=sys.stderr)
                return 1
            xdotool("windowfocus", wid)
            args = args[2:]
        if command == "type":
            return subprocess.run(["xdotool", "type", "--delay", "30", args[0]]).returncode
        return subprocess.run(["xdotool", "key", *args]).returncode
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
