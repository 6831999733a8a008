#!/usr/bin/env python3
"""The panel and the overlay in the real program inside a private session (tools/test-session),
driven by WebKitWebDriver: sample events are listed, a test reminder covers the screen, and Escape
closes it and the panel page receives the dismissal."""

import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from scenario import ScenarioProgram  # noqa: E402
from webdriver import CLICK_BUTTON, OVERLAY_REVEALED, ScriptError, wait_until  # noqa: E402


# A second listener of the panel's "overlay-action", beside the page's own; it keeps what arrives.
RECORD_ACTIONS = (
    "const done = arguments[arguments.length - 1];"
    "window.__e2eActions = [];"
    "window.__CHIMEWELL__.listen('overlay-action', (p) => window.__e2eActions.push(p)).then(() => done(true));")



class PanelAndOverlayTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # On the faked clock at 10:00, so that the sample meetings are today's at any hour of the run.
        cls.program = ScenarioProgram(start_at=(10, 0, 0))
        cls.session = cls.program.session
        cls.panel = cls.program.panel

    @classmethod
    def tearDownClass(cls):
        cls.program.stop()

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

        self.assertTrue(wait_until(lambda: s.run(OVERLAY_REVEALED)), "the overlay never came on the screen")
        s.press_key(overlay, "\uE00C", "Escape")
        self.assertTrue(wait_until(lambda: overlay not in s.handles()), "the overlay window is still open")

        s.switch(self.panel)
        actions = wait_until(lambda: s.run("return window.__e2eActions"))
        self.assertEqual(len(actions), 1, actions)
        self.assertEqual(actions[0]["action"], "dismiss")
        self.assertTrue(actions[0]["eventId"].startswith("test-event-"), actions)
        self.assertGreaterEqual(actions[0]["timeOnScreenSeconds"], 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
