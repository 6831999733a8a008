#!/usr/bin/env python3
"""Sign-in end to end in the real program inside a private session (tools/test-session): a Google
and a Microsoft account are connected through the fake provider (tools/fake-provider) from the panel's
own buttons. The page opens the authorisation address through the shell's opener, which reaches the
session's default browser: a headless Chromium that follows the fake's redirect to the program's
loopback listener. The code is exchanged by the core over HTTPS, the refresh token lands in the
session's gnome-keyring, the calendars and their events appear in the panel, reminders are planned
and one fires as an overlay; then the Google account is removed and its secret and settings are gone,
and the Microsoft one, with the keyring locked, is forgotten with its token left in the keyring."""

import base64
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
from datetime import datetime, timedelta, timezone
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from webdriver import OVERLAY_REVEALED, Driver, ScriptError, wait_until  # noqa: E402

PROGRAM = os.environ["CHIMEWELL_BIN"]
STANDIN = os.environ["CHIMEWELL_PROMPTER_STANDIN"]
SOURCE = Path(os.environ.get("CHIMEWELL_SOURCE_DIR", Path(__file__).resolve().parents[2]))
PAGE_SETTINGS = SOURCE / "pages" / ".env.fake-provider"

GOOGLE_EMAIL = "ada@example.com"
MICROSOFT_ID = "00000000-0000-0000-aaaa-123456789abc"
MICROSOFT_LABEL = "grace@contoso.example"
LOCKED = "the keyring is locked: Unlock failed (2)"
ACCOUNT_ERROR = (
    "const row = [...document.querySelectorAll('[data-row=account]')].find((r) => r.textContent.includes(arguments[0]));"
    "const error = row && row.querySelector('[data-testid=account-error]');"
    "return error ? error.textContent : null;")
PROXY_VARIABLES = ("ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy")

CLICK_BUTTON = (
    "const [wanted, scope] = arguments;"
    "const root = scope ? document.querySelector(scope) : document;"
    "const button = root && [...root.querySelectorAll('button')].find("
    "  (b) => !b.disabled && (b.getAttribute('aria-label') === wanted || b.textContent.trim() === wanted));"
    "if (!button) return false; button.click(); return true;")

# An overlay's Dismiss button, as `dismiss` (undefined when there is none).
FIND_DISMISS = (
    "const dismiss = [...document.querySelectorAll('.overlay-button')].find("
    "  (e) => e.querySelector('span')?.textContent === 'Dismiss');")

# Clicks a button inside the settings row (or picker row) whose text holds the given words.
CLICK_IN_ROW = (
    "const [rowSelector, words, label] = arguments;"
    "const row = [...document.querySelectorAll(rowSelector)].find((r) => r.textContent.includes(words));"
    "if (!row) return false;"
    "const button = row.matches('button') ? row"
    "  : [...row.querySelectorAll('button')].find((b) => b.textContent.trim() === label);"
    "if (!button) return false; button.click(); return true;")

# Shows a tab of the panel. The page goes back to its events tab whenever the panel is shown, which
# at start-up may come after a test's first click; so a step selects its tab again when it looks.
SELECT_TAB = (
    "const tab = document.querySelector(`.tab-pill button[aria-label='${arguments[0]}']`);"
    "if (!tab) return false;"
    "if (tab.getAttribute('aria-pressed') !== 'true') tab.click();"
    "return tab.getAttribute('aria-pressed') === 'true';")

ACCOUNT_OFFER = (
    "const row = [...document.querySelectorAll('[data-row=account]')].find((r) => r.textContent.includes(arguments[0]));"
    "const offer = row && row.querySelector('[data-testid=account-forget] span');"
    "return offer ? offer.textContent : null;")

ACCOUNT_LISTED = (
    "return [...document.querySelectorAll('[data-row=account]')].some((r) => r.textContent.includes(arguments[0]))")

LISTED_TITLES = (
    "return [...document.querySelectorAll('.next-up .title3, .event-row .line-clamp-1')]"
    "  .map((e) => e.textContent.trim());")


