#!/usr/bin/env python3
"""Compares the files of two bench_residual_dump folders (before and after a change that may
alter the summation order): per case the largest difference relative to the file's largest
magnitude, and the largest pointwise relative difference over the values above 1e-6 of it.

    compare_dumps.py <folder before> <folder after>
"""
import array
import os
import sys


def load(path):
    a = array.array("d")
    with open(path, "rb") as f:
        a.frombytes(f.read())
    return a


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    before, after = sys.argv[1], sys.argv[2]
    worst = 0.0
    for name in sorted(os.listdir(before)):
        if not name.endswith(".bin"):
            continue
        a = load(os.path.join(before, name))
        other = os.path.join(after, name)
        if not os.path.exists(other):
            print(f"{name:32s} missing after")
            continue
        b = load(other)
        if len(a) != len(b):
            print(f"{name:32s} sizes differ: {len(a)} and {len(b)}")
            continue
        pairs = [(x, y) for x, y in zip(a, b) if x == x and y == y]
        scale = max((abs(x) for x, _ in pairs), default=0.0) or 1.0
        normwise = max((abs(x - y) for x, y in pairs), default=0.0) / scale
        pointwise = max((abs(x - y) / abs(x) for x, y in pairs if abs(x) > 1e-6 * scale), default=0.0)
        worst = max(worst, pointwise)
        same = "identical" if a.tobytes() == b.tobytes() else ""
        nans = sum(1 for x in a if x != x)
        if nans:
            same += f" ({nans} NaN before)"
        print(f"{name:32s} {len(a):8d} values  max diff / max |value| {normwise:.2e}  pointwise {pointwise:.2e} {same}")
    print(f"largest pointwise relative difference {worst:.2e}")


if __name__ == "__main__":
    main()
