#!/usr/bin/env python3
"""reaper.py [--until-empty] COMMAND [ARGS...]: runs COMMAND and owns every process it starts.

The client's programs start each other detached (KESUStart -> KESULauncher -> KeLauncher -> the
browser's helpers), so they leave the caller's process tree. This wrapper makes itself the child
subreaper (prctl PR_SET_CHILD_SUBREAPER): every orphan below it is re-parented to it instead of to
init. It exits when SIGTERM, SIGINT or SIGHUP arrives, when its parent dies (PR_SET_PDEATHSIG), or
with --until-empty once no process is left below it; then it ends all its descendants by their process ids: SIGTERM, and SIGKILL to those still there
after three seconds. Exit status: 0, or 128 + the signal that ended it.
"""
import ctypes
import os
import signal
import sys
import time

PR_SET_PDEATHSIG = 1
PR_SET_CHILD_SUBREAPER = 36


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


def descendants(pid):
    found, todo = [], children(pid)
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(children(p))
    return found


def end_all():
    for sig in (signal.SIGTERM, signal.SIGKILL):
        pids = descendants(os.getpid())
        if not pids:
            return
        for p in pids:
            try:
                os.kill(p, sig)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline:
            try:
                while os.waitpid(-1, os.WNOHANG)[0] > 0:
                    pass
            except ChildProcessError:
                return
            if not descendants(os.getpid()):
                return
            time.sleep(0.05)


def main():
    args = sys.argv[1:]
    until_empty = bool(args) and args[0] == "--until-empty"
    args = args[1:] if until_empty else args
    if not args:
        print(__doc__.splitlines()[0], file=sys.stderr)
        return 2
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)
    ended = []

    def on_signal(sig, _frame):
        ended.append(sig)

    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, on_signal)
    if os.getppid() == 1:
        return 0  # the parent is gone already
    child = os.fork()
    if child == 0:
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(sig, signal.SIG_DFL)
        os.execvp(args[0], args)
    # Reap whatever ends; stay until told to go, so the detached programs keep their owner.
    while not ended and not (until_empty and not descendants(os.getpid())):
        try:
            while os.waitpid(-1, os.WNOHANG)[0] > 0:
                pass
        except ChildProcessError:
            pass
        time.sleep(0.1)
    end_all()
    return 128 + ended[0] if ended else 0


if __name__ == "__main__":
    sys.exit(main())
