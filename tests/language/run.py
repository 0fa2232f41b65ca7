#!/usr/bin/env python3
"""Runs the language's cases: each .fs file under the directories given is a
program that mirvel runs as a program file, with what it must print in a
comment (README.md in this directory gives the format).

    tests/language/run.py MIRVEL DIR...

Every case is run, every failure named; the status is 1 when any case
fails, when a file holds no expectation or more than one, or when a
directory holds no case.
"""

import os
import subprocess
import sys

EXPECT = "\\ expect: "
EXPECT_ERROR = "\\ expect-error: "


def expectations(path):
    """The (kind, text) of every expectation line of the file."""
    found = []
    with open(path, "rb") as f:
        for line in f.read().decode("utf-8", "replace").split("\n"):
            line = line.removesuffix("\r")
            for kind in (EXPECT, EXPECT_ERROR):
                if line.startswith(kind):
                    found.append((kind, line[len(kind):]))
    return found


def check(mirvel, path):
    """None when the case holds, else what went wrong."""
    found = expectations(path)
    if len(found) != 1:
        return f"  {len(found)} expectation lines, where a case has one"
    kind, text = found[0]
    directory, name = os.path.split(path)
    p = subprocess.run([mirvel, "--color=never", "--", name], cwd=directory or ".",
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
                       env={"PATH": "/usr/bin:/bin"})
    out = p.stdout.decode("utf-8", "backslashreplace")
    err = p.stderr.decode("utf-8", "backslashreplace")
    if kind == EXPECT:
        want = (0, text + "\n", "")
        got = (p.returncode, out, err)
    else:
        first = err.split("\n", 1)[0]
        prefix = name + ":"
        got = (p.returncode, out, first.removeprefix(prefix) if first.startswith(prefix)
               else first)
        want = (1, "", text)
    if got == want:
        return None
    lines = []
    for what, w, g in zip(("status", "stdout", "stderr"), want, got):
        if w != g:
            lines.append(f"  {what}: expected {w!r}, got {g!r}")
    return "\n".join(lines)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    mirvel, directories = sys.argv[1], sys.argv[2:]
    failed = 0
    total = 0
    for directory in directories:
        cases = sorted(os.path.join(root, f) for root, _, files in os.walk(directory)
                       for f in files if f.endswith(".fs"))
        if not cases:
            print(f"{directory}: no cases")
            failed += 1
        for path in cases:
            total += 1
            problem = check(mirvel, path)
            if problem:
                failed += 1
                print(f"FAIL {path}\n{problem}")
    print(f"{total} cases, {failed} failed")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
