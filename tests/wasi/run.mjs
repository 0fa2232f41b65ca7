// Runs a wasm32-wasi command under node's WASI, as CTest's emulator for the
// wasm build: node run.mjs PROGRAM.wasm [ARGUMENTS...]. The exit status is the
// program's; a trap (an abort on the crash path, an out-of-bounds access) is
// reported on standard error with status 134, as a native abort shows in a
// shell. The program sees the environment, and no file system.
import { readFileSync } from 'node:fs';
import process from 'node:process';
import v8 from 'node:v8';
import { WASI } from 'node:wasi';

// Node 20's WASI, called through V8's fast API calls, corrupts node's own
// heap when the program calls it after growing its memory: about one run in
// three that grows to a few hundred MiB crashes node. Without fast calls
// none does. Set before any code is compiled, which is all the flag affects.
v8.setFlagsFromString('--no-turbo-fast-api-calls');

const [program, ...args] = process.argv.slice(2);
if (program === undefined) {
    process.stderr.write('usage: node run.mjs PROGRAM.wasm [ARGUMENTS...]\n');
    process.exit(2);
}

const wasi = new WASI({
    version: 'preview1',
    args: [program, ...args],
    env: process.env,
    returnOnExit: true,
});
const module = await WebAssembly.compile(readFileSync(program));
const instance = await WebAssembly.instantiate(module, {
    wasi_snapshot_preview1: wasi.wasiImport,
});

let status;
try {
    status = wasi.start(instance);
} catch (error) {
    if (!(error instanceof WebAssembly.RuntimeError)) throw error;
    // The stack names the file: its control bytes, but for line ends, escaped.
    const shown = `${program}: wasm trap: ${error.stack}`.replace(
        /[\x00-\x09\x0b-\x1f\x7f]/g,
        (c) => `\\x${c.charCodeAt(0).toString(16).padStart(2, '0')}`,
    );
    process.stderr.write(`${shown}\n`);
    status = 134;
}
process.exitCode = status;
