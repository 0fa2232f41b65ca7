"""mirvel's interactive session in a real pseudo-terminal, through pexpect.

    session_test.py MIRVEL [TEST...]

Each test starts mirvel as a user would, in a terminal of its own, with a
home and a state directory of its own, and checks the bytes it writes: the
terminal turns each line feed into CR LF. The terminal is wide enough for
the longest line typed, which the line editor would otherwise wrap.
"""

import io
import itertools
import os
import shutil
import signal
import stat
import string
import subprocess
import sys
import tempfile
import termios
import time
import unittest

try:
    import pexpect
except ImportError:
    print("skipped: no pexpect (apt-get install python3-pexpect)")
    sys.exit(77)

MIRVEL = None
PROMPT = "> "
MORE = ". "
NO_COLOUR = {"NO_COLOR": "1"}
PASTE_ON = "\x1b[?2004h"
PASTE_OFF = "\x1b[?2004l"
PASTE_START = "\x1b[200~"
PASTE_END = "\x1b[201~"


class Child(pexpect.spawn):
    """A pexpect child whose output is matched without the bracketed-paste
    mode's sequences, which come around every read of a line; `modes` keeps
    them in the order they came."""

    def __init__(self, *args, **kwargs):
        self.modes = []
        self.carry = ""
        super().__init__(*args, **kwargs)

    def read_nonblocking(self, size=1, timeout=-1):
        text = self.carry + super().read_nonblocking(size, timeout)
        self.carry = ""
        # A mark cut in two by a read waits for the rest.
        for n in range(len(PASTE_ON) - 1, 0, -1):
            if PASTE_ON.startswith(text[-n:]) or PASTE_OFF.startswith(text[-n:]):
                self.carry, text = text[-n:], text[:-n]
                break
        while True:
            at = [i for i in (text.find(PASTE_ON), text.find(PASTE_OFF)) if i >= 0]
            if not at:
                return text
            i = min(at)
            self.modes.append(text[i:i + len(PASTE_ON)] == PASTE_ON)
            text = text[:i] + text[i + len(PASTE_ON):]


class Session:
    """One mirvel in its own terminal."""

    def __init__(self, home, args=(), env=None, program=None, rows=24, columns=8000):
        full = {"PATH": "/usr/bin:/bin", "TERM": "xterm", "LANG": "C.UTF-8", "HOME": home,
                "XDG_STATE_HOME": os.path.join(home, "state")}
        full.update(env if env is not None else NO_COLOUR)
        self.child = Child(program or MIRVEL, list(args), env=full, cwd=home, encoding="utf-8",
                           codec_errors="replace", dimensions=(rows, columns), timeout=10)

    def prompt(self, text=PROMPT):
        self.child.expect_exact(text)

    def line(self, text):
        """Types a line and waits for it to be echoed."""
        self.child.send(text + "\r")
        self.child.expect_exact(text + "\r\n")

    def out(self, text):
        self.child.expect_exact(text)

    def send_long(self, text, piece=4096):
        """Sends more than the terminal holds, taking what the program
        writes meanwhile (its echo), which is dropped."""
        delay, self.child.delaybeforesend = self.child.delaybeforesend, None
        for i in range(0, len(text), piece):
            self.child.send(text[i:i + piece])
            try:
                while True:
                    self.child.read_nonblocking(1 << 16, timeout=0)
            except pexpect.TIMEOUT:
                pass
        self.child.delaybeforesend = delay

    def end(self):
        self.child.expect(pexpect.EOF)
        self.child.close()
        return self.child.exitstatus, self.child.signalstatus


class SessionTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="mirvel_session_")

    def tearDown(self):
        shutil.rmtree(self.home)

    def start(self, *args, env=None, program=None, rows=24, columns=8000):
        return Session(self.home, args, env, program, rows, columns)

    def write(self, name, text):
        with open(os.path.join(self.home, name), "w") as f:
            f.write(text)

    def history_path(self):
        return os.path.join(self.home, "state", "mirvel", "history")

    def history(self):
        with open(self.history_path()) as f:
            return f.read()

    def test_typing_shows_the_stack_after_each_line(self):
        s = self.start()
        s.prompt()
        s.line("1 2 +")
        s.out("Stack: [3]\r\n" + PROMPT)
        s.line("dup *")
        s.out("Stack: [9]\r\n" + PROMPT)
        # A blank line runs nothing and shows nothing.
        s.child.send("   \r")
        s.out("   \r\n" + PROMPT)
        s.line("drop")
        s.out("Stack: []\r\n" + PROMPT)
        s.child.sendcontrol("d")
        self.assertEqual(s.end(), (0, None))

    def test_a_line_is_edited_before_it_runs(self):
        s = self.start()
        s.prompt()
        # "13", the cursor one to the left, "2" typed there: 123.
        s.child.send("13\x1b[D2\r")
        s.out("Stack: [123]\r\n" + PROMPT)
        # Ctrl-A to the start, Ctrl-E back to the end.
        s.child.send("*\x012 3 \x05 dup\r")
        s.out("Stack: [123, 6, 6]\r\n" + PROMPT)

    def test_history_is_recalled_after_a_restart(self):
        s = self.start()
        s.prompt()
        s.line("40 2 +")
        s.out("Stack: [42]\r\n" + PROMPT)
        s.line("7")
        s.out("Stack: [42, 7]\r\n" + PROMPT)
        s.line("7")  # again at once: kept once
        s.out(PROMPT)
        path = self.history_path()
        # Written as each line comes, before the session ends.
        self.assertEqual(self.history(), "40 2 +\n7\n")
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        s.child.sendcontrol("d")
        self.assertEqual(s.end(), (0, None))

        s = self.start()
        s.prompt()
        s.child.send("\x1b[A\x1b[A\r")  # Up twice: the line before the last
        s.out("Stack: [42]\r\n" + PROMPT)
        s.child.send("\x1b[A\x1b[A\x1b[B\r")  # and Down again
        s.out("Stack: [42, 42]\r\n" + PROMPT)

    def test_tab_completes_words_and_commands(self):
        s = self.start()
        s.prompt()
        s.line(": square dup * ;")
        s.out("Stack: []\r\n" + PROMPT)
        # One match: completed, with a blank after it, so that the next word stands apart.
        s.child.send("4 squ\tdup\r")
        s.out("Stack: [16, 16]\r\n" + PROMPT)
        s.child.send("dr\t\r")  # a built-in
        s.out("Stack: [16]\r\n" + PROMPT)
        s.child.send(".wo\t\r")  # a command
        s.out("square\r\n" + PROMPT)
        # A word that redefines a built-in is offered once.
        s.line(": dup 1 ;")
        s.out("Stack: [16]\r\n" + PROMPT)
        s.child.send("5 d\t")  # several matches: listed, and the line comes back
        s.out("\r\ndrop  dup\r\n")
        s.child.send("up\r")
        s.out("Stack: [16, 5, 1]\r\n" + PROMPT)

    def test_a_tab_where_nothing_completes_is_a_blank(self):
        s = self.start()
        s.prompt()
        s.child.send("1\t2\r")
        s.out("Stack: [1, 2]\r\n" + PROMPT)
        s.child.send("4\t\t5 +\r")
        s.out("Stack: [1, 2, 9]\r\n" + PROMPT)
        # At the start of a line, and after a word that nothing completes.
        s.child.send("\tdrop xyz\t1\r")
        s.out("Undefined word: xyz\r\nStack: [1, 2]\r\n" + PROMPT)

    def test_more_matches_than_a_screenful_are_listed_when_asked(self):
        self.write("w.fs", " ".join(f": w{chr(97 + i // 26)}{chr(97 + i % 26)} 1 ;" for i in range(100)))
        s = self.start("-i", "w.fs", rows=8, columns=40)
        s.prompt()
        s.child.send("w\t")
        s.out("\r\nDisplay all 100 possibilities? (y or n)")
        s.child.send("n")
        s.out("\r\n")
        s.out(PROMPT + "w")
        s.child.send("\t")
        s.out("\r\nDisplay all 100 possibilities? (y or n)")
        s.child.send("y")
        # In columns down the page, as many as fit in the width.
        s.out("\r\nwaa  wan  wba  wbn  wca  wcn  wda  wdn\r\nwab  wao")
        s.out("\r\nwam  waz  wbm  wbz  wcm  wcz  wdm\r\n")
        s.out(PROMPT + "w")
        s.child.send("aa\r")
        s.out("Stack: [1]\r\n" + PROMPT)

    def test_completion_among_millions_of_words_within_a_gib(self):
        if os.environ.get("MIRVEL_SANITIZED") == "ON":
            self.skipTest("the sanitizers reserve more address space than the limit")
        # As many definitions as a program may hold: Tab counts the matches
        # without copying a name, and asks before listing them.
        names = ("".join(t) for t in itertools.product(string.ascii_lowercase, repeat=5))
        self.write("words.fs", "\n".join(f": w{n} 1 ;" for n in itertools.islice(names, 5_000_000)))
        s = self.start("--as=1073741824", MIRVEL, "-i", "words.fs", program="/usr/bin/prlimit")
        s.child.timeout = 60
        s.prompt()
        s.child.send("w\t")
        s.out("\r\nDisplay all 5000000 possibilities? (y or n)")
        s.child.send("n")
        s.out(PROMPT + "w")
        s.child.send("aaaaa\t1 +\r")
        s.out("Stack: [2]\r\n" + PROMPT)
        s.child.sendcontrol("d")
        self.assertEqual(s.end(), (0, None))

    def test_a_paste_arrives_as_typed_lines(self):
        s = self.start()
        s.prompt()
        s.line(": square dup * ;")
        s.out("Stack: []\r\n" + PROMPT)
        # Each line runs as it would typed; a Tab in it completes nothing
        # (squ stays squ), and the last line waits for its Enter.
        s.child.send(PASTE_START + ": cube\n\tdup square *\n;\n3 cube\t2\n2 squ\t1\n4" + PASTE_END)
        s.out("Stack: []\r\n" + PROMPT)
        s.out("Stack: [27, 2]\r\n" + PROMPT)
        s.out("  2 squ   1\r\n    ^~~\r\nUndefined word: squ\r\nStack: [27, 2, 2]\r\n" + PROMPT)
        s.out("4")
        s.child.send("\r")
        s.out("Stack: [27, 2, 2, 4]\r\n" + PROMPT)
        # The terminal is asked for bracketed paste while a line is read, and
        # back without it while the line runs.
        self.assertEqual(s.child.modes[:4], [True, False, True, False])
        # A NUL in a pasted line: refused, nothing of the line runs.
        s.child.send(PASTE_START + "1\x002" + PASTE_END + "\r")
        s.out("mirvel: a NUL byte at column 2; the line is not run\r\n" + PROMPT)
        s.line("drop")
        s.out("Stack: [27, 2, 2]\r\n" + PROMPT)

    def test_a_line_past_the_bound_is_refused(self):
        s = self.start()
        s.prompt()
        s.line("1")
        s.out("Stack: [1]\r\n" + PROMPT)
        refused = "mirvel: a line of more than 1048576 bytes; the line is not run\r\n"
        # Pasted, and typed (as a terminal without bracketed paste sends a paste).
        long_line = "2 " * (1 << 19) + "3"
        s.send_long(PASTE_START + long_line)
        s.child.send("\n4" + PASTE_END)
        s.out(refused + PROMPT)
        s.child.send("\r")
        s.out("Stack: [1, 4]\r\n" + PROMPT)
        s.send_long(long_line)
        s.child.send("\r")
        s.out(refused + PROMPT)
        s.line("5")
        s.out("Stack: [1, 4, 5]\r\n" + PROMPT)

    def test_term_dumb_and_term_with_control_bytes(self):
        # A dumb terminal: no colours under auto, no bracketed paste.
        s = self.start(env={"TERM": "dumb"})
        s.prompt()
        s.line("foo")
        s.out("Undefined word: foo\r\nStack: []\r\n")
        self.assertNotIn("\x1b[", s.child.before)
        self.assertEqual(s.child.modes, [])
        # Control bytes in TERM: an unknown terminal, named escaped.
        s = self.start(env={"NO_COLOR": "1", "TERM": "x\x1b]0;owned\x07"})
        s.child.logfile_read = io.StringIO()
        s.out('No entry for terminal type "x\\x1B]0;owned\\x07";\r\nusing dumb terminal settings.\r\n')
        s.prompt()
        s.line("1")
        s.out("Stack: [1]\r\n")
        self.assertNotIn("\x1b]0;", s.child.logfile_read.getvalue())

    def test_colours_follow_standard_error_and_term(self):
        self.write("bad.fs", "1 foo\n")
        coloured = "\x1b[91mUndefined word: foo\x1b[0m"
        for shell, where, colours in (
                ("exec {} bad.fs 2>err.txt", "err.txt", False),  # standard output a terminal
                ("exec {} bad.fs >out.txt", None, True),  # standard error a terminal
                ("TERM=dumb exec {} bad.fs >out.txt", None, False)):
            with self.subTest(shell=shell):
                s = self.start("-c", shell.format(MIRVEL), env={}, program="/bin/sh")
                s.child.expect(pexpect.EOF)
                text = s.child.before
                if where is not None:
                    with open(os.path.join(self.home, where)) as f:
                        text = f.read()
                self.assertIn("Undefined word: foo", text)
                self.assertEqual(coloured in text, colours)

    def test_a_deep_stack_is_shown_by_its_top_and_stops_when_asked(self):
        s = self.start(rows=24, columns=80)
        s.prompt()
        # 2^23 values of 7, about 25 MB as text.
        chain = ": a 7 ;" + "".join(
            f" : {'a' * (i + 2)} {'a' * (i + 1)} {'a' * (i + 1)} ;" for i in range(23))
        s.child.send(chain + "\r")
        s.out("Stack: []\r\n" + PROMPT)
        s.child.send("a" * 24 + " 1 2 3\r")
        s.out("Stack (8388611): [\u2026 " + "7, " * 17 + "1, 2, 3]\r\n" + PROMPT)
        # .stack shows it whole, and a Ctrl-C stops that within a write,
        # though the terminal takes nothing meanwhile.
        s.line(".stack")
        time.sleep(0.5)
        s.child.sendintr()
        s.out("^C\r\n" + PROMPT)
        self.assertLess(len(s.child.before), 1 << 20)
        s.line("+")
        s.out("Stack (8388610): [\u2026 " + "7, " * 18 + "1, 5]\r\n" + PROMPT)
        # SIGTERM too: the process ends by it, the stack not written out.
        s.line(".stack")
        time.sleep(0.5)
        s.child.kill(signal.SIGTERM)
        s.child.expect(pexpect.EOF)
        self.assertLess(len(s.child.before), 1 << 20)
        s.child.close()
        self.assertEqual((s.child.exitstatus, s.child.signalstatus), (None, signal.SIGTERM))

    def test_the_shown_line_fits_the_terminal(self):
        s = self.start(rows=24, columns=60)
        s.prompt()
        # Typed as the line editor wraps it; what counts is the error under it.
        s.child.send("1 " * 100 + "foo\r")
        s.out("\r\n  \u2026" + "1 " * 9 + "foo\r\n" + " " * 21 + "^~~\r\nUndefined word: foo\r\n")

    def test_words_are_listed_in_columns_of_the_width(self):
        self.write("w.fs", " ".join(f": {w} 1 ;" for w in ["a", "bb", "ccc", "dddd", "eeeee", "ffffff", "g"]))
        s = self.start("-i", "w.fs", rows=24, columns=30)
        s.prompt()
        s.line(".words")
        s.out("a       ccc     eeeee   g\r\nbb      dddd    ffffff\r\n" + PROMPT)

    def test_an_open_definition_or_comment_continues_on_the_next_line(self):
        s = self.start()
        s.prompt()
        s.line(": sq")
        s.prompt(MORE)
        s.line("dup *")
        s.prompt(MORE)
        s.line(";")
        s.out("Stack: []\r\n" + PROMPT)
        s.line("3 sq ( a comment")
        s.out("Stack: [9]\r\n" + MORE)
        s.line("still ) sq \\ to the end")
        s.out("Stack: [81]\r\n" + PROMPT)
        # A comment continued on a line ends at that line's first ')'.
        s.line("1 ( a")
        s.out("Stack: [81, 1]\r\n" + MORE)
        s.line("b ) 2 ) 3")
        s.out("  b ) 2 ) 3\r\n        ^\r\nCouldn't identify token type: )\r\nStack: [81, 1, 2]\r\n" +
              PROMPT)
        # An error in the line that opened a comment closes it.
        s.line("foo ( open")
        s.out("Undefined word: foo\r\nStack: [81, 1, 2]\r\n" + PROMPT)
        s.line("4")
        s.out("Stack: [81, 1, 2, 4]\r\n" + PROMPT)

    def test_an_error_shows_its_caret_and_the_session_goes_on(self):
        s = self.start(env={})
        s.prompt()
        s.line("1 2 foo +")
        s.out("  1 2 foo +\r\n      ^~~\r\n\x1b[91mUndefined word: foo\x1b[0m\r\n"
              "Stack: [1, 2]\r\n" + PROMPT)
        s.line("+")
        s.out("Stack: [3]\r\n" + PROMPT)
        # In the body of a definition typed over lines: the line that holds the token.
        s.line(": f 1")
        s.prompt(MORE)
        s.line("  bar ;")
        s.out("    bar ;\r\n    ^~~\r\n\x1b[91mUndefined word: bar\x1b[0m\r\n"
              "Stack: [3]\r\n" + PROMPT)

    def test_each_command(self):
        program = os.path.join(self.home, "lib.fs")
        with open(program, "w") as f:
            f.write(": cube dup dup * * ; \\ n -- n^3\n2 cube\n")
        with open(os.path.join(self.home, "bad.fs"), "w") as f:
            f.write("1\n2 nope\n")
        s = self.start()
        s.prompt()
        s.line(".help")
        s.out("Commands, each on a line of its own:\r\n  .help        this text\r\n")
        s.prompt()
        s.line(".words")
        s.out("No words defined.\r\n" + PROMPT)
        s.line(": sq dup * ; : sw swap ;")
        s.out("Stack: []\r\n" + PROMPT)
        s.line(".words")
        s.out("sq  sw\r\n" + PROMPT)
        s.line(".see sq")
        s.out(": sq ( 1 -- 1 ) dup * ;\r\n" + PROMPT)
        s.line(".see sw")
        s.out(": sw ( 2 -- 2 ) swap ;\r\n" + PROMPT)
        s.line(".see over")
        s.out("over is built in: ( 2 -- 3 )\r\n" + PROMPT)
        # A long body: its first thousand elements, and how many there are.
        s.line(": b 1 ;" + "".join(f" : {'b' * (i + 2)} {'b' * (i + 1)} {'b' * (i + 1)} ;"
                                   for i in range(10)))
        s.out("Stack: []\r\n" + PROMPT)
        s.line(".see " + "b" * 11)
        s.out(": " + "b" * 11 + " ( 0 -- 1024 ) " + " ".join(["1"] * 1000) +
              " ... ;  \\ 1024 elements\r\n" + PROMPT)
        s.line(".see nope")
        s.out("Undefined word: nope\r\n" + PROMPT)
        s.line(".load lib.fs")
        s.out("Stack: [8]\r\n" + PROMPT)
        s.line(".load bad.fs")
        s.out("bad.fs:2:3: Undefined word: nope\r\n    2 | 2 nope\r\n      |   ^~~~\r\n"
              "Stack: [8, 1, 2]\r\n" + PROMPT)
        s.line(".load none.fs")
        s.out("mirvel: cannot open 'none.fs': No such file or directory\r\n" + PROMPT)
        s.line(".clear")
        s.out("Stack: []\r\n" + PROMPT)
        s.line("5 cube")
        s.out("Stack: [125]\r\n" + PROMPT)
        s.line(".reset")
        s.out("Stack: []\r\n" + PROMPT)
        s.line(".words")
        s.out("No words defined.\r\n" + PROMPT)
        s.line(".frob")
        s.out("Unknown command: .frob (.help lists the commands)\r\n" + PROMPT)
        s.line(".clear now")
        s.out(".clear takes nothing after it\r\n" + PROMPT)
        s.line(".quit")
        self.assertEqual(s.end(), (0, None))

    def test_ctrl_c_stops_a_long_run_and_keeps_the_state(self):
        s = self.start()
        s.prompt()
        # A body of 2^24 elements that leaves the stack as it found it; two
        # thousand calls of it take seconds.
        chain = ": a 1 drop ;" + "".join(
            f" : {'a' * (i + 2)} {'a' * (i + 1)} {'a' * (i + 1)} ;" for i in range(23))
        s.line(chain + " : z " + "a" * 24 + " ;")
        s.out("Stack: []\r\n" + PROMPT)
        s.line("7")
        s.out("Stack: [7]\r\n" + PROMPT)
        s.line(" ".join(["z"] * 2000))
        time.sleep(0.5)
        sent = time.monotonic()
        s.child.sendintr()
        s.out("Interrupted\r\n")
        self.assertLess(time.monotonic() - sent, 1.0)
        s.out("Stack: [7]\r\n" + PROMPT)
        s.line("1 +")
        s.out("Stack: [8]\r\n" + PROMPT)
        s.line("aa")  # the words are kept
        s.out("Stack: [8]\r\n" + PROMPT)

    def test_ctrl_c_at_the_prompt_drops_the_line_or_the_definition(self):
        s = self.start()
        s.prompt()
        s.child.send("1 2")
        s.child.sendintr()
        s.out("^C\r\n" + PROMPT)
        s.line("3")
        s.out("Stack: [3]\r\n" + PROMPT)
        s.line(": foo 1")
        s.prompt(MORE)
        s.child.sendintr()
        s.out("^C\r\n" + PROMPT)
        s.line("foo")
        s.out("  foo\r\n  ^~~\r\nUndefined word: foo\r\nStack: [3]\r\n" + PROMPT)
        s.line("( open")
        s.prompt(MORE)
        s.child.sendintr()
        s.out("^C\r\n" + PROMPT)
        s.line("4 )")
        s.out("  4 )\r\n    ^\r\nCouldn't identify token type: )\r\nStack: [3, 4]\r\n" + PROMPT)

    def test_ctrl_d_ends_the_session(self):
        s = self.start()
        s.prompt()
        s.line("1")
        s.out("Stack: [1]\r\n" + PROMPT)
        s.child.sendcontrol("d")
        s.out("\r\n")
        self.assertEqual(s.end(), (0, None))
        # Inside a definition the input ends as a program file would.
        s = self.start()
        s.prompt()
        s.line(": sq dup")
        s.prompt(MORE)
        s.child.sendcontrol("d")
        s.out("  : sq dup\r\n  ^\r\n"
              "Unexpected end of token stream: was expecting ; after starting def for sq\r\n")
        self.assertEqual(s.end(), (1, None))
        # Inside a comment, as inside a definition: its error, status 1.
        s = self.start()
        s.prompt()
        s.line("1 ( a comment")
        s.prompt(MORE)
        s.line("that goes on")
        s.prompt(MORE)
        s.child.sendcontrol("d")
        s.out("  1 ( a comment\r\n    ^\r\n"
              "Unexpected end of input: the comment opened here has no closing )\r\n")
        self.assertEqual(s.end(), (1, None))

    def test_sigterm_and_sighup_end_it_with_the_history_saved(self):
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(sig=sig):
                s = self.start()
                s.prompt()
                s.line(f"{int(sig)} 1 +")
                s.out(PROMPT)
                s.child.send("half a line")
                time.sleep(0.2)
                s.child.kill(sig)
                self.assertEqual(s.end(), (None, sig))
                self.assertTrue(self.history().endswith(f"{int(sig)} 1 +\n"))

    def test_ctrl_c_gives_up_a_load_that_waits_for_its_file(self):
        fifo = os.path.join(self.home, "in.fifo")
        os.mkfifo(fifo)
        s = self.start()
        s.prompt()
        s.line(": sq dup * ; 3")
        s.out("Stack: [3]\r\n" + PROMPT)
        # No writer at all, then one that holds the FIFO open and writes nothing.
        for holding in (False, True):
            with self.subTest(holding=holding):
                held = os.open(fifo, os.O_RDWR) if holding else None
                s.line(".load in.fifo")
                time.sleep(0.3)
                s.child.sendintr()
                s.out("mirvel: cannot read 'in.fifo': interrupted; nothing was loaded\r\n" +
                      PROMPT)
                if held is not None:
                    os.close(held)
        s.line("sq")
        s.out("Stack: [9]\r\n" + PROMPT)
        # A writer that comes and goes: the FIFO loads as a file does.
        writer = subprocess.Popen(["/bin/sh", "-c", "printf '1 +\\n' > in.fifo"], cwd=self.home)
        s.line(".load in.fifo")
        s.out("Stack: [10]\r\n" + PROMPT)
        self.assertEqual(writer.wait(timeout=10), 0)

    def test_files_then_the_session_with_i(self):
        with open(os.path.join(self.home, "a.fs"), "w") as f:
            f.write(": sq dup * ;\n3 sq\n")
        with open(os.path.join(self.home, "b.fs"), "w") as f:
            f.write("1 2\nfoo\n")
        s = self.start("-i", "a.fs", "b.fs")
        s.out("b.fs:2:1: Undefined word: foo\r\n    2 | foo\r\n      | ^~~\r\n")
        s.prompt()
        s.line("sq")
        s.out("Stack: [9, 1, 4]\r\n" + PROMPT)

    def test_the_history_stays_within_a_thousand_lines(self):
        os.makedirs(os.path.dirname(self.history_path()))
        with open(self.history_path(), "w") as f:
            f.write("".join(f"{i}\n" for i in range(1000)))
        s = self.start()
        s.prompt()
        s.child.send("\x1b[A\r")
        s.out("Stack: [999]\r\n" + PROMPT)
        s.line("1 1 +")
        s.out(PROMPT)
        lines = self.history().splitlines()
        self.assertEqual(len(lines), 1000)
        # 999 again at once was kept once; the oldest line gave way to the new one.
        self.assertEqual((lines[0], lines[-2], lines[-1]), ("1", "999", "1 1 +"))

    def test_a_crash_at_the_prompt_gives_the_terminal_back(self):
        helper = os.environ.get("MIRVEL_FAULT_HELPER")
        if not helper:
            self.skipTest("no MIRVEL_FAULT_HELPER")
        # A terminal as it comes, before any program has set it up.
        master, slave = os.openpty()
        fresh = termios.tcgetattr(slave)
        os.close(master)
        os.close(slave)
        # The sanitizers would take the fault over; the crash hook is what is tested.
        s = self.start(program=helper, env={
            "NO_COLOR": "1", "ASAN_OPTIONS": "handle_segv=0:handle_sigbus=0:handle_abort=0"})
        s.prompt()
        s.line("1 2")
        s.out("Stack: [1, 2]\r\n" + PROMPT)
        s.child.send("3")
        s.out("3")
        # The line editor's raw mode, as it waits for the next key.
        self.assertFalse(termios.tcgetattr(s.child.child_fd)[3] & termios.ICANON)
        s.child.kill(signal.SIGUSR1)
        s.out("The application panicked (crashed).\r\n"
              "Message:  Segmentation fault (SIGSEGV): invalid memory access\r\n"
              "Location: <unknown>\r\n")
        s.child.expect(pexpect.EOF)
        # The master still reads the terminal's settings once the program is gone.
        self.assertEqual(termios.tcgetattr(s.child.child_fd), fresh)
        # Bracketed paste, asked for at the prompt, was turned off again.
        self.assertEqual(s.child.modes[-1:], [False])
        s.child.close()
        self.assertEqual((s.child.exitstatus, s.child.signalstatus), (101, None))


def main(usage=__doc__):
    """Runs the calling file's tests on the mirvel named by the first argument."""
    global MIRVEL
    if len(sys.argv) < 2:
        sys.exit(usage)
    MIRVEL = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[2:])


if __name__ == "__main__":
    main()
