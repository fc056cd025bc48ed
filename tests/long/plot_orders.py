#!/usr/bin/env python3
"""Plots error against step or cell size on log-log axes into a PNG (the canvas of plot_cf.py: no
plotting library), one colour per row (blue, red, green, purple, orange, ...), each point a square,
with a black reference line of slope ORDER a factor 2 below the first row's first point.
Input: lines "label|h e|h e|..." (h the cell or step size, e the error); lines starting with "#"
are skipped. The labels are not drawn: name the rows in the picture's caption, in file order.
Usage: plot_orders.py IN.txt OUT.png [ORDER]"""
import math
import sys

from plot_cf import BOTTOM, FONT, LEFT, RIGHT, TOP, Canvas, H, W

FONT.update({"-": ["000", "000", "111", "000", "000"], "e": ["000", "111", "111", "100", "011"],
             "h": ["100", "100", "111", "101", "101"], "r": ["000", "111", "100", "100", "100"],
             "o": ["000", "111", "101", "101", "111"]})
COLOURS = [(0, 0, 220), (220, 0, 0), (0, 150, 0), (150, 0, 150), (230, 120, 0), (0, 160, 160),
           (120, 120, 120), (120, 60, 0), (220, 0, 220)]


def rows(path):
    out = []
    for line in open(path):
        if not line.strip() or line.startswith("#"):
            continue
        parts = line.strip().split("|")
        pts = [tuple(map(float, p.split())) for p in parts[1:] if p.strip()]
        out.append([(h, e) for h, e in pts if h > 0 and e > 0])
    return [r for r in out if r]


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    runs = rows(sys.argv[1])
    order = float(sys.argv[3]) if len(sys.argv) > 3 else 2.0
    hs = [math.log10(h) for run in runs for h, _ in run]
    es = [math.log10(e) for run in runs for _, e in run]
    h0, h1 = math.floor(min(hs)), math.ceil(max(hs))
    e0, e1 = math.floor(min(es)), math.ceil(max(es))
    h1 = max(h1, h0 + 1)
    e1 = max(e1, e0 + 1)
    c = Canvas()
    px = lambda lh: round(LEFT + (lh - h0) / (h1 - h0) * (W - LEFT - RIGHT))
    py = lambda le: round(H - BOTTOM - (le - e0) / (e1 - e0) * (H - TOP - BOTTOM))
    c.line(px(h0), py(e0), px(h1), py(e0), (0, 0, 0))
    c.line(px(h0), py(e0), px(h0), py(e1), (0, 0, 0))
    for k in range(h0, h1 + 1):
        c.line(px(k), py(e0), px(k), py(e0) + 5, (0, 0, 0))
        c.text(px(k) - 8, py(e0) + 10, f"1e{k}")
    step = max(1, (e1 - e0) // 8)
    for k in range(e0, e1 + 1, step):
        c.line(px(h0) - 5, py(k), px(h0), py(k), (0, 0, 0))
        c.text(4, py(k) - 5, f"1e{k}")
    c.text(px(h1) - 10, py(e0) + 30, "h")
    c.text(8, 4, "error")
    # The reference slope a factor 2 below the first point of the first row, over the row's span.
    first = runs[0]
    lh, le = math.log10(first[0][0]), math.log10(first[0][1] / 2)
    lo = math.log10(min(h for h, _ in first))
    c.line(px(lh), py(le), px(lo), py(le - order * (lh - lo)), (0, 0, 0), 1)
    c.text(px(lo) + 6, py(le - order * (lh - lo)) + 6, f"{order:g}")
    for run, colour in zip(runs, COLOURS * (1 + len(runs) // len(COLOURS))):
        c.marked_line([(px(math.log10(h)), py(math.log10(e))) for h, e in run], colour)
    c.png(sys.argv[2])


if __name__ == "__main__":
    main()
