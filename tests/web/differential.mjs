// The page's module against the native library, on random programs:
//   node differential.mjs MIRVEL_WASM NATIVE_DRIVER [--cases N] [--seed S]
// Each program, with limits of its own, runs statement by statement through
// web/mirvel.js in node and through the native driver (driver.c); every
// outcome, error kind, message and position, the finish, the stack and the
// words with their effects must be the same text. Half the programs run in
// a session that keeps origins and is traced: their steps, with the stack
// after each and its origins, an error's origins and where each word was
// written must be the same too.

import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import process from 'node:process';
import { Mirvel } from '../../web/mirvel.js';

const [wasmPath, driver, ...rest] = process.argv.slice(2);
if (!wasmPath || !driver) {
    process.stderr.write('usage: node differential.mjs MIRVEL_WASM NATIVE_DRIVER [--cases N] [--seed S]\n');
    process.exit(2);
}
const option = (name, otherwise) => {
    const at = rest.indexOf(name);
    return at < 0 ? otherwise : Number(rest[at + 1]);
};
const cases = option('--cases', 3000);
let seed = option('--seed', 0x5eed) >>> 0;

// mulberry32: the same programs from the same seed on every machine.
function random() {
    seed = (seed + 0x6d2b79f5) >>> 0;
    let t = seed;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const pick = (list) => list[Math.floor(random() * list.length)];

// Tokens near each rule's edges: numbers at and past the 16-bit range,
// every built-in, user words old and new, definitions, junk.
const tokens = [
    '0', '1', '2', '3', '7', '-1', '-2', '100', '255', '32767', '-32768', '32768', '-32769',
    '007', '-0', '+1', '1a', '-', '--1', '99999999999',
    'dup', 'drop', 'swap', 'over', '+', '-', '*', '/',
    'a', 'b', 'sq', 'x', 'foo', 'DUP', 'é', 'ab1', ':', ':', ';', ';', '(', ')', '\\', '.',
];
const names = ['a', 'b', 'sq', 'x', '+', '-', '*', '/', 'dup', 'A', '1', ':'];
const blanks = [' ', ' ', ' ', '  ', '\t', '\f', '\r'];

function joined(parts) {
    let text = random() < 0.1 ? pick(blanks) : '';
    parts.forEach((p, i) => { text += (i ? pick(blanks) : '') + p; });
    if (random() < 0.05) text += '\v1';   // a vertical tab is part of a token
    return text;
}

function statement() {
    const parts = [];
    const n = Math.floor(random() * 10);
    for (let i = 0; i < n; ++i) {
        if (random() < 0.12) {
            // A definition, maybe with a name that is no word, maybe empty.
            const body = Array.from({ length: Math.floor(random() * 6) }, () => pick(tokens));
            parts.push(':', pick(names), ...body, ...(random() < 0.85 ? [';'] : []));
        } else {
            parts.push(pick(tokens));
        }
    }
    return joined(parts);
}

// For traced programs: words that use the words before them, some of them
// redefined or left open into the next statement, and calls with values to
// work on, so that steps run deep inside words and errors arise there.
const runs = ['0', '1', '2', '3', '-1', '32767', 'dup', 'drop', 'swap', 'over', '+', '-', '*', '/'];
function wordyProgram() {
    const defined = [];
    const use = () => (random() < 0.05 ? pick(tokens)
        : defined.length > 0 && random() < 0.4 ? pick(defined) : pick(runs));
    return Array.from({ length: 2 + Math.floor(random() * 5) }, () => {
        const parts = Array.from({ length: Math.floor(random() * 4) }, () => pick(['1', '2', '3']));
        if (random() < 0.6) {
            const name = pick(['a', 'b', 'c', 'sq', 'x', 'dup', '+']);
            parts.push(':', name, ...Array.from({ length: 1 + Math.floor(random() * 5) }, use));
            if (random() < 0.9) parts.push(';');
            defined.push(name);
        }
        for (let i = Math.floor(random() * 4); i > 0; --i) parts.push(use());
        return joined(parts);
    });
}

// Mostly the defaults; some programs bounded tightly enough to meet each bound.
function limits() {
    const small = (choices) => (random() < 0.2 ? pick(choices) : '-');
    return [small([1, 2, 4, 8]), small([2, 5, 16]), small([0, 1, 3, 10]), small([0, 1, 5, 20])];
}

const programs = Array.from({ length: cases }, () => {
    const traced = random() < 0.5;
    return {
        limits: limits(),
        traced,
        statements: traced ? wordyProgram()
            : Array.from({ length: 1 + Math.floor(random() * 4) }, statement),
    };
});

const shown = (text) => text.replace(/[\x00-\x1f\x7f]/g,
    (c) => `\\x${c.charCodeAt(0).toString(16).padStart(2, '0')}`);

const origins = (list) => list.map((o) => ` in ${shown(o.word)} ${o.statement} ${o.offset} ${o.length}`)
    .join('');

function outcome(o) {
    if (!o.error) return `${o.status}\n`;
    const e = o.error;
    return `${o.status} ${e.kind} ${e.name} ${e.statement} ${e.offset} ${e.length} ${shown(e.message)}`
        + `${origins(e.origins)}\n`;
}

const stepKinds = { number: 1, 'built-in': 2, definition: 3, unsimplified: 4, 'host word': 5 };

function step(s) {
    const what = s.kind === 'number' ? String(s.value) : shown(s.name);
    return `step ${stepKinds[s.kind]} ${what} [${s.depth}:${Array.from(s.stack, (v) => ` ${v}`).join('')}]`
        + ` at ${s.statement} ${s.offset} ${s.length}${origins(s.origins)}`
        + `${s.error ? ` ! ${s.error.kind} ${shown(s.error.message)}` : ''}\n`;
}

const mirvel = await Mirvel.load(readFileSync(wasmPath));
const ours = programs.map(({ limits: l, traced, statements }) => {
    const bound = (v) => (v === '-' ? Infinity : v);
    const s = mirvel.session({ max_body_elements: bound(l[0]), max_dictionary_elements: bound(l[1]),
        max_stack_values: bound(l[2]), max_steps: bound(l[3]) });
    let out = '';
    if (traced) {
        s.keepOrigins();
        // The top values of each step's stack alone, as the page reads them.
        s.trace((t) => { out += step(t); }, { stackValues: 4 });
    }
    // Each outcome after the steps its run gave: `out += outcome(...)` would
    // read `out` before them.
    for (const t of statements) {
        const o = outcome(s.run(t));
        out += o;
    }
    const finished = outcome(s.finish());
    out += finished;
    const stack = s.stack();
    out += `stack ${stack.length}${Array.from(stack, (v) => ` ${v}`).join('')}\n`;
    for (const w of s.words().words) {
        const at = s.written(w.name);
        out += `word ${shown(w.name)} ${w.takes} ${w.leaves} ${w.elements}${at === null ? ''
            : ` written ${at.colon.statement} ${at.colon.offset} ${at.semicolon.statement} ${at.semicolon.offset}`}\n`;
    }
    s.free();
    return `${out}end\n`;
});

const input = programs.map(({ limits: l, traced, statements }) =>
    `P ${l.join(' ')} ${traced ? 'T' : '-'} ${statements.length}\n${statements.join('\n')}\n`).join('');
const native = spawnSync(driver, ['run'], { input, maxBuffer: 1 << 28, encoding: 'utf8' });
if (native.status !== 0) {
    process.stderr.write(`the native driver failed (${native.status}): ${shown(native.stderr)}\n`);
    process.exit(1);
}
const theirs = native.stdout.split(/(?<=\nend\n)/);

let failed = 0;
programs.forEach((p, i) => {
    if (ours[i] === theirs[i]) return;
    if (++failed <= 5) {
        process.stderr.write(`program ${i}, limits ${p.limits.join(' ')}: ${JSON.stringify(p.statements)}\n`
            + `wasm:\n${ours[i]}native:\n${theirs[i] ?? '(nothing)\n'}\n`);
    }
});
if (theirs.length !== programs.length) {
    process.stderr.write(`the native driver gave ${theirs.length} results for ${programs.length} programs\n`);
    failed = Math.max(failed, 1);
}
const all = ours.join('');
const kinds = new Set(all.match(/^failed \d+ \w+/gm));
const met = (pattern) => (all.match(pattern) ?? []).length;
process.stdout.write(`${programs.length - failed} passed, ${failed} failed`
    + ` (${kinds.size} kinds of error met; ${met(/^step /gm)} steps,`
    + ` ${met(/^step .* in .* in /gm)} of them two words deep or more,`
    + ` ${met(/^failed .* in /gm)} errors inside words)\n`);
process.exit(failed === 0 ? 0 : 1);
