"""A minimal W3C WebDriver client over the standard library, for WebKitWebDriver."""

import json
import socket
import subprocess
import time
import urllib.error
import urllib.request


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


class Driver:
    """Starts WebKitWebDriver on a free loopback port; stop() ends it.

    `output` receives the driver's and so the program's standard output and error (default: none).
    With `target` ("127.0.0.1:port", the program's WEBKIT_INSPECTOR_SERVER) the driver attaches to
    a program that is already running instead of starting one; see attach()."""

    def __init__(self, env=None, output=None, target=None):
        self.port = free_port()
        command = ["WebKitWebDriver", f"--port={self.port}", "--host=127.0.0.1"]
        if target:
            command.append(f"--target={target}")
        self.process = subprocess.Popen(
            command,
            stdout=output or subprocess.DEVNULL,
            stderr=output or subprocess.DEVNULL,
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
                self.switch(handle)
                try:
                    if self.run("return window.__CHIMEWELL__ ? window.__CHIMEWELL__.label : null") == label:
                        return handle
                except ScriptError:
                    pass
            time.sleep(0.2)
        raise AssertionError(f"no window labelled {label}")

    def close(self):
        try:
            self.call("DELETE", "")
        except (ScriptError, urllib.error.URLError):
            pass
