"""A minimal W3C WebDriver client over the standard library, for WebKitWebDriver."""

import datetime
import json
import re
import shlex
import signal
import socket
import subprocess
import tempfile
import threading
import time
import urllib.error
import urllib.request
from pathlib import Path


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(check, limit=20.0):
    """Polls `check` until it gives something true or `limit` seconds pass; gives its last value."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.05)
    return check()


class ScriptError(Exception):
    pass


# WebKit's own helper processes share the program's output. Their criticals come from inside WebKit
# (no code of ours runs in them: the pages talk to the core only through the channel), and one of
# them, a g_object_ref on a freed object in the web process, comes and goes from run to run.
WEBKIT_HELPERS = ("(WebKitWebProcess:", "(WebKitNetworkProcess:", "(WebKitGPUProcess:")


def criticals(text):
    """The lines of a program's output that report a GLib or GTK critical ("Gdk-CRITICAL **: ...") of
    the program's own process."""
    return [line for line in text.splitlines()
            if "-CRITICAL **" in line and not line.startswith(WEBKIT_HELPERS)]


def assert_no_criticals(text, source):
    found = criticals(text)
    if found:
        raise AssertionError(f"{source} printed GLib/GTK criticals:\n" + "\n".join(found))


class Driver:
    """Starts WebKitWebDriver on a free loopback port; stop() ends it.

    `output` receives the driver's and so the program's standard output and error (default: a
    temporary file). With `target` ("127.0.0.1:port", the program's WEBKIT_INSPECTOR_SERVER) the
    driver attaches to a program that is already running instead of starting one; see attach().
    stop() fails when what went to a file holds a GLib or GTK critical."""

    def __init__(self, env=None, output=None, target=None):
        self.port = free_port()
        command = ["WebKitWebDriver", f"--port={self.port}", "--host=127.0.0.1"]
        if target:
            command.append(f"--target={target}")
        self.output = output if output is not None else tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            command,
            stdout=self.output,
            stderr=self.output,
            env=env,
        )
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                self.request("GET", "/status")
                return
            except (urllib.error.URLError, ConnectionError):
                time.sleep(0.1)
        raise RuntimeError("WebKitWebDriver did not start")

    def request(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(
            f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
            headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as response:
                return json.loads(response.read() or b"null")["value"]
        except urllib.error.HTTPError as error:
            value = json.loads(error.read() or b"null")["value"]
            raise ScriptError(f"{value.get('error')}: {value.get('message')}") from None

    def session(self, binary, args):
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": args}}}}
        return Session(self, self.request("POST", "/session", caps, timeout=120)["sessionId"])

    def attach(self):
        """A session with the running program that the driver was started with `target` for."""
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {}}}}
        return Session(self, self.request("POST", "/session", caps, timeout=120)["sessionId"])

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
        assert_no_criticals(self.output_text(), "the program (or its driver)")

    def output_text(self):
        """What went to the output so far, when it is a file ("" for a pipe)."""
        if isinstance(getattr(self.output, "name", None), str):
            return Path(self.output.name).read_text(errors="replace")
        if hasattr(self.output, "seek"):
            self.output.seek(0)
            return self.output.read().decode("utf-8", "replace")
        return ""


