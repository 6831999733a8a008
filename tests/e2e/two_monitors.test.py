#!/usr/bin/env python3
# session: --monitors 1920x1080,1280x1024
"""Two monitors of different sizes (tools/test-session on Xorg with two outputs): the reminder covers
the monitor that holds the most of the active window, or the primary one without an active window;
the panel is placed and sized by the page's height next to the tray icon on either monitor."""

import os
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from desktop import OtherWindow, Tray, active_window, click, overlaps, overlay_geometry, panel_geometry  # noqa: E402
from webdriver import Driver, command_output, wait_until  # noqa: E402

PROGRAM = os.environ["CHIMEWELL_BIN"]
PRIMARY = (0, 0, 1920, 1080)
SECOND = (1920, 0, 1280, 1024)
MARGIN = 12

# The page reports its frame's height to the core; a fixed height makes it report exactly that.
SET_FRAME_HEIGHT = "document.querySelector('main.panel').style.height = arguments[0] + 'px'; return true;"


def area_on(window, monitor):
    x, y, w, h = window
    mx, my, mw, mh = monitor
    return max(0, min(x + w, mx + mw) - max(x, mx)) * max(0, min(y + h, my + mh) - max(y, my))


class TwoMonitorsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        listed = command_output("xrandr", "--listmonitors")
        assert "1920/" in listed and "1280/" in listed, listed
        cls.tray = Tray()
        cls.driver = Driver()
        cls.session = cls.driver.session(PROGRAM, ["--automation", "--autostart"])
        cls.panel = cls.session.window_by_label("panel")

    @classmethod
    def tearDownClass(cls):
        cls.session.close()
        cls.driver.stop()
        cls.tray.stop()

    def setUp(self):
        self.session.switch(self.panel)

    def overlay_for(self, event_id):
        """Opens a reminder through the page's channel; gives the place of its window, then closes it."""
        self.assertEqual(self.session.invoke("show_overlay", {"payload": {"eventId": event_id}}), ("ok", None))
        try:
            return wait_until(lambda: overlay_geometry([PRIMARY, SECOND]), 30)
        finally:
            self.assertEqual(self.session.invoke("close_overlay", {"eventId": event_id}), ("ok", None))
            self.assertTrue(wait_until(lambda: overlay_geometry([PRIMARY, SECOND]) is None, 20))

    def test_the_reminder_covers_the_monitor_with_the_most_of_the_active_window(self):
        self.assertEqual(self.session.invoke("hide_panel"), ("ok", None))
        cases = [
            ("on-primary", (200, 200, 600, 400), PRIMARY),
            ("on-second", (2300, 300, 600, 400), SECOND),
            # Across both, its centre on the second monitor but the most of it on the primary,
            # which is taller.
            ("across-both", (1390, 540, 1070, 515), PRIMARY),
        ]
        for title, place, expected in cases:
            with self.subTest(title):
                other = OtherWindow(title, *place)
                try:
                    other.activate()
                    if title == "across-both":
                        window = other.place()
                        centre = window[0] + window[2] // 2
                        self.assertGreater(centre, SECOND[0], window)
                        self.assertGreater(area_on(window, PRIMARY), area_on(window, SECOND), window)
                    self.assertEqual(self.overlay_for(title), expected)
                finally:
                    other.close()

        # No active window at all: the primary monitor.
        self.assertTrue(wait_until(lambda: active_window() == 0, 10), hex(active_window()))
        self.assertEqual(self.overlay_for("no-active-window"), PRIMARY)

    def test_the_panel_follows_the_page_height_next_to_the_icon_on_either_monitor(self):
        self.assertTrue(self.session.run(SET_FRAME_HEIGHT, 300))

        def expect_panel_beside(icon, monitor):
            # The page reports its height again once it is shown; the window follows at once.
            wait_until(lambda: (panel_geometry() or (0, 0, 0, 0))[1:] == (icon[1] + icon[3] + MARGIN, 380, 300), 20)
            panel = panel_geometry()
            self.assertIsNotNone(panel, "the panel did not open")
            x, y, width, height = panel
            # 300 pixels tall as the page asked, not the configured 480.
            self.assertEqual((width, height), (380, 300))
            # On the icon's monitor, one margin from its right edge and below the bar at the top.
            self.assertEqual(x + width, monitor[0] + monitor[2] - MARGIN)
            self.assertEqual(y, icon[1] + icon[3] + MARGIN)
            self.assertFalse(overlaps(panel, icon), (panel, icon))

        icon = wait_until(Tray.icon, 20)
        self.assertIsNotNone(icon, "the tray holds no icon")
        self.assertTrue(overlaps(icon, PRIMARY))
        Tray.open_panel(self.session, icon)
        expect_panel_beside(icon, PRIMARY)

        # While it is open the page grows: the panel grows downwards with it.
        self.assertTrue(self.session.run(SET_FRAME_HEIGHT, 420))
        self.assertTrue(wait_until(lambda: (panel_geometry() or (0, 0, 0, 0))[3] == 420, 10), panel_geometry())
        self.assertTrue(self.session.run(SET_FRAME_HEIGHT, 300))
        self.assertTrue(wait_until(lambda: (panel_geometry() or (0, 0, 0, 0))[3] == 300, 10), panel_geometry())

        self.assertEqual(self.session.invoke("hide_panel"), ("ok", None))
        self.assertTrue(wait_until(lambda: panel_geometry() is None, 10))

        # The tray moves to the second monitor; a click there opens the panel there.
        icon = self.tray.move_to(1)
        self.assertIsNotNone(icon, "the icon did not come back in the moved tray")
        self.assertTrue(overlaps(icon, SECOND), icon)
        click(icon[0] + icon[2] // 2, icon[1] + icon[3] // 2)
        expect_panel_beside(icon, SECOND)


if __name__ == "__main__":
    unittest.main(verbosity=2)
