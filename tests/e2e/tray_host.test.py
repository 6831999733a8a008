#!/usr/bin/env python3
"""The real program on a desktop with no tray host at all (stock GNOME without an AppIndicator
extension): it says so, and how its panel is reached; a second start opens the panel; and a
StatusNotifierWatcher that appears later gets the tray icon, whose menu then quits the program."""
# session: --no-tray

import os
import queue
import re
import subprocess
import sys
import threading
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from desktop import panel_geometry  # noqa: E402
from webdriver import assert_no_criticals, wait_until  # noqa: E402

PROGRAM = os.environ["CHIMEWELL_BIN"]
WATCHER = Path(__file__).resolve().parents[2] / "tools" / "fake_sni_watcher.py"


class Lines:
    """The lines a process writes, to be waited for in order."""

    def __init__(self, stream):
        self.queue = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            self.queue.put(line.rstrip("\n"))
        self.queue.put(None)

    def wait_for(self, pattern, limit=60):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            try:
                line = self.queue.get(timeout=max(0.01, deadline - time.monotonic()))
            except queue.Empty:
                break
            if line is None:
                break
            self.seen.append(line)
            if re.search(pattern, line):
                return line
        raise AssertionError(f"no line matching {pattern!r}; saw:\n" + "\n".join(self.seen[-20:]))


def gdbus(*args):
    return subprocess.run(["gdbus", "call", "--session", *args], capture_output=True, text=True, timeout=10,
                          check=True).stdout


class NoTrayHostTest(unittest.TestCase):
    def test_says_so_opens_the_panel_on_a_second_start_and_registers_with_a_later_watcher(self):
        # At login: the panel stays hidden.
        program = subprocess.Popen([PROGRAM, "--autostart"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   text=True)
        output = Lines(program.stdout)
        watcher = None
        try:
            line = output.wait_for(r"No tray host")
            self.assertIn("start Chimewell again to open its panel", line)
            self.assertIsNone(panel_geometry())

            # The way the line gives: a second start hands over to the first, which opens the panel.
            second = subprocess.run([PROGRAM], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                    timeout=120)
            self.assertEqual(second.returncode, 0, second.stdout)
            self.assertTrue(wait_until(panel_geometry, 60), "the second start did not open the panel")

            # A tray host that comes later gets the icon.
            watcher = subprocess.Popen([str(WATCHER)], stdout=subprocess.PIPE, text=True)
            self.assertEqual(watcher.stdout.readline().strip(), "watching")
            registered = watcher.stdout.readline().split()
            self.assertEqual(registered[0], "registered", registered)
            output.wait_for(r"A tray host appeared")
            service = registered[1]
            menu = ["--dest", service, "--object-path", "/MenuBar"]
            layout = gdbus(*menu, "--method", "com.canonical.dbusmenu.GetLayout", "0", "--", "-1", "[]")
            quit_item = re.search(r"\((\d+), \{[^}]*'label': <'Quit Chimewell'>", layout)
            self.assertIsNotNone(quit_item, layout)

            # Its menu quits the program.
            gdbus(*menu, "--method", "com.canonical.dbusmenu.Event", quit_item.group(1), "clicked", "<int32 0>", "0")
            self.assertEqual(program.wait(timeout=60), 0)
            assert_no_criticals("\n".join(output.seen), "the program")
        finally:
            if program.poll() is None:
                program.terminate()
                program.wait(timeout=30)
            program.stdout.close()
            if watcher:
                watcher.terminate()
                watcher.wait(timeout=10)
                watcher.stdout.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
