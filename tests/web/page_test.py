"""The playground in a real browser: Debian's chromium, headless, driven by
selenium through chromium-driver, on the built site served from this machine.

MIRVEL_WEB is the site's folder (build/wasm/web); MIRVEL_CHROMIUM and
MIRVEL_CHROMEDRIVER the programs; MIRVEL_SCREENSHOT where the screenshot for
the README goes. Run with /usr/bin/python3 -m unittest -v page_test."""

import functools
import http.server
import os
import re
import shutil
import tempfile
import threading
import time
import unittest
from urllib.parse import urlsplit

from selenium import webdriver
from selenium.common.exceptions import TimeoutException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

SITE = os.environ.get("MIRVEL_WEB", "../../build/wasm/web")


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def start_server(site=SITE):
    handler = functools.partial(QuietHandler, directory=site)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def start_browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = os.environ.get("MIRVEL_CHROMIUM", "/usr/bin/chromium")
    for argument in ("--headless", "--disable-gpu", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", f"--user-data-dir={profile}", "--window-size=1280,760"):
        options.add_argument(argument)
    # Chromium's sandbox cannot start as root; as anyone else it stays on.
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    service = Service(executable_path=os.environ.get("MIRVEL_CHROMEDRIVER", "/usr/bin/chromedriver"))
    return webdriver.Chrome(options=options, service=service)


class Page(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.profile = tempfile.mkdtemp(prefix="mirvel-web-")
        cls.server = start_server()
        cls.base = f"http://127.0.0.1:{cls.server.server_address[1]}/"
        cls.browser = start_browser(cls.profile)

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.server.shutdown()
        shutil.rmtree(cls.profile, ignore_errors=True)

    def tearDown(self):
        # Nothing the page logs is an error: no failed load, no exception.
        errors = [e["message"] for e in self.browser.get_log("browser") if e["level"] == "SEVERE"]
        self.assertEqual(errors, [])

    # --- helpers ---------------------------------------------------------

    def open(self, fragment=""):
        self.browser.get(self.base + fragment)
        self.wait_ready()

    def wait_ready(self):
        self.wait_for(lambda: self.browser.find_element(By.TAG_NAME, "body")
                      .get_attribute("data-ready") == "true", "the interpreter to load")

    def wait_for(self, condition, what, timeout=20):
        try:
            return WebDriverWait(self.browser, timeout, poll_frequency=0.02).until(
                lambda _: condition())
        except TimeoutException:
            self.fail(f"timed out waiting for {what}; status: {self.text('status')!r}")

    def el(self, id_):
        return self.browser.find_element(By.ID, id_)

    def text(self, id_):
        return self.el(id_).get_attribute("textContent")

    def type_program(self, program):
        """Types `program` into the editor as a user would, after emptying it."""
        editor = self.el("source")
        editor.click()
        editor.send_keys(Keys.CONTROL, "a")
        editor.send_keys(Keys.DELETE)
        # send_keys types each line; a line feed is Enter.
        editor.send_keys(program)
        self.assertEqual(editor.get_property("value"), program)

    def put_program(self, program):
        """Puts `program` into the editor at once, as a paste would."""
        self.browser.execute_script("const s = document.getElementById('source');"
                                    "s.value = arguments[0];"
                                    "s.dispatchEvent(new Event('input'));", program)

    def idle(self):
        self.wait_for(lambda: not self.el("run").get_property("disabled"), "the run to end")

    def run_program(self, program):
        self.type_program(program)
        self.el("run").click()
        self.idle()

    def stack_cells(self):
        return [li.get_attribute("textContent")
                for li in self.browser.find_elements(By.CSS_SELECTOR, "#stack li")]

    def line_rows(self):
        """What the column beside the editor shows for each line."""
        rows = []
        for li in self.browser.find_elements(By.CSS_SELECTOR, "#after > li"):
            cells = li.find_elements(By.CSS_SELECTOR, "li")
            rows.append([c.get_attribute("textContent") for c in cells] if cells
                        else li.get_attribute("textContent"))
        return rows

    def words(self):
        return [tuple(td.get_attribute("textContent") for td in tr.find_elements(By.TAG_NAME, "td"))
                for tr in self.browser.find_elements(By.CSS_SELECTOR, "#word-rows tr:not(.written)")]

    def texts_as_written(self):
        """Each word's definition as written, shown below its row, by name."""
        return self.browser.execute_script("""
            const out = {};
            for (const tr of document.querySelectorAll('#word-rows tr.written')) {
                out[tr.previousElementSibling.firstChild.textContent] = tr.textContent;
            }
            return out;""")

    def marked(self, kind="failed"):
        """The tokens marked in the text: the error's, or its notes' ("note")."""
        marks = self.browser.find_elements(By.CSS_SELECTOR, f"#backdrop mark.{kind}")
        return [m.get_attribute("textContent") for m in marks]

    def notes(self):
        return [li.get_attribute("textContent")
                for li in self.browser.find_elements(By.CSS_SELECTOR, "#error-notes li")]

    def trace_rows(self, last=None):
        """The trace table's rows as lists of their cells' texts (the last `last` of them)."""
        return self.browser.execute_script("""
            const rows = Array.from(document.querySelectorAll('#trace-rows tr'));
            return rows.slice(arguments[0] === null ? 0 : -arguments[0])
                .map((tr) => Array.from(tr.cells, (td) => td.textContent));""", last)

    def trace_row_count(self):
        return self.browser.execute_script("return document.getElementById('trace-rows').rows.length")

    def set_trace(self, on):
        box = self.el("trace-on")
        if box.is_selected() != on:
            box.click()
        self.assertEqual(self.el("trace-panel").get_property("hidden"), not on)

    # --- the tests -------------------------------------------------------

    def test_a_typed_program_runs_and_its_stack_is_drawn_line_by_line(self):
        self.open()
        self.run_program(": sq dup * ; \\ squares\n3 sq\n\n( two ) 1 2\n+ 32767\n")
        self.assertEqual(self.stack_cells(), ["9", "3", "32767"])
        self.assertEqual(self.text("depth"), "3 values; the top is last.")
        self.assertEqual(self.line_rows(), ["empty", ["9"], "", ["9", "1", "2"],
                                            ["9", "3", "32767"], ""])
        self.assertEqual(self.words(), [("sq", "( 1 -- 1 )", "2")])
        self.assertEqual(self.texts_as_written(), {"sq": ": sq dup * ;"})
        self.assertRegex(self.text("status"), r"^Ran 4 lines in .+\.$")
        self.assertTrue(self.el("error-panel").get_property("hidden"))

    def test_an_error_is_marked_at_its_token_with_its_message(self):
        cases = [
            # program, marked token, message, place, stack
            ("1 2\n: ratio / ;\n4 0 ratio é\n", "ratio",
             "Attempted to divide by zero", "Line 3, column 5", ["1", "2"]),
            ("1 <b>x</b> é\n", "<b>x</b>",
             "Couldn't identify token type: <b>x</b>", "Line 1, column 3", ["1"]),
            ("1\n: open 1\n2\n", ":",
             "Unexpected end of token stream: was expecting ; after starting def for open",
             "Line 2, column 1", ["1"]),
            # A built-in that fails at the top level keeps its operands.
            ("32767 dup +", "+", "Integer Overflow", "Line 1, column 11", ["32767", "32767"]),
        ]
        self.open()
        for program, token, message, place, stack in cases:
            with self.subTest(program=program):
                self.run_program(program)
                self.assertEqual(self.marked(), [token])
                self.assertEqual(self.text("error-message"), message)
                self.assertEqual(self.text("error-place"), place)
                self.assertFalse(self.el("error-panel").get_property("hidden"))
                self.assertEqual(self.stack_cells(), stack)
                # The message is text: nothing of the program became an element.
                self.assertEqual(self.browser.find_elements(By.CSS_SELECTOR, "#error-message *"), [])
                line = int(place.split()[1].rstrip(",")) - 1
                row = self.line_rows()[line]
                self.assertEqual(row, message, self.line_rows())

    def test_an_error_inside_words_is_shown_with_the_words_it_happened_in(self):
        self.open()
        self.run_program(": sq dup * ;\n: bad ( n -- )\n  0 / ;  \\ fails\n: w sq bad ;\n4 w\n")
        self.assertEqual(self.text("error-message"), "Attempted to divide by zero")
        self.assertEqual(self.text("error-place"), "Line 5, column 3")
        # Innermost first, each placed in its definition and marked there.
        self.assertEqual(self.notes(), ["in 'bad': Line 3, column 5", "in 'w': Line 4, column 8"])
        self.assertEqual(self.marked(), ["w"])
        self.assertEqual(self.marked("note"), ["/", "bad"])
        self.assertEqual(self.browser.find_elements(By.CSS_SELECTOR, "#error-notes li *:not(button)"), [])
        # A note takes the caret to its token.
        self.browser.find_elements(By.CSS_SELECTOR, "#error-notes button")[0].click()
        self.assertEqual(self.browser.execute_script(
            "const s = document.getElementById('source');"
            "return s.value.slice(s.selectionStart, s.selectionEnd)"), "/")
        self.assertEqual(self.browser.execute_script(
            "return document.activeElement.id"), "source")
        self.assertEqual(self.texts_as_written(),
                         {"sq": ": sq dup * ;", "bad": ": bad\n  0 / ;", "w": ": w sq bad ;"})
        # A long chain: the innermost eight, then how many more.
        names = [f"w{c}" for c in "abcdefghij"]
        words = [": wa 0 / ;"] + [f": {n} {m} ;" for m, n in zip(names, names[1:])]
        self.run_program("\n".join(words) + "\n1 wj\n")
        notes = self.notes()
        self.assertEqual(notes[:2], ["in 'wa': Line 1, column 8", "in 'wb': Line 2, column 6"])
        self.assertEqual(notes[8:], ["and 2 more words, out to the one called"])
        self.assertEqual(len(self.marked("note")), 8)

    def test_the_trace_shows_each_step_with_its_words_and_the_stack_after_it(self):
        self.open()
        self.set_trace(True)
        self.run_program(": sq dup * ;\n: q ( n -- m ) 3 sq + ;\n2 q\n0 /\n")
        self.assertEqual(self.trace_rows(), [
            ["1", "1:1", ": sq", "", ""],
            ["2", "2:1", ": q", "", ""],
            ["3", "3:1", "2", "", "[2]"],
            ["4", "2:16", "3", "q", "[2, 3]"],
            ["5", "1:6", "dup", "sq, q", "[2, 3, 3]"],
            ["6", "1:10", "*", "sq, q", "[2, 9]"],
            ["7", "2:21", "+", "q", "[11]"],
            ["8", "4:1", "0", "", "[11, 0]"],
            ["9", "4:3", "/", "", "Attempted to divide by zero"],
        ])
        self.assertEqual(self.text("trace-summary"), "9 steps.")
        self.assertEqual(self.browser.execute_script(
            "return document.querySelector('#trace-rows tr:last-child').className"), "failed")
        # Nesting shows as indentation, deeper for each word.
        pads = self.browser.execute_script(
            "return Array.from(document.querySelectorAll('#trace-rows tr'),"
            " (tr) => parseFloat(getComputedStyle(tr.cells[2]).paddingLeft))")
        self.assertTrue(pads[2] < pads[3] < pads[4] == pads[5], pads)
        # A step shows its own run's steps; with the trace off, no more.
        self.el("reset").click()
        self.el("step").click()
        self.idle()
        self.assertEqual(self.trace_rows(), [["1", "1:1", ": sq", "", ""]])
        self.set_trace(False)
        self.run_program("1 2 +")
        self.assertEqual(self.trace_rows(), [["1", "1:1", ": sq", "", ""]])

    def test_a_long_traced_run_keeps_its_first_steps_and_counts_the_rest(self):
        ten = lambda word: " ".join([word] * 10)  # noqa: E731
        words = f": a 1 drop ;\n: b {ten('a')} ;\n: c {ten('b')} ;\n: d {ten('c')} ;\n: e {ten('d')} ;\n"
        self.open()
        self.set_trace(True)
        # 10^6 steps and the five definitions: the first 5,000 rows, then the count.
        self.run_program(words + " ".join(["e"] * 50) + "\n")
        self.assertEqual(self.text("trace-summary"), "1,000,005 steps; the first 5,000 are shown.")
        self.assertEqual(self.trace_row_count(), 5001)
        self.assertEqual(self.trace_rows(2), [["5000", "1:5", "1", "a, b, c, …", "[1]"],
                                              ["… 995,005 more steps"]])
        # An error past the bound still ends the table, with its number.
        self.run_program(words + "e 1 0 /\n")
        self.assertEqual(self.trace_rows(2), [["… 15,007 more steps"],
                                              ["20008", "6:7", "/", "", "Attempted to divide by zero"]])
        self.assertEqual(self.text("trace-summary"), "20,008 steps; the first 5,000 are shown.")
        # One that fails just past the bound follows the last row, with no count between.
        line = " ".join(["d"] * 2 + ["c"] * 4 + ["b"] * 9 + ["a"] * 5) + " 1 2 3 4 0 /"
        self.run_program(words + line + "\n")
        self.assertEqual(self.trace_rows(2), [
            ["5000", f"6:{line.index(' 0 /') + 2}", "0", "", "[1, 2, 3, 4, 0]"],
            ["5001", f"6:{len(line)}", "/", "", "Attempted to divide by zero"]])
        self.assertEqual(self.text("trace-summary"), "5,001 steps.")
        # 10^8 steps: the first rows are drawn while the run goes on, the page
        # answers, and Stop keeps them. The line of 500 calls is put in at once:
        # typed key by key it would take minutes.
        self.put_program(words + f": f {ten('e')} ;\n: bad ( n -- ) 0 / ;\n"
                         + " ".join(["f"] * 500) + "\n")
        self.el("run").click()
        self.wait_for(lambda: self.trace_row_count() == 5000, "the first steps")
        self.assertEqual(self.text("trace-summary"), "Running…")
        self.browser.execute_script("document.getElementById('trace-scroll').scrollTop = 1e6")
        self.assertGreater(self.browser.execute_script(
            "return document.getElementById('trace-scroll').scrollTop"), 0)
        self.el("stop").click()
        self.idle()
        self.assertEqual(self.text("trace-summary"),
                         "The run was stopped; its first 5,000 steps are shown.")
        self.assertEqual(self.trace_row_count(), 5000)
        self.assertTrue(self.text("status").startswith("Stopped at line 8. "), self.text("status"))
        # The fresh worker holds the words with their texts and origins: an
        # error inside one is placed in its definition, and traced there.
        self.assertEqual(self.texts_as_written()["bad"], ": bad 0 / ;")
        self.put_program(words + f": f {ten('e')} ;\n: bad ( n -- ) 0 / ;\n1 bad\n")
        self.el("step").click()
        self.idle()
        self.assertEqual(self.notes(), ["in 'bad': Line 7, column 18"])
        self.assertEqual(self.marked(), ["bad"])
        self.assertEqual(self.marked("note"), ["/"])
        self.assertEqual(self.trace_rows(), [["1", "8:1", "1", "", "[1]"],
                                             ["2", "7:16", "0", "bad", "[1, 0]"],
                                             ["3", "7:18", "/", "bad", "Attempted to divide by zero"]])

    def test_step_runs_one_line_at_a_time_and_goes_on_after_an_error(self):
        self.open()
        self.type_program("1\n: two\n2 ;\n\ntwo 0 /\ntwo two +\n")
        seen = []
        for _ in range(4):
            self.el("step").click()
            self.idle()
            seen.append((self.text("status").split(";")[0].split(" in ")[0], self.stack_cells()))
        self.assertEqual(seen, [
            ("Line 1 ran", ["1"]),
            ("Line 2 ran", ["1"]),
            ("Line 3 ran", ["1"]),
            ("Line 5 failed", ["1", "2", "0"]),
        ])
        self.assertEqual(self.marked(), ["/"])
        self.el("step").click()
        self.idle()
        self.assertEqual(self.stack_cells(), ["1", "2", "0", "4"])
        self.assertEqual(self.line_rows()[:6], [["1"], "definition open…", ["1"], "",
                                                "Attempted to divide by zero",
                                                ["1", "2", "0", "4"]])
        self.el("step").click()
        self.idle()
        self.assertEqual(self.text("status"), "The program has ended; Step starts it again.")
        self.el("step").click()
        self.idle()
        self.assertEqual(self.stack_cells(), ["1"])
        self.assertEqual(self.marked(), [])

    def test_the_keyboard_alone_runs_steps_and_reaches_every_control(self):
        self.open()
        editor = self.el("source")
        self.type_program("5 6\n*\n")
        editor.send_keys(Keys.CONTROL, Keys.SHIFT, Keys.ENTER)
        self.idle()
        self.assertEqual(self.stack_cells(), ["5", "6"])
        editor.send_keys(Keys.CONTROL, Keys.ENTER)
        self.idle()
        self.assertEqual(self.stack_cells(), ["30"])
        # Tab leaves the editor and goes through the controls.
        reached = []
        for _ in range(8):
            self.browser.switch_to.active_element.send_keys(Keys.TAB)
            reached.append(self.browser.switch_to.active_element.get_attribute("id"))
        self.assertIn("share", reached)
        self.assertNotIn("source", reached[:1])
        # Space turns the trace on, the next run fills it, and its table
        # scrolls from the keyboard too.
        self.assertIn("trace-on", reached)
        while self.browser.switch_to.active_element.get_attribute("id") != "trace-on":
            self.browser.switch_to.active_element.send_keys(Keys.SHIFT, Keys.TAB)
        self.browser.switch_to.active_element.send_keys(Keys.SPACE)
        self.assertFalse(self.el("trace-panel").get_property("hidden"))
        self.browser.switch_to.active_element.send_keys(Keys.CONTROL, Keys.ENTER)
        self.idle()
        self.assertEqual(self.trace_rows(), [["1", "1:1", "5", "", "[5]"], ["2", "1:3", "6", "", "[5, 6]"],
                                             ["3", "2:1", "*", "", "[30]"]])
        self.assertEqual(self.el("trace-scroll").get_attribute("tabindex"), "0")

    def test_a_shared_link_reopens_the_program(self):
        self.open()
        program = ": cube dup dup * * ;\n3 cube \\ é & # %\n"
        self.type_program(program)
        self.el("share").click()
        self.wait_for(lambda: "#code=" in self.browser.current_url, "the link")
        link = self.browser.current_url
        self.browser.get("about:blank")
        self.browser.get(link)
        self.wait_ready()
        self.assertEqual(self.el("source").get_property("value"), program)
        self.assertEqual(urlsplit(link).fragment[:5], "code=")
        self.el("run").click()
        self.idle()
        self.assertEqual(self.stack_cells(), ["27"])
        # A fragment that holds no program leaves the first example, and says so.
        self.browser.get(self.base + "#code=%E0%A4%A")
        self.browser.refresh()
        self.wait_for(lambda: "no program" in self.text("status"), "the message")
        self.assertTrue(self.el("source").get_property("value").startswith("\\ A word"))

    def choose_example(self, name):
        Select(self.el("examples")).select_by_visible_text(name)
        self.wait_for(lambda: self.el("source").get_property("value").count("\n") > 3, "the example")

    def test_stop_ends_a_runaway_run_and_keeps_what_ran_before(self):
        self.open()
        self.choose_example("A long run (try Stop)")
        self.el("run").click()
        self.wait_for(lambda: self.text("status") == "Running…", "the run")
        # While the worker runs, the page answers and the editor refuses edits.
        time.sleep(0.3)
        self.assertTrue(self.browser.execute_script("return performance.now() > 0"))
        self.assertTrue(self.el("source").get_property("readOnly"))
        self.el("stop").click()
        self.idle()
        status = self.text("status")
        found = re.fullmatch(r"Stopped at line (\d+)\. The (\d+) lines before it ran again in a"
                             r" fresh session in .*: their words and stack are kept\.", status)
        self.assertIsNotNone(found, status)
        stopped, replayed = int(found[1]), int(found[2])
        # Lines 1 and 2 are comments, which run nothing; the lines of t's start at 10.
        self.assertGreaterEqual(stopped, 10)
        self.assertEqual(replayed, stopped - 3)
        self.assertEqual(self.stack_cells(), ["1", "2", "3"])
        self.assertIn(("kept", "( 0 -- 3 )", "3"), self.words())
        self.assertIn(("t", "( 0 -- 0 )", str(1 << 20)), self.words())
        self.assertEqual(len(self.words()), 21)
        self.assertEqual(self.line_rows()[stopped - 1], "stopped")
        self.assertEqual(self.line_rows()[stopped - 2], ["1", "2", "3"])
        # The session goes on: Step runs the stopped line again, and Escape stops it.
        self.el("step").click()
        self.wait_for(lambda: self.text("status").startswith("Running line"), "the step")
        self.el("source").send_keys(Keys.ESCAPE)
        self.idle()
        self.assertTrue(self.text("status").startswith(f"Stopped at line {stopped}. "),
                        self.text("status"))
        self.assertEqual(self.stack_cells(), ["1", "2", "3"])

    def test_a_replay_that_takes_too_long_is_given_up_and_the_session_starts_empty(self):
        self.open()
        self.choose_example("A long run (try Stop)")
        self.el("run").click()
        # Twelve lines of about half a second each here have run: more than the bound to
        # run them again.
        self.wait_for(lambda: self.line_rows()[21] != "", "twelve long lines", timeout=120)
        self.el("stop").click()
        self.wait_for(lambda: "starts empty" in self.text("status"), "the replay's bound", timeout=30)
        self.idle()
        self.assertRegex(self.text("status"), r"^Stopped at line \d+\. Running the lines before it"
                         r" again took more than 2 s, so the session starts empty\.$")
        self.assertEqual(self.stack_cells(), [])
        self.assertEqual(self.words(), [])
        self.el("source").send_keys(Keys.CONTROL, Keys.HOME)
        self.run_program("1 2 +")
        self.assertEqual(self.stack_cells(), ["3"])

    def test_the_colours_follow_the_system(self):
        backgrounds = {}
        for scheme in ("light", "dark"):
            self.browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {
                "features": [{"name": "prefers-color-scheme", "value": scheme}]})
            self.open()
            backgrounds[scheme] = self.browser.execute_script(
                "return getComputedStyle(document.body).backgroundColor")
        self.browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})
        self.assertEqual(backgrounds, {"light": "rgb(251, 251, 248)", "dark": "rgb(23, 24, 26)"})

    def test_zz_screenshot_for_the_readme(self):
        """Last, as it is named: a small program run to its error, traced."""
        self.open()
        self.browser.set_window_size(1200, 720)
        self.set_trace(True)
        self.run_program(": sq ( n -- n*n ) dup * ;\n3 sq\n: cube ( n -- n*n*n ) dup sq * ;\n"
                         "2 cube 5 sq +\n: ratio ( a b -- a/b ) / ;\n7 0 ratio\n")
        self.el("source").send_keys(Keys.CONTROL, Keys.HOME)
        # The trace's last rows, down to the one that failed.
        self.browser.execute_script("document.getElementById('trace-scroll').scrollTop = 1e6")
        path = os.environ.get("MIRVEL_SCREENSHOT")
        if path:
            self.assertTrue(self.browser.save_screenshot(path))
            with open(path, "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        self.browser.set_window_size(1280, 760)


if __name__ == "__main__":
    unittest.main()
