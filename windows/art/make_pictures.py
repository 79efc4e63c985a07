#!/usr/bin/env python3
"""Turns the character art of pictures.txt into purgatew's resource pictures.

    make_pictures.py pictures.txt OUTDIR

writes OUTDIR/pattern.bmp (8 x 8), OUTDIR/purgatew.ico (32 x 32, one
monochrome and one 16-colour image) and, for each glyph NAME, the button
faces OUTDIR/NAME.bmp (raised) and OUTDIR/NAME_down.bmp (pressed), 50 x 50
in 16 colours. Only the standard library is used.
"""
import struct
import sys

# The 16 standard colours in palette order, with their art letters.
PALETTE = [
    ("k", (0, 0, 0)), ("r", (128, 0, 0)), ("g", (0, 128, 0)), ("y", (128, 128, 0)),
    ("b", (0, 0, 128)), ("m", (128, 0, 128)), ("c", (0, 128, 128)), ("l", (192, 192, 192)),
    ("d", (128, 128, 128)), ("R", (255, 0, 0)), ("G", (0, 255, 0)), ("Y", (255, 255, 0)),
    ("B", (0, 0, 255)), ("M", (255, 0, 255)), ("C", (0, 255, 255)), ("w", (255, 255, 255)),
]
INDEX = {letter: i for i, (letter, _) in enumerate(PALETTE)}
CLEAR = "."
BLACK, SILVER, GREY, WHITE = INDEX["k"], INDEX["l"], INDEX["d"], INDEX["w"]

FACE = 50            # tool-button bitmaps are FACE x FACE pixels
GLYPH_AT = (13, 4)   # where a raised face carries its glyph


class ArtError(Exception):
    pass


def read_art(path):
    """Returns {(kind, name): rows}; kind is pattern, icon or glyph."""
    pictures = {}
    with open(path, encoding="ascii") as f:
        lines = f.read().split("\n")
    i = 0
    while i < len(lines):
        line = lines[i].strip()
        i += 1
        if not line or line.startswith("#"):
            continue
        words = line.split()
        if words[0] in ("pattern", "icon"):
            kind, name, size = words[0], words[0], words[1:]
        elif words[0] == "glyph" and len(words) == 4:
            kind, name, size = "glyph", words[1], words[2:]
        else:
            raise ArtError("line %d: unknown heading %r" % (i, line))
        if len(size) != 2:
            raise ArtError("line %d: width and height expected" % i)
        width, height = int(size[0]), int(size[1])
        rows = []
        while i < len(lines) and lines[i].strip() != "end":
            rows.append(lines[i].rstrip())
            i += 1
        if i == len(lines):
            raise ArtError("%s %s: no end line" % (kind, name))
        i += 1
        if len(rows) != height:
            raise ArtError("%s %s: %d rows, %d expected" % (kind, name, len(rows), height))
        for n, row in enumerate(rows):
            if len(row) != width:
                raise ArtError("%s %s row %d: %d pixels, %d expected" % (kind, name, n, len(row), width))
            for ch in row:
                if ch != CLEAR and ch not in INDEX:
                    raise ArtError("%s %s row %d: unknown colour %r" % (kind, name, n, ch))
        if (kind, name) in pictures:
            raise ArtError("%s %s drawn twice" % (kind, name))
        pictures[(kind, name)] = rows
    return pictures


def padded(row_bytes):
    return row_bytes + b"\0" * (-len(row_bytes) % 4)


def pack_4bit(indices):
    """Bottom-up rows of 4-bit pixels, each row padded to 4 bytes."""
    out = b""
    for row in reversed(indices):
        if len(row) % 2:
            row = row + [0]
        out += padded(bytes((row[x] << 4) | row[x + 1] for x in range(0, len(row), 2)))
    return out


def pack_1bit(bits):
    out = b""
    for row in reversed(bits):
        row = row + [0] * (-len(row) % 8)
        out += padded(bytes(sum(row[x + b] << (7 - b) for b in range(8)) for x in range(0, len(row), 8)))
    return out


