#!/usr/bin/env python3
"""Benchmarks of mirvel_cli against the cost of starting a process.

Generates each workload, checks that mirvel_cli prints the expected final
stack, then times it with hyperfine (interleaved with its baseline, several
runs, medians) and measures its peak memory. The baseline is a statically
linked C program that does nothing, started with the same arguments through
the same launcher: what the kernel alone costs for that argument vector.

    bench/run.py [--cli build/release/mirvel_cli] [--scale 1.0] [--runs 10]
    bench/run.py --instructions     # callgrind's instruction counts instead

Needs hyperfine and gcc (apt-get install hyperfine gcc), valgrind for
--instructions; /usr/bin/time gives the peak memory when present.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def names(count, prefix):
    """Distinct lowercase names that no built-in has."""
    out = []
    for i in range(count):
        s, n = "", i
        while True:
            s = chr(ord("a") + n % 26) + s
            n //= 26
            if n == 0:
                break
        out.append(prefix + s)
    return out


def chunks(tokens, limit=120_000):
    """Statements of whole tokens, each under the 128 KiB argument limit."""
    args, cur, size = [], [], 0
    for t in tokens:
        if size + len(t) + 1 > limit and cur:
            args.append(" ".join(cur))
            cur, size = [], 0
        cur.append(t)
        size += len(t) + 1
    if cur:
        args.append(" ".join(cur))
    return args


def stack_line(values):
    return "Stack: [" + ", ".join(str(v) for v in values) + "]"


def workloads(scale):
    def n(x):
        return max(1, int(x * scale))

    w = {}
    w["startup"] = (["1 2 +"], stack_line([3]), 3)

    # Groups of ten tokens that leave the stack as they found it.
    groups = n(50_000)
    tokens = []
    for _ in range(groups):
        tokens += ["12", "345", "+", "67", "*", "dup", "-", "1", "drop", "drop"]
    w["parse"] = (chunks(tokens), stack_line([]), len(tokens))

    count = n(100_000) // 2 * 2
    w["many-args"] = (["--"] + ["7", "drop"] * (count // 2), stack_line([]), count)

    # Fan-out 4 over eight levels: 4^8 copies of a 13-element body.
    defs = [": a over over + drop dup 3 * drop swap 1 - 1 + ;"]
    letters = "abcdefghi"
    for i in range(1, 9):
        p = letters[i - 1]
        defs.append(f": {letters[i]} {p} {p} {p} {p} ;")
    calls = n(150)
    w["exec"] = (defs + ["1 2"] + ["i"] * calls, stack_line([1, 2]), 13 * 4**8 * calls)

    count = n(10_000)
    body = " ".join(["1 2 + drop"] * 250)
    tokens = [f": base {body} ;"] + [f": {m} base ;" for m in names(count, "w")]
    w["definitions"] = (chunks(tokens), stack_line([]), 1000 * (count + 1))

    # 4M values pushed through definitions, then dropped again.
    pushes = n(4_000_000) // 4096 * 4096 or 4096
    prog = [": pa 1 2 3 4 5 6 7 8 ; : pb pa pa pa pa pa pa pa pa ;",
            ": pc pb pb pb pb pb pb pb pb ; : pd pc pc pc pc pc pc pc pc ;",
            ": da drop drop drop drop drop drop drop drop ; : db da da da da da da da da ;",
            ": dc db db db db db db db db ; : dd dc dc dc dc dc dc dc dc ;"]
    prog += ["pd"] * (pushes // 4096) + ["dd"] * (pushes // 4096)
    w["deep"] = (prog, stack_line([]), 2 * pushes)

    values = n(1_000_000) // 4096 * 4096 or 4096
    prog = prog[:2] + ["pd"] * (values // 4096)
    w["print"] = (prog, stack_line([1, 2, 3, 4, 5, 6, 7, 8] * (values // 8)), values)
    return w


def build(tmp):
    progs = {}
    for name in ("launch", "noop"):
        out = os.path.join(tmp, name)
        subprocess.run(["gcc", "-O2", "-static", os.path.join(HERE, name + ".c"), "-o", out],
                       check=True)
        progs[name] = out
    return progs


def peak_kib(cmd):
    if not os.path.exists("/usr/bin/time"):
        return None
    r = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True)
    return int(r.stderr.strip().splitlines()[-1])


def instructions(progs, cli, args_file, tmp):
    """Instructions mirvel_cli executes, as callgrind counts them."""
    out = os.path.join(tmp, "callgrind.%p")
    subprocess.run(["valgrind", "--tool=callgrind", "--trace-children=yes",
                    f"--callgrind-out-file={out}", progs["launch"], cli, args_file],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    counts = []
    for f in os.listdir(tmp):
        if f.startswith("callgrind."):
            path = os.path.join(tmp, f)
            with open(path) as data:
                for line in data:
                    if line.startswith("summary:") or line.startswith("totals:"):
                        counts.append(int(line.split()[1]))
                        break
            os.remove(path)
    return max(counts)  # the launcher's own count is tiny


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--cli", default=os.path.join(HERE, "..", "build", "release", "mirvel_cli"))
    ap.add_argument("--scale", type=float, default=1.0)
    ap.add_argument("--runs", type=int, default=10)
    ap.add_argument("--only", nargs="*")
    ap.add_argument("--instructions", action="store_true")
    opts = ap.parse_args()

    for tool in ("valgrind", "gcc") if opts.instructions else ("hyperfine", "gcc"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is missing: apt-get install {tool}")
    cli = os.path.abspath(opts.cli)
    if not os.access(cli, os.X_OK):
        sys.exit(f"{cli} is not built: cmake --workflow --preset release")

    with tempfile.TemporaryDirectory() as tmp:
        progs = build(tmp)
        rows = []
        for name, (args, expected, elements) in workloads(opts.scale).items():
            if opts.only and name not in opts.only:
                continue
            args_file = os.path.join(tmp, name + ".args")
            with open(args_file, "wb") as f:
                f.write(b"\0".join(a.encode() for a in args))
            run_cli = [progs["launch"], cli, args_file]
            got = subprocess.run(run_cli, capture_output=True, text=True)
            if got.returncode != 0 or got.stdout != expected + "\n":
                sys.exit(f"{name}: mirvel_cli printed {got.stdout[:200]!r} "
                         f"(status {got.returncode}, stderr {got.stderr[:200]!r})")
            if opts.instructions:
                rows.append((name, elements, instructions(progs, cli, args_file, tmp)))
                continue
            export = os.path.join(tmp, name + ".json")
            subprocess.run(["hyperfine", "-N", "--style", "none", "--warmup", "2",
                            "--runs", str(opts.runs), "--export-json", export,
                            " ".join(run_cli), f"{progs['launch']} {progs['noop']} {args_file}"],
                           check=True, stdout=subprocess.DEVNULL)
            results = json.load(open(export))["results"]
            mirvel, base = (r["median"] for r in results)
            rows.append((name, sum(len(a) for a in args), elements, mirvel, base,
                         peak_kib(run_cli)))

    if opts.instructions:
        print(f"{'workload':<12} {'elements':>12} {'instructions':>14} {'per element':>12}")
        for name, elements, count in rows:
            print(f"{name:<12} {elements:>12} {count:>14} {count / elements:>12.2f}")
        return

    print(f"{'workload':<12} {'arg bytes':>10} {'elements':>12} {'mirvel ms':>10} "
          f"{'start ms':>9} {'ratio':>6} {'ns/elem':>8} {'peak KiB':>9}")
    for name, size, elements, mirvel, base, peak in rows:
        per = (mirvel - base) * 1e9 / elements
        print(f"{name:<12} {size:>10} {elements:>12} {mirvel * 1e3:>10.2f} {base * 1e3:>9.2f} "
              f"{mirvel / base:>6.2f} {per:>8.2f} {peak if peak else '-':>9}")


if __name__ == "__main__":
    main()
