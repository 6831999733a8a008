#!/usr/bin/env python3
"""Self-update of the real program in a private session (tools/test-session), driven by
WebKitWebDriver. A copy of the test build (version 0.1.1) runs from a temporary folder; a release
host on 127.0.0.1 offers version 0.2.0: the next-release build of the same program, signed at test
time with the build folder's update key. The tray's "Check for Updates…" finds it and the panel
announces it once, across a restart too; a package whose signature does not verify and a package
answered with 404 leave the program as it was and show the failure text; the good package replaces
the program file and the program starts again as 0.2.0."""

import base64
import hashlib
import json
import os
import queue
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from webdriver import Driver, ScriptError, wait_until  # noqa: E402

PROGRAM = os.environ["CHIMEWELL_BIN"]
NEXT_RELEASE = os.environ.get("CHIMEWELL_NEXT_RELEASE_BIN", "")
SECRET_KEY = os.environ.get("CHIMEWELL_UPDATE_SECRET_KEY", "")
TOOLS = Path(__file__).resolve().parents[2] / "tools"
# The manifest address built into test builds (CHIMEWELL_TEST_UPDATE_ENDPOINT).
PORT = 47811
MANIFEST_PATH = "/linux/latest.json"
PACKAGE_PATH = "/packages/chimewell-0.2.0"
NOTICE_TITLE = "Chimewell 0.2.0 is available"

BANNER = "const s = document.querySelector('.update-banner [role=\"status\"]'); return s ? s.textContent : null;"
CLICK_INSTALL = """
const b = [...document.querySelectorAll('.update-banner button')].find((e) => e.textContent.trim() === 'Install');
if (!b) return false;
b.click();
return true;
"""