def palette_bytes(colours):
    return b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in colours)


def info_header(width, height, bits, image_size, colours):
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, image_size, 0, 0, colours, 0)


def bmp_16(indices):
    width, height = len(indices[0]), len(indices)
    pixels = pack_4bit(indices)
    head = info_header(width, height, 4, len(pixels), 16) + palette_bytes([c for _, c in PALETTE])
    offset = 14 + len(head)
    return struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset) + head + pixels


def to_indices(rows, clear):
    return [[clear if ch == CLEAR else INDEX[ch] for ch in row] for row in rows]


def button_face(glyph, pressed):
    """A raised (or pressed) silver face with the glyph on it."""
    face = [[SILVER] * FACE for _ in range(FACE)]
    last = FACE - 1
    for y in range(FACE):
        for x in range(FACE):
            if pressed:
                if x == 0 or y == 0:
                    face[y][x] = BLACK
                elif x == 1 or y == 1:
                    face[y][x] = GREY
                elif x == last or y == last:
                    face[y][x] = WHITE
            else:
                if x == last or y == last:
                    face[y][x] = BLACK
                elif (x == last - 1 or y == last - 1) and x > 0 and y > 0:
                    face[y][x] = GREY
                elif x == 0 or y == 0:
                    face[y][x] = WHITE
    left, top = GLYPH_AT[0] + pressed, GLYPH_AT[1] + pressed
    for gy, row in enumerate(glyph):
        for gx, ch in enumerate(row):
            if ch != CLEAR:
                face[top + gy][left + gx] = INDEX[ch]
    return face


def luminance(rgb):
    r, g, b = rgb
    return 0.299 * r + 0.587 * g + 0.114 * b


def icon_file(rows):
    """An .ico with a monochrome and a 16-colour image of the same art."""
    size = len(rows)
    mask = [[1 if ch == CLEAR else 0 for ch in row] for row in rows]
    and_bits = pack_1bit(mask)
    colour = pack_4bit(to_indices(rows, BLACK))
    mono = pack_1bit([[0 if ch == CLEAR or luminance(PALETTE[INDEX[ch]][1]) < 128 else 1 for ch in row]
                      for row in rows])
    images = [
        (2, 1, info_header(size, 2 * size, 1, len(mono) + len(and_bits), 2)
         + palette_bytes([(0, 0, 0), (255, 255, 255)]) + mono + and_bits),
        (16, 4, info_header(size, 2 * size, 4, len(colour) + len(and_bits), 16)
         + palette_bytes([c for _, c in PALETTE]) + colour + and_bits),
    ]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for colours, bits, data in images:
        out += struct.pack("<BBBBHHII", size, size, colours, 0, 1, bits, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, _, data in images)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: make_pictures.py pictures.txt OUTDIR\n")
        return 2
    try:
        pictures = read_art(argv[1])
        for kind, w, h in (("pattern", 8, 8), ("icon", 32, 32)):
            rows = pictures.get((kind, kind))
            if rows is None or len(rows) != h or len(rows[0]) != w:
                raise ArtError("a %d x %d %s is needed" % (w, h, kind))
        outputs = {
            "pattern.bmp": bmp_16(to_indices(pictures[("pattern", "pattern")], SILVER)),
            "purgatew.ico": icon_file(pictures[("icon", "icon")]),
        }
        for (kind, name), rows in sorted(pictures.items()):
            if kind != "glyph":
                continue
            if len(rows) + GLYPH_AT[1] + 2 > FACE or len(rows[0]) + GLYPH_AT[0] + 2 > FACE:
                raise ArtError("glyph %s does not fit a %d x %d face" % (name, FACE, FACE))
            outputs[name + ".bmp"] = bmp_16(button_face(rows, 0))
            outputs[name + "_down.bmp"] = bmp_16(button_face(rows, 1))
    except (ArtError, ValueError, OSError) as e:
        sys.stderr.write("make_pictures.py: %s\n" % e)
        return 1
    for name, data in outputs.items():
        with open("%s/%s" % (argv[2], name), "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
