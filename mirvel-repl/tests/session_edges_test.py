"""mirvel's session at its edges, in a real pseudo-terminal, through pexpect.

    session_edges_test.py MIRVEL [TEST...]

Sessions that share one history file, a history file that other programs
or a killed rewrite left in some state, signals, standard output that takes
nothing, and a small stack limit. Each test has a home and a state directory
of its own, as in session_test.py, whose helpers it uses.
"""

import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest

import session_test
from session_test import MORE, NO_COLOUR, PROMPT, pexpect

# Arguments and environment that share the stack with the program.
PADDING = {"PADDING": "p" * (15 * 1024)}
SMALL_STACK = 64 * 1024


def fresh_terminal():
    """A terminal's settings as it comes, before any program set it up."""
    master, slave = os.openpty()
    settings = termios.tcgetattr(slave)
    os.close(master)
    os.close(slave)
    return settings


def no_core():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def small_stack():
    resource.setrlimit(resource.RLIMIT_STACK, (SMALL_STACK, SMALL_STACK))


class Spawned(session_test.Session):
    """A Session started with options of pexpect's own (preexec_fn, ignore_sighup)."""

    def __init__(self, home, args=(), env=None, program=None, **options):
        full = {"PATH": "/usr/bin:/bin", "TERM": "xterm", "LANG": "C.UTF-8", "HOME": home,
                "XDG_STATE_HOME": os.path.join(home, "state")}
        full.update(env if env is not None else NO_COLOUR)
        self.child = session_test.Child(program or session_test.MIRVEL, list(args), env=full,
                                        cwd=home, encoding="utf-8", codec_errors="replace",
                                        dimensions=(24, 8000), timeout=10, **options)


# The session leader of the terminal, as a shell is: it runs the program in
# a process group of its own, in the foreground, and on SIGUSR2 takes the
# foreground back, as a shell does for a job put in the background.
SHELL = r"""
import os, signal, sys
signal.signal(signal.SIGTTOU, signal.SIG_IGN)
def take(sig, frame):
    os.tcsetpgrp(0, os.getpgrp())
    os.write(1, b"foreground taken\n")
pid = os.fork()
if pid == 0:
    os.setpgid(0, 0)
    os.tcsetpgrp(0, os.getpgrp())
    signal.signal(signal.SIGTTOU, signal.SIG_DFL)
    os.execv(sys.argv[1], sys.argv[1:])
signal.signal(signal.SIGUSR2, take)
os.write(1, b"job %d\n" % pid)
_, status = os.waitpid(pid, 0)
sys.exit(os.waitstatus_to_exitcode(status) % 256)
"""


class SessionEdgesTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="mirvel_edges_")
        self.state = os.path.join(self.home, "state", "mirvel")

    def tearDown(self):
        shutil.rmtree(self.home)

    def start(self, *args, env=None, program=None, **options):
        return Spawned(self.home, args, env, program, **options)

    def history_path(self):
        return os.path.join(self.state, "history")

    def write_history(self, data):
        os.makedirs(self.state, exist_ok=True)
        with open(self.history_path(), "wb") as f:
            f.write(data)

    def history(self):
        with open(self.history_path(), "rb") as f:
            return f.read()

    # History

    def test_two_sessions_typing_at_once_keep_every_line(self):
        sessions = [self.start(), self.start()]
        failures = []

        def type_lines(s, first):
            try:
                s.prompt()
                for i in range(first, first + 400):
                    s.line(f"{i} drop")
                    s.out("Stack: []\r\n" + PROMPT)
                s.child.sendcontrol("d")
                s.end()
            except Exception as e:  # reported from the test's own thread
                failures.append(e)

        typists = [threading.Thread(target=type_lines, args=(s, first))
                   for s, first in zip(sessions, (1000, 2000))]
        for t in typists:
            t.start()
        for t in typists:
            t.join()
        self.assertEqual(failures, [])
        lines = self.history().decode().splitlines()
        self.assertEqual(len(lines), 800)
        # Each session's lines, all of them, in the order typed.
        for first in (1000, 2000):
            self.assertEqual([l for l in lines if l.startswith(str(first // 1000))],
                             [f"{i} drop" for i in range(first, first + 400)])

    def test_a_piped_session_neither_reads_nor_writes_the_history(self):
        for kept in (True, False):
            with self.subTest(kept=kept):
                if kept:
                    self.write_history(b"1 2 +\n")
                    before = os.stat(self.history_path())
                else:
                    shutil.rmtree(os.path.join(self.home, "state"))
                env = {"PATH": "/usr/bin:/bin", "HOME": self.home, "TERM": "xterm",
                       "XDG_STATE_HOME": os.path.join(self.home, "state")}
                done = subprocess.run([session_test.MIRVEL, "-i"], input=b"3 4\n5 +\n.words\n",
                                      env=env, capture_output=True, timeout=30)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stderr, b"")
                if kept:
                    self.assertEqual(self.history(), b"1 2 +\n")
                    self.assertEqual(os.stat(self.history_path()).st_mtime_ns,
                                     before.st_mtime_ns)
                    self.assertEqual(sorted(os.listdir(self.state)), ["history"])
                else:
                    self.assertFalse(os.path.exists(os.path.join(self.home, "state")))

    def test_up_passes_over_lines_that_are_not_text(self):
        self.write_history(b"1\n2 \xff\n3 \x1b[31m\n4 \xe2\x80\xae\n44\n")
        s = self.start()
        s.prompt()
        s.child.send("\x1b[A" * 2 + "\r")
        s.out("Stack: [1]\r\n" + PROMPT)
        s.line("9")
        s.out("Stack: [1, 9]\r\n" + PROMPT)
        self.assertEqual(self.history(), b"1\n44\n1\n9\n")

    def test_a_first_line_cut_by_reading_from_the_end_is_not_brought_back(self):
        # A file past what is read of it (a million bytes in all): it is read
        # from its end, which starts inside the first line, "9 9 9 ..." of
        # 5,000 bytes. A line too long to keep fills the rest.
        self.write_history(b"9 " * 2500 + b"\n" + b"x" * 4093000 + b"\n7\n8\n")
        s = self.start()
        s.prompt()
        s.child.send("\x1b[A" * 3 + "\r")
        s.out("Stack: [7]\r\n" + PROMPT)

    def test_what_a_killed_rewrite_left_goes_with_the_next_line(self):
        self.write_history(b"1\n")
        left = os.path.join(self.state, "history.Ab3dE9")
        young = os.path.join(self.state, "history.Zz9999")
        for path in (left, young):
            with open(path, "w") as f:
                f.write("1\n2\n")
        old = time.time() - 300
        os.utime(left, (old, old))
        s = self.start()
        s.prompt()
        s.line("2")
        s.out("Stack: [2]\r\n" + PROMPT)
        self.assertEqual(sorted(os.listdir(self.state)),
                         ["history", "history.Zz9999", "history.lock"])
        self.assertEqual(self.history(), b"1\n2\n")

    # Signals

    def test_ctrl_backslash_gives_the_terminal_back_before_it_quits(self):
        fresh = fresh_terminal()
        s = self.start(preexec_fn=no_core)
        s.prompt()
        s.line("1 2")
        s.out("Stack: [1, 2]\r\n" + PROMPT)
        s.child.send("3")
        s.out("3")
        self.assertFalse(termios.tcgetattr(s.child.child_fd)[3] & termios.ICANON)
        s.child.sendcontrol("\\")
        s.child.expect(pexpect.EOF)
        self.assertEqual(termios.tcgetattr(s.child.child_fd), fresh)
        self.assertEqual(s.child.modes[-1:], [False])
        s.child.close()
        self.assertEqual((s.child.exitstatus, s.child.signalstatus), (None, signal.SIGQUIT))

    def test_every_signal_that_ends_it_gives_the_terminal_back_first(self):
        fresh = fresh_terminal()
        # SIGSEGV sent from outside is no fault: it ends the process as its
        # default would, with no report (and none from the sanitizers).
        env = dict(NO_COLOUR, ASAN_OPTIONS="handle_segv=0")
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1,
                    signal.SIGUSR2, signal.SIGALRM, signal.SIGXCPU, signal.SIGRTMIN + 3,
                    signal.SIGRTMAX, signal.SIGSEGV):
            with self.subTest(sig=sig):
                s = self.start(env=env, preexec_fn=no_core)
                s.prompt()
                s.child.send("half a line")
                s.out("half a line")
                self.assertFalse(termios.tcgetattr(s.child.child_fd)[3] & termios.ICANON)
                s.child.kill(sig)
                s.child.expect(pexpect.EOF)
                self.assertEqual(termios.tcgetattr(s.child.child_fd), fresh)
                self.assertEqual(s.child.modes[-1:], [False])
                s.child.close()
                self.assertEqual((s.child.exitstatus, s.child.signalstatus), (None, sig))
                self.assertNotIn("panicked", s.child.before)

    def test_a_sighup_ignored_from_the_start_stays_ignored(self):
        # As nohup leaves it: the session goes on, and ends at the end of its input.
        s = self.start(ignore_sighup=True)
        s.prompt()
        s.line("1")
        s.out("Stack: [1]\r\n" + PROMPT)
        s.child.kill(signal.SIGHUP)
        time.sleep(0.2)
        s.line("2 +")
        s.out("Stack: [3]\r\n" + PROMPT)
        s.child.sendcontrol("d")
        self.assertEqual(s.end(), (0, None))

    def test_a_crash_in_the_background_leaves_the_terminal_alone(self):
        helper = os.environ.get("MIRVEL_FAULT_HELPER")
        if not helper:
            self.skipTest("no MIRVEL_FAULT_HELPER")
        env = {"NO_COLOR": "1", "ASAN_OPTIONS": "handle_segv=0:handle_sigbus=0:handle_abort=0"}
        s = self.start("-c", SHELL, helper, env=env, program=sys.executable)
        s.child.expect(r"job (\d+)\r\n")
        job = int(s.child.match.group(1))
        s.prompt()
        s.line("1 2")
        s.out("Stack: [1, 2]\r\n" + PROMPT)
        s.child.send("3")
        s.out("3")
        raw = termios.tcgetattr(s.child.child_fd)
        self.assertFalse(raw[3] & termios.ICANON)
        # The shell takes the terminal, and the job, now in the background,
        # crashes: it may not touch the terminal (SIGTTOU would stop it).
        s.child.kill(signal.SIGUSR2)
        s.out("foreground taken\r\n")
        os.kill(job, signal.SIGUSR1)
        s.out("The application panicked (crashed).\r\n"
              "Message:  Segmentation fault (SIGSEGV): invalid memory access\r\n")
        s.child.expect(pexpect.EOF)
        self.assertEqual(termios.tcgetattr(s.child.child_fd), raw)
        s.child.close()
        self.assertEqual((s.child.exitstatus, s.child.signalstatus), (101, None))

    # Standard output

    def test_standard_output_that_takes_nothing_ends_it_with_status_1(self):
        fifo = os.path.join(self.home, "out.fifo")
        os.mkfifo(fifo)

        def to(path):
            def redirect():
                fd = os.open(path, os.O_WRONLY)
                os.dup2(fd, 1)
                os.close(fd)
            return redirect

        def closed():
            os.close(1)

        full = "mirvel: cannot write to standard output: No space left on device\r\n"
        cases = (
            (to("/dev/full"), "1 2 +", full),
            (closed, "1 2 +", "mirvel: cannot write to standard output: Bad file descriptor\r\n"),
            (to(fifo), "1 2 +", ""),  # a reader that has gone asked for no more
        )
        for redirect, typed, message in cases:
            with self.subTest(typed=typed, message=message):
                reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
                s = self.start(preexec_fn=redirect)
                os.close(reader)
                time.sleep(0.3)
                s.child.send(typed + "\r")
                s.child.expect(pexpect.EOF)
                self.assertTrue(s.child.before.endswith(message), repr(s.child.before))
                if not message:
                    self.assertNotIn("mirvel:", s.child.before)
                s.child.close()
                self.assertEqual((s.child.exitstatus, s.child.signalstatus), (1, None))

    # A small stack

    def test_the_session_works_under_a_small_stack(self):
        with open(os.path.join(self.home, "lib.fs"), "w") as f:
            f.write(": cube dup dup * * ;\n")
        s = self.start(env=dict(NO_COLOUR, **PADDING), preexec_fn=small_stack)
        s.prompt()
        s.line(".load lib.fs")
        s.out("Stack: []\r\n" + PROMPT)
        s.child.send("3 cu\t\r")
        s.out("Stack: [27]\r\n" + PROMPT)
        s.child.send("\x1b[A\r")
        s.out("Stack: [27, 27]\r\n" + PROMPT)
        s.line("foo")
        s.out("Undefined word: foo\r\nStack: [27, 27]\r\n" + PROMPT)
        s.line(": sq")
        s.prompt(MORE)
        s.child.sendcontrol("d")
        s.out("Unexpected end of token stream")
        self.assertEqual(s.end(), (1, None))

    def test_a_piped_session_works_under_a_small_stack(self):
        env = dict(PADDING, PATH="/usr/bin:/bin", HOME=self.home, TERM="xterm")
        done = subprocess.run([session_test.MIRVEL, "-i"], input=b": sq dup * ;\n3 sq\n",
                              env=env, capture_output=True, timeout=30, preexec_fn=small_stack)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertTrue(done.stdout.endswith(b"Stack: [9]\n"), done.stdout)


if __name__ == "__main__":
    session_test.main(__doc__)
