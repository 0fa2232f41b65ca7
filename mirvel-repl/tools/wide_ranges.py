"""Prints the table of wide characters in mirvel-repl/src/width.cpp.

    python3 mirvel-repl/tools/wide_ranges.py

Wide: an assigned character whose East Asian Width is W or F in the Unicode
data of this Python, and every code point of the blocks kept for CJK
ideographs, which are wide even while unassigned.
"""

import unicodedata

IDEOGRAPH_BLOCKS = [(0x3400, 0x4DBF), (0x4E00, 0x9FFF), (0xF900, 0xFAFF),
                    (0x20000, 0x2FFFD), (0x30000, 0x3FFFD)]


def wide(c):
    if any(first <= c <= last for first, last in IDEOGRAPH_BLOCKS):
        return True
    ch = chr(c)
    return unicodedata.category(ch) != "Cn" and unicodedata.east_asian_width(ch) in "WF"


def main():
    ranges = []
    for c in range(0x110000):
        if not wide(c):
            continue
        if ranges and ranges[-1][1] == c - 1:
            ranges[-1][1] = c
        else:
            ranges.append([c, c])
    print(f"// Unicode {unicodedata.unidata_version}, {len(ranges)} ranges.")
    for first, last in ranges:
        print(f"    {{0x{first:X}, 0x{last:X}}},")


if __name__ == "__main__":
    main()
