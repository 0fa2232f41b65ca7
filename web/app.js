// The playground's page: the editor, the controls, and what a run shows.
// The session lives in a worker (worker.js); this side keeps the lines it
// has run, so that a stopped run's worker can be replaced by a fresh one
// that holds what the session held before the stopped line.
//
// Text from the program reaches the page only through textContent.

import { byteLength, CommentBlanker, fragmentOf, indexOfByte, isAllBlank, linesOf,
    programFromFragment } from './program.js';

// The session's bounds in the page: a definition of a million elements, four
// million stored in all, a million values on the stack, and a billion steps
// a line, under a second here; with the origins of the words' elements
// (below), about 45 MiB of the worker's memory at most.
const limits = {
    max_body_elements: 1 << 20,
    max_dictionary_elements: 1 << 22,
    max_stack_values: 1 << 20,
    max_steps: 1e9,
};
// Where the words' elements came from, for the notes of an error inside a
// word and the trace: at most this many bytes of them in a session.
const originBytes = 16 << 20;
// The most text a run takes.
const maxProgramBytes = 1 << 20;
// A stopped run's lines are run again in a fresh worker for at most this
// long; past it the session starts empty.
const replayMs = 2000;
// Values drawn in a line's row, and in the stack's panel.
const lineCells = 6;
const stackCells = 256;
// The notes of an error shown, and the steps of a run traced, as the
// worker sends them (worker.js).
const shownNotes = 8;
const traceBound = 5000;

const examples = [
    {
        name: 'Squares',
        text: `\\ A word is defined once and called by name.
: sq ( n -- n*n ) dup * ;
3 sq
: cube ( n -- n*n*n ) dup sq * ;
2 cube 5 sq +
`,
    },
    {
        name: 'Stack words',
        text: `1 2 3
swap      \\ 1 3 2
over      \\ 1 3 2 3
drop dup  \\ 1 3 2 2
+ *       \\ 1 12
`,
    },
    {
        name: 'A definition over lines',
        text: `: average ( a b -- mean )
  +
  2 / ;
10 20 average
-7 8 average
`,
    },
    {
        name: 'An error',
        text: `: half 2 / ;
100 half
: ratio ( a b -- a/b ) / ;
7 0 ratio
`,
    },
    {
        name: 'Checked arithmetic',
        text: `\\ Values are 16-bit and nothing wraps.
32767 1 -
32767 1 +
`,
    },
    {
        name: 'A long run (try Stop)',
        // Thirty lines of about a billion steps each: seconds of work, which
        // Stop ends at once, keeping the words defined before.
        text: `\\ Each word runs the one before twice: t runs 2^20 elements, about a
\\ millisecond, and each line of t's below about a second.
: a 1 drop ;
: b a a ; : c b b ; : d c c ; : e d d ; : f e e ; : g f f ;
: h g g ; : i h h ; : j i i ; : k j j ; : l k k ; : m l l ;
: n m m ; : o n n ; : p o o ; : q p p ; : r q q ; : s r r ;
: t s s ;
: kept 1 2 3 ;
kept
${'t '.repeat(900).trimEnd()}
`.replace(/^t .*\n/m, (line) => line.repeat(30)),
    },
];

const $ = (id) => document.getElementById(id);
const source = $('source');
const gutter = $('gutter');
const after = $('after');
const backdrop = $('backdrop');

const page = {
    module: null,
    worker: null,
    busy: null,          // { kind: 'run' | 'step' | 'replay', id, line, started }
    nextId: 1,
    // The statements the session holds the effects of, in order: { line, text, code }.
    log: [],
    // The lines as they were when they ran, to tell when an edit makes them stale.
    ranLines: [],
    next: 0,             // the next line Step runs
    finished: false,     // the input has ended: Step starts again
    blanker: new CommentBlanker(),
    blankerBefore: false, // its state before the line in progress
    results: new Map(),  // line -> what the line left
    error: null,         // { line, index, length, message, name, notes, noteCount }
    current: null,       // the line Step ran last
    lines: [''],
    trace: { on: false, steps: 0, pending: [] },
};

function setStatus(text) { $('status').textContent = text; }

// Buttons as the state allows.
function updateControls() {
    const ready = page.worker !== null && page.busy === null;
    $('run').disabled = !ready;
    $('step').disabled = !ready;
    $('reset').disabled = !ready;
    $('stop').disabled = page.busy === null || page.busy.kind === 'replay';
    $('trace-on').disabled = page.busy !== null;
    source.readOnly = page.busy !== null;
}

