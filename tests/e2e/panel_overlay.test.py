#!/usr/bin/env python3
"""The panel and the overlay in the real program inside a private session (tools/test-session),
driven by WebKitWebDriver: sample events are listed, a test reminder covers the screen, and Escape
closes it and the panel page receives the dismissal."""

import os
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from webdriver import Driver, ScriptError, wait_until  # noqa: E402

PROGRAM = os.environ["CHIMEWELL_BIN"]

CLICK_BUTTON = (
    "const wanted = arguments[0];"
    "const button = [...document.querySelectorAll('button')].find("
    "  (b) => b.getAttribute('aria-label') === wanted || b.textContent.trim() === wanted);"
    "if (!button) return false; button.click(); return true;")

# A second listener of the panel's "overlay-action", beside the page's own; it keeps what arrives.
RECORD_ACTIONS = (
    "const done = arguments[arguments.length - 1];"
    "window.__e2eActions = [];"
    "window.__CHIMEWELL__.listen('overlay-action', (p) => window.__e2eActions.push(p)).then(() => done(true));")



class PanelAndOverlayTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.driver = Driver()
        cls.session = cls.driver.session(PROGRAM, ["--automation"])
        cls.panel = cls.session.window_by_label("panel")

    @classmethod
    def tearDownClass(cls):
        cls.session.close()
        cls.driver.stop()

    def overlay_handle(self):
        for handle in self.session.handles():
            self.session.switch(handle)
            try:
                label = self.session.run("return window.__CHIMEWELL__ ? window.__CHIMEWELL__.label : null")
            except ScriptError:
                continue
            if label and label.startswith("overlay-"):
                return handle
        return None

    def test_sample_events_then_a_test_reminder_dismissed_with_escape(self):
        s = self.session
        s.switch(self.panel)
        self.assertTrue(wait_until(lambda: s.run(CLICK_BUTTON, "Use Sample Events")))
        titles = wait_until(lambda: s.run(
            "const card = document.querySelector('.next-up');"
            "return card ? [card.innerText, ...[...document.querySelectorAll('.event-row')].map((r) => r.innerText)] : null"))
        self.assertIn("Daily Standup", titles[0])
        self.assertTrue(any("Design Review" in row for row in titles[1:]), titles)

        self.assertTrue(s.run_async(RECORD_ACTIONS))
        self.assertTrue(s.run(CLICK_BUTTON, "Settings"))
        self.assertTrue(wait_until(lambda: s.run(CLICK_BUTTON, "Preview")))

        overlay = wait_until(self.overlay_handle)
        self.assertIsNotNone(overlay)
        s.switch(overlay)
        title = wait_until(lambda: s.run("const t = document.querySelector('.overlay-title'); return t && t.innerText"))
        self.assertTrue(title.startswith("Test Meeting - "), title)
        inner, screen = s.run("return [[innerWidth, innerHeight], [screen.width, screen.height]]")
        self.assertEqual(inner, screen)

        try:
            s.call("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": [
                {"type": "keyDown", "value": "\uE00C"}, {"type": "keyUp", "value": "\uE00C"}]}]})
        except ScriptError:
            # Under load WebKitWebDriver has answered key actions on a freshly opened overlay with
            # "no such window"; the key then goes to the page's own handler directly. The answer also
            # comes when the key did arrive and the overlay closed before the driver replied; the
            # dismissal recorded below tells the two apart.
            try:
                s.switch(overlay)
                s.run("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))")
            except ScriptError:
                pass
        self.assertTrue(wait_until(lambda: overlay not in s.handles()), "the overlay window is still open")

        s.switch(self.panel)
        actions = wait_until(lambda: s.run("return window.__e2eActions"))
        self.assertEqual(len(actions), 1, actions)
        self.assertEqual(actions[0]["action"], "dismiss")
        self.assertTrue(actions[0]["eventId"].startswith("test-event-"), actions)
        self.assertGreaterEqual(actions[0]["timeOnScreenSeconds"], 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
