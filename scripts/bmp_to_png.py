#!/usr/bin/env python3
"""Converts an uncompressed 24- or 32-bit BMP (as the driver's back-buffer grab writes it) to
an RGB PNG, with nothing but the standard library. With --half every 2 x 2 block of pixels
becomes their average (a picture half as wide and high).
    bmp_to_png.py [--half] <in.bmp> <out.png>"""
import struct
import sys
import zlib


def read_bmp(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] != b"BM":
        raise ValueError(f"{path}: not a BMP file")
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height, planes, bits, compression = struct.unpack_from("<iiHHI", data, 18)
    if bits not in (24, 32) or compression not in (0, 3):
        raise ValueError(f"{path}: only uncompressed 24- and 32-bit BMP files are read")
    bottom_up = height > 0
    height = abs(height)
    step = bits // 8
    stride = (width * step + 3) & ~3
    if offset + stride * height > len(data):
        raise ValueError(f"{path}: truncated pixel data")
    rows = []
    for y in range(height):
        source = height - 1 - y if bottom_up else y
        row = data[offset + source * stride: offset + source * stride + width * step]
        rgb = bytearray()
        for x in range(width):
            b, g, r = row[x * step: x * step + 3]
            rgb += bytes((r, g, b))
        rows.append(bytes(rgb))
    return width, height, rows


def halve(width, height, rows):
    """Averages every 2 x 2 block; an odd last row or column is dropped."""
    half_rows = []
    for y in range(0, height - 1, 2):
        top, bottom = rows[y], rows[y + 1]
        out = bytearray()
        for x in range(0, (width // 2) * 6, 6):
            for c in range(3):
                total = top[x + c] + top[x + 3 + c] + bottom[x + c] + bottom[x + 3 + c]
                out.append((total + 2) // 4)
        half_rows.append(bytes(out))
    return width // 2, height // 2, half_rows


def write_png(path, width, height, rows):
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    raw = b"".join(b"\x00" + row for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", header))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def main():
    args = sys.argv[1:]
    half = bool(args) and args[0] == "--half"
    if half:
        args = args[1:]
    if len(args) != 2:
        sys.exit("usage: bmp_to_png.py [--half] <in.bmp> <out.png>")
    width, height, rows = read_bmp(args[0])
    if half:
        width, height, rows = halve(width, height, rows)
    write_png(args[1], width, height, rows)


if __name__ == "__main__":
    main()
