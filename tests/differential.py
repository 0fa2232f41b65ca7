#!/usr/bin/env python3
"""Runs two builds of mirvel_cli over the same random programs and argument
vectors and reports every case where they differ: standard output, standard
error (with the line under the report's Location: normalised, since it names
a line of main.cpp) and exit status.

    tests/differential.py OLD/mirvel_cli NEW/mirvel_cli [--cases 20000] [--seed 1]

A change that must keep behaviour byte for byte runs this against the build
before it. CI runs it at a small count between the debug, sanitized and
release builds of one tree, where a difference is a fault that only one set of
flags shows (undefined behaviour, an uninitialised value). Cases are drawn
from a seed, so a reported case can be replayed.
"""

import argparse
import os
import random
import re
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

LOCATION = re.compile(rb"Location:\n[^\n]*")

# Tokens that reach every class and every error of the language, with their
# edge cases: the range of 16-bit integers, signs, word shapes, colons and
# semicolons inside and outside definitions, and non-ASCII text.
INTS = ["0", "1", "2", "7", "-1", "-7", "12", "345", "32767", "-32768", "32768", "-32769",
        "70000", "007", "-0", "-007", "00000000000000000001", "99999999999999999999"]
BAD_INTS = ["--5", "-x", "5a", "1.5", "0x10", "1-", "12a3", "-32768x", "3276 7"]
BUILTINS = ["dup", "drop", "swap", "over", "+", "-", "*", "/"]
WORDS = ["a", "b", "c", "sq", "foo", "bar", "x", "dupe", "dropx", "overs", "swa", "du",
         "abcdefghijklmnopqrstuvwxyz"]
ODD = ["DUP", "Dup", "dUP", "x1", "my-word", "+5", "++", "*/", ";", ";;", ",", ".", "é", "日本",
       "\x01", "\x7f", "a\x0bb", "1\x0b2", "\u00a0", ":x", "::", "-:", "A", "Z", "[", "\\", "~",
       "\u202e", "a;", "1;"]
NAMES = ["a", "b", "c", "sq", "foo", "dup", "drop", "swap", "over", "+", "-", "*", "/", "x"]
BAD_NAMES = ["1", "Foo", ";", ":", "x1", "-5", "é", "A", "ab-c"]
BLANKS = [" ", " ", " ", "  ", "\t", "\n", "\r", "\f", "\r\n", " \t "]


def token(rng, odd=0.06, defined=()):
    r = rng.random()
    if r < odd:
        return rng.choice(BAD_INTS + ODD)
    if r < 0.40:
        return rng.choice(INTS) if rng.random() < 0.5 else str(rng.randint(-300, 300))
    if r < 0.75:
        return rng.choice(BUILTINS)
    if r < 0.95:
        if defined and rng.random() < 0.9:
            return rng.choice(defined)
        return rng.choice(WORDS[:4] if rng.random() < 0.9 else WORDS)
    return str(rng.randint(-40000, 40000))


def definition(rng, odd, defined):
    """A definition, usually well formed, sometimes broken in one place."""
    r = rng.random()
    name = rng.choice(NAMES) if r > 0.05 else rng.choice(BAD_NAMES)
    body = [token(rng, odd, defined) for _ in range(rng.choice([0, 1, 1, 2, 3, 4, 6, 10]))]
    defined.append(name)
    if rng.random() < 0.04:
        body.insert(rng.randint(0, len(body)), ":")
    if rng.random() < 0.04:
        body.insert(rng.randint(0, len(body)), rng.choice([":x", ";;", "::"]))
    opener = ":" if rng.random() < 0.9 else rng.choice([":foo", ":x", ":1", "::"])
    tokens = [opener, name] + body
    if rng.random() < 0.95:
        tokens.append(";")
    if rng.random() < 0.03:
        tokens = tokens[:rng.randint(1, len(tokens))]  # cut short: the input may end here
    return tokens


def level(i):
    """The name of level i of a doubling chain: letters only."""
    s = ""
    while True:
        s = chr(ord("a") + i % 26) + s
        i //= 26
        if i == 0:
            return "q" + s


