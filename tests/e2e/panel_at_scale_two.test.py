#!/usr/bin/env python3
# session: --monitors 3840x2160
"""The panel on a 3840 × 2160 monitor with GDK_SCALE=2, in a fresh private session (tools/test-session)
whose tray bar sits at the top right: the first start opens the panel under the tray icon, and the
panel keeps its place and the page's height, in physical pixels, when a click on the icon opens it."""

import os
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from desktop import Tray, overlaps, panel_geometry  # noqa: E402
from webdriver import Driver, wait_until  # noqa: E402

PROGRAM = os.environ["CHIMEWELL_BIN"]
SCALE = 2
MONITOR = (0, 0, 3840, 2160)
MARGIN = 12 * SCALE

FRAME_HEIGHT = "return Math.ceil(document.querySelector('main.panel').getBoundingClientRect().height);"
SET_FRAME_HEIGHT = "document.querySelector('main.panel').style.height = arguments[0] + 'px'; return true;"


class PanelAtScaleTwoTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.driver = Driver(env=dict(os.environ, GDK_SCALE=str(SCALE)))
        cls.session = cls.driver.session(PROGRAM, ["--automation"])
        cls.panel = cls.session.window_by_label("panel")
        cls.session.switch(cls.panel)

    @classmethod
    def tearDownClass(cls):
        cls.session.close()
        cls.driver.stop()

    def assert_under_the_icon(self, icon, page_height):
        """The panel is open under the icon with the page's height, in physical pixels."""
        expected_height = page_height * SCALE
        panel = wait_until(lambda: (lambda p: p if p and p[3] == expected_height and p[1] > icon[1] else None)(
            panel_geometry(SCALE)), 20)
        self.assertIsNotNone(panel, f"panel at {panel_geometry(SCALE)}, icon at {icon}")
        x, y, width, height = panel
        self.assertEqual(width, 380 * SCALE)
        self.assertEqual(x + width, MONITOR[2] - MARGIN)
        # GTK knows the icon's place in whole logical pixels, so an odd edge of it comes out one
        # physical pixel off.
        self.assertAlmostEqual(y, icon[1] + icon[3] + MARGIN, delta=SCALE - 1)
        self.assertFalse(overlaps(panel, icon))

    def test_first_start_then_a_click_open_the_panel_under_the_icon(self):
        self.assertEqual(self.session.run("return window.devicePixelRatio"), SCALE)
        icon = wait_until(Tray.icon, 20)
        self.assertIsNotNone(icon, "the tray holds no icon")
        # The bar is at the top right of the monitor, in the X server's (physical) pixels.
        self.assertGreater(icon[0], MONITOR[2] - 100)
        self.assertLess(icon[1] + icon[3], 40)

        self.assert_under_the_icon(icon, self.session.run(FRAME_HEIGHT))

        self.assertTrue(self.session.run(SET_FRAME_HEIGHT, 300))
        self.assert_under_the_icon(icon, 300)

        Tray.open_panel(self.session, icon, SCALE)
        self.assert_under_the_icon(icon, 300)


if __name__ == "__main__":
    unittest.main(verbosity=2)
