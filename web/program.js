// The program text as the page runs it: lines, comments, byte offsets and
// the link that carries it. Nothing here touches the page, so node tests it.

// The tokenizer's blanks: what ends a token, and a comment's marker.
const blanks = new Set([' ', '\t', '\n', '\f', '\r']);
export const isBlank = (c) => blanks.has(c);

// UTF-8 bytes of one code point.
function utf8Length(codePoint) {
    return codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
}

export function byteLength(text) {
    let n = 0;
    for (const c of text) n += utf8Length(c.codePointAt(0));
    return n;
}

// The index in `text` (UTF-16 units) of the character that starts at byte
// `offset` of its UTF-8 form; text.length past the end.
export function indexOfByte(text, offset) {
    let bytes = 0;
    let i = 0;
    for (const c of text) {
        if (bytes >= offset) return i;
        bytes += utf8Length(c.codePointAt(0));
        i += c.length;
    }
    return text.length;
}

// Comments as mirvel's session reads them: `\` to the end of its line, `(`
// up to the next `)`, which may be on a later line, each a token of its own.
// Each character of a comment becomes as many blanks as it has UTF-8 bytes,
// so that every token keeps its byte offset in the line.
export class CommentBlanker {
    constructor() { this.open = false; }

    reset() { this.open = false; }

    // The line with its comments blanked; a `(` left open goes on into the
    // next line given.
    blank(line) {
        const chars = Array.from(line);
        const out = chars.slice();
        const hide = (begin, end) => {
            for (let k = begin; k < end; ++k) out[k] = ' '.repeat(utf8Length(chars[k].codePointAt(0)));
        };
        let i = 0;
        if (this.open) {
            const close = chars.indexOf(')');
            if (close < 0) {
                hide(0, chars.length);
                return out.join('');
            }
            hide(0, close + 1);
            this.open = false;
            i = close + 1;
        }
        for (; i < chars.length; ++i) {
            const c = chars[i];
            if (c !== '\\' && c !== '(') continue;
            // A comment is a token of its own: blanks (or a comment, now
            // blank) on both sides.
            const alone = (i === 0 || isBlank(out[i - 1][0]))
                && (i + 1 === chars.length || isBlank(chars[i + 1]));
            if (!alone) continue;
            if (c === '\\') {
                hide(i, chars.length);
                break;
            }
            const close = chars.indexOf(')', i + 1);
            if (close < 0) {
                hide(i, chars.length);
                this.open = true;
                break;
            }
            hide(i, close + 1);
            i = close;
        }
        return out.join('');
    }
}

export const isAllBlank = (code) => Array.from(code).every(isBlank);

const encoder = new TextEncoder();
const decoder = new TextDecoder();
const blankBytes = new Set([0x20, 0x09, 0x0a, 0x0c, 0x0d]);
const feed = 0x0a;

// A definition as mirvel's .see shows it, from its ':' to its ';': the
// lines it stands in, each comment left out, the blanks around it run
// together into one and none at the end of a line; other blanks stay, so
// that indentation does. `statements`: those it spans, in order, each
// { line, text, code } (the editor's line as it ran, and as CommentBlanker
// gave it); the ':' at byte `from` of the first, the ';' at byte `to` of
// the last. The lines between two statements held nothing but blanks and
// comments, and show as empty lines.
export function asWritten(statements, from, to) {
    const text = [];
    const code = [];
    statements.forEach((s, i) => {
        if (i > 0) {
            for (let k = statements[i - 1].line; k < s.line; ++k) {
                text.push(feed);
                code.push(feed);
            }
        }
        const t = encoder.encode(s.text);
        const c = encoder.encode(s.code);
        const begin = i === 0 ? from : 0;
        const end = i === statements.length - 1 ? to + 1 : t.length;
        for (let k = begin; k < end; ++k) {
            text.push(t[k]);
            code.push(c[k]);
        }
    });
    const out = [];
    let i = 0;
    while (i < text.length) {
        if (!blankBytes.has(code[i]) || code[i] === feed) {
            out.push(text[i++]);
            continue;
        }
        // A run of blanks in the code, up to the line's end, and where in it
        // a comment starts.
        let end = i;
        let comment = -1;
        while (end < text.length && blankBytes.has(code[end]) && code[end] !== feed) {
            if (text[end] !== code[end] && comment < 0) comment = end;
            ++end;
        }
        const atLineEnd = end === text.length || code[end] === feed;
        const atLineStart = out.length === 0 || out[out.length - 1] === feed;
        if (!atLineEnd) {
            if (comment < 0) {
                for (let k = i; k < end; ++k) out.push(text[k]);
            } else if (atLineStart) {
                for (let k = i; k < comment; ++k) out.push(text[k]);  // the indentation before it
            } else {
                out.push(0x20);
            }
        }
        i = end;
    }
    return decoder.decode(new Uint8Array(out));
}

// The editor's text as lines; the page runs each as one statement.
export const linesOf = (text) => text.split('\n');

// The program in a link's fragment: "#code=" and the text, percent-encoded.
// null when the fragment holds none, or holds one that is no valid UTF-8.
export function programFromFragment(fragment) {
    const prefix = '#code=';
    if (!fragment.startsWith(prefix)) return null;
    try {
        return decodeURIComponent(fragment.slice(prefix.length));
    } catch {
        return null;
    }
}

// A lone surrogate, which no UTF-8 holds, is sent as U+FFFD, as the
// module receives it.
export const fragmentOf = (program) =>
    `#code=${encodeURIComponent(program.replace(/[\uD800-\uDFFF]/gu, '\uFFFD'))}`;