// --- the editor ---------------------------------------------------------

function renderGutter() {
    const n = page.lines.length;
    while (gutter.children.length < n) {
        const li = document.createElement('li');
        li.textContent = String(gutter.children.length + 1);
        gutter.append(li);
    }
    while (gutter.children.length > n) gutter.lastChild.remove();
    while (after.children.length < n) after.append(document.createElement('li'));
    while (after.children.length > n) after.lastChild.remove();
    source.style.height = `calc(${n} * var(--line) + 2 * var(--pad) + var(--scrollbar))`;
}

// The marks of the error on each line: its token, and those of the words
// it happened in (notes), in the order they stand.
function marksByLine() {
    const marks = new Map();
    const e = page.error;
    if (!e) return marks;
    const add = (line, index, length, kind) => {
        if (line === null) return;
        if (!marks.has(line)) marks.set(line, []);
        marks.get(line).push({ index, length, kind });
    };
    add(e.line, e.index, e.length, 'failed');
    for (const n of e.notes) add(n.line, n.index, n.length, 'note');
    for (const list of marks.values()) list.sort((a, b) => a.index - b.index);
    return marks;
}

// The text again behind the textarea, invisible but for the error's marks
// and the line Step ran last.
function renderBackdrop() {
    backdrop.replaceChildren();
    const marks = marksByLine();
    page.lines.forEach((line, i) => {
        const row = document.createElement('div');
        row.className = 'row';
        if (i === page.current) row.classList.add('current');
        const list = marks.get(i);
        if (list) {
            row.classList.add(list.some((m) => m.kind === 'failed') ? 'failed' : 'noted');
            let at = 0;
            for (const m of list) {
                if (m.index < at) continue;  // no token overlaps another; if one did, the first stays
                const mark = document.createElement('mark');
                mark.className = m.kind;
                mark.textContent = line.slice(m.index, m.index + m.length) || ' ';
                row.append(line.slice(at, m.index), mark);
                at = m.index + m.length;
            }
            row.append(line.slice(at));
        } else {
            row.textContent = line || ' ';
        }
        backdrop.append(row);
    });
    backdrop.scrollLeft = source.scrollLeft;
}

function cell(value) {
    const li = document.createElement('li');
    li.textContent = String(value);
    return li;
}

// One line's row beside the editor: the stack it left, or its error.
function renderLine(i) {
    const li = after.children[i];
    if (!li) return;
    li.replaceChildren();
    li.className = '';
    const r = page.results.get(i);
    if (!r) return;
    if (r.stopped) {
        li.className = 'stopped';
        li.textContent = r.stopped;
        return;
    }
    if (r.status === 'failed') {
        li.className = 'failed';
        li.textContent = `${r.error.message}${r.error.line === i ? '' : ` (at line ${r.error.line + 1})`}`;
        return;
    }
    if (r.status === 'open') {
        li.className = 'open';
        li.textContent = 'definition open…';
        return;
    }
    const cells = document.createElement('ol');
    cells.className = 'cells small';
    if (r.depth > lineCells) {
        const more = document.createElement('li');
        more.className = 'more';
        more.textContent = `${r.depth - lineCells} more`;
        cells.append(more);
    }
    for (const v of r.top.slice(-lineCells)) cells.append(cell(v));
    if (r.depth === 0) {
        li.className = 'empty';
        li.textContent = 'empty';
        return;
    }
    li.append(cells);
}

function renderAllLines() {
    for (let i = 0; i < page.lines.length; ++i) renderLine(i);
}

// An edit: what ran on the lines from the first one changed is stale.
function onInput() {
    const lines = linesOf(source.value);
    let first = 0;
    while (first < lines.length && first < page.lines.length && lines[first] === page.lines[first]) {
        ++first;
    }
    page.lines = lines;
    for (const line of [...page.results.keys()]) if (line >= first) page.results.delete(line);
    if (page.error && Math.max(page.error.line, ...page.error.notes.map((n) => n.line ?? 0)) >= first) {
        showError(null);
    }
    if (page.current !== null && page.current >= first) page.current = null;
    renderGutter();
    renderBackdrop();
    renderAllLines();
    keepInLink();
}

