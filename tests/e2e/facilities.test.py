#!/usr/bin/env python3
"""The shell's facilities end to end in a private session: the tray icon under the session's XEmbed
host (trayer), the single instance with and without a session bus, link opening through the
user's default handler, and toasts to the session's notification server."""

import json
import os
import queue
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from webdriver import Driver  # noqa: E402

HARNESS = os.environ["CHIMEWELL_SHELL_HARNESS"]
# GLib knows no such transport, so nothing connects to any bus; WebKit starts without one too.
NO_BUS = "disabled:"


class Harness:
    """A harness process whose standard output lines can be waited for."""

    def __init__(self, *args, env=None, cwd=None):
        self.lines = queue.Queue()
        self.seen = []
        self.process = subprocess.Popen([HARNESS, *args], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        text=True, env=env, cwd=cwd)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        try:
            for line in self.process.stdout:
                self.lines.put(line.rstrip("\n"))
        except ValueError:
            pass  # closed by stop()

    def wait_for(self, prefix, timeout=20):
        for line in self.seen:
            if line.startswith(prefix):
                self.seen.remove(line)
                return line
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                line = self.lines.get(timeout=max(0.01, deadline - time.monotonic()))
            except queue.Empty:
                break
            if line.startswith(prefix):
                return line
            self.seen.append(line)
        raise AssertionError(f"no line starting with {prefix!r}; saw {self.seen[-10:]}")

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True, timeout=10)


