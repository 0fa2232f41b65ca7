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
        // One block of the module's memory for everything a call passes or
        // gets back: `fixed` bytes of out-parameters and structs, then text
        // and values. Kept from call to call: a run costs no allocation here.
        this.at = 0;
        this.room = 0;
        this.reserve(4096);
        this.c.mirvel_limits_default(this.at);
        this.defaults = readLimits(this.view(), this.at);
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
        const buffer = this.c.memory.buffer;
        if (buffer !== this.buffer) {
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

    version() { return this.cString(this.c.mirvel_version()); }

    // The library's default limits, with MIRVEL_UNBOUNDED as Infinity.
    defaultLimits() { return { ...this.defaults }; }

    // A session bounded by `limits`: the defaults, with the fields given in
    // their place (Infinity for MIRVEL_UNBOUNDED).
    session(limits = this.defaults) {
        const bounds = limits === this.defaults ? limits : { ...this.defaults, ...limits };
        const view = this.view();
        for (let i = 0; i < limit_fields.length; ++i) {
            view.setUint32(this.at + 4 * i, sizeT(bounds[limit_fields[i]]), true);
        }
        const handle = this.c.mirvel_session_new(this.at);
        if (handle === 0) throw new Error('mirvel: out of memory');
        return new Session(this, handle, bounds);
    }

    // An error handle's kind, its name, its message and its position.
    readError(error) {
        const c = this.c;
        const message = c.mirvel_error_message(error, this.at);
        const text = this.text(message, this.view().getUint32(this.at, true));
        const kind = c.mirvel_error_kind(error);
        const name = this.cString(c.mirvel_kind_name(kind));
        c.mirvel_error_position(error, this.at);
        const view = this.view();
        const u = (k) => view.getUint32(this.at + 4 * k, true);
        return { kind, name, message: text, statement: u(0), offset: u(1), length: u(2) };
    }
}

// The scratch block's part for out-parameters and structs: a mirvel_word or
// a mirvel_position (five size_t) is the largest.
const fixed = 32;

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
            return { status: name, error: m.readError(error) };
        } finally {
            m.c.mirvel_error_free(error);
        }
    }

    depth() { return this.m.c.mirvel_session_depth(this.handle); }

    // `count` values from the one at `first` (0 the bottom), or fewer at the top.
    stack(first = 0, count = Infinity) {
        const m = this.m;
        const n = Math.max(0, Math.min(count, this.depth() - first));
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
        return this.stack(Math.max(0, depth - count), count);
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

    free() {
        this.m.c.mirvel_session_free(this.handle);
        this.handle = 0;
    }
}
