#!/usr/bin/env python3
"""Fails when units under src/ include each other, directly or through a longer circle.

A unit is a header and the source of the same name in the same folder. Includes are the quoted
form, resolved from src/ ("folder/File.h") or from the including file's folder. Prints each circle
and exits 1; exits 0 when there is none. Usage: scripts/include-cycles.py [SRC_DIR]
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
EXTENSIONS = ('.h', '.hpp', '.cpp', '.cc')


def unit_of(path):
    return os.path.splitext(path)[0]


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
    found = circles(build_graph(os.path.normpath(src)))
    for component in found:
        print('include circle: ' + ' <-> '.join(component))
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main())