class ReleaseHost:
    """Answers GET requests from a table of paths and records each request's path and User-Agent."""

    def __init__(self):
        self.routes = {}
        self.requests = []
        host = self

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                host.requests.append((self.path, self.headers.get("User-Agent", "")))
                status, body = host.routes.get(self.path, (404, b"not found"))
                self.send_response(status)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True)
        self.thread.start()

    def publish(self, package_bytes, signature_text, version="0.2.0"):
        manifest = {"version": version, "notes": "Snooze from the tray", "pub_date": "2026-12-10T09:00:00Z",
                    "platforms": {"linux-x86_64": {
                        "url": f"http://127.0.0.1:{PORT}{PACKAGE_PATH}",
                        "signature": base64.b64encode(signature_text.encode()).decode()}}}
        self.routes[MANIFEST_PATH] = (200, json.dumps(manifest).encode())
        if package_bytes is None:
            self.routes.pop(PACKAGE_PATH, None)
        else:
            self.routes[PACKAGE_PATH] = (200, package_bytes)

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def digest(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


def processes_of(program):
    """Pids whose executable is `program`, or the file that stood there before it was replaced."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            exe = os.readlink(entry / "exe")
        except OSError:
            continue
        if exe in (program, program + " (deleted)"):
            found.append(int(entry.name))
    return found


def exe_of(pid):
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return None


def zombie_children(pid):
    children = Path(f"/proc/{pid}/task/{pid}/children").read_text().split()
    zombies = []
    for child in children:
        try:
            stat = Path(f"/proc/{child}/stat").read_text()
        except OSError:
            continue
        if stat[stat.rindex(")") + 2] == "Z":
            zombies.append(int(child))
    return zombies


def environment_of(pid):
    raw = Path(f"/proc/{pid}/environ").read_bytes().split(b"\0")
    return dict(item.decode(errors="replace").split("=", 1) for item in raw if b"=" in item)


@unittest.skipUnless(NEXT_RELEASE and SECRET_KEY, "a test build (CHIMEWELL_TEST_BUILD=ON) is needed")
class UpdateTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Inside the private session's home, which goes with the session.
        cls.folder = Path(tempfile.mkdtemp(prefix="chimewell-update-", dir=os.environ.get("HOME")))
        cls.program = str(cls.folder / "chimewell")
        shutil.copy2(PROGRAM, cls.program)
        cls.original = digest(cls.program)

        # The release: the next-release build, signed with the build folder's key.
        release = cls.folder / "release" / "chimewell-0.2.0"
        release.parent.mkdir()
        shutil.copy2(NEXT_RELEASE, release)
        subprocess.run(["minisign", "-S", "-s", SECRET_KEY, "-m", str(release), "-x", f"{release}.minisig",
                        "-t", "chimewell 0.2.0 linux-x86_64"], check=True, stdin=subprocess.DEVNULL, capture_output=True)
        cls.package = release.read_bytes()
        cls.signature = Path(f"{release}.minisig").read_text()

        cls.host = ReleaseHost()
        # Every notice the program sends, for the whole run.
        cls.notices = cls.folder / "notices.txt"
        with open(cls.notices, "w") as notices:
            cls.monitor = subprocess.Popen(
                ["dbus-monitor", "--session",
                 "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"],
                stdout=notices, stderr=subprocess.DEVNULL)
        # The tray's menu through the status-notifier protocol, so the test can pick its items.
        cls.watcher = subprocess.Popen([str(TOOLS / "fake_sni_watcher.py")], stdout=subprocess.PIPE, text=True)
        cls.watcher_lines = queue.Queue()
        threading.Thread(target=lambda: [cls.watcher_lines.put(line) for line in cls.watcher.stdout],
                         daemon=True).start()
        assert cls.watcher_lines.get(timeout=30).strip() == "watching"
        cls.output = open(cls.folder / "program.log", "w+")
        cls.driver = Driver(output=cls.output)
        cls.drivers = [cls.driver]
        cls.start()

    @classmethod
    def start(cls):
        cls.session = cls.driver.session(cls.program, ["--automation"])
        cls.panel = cls.session.window_by_label("panel")
        cls.session.switch(cls.panel)
        cls.tray_service = cls.watcher_lines.get(timeout=30).split()[1]

    @classmethod
    def tearDownClass(cls):
        for driver in reversed(cls.drivers):
            driver.stop()
        for pid in processes_of(cls.program):
            try:
                os.kill(pid, 15)
            except ProcessLookupError:
                pass
        cls.watcher.terminate()
        cls.watcher.wait(timeout=10)
        cls.monitor.terminate()
        cls.monitor.wait(timeout=10)
        cls.host.stop()
        cls.output.close()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def page(self, script, *args):
        self.session.switch(self.panel)
        return self.session.run(script, *args)

    def until(self, script, *args, limit=30.0):
        result = [None]

        def attempt():
            try:
                result[0] = self.page(script, *args)
            except ScriptError:
                result[0] = None
            return bool(result[0])

        self.assertTrue(wait_until(attempt, limit), f"page never answered: {script.strip()[:80]}")
        return result[0]

    def banner_reads(self, text, limit=30.0):
        self.assertTrue(wait_until(lambda: self.banner() == text, limit), f"banner: {self.banner()!r}, wanted {text!r}")

    def banner(self):
        try:
            return self.page(BANNER)
        except ScriptError:
            return None

    def check_from_tray(self):
        """Picks "Check for Updates…" in the tray's menu, as the user does, and waits until the
        program has asked for the manifest."""
        asked = self.manifest_requests()
        menu = ["gdbus", "call", "--session", "--dest", self.tray_service, "--object-path", "/MenuBar"]
        layout = subprocess.run(menu + ["--method", "com.canonical.dbusmenu.GetLayout", "0", "--", "-1", "[]"],
                                capture_output=True, text=True, timeout=10, check=True).stdout
        found = re.search(r"\((\d+), \{[^}]*'label': <'Check for Updates…'>", layout)
        self.assertIsNotNone(found, layout)
        subprocess.run(menu + ["--method", "com.canonical.dbusmenu.Event", found.group(1), "clicked", "<int32 0>", "0"],
                       capture_output=True, timeout=10, check=True)
        self.assertTrue(wait_until(lambda: self.manifest_requests() > asked, 20), "no manifest request")

    def manifest_requests(self):
        return sum(1 for path, _ in self.host.requests if path == MANIFEST_PATH)

    def notice_count(self):
        return self.notices.read_text(errors="replace").count(f'string "{NOTICE_TITLE}"')

    def log(self):
        self.output.flush()
        return Path(self.output.name).read_text(errors="replace")

    def test_1_the_release_is_announced_once_across_a_restart(self):
        self.host.publish(self.package, self.signature)
        self.check_from_tray()
        self.banner_reads("Chimewell 0.2.0 is available.")
        self.assertEqual(self.page("return localStorage.getItem('updateNotifiedVersion')"), '"0.2.0"')
        self.assertTrue(wait_until(lambda: self.notice_count() == 1, 10), self.notice_count())
        self.assertTrue(wait_until(lambda: "⬆️ Update available: 0.2.0" in self.log(), 10), self.log())

        # The same program started again finds the same release: the banner, but no second notice.
        type(self).session.close()
        self.assertTrue(wait_until(lambda: not processes_of(self.program), 20), "the program did not end")
        type(self).start()
        self.check_from_tray()
        self.banner_reads("Chimewell 0.2.0 is available.")
        time.sleep(1)
        self.assertEqual(self.notice_count(), 1)

    def test_2_a_package_that_fails_its_signature_is_not_installed(self):
        tampered = bytearray(self.package)
        tampered[len(tampered) // 2] ^= 0x01
        self.host.publish(bytes(tampered), self.signature)
        self.check_from_tray()
        self.banner_reads("Chimewell 0.2.0 is available.")
        self.until(CLICK_INSTALL)
        self.banner_reads(
            "Couldn't install the update. Try again later or download it from the Chimewell web site.")
        self.assertEqual(digest(self.program), self.original)
        self.assertEqual(sorted(p.name for p in self.folder.iterdir()),
                         sorted(["chimewell", "release", "notices.txt", "program.log"]))

    def test_3_a_missing_package_fails_and_the_program_keeps_running(self):
        self.host.publish(None, self.signature)
        pids = processes_of(self.program)
        self.check_from_tray()
        self.banner_reads("Chimewell 0.2.0 is available.")
        self.until(CLICK_INSTALL)
        self.banner_reads(
            "Couldn't install the update. Try again later or download it from the Chimewell web site.")
        self.assertEqual(self.session.invoke("update_install"), ("error", "Download request failed with status: 404"))
        self.assertEqual(digest(self.program), self.original)
        self.assertEqual(processes_of(self.program), pids)
        self.assertEqual(self.notice_count(), 1)

    def test_4_the_program_starts_again_as_the_new_version(self):
        self.host.publish(self.package, self.signature)
        [old] = processes_of(self.program)
        inspector = environment_of(old)["WEBKIT_INSPECTOR_SERVER"]
        self.check_from_tray()
        self.banner_reads("Chimewell 0.2.0 is available.")
        self.until(CLICK_INSTALL)

        # The file is the release now, and the one program running runs it: the link to its
        # executable names the program's path again, not the replaced file.
        def running_release():
            pids = processes_of(self.program)
            live = [pid for pid in pids if exe_of(pid) == self.program]
            return live[0] if live and len(pids) == 1 else None

        self.assertTrue(wait_until(lambda: digest(self.program) == digest(NEXT_RELEASE), 60), "not installed")
        self.assertTrue(wait_until(running_release, 30), "the program did not start again from its path")
        pid = running_release()
        self.assertEqual(os.stat(f"/proc/{pid}/exe").st_ino, os.stat(self.program).st_ino)
        self.assertIn("⬇️ Installing update 0.2.0", self.log())
        # It keeps the environment it was started with, so it opens the same inspector port.
        inspector = environment_of(pid).get("WEBKIT_INSPECTOR_SERVER", inspector)

        # Drive the restarted program: as 0.2.0 it finds no newer release and says so with its own
        # version in the request.
        attached = Driver(target=inspector)
        self.drivers.append(attached)
        session = attached.attach()
        session.window_by_label("panel")
        before = len(self.host.requests)
        self.assertEqual(session.invoke("update_check"), ("ok", {"status": "upToDate"}))
        self.assertIn((MANIFEST_PATH, "Chimewell/0.2.0"), self.host.requests[before:])
        self.assertEqual(session.run("return localStorage.getItem('updateNotifiedVersion')"), '"0.2.0"')
        self.assertEqual(self.notice_count(), 1)

        # The web engine's helpers of the replaced image are gone, not left as zombies.
        self.assertTrue(wait_until(lambda: zombie_children(pid) == [], 10), zombie_children(pid))


if __name__ == "__main__":
    unittest.main(verbosity=2)
