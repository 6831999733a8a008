"""What the end-to-end scenarios share: the real program started through WebKitWebDriver in the
private session (tools/test-session), with its output in a log and, where a scenario needs minutes
to pass, on a clock of its own (libfaketime), and the steps a user takes in its panel and overlays."""

import os
import tempfile
from pathlib import Path

from webdriver import (CLICK_BUTTON, OVERLAY_REVEALED, Driver, ProgramClock, ProgramLog, ScriptError,
                       assert_no_criticals, wait_until, write_launcher)

PROGRAM = os.environ["CHIMEWELL_BIN"]
RUNTIME = Path(os.environ["XDG_RUNTIME_DIR"])

ESCAPE = ("\uE00C", "Escape")

# What the overlay page shows, read from its document.
READ_OVERLAY = """
const text = (selector) => { const e = document.querySelector(selector); return e ? e.innerText.trim() : null; };
return {
  title: text('.overlay-title'),
  countdown: text('.overlay-countdown'),
  caption: text('.overlay-caption'),
  chip: text('.overlay-chip'),
  buttons: [...document.querySelectorAll('button')].map((b) => b.innerText.replace(/\\s+/g, ' ').trim()),
  inner: [innerWidth, innerHeight],
  screen: [screen.width, screen.height],
  now: Date.now(),
};
"""


class ScenarioProgram:
    """One run of the program for one scenario. With `speed` or `start_at` the program runs on a
    faked clock that starts at today's `start_at` (local time; 10:00 by default, so that no scenario
    crosses midnight) and runs `speed` times as fast as the real one."""

    EVENTS = ("reminder-due", "system-state-changed", "overlay-action")

    def __init__(self, args=("--automation",), speed=None, start_at=None):
        self.folder = Path(tempfile.mkdtemp(prefix="scenario-", dir=RUNTIME))
        self.clock = None
        if speed is not None or start_at is not None:
            self.clock = ProgramClock(self.folder, ProgramClock.offset_to(*(start_at or (10, 0, 0))), speed or 1)
        launcher, log_path = write_launcher(self.folder, PROGRAM, self.clock)
        self.log = ProgramLog(log_path)
        self.driver = Driver()
        try:
            self.session = self.driver.session(launcher, list(args))
            if self.clock and self.clock.speed != 1:
                # Scripts are timed by the program's clock: give them a minute of real time.
                self.session.set_script_timeout(60_000 * self.clock.speed)
            self.panel = self.session.window_by_label("panel")
            self.session.switch(self.panel)
            self.session.record_events(self.EVENTS)
        except BaseException:
            self.stop()
            raise

    def stop(self):
        session = getattr(self, "session", None)
        if session:
            session.close()
        self.driver.stop()
        self.log.stop()
        assert_no_criticals("\n".join(self.log.lines()), "the program")

    # The panel ------------------------------------------------------------------------------

    def in_panel(self, script, *args):
        self.session.switch(self.panel)
        return self.session.run(script, *args)

    def page_now(self):
        """The program's wall clock as the panel page reads it, in milliseconds since the epoch."""
        return self.in_panel("return Date.now()")

    def events(self, name=None):
        self.session.switch(self.panel)
        return self.session.recorded_events(name)

    def use_sample_events(self):
        """Clicks "Use Sample Events" and waits until the events list shows them; gives the titles
        of the next-up card and of the rows below it."""
        assert wait_until(lambda: self.in_panel(CLICK_BUTTON, "Use Sample Events")), "no Use Sample Events button"
        listed = wait_until(lambda: self.in_panel(
            "const card = document.querySelector('.next-up');"
            "return card ? [card.innerText, ...[...document.querySelectorAll('.event-row')].map((r) => r.innerText)] : null"))
        assert listed, "the sample events were not listed"
        return listed

    def sample_anchor(self):
        """The moment the sample events were switched on (their anchor), in milliseconds."""
        return self.in_panel("return Date.parse(JSON.parse(localStorage.getItem('mockEventsAnchor')))")

    # Overlays -------------------------------------------------------------------------------

    def wait_for_overlay(self, since, limit=60.0):
        """The first overlay window created after the log mark `since`: (label, handle, seen at)."""
        seen, line = self.log.wait_for("🪟 Overlay window created: ", limit, since)
        label = line.split("🪟 Overlay window created: ", 1)[1].strip()
        handle = self.session.window_by_label(label, wait=limit)
        return label, handle, seen

    def read_overlay(self, handle):
        """What the overlay shows, once it is on the screen with its title."""
        self.wait_revealed(handle)
        view = wait_until(lambda: (lambda v: v if v["title"] else None)(self.session.run(READ_OVERLAY)), 20)
        assert view, "the overlay page drew nothing"
        return view

    def wait_revealed(self, handle, limit=30.0):
        """Waits until the overlay is on the screen with its content, when it takes keys and clicks."""
        self.session.switch(handle)
        assert wait_until(lambda: self.session.run(OVERLAY_REVEALED), limit), "the overlay never came on the screen"

    def overlay_payload(self, handle):
        self.session.switch(handle)
        state, value = self.session.invoke("overlay_payload")
        assert state == "ok", value
        return value

    def click_in(self, handle, text):
        """Clicks the overlay's button of that text; whether there was one."""
        self.wait_revealed(handle)
        try:
            return self.session.run(
                "const b = [...document.querySelectorAll('button')].find((b) => b.innerText.trim() === arguments[0]);"
                "if (!b) return false; b.click(); return true;", text)
        except ScriptError:
            # The click closes the overlay; its window may go before the answer does.
            if handle in self.session.handles():
                raise
            return True

    def press_escape(self, handle):
        self.wait_revealed(handle)
        self.session.press_key(handle, *ESCAPE)

    def window_gone(self, handle, limit=20.0):
        return wait_until(lambda: handle not in self.session.handles(), limit)

    def open_overlays(self):
        """The overlays on the screen. The window of a reminder due soon is made ahead and waits out of sight
        for its show: the user sees nothing of it."""
        def on_screen(handle):
            try:
                self.session.switch(handle)
                return self.session.invoke("plugin:window|is_visible") == ("ok", True)
            except ScriptError:
                return False  # gone meanwhile
        labels = [(label, handle) for label, handle in self.session.windows_labelled("overlay-") if on_screen(handle)]
        self.session.switch(self.panel)
        return labels


def close_quietly(run):
    try:
        run.stop()
    except (ScriptError, OSError):
        pass
