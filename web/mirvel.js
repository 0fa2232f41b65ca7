// The library's C interface (mirvel/mirvel.h) as built into mirvel.wasm, for
// a page's worker and for node alike:
//
//     const mirvel = await Mirvel.load(bytesOrModule);
//     const session = mirvel.session({ max_steps: 1e9 });
//     session.run(': sq dup * ; 3 sq');   // { status: 'done' }
//     session.stack();                    // Int16Array [9]
//     session.free();
//
// Texts go in as UTF-8 and positions come back in bytes of the statement,
// as the library counts them. The module is built without exceptions: when
// memory runs out it traps, every call on the instance throws from then on,
// and only a new instance serves again.

const statuses = ['done', 'open', 'failed', 'stack-empty', 'stack-full', 'no-memory'];
const limit_fields = ['max_body_elements', 'max_dictionary_elements', 'max_stack_values',
    'max_steps'];

// The few WASI calls the library makes: its hash key from random_get (the
// clock only if that fails), and nothing it writes or seeks. `exited` stops
// the instance as proc_exit would.
function wasi(memory) {
    const EBADF = 8;
    return {
        random_get(at, length) {
            // getRandomValues takes at most 65,536 bytes a call.
            for (let done = 0; done < length; done += 65536) {
                const n = Math.min(65536, length - done);
                crypto.getRandomValues(new Uint8Array(memory().buffer, at + done, n));
            }
            return 0;
        },
        clock_time_get(id, precision, out) {
            const ns = BigInt(Math.round(performance.now() * 1e6));
            new DataView(memory().buffer).setBigUint64(out, ns, true);
            return 0;
        },
        fd_write() { return EBADF; },
        fd_seek() { return EBADF; },
        fd_close() { return EBADF; },
    };
}

export class Mirvel {
    // `source`: a compiled WebAssembly.Module (which a worker can be sent), or
    // the bytes of mirvel.wasm.
    static async load(source) {
        const module = source instanceof WebAssembly.Module ? source
            : await WebAssembly.compile(source);
        let exports = null;
        const instance = await WebAssembly.instantiate(module, {
            wasi_snapshot_preview1: wasi(() => exports.memory),
        });
        exports = instance.exports;
        exports._initialize();
        return new Mirvel(exports);
    }

    constructor(exports) {
        this.c = exports;
        this.encoder = new TextEncoder();
        this.decoder = new TextDecoder();
    }

    view() { return new DataView(this.c.memory.buffer); }

    // A text the module wrote: `length` bytes at `at`.
    text(at, length) {
        return this.decoder.decode(new Uint8Array(this.c.memory.buffer, at, length));
    }

    version() {
        const at = this.c.mirvel_version();
        const bytes = new Uint8Array(this.c.memory.buffer, at);
        return this.text(at, bytes.indexOf(0));
    }

    // The library's default limits, with MIRVEL_UNBOUNDED as Infinity.
    defaultLimits() {
        return this.scratch(16, (at) => {
            this.c.mirvel_limits_default(at);
            return readLimits(this.view(), at);
        });
    }

    // A session bounded by `limits`: the defaults, with the fields given in
    // their place (Infinity for MIRVEL_UNBOUNDED).
    session(limits = {}) {
        const bounds = { ...this.defaultLimits(), ...limits };
        const handle = this.scratch(16, (at) => {
            const view = this.view();
            limit_fields.forEach((field, i) => view.setUint32(at + 4 * i, sizeT(bounds[field]),
                true));
            return this.c.mirvel_session_new(at);
        });
        if (handle === 0) throw new Error('mirvel: out of memory');
        return new Session(this, handle, bounds);
    }

    // An error handle's kind, its name, its message and its position.
    readError(error) {
        const c = this.c;
        return this.scratch(20, (at) => {
            const message = c.mirvel_error_message(error, at);
            const text = this.text(message, this.view().getUint32(at, true));
            const kind = c.mirvel_error_kind(error);
            const nameAt = c.mirvel_kind_name(kind);
            const name = this.text(nameAt, new Uint8Array(c.memory.buffer, nameAt).indexOf(0));
            c.mirvel_error_position(error, at);
            const view = this.view();
            return { kind, name, message: text, statement: view.getUint32(at, true),
                offset: view.getUint32(at + 4, true), length: view.getUint32(at + 8, true) };
        });
    }

