"""The Python binding against the library named by MIRVEL_LIBRARY, and the
binding's example in the document named by MIRVEL_DOC, run as it is shown."""

import os
import re
import subprocess
import sys
import threading
import time
import unittest

import mirvel


class SessionTest(unittest.TestCase):
    def test_statements_run_on_the_values_and_words_before_them(self):
        with mirvel.Session() as s:
            self.assertEqual(s.run(": sq dup * ;"), mirvel.Outcome.DONE)
            self.assertEqual(s.run(": cube dup"), mirvel.Outcome.OPEN_DEFINITION)
            self.assertEqual(s.run(b"sq * ; 3 cube"), mirvel.Outcome.DONE)
            s.push(-32768)
            self.assertEqual(s.stack, [27, -32768])
            self.assertEqual((s.pop(), len(s)), (-32768, 1))
            s.stack = [1, 2, 32767]
            s.run("drop +")
            self.assertEqual(s.stack, [3])
            s.stack = []
            with self.assertRaises(IndexError):
                s.pop()
            for bad in (32768, -32769):
                with self.assertRaises(OverflowError):
                    s.push(bad)
            self.assertEqual(s.stack, [])
        with self.assertRaises(ValueError):
            s.run("1")

    def test_an_error_has_its_kind_message_and_token(self):
        cases = [
            # statement, kind name, message, (offset, length)
            ("1 2 nope", "UndefinedWord", "Undefined word: nope", (4, 4)),
            ("1 0 /", "ZeroDivErr", "Attempted to divide by zero", (4, 1)),
            ("40000", "InvalidInt16", "Invalid 16 bit signed integer: 40000", (0, 5)),
            ("é ( 1", "Unidentified", "Couldn't identify token type: é", (0, 2)),
            ("1 2 3", "StackOverflow", "Stack overflow: the stack would hold more than 2 values",
             (4, 1)),
        ]
        for statement, name, message, place in cases:
            with self.subTest(statement), mirvel.Session(mirvel.Limits(max_stack_values=2)) as s:
                s.run("")
                with self.assertRaises(mirvel.Error) as caught:
                    s.run(statement)
                e = caught.exception
                self.assertEqual((e.name, e.message, str(e)), (name, message, message))
                self.assertEqual((e.statement, e.offset, e.length), (1,) + place)
                self.assertGreater(e.kind, 0)

    def test_text_from_the_program_is_kept_and_shown_escaped(self):
        with mirvel.Session() as s:
            with self.assertRaises(mirvel.Error) as caught:
                s.run(b"x\x1b[2J\xff\x00")
            e = caught.exception
            self.assertEqual(e.message.encode("utf-8", "surrogateescape"),
                             b"Invalid Word <x\x1b[2J\xff\x00>")
            self.assertEqual(str(e), "Invalid Word <x\\x1b[2J\\xff\\x00>")

    def test_a_program_file_places_its_errors_in_lines_and_columns(self):
        with mirvel.Session() as s:
            s.run_file("#!/usr/bin/env mirvel\n: sq dup * ; ( a\nsquare ) 3 sq \\ 9\n")
            self.assertEqual(s.stack, [9])
            cases = [
                # text, kind name, message, (statement, offset, line, column)
                ("1\n( \u00e9 ) nope", "UndefinedWord", "Undefined word: nope", (1, 9, 2, 7)),
                (b"\xef\xbb\xbf1 \xff", "InvalidUtf8", "invalid UTF-8", (2, 2, 1, 3)),
                ("2\n\u00e9\0", "NulByte", "a NUL byte", (2, 4, 2, 2)),
                ("( open", "UnclosedComment", "the comment opened here has no closing ')'",
                 (2, 0, 1, 1)),
            ]
            for text, name, message, place in cases:
                with self.subTest(text), self.assertRaises(mirvel.Error) as caught:
                    s.run_file(text)
                e = caught.exception
                self.assertEqual((e.name, e.message), (name, message))
                self.assertEqual((e.statement, e.offset, e.line, e.column), place)
            self.assertEqual(s.stack, [9, 1])
            self.assertEqual(s.run_file("1 : f\n2 nope"), mirvel.Outcome.OPEN_DEFINITION)
            with self.assertRaises(mirvel.Error) as caught:
                s.run(";")
            self.assertEqual((caught.exception.line, caught.exception.column), (2, 3))
            with self.assertRaises(mirvel.Error) as caught:
                s.run("( 1 )")
            self.assertEqual((caught.exception.line, caught.exception.column), (0, 0))

    def test_finish_reports_a_definition_left_open(self):
        with mirvel.Session() as s:
            s.run("1 : f 2")
            with self.assertRaises(mirvel.Error) as caught:
                s.finish()
            self.assertEqual((caught.exception.name, caught.exception.offset), ("UnexpectedEnd", 2))
            s.finish()
            s.run(": g")
            s.discard_definition()
            s.finish()
            self.assertEqual(s.stack, [1])

    def test_limits_change_between_runs_and_a_copy_goes_on_alone(self):
        with mirvel.Session(mirvel.Limits(max_steps=3)) as s:
            self.assertEqual(s.limits, mirvel.Limits(max_steps=3))
            self.assertEqual(mirvel.Limits().max_steps, mirvel.UNBOUNDED)
            with self.assertRaises(mirvel.Error) as caught:
                s.run("1 2 3 4")
            self.assertEqual(caught.exception.name, "StepLimit")
            s.limits = mirvel.Limits(max_stack_values=3)
            with self.assertRaises(OverflowError):
                s.push(4)
            with self.assertRaises(OverflowError):
                s.stack = [1, 2, 3, 4]
            s.run(": f +")
            with s.copy() as c:
                s.run("; f")
                c.run("drop ; f")
                self.assertEqual((s.stack, c.stack), ([1, 5], [1]))
                self.assertEqual(c.limits.max_stack_values, 3)

    def test_another_thread_stops_a_long_run(self):
        chain = ": a 1 drop ;" + "".join(
            " : %s %s %s ;" % (c, chr(ord(c) - 1), chr(ord(c) - 1)) for c in "bcdefghijklmnopqrstuv")
        with mirvel.Session() as s:
            s.run(chain + " : w v 1 ;")
            stopper = threading.Timer(0.05, s.request_stop)
            stopper.start()
            with self.assertRaises(mirvel.Error) as caught:
                s.run("w " * 5000)
            stopper.join()
            e = caught.exception
            self.assertEqual(e.name, "Interrupted")
            self.assertEqual(e.offset % 2, 0)
            self.assertEqual(len(s), e.offset // 2)
            s.request_stop()  # while no run is in progress: dropped
            s.run("w drop")
            self.assertEqual(len(s), e.offset // 2)


class HostWordTest(unittest.TestCase):
    def test_a_python_function_is_a_word_at_the_top_level_and_in_definitions(self):
        with mirvel.Session() as s:
            s.define("hyp", 2, 1, lambda a, b: int((a * a + b * b) ** 0.5))
            s.define("pair", 0, 2, lambda: (7, -8))
            seen = []
            s.define("sink", 1, 0, seen.append)
            s.run(": f hyp 1 + ; 3 4 f pair sink 6 8 hyp")
            self.assertEqual((s.stack, seen), ([6, 7, 10], [-8]))
            s.run(": hyp * ;")  # a definition replaces it; f keeps the host word
            s.stack = [3, 4]
            s.run("f 3 4 hyp")
            self.assertEqual(s.stack, [6, 12])
            self.assertTrue(s.is_host_word("pair"))
            self.assertFalse(s.is_host_word("hyp"))

    def test_a_failing_word_is_an_error_and_keeps_the_stack(self):
        cases = [
            # function, message
            (lambda x: x // 0, "Host word w failed: ZeroDivisionError: integer division or modulo"
                               " by zero"),
            (lambda x: (x, x), "Host word w failed: ValueError: returned 2 values, not 1"),
            (lambda x: 40000, "Host word w failed: OverflowError: 40000 is no 16-bit value"),
            (lambda x: "x", "Host word w failed: ValueError: invalid literal for int() with base "
                            "10: 'x'"),
        ]
        for function, message in cases:
            with self.subTest(message), mirvel.Session() as s:
                s.define("w", 1, 1, function)
                with self.assertRaises(mirvel.Error) as caught:
                    s.run("5 w")
                e = caught.exception
                self.assertEqual((e.name, e.message, e.offset), ("HostError", message, 2))
                self.assertEqual(s.stack, [5])
        with mirvel.Session() as s:
            def shout(x):
                raise RuntimeError("\x1b[2J")
            s.define("w", 1, 1, shout)
            with self.assertRaises(mirvel.Error) as caught:
                s.run("w")
            self.assertEqual(caught.exception.name, "InsufficientForHostWord")
            with self.assertRaises(mirvel.Error) as caught:
                s.run("1 w")
            self.assertEqual(str(caught.exception), "Host word w failed: RuntimeError: \\x1b[2J")

    def test_names_and_counts_that_are_no_word_are_refused(self):
        with mirvel.Session() as s:
            for name, takes in (("dup", 0), ("Up", 0), ("", 0), ("a1", 0), ("w", 17), ("w", -1)):
                with self.subTest(name), self.assertRaises(ValueError):
                    s.define(name, takes, 0, lambda *values: None)
            self.assertFalse(s.is_host_word("w"))

    def test_a_word_that_calls_back_into_its_session_is_refused(self):
        with mirvel.Session() as s:
            refused = []

            def back(x):
                for attempt in (lambda: s.run("1"), lambda: s.push(1), s.pop,
                                lambda: s.define("x", 0, 0, lambda: None)):
                    try:
                        attempt()
                    except (mirvel.Error, RuntimeError) as e:
                        refused.append(getattr(e, "name", type(e).__name__))
                return x + 1

            s.define("back", 1, 1, back)
            s.run("1 back")
            self.assertEqual(s.stack, [2])
            self.assertEqual(refused, ["ReentrantCall", "RuntimeError", "RuntimeError",
                                       "RuntimeError"])

    def test_a_copy_keeps_the_words_after_the_session_has_gone(self):
        s = mirvel.Session()
        s.define("twice", 1, 1, lambda x: 2 * x)
        s.run(": quad twice twice ;")
        c = s.copy()
        s.close()
        del s
        c.run("3 quad")
        self.assertEqual(c.stack, [12])
        c.close()


class OriginsAndTraceTest(unittest.TestCase):
    def test_an_error_inside_words_has_the_origins_of_its_element(self):
        with mirvel.Session() as s:
            s.keep_origins()
            s.run(": bad 1 0 / ;")
            s.run(": q 2 bad ;")
            with self.assertRaises(mirvel.Error) as caught:
                s.run("5 q")
            self.assertEqual(caught.exception.origins,
                             [mirvel.Origin("bad", 0, 10, 1), mirvel.Origin("q", 1, 6, 3)])
            with self.assertRaises(mirvel.Error) as caught:
                s.run("nope")
            self.assertEqual(caught.exception.origins, [])

    def test_each_step_of_a_traced_run(self):
        with mirvel.Session() as s:
            s.keep_origins()
            s.run(": sq dup * ;")
            steps = []
            s.trace(steps.append)
            with self.assertRaises(mirvel.Error):
                s.run("3 sq 0 /")
            self.assertEqual([(t.kind, t.value, t.name, t.stack, t.origins, t.error) for t in steps],
                             [("number", 3, "", [3], [], None),
                              ("built-in", 0, "dup", [3, 3], [mirvel.Origin("sq", 0, 5, 3)], None),
                              ("built-in", 0, "*", [9], [mirvel.Origin("sq", 0, 9, 1)], None),
                              ("number", 0, "", [9, 0], [], None),
                              ("built-in", 0, "/", [9, 0], [], "ZeroDivErr")])
            self.assertEqual(steps[-1].message, "Attempted to divide by zero")
            self.assertEqual((steps[1].statement, steps[1].offset, steps[1].length), (1, 2, 2))
            s.trace(None)
            s.run("1")
            self.assertEqual(len(steps), 5)

    def test_a_host_word_is_a_step_of_its_own(self):
        with mirvel.Session() as s:
            s.keep_origins()
            s.define("twice", 1, 1, lambda a: 2 * a)
            s.run(": w twice ;")
            steps = []
            s.trace(steps.append)
            s.run("4 w")
            self.assertEqual([(t.kind, t.name, t.stack, t.origins) for t in steps],
                             [("number", "", [4], []),
                              ("host word", "twice", [8], [mirvel.Origin("w", 0, 4, 5)])])

    def test_an_exception_in_the_callback_stops_the_run_and_is_raised(self):
        with mirvel.Session() as s:
            def fail(step):
                if step.value == 2:
                    raise KeyError("enough")
            s.trace(fail)
            with self.assertRaises(KeyError):
                s.run("1 2 3")
            self.assertEqual(s.stack, [1, 2])
            s.run("4")
            self.assertEqual(s.stack, [1, 2, 4])


def block(text, name):
    """The fenced block after the line `<!-- consumer: NAME -->`."""
    found = re.search(r"<!-- consumer: %s -->\n```[a-z+]*\n(.*?)^```" % re.escape(name), text,
                      re.S | re.M)
    if not found:
        raise AssertionError("no block %s" % name)
    return found.group(1)


class DocumentTest(unittest.TestCase):
    def test_the_example_prints_what_the_document_says(self):
        with open(os.environ["MIRVEL_DOC"], encoding="utf-8") as f:
            text = f.read()
        names = re.findall(r"<!-- consumer: ([a-z_]+)\.py -->", text)
        self.assertTrue(names)
        here = os.path.dirname(os.path.abspath(__file__))
        for name in names:
            with self.subTest(name):
                env = dict(os.environ, PYTHONPATH=here, PYTHONDONTWRITEBYTECODE="1")
                ran = subprocess.run([sys.executable, "-c", block(text, name + ".py")], env=env,
                                     capture_output=True, text=True, timeout=60)
                self.assertEqual(ran.stderr, "")
                self.assertEqual(ran.stdout, block(text, name + ".output"))


if __name__ == "__main__":
    unittest.main()
