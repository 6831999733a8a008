#!/usr/bin/env python3
"""Sounds and the user-notification state through the real program's command channel, driven by
WebKitWebDriver in a private session (tools/test-session): a sound is heard on PulseAudio's null
sink "ci", sounds leave no descriptors behind, and a full-screen window of another program makes the
user "busy"."""

import os
import sys
import time
import unittest
from collections import Counter
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from webdriver import Driver, FullScreenWindow, SinkRecording, command_output, wait_until  # noqa: E402

PROGRAM = os.environ["CHIMEWELL_BIN"]
RUNTIME = Path(os.environ["XDG_RUNTIME_DIR"])
SOUNDS = ["Funk", "Glass", "Ping", "Pop", "Purr", "Submarine", "Tink", "Hero"]
O_CLOEXEC = 0o2000000


def program_process():
    """The pid of this session's program (found by its executable and display)."""
    display = f"DISPLAY={os.environ['DISPLAY']}".encode()
    found = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.path.realpath(f"/proc/{entry}/exe") == os.path.realpath(PROGRAM):
                with open(f"/proc/{entry}/environ", "rb") as f:
                    if display in f.read().split(b"\0"):
                        found.append(int(entry))
        except OSError:
            pass
    (pid,) = found
    return pid


def descriptors(pid):
    """The process's open descriptors past the standard three: number → (what it is, open flags)."""
    found = {}
    for entry in os.listdir(f"/proc/{pid}/fd"):
        if int(entry) <= 2:
            continue
        try:
            target = os.readlink(f"/proc/{pid}/fd/{entry}")
            with open(f"/proc/{pid}/fdinfo/{entry}") as f:
                flags = next(int(line.split()[1], 8) for line in f if line.startswith("flags:"))
        except (OSError, StopIteration):
            continue  # closed meanwhile
        found[int(entry)] = (target, flags)
    return found


def not_closed_on_exec(pid):
    """The process's sockets, pipes, event and timer descriptors, memory files and descriptors open for
    writing that a program it starts would inherit. Read-only files are left out: WebKit keeps its random
    device and its memory monitor's /proc and cgroup files open without close-on-exec."""
    def checked(target, flags):
        return (target.split(":")[0] in ("socket", "pipe", "anon_inode") or target.startswith("/memfd:")
                or flags & os.O_ACCMODE != os.O_RDONLY)
    return {number: target for number, (target, flags) in descriptors(pid).items()
            if checked(target, flags) and not flags & O_CLOEXEC}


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

    def test_sounds_leave_no_descriptors_behind_and_no_descriptor_outlives_an_exec(self):
        # An overlay repeats its sound every 2 s; at the usual limit of 1,024 open files a leak of a
        # few descriptors a sound ends the program within hours. Every descriptor is closed on exec,
        # so that the web processes and the programs started for the user (their browser) get none.
        # Counted are the kinds a sound uses (sockets, pipes, event and timer descriptors): WebKit opens
        # files of its own now and then, such as its memory monitor's, which a sound has no part in.
        pid = program_process()

        def counted():
            kinds = Counter(target.split(":")[0] for target, _ in descriptors(pid).values())
            return {kind: kinds[kind] for kind in ("socket", "pipe", "anon_inode")}

        def settled_at(count):
            return wait_until(lambda: counted() == count, 20)

        # The first sound loads what lasts for the process.
        self.assertEqual(self.session.invoke("play_sound", {"name": "Pop"}), ("ok", True))
        self.assertEqual(self.session.invoke("stop_sound"), ("ok", None))
        before = counted()

        for i in range(300):
            self.assertEqual(self.session.invoke("play_sound", {"name": SOUNDS[i % len(SOUNDS)]}), ("ok", True))
        self.assertEqual(self.session.invoke("stop_sound"), ("ok", None))
        self.assertTrue(settled_at(before), f"before 300 sounds: {before}; after: {counted()}")

        # A sound that plays to its end leaves nothing behind either; while it plays, nothing it opened
        # would reach another program.
        self.assertEqual(self.session.invoke("play_sound", {"name": "Submarine"}), ("ok", True))
        self.assertEqual(not_closed_on_exec(pid), {})
        self.assertTrue(wait_until(lambda: command_output("pactl", "list", "short", "sink-inputs").strip() != "", 10))
        self.assertTrue(wait_until(lambda: command_output("pactl", "list", "short", "sink-inputs").strip() == "", 15))
        self.assertTrue(settled_at(before), f"before the sound: {before}; after: {counted()}")
        self.assertEqual(not_closed_on_exec(pid), {})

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
