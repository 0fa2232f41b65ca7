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
// as the library counts them. A session that keeps origins (keepOrigins)
// gives an error inside a word the words it happened in, and each word where
// it was written (written); a traced one (trace) hands its runs' steps to a
// function. The module is built without exceptions: when memory runs out it
// traps, every call on the instance throws from then on, and only a new
// instance serves again.

// The outcomes without an error, shared.
const done = Object.freeze({ status: 'done' });
const open = Object.freeze({ status: 'open' });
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
        let mirvel = null;
        const instance = await WebAssembly.instantiate(module, {
            wasi_snapshot_preview1: wasi(() => exports.memory),
            mirvel_web: { step: (trace, step) => mirvel.traced.get(trace)(step) },
        });
        exports = instance.exports;
        exports._initialize();
        mirvel = new Mirvel(exports);
        return mirvel;
    }

    constructor(exports) {
        this.c = exports;
        this.encoder = new TextEncoder();
        this.decoder = new TextDecoder();
        // One block of the module's memory for everything a call passes or
        // gets back: `fixed` bytes of out-parameters and structs, then text
        // and values. Kept from call to call: a run costs no allocation here.
        this.at = 0;
        this.room = 0;
        this.reserve(4096);
        this.c.mirvel_limits_default(this.at);
        this.defaults = readLimits(this.view(), this.at);
        // Each traced session's function, by the address of its trace.c state.
        this.traced = new Map();
    }

    // The scratch block, with room for `bytes` after its fixed part.
    reserve(bytes) {
        if (bytes <= this.room) return;
        const room = Math.max(bytes, 2 * this.room);
        const at = this.c.malloc(fixed + room);
        if (at === 0) throw new Error('mirvel: out of memory');
        if (this.at !== 0) this.c.free(this.at);
        this.at = at;
        this.room = room;
    }

    // The memory as it is now: growing it replaces its buffer.
    view() {
        // Growing the memory detaches the buffer it had, leaving it 0 bytes
        // long: that test is cheaper than asking for the buffer each call.
        if (this.buffer === undefined || this.buffer.byteLength === 0) {
            const buffer = this.c.memory.buffer;
            this.buffer = buffer;
            this.data = new DataView(buffer);
            this.u8 = new Uint8Array(buffer);
        }
        return this.data;
    }

    // Writes `text` as UTF-8 at `at`, where reserve() made room for three
    // bytes a unit; returns the bytes written. A short ASCII text, what most
    // lines are, is copied by hand: TextEncoder's call costs more.
    encode(text, at) {
        if (text.length <= 64) {
            const bytes = this.bytes();
            let i = 0;
            for (; i < text.length; ++i) {
                const c = text.charCodeAt(i);
                if (c >= 0x80) break;
                bytes[at + i] = c;
            }
            if (i === text.length) return i;
        }
        return this.encoder.encodeInto(text,
            new Uint8Array(this.c.memory.buffer, at, 3 * text.length)).written;
    }

    bytes() {
        this.view();
        return this.u8;
    }

    // A text the module wrote: `length` bytes at `at`.
    text(at, length) {
        return this.decoder.decode(new Uint8Array(this.c.memory.buffer, at, length));
    }

    cString(at) {
        return this.text(at, new Uint8Array(this.c.memory.buffer, at).indexOf(0));
    }

    // A short ASCII text, what names and most messages are, read by hand:
    // a step's are read thousands of times a run.
    shortText(at, length) {
        if (length <= 32) {
            const bytes = this.bytes();
            let out = '';
            for (let i = 0; i < length; ++i) {
                const c = bytes[at + i];
                if (c >= 0x80) return this.text(at, length);
                out += String.fromCharCode(c);
            }
            return out;
        }
        return this.text(at, length);
    }

    // `count` mirvel_origin records from `at`, innermost first, at most `max`.
    origins(at, count, max) {
        const view = this.view();
        const out = [];
        for (let i = 0; i < Math.min(count, max); ++i) {
            const u = (k) => view.getUint32(at + 20 * i + 4 * k, true);
            out.push({ word: this.shortText(u(0), u(1)), statement: u(2), offset: u(3),
                length: u(4) });
        }
        return out;
    }

    version() { return this.cString(this.c.mirvel_version()); }

    // The library's default limits, with MIRVEL_UNBOUNDED as Infinity.
    defaultLimits() { return { ...this.defaults }; }

    // A session bounded by `limits`: the defaults, with the fields given in
    // their place (Infinity for MIRVEL_UNBOUNDED).
    session(limits = this.defaults) {
        let handle;
        let bounds = limits;
        if (limits === this.defaults) {
            handle = this.c.mirvel_session_new(0);   // the defaults, unwritten
        } else {
            bounds = { ...this.defaults, ...limits };
            const view = this.view();
            for (let i = 0; i < limit_fields.length; ++i) {
                view.setUint32(this.at + 4 * i, sizeT(bounds[limit_fields[i]]), true);
            }
            handle = this.c.mirvel_session_new(this.at);
        }
        if (handle === 0) throw new Error('mirvel: out of memory');
        return new Session(this, handle, bounds);
    }

    // An error handle's kind, its name, its message, its position, and its
    // origins, innermost first: at most `maxOrigins` of them, of `originCount`.
    readError(error, maxOrigins = Infinity) {
        const c = this.c;
        const message = c.mirvel_error_message(error, this.at);
        const text = this.text(message, this.view().getUint32(this.at, true));
        const kind = c.mirvel_error_kind(error);
        const name = this.cString(c.mirvel_kind_name(kind));
        c.mirvel_error_position(error, this.at);
        const view = this.view();
        const u = (k) => view.getUint32(this.at + 4 * k, true);
        const where = { statement: u(0), offset: u(1), length: u(2) };
        const records = c.mirvel_error_origins(error, this.at);
        const originCount = this.view().getUint32(this.at, true);
        return { kind, name, message: text, ...where,
            origins: this.origins(records, originCount, maxOrigins), originCount };
    }
}

