#!/usr/bin/env python3
"""The Settings tab of the real program in a private session (tools/test-session), driven by
WebKitWebDriver: a calendar's lead times and sound are stored and survive a restart, "Preview" opens
an overlay window, and the launch-at-startup switch writes and removes the startup entry."""

import ctypes
import errno
import os
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from desktop import Tray, click, panel_geometry  # noqa: E402
from webdriver import Driver, ScriptError, wait_until  # noqa: E402

PROGRAM = os.environ["CHIMEWELL_BIN"]
ARGS = ["--automation", "--autostart"]
CONFIG_HOME = Path(os.environ.get("XDG_CONFIG_HOME") or Path.home() / ".config")
STARTUP_ENTRY = CONFIG_HOME / "autostart" / "chimewell.desktop"



# Page-side helpers; each returns whether it found what it was to click.
OPEN_SETTINGS = """
const tab = document.querySelector('button[aria-label="Settings"]');
if (!tab) return false;
tab.click();
return true;
"""
CLICK = "const el = document.querySelector(arguments[0]); if (!el) return false; el.click(); return true;"
CLICK_TEXT = """
const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1]);
if (!el) return false;
el.click();
return true;
"""
SELECT = """
const el = document.querySelector(arguments[0]);
if (!el) return false;
el.value = arguments[1];
el.dispatchEvent(new Event('change', { bubbles: true }));
return true;
"""
WORK = '[data-calendar="mock-work"]'


class SettingsViewTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.driver = Driver()
        cls.start()

    @classmethod
    def start(cls):
        cls.session = cls.driver.session(PROGRAM, ARGS)
        cls.panel = cls.session.window_by_label("panel")
        cls.session.switch(cls.panel)

    @classmethod
    def tearDownClass(cls):
        cls.session.close()
        cls.driver.stop()

    def run_page(self, script, *args):
        self.session.switch(self.panel)
        return self.session.run(script, *args)

    def until(self, script, *args, limit=15.0):
        """Runs `script` until it returns something true; fails the test otherwise."""
        result = [None]

        def attempt():
            try:
                result[0] = self.run_page(script, *args)
            except ScriptError:
                result[0] = None
            return bool(result[0])

        self.assertTrue(wait_until(attempt, limit), f"page never answered: {script.strip()[:80]}")
        return result[0]

    def stored_work(self):
        return self.run_page(
            "const list = JSON.parse(localStorage.getItem('calendarConfigs') || '[]');"
            "return list.find((c) => c.calendarId === 'mock-work') || null;")

    def open_settings(self):
        self.until(OPEN_SETTINGS)
        self.until("return document.querySelector('section[data-section=\"general\"]') !== null")

    def test_1_lead_times_and_sound_survive_a_restart(self):
        self.open_settings()
        if not self.run_page("return document.querySelector(arguments[0]) !== null", WORK):
            self.until(CLICK, '[role="switch"][aria-label="Sample events"]')
        self.until(CLICK, f"{WORK} .config-header")
        self.until(CLICK_TEXT, f"{WORK} .chip", "5 min")
        self.until(SELECT, f'{WORK} select[aria-label="Sound"]', "Glass")
        self.assertTrue(wait_until(lambda: (self.stored_work() or {}).get("soundName") == "Glass"), self.stored_work())
        self.assertEqual(self.stored_work()["reminderTimes"], [0, 5])

        type(self).session.close()
        type(self).start()
        self.open_settings()
        caption = self.until(
            "const c = document.querySelector(arguments[0]); return c && c.textContent.replace(/\\s+/g, ' ').trim();",
            f'{WORK} [data-testid="config-caption"]')
        self.assertEqual(caption, "At start, 5 min · Glass")
        self.assertEqual(self.stored_work()["reminderTimes"], [0, 5])

    def test_2_preview_opens_the_overlay(self):
        self.open_settings()
        before = set(self.session.handles())
        self.until(CLICK, '[data-row="preview"] button')
        self.assertTrue(wait_until(lambda: len(set(self.session.handles()) - before) > 0, 20), "no overlay window")
        overlay = next(iter(set(self.session.handles()) - before))
        self.session.switch(overlay)
        label = self.session.run("return window.__CHIMEWELL__ ? window.__CHIMEWELL__.label : null")
        self.assertTrue(str(label).startswith("overlay-"), label)
        # The overlay closes itself; its page goes before the call can answer.
        try:
            self.session.invoke("plugin:window|destroy", {"label": label})
        except ScriptError:
            pass
        self.assertTrue(wait_until(lambda: overlay not in self.session.handles()), "the overlay stayed")

    def test_3_launch_at_startup_writes_and_removes_the_entry(self):
        self.open_settings()
        switch = '[role="switch"][aria-label="Launch at startup"]'
        # The first run may switch launch at startup on by itself; wait until the switch settles.
        state = self.until(
            "const s = document.querySelector(arguments[0]);"
            "return s && !s.disabled ? s.getAttribute('aria-checked') : null;", switch)
        self.assertEqual(STARTUP_ENTRY.exists(), state == "true")
        for expected in (state != "true", state == "true"):
            self.until(CLICK, switch)
            self.until(
                "const s = document.querySelector(arguments[0]);"
                "return s && !s.disabled && s.getAttribute('aria-checked') === arguments[1];",
                switch, "true" if expected else "false")
            self.assertEqual(STARTUP_ENTRY.exists(), expected)

    def test_4_speaks_of_this_linux_system(self):
        """The texts come from the core's reading of the system, not from Windows."""
        self.open_settings()
        caption = self.until(
            "const row = document.querySelector('[data-row=\"launch-at-startup\"]');"
            "const text = row && row.innerText; return text && !text.includes('Checking') ? text : null;")
        self.assertIn("Start Chimewell in the tray when you log in.", caption)
        self.assertNotIn("Windows", caption)
        # The wake row says what creating a wake alarm here says; the test asks the kernel the same.
        libc = ctypes.CDLL(None, use_errno=True)
        fd = libc.timerfd_create(8, 0)  # CLOCK_REALTIME_ALARM
        error = 0 if fd >= 0 else ctypes.get_errno()
        if fd >= 0:
            os.close(fd)
        self.run_page(
            "const s = document.querySelector('[role=\"switch\"][aria-label=\"Wake my PC for reminders\"]');"
            "if (s.getAttribute('aria-checked') !== 'true') s.click(); return true;")
        summary = self.until(
            "const el = document.querySelector('[data-testid=\"wake-summary\"]');"
            "return el && el.textContent !== 'Checking…' ? el.textContent : null;")
        if error == 0:
            self.assertEqual(summary, "Chimewell can wake this PC from sleep shortly before a reminder")
        elif error == errno.EPERM:
            self.assertIn("CAP_WAKE_ALARM", summary)
            command = self.run_page("return document.querySelector('[data-row=\"wake\"] code').textContent")
            self.assertEqual(command, f"sudo setcap cap_wake_alarm+ep {os.path.realpath(PROGRAM)}")
        else:
            self.assertTrue(summary.startswith("This PC has no wake alarm Chimewell can use"), summary)
        self.assertNotIn("power plan", summary)

    def test_5_choosing_from_the_sound_list_keeps_the_panel_open(self):
        # The list drops down in a window of the program's own, which takes the keyboard from the
        # panel: that is no focus loss, so the panel stays open while the user chooses.
        icon = wait_until(Tray.icon, 20)
        self.assertIsNotNone(icon, "the tray holds no icon")
        self.session.switch(self.panel)
        Tray.open_panel(self.session, icon)
        self.assertTrue(wait_until(panel_geometry, 20), "the panel did not open")
        self.open_settings()
        if not self.run_page("return document.querySelector(arguments[0]) !== null", WORK):
            self.until(CLICK, '[role="switch"][aria-label="Sample events"]')
        if not self.run_page("return document.querySelector(arguments[0]) !== null", f'{WORK} select[aria-label="Sound"]'):
            self.until(CLICK, f"{WORK} .config-header")
        sound = f'{WORK} select[aria-label="Sound"]'
        self.until(SELECT, sound, "Glass")
        # The window takes the height that the page reports for the settings before the list's box
        # is measured on the screen.
        frame = "return Math.ceil(document.querySelector('main.panel').getBoundingClientRect().height);"
        self.assertTrue(wait_until(lambda: (panel_geometry() or (0, 0, 0, 0))[3] == self.run_page(frame), 10))
        self.until("const s = document.querySelector(arguments[0]); s.scrollIntoView({block: 'center'}); return true;",
                   sound)
        time.sleep(0.3)
        box = self.run_page("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                            "return [r.left, r.top, r.width, r.height];", sound)
        panel = panel_geometry()
        click(round(panel[0] + box[0] + box[2] / 2), round(panel[1] + box[1] + box[3] / 2))
        time.sleep(1)  # the list opens
        self.assertIsNotNone(panel_geometry(), "the panel closed when the list opened")
        subprocess.run(["xdotool", "key", "Down", "Return"], check=True, timeout=10)
        self.assertTrue(wait_until(lambda: (self.stored_work() or {}).get("soundName") == "Ping", 10),
                        self.stored_work())
        self.assertEqual(panel_geometry(), panel, "the panel closed or moved after the choice")


if __name__ == "__main__":
    unittest.main(verbosity=2)
