#!/usr/bin/env python3
"""A sample event's reminder in the real program (tools/test-session, WebKitWebDriver), on a clock
that runs ten times as fast: at the event's start the core sends "reminder-due", an overlay covers
the screen with the title, the countdown and the Meet button while the calendar's sound plays on the
null sink; Escape dismisses it and the event is not reminded again."""

import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from scenario import RUNTIME, ScenarioProgram, close_quietly  # noqa: E402
from webdriver import SinkRecording, wait_until  # noqa: E402

SPEED = 10


class ReminderAtStartTest(unittest.TestCase):
    def setUp(self):
        self.program = ScenarioProgram(speed=SPEED)
        self.addCleanup(close_quietly, self.program)

    def test_reminder_fires_at_the_start_covers_the_screen_sounds_and_is_not_repeated(self):
        p = self.program
        listed = p.use_sample_events()
        self.assertIn("Daily Standup", listed[0])

        # The standup starts two to three minutes after the switch-on: 12 to 18 s here. The sink is
        # recorded from before the reminder can fire, so a slow overlay cannot make the sound be missed.
        recording = SinkRecording(RUNTIME / "reminder.wav").start()
        try:
            label, overlay, _ = p.wait_for_overlay(p.log.mark(), limit=60)
            view = p.read_overlay(overlay)
            payload = p.overlay_payload(overlay)
            time.sleep(1.5)  # the sound repeats every two seconds of the program's clock
        finally:
            recording.stop()

        due = p.events("reminder-due")
        self.assertEqual(len(due), 1, due)
        event_id, fire_at = due[0]["payload"]["id"], due[0]["payload"]["fireAt"]
        self.assertTrue(event_id.startswith("mock-standup-"), event_id)
        self.assertEqual(payload["eventId"], event_id)
        # At its start: the due time is the event's start, and it did not arrive early.
        self.assertEqual(fire_at, payload["startMs"])
        self.assertGreaterEqual(due[0]["at"], fire_at)
        self.assertLess(due[0]["at"] - fire_at, 3000 * SPEED, "the reminder came late")
        self.assertEqual(p.log.count("🔔 Timer fired for " + event_id[:16]), 1)

        self.assertEqual(view["title"], "Daily Standup")
        self.assertIn("Work", view["chip"])
        self.assertEqual((view["countdown"], view["caption"]), ("Now", "happening"))
        self.assertTrue(any(b.startswith("Join Meet") for b in view["buttons"]), view["buttons"])
        self.assertEqual(view["inner"], view["screen"])
        self.assertEqual(payload["soundName"], "Funk")
        self.assertGreater(recording.peak(), 0.05, "the calendar's sound was not heard on the sink")

        p.press_escape(overlay)
        self.assertTrue(p.window_gone(overlay), "Escape did not close the overlay")
        actions = wait_until(lambda: p.events("overlay-action"))
        self.assertEqual([(a["payload"]["eventId"], a["payload"]["action"]) for a in actions], [(event_id, "dismiss")])

        # Two more rebuilds of the events list, each followed by a planning pass (a minute each on
        # the program's clock), and nothing plans, fires or shows the standup again.
        after = p.log.mark()
        p.log.wait_for("📅 fetchEvents", 30, after)
        p.log.wait_for("📅 fetchEvents", 30, p.log.mark())
        self.assertEqual(len(p.events("reminder-due")), 1)
        self.assertEqual(p.log.matching("[Daily Standup] Scheduling reminder", after), [])
        self.assertEqual(p.log.matching("🪟 Overlay window created", after), [])
        self.assertEqual(p.open_overlays(), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
