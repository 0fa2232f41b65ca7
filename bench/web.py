#!/usr/bin/env python3
"""The playground's figures, side by side in one run: the wasm module's size,
the page's load to its first run in headless chromium, a traced and an
untraced run of an exec-heavy program in the page, and fresh runs of
`: sq dup * ; 3 sq` and of the exec workload through the C interface, natively
(tests/web/driver.c), in node and in the page (web/mirvel.js in chromium).

    /usr/bin/python3 bench/web.py [--site build/wasm/web] [--driver build/wasm/native/mirvel_web_driver]
                                  [--loads 10]

Build first with `cmake --workflow --preset wasm`. Each run's time is the
median of 15 rounds (20,000 fresh sessions a round for sq, 1,000 for exec),
each run checked, as the native driver does.
"""

import argparse
import base64
import gzip
import json
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "web"))

from page_test import start_browser, start_server  # noqa: E402

# The same loop as driver.c's `time`, over the JavaScript binding: a session
# made, the program run, its top checked, the session freed.
RUNS_JS = r"""
const exec = ': a over over + drop dup 3 * drop swap 1 - 1 + ; : b a a a a ; : c b b b b ;'
    + ' : d c c c c ; 1 2 d d d d d d d d d d d d d d d d';
function time(mirvel, program, top, runs, rounds) {
    const times = [];
    for (let r = 0; r < rounds; ++r) {
        const start = performance.now();
        let ok = true;
        for (let i = 0; i < runs; ++i) {
            const s = mirvel.session();
            ok = ok && s.run(program).status === 'done' && s.top(1)[0] === top;
            s.free();
        }
        times.push((performance.now() - start) * 1e6 / runs);
        if (!ok) throw new Error(`a run went wrong: ${program}`);
    }
    times.sort((a, b) => a - b);
    return times[Math.floor(rounds / 2)];
}
async function runs(Mirvel, bytes) {
    const mirvel = await Mirvel.load(bytes);
    return { sq: time(mirvel, ': sq dup * ; 3 sq', 9, 20000, 15),
        exec: time(mirvel, exec, 2, 1000, 15) };
}
"""


# driver.c's `time`, built for wasm32-wasi, on the few WASI calls it makes:
# the whole loop inside the module, so that no call crosses into JavaScript.
DRIVER_JS = r"""
async function driverRuns(bytes) {
    let memory = null;
    let out = '';
    const view = () => new DataView(memory.buffer);
    const EBADF = 8;
    const args = ['mirvel_web_driver', 'time'].map((a) => new TextEncoder().encode(a + '\0'));
    const imports = { wasi_snapshot_preview1: {
        args_sizes_get(count, size) {
            view().setUint32(count, args.length, true);
            view().setUint32(size, args.reduce((n, a) => n + a.length, 0), true);
            return 0;
        },
        args_get(argv, buffer) {
            let at = buffer;
            args.forEach((a, i) => {
                view().setUint32(argv + 4 * i, at, true);
                new Uint8Array(memory.buffer, at, a.length).set(a);
                at += a.length;
            });
            return 0;
        },
        clock_time_get(id, precision, at) {
            view().setBigUint64(at, BigInt(Math.round(performance.now() * 1e6)), true);
            return 0;
        },
        fd_write(fd, iovs, count, written) {
            let n = 0;
            for (let i = 0; i < count; ++i) {
                const base = view().getUint32(iovs + 8 * i, true);
                const length = view().getUint32(iovs + 8 * i + 4, true);
                out += new TextDecoder().decode(new Uint8Array(memory.buffer, base, length));
                n += length;
            }
            view().setUint32(written, n, true);
            return 0;
        },
        fd_fdstat_get(fd, at) {
            new Uint8Array(memory.buffer, at, 24).fill(0);
            view().setUint8(at, 2);  // a character device: line-buffered, as a terminal
            return 0;
        },
        random_get(at, length) {
            crypto.getRandomValues(new Uint8Array(memory.buffer, at, length));
            return 0;
        },
        proc_exit(status) { throw new Error(`exit ${status}`); },
        fd_read() { return EBADF; },
        fd_seek() { return EBADF; },
        fd_close() { return EBADF; },
    } };
    const { instance } = await WebAssembly.instantiate(bytes, imports);
    memory = instance.exports.memory;
    try {
        instance.exports._start();
    } catch (error) {
        if (String(error.message) !== 'exit 0') throw error;
    }
    return Object.fromEntries(out.trim().split('\n').map((l) => l.split(' '))
        .map(([name, ns]) => [name, Number(ns)]));
}
"""


