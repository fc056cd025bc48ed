#!/usr/bin/env python3
"""Plots the WENO design-order rows of "weno_orders.txt" (lines "name|side|n l2 linf|n l2 linf...",
written by the long WENO order runs) into PNGs drawn with the canvas of plot_cf.py (no plotting
library): the L2 error against h / side = 1 / n on log-log axes (ticks at the meshes' 1 / n), one panel per spatial order side
by side, one colour per case in file order (blue, red, green, purple, orange, ...), each point a
square, and a dashed black line of the slope of the design order a factor 2 below the case of the
panel's smallest finest-mesh error. Cases whose name starts with "3-D" go to one picture, the others to
another; a row of a case written again replaces the earlier one (the last run holds). With "linf"
after the pictures' names, the L-infinity errors in place of the L2 errors. A picture without
rows is not written.
Usage: plot_weno_orders.py weno_orders.txt OUT_2D.png OUT_3D.png [l2|linf]"""
import math
import re
import sys

import plot_cf
from plot_cf import FONT

FONT.update({"-": ["000", "000", "111", "000", "000"], "e": ["000", "111", "111", "100", "011"],
             "h": ["100", "100", "111", "101", "101"], "r": ["000", "111", "100", "100", "100"],
             "o": ["000", "111", "101", "101", "111"], "d": ["001", "001", "111", "101", "111"],
             "/": ["001", "001", "010", "100", "100"], "n": ["000", "110", "101", "101", "101"],
             "L": ["100", "100", "100", "100", "111"], "i": ["010", "000", "010", "010", "010"],
             "s": ["011", "100", "010", "001", "110"]})
COLOURS = [(0, 0, 220), (220, 0, 0), (0, 150, 0), (150, 0, 150), (230, 120, 0), (0, 160, 160),
           (120, 120, 120), (120, 60, 0), (220, 0, 220), (100, 100, 255), (255, 90, 90), (90, 200, 90)]
PANEL, HEIGHT = 480, 480
LEFT, RIGHT, TOP, BOTTOM = 70, 20, 40, 50


class Canvas(plot_cf.Canvas):
    """The canvas of plot_cf.py, as wide as the panels need."""

    def __init__(self, width):
        self.w = width
        self.px = bytearray(b"\xff" * (width * HEIGHT * 3))

    def dot(self, x, y, colour):
        if 0 <= x < self.w and 0 <= y < HEIGHT:
            k = 3 * (y * self.w + x)
            self.px[k:k + 3] = bytes(colour)

    def dashed(self, x0, y0, x1, y1, colour, width=2, dash=8):
        n = max(abs(x1 - x0), abs(y1 - y0), 1)
        for s in range(0, n, 2 * dash):
            e = min(n, s + dash)
            self.line(round(x0 + (x1 - x0) * s / n), round(y0 + (y1 - y0) * s / n),
                      round(x0 + (x1 - x0) * e / n), round(y0 + (y1 - y0) * e / n), colour, width)

    def png(self, path):
        # plot_cf's writer reads its module's size.
        saved = plot_cf.W, plot_cf.H
        plot_cf.W, plot_cf.H = self.w, HEIGHT
        try:
            plot_cf.Canvas.png(self, path)
        finally:
            plot_cf.W, plot_cf.H = saved


def rows(path):
    out = {}
    for line in open(path):
        parts = line.strip().split("|")
        if len(parts) < 4:
            continue
        pts = [tuple(map(float, p.split())) for p in parts[2:] if p.strip()]
        out[parts[0]] = [(1.0 / n, l2, linf) for n, l2, linf in pts if n > 0]
    return out


def plot(cases, path, column):
    by_order = {}
    for name, pts in cases.items():
        m = re.search(r"order (\d+)$", name)
        pts = [p for p in pts if p[column] > 0 and math.isfinite(p[column])]
        if m and pts:
            by_order.setdefault(int(m.group(1)), []).append(pts)
    if not by_order:
        return False
    orders = sorted(by_order)
    everything = [p for order in orders for pts in by_order[order] for p in pts]
    # h spans a few octaves: the axis holds them with a margin, its ticks at the meshes' h = 1 / n.
    ticks = sorted({p[0] for p in everything})
    lo, hi = math.log10(ticks[0]), math.log10(ticks[-1])
    margin = max(0.1 * (hi - lo), 0.15)
    h0, h1 = lo - margin, hi + margin
    e0 = math.floor(math.log10(min(p[column] for p in everything) / 2))  # room for the slope line
    e1 = max(math.ceil(math.log10(max(p[column] for p in everything))), e0 + 1)
    c = Canvas(PANEL * len(orders))
    for k, order in enumerate(orders):
        left = k * PANEL + LEFT
        px = lambda lh: round(left + (lh - h0) / (h1 - h0) * (PANEL - LEFT - RIGHT))
        py = lambda le: round(HEIGHT - BOTTOM - (le - e0) / (e1 - e0) * (HEIGHT - TOP - BOTTOM))
        black = (0, 0, 0)
        c.line(px(h0), py(e0), px(h1), py(e0), black)
        c.line(px(h0), py(e0), px(h0), py(e1), black)
        for h in ticks:
            label = f"1/{round(1 / h)}"
            c.line(px(math.log10(h)), py(e0), px(math.log10(h)), py(e0) + 5, black)
            c.text(px(math.log10(h)) - 4 * len(label), py(e0) + 10, label)
        step = max(1, (e1 - e0) // 8)
        for d in range(e0, e1 + 1, step):
            c.line(px(h0) - 5, py(d), px(h0), py(d), black)
            c.text(k * PANEL + 4, py(d) - 5, f"1e{d}")
        c.text(px(h1) - 40, py(e0) + 30, "h/side")
        c.text(k * PANEL + 8, 8, ("L2" if column == 1 else "Linf") + " error", 2)
        c.text(left + 150, 8, f"order {order}", 3)
        # The design slope a factor 2 below the row of the smallest finest-mesh error, over that
        # row's span of h.
        low = min(by_order[order], key=lambda pts: pts[-1][column])
        lh, lo = math.log10(low[0][0]), math.log10(low[-1][0])
        le = math.log10(low[-1][column] / 2)
        c.dashed(px(lh), py(le + order * (lh - lo)), px(lo), py(le), black)
        for pts, colour in zip(by_order[order], COLOURS * (1 + len(by_order[order]) // len(COLOURS))):
            c.marked_line([(px(math.log10(p[0])), py(math.log10(p[column]))) for p in pts], colour)
    c.png(path)
    return True


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    cases = rows(sys.argv[1])
    column = 2 if len(sys.argv) > 4 and sys.argv[4] == "linf" else 1
    # Inside a panel the cases keep their file order (that of the test's table).
    plot({k: v for k, v in cases.items() if not k.startswith("3-D")}, sys.argv[2], column)
    plot({k: v for k, v in cases.items() if k.startswith("3-D")}, sys.argv[3], column)


if __name__ == "__main__":
    main()
