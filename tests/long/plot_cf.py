#!/usr/bin/env python3
"""Plots the skin friction along a flat plate against a reference (Blasius's, or a turbulent
correlation) into a PNG (no plotting or imaging library: lines and marks drawn on an RGB canvas,
written with zlib).
Input: the text file of the flat-plate validation, one line per wall cell:
    x  Cf(wall cells)  Cf(wall shear flux)  Cf(reference)
Drawn: the reference as a black line, the wall cells' skin friction (mu u / y at their centres) as blue
squares, the wall faces' shear flux as red crosses; x from 0 to 1, Cf from 0 to CFMAX.
Usage: plot_cf.py IN.txt OUT.png [CFMAX]"""
import struct
import sys
import zlib

W, H = 720, 480
LEFT, RIGHT, TOP, BOTTOM = 70, 20, 20, 50

# 3 x 5 digits and the few characters the labels need.
FONT = {
    "0": ["111", "101", "101", "101", "111"], "1": ["010", "110", "010", "010", "111"],
    "2": ["111", "001", "111", "100", "111"], "3": ["111", "001", "111", "001", "111"],
    "4": ["101", "101", "111", "001", "001"], "5": ["111", "100", "111", "001", "111"],
    "6": ["111", "100", "111", "101", "111"], "7": ["111", "001", "010", "010", "010"],
    "8": ["111", "101", "111", "101", "111"], "9": ["111", "101", "111", "001", "111"],
    ".": ["000", "000", "000", "000", "010"], "x": ["000", "101", "010", "101", "000"],
    "C": ["111", "100", "100", "100", "111"], "f": ["011", "010", "111", "010", "010"],
}


class Canvas:
    def __init__(self):
        self.px = bytearray(b"\xff" * (W * H * 3))

    def dot(self, x, y, colour):
        if 0 <= x < W and 0 <= y < H:
            k = 3 * (y * W + x)
            self.px[k:k + 3] = bytes(colour)

    def line(self, x0, y0, x1, y1, colour, width=1):
        n = max(abs(x1 - x0), abs(y1 - y0), 1)
        for s in range(n + 1):
            x = round(x0 + (x1 - x0) * s / n)
            y = round(y0 + (y1 - y0) * s / n)
            for a in range(-(width // 2), width - width // 2):
                for b in range(-(width // 2), width - width // 2):
                    self.dot(x + a, y + b, colour)

    def marked_line(self, points, colour):
        """A line of width 2 through the points, each marked by a square 7 pixels wide."""
        for (a, b), (x, y) in zip(points, points[1:]):
            self.line(a, b, x, y, colour, 2)
        for x, y in points:
            for a in range(-3, 4):
                for b in range(-3, 4):
                    self.dot(x + a, y + b, colour)

    def text(self, x, y, s, scale=2):
        for c in s:
            for r, bits in enumerate(FONT.get(c, ["000"] * 5)):
                for q, bit in enumerate(bits):
                    if bit == "1":
                        for a in range(scale):
                            for b in range(scale):
                                self.dot(x + q * scale + a, y + r * scale + b, (0, 0, 0))
            x += 4 * scale

    def png(self, path):
        rows = b"".join(b"\x00" + bytes(self.px[3 * W * y:3 * W * (y + 1)]) for y in range(H))

        def chunk(kind, body):
            return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0))
                    + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    data = [list(map(float, line.split())) for line in open(sys.argv[1]) if line.strip() and not line.startswith("#")]
    cfmax = float(sys.argv[3]) if len(sys.argv) > 3 else 0.01
    c = Canvas()
    px = lambda x: round(LEFT + x * (W - LEFT - RIGHT))
    py = lambda cf: round(H - BOTTOM - min(max(cf, 0.0), cfmax) / cfmax * (H - TOP - BOTTOM))
    # Axes, ticks and labels.
    c.line(px(0), py(0), px(1), py(0), (0, 0, 0))
    c.line(px(0), py(0), px(0), py(cfmax), (0, 0, 0))
    for k in range(6):
        x = k / 5
        c.line(px(x), py(0), px(x), py(0) + 5, (0, 0, 0))
        c.text(px(x) - 8, py(0) + 10, f"{x:.1f}")
        cf = cfmax * k / 5
        c.line(px(0) - 5, py(cf), px(0), py(cf), (0, 0, 0))
        c.text(4, py(cf) - 5, f"{cf:.3f}")
    c.text(px(1) - 10, py(0) + 30, "x")
    c.text(8, 4, "Cf")
    # The reference, then the two estimates, where they lie inside the frame.
    inside = [d for d in data if 0 < d[0] <= 1]
    pts = [(px(d[0]), py(d[3])) for d in inside if d[3] <= cfmax]
    for (a, b), (e, f) in zip(pts, pts[1:]):
        c.line(a, b, e, f, (0, 0, 0), 2)
    for d in inside:
        if d[1] <= cfmax:
            x, y = px(d[0]), py(d[1])
            for a in range(-2, 3):
                for b in range(-2, 3):
                    c.dot(x + a, y + b, (0, 0, 220))
        if d[2] <= cfmax:
            x, y = px(d[0]), py(d[2])
            c.line(x - 3, y - 3, x + 3, y + 3, (220, 0, 0))
            c.line(x - 3, y + 3, x + 3, y - 3, (220, 0, 0))
    c.png(sys.argv[2])


if __name__ == "__main__":
    main()