def native_runs(driver):
    out = subprocess.run([driver, "time"], check=True, capture_output=True, text=True).stdout
    return {name: float(ns) for name, ns in (line.split() for line in out.splitlines())}


def node_runs(site, driver_wasm):
    script = (f"import {{ Mirvel }} from {json.dumps(os.path.join(site, 'mirvel.js'))};\n"
              "import { readFileSync } from 'node:fs';\n" + RUNS_JS + DRIVER_JS +
              f"const binding = await runs(Mirvel, readFileSync({json.dumps(os.path.join(site, 'mirvel.wasm'))}));\n"
              f"const inside = await driverRuns(readFileSync({json.dumps(driver_wasm)}));\n"
              "console.log(JSON.stringify({ binding, inside }));")
    with tempfile.TemporaryDirectory(prefix="mirvel-bench-") as scratch:
        # node reads .mjs as a module wherever it stands.
        path = os.path.join(scratch, "runs.mjs")
        with open(path, "w") as f:
            f.write(script)
        out = subprocess.run(["node", path], check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def page_runs(browser, base, driver_wasm):
    browser.get(base)
    browser.set_script_timeout(300)
    with open(driver_wasm, "rb") as f:
        driver = base64.b64encode(f.read()).decode()
    return browser.execute_async_script(RUNS_JS + DRIVER_JS + """
        const done = arguments[arguments.length - 1];
        const { Mirvel } = await import('./mirvel.js');
        const bytes = await (await fetch('mirvel.wasm')).arrayBuffer();
        const binding = await runs(Mirvel, bytes);
        const driver = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
        done({ binding, inside: await driverRuns(driver) });
    """, driver)


def page_loads(browser, base, loads):
    """Navigation start to the interpreter ready, and to the first run drawn,
    with the browser's cache emptied before each load."""
    ready, first = [], []
    for _ in range(loads):
        browser.execute_cdp_cmd("Network.clearBrowserCache", {})
        browser.get(base + "#code=1%202%20%2B")
        browser.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const wait = () => document.body.dataset.ready === 'true' ? done() : setTimeout(wait, 1);
            wait();""")
        browser.execute_script("document.getElementById('run').click()")
        marks = browser.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const wait = () => {
                const [r] = performance.getEntriesByName('mirvel-ready');
                const [f] = performance.getEntriesByName('mirvel-first-run');
                f ? done([r.startTime, f.startTime]) : setTimeout(wait, 1);
            };
            wait();""")
        ready.append(marks[0])
        first.append(marks[1])
    return statistics.median(ready), statistics.median(first)


def page_stop(browser, base, rounds=5):
    """Stop in the long example's first line of t's: from the click to the
    worker ended, and to a fresh one holding the nine lines before."""
    ended, replayed = [], []
    for _ in range(rounds):
        browser.get(base)
        browser.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const wait = () => document.body.dataset.ready === 'true' ? done() : setTimeout(wait, 1);
            wait();""")
        marks = browser.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const select = document.getElementById('examples');
            select.value = String(select.options.length - 2);
            select.dispatchEvent(new Event('change'));
            document.getElementById('run').click();
            setTimeout(() => {
                document.getElementById('stop').click();
                const wait = () => {
                    const m = (n) => performance.getEntriesByName(n)[0]?.startTime;
                    m('mirvel-replayed') ? done(['mirvel-stop', 'mirvel-stopped', 'mirvel-replayed'].map(m))
                        : setTimeout(wait, 1);
                };
                wait();
            }, 200);""")
        ended.append(marks[1] - marks[0])
        replayed.append(marks[2] - marks[0])
    return statistics.median(ended), statistics.median(replayed)


