#!/usr/bin/env python3
"""The desktop shell end to end: the real shell and router (chimewell_shell_harness) with the program's
pages and a test page, driven by WebKitWebDriver inside a private session (tools/test-session)."""

import base64
import hashlib
import http.server
import json
import os
import subprocess
import sys
import threading
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from webdriver import Driver, ScriptError  # noqa: E402

SOURCE = Path(os.environ.get("CHIMEWELL_SOURCE_DIR", Path(__file__).resolve().parents[2]))
HARNESS = os.environ["CHIMEWELL_SHELL_HARNESS"]
# The page build that the program embeds (pages/dist-test in test builds).
DIST = Path(os.environ.get("CHIMEWELL_PAGE_DIST", SOURCE / "pages" / "dist"))
TEST_PAGES = SOURCE / "tests" / "session" / "pages"
PAYLOAD = {"eventId": "evt-1", "title": "Standup", "startMs": 1700000000000, "isTest": False}
ARGS = ["--automation", "--window", "panel=probe.html", "--window", "overlay-1=probe.html",
        "--payload", json.dumps(PAYLOAD), "--emit-at-setup", "harness-ready"]


class FakeProvider(http.server.ThreadingHTTPServer):
    """Stands in for the calendar API and the token endpoint on 127.0.0.1; records every path."""

    def __init__(self):
        self.paths = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(handler):  # noqa: N805
                self.paths.append(handler.path)
                body = b'{"items": []}'
                handler.send_response(200)
                handler.send_header("Content-Type", "application/json")
                handler.send_header("Access-Control-Allow-Origin", "*")
                handler.send_header("Content-Length", str(len(body)))
                handler.end_headers()
                handler.wfile.write(body)

            def log_message(handler, *args):  # noqa: N805
                pass

        super().__init__(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.serve_forever, daemon=True).start()


def sha256_source(data):
    return "'sha256-" + base64.b64encode(hashlib.sha256(data).digest()).decode() + "'"


driver = None
session = None
panel = overlay = None


def start():
    global driver, session, panel, overlay
    driver = Driver()
    session = driver.session(HARNESS, ARGS)
    panel = session.window_by_label("panel")
    overlay = session.window_by_label("overlay-1")


def stop():
    if session:
        session.close()
    if driver:
        driver.stop()


