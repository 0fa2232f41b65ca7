"""What mirvel's session shows of words, in a real pseudo-terminal, through
pexpect: the notes of an error inside words typed in the session, .see as
written, and the trace that .trace turns on, which Ctrl-C stops at once.

    trace_session_test.py MIRVEL [TEST...]

Each test has a home and a state directory of its own, as in
session_test.py, whose helpers it uses.
"""

import re
import shutil
import tempfile
import time
import unittest

import session_test
from session_test import MORE, PROMPT, pexpect


class TraceSessionTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="mirvel_trace_")

    def tearDown(self):
        shutil.rmtree(self.home)

    def start(self, *args):
        return session_test.Session(self.home, args)

    def test_an_error_inside_typed_words_has_notes_placed_by_their_lines(self):
        s = self.start()
        s.prompt()
        s.line(": bad")
        s.prompt(MORE)
        s.line("  1 0 / ;")
        s.out("Stack: []\r\n" + PROMPT)
        s.line(".words")  # a command's line counts too
        s.out("bad\r\n" + PROMPT)
        s.line(": twice bad bad ;")
        s.out("Stack: []\r\n" + PROMPT)
        s.line("5 twice")
        s.out("  5 twice\r\n    ^~~~~\r\nAttempted to divide by zero\r\n"
              "<session>:2:7: note: in 'bad'\r\n"
              "    2 |   1 0 / ;\r\n"
              "      |       ^\r\n"
              "<session>:4:9: note: in 'twice'\r\n"
              "    4 | : twice bad bad ;\r\n"
              "      |         ^~~\r\n"
              "Stack: [5]\r\n" + PROMPT)
        # As written, its comments gone, then as stored.
        s.line(": sq ( n -- n*n )")
        s.prompt(MORE)
        s.line("  dup * ;  \\ squares")
        s.out("Stack: [5]\r\n" + PROMPT)
        s.line(".see sq")
        s.out(": sq\r\n  dup * ;\r\n: sq ( 1 -- 1 ) dup * ;\r\n" + PROMPT)
        s.line(".see twice")
        s.out(": twice bad bad ;\r\n: twice ( 0 -- 2 ) 1 0 / 1 0 / ;\r\n" + PROMPT)
        s.line(".see dup")
        s.out("dup is built in: ( 1 -- 2 )\r\n" + PROMPT)
        # A word redefined keeps its old body, and the notes its old text.
        s.line(": bad 7 ;")
        s.out("Stack: [5]\r\n" + PROMPT)
        s.line(".see bad")
        s.out(": bad 7 ;\r\n: bad ( 0 -- 1 ) 7 ;\r\n" + PROMPT)
        s.line("twice")
        s.out("  twice\r\n  ^~~~~\r\nAttempted to divide by zero\r\n"
              "<session>:2:7: note: in 'bad'\r\n")
        s.child.sendcontrol("d")
        self.assertEqual(s.end(), (0, None))

    def test_trace_on_and_off_traces_the_runs_between(self):
        s = self.start("--trace-lines=2")
        s.prompt()
        s.line(": sq dup * ;")
        s.out("Stack: []\r\n" + PROMPT)
        s.line(".trace on")
        s.prompt()
        s.line("3 sq")
        s.out("<session>:3:1: 3  [3]\r\n"
              "<session>:1:6:   dup in 'sq'  [3, 3]\r\n"
              "\u2026 1 more step\r\n"
              "Stack: [9]\r\n" + PROMPT)
        # Each run counts its lines afresh.
        s.line("1")
        s.out("<session>:4:1: 1  [9, 1]\r\nStack: [9, 1]\r\n" + PROMPT)
        s.line(".trace off")
        s.prompt()
        s.line("2")
        s.out("Stack: [9, 1, 2]\r\n" + PROMPT)
        s.line(".trace")
        s.out(".trace needs on or off: .trace on|off\r\n" + PROMPT)
        s.line(".trace yes")
        s.out(".trace takes on or off, not 'yes'\r\n" + PROMPT)
        s.child.sendcontrol("d")
        self.assertEqual(s.end(), (0, None))

    def test_ctrl_c_stops_a_traced_run_at_once(self):
        s = self.start("--trace-lines=3")
        s.prompt()
        # A body of 2^16 elements, its origins kept whole, called a thousand
        # times: traced, seconds of steps past the lines shown.
        chain = ": a 1 drop ;" + "".join(
            f" : {'a' * (i + 2)} {'a' * (i + 1)} {'a' * (i + 1)} ;" for i in range(15))
        s.line(chain + " : z " + "a" * 16 + " ;")
        s.out("Stack: []\r\n" + PROMPT)
        s.line(".trace on")
        s.prompt()
        s.line("7" + " z" * 1000)
        s.out("<session>:3:1: 7  [7]\r\n")
        # Seventeen words deep.
        s.out("<session>:1:5:" + " " * 35 + "1 in 'a'  [7, 1]\r\n")
        s.out("<session>:1:7:" + " " * 35 + "drop in 'a'  [7]\r\n")
        time.sleep(0.5)
        sent = time.monotonic()
        s.child.sendintr()
        s.child.expect("\u2026 [0-9]+ more steps\r\n")
        s.child.expect("  7 z z z [ z]*\r\n  +\\^\r\nInterrupted\r\n")
        self.assertLess(time.monotonic() - sent, 1.0)
        # It stopped inside the body, at the element that did not run: the
        # innermost eight words, then the rest.
        s.child.expect(re.escape("<session>:1:") + "[57]" + re.escape(": note: in 'a'\r\n"))
        s.out("note: and 9 more words, out to the one called\r\n")
        s.child.expect(re.escape("Stack: [7") + "(, 1)?" + re.escape("]\r\n" + PROMPT))
        s.line(".trace off")
        s.prompt()
        s.line("1")
        s.child.expect(re.escape("Stack: [7") + "(, 1)?" + re.escape(", 1]\r\n" + PROMPT))
        s.child.sendcontrol("d")
        self.assertEqual(s.end(), (0, None))


if __name__ == "__main__":
    session_test.main(__doc__)
