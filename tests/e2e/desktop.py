"""The desktop around the program in the private session (tools/test-session), as the X server sees
it: where windows are, the tray host and its icon, other programs' windows, clicks."""

import os
import re
import signal
import subprocess
import time

from webdriver import command_output, wait_until


def geometry(window):
    """(x, y, width, height) of an X window on the screen, or None when it is gone or not viewable."""
    info = command_output("xwininfo", "-id", str(window))
    if "IsViewable" not in info:
        return None
    value = lambda name: int(re.search(name + r":\s+(-?\d+)", info).group(1))  # noqa: E731
    return (value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height"))


def program_windows():
    """{window: geometry} of the program's windows on the screen (the panel and the overlays)."""
    found = {}
    for window in command_output("xdotool", "search", "--onlyvisible", "--name", "^Chimewell$").split():
        place = geometry(window)
        if place:
            found[window] = place
    return found


def panel_geometry(scale=1):
    """The panel window's place on the screen, or None while it is hidden: of the program's windows
    the one as wide as the panel (the overlays cover whole monitors)."""
    return next((g for g in program_windows().values() if g[2] == 380 * scale), None)


def overlay_geometry(monitors):
    """The place of the program's window that covers one of `monitors` exactly, or None."""
    return next((g for g in program_windows().values() if g in monitors), None)


def active_window():
    """_NET_ACTIVE_WINDOW of the root window: the window id, or 0 for none. The window manager may
    leave the id of a window that is gone there, which counts as none too."""
    found = re.search(r"window id # (0x[0-9a-f]+)", command_output("xprop", "-root", "_NET_ACTIVE_WINDOW"))
    window = int(found.group(1), 16) if found else 0
    return window if window and command_output("xwininfo", "-id", hex(window)) else 0


def click(x, y, button=1):
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", str(button)], check=True, timeout=10)


def overlaps(a, b):
    return a[0] < b[0] + b[2] and b[0] < a[0] + a[2] and a[1] < b[1] + b[3] and b[1] < a[1] + a[3]


class Tray:
    """The session's XEmbed tray host (trayer, a bar at the top right), whose place the tests read
    and which they may move to another monitor."""

    def __init__(self):
        self.process = None

    @staticmethod
    def icon():
        """The place of the program's icon in the tray host's bar, once the host has embedded it."""
        for window in command_output("xdotool", "search", "--onlyvisible", "--class", "^trayer$").split():
            bar = geometry(window)
            if not bar:
                continue
            inside = [g for g in program_windows().values()
                      if bar[0] <= g[0] and g[0] + g[2] <= bar[0] + bar[2] and bar[1] <= g[1] and g[1] + g[3] <= bar[1] + bar[3]]
            if inside:
                return inside[0]
        return None

    @staticmethod
    def open_panel(session, icon, scale=1):
        """Opens the panel with a click on the tray icon, as a user does (the automation session shows
        the panel by itself, without the keyboard, so it is hidden first). `session` is in the panel."""
        assert session.invoke("hide_panel") == ("ok", None)
        assert wait_until(lambda: panel_geometry(scale) is None, 10), "the panel did not hide"
        time.sleep(0.4)  # past the guard that ignores the click which closed the panel
        click(icon[0] + icon[2] // 2, icon[1] + icon[3] // 2)

    def move_to(self, monitor):
        """Ends the session's host (or the last one started here) and starts one on `monitor` (a
        number of the tray host's own, 0 the primary); gives the icon's place once the program's icon
        is embedded there."""
        if self.process:
            self.stop()
        else:
            os.kill(int(os.environ["CHIMEWELL_SESSION_TRAY_PID"]), signal.SIGTERM)
        wait_until(lambda: self.icon() is None, 10)
        self.process = subprocess.Popen(
            ["trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "30",
             "--monitor", str(monitor)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_until(self.icon, 20):
            return None
        # The new host embeds the icon first and then settles its own window on the monitor: a click
        # at the first place it reports can miss. The place counts once it holds for half a second.
        last = [None]

        def settled():
            place = self.icon()
            steady = place is not None and place == last[0]
            last[0] = place
            time.sleep(0.5)
            return place if steady else None

        return wait_until(settled, 20)

    def stop(self):
        if self.process:
            self.process.terminate()
            self.process.wait(timeout=10)
            self.process = None


class OtherWindow:
    """A window of another program (xmessage) at a place on the screen, made the active window."""

    def __init__(self, title, x, y, width, height):
        self.title = title
        self.process = subprocess.Popen(["xmessage", "-title", title, "-geometry", f"{width}x{height}+{x}+{y}", title],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.window = wait_until(lambda: command_output("xdotool", "search", "--onlyvisible", "--name",
                                                        f"^{title}$").split(), 10)
        if not self.window:
            self.close()
            raise AssertionError(f"the window {title} did not appear")
        self.window = self.window[0]

    def activate(self):
        subprocess.run(["xdotool", "windowactivate", "--sync", self.window], check=True, timeout=10)
        assert wait_until(lambda: active_window() == int(self.window), 10), "the window did not become active"

    def place(self):
        """Where the window's own area (within the window manager's frame) is on the screen."""
        return geometry(self.window)

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=10)
