#!/usr/bin/env python3
"""What including each header costs a program that uses it: the median time
of `gcc -fsyntax-only` on a file that includes only that header, beside an
empty file of the same language (the compiler's own start).

    bench/headers.py [--build build/release] [--runs 21]

mirvel/mirvel.hpp needs the headers that configuring a build generates
(mirvel/version.hpp, mirvel/export.hpp), taken from --build."""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def timed(command, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(command, check=True)
        times.append(time.perf_counter() - start)
    return statistics.median(times) * 1000


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--runs", type=int, default=21)
    args = parser.parse_args()
    generated = os.path.join(args.build, "mirvel-lib", "include")
    if not os.path.exists(os.path.join(generated, "mirvel", "version.hpp")):
        sys.exit(f"{generated}: no configured build there (cmake --workflow --preset release)")
    include = ["-I", os.path.join(ROOT, "mirvel-lib", "include"), "-I", generated]
    c = ["gcc", "-std=c11", "-fsyntax-only"]
    cxx = ["g++", "-std=c++23", "-fsyntax-only"]
    rows = [
        ("empty C file", c, None, []),
        ("mirvel/mirvel.h (C)", c, "mirvel/mirvel.h", include),
        ("lua.h (C)", c, "lua.h", ["-I", "/usr/include/lua5.4"]),
        ("empty C++ file", cxx, None, []),
        ("mirvel/mirvel.h (C++)", cxx, "mirvel/mirvel.h", include),
        ("mirvel/mirvel.hpp (C++)", cxx, "mirvel/mirvel.hpp", include),
    ]
    with tempfile.TemporaryDirectory() as scratch:
        print(f"{'header':26} {'median ms':>10}")
        for name, compiler, header, flags in rows:
            suffix = ".c" if compiler is c else ".cpp"
            source = os.path.join(scratch, "use" + suffix)
            with open(source, "w") as f:
                f.write(f'#include "{header}"\n' if header else "\n")
            print(f"{name:26} {timed(compiler + flags + [source], args.runs):10.1f}")


if __name__ == "__main__":
    main()