class ChannelTest(unittest.TestCase):
    def setUp(self):
        session.switch(panel)

    def test_commands_reach_the_router_and_answer(self):
        # The harness answers `overlay_payload` with its payload, through the real router.
        self.assertEqual(session.invoke("overlay_payload"), ("ok", PAYLOAD))
        self.assertEqual(session.invoke("plugin:app|name"), ("ok", "Chimewell"))
        self.assertEqual(session.invoke("plugin:app|version"), ("ok", "0.1.1"))
        # Routed (not refused): the router reads the arguments before anything else.
        self.assertEqual(session.invoke("play_sound", {"name": 5})[0], "error")
        self.assertTrue(session.invoke("play_sound", {"name": 5})[1].startswith(
            "invalid args `name` for command `play_sound`: "))

    def test_a_bytes_payload_is_refused_by_the_router(self):
        answer = session.run_async(
            "const done = arguments[arguments.length - 1];"
            "window.__CHIMEWELL__.invoke('play_sound', new Uint8Array([1, 2, 3]))"
            "  .then((v) => done(['ok', v]), (e) => done(['error', e]));")
        self.assertEqual(answer, ["error", "invalid args `name` for command `play_sound`: command play_sound expected "
                                           "a value for key name but the IPC call used a bytes payload"])

    def test_refusals_carry_the_access_texts(self):
        cases = [
            ("plugin:window|destroy", {}, "Command plugin:window|destroy not allowed by ACL"),
            ("Timer_schedule", {}, "Command Timer_schedule not found"),
            ("no_such_command", {}, "Command no_such_command not found"),
            ("plugin:nothing|x", {}, "plugin nothing not found"),
            ("plugin:window|set_size", {}, "Command plugin:window|set_size not allowed by ACL"),
        ]
        for command, args, text in cases:
            with self.subTest(command=command):
                self.assertEqual(session.invoke(command, args), ("error", text))

    def test_every_call_is_answered(self):
        answers = session.run_async(
            "const done = arguments[arguments.length - 1];"
            # play_sound fails on its arguments in the router, before any body needs the program's state.
            "const names = ['overlay_payload', 'nope', 'plugin:window|destroy', 'plugin:app|name', 'play_sound'];"
            "const calls = [];"
            "for (let i = 0; i < 200; i++)"
            "  calls.push(window.__CHIMEWELL__.invoke(names[i % names.length], {id: 'x'}));"
            "Promise.allSettled(calls).then((r) => done(r.map((x) => x.status)));")
        self.assertEqual(len(answers), 200)
        self.assertEqual(answers.count("fulfilled"), 80)
        self.assertEqual(answers.count("rejected"), 120)

    def test_a_message_nested_past_the_bound_is_malformed_and_the_shell_lives_on(self):
        # Posted as text straight to the shell's message handler, as a hostile page would: the id,
        # the args and an event payload nested a hundred thousand levels deep.
        replies = session.run_async(
            "const done = arguments[arguments.length - 1];"
            "const deep = '['.repeat(100000) + ']'.repeat(100000);"
            "const texts = ["
            "  `{\"id\":${deep},\"cmd\":\"plugin:app|name\"}`,"
            "  `{\"id\":1,\"cmd\":\"overlay_payload\",\"args\":{\"a\":${deep}}}`,"
            "  `{\"id\":2,\"cmd\":\"plugin:event|emit\",\"args\":{\"event\":\"ping\",\"payload\":${deep}}}`];"
            "Promise.all(texts.map((text) => window.webkit.messageHandlers.ipc.postMessage(text)))"
            "  .then((r) => done(r.map((reply) => JSON.parse(reply))), (e) => done(String(e)));")
        # Refused unbuilt, each is still answered by the id at the start of its text, where there is one.
        self.assertEqual(
            replies, [{"id": i, "ok": False, "value": "malformed call"} for i in (None, 1, 2)])
        self.assertEqual(session.invoke("plugin:app|name"), ("ok", "Chimewell"))

    def test_events_sent_before_the_page_loaded_are_delivered(self):
        payload = session.run_async(
            "const done = arguments[arguments.length - 1];"
            "window.__CHIMEWELL__.listen('harness-ready', (p) => done(p));")
        self.assertEqual(payload, {"from": "setup"})

    def test_a_refused_load_keeps_the_callers_grants(self):
        # A load asked of the view itself (not by the page) is refused like any other address away
        # from the app. Until the refusal, the view reports the refused address; calls the page
        # keeps making meanwhile still come from the app's page and keep its grants.
        session.run(
            "window.pumped = {answers: 0, errors: []}; window.pumping = true;"
            "const pump = () => { if (!window.pumping) return;"
            "  window.__CHIMEWELL__.invoke('overlay_payload').then("
            "    () => { window.pumped.answers++; pump(); },"
            "    (e) => { window.pumped.errors.push(e); pump(); }); };"
            "for (let i = 0; i < 4; i++) pump(); return true;")
        server = FakeProvider()
        try:
            session.call("POST", "/timeouts", {"pageLoad": 1000})
            for attempt in range(5):
                try:
                    session.call("POST", "/url", {"url": f"http://127.0.0.1:{server.server_address[1]}/{attempt}"})
                except ScriptError:
                    pass
        finally:
            session.call("POST", "/timeouts", {"pageLoad": 300000})
            server.shutdown()
        pumped = session.run("window.pumping = false; return window.pumped")
        self.assertEqual(server.paths, [])
        self.assertTrue(session.run("return location.href").startswith("app://localhost/"))
        self.assertGreater(pumped["answers"], 0)
        self.assertEqual(pumped["errors"], [])
        self.assertEqual(session.invoke("overlay_payload"), ("ok", PAYLOAD))

    def test_emit_to_reaches_only_the_target_window(self):
        session.switch(overlay)
        session.run_async(
            "const done = arguments[arguments.length - 1]; window.got = [];"
            "window.__CHIMEWELL__.listen('ping', (p) => window.got.push(p)).then(() => done(true));")
        session.switch(panel)
        session.run_async(
            "const done = arguments[arguments.length - 1]; window.got = [];"
            "window.__CHIMEWELL__.listen('ping', (p) => window.got.push(p)).then(() => done(true));")
        self.assertEqual(session.invoke("plugin:event|emit_to",
                                        {"target": "overlay-1", "event": "ping", "payload": {"n": 1}}), ("ok", None))
        session.switch(overlay)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not session.run("return window.got"):
            time.sleep(0.05)
        self.assertEqual(session.run("return window.got"), [{"n": 1}])
        session.switch(panel)
        self.assertEqual(session.run("return window.got"), [])