def doubling(rng):
    """Definitions that double a body: enough levels pass the body bound."""
    levels = rng.choice([3, 8, 20, 25])
    tokens = [":", level(0), "1", "2", "+", ";"]
    for i in range(1, levels):
        tokens += [":", level(i), level(i - 1), level(i - 1), ";"]
    if levels < 20 and rng.random() < 0.5:
        tokens.append(level(levels - 1))
    return tokens


def program(rng):
    odd = rng.choice([0, 0.01, 0.05, 0.2])
    tokens = [str(rng.randint(-9, 99)) for _ in range(rng.choice([0, 2, 4, 8]))]
    defined = []
    for _ in range(rng.choice([0, 1, 2, 3, 5, 8, 12, 20, 40])):
        r = rng.random()
        if r < 0.25:
            tokens += definition(rng, odd, defined)
        else:
            tokens.append(token(rng, odd, defined))
    if rng.random() < 0.02:
        tokens += doubling(rng)
    return tokens


def arguments(rng, tokens):
    """The tokens as statements: split at random, joined by random blanks,
    with options, help requests and odd bytes mixed in now and then."""
    args, cur = [], []
    for t in tokens:
        cur.append(t)
        if rng.random() < 0.3:
            args.append(cur)
            cur = []
    args.append(cur)
    out = []
    for group in args:
        text = ""
        if rng.random() < 0.3:
            text += rng.choice(BLANKS)
        for i, t in enumerate(group):
            if i:
                text += rng.choice(BLANKS)
            text += t
        if rng.random() < 0.2:
            text += rng.choice(BLANKS)
        out.append(text.encode())
    if rng.random() < 0.9:
        out.insert(0, b"--")
    r = rng.random()
    if r < 0.03:
        out.insert(rng.randint(0, len(out)), rng.choice([b"help", b"--help"]))
    elif r < 0.06:
        out.insert(rng.randint(0, len(out)), rng.choice([b"-x", b"-", b"-help", b"-5 3 +"]))
    elif r < 0.08:
        bad = rng.choice([b"\xff", b"\xc0\x80", b"\xed\xa0\x80", b"\xf4\x90\x80\x80", b"a\x80",
                          b"\xe2\x82", b"ok \xf0\x9f\x98"])
        out.insert(rng.randint(0, len(out)), bad)
    elif r < 0.10:
        out.append(b"")
    elif r < 0.11:
        out = []
    return out


def run(binary, args):
    p = subprocess.run([binary] + args, stdin=subprocess.DEVNULL, capture_output=True,
                       env={"PATH": "/usr/bin:/bin", "LC_ALL": "C"}, timeout=120)
    return p.returncode, p.stdout, LOCATION.sub(b"Location:\n-", p.stderr)


def case(seed, index):
    rng = random.Random(seed * 1_000_003 + index)
    return arguments(rng, program(rng))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("old")
    ap.add_argument("new")
    ap.add_argument("--cases", type=int, default=20000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1))
    opts = ap.parse_args()

    def one(i):
        args = case(opts.seed, i)
        a, b = run(opts.old, args), run(opts.new, args)
        return i, args, a, b

    differ = 0
    statuses = {}
    with ThreadPoolExecutor(opts.jobs) as pool:
        for i, args, a, b in pool.map(one, range(opts.cases)):
            statuses[a[0]] = statuses.get(a[0], 0) + 1
            if a != b:
                differ += 1
                if differ <= 10:
                    print(f"case {i} differs: args {args!r}")
                    for what, x, y in zip(("status", "stdout", "stderr"), a, b):
                        if x != y:
                            print(f"  {what}: old {x!r}\n  {' ' * len(what)}  new {y!r}")
    print(f"{opts.cases} cases, {differ} differ; exit statuses of the old build: "
          + ", ".join(f"{k}: {v}" for k, v in sorted(statuses.items())))
    sys.exit(1 if differ else 0)


if __name__ == "__main__":
    main()