let linkTimer = 0;
function keepInLink() {
    clearTimeout(linkTimer);
    linkTimer = setTimeout(putInLink, 250);
}

// A browser refuses an address past its bound (Chromium's is 2 MiB); the
// address then keeps the program as it last fitted.
function putInLink() {
    clearTimeout(linkTimer);
    try {
        history.replaceState(null, '', fragmentOf(source.value));
        return true;
    } catch {
        setStatus('The program is too long for a link.');
        return false;
    }
}

function setProgram(text) {
    source.value = text;
    page.lines = [];
    onInput();
    putInLink();
}

// --- what a run shows ---------------------------------------------------

// "Line 3, column 5": the column in characters, from 1.
function place(line, index) {
    const column = Array.from((page.lines[line] ?? '').slice(0, index)).length + 1;
    return `Line ${line + 1}, column ${column}`;
}

// Puts the caret on a token of the text, selected.
function selectToken(line, index, length) {
    let at = 0;
    for (let i = 0; i < line; ++i) at += page.lines[i].length + 1;
    source.focus();
    source.setSelectionRange(at + index, at + index + length);
}

function showError(e) {
    page.error = e;
    $('error-panel').hidden = e === null;
    if (e === null) return;
    $('error-message').textContent = e.message;
    $('error-place').textContent = place(e.line, e.index);
    // The words it happened in, innermost first, each a button that goes to
    // its token, as mirvel's notes place them.
    const list = $('error-notes');
    list.replaceChildren();
    for (const n of e.notes) {
        const li = document.createElement('li');
        const go = document.createElement('button');
        go.type = 'button';
        go.className = 'link';
        go.textContent = n.line === null ? `in '${n.word}'` : `in '${n.word}': ${place(n.line, n.index)}`;
        if (n.line !== null) go.addEventListener('click', () => selectToken(n.line, n.index, n.length));
        else go.disabled = true;
        li.append(go);
        list.append(li);
    }
    const more = e.noteCount - e.notes.length;
    if (more > 0) {
        const li = document.createElement('li');
        li.className = 'more';
        li.textContent = more === 1 ? 'and 1 more word, the one called'
            : `and ${more} more words, out to the one called`;
        list.append(li);
    }
    list.hidden = list.children.length === 0;
}

// A token as the page marks it: its line, and its place in UTF-16 units.
function placeToken(line, offset, length) {
    const text = page.lines[line] ?? '';
    const index = indexOfByte(text, offset);
    const end = indexOfByte(text, offset + length);
    return { line, index, length: end - index };
}

// The error as the page marks it, with the words it happened in.
function placeError(error) {
    const notes = (error.notes ?? []).slice(0, shownNotes).map((n) => (n.line === null
        ? { word: n.word, line: null, index: 0, length: 0 }
        : { word: n.word, ...placeToken(n.line, n.offset, n.length) }));
    return { ...placeToken(error.line, error.offset, error.length), message: error.message,
        name: error.name, notes, noteCount: error.noteCount ?? notes.length };
}

function showStack(depth, values) {
    const list = $('stack');
    list.replaceChildren();
    $('depth').textContent = depth === 0 ? 'Empty.'
        : depth === 1 ? '1 value; the top is last.' : `${depth} values; the top is last.`;
    if (depth > values.length) {
        const more = document.createElement('li');
        more.className = 'more';
        more.textContent = `${depth - values.length} more below`;
        list.append(more);
    }
    for (const v of values) list.append(cell(v));
}

function showWords(words, count) {
    const rows = $('word-rows');
    rows.replaceChildren();
    for (const w of words) {
        const tr = document.createElement('tr');
        const name = document.createElement('td');
        name.textContent = w.name;
        const effect = document.createElement('td');
        effect.textContent = `( ${w.takes} -- ${w.leaves} )`;
        const size = document.createElement('td');
        size.textContent = String(w.elements);
        tr.append(name, effect, size);
        rows.append(tr);
        // Its definition as written, as mirvel's .see shows it.
        if (w.text) {
            const row = document.createElement('tr');
            row.className = 'written';
            const cell = document.createElement('td');
            cell.colSpan = 3;
            const pre = document.createElement('pre');
            pre.textContent = w.text;
            cell.append(pre);
            row.append(cell);
            rows.append(row);
        }
    }
    $('words').hidden = count === 0;
    $('no-words').hidden = count !== 0;
    $('more-words').hidden = count <= words.length;
    $('more-words').textContent = `and ${count - words.length} more`;
}