    // Runs `work` with `size` bytes of the module's memory, freed after.
    scratch(size, work) {
        const at = this.c.malloc(Math.max(size, 1));
        if (at === 0) throw new Error('mirvel: out of memory');
        try {
            return work(at);
        } finally {
            this.c.free(at);
        }
    }
}

// size_t is 32 bits in wasm32; MIRVEL_UNBOUNDED is its largest value.
function sizeT(value) {
    if (value === Infinity) return 0xffffffff;
    if (!Number.isInteger(value) || value < 0 || value >= 0xffffffff) {
        throw new RangeError(`mirvel: a limit must be a whole number below 2^32 or Infinity: ${value}`);
    }
    return value;
}

function readLimits(view, at) {
    const out = {};
    limit_fields.forEach((field, i) => {
        const v = view.getUint32(at + 4 * i, true);
        out[field] = v === 0xffffffff ? Infinity : v;
    });
    return out;
}

export class Session {
    constructor(mirvel, handle, limits) {
        this.m = mirvel;
        this.handle = handle;
        this.limits = limits;
    }

    // Runs one statement. { status: 'done' | 'open' } or { status: 'failed',
    // error: { kind, name, message, statement, offset, length } }, the
    // position in bytes of statement `statement`.
    run(statement) {
        const m = this.m;
        const room = statement.length * 3;
        return m.scratch(room + 4, (at) => {
            const { written } = m.encoder.encodeInto(statement,
                new Uint8Array(m.c.memory.buffer, at + 4, room));
            const status = m.c.mirvel_session_run(this.handle, at + 4, written, at);
            return this.outcome(status, at);
        });
    }

    // The input has ended: a definition still open fails.
    finish() {
        return this.m.scratch(4, (at) => this.outcome(this.m.c.mirvel_session_finish(this.handle,
            at), at));
    }

    outcome(status, errorAt) {
        const name = statuses[status];
        if (name === 'no-memory') throw new Error('mirvel: out of memory');
        if (name !== 'failed') return { status: name };
        const error = this.m.view().getUint32(errorAt, true);
        try {
            return { status: name, error: this.m.readError(error) };
        } finally {
            this.m.c.mirvel_error_free(error);
        }
    }

    depth() { return this.m.c.mirvel_session_depth(this.handle); }

    // `count` values from the one at `first` (0 the bottom), or fewer at the top.
    stack(first = 0, count = Infinity) {
        const depth = this.depth();
        const n = Math.max(0, Math.min(count, depth - first));
        if (n === 0) return new Int16Array(0);
        return this.m.scratch(2 * n, (at) => {
            const got = this.m.c.mirvel_session_read(this.handle, first, at, n);
            return new Int16Array(this.m.c.memory.buffer, at, got).slice();
        });
    }

    // The top `count` values (or all there are), bottom first.
    top(count) {
        const depth = this.depth();
        return this.stack(Math.max(0, depth - count), count);
    }

    // The defined words by name: [{ name, takes, leaves, elements }], at most
    // `max` of them, and how many there are in all.
    words(max = Infinity) {
        const c = this.m.c;
        const list = c.mirvel_session_words(this.handle);
        if (list === 0) throw new Error('mirvel: out of memory');
        try {
            const count = c.mirvel_words_count(list);
            const words = [];
            this.m.scratch(20, (at) => {
                for (let i = 0; i < Math.min(count, max); ++i) {
                    c.mirvel_words_get(list, i, at);
                    const view = this.m.view();
                    const u = (k) => view.getUint32(at + 4 * k, true);
                    words.push({ name: this.m.text(u(0), u(1)), takes: u(2), leaves: u(3),
                        elements: u(4) });
                }
            });
            return { words, count };
        } finally {
            c.mirvel_words_free(list);
        }
    }

    free() {
        this.m.c.mirvel_session_free(this.handle);
        this.handle = 0;
    }
}