class WindowSettingsTest(unittest.TestCase):
    def test_panel_window_is_frameless_above_outside_the_taskbar_with_the_icon(self):
        props = ""
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and "_NET_WM_STATE_ABOVE" not in props:
            props = subprocess.run(["xprop", "-name", "Chimewell", "_NET_WM_STATE", "_NET_WM_ICON"],
                                   capture_output=True, text=True, errors="replace").stdout
            time.sleep(0.1)
        self.assertIn("_NET_WM_STATE_ABOVE", props)
        self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", props)
        self.assertIn("Icon (32 x 32)", props)


class PolicyTest(unittest.TestCase):
    def setUp(self):
        session.switch(panel)

    def test_inline_script_does_not_run_but_the_hashed_module_does(self):
        self.assertTrue(session.run("return window.probeLoaded === true"))
        self.assertTrue(session.run("return window.inlineRan === undefined"))

    def test_calendar_origin_allowed_token_origin_blocked(self):
        server = FakeProvider()
        port = server.server_address[1]
        try:
            fetch = ("const done = arguments[arguments.length - 1];"
                     "fetch(arguments[0]).then((r) => r.text()).then((t) => done(['ok', t]),"
                     " (e) => done(['blocked', String(e)]));")
            allowed = session.run_async(fetch, f"http://127.0.0.1:{port}/calendar/v3/users/me/calendarList")
            blocked = session.run_async(fetch, f"http://localhost:{port}/token")
        finally:
            server.shutdown()
        self.assertEqual(allowed, ["ok", '{"items": []}'])
        self.assertEqual(blocked[0], "blocked")
        self.assertEqual(server.paths, ["/calendar/v3/users/me/calendarList"])

    def test_navigation_away_from_the_app_is_refused(self):
        server = FakeProvider()
        try:
            session.run("location.href = arguments[0]", f"http://127.0.0.1:{server.server_address[1]}/away")
            time.sleep(0.5)
            self.assertTrue(session.run("return location.href").startswith("app://localhost/"))
        finally:
            server.shutdown()
        self.assertEqual(server.paths, [])


class AssetTest(unittest.TestCase):
    def setUp(self):
        session.switch(panel)

    def served(self, path):
        answer = session.run_async(
            "const done = arguments[arguments.length - 1];"
            "fetch(arguments[0]).then(async (r) => {"
            "  const bytes = new Uint8Array(await r.arrayBuffer());"
            "  let text = ''; for (const b of bytes) text += String.fromCharCode(b);"
            "  done({status: r.status, type: r.headers.get('content-type'),"
            "        policy: r.headers.get('content-security-policy'), body: btoa(text)});"
            "}, (e) => done({error: String(e)}));", path)
        self.assertNotIn("error", answer)
        return answer

    def test_every_asset_is_served_byte_for_byte(self):
        files = [p for p in sorted(DIST.rglob("*")) if p.is_file()]
        self.assertTrue(files, "build the pages first")
        for path in files:
            key = "/" + path.relative_to(DIST).as_posix()
            with self.subTest(key=key):
                answer = self.served(key)
                self.assertEqual(answer["status"], 200)
                self.assertEqual(base64.b64decode(answer["body"]), path.read_bytes())

    def test_html_carries_the_policy_with_the_served_scripts_hashes(self):
        scripts = [p for p in DIST.rglob("*.js")] + [TEST_PAGES / "probe.js"]
        expected = sorted(sha256_source(p.read_bytes()) for p in scripts)
        for page in ["/index.html", "/overlay.html", "/probe.html"]:
            with self.subTest(page=page):
                answer = self.served(page)
                self.assertTrue(answer["type"].startswith("text/html"))
                directives = dict((d.split(" ", 1) + [""])[:2] for d in answer["policy"].split("; "))
                sources = directives["script-src"].split(" ")
                self.assertEqual(sources[0], "'self'")
                self.assertEqual(sources[1:], expected)
                self.assertNotIn("'unsafe-inline'", sources)
        self.assertIsNone(self.served("/probe.js")["policy"])

    def test_keys_are_exact(self):
        self.assertEqual(self.served("/INDEX.HTML")["status"], 404)
        self.assertEqual(self.served("/assets/nothing.js")["status"], 404)
        self.assertEqual(self.served("/index")["status"], 200)


