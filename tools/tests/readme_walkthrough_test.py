#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause
# The README's tuning walkthrough runs as written, from the top of a
# checkout: its code block, taken from the README itself, runs in a scratch
# folder that holds the checkout's data/ and finds the built program on the
# PATH; what it writes is what the README says of it.
# Usage: readme_walkthrough_test.py README WORKBENCH SCRATCH
import json
import os
import shutil
import subprocess
import sys

readme, workbench, scratch = sys.argv[1], sys.argv[2], sys.argv[3]
MARK = "<!-- tuning walkthrough"

lines = open(readme, encoding="utf-8").read().splitlines()
start = next(i for i, l in enumerate(lines) if l.startswith(MARK))
assert lines[start + 1] == "```sh", "the walkthrough's marker must stand right above its ```sh block"
end = next(i for i in range(start + 2, len(lines)) if lines[i] == "```")
block = "\n".join(lines[start + 2:end]) + "\n"

shutil.rmtree(scratch, ignore_errors=True)
os.makedirs(scratch)
os.symlink(os.path.join(os.path.dirname(os.path.abspath(readme)), "data"), os.path.join(scratch, "data"))
env = dict(os.environ, PATH=os.path.dirname(os.path.abspath(workbench)) + os.pathsep + os.environ["PATH"])
run = subprocess.run(["bash", "-e", "-c", block], cwd=scratch, env=env, capture_output=True, text=True, timeout=240)
if run.returncode != 0:
    sys.exit("the walkthrough failed (%d):\n%s\n%s" % (run.returncode, run.stdout[-3000:], run.stderr[-3000:]))

tune = os.path.join(scratch, "out", "tune")  # examples write under out/ (git-ignored)
cal = json.load(open(os.path.join(tune, "calibration.json")))
assert [e["kelvin"] for e in cal] == [3000, 3850, 6000], cal
assert all(set(e) == {"kelvin", "table"} for e in cal)
sweep = json.load(open(os.path.join(tune, "sweep", "sweep.json")))
# The README quotes this pick as a decided one.
assert sweep["recommended_thres_level"] == 1 and sweep["decided"] is True, (sweep["reason"], sweep.get("margin"))
step = json.load(open(os.path.join(tune, "step", "step.json")))
assert [s["damping_q16"] for s in step["speeds"]] == [65536, 32768, 16384, 8192, 12288], step["speeds"]
for f in ("lens.csv", "lens_3000.csv", "lens_6000.csv", "shading_change.png", "sweep/report.html", "step/report.html"):
    assert os.path.isfile(os.path.join(tune, f)), f
shutil.rmtree(scratch)
print("the README's tuning walkthrough ran as written")