function showSession(done) {
    showStack(done.depth, Array.from(done.stack));
    showWords(done.words, done.wordCount);
}

// --- the trace ----------------------------------------------------------

const traceRows = $('trace-rows');
const formatCount = (n) => n.toLocaleString('en');

function showTraceHint() {
    if (!page.trace.running && traceRows.children.length === 0) {
        $('trace-summary').textContent = 'Run or Step: each step then shows here.';
    }
}

function startTrace() {
    const t = page.trace;
    Object.assign(t, { running: true, shown: 0, total: 0, gapped: 0, pending: [],
        columns: new Map() });
    traceRows.replaceChildren();
    $('trace-summary').textContent = 'Running…';
}

// Rows come in batches as the run goes, and are drawn once a frame.
function acceptSteps(rows) {
    const t = page.trace;
    if (t.pending.length === 0) requestAnimationFrame(drawSteps);
    for (const r of rows) t.pending.push(r);
}

function drawSteps() {
    const t = page.trace;
    if (t.pending.length === 0) return;
    const rows = document.createDocumentFragment();
    for (const r of t.pending) rows.append(r.gap === undefined ? stepRow(r) : gapRow(r.gap));
    t.pending = [];
    traceRows.append(rows);
}

function gapRow(gap) {
    const t = page.trace;
    t.total += gap;
    t.gapped += gap;
    const tr = document.createElement('tr');
    tr.className = 'gap';
    const td = document.createElement('td');
    td.colSpan = 5;
    td.textContent = `… ${formatCount(gap)} more step${gap === 1 ? '' : 's'}`;
    tr.append(td);
    return tr;
}

// The column of a byte of a line, from 1, in characters; a line's map of
// them is made once, so that a long line costs no walk per row.
function columnOf(line, offset) {
    const text = page.lines[line] ?? '';
    const columns = page.trace.columns;
    if (!columns.has(line)) {
        columns.set(line, /^[\x00-\x7f]*$/.test(text) ? null : byteColumns(text));
    }
    const map = columns.get(line);
    return map === null ? offset + 1 : (map[offset] ?? map[map.length - 1]) + 1;
}

function byteColumns(text) {
    const out = [];
    let column = 0;
    for (const c of text) {
        const bytes = byteLength(c);
        for (let k = 0; k < bytes; ++k) out.push(column);
        ++column;
    }
    out.push(column);
    return out;
}

// A step: its number, where its element was written, the element indented
// by the words it runs in, those words innermost first, and the stack after
// it (its top values, as mirvel's trace shows them), or its error.
function stepRow(r) {
    const t = page.trace;
    ++t.shown;
    ++t.total;
    const tr = document.createElement('tr');
    const cells = [
        String(t.total),
        r.line === null ? '' : `${r.line + 1}:${columnOf(r.line, r.offset)}`,
        r.element,
        r.words.join(', ') + (r.nesting > r.words.length ? ', …' : ''),
        r.error ?? (r.stack === null ? ''
            : `[${r.depth > r.stack.length ? '… ' : ''}${r.stack.join(', ')}]`),
    ];
    for (const text of cells) {
        const td = document.createElement('td');
        td.textContent = text;
        tr.append(td);
    }
    if (r.nesting > 0) tr.children[2].style.paddingLeft = `${Math.min(r.nesting, 12) * 1.5}ch`;
    if (r.error !== null) tr.className = 'failed';
    return tr;
}

// The run has ended (`more`: the steps the worker did not send), or was
// stopped (`reason`).
function endTrace(more, reason) {
    const t = page.trace;
    drawSteps();
    t.running = false;
    const summary = $('trace-summary');
    if (reason !== null) {
        const what = reason === 'fault' ? 'The interpreter ran out of memory' : 'The run was stopped';
        summary.textContent = `${what}; its first ${formatCount(t.shown)} step${t.shown === 1 ? ' is' : 's are'} shown.`;
        return;
    }
    if (more > t.gapped) traceRows.append(gapRow(more - t.gapped));
    summary.textContent = t.total === 0 ? 'No steps ran.'
        : t.total === t.shown ? `${formatCount(t.total)} step${t.total === 1 ? '' : 's'}.`
            : `${formatCount(t.total)} steps; the first ${formatCount(traceBound)} are shown.`;
}