def iso(moment):
    return moment.isoformat(timespec="milliseconds").replace("+00:00", "Z")


def page_settings():
    """The test pages' build settings: the client ids and the fake's plain-HTTP origin."""
    values = {}
    for line in PAGE_SETTINGS.read_text().splitlines():
        if "=" in line and not line.lstrip().startswith("#"):
            name, value = line.split("=", 1)
            values[name.strip()] = value.strip()
    return values


def scenario(now):
    """One Google user and one Microsoft user, each with two calendars. The events lie a few minutes
    ahead; the first of each user starts soon enough for its reminder to fire during the run. Each
    user has declined one meeting, which is neither listed nor reminded."""
    settings = page_settings()
    at = lambda seconds: now + timedelta(seconds=seconds)  # noqa: E731
    graph = lambda seconds: iso(at(seconds)).replace("Z", "0000")  # noqa: E731
    return {
        "google": {
            "clientId": settings["CHIMEWELL_GOOGLE_CLIENT_ID"],
            "clientSecret": settings["CHIMEWELL_GOOGLE_CLIENT_SECRET"],
            "email": GOOGLE_EMAIL,
            "calendars": [
                {"id": GOOGLE_EMAIL, "summary": "Ada", "backgroundColor": "#1a73e8", "primary": True},
                {"id": "team#holiday@group.v.calendar.google.com", "summary": "Team", "backgroundColor": "33b679"},
            ],
            "events": {
                GOOGLE_EMAIL: [
                    {"id": "g0", "summary": "Release call", "start": {"dateTime": iso(at(40))},
                     "end": {"dateTime": iso(at(1800))}, "hangoutLink": "https://meet.google.com/abc-defg-hij"},
                    {"id": "g1", "summary": "Design review", "start": {"dateTime": iso(at(360))},
                     "end": {"dateTime": iso(at(1800))},
                     "attendees": [
                         {"email": GOOGLE_EMAIL, "self": True, "organizer": True, "responseStatus": "declined"},
                         {"email": "bob@example.com", "responseStatus": "declined"}]},
                    {"id": "g3", "summary": "Vendor pitch", "start": {"dateTime": iso(at(300))},
                     "end": {"dateTime": iso(at(1800))}, "hangoutLink": "https://meet.google.com/vnd-pitc-hxy",
                     "attendees": [{"email": "sales@vendor.example", "organizer": True, "responseStatus": "accepted"},
                                   {"email": GOOGLE_EMAIL, "self": True, "responseStatus": "declined"}]},
                    {"id": "g2", "status": "cancelled", "summary": "Dropped", "start": {"dateTime": iso(at(400))},
                     "end": {"dateTime": iso(at(500))}},
                ],
                "team#holiday@group.v.calendar.google.com": [
                    {"id": "t1", "summary": "Team offsite", "start": {"dateTime": iso(at(420))},
                     "end": {"dateTime": iso(at(1800))}},
                ],
            },
        },
        "microsoft": {
            "clientId": settings["CHIMEWELL_MICROSOFT_CLIENT_ID"],
            "me": {"id": MICROSOFT_ID, "mail": MICROSOFT_LABEL, "displayName": "Grace"},
            "calendars": [
                {"id": "AAMkCal=", "name": "Calendar", "hexColor": "#E3008C", "isDefaultCalendar": True},
                {"id": "AAMkOther=", "name": "Birthdays", "color": "lightTeal"},
            ],
            "events": {
                "AAMkCal=": [
                    {"id": "m1", "subject": "Standup", "start": {"dateTime": graph(42), "timeZone": "UTC"},
                     "end": {"dateTime": graph(1800), "timeZone": "UTC"}, "isAllDay": False,
                     "isCancelled": False, "type": "singleInstance", "responseStatus": {"response": "organizer"},
                     "onlineMeeting": {"joinUrl": "https://teams.microsoft.com/l/meetup-join/abc"}},
                    {"id": "m3", "subject": "Budget review", "start": {"dateTime": graph(300), "timeZone": "UTC"},
                     "end": {"dateTime": graph(1800), "timeZone": "UTC"}, "isAllDay": False,
                     "isCancelled": False, "type": "singleInstance", "responseStatus": {"response": "declined"},
                     "onlineMeeting": {"joinUrl": "https://teams.microsoft.com/l/meetup-join/def"}},
                ],
                "AAMkOther=": [
                    {"id": "m2", "subject": "Birthday", "start": {"dateTime": graph(540), "timeZone": "UTC"},
                     "end": {"dateTime": graph(1800), "timeZone": "UTC"}, "isAllDay": False,
                     "isCancelled": False, "type": "singleInstance"},
                ],
            },
        },
    }


