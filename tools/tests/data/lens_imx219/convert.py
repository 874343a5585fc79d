#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause
# Turns one measured lens-shading calibration (a 16x12 grid of cells: a
# luminance table and Cr/Cb colour tables) into a workbench table on the 17x13
# mesh: R = luminance x Cr, Gr = Gb = luminance, B = luminance x Cb, each
# resampled bilinearly from the cell centres to the mesh nodes (the outermost
# nodes take the nearest cells' values). Usage: convert.py ALSC_JSON SENSOR CT
import json
import sys

src, sensor, ct = sys.argv[1], sys.argv[2], int(sys.argv[3])
e = json.load(open(src))["sensors"][sensor]["vc4"]
w, h = e["grid"]["width"], e["grid"]["height"]
cr = next(c["table"] for c in e["calibrations_Cr"] if c["ct"] == ct)
cb = next(c["table"] for c in e["calibrations_Cb"] if c["ct"] == ct)
lum = e["luminance_lut"]


def at(t, x, y):  # x, y in cell units, cell centres at i + 0.5
    u = min(max(x - 0.5, 0.0), w - 1.0)
    v = min(max(y - 0.5, 0.0), h - 1.0)
    i, j = min(int(u), w - 2), min(int(v), h - 2)
    fu, fv = u - i, v - j
    q = lambda a, b: t[b * w + a]
    return (1 - fv) * ((1 - fu) * q(i, j) + fu * q(i + 1, j)) + fv * ((1 - fu) * q(i, j + 1) + fu * q(i + 1, j + 1))


rows = []
for plane in ("r", "gr", "gb", "b"):
    rows.append("# " + plane)
    for r in range(13):
        y = r * h / 12
        vals = []
        for c in range(17):
            x = c * w / 16
            g = at(lum, x, y)
            k = at(cr, x, y) if plane == "r" else at(cb, x, y) if plane == "b" else 1.0
            vals.append("%.6g" % (g * k))
        rows.append(",".join(vals))
print("# %s, %d K: measured lens-shading calibration resampled to the 17x13 mesh (see README.md)" % (sensor, ct))
print("\n".join(rows))
