#!/usr/bin/env python3
"""The keyring's unlock prompt end to end: the real program in a private session whose login
collection is locked, with a stand-in for the desktop's prompter (chimewell_prompter_standin) that
owns the prompter's bus name. While a `secret_get` waits on an open prompt the program answers its
other commands, fires its timers and shows overlays; a refused prompt fails only that call."""

import os
import queue
import signal
import subprocess
import sys
import threading
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from scenario import ScenarioProgram, close_quietly  # noqa: E402
from webdriver import wait_until  # noqa: E402

STANDIN = os.environ["CHIMEWELL_PROMPTER_STANDIN"]
KEY = "google/ada@example.com"
LOCKED = "the keyring is locked: Unlock failed (2)"

# Starts a secret_get and leaves its answer in window.__secretAnswer when it comes.
START_SECRET_GET = (
    "window.__secretAnswer = null;"
    "window.__CHIMEWELL__.invoke('secret_get', {key: arguments[0]})"
    "  .then((v) => { window.__secretAnswer = ['ok', v]; }, (e) => { window.__secretAnswer = ['error', e]; });")
SECRET_ANSWER = "return window.__secretAnswer"


class PrompterStandIn:
    """The stand-in in `mode` ("wait" or "refuse"); its output lines can be waited for."""

    def __init__(self, mode):
        self.lines = queue.Queue()
        self.process = subprocess.Popen([STANDIN, mode], stdout=subprocess.PIPE, text=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.strip())

    def wait_for(self, wanted, limit=30.0):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            try:
                if self.lines.get(timeout=max(0.01, deadline - time.monotonic())) == wanted:
                    return
            except queue.Empty:
                break
        raise AssertionError(f"the prompter stand-in never said {wanted!r}")

    def refuse(self):
        self.process.send_signal(signal.SIGUSR1)

    def stop(self):
        self.process.terminate()
        self.process.wait(10)
        self.process.stdout.close()


def keyring(method, argument):
    return subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                           "/org/freedesktop/secrets", "--method", f"org.freedesktop.Secret.Service.{method}",
                           argument], check=True, capture_output=True, text=True, timeout=30).stdout.strip()


class SecretPromptTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.program = ScenarioProgram()
        cls.program.log.wait_for("🚀 Setup completed", 30)
        # A refresh token stored while the keyring was open, as a signed-in account left it.
        cls.program.session.switch(cls.program.panel)
        assert cls.program.session.invoke("secret_set", {"key": KEY, "value": "rt-ada"}) == ("ok", None)

    @classmethod
    def tearDownClass(cls):
        close_quietly(cls.program)

    def setUp(self):
        keyring("Lock", "['/org/freedesktop/secrets/collection/login']")

    def start_prompter(self, mode):
        prompter = PrompterStandIn(mode)
        self.addCleanup(prompter.stop)
        prompter.wait_for("ready")
        return prompter

    def invoke(self, command, args=None):
        self.program.session.switch(self.program.panel)
        return self.program.session.invoke(command, args)

    def test_an_open_prompt_holds_up_only_its_own_call(self):
        p = self.program
        prompter = self.start_prompter("wait")
        p.in_panel(START_SECRET_GET, KEY)
        prompter.wait_for("prompt")

        # Other commands, a timer falling due and an overlay, all while the prompt stays open.
        for command in ("user_notification_state", "wake_timer_status", "overlay_payload"):
            with self.subTest(command=command):
                self.assertEqual(self.invoke(command)[0], "ok")
        timer = "secret-prompt-probe"
        self.assertEqual(self.invoke("timer_schedule", {"id": timer, "fireAt": p.page_now() + 1500}), ("ok", None))
        self.assertTrue(wait_until(lambda: any(e["payload"]["id"] == timer for e in p.events("reminder-due")), 30),
                        "the timer did not fire while the prompt was open")
        mark = p.log.mark()
        self.assertEqual(self.invoke("show_overlay", {"payload": {"eventId": "during-prompt", "title": "Standup"}}),
                         ("ok", None))
        label, handle, _ = p.wait_for_overlay(mark, 30)
        self.assertEqual(p.overlay_payload(handle)["eventId"], "during-prompt")
        self.assertEqual(self.invoke("close_overlay", {"eventId": "during-prompt"}), ("ok", None))
        self.assertIsNone(p.in_panel(SECRET_ANSWER), "secret_get answered before the prompt did")

        prompter.refuse()
        prompter.wait_for("refused")
        self.assertTrue(wait_until(lambda: p.in_panel(SECRET_ANSWER), 30), "secret_get never answered")
        self.assertEqual(p.in_panel(SECRET_ANSWER), ["error", LOCKED])

    def test_a_refused_prompt_fails_the_call_at_once_and_keeps_the_secret(self):
        self.start_prompter("refuse")
        self.assertEqual(self.invoke("secret_get", {"key": KEY}), ("error", LOCKED))
        self.assertEqual(self.invoke("secret_delete", {"key": KEY}), ("error", LOCKED))
        self.assertEqual(self.invoke("secret_set", {"key": KEY, "value": "rt-new"}), ("error", LOCKED))
        # Still there, locked: SearchItems answers (unlocked, locked) without prompting.
        found = keyring("SearchItems", "{'application': 'Chimewell', 'target': 'Chimewell:%s'}" % KEY)
        self.assertRegex(found, r"^\((@ao )?\[\], \[objectpath '/org/freedesktop/secrets/collection/login/\d+'\]\)$")


if __name__ == "__main__":
    unittest.main()
