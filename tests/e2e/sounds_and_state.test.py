#!/usr/bin/env python3
"""Sounds and the user-notification state through the real program's command channel, driven by
WebKitWebDriver in a private session (tools/test-session): a sound is heard on PulseAudio's null
sink "ci", and a full-screen window of another program makes the user "busy"."""

import os
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from webdriver import Driver, FullScreenWindow, SinkRecording, command_output, wait_until  # noqa: E402

PROGRAM = os.environ["CHIMEWELL_BIN"]
RUNTIME = Path(os.environ["XDG_RUNTIME_DIR"])


def recorded_rms(action):
    """Records the null sink's monitor while `action` runs and the sink plays; the RMS amplitude."""
    recording = SinkRecording(RUNTIME / "e2e-recording.wav").start()
    try:
        action()
        if wait_until(lambda: command_output("pactl", "list", "short", "sink-inputs").strip() != "", 3):
            wait_until(lambda: command_output("pactl", "list", "short", "sink-inputs").strip() == "", 15)
        time.sleep(0.5)  # what the sink still buffers
    finally:
        recording.stop()
    return recording.rms()


class SoundsAndStateTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.driver = Driver()
        cls.session = cls.driver.session(PROGRAM, ["--automation", "--autostart"])
        cls.session.switch(cls.session.window_by_label("panel"))

    @classmethod
    def tearDownClass(cls):
        cls.session.close()
        cls.driver.stop()

    def test_glass_is_heard_and_glass_in_lower_case_is_not(self):
        silent = recorded_rms(lambda: self.assertEqual(self.session.invoke("play_sound", {"name": "glass"}), ("ok", False)))
        self.assertLess(silent, 0.001)
        heard = recorded_rms(lambda: self.assertEqual(self.session.invoke("play_sound", {"name": "Glass"}), ("ok", True)))
        self.assertGreater(heard, 0.01)
        self.assertEqual(self.session.invoke("stop_sound"), ("ok", None))

    def test_full_screen_window_of_another_program_is_busy(self):
        other = FullScreenWindow()
        try:
            other.enter()
            self.assertTrue(wait_until(lambda: self.session.invoke("user_notification_state") == ("ok", "busy"), 10),
                            self.session.invoke("user_notification_state"))
            other.leave()
            self.assertTrue(wait_until(
                lambda: self.session.invoke("user_notification_state") == ("ok", "acceptsNotifications"), 10),
                self.session.invoke("user_notification_state"))
        finally:
            other.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
