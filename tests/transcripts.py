#!/usr/bin/env python3
"""Runs the shell transcripts of Markdown files and checks that the programs
print what the text shows, so that no example goes stale.

    tests/transcripts.py [--static] BUILD_DIR SOURCE_DIR FILE.md...

A transcript is a fenced code block whose first line starts with "$ ". Each
"$ " line is a command, run by bash in a scratch directory of the
transcript's own, with the build's programs first on PATH and no other
setting; the lines after it, up to the next command, are what it prints on
standard output and standard error together. Before the comparison the
reports' colour sequences are taken out of the output and the source tree's
path reads /home/you/mirvel. In the text:

- a line "..." stands for any lines, none included;
- "$ cat FILE" of a file that does not exist yet makes it from the lines
  shown, so that a transcript can show a file and then run it;
- "./build/dev/" in a command names the build under test.

A line "<!-- transcript: not run (REASON) -->" right before a block leaves
it out (a session at a terminal, say, which the pseudo-terminal tests show);
"<!-- transcript: dynamic build -->" marks one that shows a dynamically
linked build's frames, left out with --static.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

COLOUR = re.compile(rb"\x1b\[[0-9;]*m")
MARKER = re.compile(r"<!-- transcript: (.*) -->")


def transcripts(path):
    """(line number, marker or None, block lines) of each transcript."""
    found = []
    lines = open(path, encoding="utf-8").read().split("\n")
    i = 0
    while i < len(lines):
        if lines[i].startswith("```"):
            start = i
            i += 1
            block = []
            while i < len(lines) and not lines[i].startswith("```"):
                block.append(lines[i])
                i += 1
            if block and block[0].startswith("$ "):
                above = lines[start - 1] if start > 0 else ""
                m = MARKER.fullmatch(above)
                found.append((start + 1, m.group(1) if m else None, block))
        i += 1
    return found


def matches(expected, actual):
    """Whether the lines match, "..." standing for any lines."""
    if not expected:
        return not actual
    if expected[0] == "...":
        return any(matches(expected[1:], actual[k:]) for k in range(len(actual) + 1))
    return bool(actual) and expected[0] == actual[0] and matches(expected[1:], actual[1:])


def run_transcript(block, build_dir, source_dir):
    """None when every command printed what the block shows, else what differs."""
    work = tempfile.mkdtemp(prefix="mirvel_transcript_")
    try:
        steps = []
        for line in block:
            if line.startswith("$ "):
                steps.append((line[2:], []))
            else:
                steps[-1][1].append(line)
        env = {"PATH": build_dir + ":/usr/bin:/bin", "HOME": work}
        for command, expected in steps:
            cat = re.fullmatch(r"cat (\S+)", command)
            if cat and not os.path.exists(os.path.join(work, cat.group(1))):
                with open(os.path.join(work, cat.group(1)), "w", encoding="utf-8") as f:
                    f.write("".join(line + "\n" for line in expected))
                continue
            shown = command.replace("./build/dev/", build_dir + "/")
            p = subprocess.run(["bash", "-c", shown + " 2>&1"], cwd=work, env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, timeout=120)
            out = COLOUR.sub(b"", p.stdout).decode("utf-8", "backslashreplace")
            out = out.replace(source_dir, "/home/you/mirvel")
            actual = out.split("\n")
            if actual and actual[-1] == "":
                actual.pop()
            if not matches(expected, actual):
                return f"$ {command}\n  expected:\n" + "".join(
                    f"    {line}\n" for line in expected) + "  printed:\n" + "".join(
                    f"    {line}\n" for line in actual)
        return None
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    args = sys.argv[1:]
    static = "--static" in args
    args = [a for a in args if a != "--static"]
    if len(args) < 3:
        sys.exit(__doc__)
    build_dir, source_dir, files = os.path.abspath(args[0]), args[1].rstrip("/"), args[2:]
    failed = run = 0
    for path in files:
        found = transcripts(path)
        if not found:
            print(f"{path}: no transcripts")
            failed += 1
        for line, marker, block in found:
            if marker is not None and marker.startswith("not run ("):
                continue
            if marker == "dynamic build" and static:
                print(f"{path}:{line}: left out: a dynamic build's frames")
                continue
            if marker is not None and marker != "dynamic build":
                print(f"{path}:{line}: unknown marker: {marker}")
                failed += 1
                continue
            run += 1
            problem = run_transcript(block, build_dir, source_dir)
            if problem:
                failed += 1
                print(f"FAIL {path}:{line}\n{problem}")
    print(f"{run} transcripts run, {failed} failed")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
