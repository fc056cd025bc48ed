#!/usr/bin/env python3
"""Plots residual histories ("residual.dat": the step, then the normalised mean-square residual
of every slot) into a PNG, drawn with the canvas of plot_cf.py: log10 of the largest mean-flow
slot of each step against the step, one colour per file (blue, red, green, ...), the steps on a
logarithmic axis so that a run of hundreds and one of thousands of steps both show.
Usage: plot_residuals.py OUT.png HISTORY.dat [HISTORY.dat ...]"""
import math
import sys

from plot_cf import BOTTOM, FONT, LEFT, RIGHT, TOP, Canvas, H, W

FONT.update({"-": ["000", "000", "111", "000", "000"], "e": ["000", "111", "111", "100", "011"],
             "s": ["011", "100", "010", "001", "110"], "t": ["010", "111", "010", "010", "011"],
             "p": ["111", "101", "111", "100", "100"], "r": ["000", "111", "100", "100", "100"]})
COLOURS = [(0, 0, 220), (220, 0, 0), (0, 150, 0), (150, 0, 150)]


def history(path):
    rows = [line.split() for line in open(path) if line.strip()]
    return [(int(r[0]), max(float(v) for v in r[1:])) for r in rows if len(r) > 1]


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    runs = [history(p) for p in sys.argv[2:]]
    last = max(s for run in runs for s, _ in run)
    low = math.floor(min(math.log10(max(v, 1e-300)) for run in runs for _, v in run if v > 0))
    decades = max(1, math.ceil(math.log10(last)))
    c = Canvas()
    px = lambda s: round(LEFT + math.log10(max(s, 1)) / decades * (W - LEFT - RIGHT))
    py = lambda e: round(TOP + min(max(-e, 0), -low) / -low * (H - TOP - BOTTOM))
    c.line(px(1), py(low), px(10 ** decades), py(low), (0, 0, 0))
    c.line(px(1), py(low), px(1), py(0), (0, 0, 0))
    for k in range(decades + 1):
        c.line(px(10 ** k), py(low), px(10 ** k), py(low) + 5, (0, 0, 0))
        c.text(px(10 ** k) - 8, py(low) + 10, f"1e{k}")
    for e in range(0, low - 1, -2):
        c.line(px(1) - 5, py(e), px(1), py(e), (0, 0, 0))
        c.text(8, py(e) - 5, f"1e{e}")
    c.text(px(10 ** decades) - 40, py(low) + 30, "steps")
    for run, colour in zip(runs, COLOURS):
        pts = [(px(s), py(math.log10(v))) for s, v in run if v > 0]
        for (a, b), (x, y) in zip(pts, pts[1:]):
            c.line(a, b, x, y, colour, 2)
    c.png(sys.argv[1])


if __name__ == "__main__":
    main()
