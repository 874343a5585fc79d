#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Writes small seed inputs for the fuzz targets into <out>/<target>/.

The targets read their inputs through FuzzedDataProvider, which takes
integers from the end of the input and byte strings from the front. The
seeds are therefore not structured records: each is a byte pattern that
steers the targets into a different family of calls (plausible frames,
degenerate ones, awkward floats, long names). libFuzzer takes it from there.
"""
import os
import random
import struct
import sys


def seeds_estimate(rng):
    seeds = []
    # Integer choices come from the tail, so a repeated tail pattern repeats a call.
    for op_byte in range(8):
        for variant in range(6):
            tail = bytes([op_byte, variant * 40, 0, variant, 7, 200, 10, 3]) * 24
            seeds.append(bytes(rng.getrandbits(8) for _ in range(64)) + tail)
    # init (choice 0), plausible statistics (2), smooth tables (3), then entries (4).
    for level in (0, 5, 10, 255):
        body = bytearray()
        for op in (0, 2, 3, 4, 4, 7, 4, 1, 4):
            body += bytes([op, level, 0, 0, 0, 9]) + bytes(rng.getrandbits(8) for _ in range(26))
        seeds.append(bytes(reversed(body)))
    seeds.append(b"")
    seeds.append(b"\xff" * 4096)
    seeds.append(b"\x00" * 4096)
    return seeds


def seeds_instances(rng):
    """Each call is a slot (0..2) and an operation: 0 create, 1 destroy,
    2 statistics, 3 tables, 4/5 estimate, 6 configure, 7 set_damping,
    8 reset_damping, 9 calls on no instance; its arguments follow. A
    generator of its own, so that the other targets' seeds stay as they were."""
    del rng
    rng = random.Random(0x5eed0012)
    seeds = []
    programs = [
        (0, 2, 3, 4, 4, 4, 1),              # create, frames, undamped estimations
        (0, 2, 3, 7, 4, 4, 4, 8, 4, 4),     # damped, reset, damped again
        (0, 2, 3, 7, 4, 6, 4, 4, 6, 4),     # damped across reconfigurations
        (0, 0, 0, 2, 3, 4, 4, 4, 1, 1, 1),  # three instances, one at a time
        (9, 0, 7, 7, 7, 6, 6, 9, 1, 9),     # refusals and calls on no instance
    ]
    for program in programs:
        for variant in range(6):
            body = bytearray()
            for i, op in enumerate(program):
                # slot, operation, then the first arguments: create's kind and
                # placement, a speed choice, a fault choice (> 8: none)
                body += bytes([i % 3 if op == 0 else 0, op, variant % 5, variant, 12, 9, 200])
                body += bytes(rng.getrandbits(8) for _ in range(25))
            seeds.append(bytes(reversed(body)))
    seeds.append(b"")
    seeds.append(b"\xff" * 4096)
    seeds.append(b"\x00" * 4096)
    return seeds


def seeds_fft(rng):
    seeds = []
    for op in range(4):
        for log2n in range(0, 13, 3):
            tail = bytes([op, log2n, log2n // 2, 0, 1]) * 8
            seeds.append(bytes(rng.getrandbits(8) for _ in range(32)) + tail)
    floats = b"".join(struct.pack("<f", v) for v in (0.0, -0.0, 1.0, -1.0, 1e-45, 3.4e38, float("inf"), float("nan")))
    seeds.append(floats * 8)
    return seeds


def seeds_exp(rng):
    seeds = []
    values = (0, 1, -1, 65536, -65536, 1362590, -1362591, 2**31 - 1, -2**31, 2**24 + 1)
    for mode in range(4):
        body = b"".join(struct.pack("<i", v) for v in values) * 52
        seeds.append(body + bytes([mode, rng.getrandbits(8), 1, 2, 3, 4]))
    return seeds


def seeds_dump(rng):
    names = [b"", b"frame", b".", b"..", b"../escape", b"a/b", b"/abs", b"\x01\x7f\xff", b"x" * 250,
             b"y" * 1020, b"name\x00hidden", b"-1", b"%s%n%d"]
    seeds = []
    for i, name in enumerate(names):
        payload = bytes(rng.getrandbits(8) for _ in range(64))
        seeds.append(name + b"\\" + payload + bytes([i, 1, 0, 3, 64, 0]))
    return seeds


def seeds_workbench_formats(rng):
    """First byte: 0 statistics grid, 1 raw table, 2 CSV table, 3 JSON table,
    4 CSV plane, 5 JSON plane."""
    rows = ["1,1.5,-0.0,2,3,4,5,6,7,8,nan,inf,-inf,1e-45,3.4028235e+38,0.1,1"] * 52
    csv = "host_word,0x10\n# R\n" + "\n".join(rows) + "\n"
    plane = "[" + ",".join(["[" + ",".join(["1.25"] * 17) + "]"] * 13) + "]"
    flat = "[" + ",".join(["\"nan\""] + ["-0.0"] * 220) + "]"
    js = '{"host_word": 7, "r": %s, "gr": %s, "gb": %s, "b": %s}' % (plane, flat, plane, plane)
    return [
        b"\x00" + bytes(rng.getrandbits(8) for _ in range(12288)),
        b"\x01" + bytes(rng.getrandbits(8) for _ in range(3540)),
        b"\x02" + csv.encode(),
        b"\x03" + js.encode(),
        b'\x03{"r":[1e400],"gr":1,"gb":1,"b":1}',
        b"\x03" + b"[" * 50 + b"1" + b"]" * 50,
        b"\x02" + b"host_word,1\n" + b"abc," * 17 + b"\n",
        b"\x02" + b"c0,c1,c2\n" + csv.encode(),
        b"\x04" + b"x,y\n" + "\n".join(rows[:13]).encode() + b"\n",
        b"\x05" + plane.encode(),
    ]


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_corpus.py <out-dir>")
    rng = random.Random(0x5eed)  # fixed: the same corpus on every run
    for target, make in (("estimate", seeds_estimate), ("instances", seeds_instances), ("fft", seeds_fft),
                         ("exp_scaling", seeds_exp), ("dump", seeds_dump),
                         ("workbench_formats", seeds_workbench_formats)):
        d = os.path.join(sys.argv[1], target)
        os.makedirs(d, exist_ok=True)
        for i, seed in enumerate(make(rng)):
            with open(os.path.join(d, "seed-%03d" % i), "wb") as f:
                f.write(seed)


if __name__ == "__main__":
    main()
