#!/usr/bin/python3
"""layer-check.py [ROOT]: every #include of the tree against the layer order.

The order is the fenced block marked `layers` in ROOT/docs/architecture.md.
Each line of it is a chain of tiers, highest first, separated by arrows; a
tier is one or more folders separated by commas:

    platform → security, import → items → core, authenticators, keepass → support

A folder may include its own files and those of every folder in a lower tier
of a chain it stands in, and, through those, whatever they may include. A
folder inside a listed folder holds its parent's rights as well as its own
("core/vault" may include what "core" may), and a file belongs to the deepest
listed folder that holds it. Including a folder admits the listed folders
inside it too ("items" may include "core/document"), except where the folder
holds the includer: "support/crypto → support" admits support's own files,
not "support/json". Folders in one tier sit beside each other and do
not include each other; a folder listed above "*" may include anything.

Both include forms are read and resolved as the compiler does (beside the
including file first, then from ROOT); an include that names no file of the
tree is left alone. Every source file must belong to a listed folder. Each
broken rule is printed as FILE:LINE with the rule; the exit status is 1 when
any is found, 2 when the order cannot be read.
"""

import os
import re
import subprocess
import sys

ORDER_DOC = "docs/architecture.md"
SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
ARROW = re.compile(r"\s*(?:→|->)\s*")
ANYTHING = "*"


class OrderError(Exception):
    pass


def read_order(root):
    """The layer order's chains: lists of tiers, each a list of folders."""
    path = os.path.join(root, ORDER_DOC)
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except OSError as e:
        raise OrderError(f"cannot read {ORDER_DOC}: {e.strerror}")
    block = re.search(r"^```layers[ \t]*\n(.*?)^```", text, re.M | re.S)
    if not block:
        raise OrderError(f"{ORDER_DOC} has no fenced block marked `layers`")
    chains = []
    for number, line in enumerate(block.group(1).splitlines(), 1):
        line = line.strip()
        if not line:
            continue
        tiers = [[name.strip().strip("/") for name in tier.split(",")] for tier in ARROW.split(line)]
        if len(tiers) < 2 or any(not name for tier in tiers for name in tier):
            raise OrderError(f"line {number} of the `layers` block is not a chain of tiers: {line}")
        if any(ANYTHING in tier for tier in tiers[:-1]) or (ANYTHING in tiers[-1] and len(tiers[-1]) > 1):
            raise OrderError(f'"*" may only stand alone at the end of a chain: {line}')
        chains.append(tiers)
    if not chains:
        raise OrderError(f"the `layers` block of {ORDER_DOC} is empty")
    return chains


class Order:
    def __init__(self, chains):
        self.folders = set()
        self.free = set()
        below = {}  # folder -> the folders of the next lower tier
        self.tier_mates = {}
        for tiers in chains:
            for upper, lower in zip(tiers, tiers[1:]):
                for name in upper:
                    if lower == [ANYTHING]:
                        self.free.add(name)
                    else:
                        below.setdefault(name, set()).update(lower)
            for tier in tiers:
                for name in tier:
                    if name != ANYTHING:
                        self.folders.add(name)
                        self.tier_mates.setdefault(name, set()).update(n for n in tier if n != name)
        # What each folder may include: the closure of the lower tiers.
        self.reach = {}
        for name in self.folders:
            seen, todo = set(), list(below.get(name, ()))
            while todo:
                n = todo.pop()
                if n not in seen:
                    seen.add(n)
                    todo.extend(below.get(n, ()))
            self.reach[name] = seen
        for name in sorted(self.folders):
            if name in self.reach[name]:
                raise OrderError(f"the layer order puts {name} below itself")

    def folder_of(self, path):
        """The deepest listed folder that holds `path`, or None."""
        parts = path.split("/")[:-1]
        for depth in range(len(parts), 0, -1):
            name = "/".join(parts[:depth])
            if name in self.folders:
                return name
        return None

    def ancestors(self, folder):
        """`folder` and every listed folder that holds it."""
        parts = folder.split("/")
        return [n for n in ("/".join(parts[:d]) for d in range(len(parts), 0, -1)) if n in self.folders]

    def allows(self, source, target):
        if source == target:
            return True
        holders = self.ancestors(source)
        for holder in holders:
            if holder in self.free:
                return True
            for lower in self.reach[holder]:
                # A lower folder lends its whole subtree, except to a folder it
                # holds: that one may use only the holder's own files.
                if target == lower or (target.startswith(lower + "/") and lower not in holders):
                    return True
        return False

    def broken_rule(self, source, target):
        allowed = sorted({n for h in self.ancestors(source) for n in self.reach[h]})
        beside = [(t, h) for h in self.ancestors(source) for t in self.ancestors(target)
                  if t in self.tier_mates.get(h, ())]
        if self.allows(target, source):
            why = f"{target} sits above {source}"
        elif beside:
            why = "{} sits beside {}".format(*beside[0])
        else:
            why = f"the order does not put {target} below {source}"
        return f"{why}; {source} may include {', '.join(allowed) or 'only itself'}"


def tree_files(root):
    """The tree's files, tracked or new (not ignored), relative to ROOT."""
    listing = subprocess.run(
        ["git", "-c", f"safe.directory={root}", "-C", root, "ls-files", "-z", "--cached", "--others",
         "--exclude-standard"],
        capture_output=True)
    if listing.returncode != 0:
        raise OrderError("cannot list the tree's files with git: " + listing.stderr.decode(errors="replace").strip())
    return {f for f in listing.stdout.decode().split("\0") if f and os.path.isfile(os.path.join(root, f))}


def resolve(files, including, name):
    """The tree file an include names, as the compiler finds it, or None."""
    for base in (os.path.dirname(including), ""):
        candidate = os.path.normpath(os.path.join(base, name))
        if candidate in files:
            return candidate
    return None


def check(root):
    order = Order(read_order(root))
    files = tree_files(root)
    broken = []
    for path in sorted(f for f in files if f.endswith(SOURCE_SUFFIXES)):
        source = order.folder_of(path)
        if source is None:
            broken.append(f"{path}: its folder has no place in the layer order ({ORDER_DOC})")
            continue
        if source in order.free:
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                match = INCLUDE.match(line)
                included = match and resolve(files, path, match.group(2))
                if not included:
                    continue
                target = order.folder_of(included)
                if target is None:
                    broken.append(f"{path}:{number}: includes {included}, whose folder has no place in the layer order")
                elif not order.allows(source, target):
                    broken.append(f"{path}:{number}: includes {included}: {order.broken_rule(source, target)}")
    return broken


def main(argv):
    root = os.path.abspath(argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    try:
        broken = check(root)
    except OrderError as e:
        print(f"layer-check: {e}", file=sys.stderr)
        return 2
    for line in broken:
        print(line)
    if broken:
        print(f"layer-check: {len(broken)} break(s) of the layer order in {ORDER_DOC}", file=sys.stderr)
        return 1
    print("layer-check: every include keeps the layer order")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
