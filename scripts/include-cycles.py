#!/usr/bin/env python3
"""Fails when units under src/ include each other, directly or through a longer circle, or when a
top folder of src/ includes from a layer above it.

A unit is a header and the source of the same name in the same folder. Includes are the quoted
form, resolved from src/ ("folder/File.h") or from the including file's folder. The layers are
LAYERS below: a top folder includes only from itself and the folders it names there (a folder not
named there is not checked). Prints each circle and each upward include and exits 1; exits 0 when
there is none. Usage: scripts/include-cycles.py [SRC_DIR]
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
EXTENSIONS = ('.h', '.hpp', '.cpp', '.cc')

_QT_FREE = {'platform', 'core', 'codec', 'net', 'engine'}
# Top folder -> the other top folders it may include from. The Qt-free libraries never include
# the windows; the skinned controls and dialogs (ui) never include the main window (shell); the
# programs do not include each other.
LAYERS = {
    'platform': set(),
    'core': {'platform'},
    'codec': {'core', 'platform'},
    'net': {'core', 'platform'},
    'engine': {'codec', 'core', 'net', 'platform'},
    'ui': _QT_FREE,
    'shell': _QT_FREE | {'ui'},
    'bootstrapper': _QT_FREE | {'ui'},
    'starter': _QT_FREE,
}


def unit_of(path):
    return os.path.splitext(path)[0]


def top_folder(unit):
    return unit.split(os.sep, 1)[0] if os.sep in unit else ''


def upward_includes(graph):
    """(unit, included unit) pairs that include from a layer the unit's folder may not use."""
    found = []
    for unit in sorted(graph):
        folder = top_folder(unit)
        if folder not in LAYERS:
            continue
        for target in sorted(graph[unit]):
            other = top_folder(target)
            if other != folder and other not in LAYERS[folder]:
                found.append((unit, target))
    return found


def build_graph(src):
    graph = {}
    for folder, _, names in os.walk(src):
        for name in names:
            if not name.endswith(EXTENSIONS):
                continue
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, src)
            unit = unit_of(rel)
            edges = graph.setdefault(unit, set())
            with open(path, encoding='utf-8', errors='replace') as f:
                text = f.read()
            for inc in INCLUDE.findall(text):
                for candidate in (inc, os.path.normpath(os.path.join(os.path.dirname(rel), inc))):
                    if os.path.isfile(os.path.join(src, candidate)):
                        target = unit_of(candidate)
                        if target != unit:
                            edges.add(target)
                        break
    return graph


def circles(graph):
    """Tarjan's strongly connected components with more than one unit."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in sorted(graph.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    sys.setrecursionlimit(10000)
    for v in sorted(graph):
        if v not in index:
            visit(v)
    return found


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', 'src')
    graph = build_graph(os.path.normpath(src))
    found = circles(graph)
    for component in found:
        print('include circle: ' + ' <-> '.join(component))
    upward = upward_includes(graph)
    for unit, target in upward:
        print('upward include: %s includes %s' % (unit, target))
    return 1 if found or upward else 0


if __name__ == '__main__':
    sys.exit(main())