class TrayTest(unittest.TestCase):
    def test_clicks_menu_and_image_under_the_xembed_host(self):
        harness = Harness("--tray")
        try:
            x, y, width, height = map(int, harness.wait_for("harness: tray rect").split()[3:])
            self.assertGreater(width, 0)
            self.assertGreater(height, 0)
            point = (x + width // 2, y + height // 2)
            xdotool("mousemove", str(point[0]), str(point[1]), "click", "1")
            # The host may still move or shrink the icon after embedding it, so the click carries the
            # icon's rectangle as it is now: around the point that was clicked.
            for state in ("down", "up"):
                cx, cy, cw, ch = map(int, harness.wait_for(f"harness: tray click left {state}").split()[5:])
                self.assertTrue(cw > 0 and ch > 0)
                self.assertTrue(cx <= point[0] < cx + cw and cy <= point[1] < cy + ch, (point, cx, cy, cw, ch))
            harness.wait_for("harness: tray image replaced")
            # The menu takes the keyboard only once it is mapped, which under load can come after the
            # keys; then the menu is closed and opened again, a few times at most.
            for attempt in range(5):
                xdotool("click", "3")
                harness.wait_for("harness: tray click right down")
                time.sleep(0.5 + attempt)
                xdotool("key", "Down", "Return")
                try:
                    harness.wait_for("harness: tray menu open", timeout=3)
                    break
                except AssertionError:
                    if attempt == 4:
                        raise
                    xdotool("key", "Escape")
        finally:
            harness.stop()


def gdbus(*args):
    return subprocess.run(["gdbus", "call", "--session", *args], capture_output=True, text=True, timeout=10,
                          check=True).stdout


class StatusNotifierTrayTest(unittest.TestCase):
    def test_clicks_menu_and_image_through_the_status_notifier_protocol(self):
        watcher = subprocess.Popen([str(Path(__file__).resolve().parents[2] / "tools" / "fake_sni_watcher.py")],
                                   stdout=subprocess.PIPE, text=True)
        harness = None
        try:
            self.assertEqual(watcher.stdout.readline().strip(), "watching")
            harness = Harness("--tray")
            service = watcher.stdout.readline().split()[1]
            item = ["--dest", service, "--object-path", "/StatusNotifierItem"]
            menu = ["--dest", service, "--object-path", "/MenuBar"]
            before = gdbus(*item, "--method", "org.freedesktop.DBus.Properties.Get",
                           "org.kde.StatusNotifierItem", "IconPixmap")
            self.assertIn("32, 32, [byte 0xff, 0xf0, 0x78, 0x28", before)
            layout = gdbus(*menu, "--method", "com.canonical.dbusmenu.GetLayout", "0", "--", "-1", "[]")
            self.assertIn("'Open'", layout)
            self.assertIn("'Quit Chimewell'", layout)
            self.assertIn("'separator'", layout)

            gdbus(*item, "--method", "org.kde.StatusNotifierItem.Activate", "1800", "12")
            self.assertEqual(harness.wait_for("harness: tray click left up").split()[5:], ["1800", "12", "0", "0"])
            harness.wait_for("harness: tray image replaced")
            deadline = time.monotonic() + 10
            after = before
            while time.monotonic() < deadline and after == before:
                after = gdbus(*item, "--method", "org.freedesktop.DBus.Properties.Get",
                              "org.kde.StatusNotifierItem", "IconPixmap")
            self.assertIn("32, 32, [byte 0xff, 0x28, 0x5a, 0xf0", after)

            gdbus(*menu, "--method", "com.canonical.dbusmenu.Event", "3", "clicked", "<int32 0>", "0")
            harness.wait_for("harness: tray menu quit")
        finally:
            if harness:
                harness.stop()
            watcher.terminate()
            watcher.wait(timeout=10)
            watcher.stdout.close()


def handover_socket():
    """The socket the first instance listens on without a session bus: the one beside its lock."""
    runtime = Path(os.environ["XDG_RUNTIME_DIR"])
    (lock,) = [path for path in runtime.glob("*.lock") if path.with_suffix(".sock").exists()]
    return str(lock.with_suffix(".sock"))


class SingleInstanceTest(unittest.TestCase):
    def hand_over(self, env, before_second=lambda: None):
        first = Harness("--single-instance", env=env)
        try:
            first.wait_for("harness: setup")
            before_second()
            with tempfile.TemporaryDirectory() as cwd:
                # Arguments are bytes: one that is not UTF-8 arrives with U+FFFD in its place.
                second = Harness("--single-instance", "--from-second", "value with spaces",
                                 os.fsdecode(b"--bytes-\xff\xfe"), env=env, cwd=cwd)
                try:
                    self.assertEqual(second.process.wait(timeout=30), 0)
                finally:
                    second.stop()
                self.assertNotIn("harness: setup", list(second.lines.queue))
                handed = json.loads(first.wait_for("harness: second instance").split(" ", 3)[3])
                self.assertEqual(handed["args"][1:], ["--single-instance", "--from-second", "value with spaces",
                                                      "--bytes-\ufffd\ufffd"])
                self.assertEqual(os.path.realpath(handed["cwd"]), os.path.realpath(cwd))
            self.assertIsNone(first.process.poll())
        finally:
            first.stop()

    def test_second_start_hands_over_through_the_session_bus(self):
        self.hand_over(None)

    def test_second_start_hands_over_without_a_session_bus(self):
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=NO_BUS)
        self.hand_over(env)

    def test_idle_and_oversized_peers_do_not_stop_a_hand_over_without_a_session_bus(self):
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=NO_BUS)
        peers = []

        def crowd_the_socket():
            path = handover_socket()
            # A line past the bound, never ended: refused as it is read, without an answer.
            oversized = socket.socket(socket.AF_UNIX)
            oversized.settimeout(30)
            oversized.connect(path)
            try:
                oversized.sendall(b'{"args": ["' + b"x" * (300 * 1024))
            except OSError:
                pass  # closed while sending: refused already
            peers.append(oversized)
            # More idle peers than the service serves at once: each is dropped at its own time limit.
            for _ in range(6):
                idle = socket.socket(socket.AF_UNIX)
                idle.settimeout(30)
                idle.connect(path)
                peers.append(idle)

        try:
            self.hand_over(env, crowd_the_socket)
            for peer in peers:
                try:
                    self.assertEqual(peer.recv(16), b"")
                except ConnectionResetError:
                    pass
        finally:
            for peer in peers:
                peer.close()


