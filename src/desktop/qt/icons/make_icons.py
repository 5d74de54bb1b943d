#!/usr/bin/env python3
"""Draws the tray icon in 16, 32 and 48 pixels: a blue disc with three white
arcs, the sign of a contactless field. Run it here to write tray-N.png."""
import math
import struct
import zlib

BLUE = (33, 105, 180)
WHITE = (255, 255, 255)


def pixel(x, y, size):
    """Colour and coverage of one sample point, in units of the icon."""
    u, v = x / size, y / size
    cx, cy = 0.5, 0.5
    r = math.hypot(u - cx, v - cy)
    if r > 0.47:
        return None
    # Arcs centred at the left edge of the disc, opening to the right.
    ax, ay = 0.28, 0.5
    d = math.hypot(u - ax, v - ay)
    angle = abs(math.atan2(v - ay, u - ax))
    if u >= ax and angle < math.radians(50):
        for radius in (0.12, 0.24, 0.36):
            if abs(d - radius) < 0.045:
                return WHITE
    if d < 0.06:
        return WHITE
    return BLUE


def render(size, samples=4):
    rows = []
    for y in range(size):
        row = bytearray([0])  # filter: none
        for x in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    c = pixel(x + (sx + 0.5) / samples, y + (sy + 0.5) / samples,
                              size)
                    if c is not None:
                        acc[0] += c[0]
                        acc[1] += c[1]
                        acc[2] += c[2]
                        acc[3] += 1
            n = acc[3]
            if n == 0:
                row += bytes(4)
            else:
                row += bytes([acc[0] // n, acc[1] // n, acc[2] // n,
                              255 * n // (samples * samples)])
        rows.append(bytes(row))
    return b"".join(rows)


def png(size, data):
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(data, 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    for size in (16, 32, 48):
        with open(f"tray-{size}.png", "wb") as f:
            f.write(png(size, render(size)))
