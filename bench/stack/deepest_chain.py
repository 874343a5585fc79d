#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause
"""The deepest chain of stack frames below each public entry point, from the
call graphs GCC writes with -fcallgraph-info=su (one .ci file per object).

    deepest_chain.py LIMIT FILE.ci...

Prints the deepest chain of vexnar_entry and the deepest of any public entry
point with each frame's size, and exits 1 when a chain reaches LIMIT bytes,
a frame is dynamic and unbounded, or a call recurses. Calls out of the
library (the C and math libraries) are listed, not sized. An indirect call
(the kernels chosen at run time) is taken to reach the deepest function of
its own object that is no public entry point and does not itself lead back
to the caller: a bound, since the graph does not say which functions'
addresses are taken (a call back into its caller would be a recursion the
direct edges show anyway; the log sink's indirect call goes to the host).
"""
import re
import sys

NODE = re.compile(r'^node: \{ title: "([^"]*)" label: "([^"]*)"')
EDGE = re.compile(r'^edge: \{ sourcename: "([^"]*)" targetname: "([^"]*)"')
SIZE = re.compile(r"\\n(\d+) bytes \(([a-z,]+)\)")


def short(label):
    """The function's qualified name, without return type and parameters."""
    head = label.split("(")[0].replace("{anonymous}::", "")
    return head.split()[-1] if head.split() else label


def load(paths):
    defined = {}  # (file, title) -> (bytes, kind, name)
    edges = {}  # (file, title) -> [callee titles]
    for path in paths:
        with open(path) as f:
            for line in f:
                m = NODE.match(line)
                if m:
                    s = SIZE.search(m.group(2))
                    if s:
                        name = short(m.group(2).split("\\n")[0])
                        defined[(path, m.group(1))] = (int(s.group(1)), s.group(2), name)
                    continue
                m = EDGE.match(line)
                if m:
                    edges.setdefault((path, m.group(1)), []).append(m.group(2))
    by_title = {}
    for key in defined:
        by_title.setdefault(key[1], []).append(key)
    return defined, edges, by_title


def main():
    limit = int(sys.argv[1])
    defined, edges, by_title = load(sys.argv[2:])
    problems = []
    memo = {}
    external = set()
    indirect = set()

    def resolve(path, title):
        if (path, title) in defined:
            return (path, title)  # the same object's definition (local functions)
        keys = by_title.get(title, [])
        return keys[0] if keys else None

    def leads_to(start, goal):
        """Whether direct calls from start reach goal."""
        seen, todo = set(), [start]
        while todo:
            k = todo.pop()
            if k == goal:
                return True
            if k in seen:
                continue
            seen.add(k)
            for callee in edges.get(k, []):
                t = resolve(k[0], callee) if callee != "__indirect_call" else None
                if t is not None:
                    todo.append(t)
        return False

    def deepest(key, stack):
        if key in memo:
            return memo[key]
        if key in stack:
            problems.append("recursion through " + defined[key][2])
            return (0, [])
        size, kind, name = defined[key]
        if "dynamic" in kind and "bounded" not in kind:
            problems.append(f"{name}: dynamic stack frame")
        best = (0, [])
        for callee in edges.get(key, []):
            if callee == "__indirect_call":
                indirect.add(name)
                targets = [k for k in defined if k[0] == key[0] and not k[1].startswith("vexnar_")
                           and k != key and k not in stack and not leads_to(k, key)]
            else:
                target = resolve(key[0], callee)
                if target is None:
                    external.add(callee)
                    continue
                targets = [target]
            for target in targets:
                below = deepest(target, stack | {key})
                if below[0] > best[0]:
                    best = below
        memo[key] = (size + best[0], [(size, name)] + best[1])
        return memo[key]

    # The public names are the unmangled vexnar_* functions.
    roots = [k for k in defined if k[1].startswith("vexnar_")]
    results = sorted((deepest(k, frozenset()) + (k[1],) for k in roots), key=lambda r: -r[0])
    entry = next((r for r in results if r[2] == "vexnar_entry"), None)
    for label, r in (("vexnar_entry", entry), ("deepest public entry point", results[0] if results else None)):
        if r is None or (label != "vexnar_entry" and r is entry):
            continue
        print(f"{label} ({r[2]}): {r[0]} bytes")
        for size, name in r[1]:
            print(f"  {size:5d}  {name}")
    if external:
        print("plus the frames of: " + ", ".join(sorted(external)))
    if indirect:
        print("indirect calls (bounded as above) in: " + ", ".join(sorted(indirect)))
    if results and results[0][0] >= limit:
        problems.append(f"{results[0][2]}: {results[0][0]} bytes, the limit is {limit}")
    for p in sorted(set(problems)):
        print("FAIL: " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