def page_trace(browser, base, rounds=7):
    """The exec workload's words and a line of 1,000 calls of its `d`
    (832,006 steps) run with the page's Run, the trace off and on: from the
    click to the run's end shown, medians, ms. Traced, the first 5,000 steps
    come to the page as rows and the rest are counted."""
    browser.get(base)
    browser.execute_async_script("""
        const done = arguments[arguments.length - 1];
        const wait = () => document.body.dataset.ready === 'true' ? done() : setTimeout(wait, 1);
        wait();""")
    times = {}
    for traced in (False, True):
        runs = []
        for _ in range(rounds):
            runs.append(browser.execute_async_script("""
                const [traced, done] = arguments;
                const exec = ': a over over + drop dup 3 * drop swap 1 - 1 + ; : b a a a a ;'
                    + ' : c b b b b ; : d c c c c ;';
                const source = document.getElementById('source');
                source.value = `${exec}\n1 2 ${'d '.repeat(1000)}\n`;
                source.dispatchEvent(new Event('input'));
                const box = document.getElementById('trace-on');
                if (box.checked !== traced) box.click();
                const status = document.getElementById('status');
                const seen = new MutationObserver(() => {
                    if (!status.textContent.startsWith('Ran ')) return;
                    seen.disconnect();
                    done(performance.now() - start);
                });
                seen.observe(status, { childList: true, characterData: true, subtree: true });
                const start = performance.now();
                document.getElementById('run').click();""", traced))
        times[traced] = statistics.median(runs)
    return times[False], times[True]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--site", default=os.path.join(ROOT, "build", "wasm", "web"))
    parser.add_argument("--driver", default=os.path.join(ROOT, "build", "wasm", "native",
                                                         "mirvel_web_driver"))
    parser.add_argument("--driver-wasm", default=os.path.join(ROOT, "build", "wasm", "web-build",
                                                              "mirvel_web_driver.wasm"))
    parser.add_argument("--loads", type=int, default=10)
    args = parser.parse_args()
    site = os.path.abspath(args.site)

    print("files of the site, bytes (gzip -9):")
    for name in sorted(os.listdir(site)):
        with open(os.path.join(site, name), "rb") as f:
            data = f.read()
        print(f"  {name:12} {len(data):>8,} ({len(gzip.compress(data, 9)):>7,})")

    server = start_server(site)
    base = f"http://127.0.0.1:{server.server_address[1]}/"
    with tempfile.TemporaryDirectory(prefix="mirvel-bench-") as profile:
        browser = start_browser(profile)
        try:
            ready, first = page_loads(browser, base, args.loads)
            page = page_runs(browser, base, args.driver_wasm)
            stop_ended, stop_replayed = page_stop(browser, base)
            untraced, traced = page_trace(browser, base)
        finally:
            browser.quit()
            server.shutdown()
    print(f"page load, median of {args.loads} with an empty cache: interpreter ready at "
          f"{ready:.1f} ms, first run drawn at {first:.1f} ms")

    print(f"Stop in a long run, median of 5: the run ended {stop_ended:.1f} ms after the click, "
          f"a fresh worker holding the lines before it {stop_replayed:.1f} ms after")
    print(f"the exec workload's words and 1,000 calls of d (832,006 steps) run in the page,"
          f" median of 7: {untraced:.1f} ms untraced, {traced:.1f} ms traced")
    native = native_runs(args.driver)
    node = node_runs(site, args.driver_wasm)
    print("fresh run through the C interface, ns (median of 15 rounds); inside: the loop in the")
    print("module, binding: each call from JavaScript through web/mirvel.js")
    columns = [("node inside", node["inside"]), ("page inside", page["inside"]),
               ("node binding", node["binding"]), ("page binding", page["binding"])]
    print(f"  {'run':5} {'native':>7}" + "".join(f" {name:>19}" for name, _ in columns))
    for run in ("sq", "exec"):
        n = native[run]
        print(f"  {run:5} {n:7.0f}" + "".join(f" {c[run]:8.0f} ({c[run] / n:4.2f}x)    "
                                              for _, c in columns))


if __name__ == "__main__":
    main()
