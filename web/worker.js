// The page's session, away from the page: a run that takes seconds never
// holds up the page, and Stop ends this worker whatever it is doing.
//
// Messages in:
//   { type: 'start', module, limits }      the module, and a session
//   { type: 'reset', limits }              a fresh session in its place
//   { type: 'run', id, lines, finish, stopAtError, replay }
//       lines: [{ line, code }], each code one statement; `finish` ends the
//       input after them; `replay` sends no results but the last.
// Messages out:
//   { type: 'ready', version, limits }
//   { type: 'line', id, result }           { line, status, error?, depth, top }, as each ends
//   { type: 'done', id, ran, open, depth, stack, words, wordCount, finished? }
//   { type: 'fault', message }             the module trapped: this worker is done

import { Mirvel } from './mirvel.js';

// What a result carries of the stack: its top values, enough for a line.
const lineTop = 8;
// And at the end of a run, for the stack drawn whole.
const shownTop = 256;
const shownWords = 500;

let mirvel = null;
let session = null;
// Every statement this session has run, by its index: the line it came
// from, so that an error placed in an earlier statement finds its line.
let lineOfStatement = [];
let open = false;

function result(line, outcome) {
    const r = { line, status: outcome.status, depth: session.depth(), top: session.top(lineTop) };
    if (outcome.error) {
        r.error = { ...outcome.error, line: lineOfStatement[outcome.error.statement] };
    }
    return r;
}

function run({ id, lines, finish, stopAtError, replay }) {
    let ran = 0;
    let failed = false;
    for (const { line, code } of lines) {
        lineOfStatement.push(line);
        const outcome = session.run(code);
        open = outcome.status === 'open';
        ++ran;
        // Sent as each line ends, so that when a later line is stopped the
        // page knows every line that ran before it.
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
    }
    const { words, count } = session.words(shownWords);
    postMessage({ type: 'done', id, ran, open, depth: session.depth(), stack: session.top(shownTop),
        words, wordCount: count, finished });
}

onmessage = async ({ data }) => {
    try {
        if (data.type === 'start') {
            mirvel = await Mirvel.load(data.module);
            session = mirvel.session(data.limits);
            postMessage({ type: 'ready', version: mirvel.version(), limits: session.limits });
        } else if (data.type === 'reset') {
            session.free();
            session = mirvel.session(data.limits);
            lineOfStatement = [];
            open = false;
        } else if (data.type === 'run') {
            run(data);
        }
    } catch (error) {
        // A trap (memory ran out, or a defect) leaves the instance unusable.
        postMessage({ type: 'fault', message: String(error && error.message || error) });
        close();
    }
};
