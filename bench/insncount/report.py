#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause
"""Instructions per estimation, in total and per function, from two runs of
the insncount plugin: one with K estimations, one with none.

    report.py SYMBOLS COUNTS_K COUNTS_0 K TOP

SYMBOLS is `nm -C -n -S --defined-only` of the statically linked driver;
the COUNTS files hold "<hex address> <count>" lines. A function's figure is
(its count with K - its count with 0) / K; both runs execute the same
instructions outside the K estimations, so the difference is exact.
"""
import bisect
import re
import sys


def functions(path):
    """Sorted (start, end, name) of the code symbols."""
    syms = []
    with open(path) as f:
        for line in f:
            # "address [size] kind name"; nm prints address and size at the
            # same width, and demangled names hold spaces.
            line = line.rstrip("\n")
            width = line.find(" ")
            m = re.match(r"([0-9a-f]{%d}) (?:([0-9a-f]{%d}) )?(\S) (.*)$" % (width, width), line)
            if width <= 0 or not m:
                continue
            addr, size, kind, name = m.groups()
            if kind not in "tTwWi" or name.startswith("$"):
                continue  # data, and ARM's mapping symbols
            start = int(addr, 16) & ~1  # Thumb entry points carry bit 0
            syms.append((start, start + int(size, 16) if size else 0, short(name)))
    syms.sort()
    out = []
    for i, (start, end, name) in enumerate(syms):
        if end <= start:  # no size: up to the next symbol
            end = next((s[0] for s in syms[i + 1:] if s[0] > start), start + 1)
        out.append((start, end, name))
    return out


def short(name):
    """The function's name without its namespaces' noise and parameters;
    the clone suffix stays (a clone is a function of its own)."""
    clone = ""
    i = name.find(" [clone")
    if i >= 0:
        clone, name = name[i:], name[:i]
    name = name.replace("(anonymous namespace)::", "").replace("vexnar::", "")
    depth = 0
    for i, c in enumerate(name):
        if c == "<":
            depth += 1
        elif c == ">":
            depth -= 1
        elif c == "(" and depth == 0 and i > 0:
            name = name[:i]
            break
    return name + clone


def per_function(syms, path):
    starts = [s[0] for s in syms]
    totals = {}
    with open(path) as f:
        for line in f:
            addr, count = line.split()
            a, n = int(addr, 16), int(count)
            i = bisect.bisect_right(starts, a) - 1
            name = syms[i][2] if i >= 0 and a < syms[i][1] else "(no symbol)"
            totals[name] = totals.get(name, 0) + n
    return totals


def main():
    syms_path, with_k, with_0, k, top = sys.argv[1:6]
    k, top = int(k), int(top)
    syms = functions(syms_path)
    a, b = per_function(syms, with_k), per_function(syms, with_0)
    diff = {n: a.get(n, 0) - b.get(n, 0) for n in set(a) | set(b)}
    total = sum(diff.values())
    print(f"instructions per estimation: {total / k:,.0f}  (({sum(a.values()):,} - {sum(b.values()):,}) / {k})")
    for name, n in sorted(diff.items(), key=lambda kv: -kv[1])[:top]:
        print(f"  {n / k:10,.0f}  {name}")


if __name__ == "__main__":
    main()
