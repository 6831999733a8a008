#!/usr/bin/env python3
"""Sounds and the user-notification state through the real program's command channel, driven by
WebKitWebDriver in a private session (tools/test-session): a sound is heard on PulseAudio's null
sink "ci", and a full-screen window of another program makes the user "busy"."""

import os
import re
import signal
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from webdriver import Driver, wait_until  # noqa: E402

PROGRAM = os.environ["CHIMEWELL_BIN"]
RUNTIME = Path(os.environ["XDG_RUNTIME_DIR"])



def output(*command):
    return subprocess.run(command, capture_output=True, text=True, timeout=30).stdout


def recorded_rms(action):
    """Records the null sink's monitor while `action` runs and the sink plays; the RMS amplitude."""
    path = RUNTIME / "e2e-recording.wav"
    recorder = subprocess.Popen(["parecord", "--device=ci.monitor", "--file-format=wav", str(path)])
    try:
        assert wait_until(lambda: output("pactl", "list", "short", "source-outputs").strip() != "", 5)
        action()
        if wait_until(lambda: output("pactl", "list", "short", "sink-inputs").strip() != "", 3):
            wait_until(lambda: output("pactl", "list", "short", "sink-inputs").strip() == "", 15)
        time.sleep(0.5)  # what the sink still buffers
    finally:
        recorder.send_signal(signal.SIGINT)
        recorder.wait(timeout=10)
    stat = subprocess.run(["sox", str(path), "-n", "stat"], capture_output=True, text=True).stderr
    return float(re.search(r"RMS\s+amplitude:\s+([0-9.]+)", stat).group(1))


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
        other = subprocess.Popen(["xmessage", "-title", "presenting", "-geometry", "300x200", "presenting"])
        try:
            self.assertTrue(wait_until(lambda: "presenting" in output("wmctrl", "-l"), 10))
            output("wmctrl", "-r", "presenting", "-b", "add,fullscreen")
            output("wmctrl", "-a", "presenting")
            self.assertTrue(wait_until(lambda: self.session.invoke("user_notification_state") == ("ok", "busy"), 10),
                            self.session.invoke("user_notification_state"))
            output("wmctrl", "-r", "presenting", "-b", "remove,fullscreen")
            self.assertTrue(wait_until(
                lambda: self.session.invoke("user_notification_state") == ("ok", "acceptsNotifications"), 10),
                self.session.invoke("user_notification_state"))
        finally:
            other.terminate()
            other.wait(timeout=10)


if __name__ == "__main__":
    unittest.main(verbosity=2)
