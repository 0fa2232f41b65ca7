"""Prints the two tables of character widths in mirvel-repl/src/width.cpp.

    python3 mirvel-repl/tools/width_ranges.py

Wide: an assigned character whose East Asian Width is W or F in the Unicode
data of this Python, and every code point of the blocks kept for CJK
ideographs, which are wide even while unassigned.

Zero width, as terminals draw them (and as the C library's wcwidth counts
them): nonspacing and enclosing marks (general categories Mn and Me), format
characters (Cf: zero width space, joiners, the byte-order mark, tag
characters) but the soft hyphen, which terminals draw as a hyphen, and the
Hangul vowels and final consonants that join a leading consonant into one
syllable.

Format: the format characters (Cf), soft hyphen included, which messages
show escaped since most are invisible.
"""

import unicodedata

IDEOGRAPH_BLOCKS = [(0x3400, 0x4DBF), (0x4E00, 0x9FFF), (0xF900, 0xFAFF),
                    (0x20000, 0x2FFFD), (0x30000, 0x3FFFD)]
JOINING_JAMO = [(0x1160, 0x11FF), (0xD7B0, 0xD7FF)]
SOFT_HYPHEN = 0xAD


def wide(c):
    if any(first <= c <= last for first, last in IDEOGRAPH_BLOCKS):
        return True
    ch = chr(c)
    return unicodedata.category(ch) != "Cn" and unicodedata.east_asian_width(ch) in "WF"


def zero(c):
    if any(first <= c <= last for first, last in JOINING_JAMO):
        return True
    return c != SOFT_HYPHEN and unicodedata.category(chr(c)) in ("Mn", "Me", "Cf")


def format_character(c):
    return unicodedata.category(chr(c)) == "Cf"


def ranges_of(test):
    ranges = []
    for c in range(0x110000):
        if not test(c):
            continue
        if ranges and ranges[-1][1] == c - 1:
            ranges[-1][1] = c
        else:
            ranges.append([c, c])
    return ranges


def table(name, what, ranges):
    print(f"// {what}: {len(ranges)} ranges.")
    print(f"constexpr Range {name}[] = {{")
    for first, last in ranges:
        print(f"    {{0x{first:X}, 0x{last:X}}},")
    print("};")


def main():
    print(f"// Made by mirvel-repl/tools/width_ranges.py from Unicode {unicodedata.unidata_version}.")
    table("wide_ranges", "Two columns", ranges_of(wide))
    table("zero_ranges", "No column", ranges_of(zero))
    table("format_ranges", "Format characters", ranges_of(format_character))


if __name__ == "__main__":
    main()
