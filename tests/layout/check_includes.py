#!/usr/bin/env python3
"""Holds every library of the project to the dependencies it declares.

Reads the layout CMake wrote (one line a library: name, source folder, the libraries it links
directly) and fails, naming each case, when
- a file of a library includes a header of another library it does not link directly,
- a library links a part of the foundation (util_*) none of its files includes,
- the libraries' links run in a circle,
- inside a part of the foundation, files include each other in a circle (a file and its header
  count as one: the part's files stand one below the other).
A library's files are those of its folder (not of its subfolders, which are libraries of their own)
and, for a folder <name>, the headers of include/<name>/.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def read_layout(path):
    libraries = {}
    with open(path, encoding="utf-8") as layout:
        for line in layout:
            line = line.rstrip("\n")
            if not line:
                continue
            name, folder, deps = (line.split("\t") + ["", ""])[:3]
            libraries[name] = (os.path.realpath(folder), [d for d in deps.split(";") if d])
    return libraries


def files_of(root, folder):
    found = []
    folders = [folder]
    relative = os.path.relpath(folder, root)
    public = os.path.join(root, "include", relative)
    if os.path.isdir(public):
        folders.append(public)
    for each in folders:
        for name in sorted(os.listdir(each)):
            path = os.path.join(each, name)
            if os.path.isfile(path) and name.endswith((".h", ".hpp", ".cpp", ".c")):
                found.append(path)
    return found


def owner_folder(root, header):
    """The source folder that owns a header: include/<x>/... belongs to the folder <x>."""
    folder = os.path.dirname(header)
    include = os.path.join(root, "include") + os.sep
    if folder.startswith(include):
        folder = os.path.join(root, os.path.relpath(folder, include))
    return folder


def resolve(root, including, spelled):
    for base in (os.path.dirname(including), root, os.path.join(root, "include")):
        candidate = os.path.realpath(os.path.join(base, spelled))
        if os.path.isfile(candidate):
            return candidate
    return None


def find_circle(libraries):
    state = {}
    path = []

    def visit(name):
        state[name] = 1
        path.append(name)
        for dep in libraries[name][1]:
            if dep not in libraries:
                continue
            if state.get(dep) == 1:
                return path[path.index(dep):] + [dep]
            if dep not in state:
                circle = visit(dep)
                if circle:
                    return circle
        path.pop()
        state[name] = 2
        return None

    for name in sorted(libraries):
        if name not in state:
            circle = visit(name)
            if circle:
                return circle
    return None


def file_circle(root, files):
    """A circle of includes among a folder's own files, a file and its header taken as one."""
    unit = lambda path: os.path.splitext(path)[0]
    units = {unit(path) for path in files}
    edges = {}
    for path in files:
        with open(path, encoding="utf-8", errors="replace") as source:
            text = source.read()
        for spelled in INCLUDE.findall(text):
            header = resolve(root, path, spelled)
            if header and unit(header) in units and unit(header) != unit(path):
                edges.setdefault(unit(path), set()).add(unit(header))
    graph = {u: (None, sorted(edges.get(u, ()))) for u in units}
    circle = find_circle(graph)
    return [os.path.relpath(u, root) for u in circle] if circle else None


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: check_includes.py <layout file> <source root>")
    libraries = read_layout(sys.argv[1])
    root = os.path.realpath(sys.argv[2])
    by_folder = {folder: name for name, (folder, _) in libraries.items()}
    faults = []

    for name, (folder, deps) in sorted(libraries.items()):
        used = set()
        for path in files_of(root, folder):
            with open(path, encoding="utf-8", errors="replace") as source:
                text = source.read()
            for spelled in INCLUDE.findall(text):
                header = resolve(root, path, spelled)
                if not header:
                    continue
                other = by_folder.get(owner_folder(root, header))
                if not other or other == name:
                    continue
                used.add(other)
                if other not in deps:
                    faults.append("%s: includes \"%s\" of %s, which %s does not link" %
                                  (os.path.relpath(path, root), spelled, other, name))
        for dep in deps:
            if dep.startswith("util_") and dep not in used:
                faults.append("%s links %s but includes none of its headers" % (name, dep))

    circle = find_circle(libraries)
    if circle:
        faults.append("the libraries link in a circle: " + " -> ".join(circle))
    for name, (folder, _) in sorted(libraries.items()):
        if name.startswith("util_"):
            circle = file_circle(root, files_of(root, folder))
            if circle:
                faults.append("%s: its files include each other in a circle: %s" %
                              (name, " -> ".join(circle)))

    for fault in faults:
        print(fault)
    if faults:
        sys.exit(1)
    print("%d libraries include only what they link" % len(libraries))


if __name__ == "__main__":
    main()
