#!/usr/bin/env python3
"""A web process that keeps crashing under a window's page, in the real program in a private session
(tools/test-session): the page is loaded again after pauses that grow, a bounded number of times; past
the bound an overlay closes and asks the panel for its backup toast, the panel's window stays empty
with a line in the log, and the program lives on."""

import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from webdriver import Driver, wait_until  # noqa: E402

PROGRAM = os.environ["CHIMEWELL_BIN"]
# The pauses before each new load of a page whose process ended, in a row; the next end is past the bound.
PAUSES_S = [0.5, 1, 2, 4]


def program_tree(root=None):
    """This session's program (or the process `root`) and every process under it, by pid with its name."""
    parents, names, roots = {}, {}, set()
    for entry in filter(str.isdigit, os.listdir("/proc")):
        pid = int(entry)
        try:
            with open(f"/proc/{pid}/stat") as f:
                text = f.read()
            parents[pid] = int(text[text.rindex(")") + 2:].split()[1])
            names[pid] = text[text.index("(") + 1:text.rindex(")")]
            if root is None and os.path.realpath(f"/proc/{pid}/exe") == os.path.realpath(PROGRAM):
                with open(f"/proc/{pid}/environ", "rb") as f:
                    if f"DISPLAY={os.environ['DISPLAY']}".encode() in f.read().split(b"\0"):
                        roots.add(pid)
        except (OSError, ValueError):
            pass
    tree, grew = set(roots) if root is None else {root}, True
    while grew:
        grew = False
        for pid, parent in parents.items():
            if parent in tree and pid not in tree:
                tree.add(pid)
                grew = True
    return {pid: names.get(pid, "") for pid in tree}


def web_processes(root=None):
    return {pid for pid, name in program_tree(root).items() if name.startswith("WebKitWebProces")}


def crash_repeatedly(others, root=None):
    """Crashes the one web process outside `others` each time one is there, until none comes back
    within the longest pause and more. Returns the seconds from each crash to the next process."""
    gaps = []
    for _ in range(len(PAUSES_S) + 1):
        found = []
        assert wait_until(lambda: bool(found.extend(web_processes(root) - others) or found), 60), \
            "no web process came for the page"
        (pid,) = found
        os.kill(pid, signal.SIGSEGV)
        crashed = time.monotonic()
        assert wait_until(lambda: pid not in web_processes(root), 30)
        if len(gaps) == len(PAUSES_S):
            break
        assert wait_until(lambda: bool(web_processes(root) - others), 60), "the page was not loaded again"
        gaps.append(time.monotonic() - crashed)
    return gaps


class WebProcessCrashTest(unittest.TestCase):
    def assert_spaced(self, gaps):
        self.assertEqual(len(gaps), len(PAUSES_S))
        for gap, pause in zip(gaps, PAUSES_S):
            # A new process comes no sooner than its pause after the crash (later on a busy machine).
            self.assertGreaterEqual(gap, pause, gaps)

    def test_an_overlay_that_keeps_crashing_is_loaded_again_with_pauses_then_closed(self):
        driver = Driver()
        session = driver.session(PROGRAM, ["--automation", "--autostart"])
        try:
            panel = session.window_by_label("panel")
            session.switch(panel)
            session.record_events(["overlay-not-focused"])
            self.assertTrue(wait_until(lambda: len(web_processes()) == 1, 60))
            panel_process = web_processes()
            self.assertEqual(session.invoke("show_overlay", {"payload": {"eventId": "crashing", "title": "Sync"}}),
                             ("ok", None))
            gaps = crash_repeatedly(panel_process)
            self.assert_spaced(gaps)
            # Past the bound the overlay goes the way of a window that failed: gone with its registration,
            # and the panel asked for the reminder's backup toast.
            self.assertTrue(wait_until(lambda: session.recorded_events("overlay-not-focused"), 30))
            self.assertEqual([e["payload"] for e in session.recorded_events("overlay-not-focused")],
                             [{"eventId": "crashing"}])
            self.assertEqual(session.windows_labelled("overlay-"), [])
            self.assertEqual(web_processes(), panel_process)
            # The program goes on: a new overlay for the same event opens in a fresh window.
            self.assertEqual(session.invoke("show_overlay", {"payload": {"eventId": "crashing"}}), ("ok", None))
            self.assertTrue(wait_until(lambda: len(session.windows_labelled("overlay-")) == 1, 60))
            self.assertEqual(session.invoke("close_overlay", {"eventId": "crashing"}), ("ok", None))
        finally:
            session.close()
            driver.stop()
        output = driver.output_text()
        self.assertEqual(output.count("Web page process of overlay-1 ended (crashed), loading the page again in"),
                         len(PAUSES_S), output)
        self.assertEqual(output.count("Web page process of overlay-1 ended (crashed) too often in a row"), 1, output)

    def test_a_panel_that_keeps_crashing_is_left_empty_and_the_program_lives_on(self):
        with tempfile.TemporaryFile() as log:
            program = subprocess.Popen([PROGRAM, "--autostart"], stdout=log, stderr=log)
            try:
                self.assertTrue(wait_until(lambda: len(web_processes(program.pid)) == 1, 60))
                gaps = crash_repeatedly(set(), program.pid)
                self.assert_spaced(gaps)
                self.assertIsNone(program.poll())
                # Still the running instance: a second start hands over to it and ends.
                second = subprocess.run([PROGRAM], timeout=60, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                self.assertEqual(second.returncode, 0)
                self.assertIsNone(program.poll())
            finally:
                program.terminate()
                program.wait(timeout=30)
            log.seek(0)
            output = log.read().decode("utf-8", "replace")
        self.assertEqual(output.count("Web page process of panel ended (crashed), loading the page again in"),
                         len(PAUSES_S), output)
        self.assertIn("Panel page failed: its web process could not be kept running", output)


if __name__ == "__main__":
    unittest.main()
