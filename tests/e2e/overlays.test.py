#!/usr/bin/env python3
"""Overlay windows in the real program, driven through WebKitWebDriver in a private session
(tools/test-session): the panel opens an overlay that covers the screen, the overlay page reads its
payload back unchanged, and the keep-awake hold lives exactly as long as the window. A stand-in
logind on the session's private system bus shows when the program inhibits sleep."""

import json
import os
import signal
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from webdriver import OVERLAY_REVEALED, Driver, ScriptError, wait_until  # noqa: E402

PROGRAM = os.environ["CHIMEWELL_BIN"]
SOURCE = Path(os.environ["CHIMEWELL_SOURCE_DIR"])



def program_process():
    """The pid of this session's program (found by its executable and display)."""
    (root,) = program_tree()[0]
    return root


def environment_at_start(pid):
    """The entries of the environment a process began with ("NAME=value", as bytes): what the C library and
    the loader read as it started, whatever it set later."""
    with open(f"/proc/{pid}/environ", "rb") as f:
        return f.read().split(b"\0")


def web_processes():
    """The pids of the web processes under this session's program."""
    roots, tree, names = program_tree()
    return {pid for pid in tree if names.get(pid, "").startswith("WebKitWebProces")}


def program_tree():
    """This session's program (found by its executable and display): its pids, every pid under them
    and their names."""
    parents, names, roots = {}, {}, set()
    for entry in filter(str.isdigit, os.listdir("/proc")):
        pid = int(entry)
        try:
            with open(f"/proc/{pid}/stat") as f:
                text = f.read()
            parents[pid] = int(text[text.rindex(")") + 2:].split()[1])
            names[pid] = text[text.index("(") + 1:text.rindex(")")]
            if os.path.realpath(f"/proc/{pid}/exe") == os.path.realpath(PROGRAM):
                if f"DISPLAY={os.environ['DISPLAY']}".encode() in environment_at_start(pid):
                    roots.add(pid)
        except (OSError, ValueError):
            pass
    tree, grew = set(roots), True
    while grew:
        grew = False
        for pid, parent in parents.items():
            if parent in tree and pid not in tree:
                tree.add(pid)
                grew = True
    return roots, tree, names


def reminder(event_id, title):
    """A payload that the overlay page shows whole: a meeting ten minutes from now."""
    start = int(time.time() * 1000) + 600_000
    return {"eventId": event_id, "title": title, "startMs": start,
            "startDate": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(start / 1000)),
            "calendar": "Work", "calendarColor": "#0a84ff", "formattedTime": "", "canSnooze": True}


def press_escape():
    """A real key press: it goes wherever the X server's keyboard focus is."""
    subprocess.run(["xdotool", "key", "Escape"], check=True, timeout=10)


def held_inhibitors():
    out = subprocess.run(
        ["gdbus", "call", "--system", "--dest", "org.freedesktop.login1", "--object-path", "/org/freedesktop/login1",
         "--method", "org.chimewell.FakeLogind.Inhibitors"], capture_output=True, text=True, timeout=10).stdout
    return out.count("'block'")


class OverlayWindowsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.logind = subprocess.Popen(["/usr/bin/python3", str(SOURCE / "tools/fake_logind.py")],
                                      stdout=subprocess.PIPE, text=True)
        # Whatever fails later, the fake goes: left behind, it would hold the test's output open and
        # keep CTest waiting until its timeout.
        cls.addClassCleanup(cls.stop_logind)
        assert cls.logind.stdout.readline().strip() == "READY"
        cls.driver = Driver()
        cls.session = cls.driver.session(PROGRAM, ["--automation", "--autostart"])
        cls.panel = cls.session.window_by_label("panel")
        cls.session.switch(cls.panel)
        cls.session.record_events(["overlay-action", "overlay-not-focused", "reminder-soon"])

    @classmethod
    def tearDownClass(cls):
        cls.session.close()
        cls.driver.stop()

    @classmethod
    def stop_logind(cls):
        cls.logind.terminate()
        cls.logind.wait(timeout=10)

    def in_panel(self):
        self.session.switch(self.panel)

    def overlay_labels(self):
        """The labels of the open overlay windows, oldest first."""
        labels = []
        for handle in self.session.handles():
            self.session.switch(handle)
            label = self.session.run("return window.__CHIMEWELL__ ? window.__CHIMEWELL__.label : null")
            if label and label.startswith("overlay-"):
                labels.append((int(label.split("-")[1]), label, handle))
        self.in_panel()
        return sorted(labels)

    def wait_for_new_overlay(self, after):
        """The window of the first overlay label numbered above `after`."""
        found = []
        assert wait_until(lambda: bool(found.extend(l for l in self.overlay_labels() if l[0] > after) or found), 30)
        return found[0]

    def test_overlay_covers_the_screen_returns_its_payload_and_holds_the_pc_awake(self):
        self.in_panel()
        self.assertTrue(wait_until(lambda: held_inhibitors() == 0, 10))
        now = int(time.time() * 1000)
        payload_text = json.dumps({"eventId": "e2e-1", "title": "Design review", "zeta": 1, "alpha": [1, {"b": 2}],
                                   "startMs": now, "isTest": False}, separators=(",", ":"))
        # Built inside the page: WebDriver's own JSON does not keep key order.
        shown = self.session.run_async(
            "const done = arguments[arguments.length - 1];"
            "window.__CHIMEWELL__.invoke('show_overlay', {payload: JSON.parse(arguments[0])})"
            "  .then((v) => done(['ok', v]), (e) => done(['error', e]));", payload_text)
        self.assertEqual(shown, ["ok", None])

        number, _, overlay = self.wait_for_new_overlay(0)
        self.session.switch(overlay)
        # Key for key, in the order the panel gave.
        returned = self.session.run_async(
            "const done = arguments[arguments.length - 1];"
            "window.__CHIMEWELL__.invoke('overlay_payload', {}).then((v) => done(JSON.stringify(v)), (e) => done('error ' + e));")
        self.assertEqual(returned, payload_text)
        self.assertEqual(self.session.run("return [window.innerWidth, window.innerHeight]"), [1920, 1080])
        # The overlay may not schedule timers.
        self.assertEqual(self.session.invoke("timer_cancel_all"), ("error", "Command timer_cancel_all not allowed by ACL"))

        # The keep-awake loop takes the inhibitor within a pass or two.
        self.assertTrue(wait_until(lambda: held_inhibitors() == 1, 10))

        self.in_panel()
        self.assertEqual(self.session.invoke("close_overlay", {"eventId": "e2e-1"}), ("ok", None))
        # The registration is gone at once: the same event opens a new window with a new label.
        self.assertEqual(self.session.invoke("show_overlay", {"payload": {"eventId": "e2e-1"}}), ("ok", None))
        self.wait_for_new_overlay(number)
        self.assertEqual(self.session.invoke("close_overlay", {"eventId": "e2e-1"}), ("ok", None))
        # Both windows are destroyed, so their holds go and the inhibitor is released.
        self.assertTrue(wait_until(lambda: held_inhibitors() == 0, 10))


    def test_a_title_cut_inside_a_character_still_shows_its_reminder(self):
        # JSON.stringify writes a lone half of a UTF-16 pair as an escape; straight through the
        # channel (the bridge would mend it first), the core reads it as U+FFFD.
        before = max([0] + [number for number, _, _ in self.overlay_labels()])
        self.in_panel()
        shown = self.session.run_async(
            "const done = arguments[arguments.length - 1];"
            "window.__CHIMEWELL__.invoke('show_overlay', {payload: {eventId: 'half-\\ud83d', title: 'Launch \\ud83d',"
            "  startMs: Date.now() + 600000, calendar: 'Work', canSnooze: true}})"
            "  .then((v) => done(['ok', v]), (e) => done(['error', e]));")
        self.assertEqual(shown, ["ok", None])
        try:
            _, _, overlay = self.wait_for_new_overlay(before)
            self.session.switch(overlay)
            payload = self.session.run_async(
                "const done = arguments[arguments.length - 1];"
                "window.__CHIMEWELL__.invoke('overlay_payload', {}).then((v) => done(v), (e) => done('error ' + e));")
            self.assertEqual((payload["eventId"], payload["title"]), ("half-\ufffd", "Launch \ufffd"))
            # The reminder shows, its title with the replacement character.
            self.assertTrue(wait_until(
                lambda: "Launch \ufffd" in self.session.run("return document.body.innerText"), 30))
        finally:
            self.in_panel()
            self.assertEqual(self.session.invoke("close_overlay", {"eventId": "half-\ufffd"}), ("ok", None))

    def test_blur_behind_is_asked_for_only_where_the_compositor_offers_it(self):
        def blurred_windows():
            ids = subprocess.run(["xdotool", "search", "--name", "^Chimewell$"], capture_output=True, text=True,
                                 timeout=10).stdout.split()
            return [i for i in ids if "_KDE_NET_WM_BLUR_BEHIND_REGION" in subprocess.run(
                ["xprop", "-id", i], capture_output=True, text=True, timeout=10).stdout]

        self.in_panel()
        self.assertEqual(self.session.invoke("show_overlay", {"payload": {"eventId": "no-blur"}}), ("ok", None))
        self.assertTrue(wait_until(lambda: len(subprocess.run(["xdotool", "search", "--name", "^Chimewell$"],
                                                               capture_output=True, text=True).stdout.split()) >= 2))
        self.assertEqual(blurred_windows(), [])
        self.assertEqual(self.session.invoke("close_overlay", {"eventId": "no-blur"}), ("ok", None))

        # A compositor with a blur effect announces it on the root window, as KWin does.
        subprocess.run(["xprop", "-root", "-f", "_KDE_NET_WM_BLUR_BEHIND_REGION", "32c", "-set",
                        "_KDE_NET_WM_BLUR_BEHIND_REGION", "0"], check=True, timeout=10)
        try:
            self.assertEqual(self.session.invoke("show_overlay", {"payload": {"eventId": "blur"}}), ("ok", None))
            self.assertTrue(wait_until(lambda: len(blurred_windows()) == 1, 10))
            self.assertEqual(self.session.invoke("close_overlay", {"eventId": "blur"}), ("ok", None))
        finally:
            subprocess.run(["xprop", "-root", "-remove", "_KDE_NET_WM_BLUR_BEHIND_REGION"], timeout=10)

    def test_windows_carry_the_identity_the_desktop_entry_is_matched_by(self):
        # The entry that `cmake --install` puts in share/applications, as configured in this build.
        entries = list((Path(PROGRAM).parent / "packaging").glob("*.desktop"))
        self.assertEqual(len(entries), 1, entries)
        entry_id = entries[0].name[:-len(".desktop")]
        wm_class = next(line.split("=", 1)[1] for line in entries[0].read_text().splitlines()
                        if line.startswith("StartupWMClass="))

        self.in_panel()
        self.assertEqual(self.session.invoke("show_overlay", {"payload": {"eventId": "identity"}}), ("ok", None))
        try:
            # The program's own top-level windows on the screen: the panel and the overlay.
            def toplevels():
                found = {}
                for window in subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Chimewell$"],
                                             capture_output=True, text=True, timeout=10).stdout.split():
                    properties = subprocess.run(["xprop", "-id", window, "_GTK_APPLICATION_ID", "WM_CLASS",
                                                 "_XEMBED_INFO"], capture_output=True, text=True, timeout=10).stdout
                    # The tray icon's window is embedded in the tray host, not a top-level window.
                    if '", "Chimewell"' in properties and "_XEMBED_INFO(" not in properties:
                        found[window] = properties
                return found if len(found) >= 2 else None

            windows = wait_until(toplevels)
            self.assertIsNotNone(windows)
            for properties in windows.values():
                self.assertIn(f'_GTK_APPLICATION_ID(UTF8_STRING) = "{entry_id}"', properties)
                self.assertIn(f'WM_CLASS(STRING) = "{wm_class}", ', properties)
        finally:
            self.assertEqual(self.session.invoke("close_overlay", {"eventId": "identity"}), ("ok", None))

    def test_an_overlay_page_runs_in_a_web_process_that_ends_with_its_window(self):
        # A full-screen page holds a few hundred MiB of compositing surfaces; a process that outlives the
        # overlay (the panel's, say) would keep them after every reminder.
        self.in_panel()
        self.assertTrue(wait_until(lambda: len(web_processes()) == 1, 30))
        panel_process = web_processes()
        self.assertEqual(self.session.invoke("show_overlay", {"payload": {"eventId": "own-process"}}), ("ok", None))
        try:
            self.assertTrue(wait_until(lambda: len(web_processes()) == 2, 30))
            overlay_process = web_processes() - panel_process
            self.assertEqual(len(overlay_process), 1)
        finally:
            self.assertEqual(self.session.invoke("close_overlay", {"eventId": "own-process"}), ("ok", None))
        self.assertTrue(wait_until(lambda: web_processes() == panel_process, 30))

    def test_the_panels_collections_start_no_helper_threads(self):
        # By default each collection starts a marking helper per core, each waking tens of times: after
        # start-up that was half of the idle program's wake-ups. The page's heap is small enough for one.
        self.in_panel()
        self.assertTrue(wait_until(lambda: len(web_processes()) == 1, 30))
        (panel_process,) = web_processes()
        # About 160 MiB of short-lived arrays: several collections, eden and full.
        self.session.run("let kept = [];"
                         "for (let i = 0; i < 200; i++) { kept.push(new Array(100000).fill(i));"
                         "  if (kept.length > 10) kept = []; }"
                         "return kept.length;")
        threads = set()
        for tid in os.listdir(f"/proc/{panel_process}/task"):
            try:
                with open(f"/proc/{panel_process}/task/{tid}/comm") as f:
                    threads.add(f.read().strip())
            except OSError:
                pass
        self.assertNotIn("HeapHelper", threads)

    def test_webkits_allocations_go_to_the_system_heap_from_the_start_of_each_process(self):
        # WebKit's own allocator returns freed memory from a scavenger thread that wakes about ten times
        # in the second after any page work (most of the idle program's wake-ups); the program hands
        # WebKit's allocations to the system's malloc instead, in its own process and its web processes.
        # The allocator reads the setting once, while WebKit's libraries load, before main(): only a
        # setting in the environment the process began with (what /proc shows) takes effect. One set
        # later in the program reaches the web processes but not the program's own process.
        self.in_panel()
        self.assertTrue(wait_until(lambda: len(web_processes()) == 1, 30))
        for pid in (program_process(), *web_processes()):
            began_with = environment_at_start(pid)
            self.assertTrue(b"Malloc=chimewell" in began_with, f"process {pid} began without the setting")

    def test_each_process_allocates_from_two_arenas_from_its_start(self):
        # glibc's malloc gives threads arenas of their own by default, each keeping what its threads
        # freed; with two for all threads the panel's web process holds about 9 MiB less once its
        # settings have been used. glibc's loader reads the setting as a process starts, so only the
        # environment a process began with (what /proc shows) counts, in the program and in each web process.
        self.in_panel()
        self.assertTrue(wait_until(lambda: len(web_processes()) == 1, 30))
        for pid in (program_process(), *web_processes()):
            began_with = dict(e.split(b"=", 1) for e in environment_at_start(pid) if b"=" in e)
            tunables = began_with.get(b"GLIBC_TUNABLES", b"").split(b":")
            self.assertIn(b"glibc.malloc.arena_max=2", tunables, f"process {pid} began without two arenas")

    def told_soon(self, event_id):
        """The due times of the "reminder-soon" events for `event_id` that reached the panel."""
        self.in_panel()
        return [e["payload"]["fireAt"] for e in self.session.recorded_events("reminder-soon")
                if e["payload"]["id"] == event_id]

    def test_a_reminder_due_soon_has_its_window_made_and_drawn_ahead_and_revealed_at_its_show(self):
        # Starting a web process and drawing the page is most of the wait between a reminder's due time and
        # its text on the screen. Once a reminder is due within half a minute the panel is told, and hands
        # over its payload; its window is made and drawn out of sight, and its show only reveals it. Nothing
        # is made for a reminder further off: waiting, a window's process wakes tens of times a second.
        self.in_panel()
        self.assertTrue(wait_until(lambda: len(web_processes()) == 1, 30))
        panel_process = web_processes()
        now = int(time.time() * 1000)
        self.assertEqual(self.session.invoke("timer_schedule", {"id": "ahead", "fireAt": now + 3_600_000}),
                         ("ok", None))
        time.sleep(2.5)  # a few ticks
        self.assertEqual(web_processes(), panel_process, "a process was started for a reminder an hour away")
        self.assertEqual(self.told_soon("ahead"), [])

        fire_at = now + 25_000
        self.assertEqual(self.session.invoke("timer_schedule", {"id": "ahead", "fireAt": fire_at}), ("ok", None))
        payload = reminder("ahead", "Made ahead")
        number = self.overlay_labels()[-1][0] if self.overlay_labels() else 0
        try:
            self.assertTrue(wait_until(lambda: self.told_soon("ahead"), 30))
            self.assertEqual(self.told_soon("ahead"), [fire_at])
            # What the panel's reminder engine answers with.
            self.assertEqual(self.session.invoke("prepare_overlay", {"payload": payload, "fireAt": fire_at}),
                             ("ok", None))
            _, label, overlay = self.wait_for_new_overlay(number)
            made_ahead = web_processes() - panel_process
            self.assertEqual(len(made_ahead), 1)
            # Drawn with its payload, and not on the screen.
            self.session.switch(overlay)
            self.assertTrue(wait_until(lambda: self.session.run(
                "return document.documentElement.hasAttribute('data-content-painted')"), 30))
            self.assertEqual(self.session.run("return document.querySelector('.overlay-title').innerText"),
                             "Made ahead")
            self.assertFalse(self.session.run(OVERLAY_REVEALED))
            self.assertEqual(self.session.invoke("overlay_payload"), ("ok", payload))

            self.in_panel()
            self.assertEqual(self.session.invoke("show_overlay", {"payload": payload}), ("ok", None))
            self.session.switch(overlay)
            self.assertTrue(self.session.run(OVERLAY_REVEALED), "the show returned before the window was revealed")
            self.assertEqual(self.session.run("return [innerWidth, innerHeight]"),
                             self.session.run("return [screen.width, screen.height]"))
            # The same window and process; none other was started.
            self.assertEqual([l for _, l, _ in self.overlay_labels()], [label])
            self.assertEqual(web_processes() - panel_process, made_ahead)
        finally:
            self.in_panel()
            self.session.invoke("timer_cancel", {"id": "ahead"})
            self.assertEqual(self.session.invoke("close_overlay", {"eventId": "ahead"}), ("ok", None))
        self.assertTrue(wait_until(lambda: web_processes() == panel_process, 30))

    def test_a_window_made_ahead_goes_when_its_reminder_is_cancelled(self):
        self.in_panel()
        self.assertTrue(wait_until(lambda: len(web_processes()) == 1, 30))
        panel_process = web_processes()
        fire_at = int(time.time() * 1000) + 25_000
        self.assertEqual(self.session.invoke("timer_schedule", {"id": "cancelled", "fireAt": fire_at}), ("ok", None))
        number = self.overlay_labels()[-1][0] if self.overlay_labels() else 0
        try:
            self.assertEqual(self.session.invoke(
                "prepare_overlay", {"payload": reminder("cancelled", "Cancelled"), "fireAt": fire_at}), ("ok", None))
            _, label, _ = self.wait_for_new_overlay(number)
            self.assertEqual(len(web_processes() - panel_process), 1)
        finally:
            self.in_panel()
            self.session.invoke("timer_cancel", {"id": "cancelled"})
        # The next tick lets it go, with its process.
        def gone():
            try:
                return label not in [l for _, l, _ in self.overlay_labels()]
            except ScriptError:
                return False  # a window went while it was listed
        self.assertTrue(wait_until(gone, 30))
        self.assertTrue(wait_until(lambda: web_processes() == panel_process, 30))

    def wait_until_shown_and_focused(self, handle):
        """Waits until the overlay's page shows its content in a window that has the keyboard."""
        def ready():
            self.session.switch(handle)
            return self.session.run("return !!document.querySelector('.overlay-title') && document.hasFocus()")
        self.assertTrue(wait_until(ready, 30), "the overlay is not shown with the keyboard")

    def dismissals(self):
        self.in_panel()
        return [e["payload"]["eventId"] for e in self.session.recorded_events("overlay-action")
                if e["payload"]["action"] == "dismiss"]

    def test_when_an_overlay_closes_the_keys_go_to_the_one_left(self):
        self.in_panel()
        before = len(self.dismissals())
        self.assertEqual(self.session.invoke("show_overlay", {"payload": reminder("keys-a", "Older")}), ("ok", None))
        number, _, older = self.wait_for_new_overlay(0)
        self.wait_until_shown_and_focused(older)
        self.in_panel()
        self.assertEqual(self.session.invoke("show_overlay", {"payload": reminder("keys-b", "Newer")}), ("ok", None))
        _, _, newer = self.wait_for_new_overlay(number)
        self.wait_until_shown_and_focused(newer)
        try:
            press_escape()
            self.assertTrue(wait_until(lambda: newer not in self.session.handles()), "the newer one stays")
            # Without a click first.
            self.wait_until_shown_and_focused(older)
            press_escape()
            self.assertTrue(wait_until(lambda: older not in self.session.handles()), "the older one took no key")
            self.assertTrue(wait_until(lambda: len(self.dismissals()) == before + 2))
            self.assertEqual(self.dismissals()[before:], ["keys-b", "keys-a"])
        finally:
            self.in_panel()
            for event_id in ("keys-a", "keys-b"):
                self.session.invoke("close_overlay", {"eventId": event_id})

    def test_an_overlay_not_yet_on_the_screen_with_its_page_takes_no_keys(self):
        # A reminder whose page has not drawn (its web process held up, as on a busy machine) comes on
        # the screen at the shell's bound, over another reminder that the user is answering: the key
        # meant for that one must reach it, not the one that shows nothing yet.
        self.in_panel()
        before = len(self.dismissals())
        self.assertEqual(self.session.invoke("show_overlay", {"payload": reminder("seen", "Seen")}), ("ok", None))
        number, _, seen = self.wait_for_new_overlay(0)
        self.wait_until_shown_and_focused(seen)

        # The next overlay's window takes the web process started ahead for it, which the test holds.
        self.in_panel()
        running = web_processes()
        now = int(time.time() * 1000)
        # No window is made ahead for it (no panel hands over its payload): a web process is started for it
        # once it is due within ten seconds.
        self.assertEqual(self.session.invoke("timer_schedule", {"id": "held", "fireAt": now + 29_000}), ("ok", None))
        held = None
        try:
            self.assertTrue(wait_until(lambda: len(web_processes() - running) == 1, 45))
            (held,) = web_processes() - running
            # Its blank page has loaded: the process is ready for the window.
            self.assertTrue(wait_until(lambda: "about:blank" in [self.page_address(h) for h in self.session.handles()], 30))
            os.kill(held, signal.SIGSTOP)
            output = len(self.driver.output_text())
            self.in_panel()
            self.session.run("window.__CHIMEWELL__.invoke('show_overlay', {payload: arguments[0]});",
                             reminder("unseen", "Unseen"))
            self.assertTrue(wait_until(lambda: "shown before its page drew its content"
                                       in self.driver.output_text()[output:], 30))

            # On the screen without its content: the user still sees the other one, which keeps the keys.
            self.session.switch(seen)
            self.assertTrue(self.session.run("return document.hasFocus()"), "the unseen overlay took the focus")
            press_escape()
            self.assertTrue(wait_until(lambda: seen not in self.session.handles()), "the key did not reach the seen one")

            # Once its page has drawn, it takes the keys.
            os.kill(held, signal.SIGCONT)
            held = None
            _, _, unseen = self.wait_for_new_overlay(number)
            self.wait_until_shown_and_focused(unseen)
            press_escape()
            self.assertTrue(wait_until(lambda: unseen not in self.session.handles()))
            self.assertTrue(wait_until(lambda: len(self.dismissals()) == before + 2))
            self.assertEqual(self.dismissals()[before:], ["seen", "unseen"])
        finally:
            if held:
                os.kill(held, signal.SIGCONT)
            self.in_panel()
            self.session.invoke("timer_cancel", {"id": "held"})
            for event_id in ("seen", "unseen"):
                self.session.invoke("close_overlay", {"eventId": event_id})

    def test_the_focus_check_counts_from_the_moment_the_page_is_on_the_screen(self):
        # On a busy machine an overlay's page draws well after its window came on the screen at the
        # shell's bound; the window takes the keyboard then. The check that asks the panel for a backup
        # toast counts from that moment: a toast over a reminder that has the keyboard only doubles it.
        self.in_panel()
        running = web_processes()
        now = int(time.time() * 1000)
        self.assertEqual(self.session.invoke("timer_schedule", {"id": "late", "fireAt": now + 29_000}), ("ok", None))
        held = None
        try:
            # The overlay's window takes the web process started ahead for it, which the test holds.
            self.assertTrue(wait_until(lambda: len(web_processes() - running) == 1, 30))
            (held,) = web_processes() - running
            self.assertTrue(wait_until(lambda: "about:blank" in [self.page_address(h) for h in self.session.handles()], 30))
            os.kill(held, signal.SIGSTOP)
            output = len(self.driver.output_text())
            self.in_panel()
            self.session.run("window.__CHIMEWELL__.invoke('show_overlay', {payload: arguments[0]});",
                             reminder("late", "Late"))
            self.assertTrue(wait_until(lambda: "shown before its page drew its content"
                                       in self.driver.output_text()[output:], 30))
            # Not a wait for anything: the page draws well after the window came on the screen, later
            # than a check counted from then. Whatever this takes, the outcome below is the same.
            time.sleep(2)
            os.kill(held, signal.SIGCONT)
            held = None

            def toasts():
                self.in_panel()
                return [e for e in self.session.recorded_events("overlay-not-focused")
                        if e["payload"]["eventId"] == "late"]

            _, label, overlay = self.wait_for_new_overlay(0)
            self.wait_until_shown_and_focused(overlay)
            self.assertEqual(toasts(), [], "a backup toast while the page had not drawn yet")
            # The check ran (it says so when an overlay has the keyboard), and asked for no toast.
            self.assertTrue(wait_until(lambda: f"Overlay has the keyboard focus: {label}"
                                       in self.driver.output_text()[output:], 30), "the focus was never checked")
            self.assertEqual(toasts(), [], "a backup toast for a reminder that has the keyboard")
            self.assertNotIn("Overlay didn't get the foreground", self.driver.output_text()[output:])
        finally:
            if held:
                os.kill(held, signal.SIGCONT)
            self.in_panel()
            self.session.invoke("timer_cancel", {"id": "late"})
            self.session.invoke("close_overlay", {"eventId": "late"})

    def page_address(self, handle):
        try:
            self.session.switch(handle)
            return self.session.run("return location.href")
        except ScriptError:
            return None

    def test_payload_without_event_id_is_refused(self):
        self.in_panel()
        self.assertEqual(self.session.invoke("show_overlay", {"payload": {"eventId": 42}}),
                         ("error", "payload.eventId missing"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
