#!/usr/bin/env python3
"""Snoozing a reminder in the real program (tools/test-session, WebKitWebDriver), on a clock that
runs ten times as fast: "5 min" closes the overlay, and the same event's overlay comes back five
minutes later by the program's clock, not before."""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from scenario import ScenarioProgram, close_quietly  # noqa: E402
from webdriver import wait_until  # noqa: E402

SPEED = 10
FIVE_MINUTES_MS = 5 * 60_000


class SnoozeTest(unittest.TestCase):
    def setUp(self):
        self.program = ScenarioProgram(speed=SPEED)
        self.addCleanup(close_quietly, self.program)

    def test_snooze_five_brings_the_overlay_back_five_minutes_later(self):
        p = self.program
        p.use_sample_events()
        _, first, _ = p.wait_for_overlay(p.log.mark(), limit=60)
        self.assertEqual(p.read_overlay(first)["title"], "Daily Standup")

        mark = p.log.mark()
        self.assertTrue(p.click_in(first, "5 min"), "no snooze button")
        self.assertTrue(p.window_gone(first), "the snoozed overlay stayed open")
        action = wait_until(lambda: p.events("overlay-action"))[0]
        self.assertEqual(action["payload"]["action"], "snooze")
        self.assertEqual(action["payload"]["minutes"], 5)
        snoozed_at = action["at"]  # the panel plans the new timer as it receives the action

        # Thirty real seconds; nothing comes back in between.
        _, second, _ = p.wait_for_overlay(mark, limit=60)
        due = p.events("reminder-due")
        self.assertEqual(len(due), 2, due)
        event_id = action["payload"]["eventId"]
        self.assertEqual([d["payload"]["id"] for d in due], [event_id, event_id])
        fire_at = due[1]["payload"]["fireAt"]
        # Planned by the page's own listener of the same event: apart by a moment of the page's work.
        self.assertLess(abs(fire_at - (snoozed_at + FIVE_MINUTES_MS)), 500 * SPEED, (fire_at, snoozed_at))
        self.assertGreaterEqual(due[1]["at"], fire_at)
        self.assertLess(due[1]["at"] - fire_at, 3000 * SPEED, "the snoozed reminder came late")
        self.assertEqual(p.log.count("🪟 Overlay window created", mark), 1)

        view = p.read_overlay(second)
        payload = p.overlay_payload(second)
        self.assertEqual(view["title"], "Daily Standup")
        self.assertEqual(payload["eventId"], event_id)
        # More than five minutes into the meeting, by the overlay page's own clock.
        self.assertGreaterEqual(view["now"] - payload["startMs"], FIVE_MINUTES_MS)
        self.assertEqual(view["countdown"], "Now")
        self.assertTrue(view["caption"].startswith("started "), view["caption"])

        p.press_escape(second)
        self.assertTrue(p.window_gone(second))


if __name__ == "__main__":
    unittest.main(verbosity=2)