function setTracing(on) {
    page.trace.on = on;
    $('trace-panel').hidden = !on;
    document.querySelector('.work').classList.toggle('tracing', on);
    if (on) showTraceHint();
}

// --- the worker ---------------------------------------------------------

function startWorker() {
    return new Promise((resolve, reject) => {
        const worker = new Worker('worker.js', { type: 'module' });
        worker.onerror = (event) => reject(new Error(event.message || 'the worker did not start'));
        worker.onmessage = ({ data }) => {
            if (data.type !== 'ready') return;
            worker.onmessage = (message) => onWorkerMessage(worker, message.data);
            worker.onerror = () => onFault(worker, 'the worker failed');
            resolve({ worker, version: data.version });
        };
        worker.postMessage({ type: 'start', module: page.module, limits, originBytes });
    });
}

// A run in the worker. A replay is never traced: it only brings a fresh
// session to where the stopped one was.
function send(kind, message, line) {
    const id = page.nextId++;
    page.busy = { kind, id, line, started: performance.now() };
    const trace = kind !== 'replay' && page.trace.on;
    if (trace) startTrace();
    updateControls();
    page.worker.postMessage({ type: 'run', id, ...message, trace });
    return id;
}

function onWorkerMessage(worker, data) {
    if (worker !== page.worker) return;
    if (data.type === 'fault') {
        onFault(worker, data.message);
        return;
    }
    const busy = page.busy;
    if (!busy || data.id !== busy.id) return;
    if (data.type === 'trace') {
        acceptSteps(data.rows);
        return;
    }
    if (data.type === 'line') {
        acceptResult(data.result);
        return;
    }
    if (data.type === 'done') finishRun(busy, data);
}

function acceptResult(r) {
    page.log.push({ line: r.line, ...page.pending.get(r.line) });
    page.ranLines[r.line] = page.lines[r.line];
    page.results.set(r.line, r);
    page.next = r.line + 1;
    if (r.status === 'failed') {
        page.busy.failed = true;
        showError(placeError(r.error));
        page.blanker.reset();
        renderBackdrop();
    }
    drawSoon(r.line);
}

// Rows are drawn once a frame, however many lines end in it.
const toDraw = new Set();
function drawSoon(line) {
    if (toDraw.size === 0) requestAnimationFrame(drawPending);
    toDraw.add(line);
}
function drawPending() {
    for (const line of toDraw) renderLine(line);
    toDraw.clear();
}

function finishRun(busy, done) {
    const ms = performance.now() - busy.started;
    page.busy = null;
    drawPending();
    if (busy.kind !== 'replay' && page.trace.running) endTrace(done.traceMore, null);
    if (done.finished) {
        page.results.set(done.finished.error.line, done.finished);
        showError(placeError(done.finished.error));
        renderBackdrop();
        renderLine(done.finished.error.line);
    }
    showSession(done);
    if (performance.getEntriesByName('mirvel-first-run').length === 0) {
        performance.mark('mirvel-first-run');
    }
    const failed = busy.failed === true || done.finished !== null;
    if (busy.kind === 'run') {
        // Ended at an error on a line, Step goes on after it.
        page.finished = busy.failed !== true;
        setStatus(failed ? `The run ended at an error on line ${page.error.line + 1} (${format(ms)}).`
            : `Ran ${done.ran} line${done.ran === 1 ? '' : 's'} in ${format(ms)}.`);
    } else if (busy.kind === 'step') {
        if (busy.line === null) {
            page.finished = true;
            setStatus(done.finished ? 'The input ended inside a definition.'
                : 'The program has ended; Step starts it again.');
        } else {
            const r = page.results.get(busy.line);
            setStatus(r.status === 'failed' ? `Line ${busy.line + 1} failed; Step goes on with the next.`
                : r.status === 'open' ? `Line ${busy.line + 1} ran; its definition is open.`
                    : `Line ${busy.line + 1} ran in ${format(ms)}.`);
        }
    }
    updateControls();
    if (page.afterRun) {
        const next = page.afterRun;
        page.afterRun = null;
        next(done, ms);
    }
}

function format(ms) {
    return ms < 1 ? 'under a millisecond' : ms < 1000 ? `${Math.round(ms)} ms`
        : `${(ms / 1000).toFixed(1)} s`;
}

