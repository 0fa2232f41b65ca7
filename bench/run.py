#!/usr/bin/env python3
"""Benchmarks of mirvel_cli against peers, yardsticks and the cost of starting a process.

Generates each workload, runs it through every program that can take it and
checks each one's printed final stack, then times them all in one hyperfine
run per workload, interleaved round by round (several rounds, medians), and
measures each one's peak memory. The programs:

- mirvel: mirvel_cli, given the statements as arguments.
- mirvel-file: the program mirvel, given the same program as a file (the
  file workloads only), one statement a line as a person writes them.
- gforth, gforth-fast, pforth (Debian's gforth and pforth), optional peers: the
  same program as a Forth source file that ends by printing the stack in
  mirvel's form. Their definitions call each other instead of being copied;
  the elements executed are the same.
- tight: limits/tight.c, a minimal C evaluator of the same language, given the
  same arguments as mirvel_cli.
- floor: limits/floor.c, a one-pass sketch of the same front end with the
  same checks and output: what the work itself needs.
- loop: limits/loop.c, the exec workload's base word as straight C, with the
  same checks (exec only).
- start: a static C program that does nothing, given the same arguments
  through the same launcher: what the kernel alone costs for that argument
  vector.

    bench/run.py [--cli build/release/mirvel_cli] [--mirvel build/release/mirvel]
                 [--scale 1.0] [--runs 10] [--only WORKLOAD...] [--also OTHER/mirvel_cli ...]
    (--also adds other builds as rows mirvel-2, mirvel-3, ... of the same run,
    for before-and-after figures)
    bench/run.py --instructions     # callgrind's instruction counts per unit of each workload
                                    # (mirvel on the file workloads too), and memory per definition

Needs hyperfine, gcc and g++ (apt-get install hyperfine gcc g++), valgrind
for --instructions; /usr/bin/time gives the peak memory when present.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

# Prints the whole stack, bottom first, as mirvel_cli does: "Stack: [1, 2]".
FORTH_SHOW = ': show ." Stack: [" depth 0 ?do i if ." , " then depth i - 1- pick 0 .r loop ." ]" cr ;'

# What pforth, as Debian builds it, can hold: its data stack has room for
# about 500 values and its header space for about 850 short names.
PFORTH_MAX_DEPTH = 400
PFORTH_MAX_DEFINITIONS = 600

# What a command line holds: the kernel takes a quarter of the 8 MiB stack
# limit for the arguments and the environment together.
ARGS_MAX_BYTES = 2_000_000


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


class Workload:
    """Statements for mirvel_cli and what running them must show.

    depth: the most values the stack holds; definitions: how many are made.
    loop: the arguments of loop.c, which only the exec workload has.
    probe: a statement to append and the stack it must then give, checked
    beside the workload when its result alone would not show the work done.

    unit, units: what the workload's instructions are counted per, and how many.
    """

    def __init__(self, args, expected, elements, depth, definitions=0, loop=None, probe=None,
                 unit="element", units=None, file=False):
        self.args = args
        # Also run as a program file by mirvel; the arguments' rows only
        # when the program fits on a command line.
        self.file = file
        self.fits_args = sum(len(a) + 1 for a in args) <= ARGS_MAX_BYTES
        self.expected = expected
        self.elements = elements
        self.depth = depth
        self.definitions = definitions
        self.loop = loop
        self.probe = probe
        self.unit = unit
        self.units = units if units is not None else elements


def colliding_names(count, tmp):
    """Names that share one bucket of the dictionary's hash table."""
    gen = os.path.join(tmp, "collide")
    if not os.path.exists(gen):
        subprocess.run(["g++", "-O2", "-std=c++20", "-pthread", os.path.join(HERE, "collide.cpp"),
                        "-o", gen], check=True)
    threads = str(min(8, os.cpu_count() or 1))
    out = subprocess.run([gen, str(count), threads], check=True, capture_output=True, text=True)
    return out.stdout.split()


