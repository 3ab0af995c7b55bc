#!/usr/bin/env python3
"""Prints which modules of src/velk include which, and any include cycle.

A module is a .cc file with its .h; an edge A -> B means that A.cc or A.h
names B.h in an #include line. Each .cc file is first run through
`g++ -MM`, so that a file whose includes do not resolve stops the run.

    scripts/include-graph.py [SRC_DIR]      # default: src/velk of this tree
"""
import os
import subprocess
import sys


def module_of(path):
    return os.path.splitext(os.path.basename(path))[0]


def check_includes(src_dir, path):
    out = subprocess.run(
        ["g++", "-std=c++20", "-MM", "-I", src_dir,
         "-I", os.path.join(src_dir, "..", "common"),
         "-D_GNU_SOURCE", "-DVELK_LOCALEDIR=\"\"",
         os.path.join(src_dir, path)],
        check=True, capture_output=True, text=True).stdout
    return out


def direct_includes(src_dir, path):
    """The velk headers named by #include in path itself."""
    names = []
    with open(os.path.join(src_dir, path)) as f:
        for line in f:
            line = line.strip()
            if line.startswith("#include \""):
                name = line.split('"')[1]
                if os.path.exists(os.path.join(src_dir, name)):
                    names.append(name)
    return names


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    src_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "src", "velk")
    files = sorted(f for f in os.listdir(src_dir) if f.endswith((".cc", ".h")))
    # Fail early on a file that does not compile on its own includes.
    for f in files:
        if f.endswith(".cc"):
            check_includes(src_dir, f)
    graph = {}
    for f in files:
        m = module_of(f)
        graph.setdefault(m, set())
        for h in direct_includes(src_dir, f):
            dep = module_of(h)
            if dep != m:
                graph[m].add(dep)
    for m in sorted(graph):
        print(f"{m:10} -> {' '.join(sorted(graph[m])) or '-'}")

    # Strongly connected components of more than one module are cycles.
    index, low, stack, on, comps = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on.add(v)
        for w in graph[v]:
            if w not in graph:
                continue
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop()
                on.discard(w)
                comp.append(w)
                if w == v:
                    break
            if len(comp) > 1:
                comps.append(sorted(comp))

    sys.setrecursionlimit(10000)
    for v in sorted(graph):
        if v not in index:
            visit(v)
    if comps:
        for c in comps:
            print("cycle:", " ".join(c))
        return 1
    print("no cycle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