function clearResults() {
    page.log = [];
    page.ranLines = [];
    page.results.clear();
    page.next = 0;
    page.finished = false;
    page.blanker = new CommentBlanker();
    page.current = null;
    showError(null);
    renderBackdrop();
    renderAllLines();
}

// A fresh session: in the same worker when it is idle.
function resetSession() {
    clearResults();
    page.worker.postMessage({ type: 'reset', limits, originBytes });
    showStack(0, []);
    showWords([], 0);
}

function tooLarge() {
    if (new TextEncoder().encode(source.value).length <= maxProgramBytes) return false;
    setStatus(`The program is larger than ${maxProgramBytes / 1024} KiB; the playground runs no more.`);
    return true;
}

function run() {
    if (page.busy || !page.worker || tooLarge()) return;
    resetSession();
    page.pending = new Map();
    const lines = [];
    page.lines.forEach((text, i) => {
        const code = page.blanker.blank(text);
        if (isAllBlank(code)) return;
        page.pending.set(i, { text, code });
        lines.push({ line: i, text, code });
    });
    setStatus('Running…');
    send('run', { lines, finish: true, stopAtError: true, replay: false }, null);
}

// The lines before the next one are as they ran, and there is one to run.
function stepIsCurrent() {
    if (page.finished) return false;
    for (let i = 0; i < page.next; ++i) if (page.ranLines[i] !== undefined && page.ranLines[i] !== page.lines[i]) return false;
    return true;
}

function step() {
    if (page.busy || !page.worker || tooLarge()) return;
    if (!stepIsCurrent()) resetSession();
    else showError(null);
    page.blankerBefore = page.blanker.open;
    page.pending = new Map();
    let i = page.next;
    for (; i < page.lines.length; ++i) {
        const text = page.lines[i];
        const code = page.blanker.blank(text);
        if (!isAllBlank(code)) {
            page.pending.set(i, { text, code });
            break;
        }
    }
    if (i >= page.lines.length) {
        page.next = page.lines.length;
        page.current = null;
        renderBackdrop();
        send('step', { lines: [], finish: true, stopAtError: false, replay: false }, null);
        return;
    }
    page.current = i;
    renderBackdrop();
    gutter.children[i]?.scrollIntoView({ block: 'nearest' });
    setStatus(`Running line ${i + 1}…`);
    send('step', { lines: [{ line: i, ...page.pending.get(i) }], finish: false,
        stopAtError: false, replay: false }, i);
}

// Ends the worker, whatever it runs, and brings a fresh one to what the
// session held before: the statements that ran, run again.
async function stop(reason) {
    const busy = page.busy;
    if (!busy || busy.kind === 'replay') return;
    performance.mark('mirvel-stop');
    const stoppedAt = busy.kind === 'step' ? busy.line
        : [...page.pending.keys()].find((line) => !page.results.has(line)) ?? null;
    page.worker.terminate();
    performance.mark('mirvel-stopped');
    page.worker = null;
    page.busy = null;
    if (page.trace.running) endTrace(null, reason);
    if (busy.kind === 'step') page.blanker.open = page.blankerBefore;
    else page.blanker.open = false;
    if (stoppedAt !== null) {
        page.results.set(stoppedAt, { stopped: reason === 'fault' ? 'out of memory' : 'stopped' });
        page.next = stoppedAt;
        page.current = stoppedAt;
        renderLine(stoppedAt);
    }
    // The lines run after the stopped one in the same request never reached the page.
    updateControls();
    await replay(stoppedAt, reason);
}

async function replay(stoppedAt, reason) {
    const what = reason === 'fault' ? 'The interpreter ran out of memory' : 'Stopped';
    const at = stoppedAt === null ? '' : ` at line ${stoppedAt + 1}`;
    const started = performance.now();
    const { worker } = await startWorker();
    page.worker = worker;
    const lines = page.log.map(({ line, text, code }) => ({ line, text, code }));
    if (lines.length === 0) {
        setStatus(`${what}${at}. Nothing ran before it.`);
        updateControls();
        return;
    }
    setStatus(`${what}${at}. Running the ${lines.length} line${lines.length === 1 ? '' : 's'} before it again…`);
    const timer = setTimeout(async () => {
        if (page.busy?.kind !== 'replay') return;
        worker.terminate();
        page.worker = null;
        page.busy = null;
        const fresh = await startWorker();
        page.worker = fresh.worker;
        const line = stoppedAt;
        clearResults();
        showStack(0, []);
        showWords([], 0);
        if (line !== null) page.current = null;
        setStatus(`${what}${at}. Running the lines before it again took more than ${replayMs / 1000} s, so the session starts empty.`);
        updateControls();
    }, replayMs);
    page.afterRun = (done) => {
        clearTimeout(timer);
        performance.mark('mirvel-replayed');
        const ms = performance.now() - started;
        setStatus(`${what}${at}. The ${lines.length} line${lines.length === 1 ? '' : 's'} before it ran again in a fresh session in ${format(ms)}: their words and stack are kept.`);
        showSession(done);
    };
    send('replay', { lines, finish: false, stopAtError: false, replay: true }, null);
}