def workloads(scale, tmp, only):
    def n(x):
        return max(1, int(x * scale))

    def wanted(name):
        return not only or name in only

    w = {}
    w["startup"] = Workload(["1 2 +"], stack_line([3]), 3, 2, unit="run", units=1)

    # Groups of ten tokens that leave the stack as they found it.
    group = ["12", "345", "+", "67", "*", "dup", "-", "1", "drop", "drop"]
    tokens = group * n(50_000)
    w["parse"] = Workload(chunks(tokens), stack_line([]), len(tokens), 2, unit="token")

    # The same program as a file; and a file several times larger than a
    # command line can hold, within the bound of a program file.
    w["parse-file"] = Workload(chunks(tokens), stack_line([]), len(tokens), 2, unit="token",
                               file=True)
    large = group * n(250_000)
    w["large-file"] = Workload(chunks(large), stack_line([]), len(large), 2, unit="token",
                                file=True)

    count = n(100_000) // 2 * 2
    w["many-args"] = Workload(["--"] + ["7", "drop"] * (count // 2), stack_line([]), count, 1,
                              unit="statement")

    # Fan-out 4 over eight levels: 4^8 copies of loop.c's 13 elements, which
    # swap the top two values, so an even number of runs leaves them as they
    # were; the probe shows that one run does swap them.
    defs = [": a dup drop swap over drop 1 + 2 * 2 / 1 - ;"]
    letters = "abcdefghi"
    for i in range(1, 9):
        p = letters[i - 1]
        defs.append(f": {letters[i]} {p} {p} {p} {p} ;")
    calls = n(150)
    w["exec"] = Workload(defs + ["1 2"] + ["i"] * calls, stack_line([1, 2]), 13 * 4**8 * calls, 3,
                         len(defs), loop=(4**8 * calls, 1, 2), probe=("a", stack_line([2, 1])))

    count = n(10_000)
    body = " ".join(["1 2 + drop"] * 250)
    tokens = [f": base {body} ;"] + [f": {m} base ;" for m in names(count, "w")]
    w["definitions"] = Workload(chunks(tokens), stack_line([]), 1000 * (count + 1), 2, count + 1,
                                unit="definition", units=count + 1, file=True)

    # 4M values pushed through definitions, then dropped again.
    pushes = n(4_000_000) // 4096 * 4096 or 4096
    prog = [": pa 1 2 3 4 5 6 7 8 ; : pb pa pa pa pa pa pa pa pa ;",
            ": pc pb pb pb pb pb pb pb pb ; : pd pc pc pc pc pc pc pc pc ;",
            ": da drop drop drop drop drop drop drop drop ; : db da da da da da da da da ;",
            ": dc db db db db db db db db ; : dd dc dc dc dc dc dc dc dc ;"]
    prog += ["pd"] * (pushes // 4096) + ["dd"] * (pushes // 4096)
    w["deep"] = Workload(prog, stack_line([]), 2 * pushes, pushes, 8)

    values = n(1_000_000) // 4096 * 4096 or 4096
    prog = prog[:2] + ["pd"] * (values // 4096)
    w["print"] = Workload(prog, stack_line([1, 2, 3, 4, 5, 6, 7, 8] * (values // 8)), values,
                          values, 4, unit="value")

    # Names that all fall into one bucket of the dictionary as it is when
    # they are all stored: each definition walks that bucket.
    if wanted("collisions"):
        found = colliding_names(n(32_000), tmp)
        tokens = [f": {m} 1 ;" for m in found] + [found[0], found[-1]]
        w["collisions"] = Workload(chunks(tokens), stack_line([1, 1]), len(found) + 2, 2,
                                   len(found), unit="definition", units=len(found), file=True)
    return {k: v for k, v in w.items() if wanted(k)}


def source_lines(args):
    """A program's tokens in lines of at most 72 characters, as a person writes them."""
    tokens = " ".join(a for a in args if a != "--").split()
    lines, cur = [], ""
    for t in tokens:
        # A colon reads its name from the same line.
        if cur and len(cur) + 1 + len(t) > 72 and not cur.endswith(":"):
            lines.append(cur)
            cur = t
        else:
            cur = f"{cur} {t}" if cur else t
    return lines + [cur]


def forth_source(args):
    """A program as a Forth source file: short lines, then the stack printed."""
    return "\n".join([FORTH_SHOW] + source_lines(args) + ["show", ""])


def mirvel_source(args):
    """The same lines as a program file of mirvel's."""
    return "\n".join(source_lines(args) + [""])


def build(tmp):
    progs = {}
    for name in ("launch", "noop", "limits/tight", "limits/floor", "limits/loop"):
        out = os.path.join(tmp, os.path.basename(name))
        subprocess.run(["gcc", "-O2", "-static", os.path.join(HERE, name + ".c"), "-o", out],
                       check=True)
        progs[os.path.basename(name)] = out
    return progs


def peers():
    """The peers installed here, by name."""
    found = {}
    for name in ("gforth", "gforth-fast", "pforth"):
        path = shutil.which(name)
        if path:
            found[name] = path
    return found


def peer_command(name, path, work, source):
    """The command line that runs `source` with peer `name`, or why it cannot."""
    if name == "pforth":
        if work.depth > PFORTH_MAX_DEPTH:
            return None, f"its data stack is too small for {work.depth} values"
        if work.definitions > PFORTH_MAX_DEFINITIONS:
            return None, f"its header space is too small for {work.definitions} definitions"
        return [path, "-q", source], None
    stack = ["-d", f"{work.depth + 4096}e"] if work.depth > 1000 else []
    return [path] + stack + [source, "-e", "bye"], None


def peak_kib(cmd, tmp):
    if not os.path.exists("/usr/bin/time"):
        return None
    out = os.path.join(tmp, "peak")
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", out] + cmd, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(out) as f:
        return int(f.read().split()[-1])


def median_peak(cmd, tmp, runs=7):
    peaks = sorted(p for p in (peak_kib(cmd, tmp) for _ in range(runs)) if p is not None)
    return peaks[len(peaks) // 2] if peaks else None


def instructions(progs, cli, args_file, tmp, status=0):
    """Instructions a program executes, as callgrind counts them; it must end
    with `status`."""
    out = os.path.join(tmp, "callgrind.%p")
    run = subprocess.run(["valgrind", "--tool=callgrind", "--trace-children=yes",
                          f"--callgrind-out-file={out}", progs["launch"], cli, args_file],
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    if run.returncode != status:
        sys.exit(f"{cli} ended with status {run.returncode} under callgrind, not {status}")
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


def write_args(path, args):
    with open(path, "wb") as f:
        f.write(b"\0".join(a.encode() for a in args))


def launched(progs, cmd, args_file):
    """`cmd` started through the launcher, as mirvel_cli and the baseline are,
    so that every row pays the same start-up."""
    write_args(args_file, cmd[1:])
    return [progs["launch"], cmd[0], args_file]


def check(name, program, cmd, expected):
    got = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if got.returncode != 0 or got.stdout != expected + "\n":
        sys.exit(f"{name}: {program} printed {got.stdout[:200]!r} "
                 f"(status {got.returncode}, stderr {got.stderr[:200]!r})")


def medians(commands, runs, warmup, tmp, name):
    """Median seconds per program, from one hyperfine run that takes a turn
    at each program per round, so that drifts of the machine hit all alike.
    The order turns by one each round: a program that always went first
    would run slowest."""
    export = os.path.join(tmp, name + ".json")
    argv = ["hyperfine", "-N", "--style", "none", "--runs", "1", "--export-json", export]
    order = list(commands.items())
    for k in range(warmup + runs):
        turn = k % len(order)
        for program, cmd in order[turn:] + order[:turn]:
            argv += ["-n", program, " ".join(cmd)]
    subprocess.run(argv, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    times = {}
    for r in json.load(open(export))["results"]:
        times.setdefault(r["command"], []).extend(r["times"])
    out = {}
    for program, ts in times.items():
        ts = sorted(ts[warmup:])
        mid = len(ts) // 2
        out[program] = ts[mid] if len(ts) % 2 else (ts[mid - 1] + ts[mid]) / 2
    return out


def ratio(a, b):
    return f"{a / b:.2f}" if b else "-"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--cli", default=os.path.join(HERE, "..", "build", "release", "mirvel_cli"))
    ap.add_argument("--mirvel", default=os.path.join(HERE, "..", "build", "release", "mirvel"))
    ap.add_argument("--scale", type=float, default=1.0)
    ap.add_argument("--runs", type=int, default=10)
    ap.add_argument("--warmup", type=int, default=2)
    ap.add_argument("--only", nargs="*")
    ap.add_argument("--instructions", action="store_true")
    ap.add_argument("--also", action="append", default=[])
    opts = ap.parse_args()

    for tool in ("valgrind", "gcc", "g++") if opts.instructions else ("hyperfine", "gcc", "g++"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is missing: apt-get install {tool}")
    clis = {}
    for i, path in enumerate([opts.cli] + opts.also):
        path = os.path.abspath(path)
        if not os.access(path, os.X_OK):
            sys.exit(f"{path} is not built: cmake --workflow --preset release")
        clis["mirvel" if i == 0 else f"mirvel-{i + 1}"] = path
    mirvel = os.path.abspath(opts.mirvel)
    if not os.access(mirvel, os.X_OK):
        sys.exit(f"{mirvel} is not built: cmake --workflow --preset release")
    have = {} if opts.instructions else peers()
    notes = [f"{p}: not installed (apt-get install {p.split('-')[0]})"
             for p in ("gforth", "gforth-fast", "pforth") if not opts.instructions and p not in have]

    with tempfile.TemporaryDirectory() as tmp:
        progs = build(tmp)
        yardsticks = {"tight": progs["tight"], "floor": progs["floor"]}
        rows = []
        memory = []
        start_peaks = {}
        for name, work in workloads(opts.scale, tmp, opts.only).items():
            args_file = os.path.join(tmp, name + ".args")
            write_args(args_file, work.args)
            if work.probe:
                probe_file = os.path.join(tmp, name + ".probe")
                write_args(probe_file, work.args + [work.probe[0]])
            commands = {}
            if work.fits_args:
                for label, cli in list(clis.items()) + list(yardsticks.items()):
                    commands[label] = [progs["launch"], cli, args_file]
                    check(name, cli, commands[label], work.expected)
                    if work.probe:
                        check(name + " probe", cli, [progs["launch"], cli, probe_file],
                              work.probe[1])
            else:
                notes.append(f"mirvel, tight, floor: skipped on {name}: "
                             f"its {sum(len(a) for a in work.args)} bytes fit no command line")
            if work.file:
                program = os.path.join(tmp, name + ".mv")
                with open(program, "w") as f:
                    f.write(mirvel_source(work.args))
                path_file = os.path.join(tmp, name + ".path")
                write_args(path_file, [program])
                commands["mirvel-file"] = [progs["launch"], mirvel, path_file]
                check(name, mirvel, commands["mirvel-file"], work.expected)
            if opts.instructions:
                # The output's share: the same run ended by an undefined word
                # instead of the printed stack.
                failing = None
                if name == "print":
                    failing = os.path.join(tmp, name + ".failing")
                    write_args(failing, work.args + ["undefinedword"])
                for label, cmd in commands.items():
                    count = instructions(progs, cmd[1], cmd[2], tmp)
                    rows.append((name, work.unit, label, work.units, count))
                    if failing and label != "mirvel-file":
                        rest = instructions(progs, cmd[1], failing, tmp, status=1)
                        rows.append((name, "value output", label, work.units, count - rest))
                if work.definitions > 100:
                    for label, cmd in commands.items():
                        # Peaks move by a few hundred KiB from run to run:
                        # medians of several of each. mirvel, which keeps
                        # the origins of its words, against a file of its own.
                        if label not in start_peaks:
                            start_file = os.path.join(tmp, "startup.memory")
                            if label == "mirvel-file":
                                start_program = os.path.join(tmp, "startup.mv")
                                with open(start_program, "w") as f:
                                    f.write("1 2 +\n")
                                start_file = os.path.join(tmp, "startup.path")
                                write_args(start_file, [start_program])
                            else:
                                write_args(start_file, ["1 2 +"])
                            start_peaks[label] = median_peak(
                                [progs["launch"], cmd[1], start_file], tmp)
                        peak = median_peak(cmd, tmp)
                        memory.append((name, label, work.definitions, peak, start_peaks[label]))
                continue

            source = os.path.join(tmp, name + ".fs")
            with open(source, "w") as f:
                f.write(forth_source(work.args))
            if work.probe:
                probe_source = os.path.join(tmp, name + ".probe.fs")
                with open(probe_source, "w") as f:
                    f.write(forth_source(work.args + [work.probe[0]]))
            for peer, path in have.items():
                cmd, why = peer_command(peer, path, work, source)
                if cmd is None:
                    notes.append(f"{peer}: skipped on {name}: {why}")
                    continue
                check(name, peer, cmd, work.expected)
                if work.probe:
                    check(name + " probe", peer, peer_command(peer, path, work, probe_source)[0],
                          work.probe[1])
                commands[peer] = launched(progs, cmd, os.path.join(tmp, f"{name}.{peer}.args"))
            if work.loop:
                cmd = [progs["loop"]] + [str(v) for v in work.loop]
                check(name, "loop", cmd, work.expected)
                check(name + " probe", "loop", [progs["loop"], "1"] + cmd[2:], work.probe[1])
                commands["loop"] = launched(progs, cmd, os.path.join(tmp, f"{name}.loop.args"))
            if work.fits_args:
                commands["start"] = [progs["launch"], progs["noop"], args_file]
            if work.file:
                # What the kernel costs for a short command line, as the
                # programs that read the file have.
                commands["start-file"] = [progs["launch"], progs["noop"], path_file]

            times = medians(commands, opts.runs, opts.warmup, tmp, name)
            peaks = {p: peak_kib(cmd, tmp) for p, cmd in commands.items()}
            rows.append((name, sum(len(a) for a in work.args), work.elements, times, peaks))

    if len(clis) > 1:
        for label, cli in clis.items():
            print(f"{label}: {cli}")
    if opts.instructions:
        print(f"{'workload':<12} {'per':<13} {'program':<10} {'units':>10} {'instructions':>14} "
              f"{'per unit':>10}")
        for name, unit, label, units, count in rows:
            print(f"{name:<12} {unit:<13} {label:<10} {units:>10} {count:>14} "
                  f"{count / units:>10.2f}")
        if memory:
            print()
            print("peak memory beyond that of the startup workload, per definition made")
            print(f"{'workload':<12} {'program':<10} {'definitions':>11} {'peak KiB':>9} "
                  f"{'startup KiB':>11} {'B/definition':>12}")
            for name, label, defs, peak, base in memory:
                per = f"{(peak - base) * 1024 / defs:.1f}" if peak and base else "-"
                print(f"{name:<12} {label:<10} {defs:>11} {peak or '-':>9} {base or '-':>11} "
                      f"{per:>12}")
        return

    print(f"{'workload':<12} {'arg bytes':>10} {'elements':>12} {'program':<12} {'median ms':>10} "
          f"{'/g-fast':>8} {'/tight':>7} {'/floor':>7} {'/loop':>7} {'/start':>7} {'ns/elem':>8} "
          f"{'peak KiB':>9}")
    for name, size, elements, times, peaks in rows:
        first = True
        for program, t in times.items():
            head = (f"{name:<12} {size:>10} {elements:>12}" if first else " " * 36)
            first = False
            # Rows given the arguments against the start with the same
            # arguments; rows that read a file against a short command line.
            given_args = program in ("tight", "floor") or program in clis
            start = times["start"] if given_args or "start-file" not in times else times["start-file"]
            per = f"{(t - start) * 1e9 / elements:.2f}" if not program.startswith("start") else "-"
            peak = peaks.get(program)
            print(f"{head} {program:<12} {t * 1e3:>10.2f} "
                  f"{ratio(t, times.get('gforth-fast', 0)):>8} {ratio(t, times.get('tight', 0)):>7} "
                  f"{ratio(t, times.get('floor', 0)):>7} {ratio(t, times.get('loop', 0)):>7} "
                  f"{ratio(t, start):>7} {per:>8} "
                  f"{peak if peak else '-':>9}")
    for note in notes:
        print(note)


if __name__ == "__main__":
    main()