// The scratch block's part for out-parameters and structs: a mirvel_word or
// a mirvel_position (five size_t) is the largest.
const fixed = 32;

// mirvel_step_kind, from 1.
const stepKinds = [null, 'number', 'built-in', 'definition', 'unsimplified', 'host word'];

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
        // The most origins an error's outcome carries.
        this.maxOrigins = Infinity;
        this.traceState = 0;
    }

    // Runs one statement. { status: 'done' | 'open' } or { status: 'failed',
    // error: { kind, name, message, statement, offset, length, origins,
    // originCount } }, the position in bytes of statement `statement`, the
    // origins as Mirvel.readError gives them.
    run(statement) {
        const m = this.m;
        m.reserve(3 * statement.length);
        const text = m.at + fixed;
        const written = m.encode(statement, text);
        return this.outcome(m.c.mirvel_session_run(this.handle, text, written, m.at));
    }

    // The input has ended: a definition still open fails.
    finish() { return this.outcome(this.m.c.mirvel_session_finish(this.handle, this.m.at)); }

    // The status, and the error that the call left at the scratch block.
    outcome(status) {
        if (status === 0) return done;
        if (status === 1) return open;
        const name = statuses[status];
        if (name === 'no-memory') throw new Error('mirvel: out of memory');
        const m = this.m;
        const error = m.view().getUint32(m.at, true);
        try {
            return { status: name, error: m.readError(error, this.maxOrigins) };
        } finally {
            m.c.mirvel_error_free(error);
        }
    }

    depth() { return this.m.c.mirvel_session_depth(this.handle); }

    // `count` values from the one at `first` (0 the bottom), or fewer at the top.
    stack(first = 0, count = Infinity, depth = this.depth()) {
        const m = this.m;
        const n = Math.max(0, Math.min(count, depth - first));
        if (n === 0) return new Int16Array(0);
        m.reserve(2 * n);
        const at = m.at + fixed;
        const got = m.c.mirvel_session_read(this.handle, first, at, n);
        if (got > 16) return new Int16Array(m.c.memory.buffer, at, got).slice();
        // A few values: read one by one, cheaper than a view and its copy.
        const out = new Int16Array(got);
        const view = m.view();
        for (let i = 0; i < got; ++i) out[i] = view.getInt16(at + 2 * i, true);
        return out;
    }

    // The top `count` values (or all there are), bottom first.
    top(count) {
        const depth = this.depth();
        return this.stack(Math.max(0, depth - count), count, depth);
    }

    // The defined words by name: [{ name, takes, leaves, elements }], at most
    // `max` of them, and how many there are in all.
    words(max = Infinity) {
        const m = this.m;
        const c = m.c;
        const list = c.mirvel_session_words(this.handle);
        if (list === 0) throw new Error('mirvel: out of memory');
        try {
            const count = c.mirvel_words_count(list);
            const words = [];
            for (let i = 0; i < Math.min(count, max); ++i) {
                c.mirvel_words_get(list, i, m.at);
                const view = m.view();
                const u = (k) => view.getUint32(m.at + 4 * k, true);
                words.push({ name: m.text(u(0), u(1)), takes: u(2), leaves: u(3),
                    elements: u(4) });
            }
            return { words, count };
        } finally {
            c.mirvel_words_free(list);
        }
    }

    // From now on keeps where each definition's elements came from, in at
    // most `maxBytes` (the library's default: 64 MiB); 0 keeps none.
    keepOrigins(maxBytes = 64 * 1024 * 1024) {
        if (this.m.c.mirvel_session_keep_origins(this.handle, sizeT(maxBytes)) !== 0) {
            throw new Error('mirvel: out of memory');
        }
    }

    // Where the definition of `name` was written: { colon: { statement,
    // offset }, semicolon: { statement, offset } }, or null when the session
    // kept no origins of it.
    written(name) {
        const m = this.m;
        m.reserve(3 * name.length);
        const text = m.at + fixed;
        const length = m.encode(name, text);
        if (m.c.mirvel_session_written(this.handle, text, length, m.at) !== 1) return null;
        const view = m.view();
        const u = (k) => view.getUint32(m.at + 4 * k, true);
        return { colon: { statement: u(0), offset: u(1) },
            semicolon: { statement: u(2), offset: u(3) } };
    }

    // From the next run on, calls `onStep(step)` after each step, for at most
    // `rows` steps of each run (traceRows starts a run's count afresh);
    // later steps are only counted (traceMore), but the one that fails still
    // comes. A step: { kind: 'number' | 'built-in' | 'definition' |
    // 'host word' | 'unsimplified', value, name, depth, stack (its top
    // `stackValues` values, bottom first), origins (the innermost
    // `maxOrigins`), originCount, statement, offset, length, error: null or
    // { kind, name, message } }. onStep must not run the session. null
    // ends the tracing.
    trace(onStep, { rows = Infinity, stackValues = Infinity, maxOrigins = Infinity } = {}) {
        const m = this.m;
        if (onStep === null) {
            m.c.mirvel_web_trace(this.handle, 0);
            this.untrace();
            return;
        }
        if (this.traceState === 0) {
            this.traceState = m.c.malloc(16);
            if (this.traceState === 0) throw new Error('mirvel: out of memory');
        }
        this.rows = rows;
        this.traceRows();
        m.traced.set(this.traceState, (at) => onStep(this.readStep(at, stackValues, maxOrigins)));
        if (m.c.mirvel_web_trace(this.handle, this.traceState) !== 0) {
            throw new Error('mirvel: out of memory');
        }
    }

    untrace() {
        if (this.traceState === 0) return;
        this.m.traced.delete(this.traceState);
        this.m.c.free(this.traceState);
        this.traceState = 0;
    }

    // A run's count of steps starts afresh: `rows` steps handed over again.
    traceRows(rows = this.rows) {
        if (this.traceState === 0) return;
        const view = this.m.view();
        view.setUint32(this.traceState, Math.min(rows, 0xffffffff), true);
        view.setBigUint64(this.traceState + 8, 0n, true);
    }

    // The steps since traceRows past its rows, which were not handed over.
    traceMore() {
        if (this.traceState === 0) return 0;
        return Number(this.m.view().getBigUint64(this.traceState + 8, true));
    }

    // The mirvel_step at `at`, as trace() tells it.
    readStep(at, stackValues, maxOrigins) {
        const m = this.m;
        const view = m.view();
        const u = (k) => view.getUint32(at + 4 * k, true);
        const kind = stepKinds[u(0)];
        const depth = u(5);
        const shown = Math.min(depth, stackValues);
        const stack = new Int16Array(shown);
        const values = u(4) + 2 * (depth - shown);
        for (let i = 0; i < shown; ++i) stack[i] = view.getInt16(values + 2 * i, true);
        const errorKind = view.getInt32(at + 44, true);
        return {
            kind,
            value: kind === 'number' ? view.getInt16(at + 4, true) : 0,
            name: u(2) !== 0 ? m.shortText(u(2), u(3)) : '',
            depth,
            stack,
            origins: m.origins(u(6), u(7), maxOrigins),
            originCount: u(7),
            statement: u(8),
            offset: u(9),
            length: u(10),
            error: errorKind === 0 ? null : { kind: errorKind,
                name: m.cString(m.c.mirvel_kind_name(errorKind)), message: m.cString(u(12)) },
        };
    }

    free() {
        this.m.c.mirvel_session_free(this.handle);
        this.untrace();
        this.handle = 0;
    }
}