class OverlayGrantTest(unittest.TestCase):
    """Runs last: the overlay closes its own window at the end."""

    def test_overlay_calls_only_its_grant_and_closes_itself(self):
        session.switch(overlay)
        self.assertEqual(session.invoke("timer_schedule", {"id": "a", "fireAt": 1}),
                         ("error", "Command timer_schedule not allowed by ACL"))
        self.assertEqual(session.invoke("plugin:notification|notify", {"options": {"title": "x"}}),
                         ("error", "Command plugin:notification|notify not allowed by ACL"))
        self.assertEqual(session.invoke("overlay_payload"), ("ok", PAYLOAD))
        self.assertEqual(session.invoke("plugin:window|is_visible"), ("ok", True))
        self.assertEqual(session.invoke("plugin:window|destroy", {"label": "panel"}),
                         ("error", "a window may destroy only itself"))
        handles = len(session.handles())
        # The window goes right after answering, so the script cannot wait for the answer here.
        session.run("setTimeout(() => window.__CHIMEWELL__.invoke('plugin:window|destroy', {label: 'overlay-1'}), 200);"
                    "return true")
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and len(session.handles()) == handles:
            time.sleep(0.05)
        self.assertEqual(len(session.handles()), handles - 1)


class WindowOperationsTest(unittest.TestCase):
    def test_window_operations_from_a_worker_thread(self):
        # The harness runs its window checks through the shell interface and exits with their verdict.
        run = subprocess.run([HARNESS, "--check-windows"], capture_output=True, text=True, timeout=120)
        failed = [line for line in run.stderr.splitlines() if line.startswith("check failed")]
        self.assertEqual(failed, [])
        self.assertEqual(run.returncode, 0, run.stderr[-2000:])
        self.assertIn("harness: checks passed", run.stdout)


def ordered_suite(loader):
    # The overlay test destroys its window, so it ends the first run; the restart starts the second.
    suite = unittest.TestSuite()
    for case in (ChannelTest, WindowSettingsTest, PolicyTest, OverlayGrantTest, RestartTest, AssetTest, WindowOperationsTest):
        suite.addTests(loader.loadTestsFromTestCase(case))
    return suite


class RestartTest(unittest.TestCase):
    """Ends the first run and starts a second one, which the asset tests then use."""

    def test_local_storage_survives_a_restart(self):
        global session, panel
        session.switch(panel)
        session.run("localStorage.setItem('chimewell-e2e', 'kept')")
        session.close()
        # The second run may fetch its own assets, so the tests can read their bytes.
        session = driver.session(HARNESS, ARGS + ["--allow-self-fetch"])
        panel = session.window_by_label("panel")
        self.assertEqual(session.run("return localStorage.getItem('chimewell-e2e')"), "kept")


if __name__ == "__main__":
    loader = unittest.TestLoader()
    suite = ordered_suite(loader)
    start()
    try:
        result = unittest.TextTestRunner(verbosity=2).run(suite)
    finally:
        stop()
    sys.exit(0 if result.wasSuccessful() else 1)
