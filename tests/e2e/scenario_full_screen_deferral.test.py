#!/usr/bin/env python3
"""A reminder while another program is full screen, in the real program (tools/test-session,
WebKitWebDriver): the reminder is deferred with a notice and no overlay while the window stays full
screen, and the overlay comes within 15 seconds once it leaves full screen.

The program runs on a clock of its own at the real speed (so that "15 seconds" is 15 real seconds),
set forward once to just before the sample standup's start instead of waiting three minutes."""

import re
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from scenario import ScenarioProgram, close_quietly  # noqa: E402
from webdriver import BusMonitor, FullScreenWindow, wait_until  # noqa: E402

DEFERRAL_CHECK_S = 15
LEAD_S = 8  # how long before the standup's start the clock is set to
DEFERRAL_BODY = ("Chimewell will show the full-screen reminder after your presentation or full-screen app ends, "
                 "if the meeting is still on.")


def toasts(monitored):
    """(summary, body) of each Notify call that dbus-monitor printed; its strings come in the order
    application name, icon, summary, body."""
    found = []
    for call in monitored.split("member=Notify")[1:]:
        strings = re.findall(r'^\s*string "(.*)"$', call, re.M)
        found.append((strings[2], strings[3]))
    return found


class FullScreenDeferralTest(unittest.TestCase):
    def setUp(self):
        self.program = ScenarioProgram(start_at=(10, 0, 0))
        self.addCleanup(close_quietly, self.program)
        self.other = FullScreenWindow()
        self.addCleanup(self.other.close)
        self.toasts = BusMonitor("type='method_call',interface='org.freedesktop.Notifications',member='Notify'")
        self.addCleanup(self.toasts.text)

    def test_deferred_while_full_screen_then_shown_within_fifteen_seconds(self):
        p = self.program
        p.use_sample_events()
        start = p.in_panel(
            "const d = new Date(Date.parse(JSON.parse(localStorage.getItem('mockEventsAnchor'))) + 180000);"
            "d.setSeconds(0, 0); return d.getTime();")

        self.other.enter()
        self.assertTrue(wait_until(lambda: p.session.invoke("user_notification_state") == ("ok", "busy"), 10))

        mark = p.log.mark()
        step = round((start - LEAD_S * 1000 - p.page_now()) / 1000)
        self.assertTrue(0 < step < 180, (start, step))
        p.clock.step(step)
        deferred_at, _ = p.log.wait_for("[Daily Standup] User is busy (busy), deferring the overlay", LEAD_S + 30, mark)
        self.assertEqual(len(p.events("reminder-due")), 1)

        # Past the first re-check, still full screen: still no overlay.
        time.sleep(max(0.0, deferred_at + DEFERRAL_CHECK_S + 1.5 - time.monotonic()))
        self.assertEqual(p.log.matching("🪟 Overlay window created", mark), [])
        self.assertEqual(p.open_overlays(), [])

        self.other.leave()
        left_at = time.monotonic()
        _, overlay, shown_at = p.wait_for_overlay(mark, limit=DEFERRAL_CHECK_S + 10)
        self.assertLessEqual(shown_at - left_at, DEFERRAL_CHECK_S + 1.5, "the overlay came too late")
        self.assertEqual(p.read_overlay(overlay)["title"], "Daily Standup", p.log.lines(mark))
        self.assertEqual(len(p.events("reminder-due")), 1, p.events())

        # One deferral notice: the reminder's time had come when it was deferred. (A backup toast may
        # follow when the loaded machine hands the overlay the focus late.)
        notices = toasts(self.toasts.text())
        self.assertEqual([n for n in notices if n[1] == DEFERRAL_BODY], [("Now: Daily Standup", DEFERRAL_BODY)], notices)
        p.press_escape(overlay)
        self.assertTrue(p.window_gone(overlay))


if __name__ == "__main__":
    unittest.main(verbosity=2)