function onFault(worker, message) {
    if (worker !== page.worker) return;
    console.error(`mirvel: ${message}`);
    if (page.busy) stop('fault');
}

// --- start --------------------------------------------------------------

async function loadModule() {
    const response = fetch('mirvel.wasm');
    try {
        return await WebAssembly.compileStreaming(response);
    } catch {
        // A server that does not call it application/wasm.
        return WebAssembly.compile(await (await fetch('mirvel.wasm')).arrayBuffer());
    }
}

function bindKeys() {
    document.addEventListener('keydown', (event) => {
        const mod = event.ctrlKey || event.metaKey;
        if (mod && event.key === 'Enter') {
            event.preventDefault();
            if (event.shiftKey) step(); else run();
        } else if (event.key === 'Escape' && page.busy) {
            event.preventDefault();
            stop('stop');
        }
    });
}

function fillExamples() {
    const select = $('examples');
    const custom = document.createElement('option');
    custom.textContent = 'Choose…';
    custom.value = '';
    select.append(custom);
    examples.forEach((e, i) => {
        const option = document.createElement('option');
        option.textContent = e.name;
        option.value = String(i);
        select.append(option);
    });
    select.addEventListener('change', () => {
        if (select.value === '' || page.busy) return;
        setProgram(examples[Number(select.value)].text);
        resetIfIdle();
        select.value = '';
        source.focus();
    });
}

function resetIfIdle() {
    if (page.worker && !page.busy) resetSession();
}

async function share() {
    if (!putInLink()) return;
    try {
        await navigator.clipboard.writeText(location.href);
        setStatus('The link to this program is copied.');
    } catch {
        setStatus('The address bar holds the link to this program.');
    }
}

async function main() {
    bindKeys();
    fillExamples();
    source.addEventListener('input', onInput);
    source.addEventListener('scroll', () => { backdrop.scrollLeft = source.scrollLeft; });
    $('run').addEventListener('click', run);
    $('step').addEventListener('click', step);
    $('stop').addEventListener('click', () => stop('stop'));
    $('reset').addEventListener('click', () => {
        resetIfIdle();
        setStatus('The session is empty.');
    });
    $('share').addEventListener('click', share);
    $('trace-on').addEventListener('change', (event) => setTracing(event.target.checked));
    setTracing($('trace-on').checked);
    window.addEventListener('hashchange', () => {
        const text = programFromFragment(location.hash);
        if (text !== null && text !== source.value && !page.busy) {
            setProgram(text);
            resetIfIdle();
        }
    });

    const linked = programFromFragment(location.hash);
    if (location.hash && linked === null) setStatus('The link holds no program this page can read.');
    setProgram(linked ?? examples[0].text);
    showStack(0, []);
    showWords([], 0);
    $('bounds').textContent = `Bounds of a run: ${limits.max_steps.toLocaleString('en')} steps a line, `
        + `${limits.max_stack_values.toLocaleString('en')} values on the stack, `
        + `${limits.max_body_elements.toLocaleString('en')} elements a definition, `
        + `${limits.max_dictionary_elements.toLocaleString('en')} in all.`;
    try {
        page.module = await loadModule();
        const { worker, version } = await startWorker();
        page.worker = worker;
        // For bench/web.py: the page's load, to the interpreter ready.
        performance.mark('mirvel-ready');
        document.body.dataset.ready = 'true';
        if (!linked && location.hash) return updateControls();
        setStatus(`mirvel ${version} is ready.`);
    } catch (error) {
        setStatus(`The interpreter could not be loaded: ${error.message}`);
    }
    updateControls();
}

main();