def start_empty_bus(folder):
    """A session bus on which nothing runs and nothing can be started."""
    config = Path(folder) / "bus.conf"
    config.write_text(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:path={folder}/bus</listen>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>""")
    process = subprocess.Popen(["dbus-daemon", f"--config-file={config}", "--nofork", "--nopidfile"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        if (Path(folder) / "bus").exists():
            break
        time.sleep(0.05)
    return process, f"unix:path={folder}/bus"


class PageFacilitiesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # A fake default browser for https and mailto, as the user's desktop would register one.
        home = Path(os.environ["HOME"])
        cls.record = home / "opened.txt"
        script = home / "record-url.sh"
        script.write_text(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{cls.record}"\n')
        script.chmod(0o755)
        apps = Path(os.environ.get("XDG_DATA_HOME", home / ".local/share")) / "applications"
        apps.mkdir(parents=True, exist_ok=True)
        (apps / "fake-browser.desktop").write_text(
            f"[Desktop Entry]\nType=Application\nName=Fake Browser\nExec={script} %u\n"
            "MimeType=x-scheme-handler/https;x-scheme-handler/mailto;\nNoDisplay=true\n")
        config = Path(os.environ.get("XDG_CONFIG_HOME", home / ".config"))
        config.mkdir(parents=True, exist_ok=True)
        (config / "mimeapps.list").write_text(
            "[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\n"
            "x-scheme-handler/mailto=fake-browser.desktop\n")
        cls.driver = Driver()
        cls.session = cls.driver.session(HARNESS, ["--automation", "--window", "panel=probe.html",
                                                   "--window", "overlay-1=probe.html"])
        cls.panel = cls.session.window_by_label("panel")
        cls.overlay = cls.session.window_by_label("overlay-1")

    @classmethod
    def tearDownClass(cls):
        cls.session.close()
        cls.driver.stop()

    def opened(self, count, timeout=15):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.record.exists() and len(self.record.read_text().splitlines()) >= count:
                break
            time.sleep(0.05)
        return self.record.read_text().splitlines() if self.record.exists() else []

    def test_open_url_reaches_the_default_handler_intact_and_refuses_other_schemes(self):
        url = "https://meet.example.com/abc-defg-hij?authuser=0&pli=1#start"
        self.session.switch(self.overlay)
        self.assertEqual(self.session.invoke("plugin:opener|open_url", {"url": url}), ("ok", None))
        self.assertEqual(self.opened(1), [url])
        for refused in ["file:///etc/passwd", "chimewell://x", "javascript:alert(1)"]:
            with self.subTest(url=refused):
                self.assertEqual(self.session.invoke("plugin:opener|open_url", {"url": refused}),
                                 ("error", f"Not allowed to open url {refused}"))
        self.session.switch(self.panel)
        self.assertEqual(self.session.invoke("plugin:opener|open_url", {"url": "mailto:team@example.com"}),
                         ("ok", None))
        time.sleep(0.5)
        self.assertEqual(self.opened(2), [url, "mailto:team@example.com"])

    def test_toast_reaches_the_notification_server(self):
        monitor = subprocess.Popen(
            ["dbus-monitor", "--session", "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            time.sleep(0.5)
            self.session.switch(self.panel)
            self.assertEqual(self.session.invoke("plugin:notification|is_permission_granted"), ("ok", True))
            self.assertEqual(self.session.invoke("plugin:notification|request_permission"), ("ok", "granted"))
            self.assertEqual(self.session.invoke("plugin:notification|notify",
                                                 {"options": {"title": "Standup soon", "body": "Starts in 5 min"}}),
                             ("ok", None))
            time.sleep(1)
        finally:
            monitor.terminate()
            out = monitor.communicate(timeout=10)[0]
        self.assertIn('string "Standup soon"', out)
        self.assertIn('string "Starts in 5 min"', out)

    def test_overlay_may_not_send_toasts(self):
        self.session.switch(self.overlay)
        self.assertEqual(self.session.invoke("plugin:notification|is_permission_granted"),
                         ("error", "Command plugin:notification|is_permission_granted not allowed by ACL"))


class NoNotificationServerTest(unittest.TestCase):
    def test_without_a_server_there_is_no_permission_and_nothing_is_shown(self):
        with tempfile.TemporaryDirectory() as folder:
            bus, address = start_empty_bus(folder)
            driver = Driver(env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address))
            try:
                session = driver.session(HARNESS, ["--automation", "--window", "panel=probe.html"])
                session.window_by_label("panel")
                self.assertEqual(session.invoke("plugin:notification|is_permission_granted"), ("ok", False))
                self.assertEqual(session.invoke("plugin:notification|request_permission"), ("ok", "denied"))
                self.assertEqual(session.invoke("plugin:notification|notify", {"options": {"title": "x", "body": "y"}}),
                                 ("error", "no notification server is running"))
                session.close()
            finally:
                driver.stop()
                bus.terminate()
                bus.wait(timeout=10)


if __name__ == "__main__":
    unittest.main(verbosity=2)