class Lines:
    """The lines a process writes, kept in order and waited for by a pattern."""

    def __init__(self, stream):
        self.all = []
        self.queue = queue.Queue()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        try:
            for line in iter(stream.readline, b""):
                text = line.decode("utf-8", "replace").rstrip("\r\n")
                self.all.append(text)
                self.queue.put(text)
        except (OSError, ValueError):
            pass  # closed at the end of the run

    def wait_for(self, pattern, timeout=30):
        deadline = time.monotonic() + timeout
        for line in list(self.all):
            if re.search(pattern, line):
                return line
        while time.monotonic() < deadline:
            try:
                line = self.queue.get(timeout=max(0.01, deadline - time.monotonic()))
            except queue.Empty:
                break
            if re.search(pattern, line):
                return line
        raise AssertionError(f"no line matching {pattern!r}; last lines: {self.all[-15:]}")


def secret(key):
    """The session keyring's item of a secret-store key, or None."""
    found = subprocess.run(["secret-tool", "lookup", "application", "Chimewell", "target", f"Chimewell:{key}"],
                           capture_output=True, timeout=20)
    return found.stdout.decode() if found.returncode == 0 else None


class SignInTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = Path(tempfile.mkdtemp(prefix="chimewell-sign-in."))
        cls.processes = []
        cls.session = None
        cls.driver = None
        try:
            cls.start_fake_provider()
            cls.install_default_browser()
            cls.start_program()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def start_fake_provider(cls):
        cert, key = cls.work / "cert.pem", cls.work / "key.pem"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", str(key), "-out", str(cert)], check=True, capture_output=True, timeout=30)
        cls.ca_file = cert
        cls.start = datetime.now(timezone.utc)
        (cls.work / "scenario.json").write_text(json.dumps(scenario(cls.start)))
        http_port = re.search(r"//127\.0\.0\.1:(\d+)/", page_settings()["CHIMEWELL_GOOGLE_CALENDAR_API"]).group(1)
        fake = subprocess.Popen(
            ["node", str(SOURCE / "tools" / "fake-provider" / "server.mjs"), "--cert", str(cert), "--key", str(key),
             "--port", "0", "--http-port", http_port, "--scenario", str(cls.work / "scenario.json"),
             "--log-requests", "--until-stdin-closes"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        cls.processes.append(fake)
        cls.fake = fake
        cls.fake_requests = lines = Lines(fake.stdout)
        try:
            cls.https_origin = lines.wait_for(r"^https://127\.0\.0\.1:\d+$", timeout=20)
            lines.wait_for(rf"^http://127\.0\.0\.1:{http_port}$", timeout=5)
        except AssertionError:
            fake.kill()
            raise AssertionError("the fake provider did not start: " + fake.stderr.read().decode(errors="replace"))

    @classmethod
    def install_default_browser(cls):
        """A headless Chromium as the session's default browser for http and https addresses: it
        loads the address, follows the redirects and ends by itself."""
        home = Path(os.environ["HOME"])
        cls.opened = home / "opened.txt"
        cls.browser_log = home / "browser.log"
        script = home / "headless-browser.sh"
        chromium = ("chromium --headless --no-sandbox --disable-gpu --disable-background-networking "
                    "--disable-component-update --disable-sync --no-first-run --no-proxy-server")
        script.write_text(
            "#!/bin/sh\n"
            f'printf "%s\\n" "$1" >> "{cls.opened}"\n'
            'profile=$(mktemp -d)\n'
            f'timeout 40 {chromium} --user-data-dir="$profile" --enable-logging=stderr --dump-dom "$1" >/dev/null 2>>"{cls.browser_log}"; echo "exit $?" >>"{cls.browser_log}"\n'
            'rm -rf "$profile"\n')
        script.chmod(0o755)
        apps = Path(os.environ.get("XDG_DATA_HOME", home / ".local/share")) / "applications"
        apps.mkdir(parents=True, exist_ok=True)
        (apps / "headless-browser.desktop").write_text(
            f"[Desktop Entry]\nType=Application\nName=Headless Browser\nExec={script} %u\n"
            "MimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n")
        config = Path(os.environ.get("XDG_CONFIG_HOME", home / ".config"))
        config.mkdir(parents=True, exist_ok=True)
        (config / "mimeapps.list").write_text(
            "[Default Applications]\nx-scheme-handler/http=headless-browser.desktop\n"
            "x-scheme-handler/https=headless-browser.desktop\n")

    @classmethod
    def start_program(cls):
        env = {name: value for name, value in os.environ.items() if name not in PROXY_VARIABLES}
        env.update({
            "CHIMEWELL_TEST_CA_FILE": str(cls.ca_file),
            "CHIMEWELL_TEST_GOOGLE_OAUTH_ORIGIN": cls.https_origin,
            "CHIMEWELL_TEST_MICROSOFT_TOKEN_ENDPOINT": cls.https_origin + "/common/oauth2/v2.0/token",
        })
        # The program's own lines on its standard output: the timers' lines among them.
        cls.driver = Driver(env=env, output=subprocess.PIPE)
        cls.output = Lines(cls.driver.process.stdout)
        cls.session = cls.driver.session(PROGRAM, ["--automation"])
        cls.panel = cls.session.window_by_label("panel")

    @classmethod
    def tearDownClass(cls):
        if cls.session:
            cls.session.close()
        if cls.driver:
            cls.driver.stop()
        for process in cls.processes:
            try:
                process.stdin.close()
                process.wait(timeout=10)
            except (subprocess.TimeoutExpired, OSError):
                process.kill()
                process.wait()
        shutil.rmtree(cls.work, ignore_errors=True)

    # ---- Steps ---------------------------------------------------------------------------------------

    def click(self, label, scope=None):
        self.assertTrue(wait_until(lambda: self.session.run(CLICK_BUTTON, label, scope)), f"no button {label!r}")

    def click_in_row(self, row, words, label=None):
        self.assertTrue(wait_until(lambda: self.session.run(CLICK_IN_ROW, row, words, label)),
                        f"no {label or 'row'} for {words!r}")

    def storage(self, key):
        return self.session.run("const v = localStorage.getItem(arguments[0]); return v && JSON.parse(v);", key)

    def show(self, tab):
        self.assertTrue(wait_until(lambda: self.session.run(SELECT_TAB, tab)), f"no {tab} tab")

    def connect(self, provider, account_text):
        s = self.session
        s.switch(self.panel)
        self.show("Settings")
        self.click(f"Connect {provider} Account")
        # The panel shows the flow running until the browser has brought the code back.
        row = wait_until(lambda: s.run(SELECT_TAB, "Settings") and s.run(ACCOUNT_LISTED, account_text), limit=60)
        if not row:
            log = self.browser_log.read_text()[-2000:] if self.browser_log.exists() else ""
            opened = self.opened.read_text() if self.opened.exists() else ""
            self.fail(f"{provider} account not listed; output: {self.output.all[-15:]}; opened: {opened}; "
                      f"browser: {log}; fake: {self.fake_requests.all}")

    def add_calendar(self, title):
        self.show("Settings")
        self.click("Add Calendar")
        self.click_in_row(".picker-row", title)
        self.assertTrue(wait_until(lambda: self.session.run(
            "return [...document.querySelectorAll('[data-calendar]')].some((c) => c.textContent.includes(arguments[0]))",
            title)), f"calendar {title} not configured")

    def listed(self, *titles):
        s = self.session
        self.show("Events")
        shown = wait_until(lambda: (lambda t: t if all(title in t for title in titles) else None)(s.run(LISTED_TITLES)),
                           limit=30)
        self.assertTrue(shown, f"{titles} not all listed: {s.run(LISTED_TITLES)}")
        return shown

    def overlay_handles(self):
        found = []
        for handle in self.session.handles():
            self.session.switch(handle)
            try:
                label = self.session.run("return window.__CHIMEWELL__ ? window.__CHIMEWELL__.label : null")
            except ScriptError:
                continue
            if label and label.startswith("overlay-"):
                found.append(handle)
        return found

    def remove_with_keyring_locked(self, words, key, accounts, forget=False):
        """Removing while the keyring is locked and its unlock prompt refused loses nothing and says
        why in the account's row, with an offer to forget the account anyway. With `forget` the offer
        is taken: the account and its calendars' settings go, and its token stays in the keyring. The
        keyring is unlocked again afterwards."""
        s = self.session
        stored = secret(key)
        configs = self.storage("calendarConfigs")
        records = self.storage(accounts)
        revokes = sum(line.endswith(" /revoke") for line in self.fake_requests.all)
        subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                        "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
                        "['/org/freedesktop/secrets/collection/login']"], check=True, capture_output=True, timeout=30)
        prompter = subprocess.Popen([STANDIN, "refuse"], stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(prompter.stdout.readline().strip(), "ready")
            self.click_in_row("[data-row=account]", words, "Remove")
            shown = wait_until(lambda: s.run(ACCOUNT_ERROR, words), limit=30)
            self.assertEqual(shown, f"Couldn't remove this account: {LOCKED}")
            self.assertEqual(s.run(ACCOUNT_OFFER, words), "Forget it anyway? Its token stays in the keyring.")
            folder = os.environ.get("CHIMEWELL_SCREENSHOT_DIR")
            if folder and not forget:
                Path(folder, "account-removal-locked.png").write_bytes(base64.b64decode(s.call("GET", "/screenshot")))
            self.assertEqual(self.storage(accounts), records)
            self.assertEqual(self.storage("calendarConfigs"), configs)
            if forget:
                self.click_in_row("[data-row=account]", words, "Forget")
                self.assertTrue(wait_until(lambda: not s.run(ACCOUNT_LISTED, words)), "the account is still listed")
        finally:
            prompter.terminate()
            prompter.wait(10)
            prompter.stdout.close()
        self.assertEqual(sum(line.endswith(" /revoke") for line in self.fake_requests.all), revokes,
                         "revoked while locked")
        subprocess.run([STANDIN, "unlock"], check=True, capture_output=True, timeout=30)
        self.assertEqual(secret(key), stored)

    # ---- The run -------------------------------------------------------------------------------------

    def test_connect_sync_remind_remove(self):
        s = self.session
        google_key, microsoft_key = f"google/{GOOGLE_EMAIL}", f"microsoft/{MICROSOFT_ID}"

        # Connect: the refresh tokens are in the keyring under the accounts' keys.
        self.connect("Google", GOOGLE_EMAIL)
        google_secret = secret(google_key)
        self.assertTrue(google_secret and google_secret.startswith("google-rt-"), google_secret)
        self.connect("Microsoft", MICROSOFT_LABEL)
        microsoft_secret = secret(microsoft_key)
        self.assertTrue(microsoft_secret and microsoft_secret.startswith("microsoft-rt-"), microsoft_secret)
        opened = self.opened.read_text().splitlines()
        self.assertEqual(len(opened), 2, opened)
        self.assertTrue(opened[0].startswith("http://127.0.0.1:47802/o/oauth2/v2/auth?client_id="), opened[0])
        self.assertTrue(opened[1].startswith("http://127.0.0.1:47802/common/oauth2/v2.0/authorize?"), opened[1])
        # The codes were exchanged by the core, at the fake's HTTPS listener.
        self.fake_requests.wait_for(r"^request POST /token$")
        self.fake_requests.wait_for(r"^request POST /common/oauth2/v2\.0/token$")
        self.assertEqual(self.storage("googleAccounts"), [{"email": GOOGLE_EMAIL, "needsReauth": False}])
        self.assertEqual([a["id"] for a in self.storage("microsoftAccounts")], [MICROSOFT_ID])

        # Sync: both accounts' calendars are offered; the events of the enabled ones are listed, and
        # not those of the calendars left out, the cancelled event or the meetings the user declined
        # (the organiser's own meeting stays, whatever its own entry says).
        self.show("Settings")
        self.click("Add Calendar")
        offered = wait_until(lambda: s.run(
            "return [...document.querySelectorAll('.picker-row')].map((r) => r.textContent.trim())"))
        self.assertEqual(sorted(offered), ["Ada", "Birthdays", "Calendar", "Team"])
        self.click("Close")
        self.add_calendar("Ada")
        self.add_calendar("Calendar")
        titles = self.listed("Release call", "Design review", "Standup")
        for absent in ("Team offsite", "Birthday", "Dropped", "Vendor pitch", "Budget review"):
            self.assertNotIn(absent, titles)

        # Remind: the timers planned for the first event of each account fire, and each covers the
        # screen with its overlay until it is dismissed.
        self.output.wait_for(r"🔔 Timer fired for google:ada@examp", timeout=90)
        self.output.wait_for(r"🔔 Timer fired for microsoft:000000", timeout=30)
        overlays = wait_until(lambda: (lambda h: h if len(h) == 2 else None)(self.overlay_handles()), limit=30)
        self.assertTrue(overlays, "not two overlay windows")
        titles = set()
        for overlay in overlays:
            s.switch(overlay)
            titles.add(wait_until(lambda: s.run(
                "const t = document.querySelector('.overlay-title'); return t && t.innerText")))
            self.assertTrue(wait_until(lambda: s.run(OVERLAY_REVEALED)), "the overlay never came on the screen")
            self.assertTrue(s.run(FIND_DISMISS + "return !!dismiss;"), "no Dismiss button")
            try:
                s.run(FIND_DISMISS + "dismiss.click();")
            except ScriptError:
                # The click closed the window before WebDriver could read the script's answer.
                pass
            self.assertTrue(wait_until(lambda: overlay not in s.handles()), "the overlay window is still open")
        self.assertEqual(titles, {"Release call", "Standup"})

        # Remove: the secret, the account record and its calendars' settings are gone; the other
        # account is untouched until it is removed too.
        s.switch(self.panel)
        self.show("Settings")
        self.remove_with_keyring_locked(GOOGLE_EMAIL, google_key, "googleAccounts")
        self.click_in_row("[data-row=account]", GOOGLE_EMAIL, "Remove")
        self.assertTrue(wait_until(lambda: secret(google_key) is None), "the Google secret is still stored")
        self.fake_requests.wait_for(r"^request POST /revoke$")
        self.assertTrue(wait_until(lambda: self.storage("googleAccounts") == []), self.storage("googleAccounts"))
        configs = [c["calendarId"] for c in self.storage("calendarConfigs")]
        self.assertEqual(configs, [f"microsoft:{MICROSOFT_ID}:AAMkCal="])
        self.assertEqual(secret(microsoft_key), microsoft_secret)

        # Forget: while the keyring cannot be unlocked, the Microsoft account is forgotten anyway; its
        # record and its calendars' settings go, its token stays.
        self.remove_with_keyring_locked(MICROSOFT_LABEL, microsoft_key, "microsoftAccounts", forget=True)
        self.assertEqual(self.storage("microsoftAccounts"), [])
        self.assertEqual(self.storage("calendarConfigs"), [])
        self.assertEqual(secret(microsoft_key), microsoft_secret)
        # Google's token was revoked when its account went; Microsoft's are never revoked.
        self.assertEqual(sum(line.endswith(" /revoke") for line in self.fake_requests.all), 1)
        self.show("Events")
        self.assertTrue(wait_until(lambda: not any(
            t in s.run(LISTED_TITLES) for t in ("Release call", "Design review", "Standup"))))


if __name__ == "__main__":
    unittest.main(verbosity=2)
