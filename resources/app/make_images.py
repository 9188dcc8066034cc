#!/usr/bin/env python3
"""Writes the player's small built-in pictures into this folder.

ID_BALANCE.bmp  the balance slider strip: a track that runs from left (blue)
                to right (red) with a centre mark, 96 x 12.
ID_MENU.bmp     the menu glyphs, 16 x 16 each: check mark, radio dot,
                sub-menu arrow, separator line.
cursor_376.txt  open hand (over something that can be dragged)
cursor_377.txt  closed hand (while dragging)
cursor_380.txt  pointing hand (for desktops without one of their own)

Run it after changing a picture; the outputs are committed.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write_bmp(name, width, height, pixel):
    """24-bit bottom-up BMP; pixel(x, y) gives (r, g, b) with y from the top."""
    row = (width * 3 + 3) & ~3
    data = bytearray()
    for y in range(height - 1, -1, -1):
        line = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)
            line += bytes((b, g, r))
        line += bytes(row - len(line))
        data += line
    header = struct.pack('<2sIHHI', b'BM', 54 + len(data), 0, 0, 54)
    info = struct.pack('<IiiHHIIiiII', 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    with open(os.path.join(HERE, name), 'wb') as f:
        f.write(header + info + data)


def balance(x, y):
    w, h = 96, 12
    if y in (0, h - 1) or x in (0, w - 1):
        return (64, 64, 64)
    if x == w // 2:
        return (255, 255, 255)
    t = x / (w - 1)
    shade = 1.0 - 0.3 * abs(y - h / 2) / (h / 2)
    return (int(255 * t * shade), int(60 * shade), int(255 * (1 - t) * shade))


MENU_GLYPHS = [
    # check mark
    ["................", "................", "................", "...........##...",
     "..........###...", ".........###....", "..##....###.....", "..###..###......",
     "...######.......", "....####........", ".....##.........", "................",
     "................", "................", "................", "................"],
    # radio dot
    ["................", "................", "................", "................",
     "................", "......####......", ".....######.....", ".....######.....",
     ".....######.....", ".....######.....", "......####......", "................",
     "................", "................", "................", "................"],
    # sub-menu arrow
    ["................", "................", "................", "................",
     "......#.........", "......##........", "......###.......", "......####......",
     "......###.......", "......##........", "......#.........", "................",
     "................", "................", "................", "................"],
    # separator
    ["................"] * 7 + ["################"] + ["................"] * 8,
]


def menu(x, y):
    glyph = MENU_GLYPHS[x // 16]
    return (0, 0, 0) if glyph[y][x % 16] == '#' else (255, 0, 255)  # magenta is transparent


CURSORS = {
    376: (7, 7, [
        "......##........", "...##.#o#.##....", "..#oo#.#o#oo#...", "..#oo#.#o#oo#.#.",
        "...#oo##o#oo##o#", "...#oo#oo#oo#oo#", ".##.#ooooooo#oo#", "#oo##ooooooooo#.",
        "#ooo#oooooooooo#", ".#oooooooooooo#.", "..#ooooooooooo#.", "..#oooooooooo#..",
        "...#ooooooooo#..", "....#oooooooo#..", ".....#ooooooo#..", ".....#ooooooo#..",
    ]),
    377: (7, 7, [
        "................", "................", "................", "....##.##.##....",
        "...#oo#oo#oo##..", "...#ooooooooo#o#", "....#ooooooooo#o", "...##oooooooooo#",
        "..#oooooooooooo#", "..#ooooooooooo#.", "..#ooooooooooo#.", "...#oooooooooo#.",
        "....#ooooooooo#.", ".....#oooooooo#.", ".....#oooooooo#.", "................",
    ]),
    380: (5, 0, [
        ".....##.........", "....#oo#........", "....#oo#........", "....#oo#........",
        "....#oo###......", "....#oo#oo###...", "....#oo#oo#oo##.", "###.#oo#oo#oo#o#",
        "#oo##oooooooo#o#", "#ooo#ooooooooooo", ".#oo#ooooooooooo", "..#oooooooooooo#",
        "...#ooooooooooo#", "....#oooooooooo#", ".....#oooooooo#.", ".....##########.",
    ]),
}


def main():
    write_bmp('ID_BALANCE.bmp', 96, 12, balance)
    write_bmp('ID_MENU.bmp', 16 * len(MENU_GLYPHS), 16, menu)
    for ident, (hx, hy, rows) in CURSORS.items():
        assert all(len(r) == len(rows[0]) for r in rows), ident
        with open(os.path.join(HERE, 'cursor_%d.txt' % ident), 'w') as f:
            f.write('hotspot %d %d\n' % (hx, hy))
            f.write('\n'.join(rows) + '\n')


if __name__ == '__main__':
    main()
