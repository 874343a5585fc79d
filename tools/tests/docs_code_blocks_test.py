# SPDX-License-Identifier: BSD-2-Clause
"""Runs the shell and Python code blocks of the README and the docs as written, in document
order, so that every example a reader copies works on what the checkout ships.

Usage: docs_code_blocks_test.py SOURCE_DIR BUILD_DIR SCRATCH_DIR

The blocks run in SCRATCH_DIR, made to look like the checkout after the build: `tools`,
`data`, `python` and `scripts` link to the sources, `build` to the build, and `vexnar-workbench`
is on the PATH as the README puts it there. The files are run in the order listed below (later
docs use the demo's frames the README's first example makes), each file's blocks in its order;
every block is a fresh `bash -e` (or `/usr/bin/python3`) in the same folder. Every example writes
under `out/` (git-ignored): a file left anywhere else in the folder fails the test.

A block that builds, installs or runs the project's own checks (the set-up commands, CI's
scripts, a cross build) is marked in the Markdown by the comment line
`<!-- docs-test: not run, <reason> -->` right above it: running it here would build the
project inside its own test. Every other sh/python block runs; a marker with no reason, or one
not followed by a block, is an error, so the markers cannot silently drift."""

import os
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

DOCS = ["README.md", "docs/workbench.md", "python/README.md", "docs/quality.md", "docs/architecture.md",
        "docs/packaging.md", "docs/performance.md", "docs/testing.md"]
LINKED = ["tools", "data", "python", "scripts", "bench", "include"]
RUN_LANGUAGES = {"sh", "bash", "python"}
FENCE = re.compile(r"^```(\S*)\s*$")
MARKER = re.compile(r"^<!-- docs-test: not run(?:, (?P<reason>.+?))? -->\s*$")


def blocks(path: Path):
    """(line, language, text, skip reason or None) of every fenced block of a Markdown file."""
    lines = path.read_text(encoding="utf-8").splitlines()
    out, i, reason, marker_line = [], 0, None, None
    while i < len(lines):
        m = MARKER.match(lines[i])
        if m:
            if not m.group("reason"):
                raise SystemExit(f"{path}:{i + 1}: a docs-test marker must say why the block is not run")
            reason, marker_line = m.group("reason"), i + 1
            i += 1
            continue
        f = FENCE.match(lines[i])
        if f:
            start = i
            i += 1
            body = []
            while i < len(lines) and not lines[i].startswith("```"):
                body.append(lines[i])
                i += 1
            if marker_line is not None and marker_line != start:
                raise SystemExit(f"{path}:{marker_line}: a docs-test marker must be the line right above a block")
            out.append((start + 1, f.group(1), "\n".join(body) + "\n", reason))
            reason, marker_line = None, None
        elif marker_line is not None and lines[i].strip():
            raise SystemExit(f"{path}:{marker_line}: a docs-test marker must be the line right above a block")
        i += 1
    return out


def scratch_checkout(source: Path, build: Path, scratch: Path) -> None:
    """A fresh folder that looks like the checkout after the build (nothing left of a last run)."""
    shutil.rmtree(scratch, ignore_errors=True)
    scratch.mkdir(parents=True)
    for name in LINKED + ["build"]:
        (scratch / name).symlink_to(build if name == "build" else source / name)


def main() -> int:
    source, build, scratch = (Path(a).resolve() for a in sys.argv[1:4])
    scratch_checkout(source, build, scratch)
    env = dict(os.environ)
    env["PATH"] = f"{build / 'tools'}:{env.get('PATH', '')}"
    env["PYTHONPATH"] = str(source / "python")
    env["VEXNAR_BUILD_DIR"] = str(build)
    env["MPLBACKEND"] = "Agg"
    failures, ran = [], 0
    for doc in DOCS:
        for line, lang, text, reason in blocks(source / doc):
            if lang not in RUN_LANGUAGES:
                continue
            where = f"{doc}:{line}"
            if reason is not None:
                print(f"{where}: not run ({reason})")
                continue
            command = ["/usr/bin/python3", "-c", text] if lang == "python" else ["bash", "-e", "-o", "pipefail", "-c", text]
            began = time.monotonic()
            r = subprocess.run(command, cwd=scratch, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True)
            ran += 1
            print(f"{where}: {'ok' if r.returncode == 0 else f'FAILED (exit {r.returncode})'} "
                  f"in {time.monotonic() - began:.1f} s")
            if r.returncode != 0:
                failures.append(where)
                print(text + "--- stdout\n" + r.stdout[-3000:] + "--- stderr\n" + r.stderr[-3000:])
    # The examples write under out/ (git-ignored): nothing lands in the checkout's root.
    strays = sorted(p.name for p in scratch.iterdir() if p.name not in LINKED + ["build", "out"])
    if strays:
        failures.append("files written outside out/: " + ", ".join(strays))
    print(f"{ran} blocks run, {len(failures)} failed" + (": " + ", ".join(failures) if failures else ""))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
