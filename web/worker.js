// The page's session, away from the page: a run that takes seconds never
// holds up the page, and Stop ends this worker whatever it is doing.
//
// Messages in:
//   { type: 'start', module, limits, originBytes }   the module, and a session
//   { type: 'reset', limits, originBytes }           a fresh session in its place
//   { type: 'run', id, lines, finish, stopAtError, replay, trace }
//       lines: [{ line, text, code }], each code (the text with its comments
//       blanked) one statement; `finish` ends the input after them; `replay`
//       sends no results but the last; `trace` traces the run.
// Messages out:
//   { type: 'ready', version, limits }
//   { type: 'trace', id, rows }            a traced run's steps, as they come
//   { type: 'line', id, result }           { line, status, error?, depth, top }, as each ends
//   { type: 'done', id, ran, open, depth, stack, words, wordCount, finished?, traceMore }
//   { type: 'fault', message }             the module trapped: this worker is done
//
// A session here keeps origins from its start, so that a fresh one given
// the same lines (the page's replay after Stop) holds the same words, with
// the same texts and origins.

import { Mirvel } from './mirvel.js';
import { asWritten } from './program.js';

// What a result carries of the stack: its top values, enough for a line.
const lineTop = 8;
// And at the end of a run, for the stack drawn whole.
const shownTop = 256;
const shownWords = 500;
// A word's text as written, cut past this many characters.
const shownText = 2000;
// The words an error's notes name, innermost first, as mirvel shows them.
const shownNotes = 8;
// A traced run's steps sent to the page: at most traceRows of them, then
// how many more; each with the top of its stack and the words it is in.
const traceRows = 5000;
const traceStack = 8;
const traceWords = 3;
// Steps go to the page in batches, so that a long line's first steps show
// while it runs, and are kept when it is stopped.
const traceBatch = 250;

let mirvel = null;
let session = null;
// Every statement this session has run, by its index: the line it came
// from, as it was written and as it ran, so that an error placed in an
// earlier statement finds its line, and a word its text.
let statements = [];
let open = false;
let tracing = false;
let runId = 0;
let rows = [];
let rowsSent = 0;
let gapped = 0;

function start(limits, originBytes) {
    session = mirvel.session(limits);
    session.keepOrigins(originBytes);
    session.maxOrigins = shownNotes;
    statements = [];
    open = false;
    tracing = false;
}

const lineOf = (statement) => statements[statement]?.line ?? null;

// The words an error happened in, placed in the page's lines.
function notes(error) {
    return error.origins.map((o) => ({ word: o.word, line: lineOf(o.statement), offset: o.offset,
        length: o.length }));
}

function result(line, outcome) {
    const r = { line, status: outcome.status, depth: session.depth(), top: session.top(lineTop) };
    if (outcome.error) {
        const e = outcome.error;
        r.error = { name: e.name, message: e.message, line: lineOf(e.statement), offset: e.offset,
            length: e.length, notes: notes(e), noteCount: e.originCount };
    }
    return r;
}

function flushRows() {
    if (rows.length === 0) return;
    postMessage({ type: 'trace', id: runId, rows });
    rows = [];
}

function element(step) {
    switch (step.kind) {
        case 'number': return String(step.value);
        case 'definition': return `: ${step.name}`;
        case 'unsimplified': return '<unsimplified>';
        default: return step.name;
    }
}

// A step as a row of the page's table: where its element was written (the
// innermost word's token, or the top-level one), the element, the words it
// runs in, innermost first, and the stack after it (a definition leaves it
// as it was, and shows none), or its error.
function onStep(step) {
    // Past the bound only the step that fails comes, after the count of
    // those left out.
    if (rowsSent++ >= traceRows) {
        const more = session.traceMore();
        if (more > gapped) rows.push({ gap: more - gapped });
        gapped = more;
    }
    const at = step.origins.length > 0 ? step.origins[0] : step;
    rows.push({
        line: lineOf(at.statement),
        offset: at.offset,
        element: element(step),
        nesting: step.originCount,
        words: step.origins.slice(0, traceWords).map((o) => o.word),
        depth: step.kind === 'definition' ? null : step.depth,
        stack: step.kind === 'definition' ? null : Array.from(step.stack),
        error: step.error ? step.error.message : null,
    });
    // The last row within the bound goes at once: past it only a count
    // follows, perhaps seconds later.
    if (rows.length >= traceBatch || rowsSent === traceRows) flushRows();
}

// A text cut to `most` UTF-16 units, and never inside a pair of them.
function cut(text, most) {
    if (text.length <= most) return text;
    const end = /[\uD800-\uDBFF]/.test(text[most - 1]) ? most - 1 : most;
    return `${text.slice(0, end)}…`;
}

function wordsWithText() {
    const { words, count } = session.words(shownWords);
    for (const w of words) {
        const at = session.written(w.name);
        w.text = at === null ? null
            : cut(asWritten(statements.slice(at.colon.statement, at.semicolon.statement + 1),
                at.colon.offset, at.semicolon.offset), shownText);
    }
    return { words, count };
}

function run({ id, lines, finish, stopAtError, replay, trace }) {
    runId = id;
    if (trace !== tracing) {
        session.trace(trace ? onStep : null,
            { rows: traceRows, stackValues: traceStack, maxOrigins: traceWords });
        tracing = trace;
    }
    session.traceRows();
    rowsSent = 0;
    gapped = 0;
    let ran = 0;
    let failed = false;
    for (const { line, text, code } of lines) {
        statements.push({ line, text, code });
        const outcome = session.run(code);
        open = outcome.status === 'open';
        ++ran;
        // Sent as each line ends, so that when a later line is stopped the
        // page knows every line that ran before it.
        flushRows();
        if (!replay) postMessage({ type: 'line', id, result: result(line, outcome) });
        if (outcome.status === 'failed') {
            failed = true;
            if (stopAtError) break;
        }
    }
    let finished = null;
    if (finish && !(failed && stopAtError)) {
        const outcome = session.finish();
        open = false;
        finished = outcome.error ? result(null, outcome) : null;
        flushRows();
    }
    const { words, count } = wordsWithText();
    postMessage({ type: 'done', id, ran, open, depth: session.depth(), stack: session.top(shownTop),
        words, wordCount: count, finished, traceMore: tracing ? session.traceMore() : 0 });
}

onmessage = async ({ data }) => {
    try {
        if (data.type === 'start') {
            mirvel = await Mirvel.load(data.module);
            start(data.limits, data.originBytes);
            postMessage({ type: 'ready', version: mirvel.version(), limits: session.limits });
        } else if (data.type === 'reset') {
            session.free();
            start(data.limits, data.originBytes);
        } else if (data.type === 'run') {
            run(data);
        }
    } catch (error) {
        // A trap (memory ran out, or a defect) leaves the instance unusable.
        postMessage({ type: 'fault', message: String(error && error.message || error) });
        close();
    }
};
