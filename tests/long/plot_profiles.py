#!/usr/bin/env python3
"""Plots density profiles along a tube into a PNG (the canvas of plot_cf.py: no plotting library).
Input: lines "N x rho" (the run of N cells); the largest N is drawn as a black line, the others as
coloured marks (blue, red, green, in increasing N).
Usage: plot_profiles.py IN.txt OUT.png [XMIN XMAX RHOMIN RHOMAX] (default -5 5 0.5 5)"""
import sys

import plot_cf
from plot_cf import Canvas, H, W, LEFT, RIGHT, TOP, BOTTOM

plot_cf.FONT["-"] = ["000", "000", "111", "000", "000"]
plot_cf.FONT["r"] = ["000", "110", "100", "100", "100"]


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    x0, x1, r0, r1 = (list(map(float, sys.argv[3:7])) if len(sys.argv) >= 7 else [-5.0, 5.0, 0.5, 5.0])
    runs = {}
    for line in open(sys.argv[1]):
        if line.strip():
            n, x, r = line.split()
            runs.setdefault(int(n), []).append((float(x), float(r)))
    c = Canvas()
    px = lambda x: round(LEFT + (x - x0) / (x1 - x0) * (W - LEFT - RIGHT))
    py = lambda r: round(H - BOTTOM - (min(max(r, r0), r1) - r0) / (r1 - r0) * (H - TOP - BOTTOM))
    c.line(px(x0), py(r0), px(x1), py(r0), (0, 0, 0))
    c.line(px(x0), py(r0), px(x0), py(r1), (0, 0, 0))
    for k in range(6):
        x = x0 + (x1 - x0) * k / 5
        c.line(px(x), py(r0), px(x), py(r0) + 5, (0, 0, 0))
        c.text(px(x) - 8, py(r0) + 10, f"{x:g}")
        r = r0 + (r1 - r0) * k / 5
        c.line(px(x0) - 5, py(r), px(x0), py(r), (0, 0, 0))
        c.text(4, py(r) - 5, f"{r:.1f}")
    c.text(px(x1) - 10, py(r0) + 30, "x")
    c.text(8, 4, "r")
    sizes = sorted(runs)
    fine = sorted(runs[sizes[-1]])
    for (a, b), (e, f) in zip(fine, fine[1:]):
        c.line(px(a), py(b), px(e), py(f), (0, 0, 0), 2)
    colours = [(0, 0, 220), (220, 0, 0), (0, 160, 0)]
    for n, colour in zip(sizes[:-1], colours):
        for x, r in runs[n]:
            X, Y = px(x), py(r)
            for a in range(-1, 2):
                for b in range(-1, 2):
                    c.dot(X + a, Y + b, colour)
    c.png(sys.argv[2])


if __name__ == "__main__":
    main()