class Session:
    def __init__(self, driver, session_id):
        self.driver = driver
        self.id = session_id

    def call(self, method, path, body=None, timeout=60):
        return self.driver.request(method, f"/session/{self.id}{path}", body, timeout)

    def handles(self):
        return self.call("GET", "/window/handles")

    def switch(self, handle):
        self.call("POST", "/window", {"handle": handle})

    def run(self, script, *args):
        return self.call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def run_async(self, script, *args, timeout=60):
        """`script` ends by calling the last argument with its result."""
        return self.call("POST", "/execute/async", {"script": script, "args": list(args)}, timeout)

    def invoke(self, command, args=None):
        """Calls a command through the page's channel; gives ("ok", value) or ("error", text)."""
        return tuple(self.run_async(
            "const done = arguments[arguments.length - 1];"
            "window.__CHIMEWELL__.invoke(arguments[0], arguments[1])"
            "  .then((v) => done(['ok', v]), (e) => done(['error', e]));",
            command, {} if args is None else args))

    def window_by_label(self, label, wait=60):
        deadline = time.monotonic() + wait
        while time.monotonic() < deadline:
            for handle in self.handles():
                try:
                    self.switch(handle)
                    if self.run("return window.__CHIMEWELL__ ? window.__CHIMEWELL__.label : null") == label:
                        return handle
                except ScriptError:
                    pass  # a window that is just closing
            time.sleep(0.2)
        raise AssertionError(f"no window labelled {label}")

    def set_script_timeout(self, ms):
        """The time a script may run; the program measures it on its own clock, which may run fast."""
        self.call("POST", "/timeouts", {"script": ms})

    def windows_labelled(self, prefix):
        """(label, handle) of every window whose label starts with `prefix`, in the order listed."""
        found = []
        for handle in self.handles():
            try:
                self.switch(handle)
                label = self.run("return window.__CHIMEWELL__ ? window.__CHIMEWELL__.label : null")
            except ScriptError:
                continue  # a window that is just closing
            if label and label.startswith(prefix):
                found.append((label, handle))
        return found

    def press_key(self, handle, key, page_key):
        """Presses `key` (a WebDriver key code) in the window; `page_key` is its KeyboardEvent key."""
        self.switch(handle)
        try:
            self.call("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": [
                {"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}]}]})
        except ScriptError:
            # Under load WebKitWebDriver has answered key actions with "no such window": on a freshly
            # opened window, where the key then goes to the page's own handler directly, and when the
            # key down closed the window before the key up, where nothing is left to do.
            try:
                self.switch(handle)
                self.run("window.dispatchEvent(new KeyboardEvent('keydown', {key: arguments[0], bubbles: true}))",
                         page_key)
            except ScriptError:
                if handle in self.handles():
                    raise

    def record_events(self, names):
        """From now on keeps every event of `names` that reaches the current window's page."""
        result = self.run_async(RECORD_EVENTS, list(names))
        if result is not True:
            raise ScriptError(f"could not listen: {result}")

    def recorded_events(self, name=None):
        events = self.run("return window.__e2eEvents || []")
        return [e for e in events if name is None or e["name"] == name]

    def close(self):
        try:
            self.call("DELETE", "")
        except (ScriptError, urllib.error.URLError):
            pass


# ---------------------------------------------------------------------------------------------
# The real program as the end-to-end scenarios start it: its output in a log, its clock faked.

LIBFAKETIME = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"

# Whether an overlay's page is on the screen with its content: the shell marks its document then, and
# the page takes no key or click before.
OVERLAY_REVEALED = "return document.documentElement.hasAttribute('data-revealed')"

# Clicks the first button whose accessible name or text is the given one; false when there is none.
CLICK_BUTTON = (
    "const wanted = arguments[0];"
    "const button = [...document.querySelectorAll('button')].find("
    "  (b) => b.getAttribute('aria-label') === wanted || b.textContent.trim() === wanted);"
    "if (!button) return false; button.click(); return true;")

# A second listener beside the page's own for each named event; what arrives is kept with the
# page's clock reading at its arrival.
RECORD_EVENTS = (
    "const done = arguments[arguments.length - 1];"
    "window.__e2eEvents = window.__e2eEvents || [];"
    "Promise.all(arguments[0].map((name) => window.__CHIMEWELL__.listen(name,"
    "  (payload) => window.__e2eEvents.push({name, payload, at: Date.now()}))))"
    "  .then(() => done(true), (e) => done(String(e)));")


class ProgramClock:
    """The program's own wall clock through libfaketime: an offset from the real time and a speed,
    written to a file that every process of the program reads, so that a test can step the clock
    while the program runs.

    A sped-up clock keeps its start in libfaketime's shared memory so that the web processes,
    started later, run on the same clock as the core; at the real speed the monotonic clock stays
    real, so that a step is a step of the wall clock only, as when the system clock is set."""

    def __init__(self, folder, offset_s=0, speed=1):
        self.path = Path(folder) / "program-clock"
        self.offset_s = 0
        self.speed = speed
        self.set(offset_s)

    @staticmethod
    def offset_to(hour, minute=0, second=0):
        """Whole seconds from now to today's local hour:minute:second."""
        now = datetime.datetime.now()
        target = now.replace(hour=hour, minute=minute, second=second, microsecond=0)
        return round((target - now).total_seconds())

    def set(self, offset_s):
        self.offset_s = int(offset_s)
        spec = f"{self.offset_s:+d}" + (f" x{self.speed}" if self.speed != 1 else "")
        # Written whole and renamed, so no process reads half a line.
        temporary = self.path.with_suffix(".new")
        temporary.write_text(spec + "\n")
        temporary.replace(self.path)

    def step(self, seconds):
        self.set(self.offset_s + seconds)

    def environment(self):
        env = {"LD_PRELOAD": LIBFAKETIME, "FAKETIME_TIMESTAMP_FILE": str(self.path)}
        if self.speed == 1:
            # A step reaches every process within a second. (Reading the file at every call instead
            # has once handed the core the real time for a tick, under load.)
            env["FAKETIME_CACHE_DURATION"] = "1"
            env["FAKETIME_DONT_FAKE_MONOTONIC"] = "1"
        # libfaketime keeps the shared start in /dev/shm and reads the clock file by its path; the web
        # processes' sandbox shows them neither, and a web process on a clock of its own would plan
        # and count down against another time than the core's.
        env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"
        return env


class ProgramLog:
    """Follows the log file of a program started by `write_launcher`, and notes when each line was
    first seen (the test's monotonic clock)."""

    def __init__(self, path):
        self.path = Path(path)
        self._lines = []
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._follow, daemon=True)
        self._thread.start()

    def _follow(self):
        offset = 0
        partial = b""
        while not self._stop.is_set():
            try:
                with open(self.path, "rb") as f:
                    f.seek(offset)
                    chunk = f.read()
            except FileNotFoundError:
                chunk = b""
            if chunk:
                offset += len(chunk)
                parts = (partial + chunk).split(b"\n")
                partial = parts.pop()
                seen = time.monotonic()
                with self._lock:
                    self._lines.extend((seen, p.decode("utf-8", "replace")) for p in parts)
            self._stop.wait(0.02)

    def stop(self):
        self._stop.set()
        self._thread.join(timeout=5)

    def mark(self):
        """A position for `lines`, `count` and `wait_for`: only lines after it count."""
        with self._lock:
            return len(self._lines)

    def lines(self, since=0):
        with self._lock:
            return [line for _, line in self._lines[since:]]

    def timed_lines(self, since=0):
        with self._lock:
            return list(self._lines[since:])

    def matching(self, fragment, since=0):
        return [line for line in self.lines(since) if fragment in line]

    def count(self, fragment, since=0):
        return len(self.matching(fragment, since))

    def starting(self, prefix, since=0):
        """The lines that begin with `prefix`: the core's own (the pages' lines begin with their source)."""
        return [line for line in self.lines(since) if line.startswith(prefix)]

    def wait_for(self, fragment, limit=30.0, since=0):
        """The first line after `since` that holds `fragment`, with the moment it was seen."""
        found = wait_until(lambda: next(((t, l) for t, l in self.timed_lines(since) if fragment in l), None), limit)
        if not found:
            raise AssertionError(f"no line with {fragment!r} within {limit} s; last lines: {self.lines()[-15:]}")
        return found


def write_launcher(folder, program, clock=None):
    """A script that WebKitWebDriver starts in place of the program: it keeps the program's output
    (the core's lines and, in test builds, the pages' console lines) in a log file and runs the
    program on `clock` when one is given. Gives the script's path and the log's."""
    folder = Path(folder)
    log = folder / "program.log"
    script = folder / "launch-program"
    exports = "".join(f"export {k}={shlex.quote(v)}\n" for k, v in (clock.environment() if clock else {}).items())
    script.write_text(
        "#!/bin/sh\n"
        "unset FAKETIME\n"
        f"{exports}"
        f"exec {shlex.quote(str(program))} \"$@\" >>{shlex.quote(str(log))} 2>&1\n")
    script.chmod(0o755)
    return str(script), log


class SinkRecording:
    """Records PulseAudio's null sink "ci" (its monitor) from `start` to `stop`; `rms` is the RMS
    amplitude of what was recorded, `peak` its largest sample (for a recording that is mostly silence
    around a short sound)."""

    def __init__(self, path):
        self.path = Path(path)
        self.recorder = None

    def start(self):
        self.recorder = subprocess.Popen(["parecord", "--device=ci.monitor", "--file-format=wav", str(self.path)])
        if not wait_until(lambda: command_output("pactl", "list", "short", "source-outputs").strip() != "", 5):
            self.stop()
            raise AssertionError("the recorder did not attach to the sink's monitor")
        return self

    def stop(self):
        if self.recorder and self.recorder.poll() is None:
            self.recorder.send_signal(signal.SIGINT)
            self.recorder.wait(timeout=10)

    def rms(self):
        return self._stat(r"RMS\s+amplitude")

    def peak(self):
        return self._stat(r"Maximum\s+amplitude")

    def _stat(self, name):
        stat = subprocess.run(["sox", str(self.path), "-n", "stat"], capture_output=True, text=True, timeout=30).stderr
        return float(re.search(name + r":\s+(-?[0-9.]+)", stat).group(1))


def command_output(*command):
    return subprocess.run(command, capture_output=True, text=True, timeout=30).stdout


class FullScreenWindow:
    """A window of another program (xmessage) that the window manager shows full screen and active,
    as a presentation or a full-screen video would be."""

    TITLE = "presenting"

    def __init__(self):
        self.process = subprocess.Popen(["xmessage", "-title", self.TITLE, "-geometry", "300x200", self.TITLE])
        if not wait_until(lambda: self.TITLE in command_output("wmctrl", "-l"), 10):
            self.close()
            raise AssertionError("the other program's window did not appear")

    def enter(self):
        command_output("wmctrl", "-r", self.TITLE, "-b", "add,fullscreen")
        command_output("wmctrl", "-a", self.TITLE)

    def leave(self):
        command_output("wmctrl", "-r", self.TITLE, "-b", "remove,fullscreen")

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=10)


class BusMonitor:
    """Watches the session bus for the calls that `rule` matches; `text` ends the watch and gives
    what dbus-monitor printed."""

    def __init__(self, rule):
        self.process = subprocess.Popen(["dbus-monitor", "--session", rule], stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        time.sleep(0.5)  # dbus-monitor tells nobody when it listens
        self._text = None

    def text(self):
        if self._text is None:
            self.process.terminate()
            self._text = self.process.communicate(timeout=10)[0]
        return self._text
