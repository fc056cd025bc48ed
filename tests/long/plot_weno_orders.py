#!/usr/bin/env python3
"""Plots the WENO design-order rows of "weno_orders.txt" (lines "name|side|n l2 linf|n l2 linf...",
written by the long WENO order runs): L2 error against h / side = 1 / n on log-log axes, one panel per
spatial order, one line per case, with the slope of the design order for reference; cases whose
name starts with "3-D" in one figure, the others in another. With "linf" after the figures' names,
the L-infinity errors in place of the L2 errors.
Usage: plot_weno_orders.py weno_orders.txt OUT_2D.png OUT_3D.png [l2|linf]"""
import re
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt


def rows(path):
    out = {}
    for line in open(path):
        parts = line.strip().split("|")
        if len(parts) < 4:
            continue
        name = parts[0]
        pts = [tuple(map(float, p.split())) for p in parts[2:]]
        out[name] = [(1.0 / n, l2, linf) for n, l2, linf in pts]  # h over the side; the last run holds
    return out


def plot(cases, title, path, column=1):
    by_order = {}
    for name, pts in cases.items():
        m = re.search(r"order (\d+)$", name)
        if m:
            by_order.setdefault(int(m.group(1)), []).append((name, pts))
    if not by_order:
        return
    orders = sorted(by_order)
    fig, axes = plt.subplots(1, len(orders), figsize=(5.5 * len(orders), 5.5), squeeze=False)
    for ax, order in zip(axes[0], orders):
        for name, pts in sorted(by_order[order]):
            h = [p[0] for p in pts]
            ax.loglog(h, [p[column] for p in pts], "o-", ms=3, lw=1, label=re.sub(r", order \d+$", "", name))
        # The design slope through the smallest finest-mesh error.
        h0 = min(p[0] for _, pts in by_order[order] for p in pts)
        h1 = max(p[0] for _, pts in by_order[order] for p in pts)
        e0 = min(pts[-1][column] for _, pts in by_order[order])
        ax.loglog([h0, h1], [e0, e0 * (h1 / h0) ** order], "k--", lw=1.5, label="slope %d" % order)
        ax.set_title("%s, spatialorder %d" % (title, order))
        ax.set_xlabel("h / side of the domain (1/n)")
        ax.set_ylabel("%s error (Errors.dat)" % ("L2" if column == 1 else "L-infinity"))
        ax.grid(True, which="both", lw=0.3)
        ax.legend(fontsize=6)
    fig.tight_layout()
    fig.savefig(path, dpi=110)


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    cases = rows(sys.argv[1])
    column = 2 if len(sys.argv) > 4 and sys.argv[4] == "linf" else 1
    plot({k: v for k, v in cases.items() if not k.startswith("3-D")}, "WENO 2-D", sys.argv[2], column)
    plot({k: v for k, v in cases.items() if k.startswith("3-D")}, "WENO 3-D", sys.argv[3], column)


if __name__ == "__main__":
    main()
