#!/usr/bin/env python3
"""The program's first start in a fresh private session (tools/test-session, WebKitWebDriver): the
panel is shown, launch at startup is turned on with a startup entry that starts this program, and
"Use Sample Events" lists the sample meetings of the Work calendar."""

import os
import shlex
import subprocess
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from desktop import Tray, overlaps, panel_geometry  # noqa: E402
from scenario import PROGRAM, ScenarioProgram, close_quietly  # noqa: E402
from webdriver import CLICK_BUTTON, wait_until  # noqa: E402

CONFIG_HOME = Path(os.environ.get("XDG_CONFIG_HOME") or Path.home() / ".config")
STARTUP_ENTRY = CONFIG_HOME / "autostart" / "chimewell.desktop"
LAUNCH_SWITCH = '[role="switch"][aria-label="Launch at startup"]'


def visible_windows(title):
    ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"], capture_output=True,
                         text=True, timeout=10).stdout.split()
    return [i for i in ids if "IsViewable" in subprocess.run(["xwininfo", "-id", i], capture_output=True, text=True,
                                                              timeout=10).stdout]


def desktop_entry(path):
    values = {}
    for line in path.read_text().splitlines():
        if "=" in line and not line.startswith("#"):
            key, value = line.split("=", 1)
            values[key.strip()] = value.strip()
    return values


class FirstStartTest(unittest.TestCase):
    def setUp(self):
        self.assertFalse(STARTUP_ENTRY.exists(), "the session is not fresh")
        # On the faked clock at 10:00, so that the sample meetings are today's whatever the hour of the run.
        self.program = ScenarioProgram(start_at=(10, 0, 0))
        self.addCleanup(close_quietly, self.program)

    def test_panel_shown_launch_at_startup_on_and_sample_events_listed(self):
        p = self.program
        p.log.wait_for("🚀 Setup completed", 30)
        self.assertEqual(p.log.starting("🔔 Panel shown"), ["🔔 Panel shown"])
        self.assertEqual(p.log.starting("🔕"), [])
        self.assertTrue(wait_until(lambda: visible_windows("Chimewell"), 10), "no panel window on the screen")

        # The session's tray bar is at the top right: the panel opens under its icon, not over it
        # and not at the bottom of the screen.
        icon = wait_until(Tray.icon, 20)
        self.assertIsNotNone(icon, "the tray holds no icon")
        under_icon = lambda p: p and p[1] == icon[1] + icon[3] + 12 and p[0] + p[2] == 1920 - 12  # noqa: E731
        self.assertTrue(wait_until(lambda: under_icon(panel_geometry()), 10), (panel_geometry(), icon))
        self.assertFalse(overlaps(panel_geometry(), icon))

        # Launch at startup: turned on by the first start, pointing at this program.
        p.log.wait_for("🚀 First run: turning on launch at startup", 30)
        p.log.wait_for("🚀 Launch at startup on → Ok(", 30)
        self.assertTrue(wait_until(STARTUP_ENTRY.exists, 10), "no startup entry")
        entry = desktop_entry(STARTUP_ENTRY)
        self.assertEqual(shlex.split(entry["Exec"]), [str(Path(PROGRAM).resolve()), "--autostart"])
        self.assertNotEqual(entry.get("Hidden"), "true")
        self.assertNotEqual(entry.get("X-GNOME-Autostart-enabled"), "false")

        titles = p.use_sample_events()
        self.assertIn("Daily Standup", titles[0])
        rows = "\n".join(titles[1:])
        self.assertIn("Design Review — Q1 Launch", rows)
        self.assertIn("1:1 with Teammate", rows)
        # Only the Work calendar is switched on with them.
        self.assertNotIn("Dentist Appointment", rows)
        self.assertNotIn("Yoga Class", rows)

        # The settings show the switch on.
        self.assertTrue(p.in_panel(CLICK_BUTTON, "Settings"))
        state = wait_until(lambda: p.in_panel(
            "const s = document.querySelector(arguments[0]); return s && !s.disabled ? s.getAttribute('aria-checked') : null;",
            LAUNCH_SWITCH))
        self.assertEqual(state, "true")


if __name__ == "__main__":
    unittest.main(verbosity=2)
