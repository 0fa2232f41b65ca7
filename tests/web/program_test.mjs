// The page's reading of program text (web/program.js): comments blanked as
// mirvel's session blanks them, byte offsets into the editor's text, and the
// program in a link.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { asWritten, byteLength, CommentBlanker, fragmentOf, indexOfByte, isAllBlank,
    programFromFragment } from '../../web/program.js';

test('comments are blanked line by line, keeping every byte offset', () => {
    const cases = [
        // [lines, blanked]
        [['1 2 \\ the rest'], ['1 2           ']],
        [['\\'], [' ']],
        [['a\\b \\c 1'], ['a\\b \\c 1']],          // not tokens of their own
        [['1 ( two ) 3'], ['1         3']],
        [['1 (no) 2'], ['1 (no) 2']],
        [['( a ( b ) c )'], ['          c )']],    // the first ')' closes
        [['(\t)x 1'], ['   x 1']],                // ')' closes wherever it stands
        [['1 ( open', 'still ) 2', '3'], ['1       ', '        2', '3']],
        [['( é ) 1'], ['       1']],              // é is two bytes, two blanks
        [['1 \\ ( open?', '2'], ['1          ', '2']],
        [['( \\ ) 4'], ['      4']],
        [['\f(\f)\f5'], ['\f   \f5']],
        [['\v( x )'], ['\v( x )']],               // a vertical tab is no blank
    ];
    for (const [lines, blanked] of cases) {
        const b = new CommentBlanker();
        const out = lines.map((line) => b.blank(line));
        assert.deepEqual(out, blanked, JSON.stringify(lines));
        lines.forEach((line, i) => assert.equal(byteLength(out[i]), byteLength(line)));
    }
});

test('a reset closes a comment left open, as an error does in the session', () => {
    const b = new CommentBlanker();
    assert.equal(b.blank('1 ( open'), '1       ');
    b.reset();
    assert.equal(b.blank('2 )'), '2 )');
});

test('a definition is shown as written, as mirvel .see shows it from a file', () => {
    const cases = [
        // [lines of the file, the line and byte of the ':', of the ';', what .see shows]
        [['1 : sq ( n -- n*n ) dup * ; 2'], [0, 2], [0, 26], ': sq dup * ;'],
        [[': w ( n -- )', '  \\ a comment', '', '  1 ;'], [0, 0], [3, 4], ': w\n\n\n  1 ;'],
        [[': x 1 ( a', 'b ) 2 ;'], [0, 0], [1, 6], ': x 1\n2 ;'],
        [[': y 1   ( c )   2 ;  \\ end'], [0, 0], [0, 18], ': y 1 2 ;'],
        [[': z', '\t1 2  + ;'], [0, 0], [1, 8], ': z\n\t1 2  + ;'],
        [[': u ( é ) 1 ; : v 2 ;'], [0, 0], [0, 13], ': u 1 ;'],
        [[': u ( é ) 1 ; : v 2 ;'], [0, 15], [0, 21], ': v 2 ;'],
        [[': q 3', '  ( c ) 1 ; q'], [0, 0], [1, 10], ': q 3\n  1 ;'],
        [[': r 1 (  ) ( x ) 2 ;'], [0, 0], [0, 19], ': r 1 2 ;'],
    ];
    for (const [lines, [first, from], [last, to], shown] of cases) {
        // The statements as the page runs them: the lines not all blank.
        const b = new CommentBlanker();
        const statements = lines.map((text, line) => ({ line, text, code: b.blank(text) }))
            .filter((s) => s.line >= first && s.line <= last && !isAllBlank(s.code));
        assert.equal(asWritten(statements, from, to), shown, JSON.stringify(lines));
    }
});

test('a byte offset finds its character', () => {
    const text = 'é 1 😀 x';
    assert.deepEqual([0, 2, 3, 4, 5, 9, 10, 11, 99].map((o) => indexOfByte(text, o)),
        [0, 1, 2, 3, 4, 6, 7, 8, 8]);
});

test('a program goes into a link and comes back whole', () => {
    for (const program of ['', '1 2 +', ': sq dup * ;\n3 sq\n', 'é 😀 # % & ? = +\t\\ x',
        '<b>x</b> "\'']) {
        assert.equal(programFromFragment(fragmentOf(program)), program);
    }
    assert.equal(programFromFragment(fragmentOf('a\ud800b')), 'a\ufffdb');
    assert.equal(programFromFragment(''), null);
    assert.equal(programFromFragment('#other=1'), null);
    assert.equal(programFromFragment('#code=%E0%A4%A'), null);
});
