// The playground's page: the editor, the controls, and what a run shows.
// The session lives in a worker (worker.js); this side keeps the lines it
// has run, so that a stopped run's worker can be replaced by a fresh one
// that holds what the session held before the stopped line.
//
// Text from the program reaches the page only through textContent.

import { CommentBlanker, fragmentOf, indexOfByte, isAllBlank, linesOf, programFromFragment }
    from './program.js';

// The session's bounds in the page: a definition of a million elements, four
// million stored in all, a million values on the stack (about 25 MiB of the
// worker's memory at most), and a billion steps a line, under a second here.
const limits = {
    max_body_elements: 1 << 20,
    max_dictionary_elements: 1 << 22,
    max_stack_values: 1 << 20,
    max_steps: 1e9,
};
// The most text a run takes.
const maxProgramBytes = 1 << 20;
// A stopped run's lines are run again in a fresh worker for at most this
// long; past it the session starts empty.
const replayMs = 2000;
// Values drawn in a line's row, and in the stack's panel.
const lineCells = 6;
const stackCells = 256;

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
    // The statements the session holds the effects of, in order: { line, code }.
    log: [],
    // The lines as they were when they ran, to tell when an edit makes them stale.
    ranLines: [],
    next: 0,             // the next line Step runs
    finished: false,     // the input has ended: Step starts again
    blanker: new CommentBlanker(),
    blankerBefore: false, // its state before the line in progress
    results: new Map(),  // line -> what the line left
    error: null,         // { line, index, length, message, name }
    current: null,       // the line Step ran last
    lines: [''],
};

function setStatus(text) { $('status').textContent = text; }

// Buttons as the state allows.
function updateControls() {
    const ready = page.worker !== null && page.busy === null;
    $('run').disabled = !ready;
    $('step').disabled = !ready;
    $('reset').disabled = !ready;
    $('stop').disabled = page.busy === null || page.busy.kind === 'replay';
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

// The text again behind the textarea, invisible but for the error's token
// and the line Step ran last.
function renderBackdrop() {
    backdrop.replaceChildren();
    page.lines.forEach((line, i) => {
        const row = document.createElement('div');
        row.className = 'row';
        if (i === page.current) row.classList.add('current');
        const e = page.error;
        if (e && e.line === i) {
            row.classList.add('failed');
            const mark = document.createElement('mark');
            mark.textContent = line.slice(e.index, e.index + e.length) || ' ';
            row.append(line.slice(0, e.index), mark, line.slice(e.index + e.length));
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
    if (page.error && page.error.line >= first) showError(null);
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

function showError(e) {
    page.error = e;
    $('error-panel').hidden = e === null;
    if (e === null) return;
    $('error-message').textContent = e.message;
    const column = Array.from(page.lines[e.line].slice(0, e.index)).length + 1;
    $('error-place').textContent = `Line ${e.line + 1}, column ${column}`;
}

// The error as the page marks it: its line, and its token in UTF-16 units.
function placeError(error) {
    const text = page.lines[error.line] ?? '';
    const index = indexOfByte(text, error.offset);
    const end = indexOfByte(text, error.offset + error.length);
    return { line: error.line, index, length: end - index, message: error.message,
        name: error.name };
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
        worker.postMessage({ type: 'start', module: page.module, limits });
    });
}

function send(kind, message, line) {
    const id = page.nextId++;
    page.busy = { kind, id, line, started: performance.now() };
    updateControls();
    page.worker.postMessage({ type: 'run', id, ...message });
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
    if (data.type === 'line') {
        acceptResult(data.result);
        return;
    }
    if (data.type === 'done') finishRun(busy, data);
}

function acceptResult(r) {
    page.log.push({ line: r.line, code: page.pending.get(r.line) });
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
    page.worker.postMessage({ type: 'reset', limits });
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
    page.lines.forEach((line, i) => {
        const code = page.blanker.blank(line);
        if (isAllBlank(code)) return;
        page.pending.set(i, code);
        lines.push({ line: i, code });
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
        const code = page.blanker.blank(page.lines[i]);
        if (!isAllBlank(code)) {
            page.pending.set(i, code);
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
    send('step', { lines: [{ line: i, code: page.pending.get(i) }], finish: false,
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
    const lines = page.log.map(({ line, code }) => ({ line, code }));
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
