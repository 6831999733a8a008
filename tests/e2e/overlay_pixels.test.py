#!/usr/bin/env python3
"""The reminder's pixels on the real screen (not the page's own snapshot), in a private session
(tools/test-session): the reminder comes on the screen with its text rather than as a bare backdrop
first, and the countdown keeps no trace of the digits it showed before."""

import os
import sys
import tempfile
import time
import unittest
from datetime import datetime, timedelta, timezone
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import screen  # noqa: E402
from screen import differing_pixels, grab_screen, look_at  # noqa: E402
from webdriver import Driver, ScriptError, wait_until  # noqa: E402

PROGRAM = os.environ["CHIMEWELL_BIN"]

def iso(moment):
    return moment.isoformat(timespec="milliseconds").replace("+00:00", "Z")


COUNTDOWN = (
    "const c = document.querySelector('.overlay-countdown'); if (!c) return null;"
    "const r = c.getBoundingClientRect(); const s = window.devicePixelRatio;"
    "return [c.textContent, [Math.floor(r.left * s), Math.floor(r.top * s), Math.ceil(r.right * s), Math.ceil(r.bottom * s)]];")


class OverlayPixelsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.driver = Driver()
        cls.session = cls.driver.session(PROGRAM, ["--automation", "--autostart"])
        cls.panel = cls.session.window_by_label("panel")
        cls.folder = tempfile.mkdtemp(prefix="overlay-pixels-")
        cls.labels = set()

    @classmethod
    def tearDownClass(cls):
        cls.session.close()
        cls.driver.stop()

    def overlay(self, event_id):
        """Opens an overlay for the event and answers its page's window handle."""
        self.session.switch(self.panel)
        start = datetime.fromtimestamp(self.start_ms / 1000, timezone.utc)
        payload = {"eventId": event_id, "title": "Quarterly planning", "startDate": iso(start),
                   "startMs": self.start_ms, "endDate": iso(start + timedelta(hours=1)), "location": None,
                   "meetingLink": None, "calendar": "Work", "calendarColor": "#0a84ff", "formattedTime": "10:00 AM",
                   "canSnooze": True, "soundName": None, "repeatSound": False, "repeatDuration": None,
                   "isTest": False}
        self.assertEqual(self.session.invoke("show_overlay", {"payload": payload}), ("ok", None))
        found = []

        def page_loaded():
            for handle in self.session.handles():
                self.session.switch(handle)
                try:
                    label = self.session.run("return window.__CHIMEWELL__ ? window.__CHIMEWELL__.label : null")
                    if label and label.startswith("overlay-") and label not in self.labels and self.session.run(COUNTDOWN):
                        self.labels.add(label)
                        found.append(handle)
                        return True
                except ScriptError:
                    pass
            return False
        self.assertTrue(wait_until(page_loaded, 30), "the overlay's page did not load")
        return found[0]

    def close(self, event_id):
        self.session.switch(self.panel)
        count = len(self.session.handles())
        self.assertEqual(self.session.invoke("close_overlay", {"eventId": event_id}), ("ok", None))
        self.assertTrue(wait_until(lambda: len(self.session.handles()) < count, 30))
        time.sleep(1)  # the window leaves the screen a moment after its page

    def test_the_screen_never_shows_the_backdrop_without_the_text(self):
        # About order, not time: however long the page takes to load and draw, every picture of the
        # screen until the text shows is of the screen as it was before.
        self.start_ms = int(time.time() * 1000) + 60_000
        watcher = screen.watch_screen(60)
        try:
            self.overlay("first-frame")
        finally:
            shots = [(float(at), int(changed), int(text), int(compared)) for at, changed, text, compared in
                     (line.split() for line in watcher.stdout)]
            watcher.stdout.close()
            watcher.wait()
        self.close("first-frame")
        self.assertTrue(shots and shots[-1][2] >= 60, f"the reminder's text never showed: {shots[-5:]}")
        # A picture in which most of the centre differs from the screen before, without the text.
        bare = [round(at - shots[0][0], 2) for at, changed, text, compared in shots[:-1] if changed > compared // 2]
        self.assertEqual(len(bare), 0, f"the backdrop covered the screen without the text in {len(bare)} of "
                                       f"{len(shots)} pictures, from {bare[:1]} s into the watch")

    def test_countdown_keeps_no_trace_of_earlier_digits(self):
        # A countdown that runs out: "0:02", "0:01", then "Now", whose glyphs cover less than the digits
        # (a few seconds ahead, for the page to load first on a busy machine).
        self.start_ms = int(time.time() * 1000) + 12_000
        handle = self.overlay("digits")
        self.session.switch(handle)
        seen = []
        self.assertTrue(wait_until(lambda: seen.append(self.session.run(COUNTDOWN)) or seen[-1][0] == "Now", 15))
        time.sleep(0.6)  # past the change's own frame and any colour change
        text, now_rect = self.session.run(COUNTDOWN)
        self.assertEqual(text, "Now")
        digit_rects = [rect for text, rect in seen if text != "Now"]
        self.assertTrue(digit_rects, "the countdown showed no digits before it ran out")
        # Everything the earlier digits or the new text covered, with a margin for their antialiasing.
        rects = digit_rects + [now_rect]
        region = (min(r[0] for r in rects) - 4, min(r[1] for r in rects) - 4,
                  max(r[2] for r in rects) + 4, max(r[3] for r in rects) + 4)
        after_change = os.path.join(self.folder, "after-change.png")
        grab_screen(after_change)
        self.assertEqual(self.session.run(COUNTDOWN)[0], "Now")
        self.close("digits")

        # The same text, drawn fresh by a reminder that opens already started.
        handle = self.overlay("fresh")
        self.session.switch(handle)
        self.assertEqual(self.session.run(COUNTDOWN)[0], "Now")
        fresh = os.path.join(self.folder, "fresh.png")
        self.assertTrue(wait_until(lambda: look_at(grab_screen(fresh) or fresh)[1] > 0, 10))
        time.sleep(0.6)  # the content's fade-in
        grab_screen(fresh)
        self.close("fresh")

        differ, total = differing_pixels(after_change, fresh, region)
        self.assertGreater(total, 10_000)
        # Antialiasing may differ by a level here and there; a left-over digit is thousands of pixels.
        self.assertLess(differ, total // 200, f"{differ} of {total} pixels differ around the countdown")


if __name__ == "__main__":
    unittest.main(verbosity=2)
