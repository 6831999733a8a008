#!/usr/bin/env python3
"""The wall clock set forward by ten minutes under the real program (tools/test-session,
WebKitWebDriver), on a clock of its own that a test can set (libfaketime): the core reports exactly
one "system-state-changed", the panel cancels its timers and plans every reminder anew from the new
time, and the standup that the step carried past its start is reminded once."""

import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from scenario import ScenarioProgram, close_quietly  # noqa: E402
from webdriver import wait_until  # noqa: E402

STEP_S = 600
WORK_EVENTS = ("Daily Standup", "Design Review — Q1 Launch", "1:1 with Teammate")


class ClockStepTest(unittest.TestCase):
    def setUp(self):
        self.program = ScenarioProgram(start_at=(10, 0, 0))
        self.addCleanup(close_quietly, self.program)

    def test_ten_minutes_forward_is_one_change_and_a_new_plan(self):
        p = self.program
        start = p.log.mark()
        p.use_sample_events()
        for title in WORK_EVENTS:
            p.log.wait_for(f"[{title}] Scheduling reminder for", 20, start)

        before = p.page_now()
        mark = p.log.mark()
        p.clock.step(STEP_S)
        _, line = p.log.wait_for("💤➡️ System state changed (", 15, mark)
        rebuilt_seen, _ = p.log.wait_for("rebuilding timers", 15, mark)
        self.assertTrue(wait_until(lambda: p.page_now() - before > STEP_S * 1000, 5), "the page's clock did not move")

        # The rebuild's passes (at once, after half a second, and the new events list after three).
        time.sleep(5)
        changes = p.events("system-state-changed")
        self.assertEqual(len(changes), 1, changes)
        self.assertEqual(changes[0]["payload"]["reason"], "tick-gap")
        drift = changes[0]["payload"]["driftMs"]
        self.assertLess(abs(drift - STEP_S * 1000), 3000, drift)
        self.assertEqual(line, f"💤➡️ System state changed (tick-gap, drift {drift} ms)")
        self.assertEqual(p.log.starting("💤➡️ System state changed (", mark), [line])
        self.assertEqual(p.log.count("rebuilding timers", mark), 1)

        # Every event still ahead is planned anew after the rebuild began.
        after_rebuild = [l for t, l in p.log.timed_lines(mark) if t >= rebuilt_seen]
        for title in WORK_EVENTS[1:]:
            self.assertEqual(sum(f"[{title}] Scheduling reminder for" in l for l in after_rebuild), 1, title)
        # The standup began during the step: its old timer falls due at once, or the new plan
        # reminds it three seconds on; either way one overlay, for it.
        _, overlay, _ = p.wait_for_overlay(mark, limit=15)
        self.assertEqual(p.read_overlay(overlay)["title"], "Daily Standup")
        time.sleep(4)
        self.assertEqual(p.log.count("🪟 Overlay window created", mark), 1)
        self.assertEqual(p.log.count("[Daily Standup] Displaying full-screen reminder", mark), 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
