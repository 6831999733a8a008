#!/usr/bin/python3
"""A stand-in for logind on the private system bus of tools/test-session, for session tests.

Run it with Debian's /usr/bin/python3 (it needs python3-dbus and python3-gi). It owns
org.freedesktop.login1 on the bus named by DBUS_SYSTEM_BUS_ADDRESS and serves, at
/org/freedesktop/login1:

  org.freedesktop.login1.Manager.Inhibit(what, who, why, mode) -> h
      hands out the write end of a pipe; the inhibitor lasts until every copy of it is closed.
  org.freedesktop.login1.Manager.PrepareForSleep(b)   (signal)
      emitted true and then false on SIGUSR1, or as asked through the control interface.

Control interface org.chimewell.FakeLogind on the same object:
  EmitPrepareForSleep(b), Inhibitors() -> a(ssss) (what, who, why, mode of the held ones),
  Released() -> u (how many inhibitors have ended).

With --screensaver it also owns org.freedesktop.ScreenSaver on the session bus, at
/org/freedesktop/ScreenSaver: Inhibit(ss) -> u, UnInhibit(u), SimulateUserActivity(), and the
control method org.chimewell.FakeScreenSaver.State() -> (uu) (inhibits held, activity reports).

It prints "READY" once its names are owned and logs each call on standard output.
"""

import os
import signal
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

LOGIN1 = "org.freedesktop.login1"
MANAGER = "org.freedesktop.login1.Manager"
CONTROL = "org.chimewell.FakeLogind"
SCREENSAVER = "org.freedesktop.ScreenSaver"
SCREENSAVER_CONTROL = "org.chimewell.FakeScreenSaver"


def say(text):
    print(text, flush=True)


class Login1(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/login1")
        self.inhibitors = {}  # read end of the pipe -> (what, who, why, mode)
        self.released = 0

    @dbus.service.method(MANAGER, in_signature="ssss", out_signature="h")
    def Inhibit(self, what, who, why, mode):
        read_end, write_end = os.pipe()
        self.inhibitors[read_end] = (str(what), str(who), str(why), str(mode))
        GLib.io_add_watch(read_end, GLib.PRIORITY_DEFAULT, GLib.IO_HUP | GLib.IO_ERR, self._on_closed)
        say(f"INHIBIT {what} {mode}")
        # UnixFd keeps a copy of its own; ours is closed so that only the client's copies remain.
        handed_out = dbus.types.UnixFd(write_end)
        os.close(write_end)
        return handed_out

    def _on_closed(self, read_end, _condition):
        what = self.inhibitors.pop(read_end, ("?",))[0]
        os.close(read_end)
        self.released += 1
        say(f"RELEASED {what}")
        return False

    @dbus.service.signal(MANAGER, signature="b")
    def PrepareForSleep(self, start):
        say(f"PrepareForSleep {bool(start)}")

    @dbus.service.method(CONTROL, in_signature="b", out_signature="")
    def EmitPrepareForSleep(self, start):
        self.PrepareForSleep(bool(start))

    @dbus.service.method(CONTROL, in_signature="", out_signature="a(ssss)")
    def Inhibitors(self):
        return dbus.Array(list(self.inhibitors.values()), signature="(ssss)")

    @dbus.service.method(CONTROL, in_signature="", out_signature="u")
    def Released(self):
        return dbus.UInt32(self.released)


class ScreenSaver(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/ScreenSaver")
        self.next_cookie = 1
        self.cookies = set()
        self.activity = 0

    @dbus.service.method(SCREENSAVER, in_signature="ss", out_signature="u")
    def Inhibit(self, app, reason):
        cookie = self.next_cookie
        self.next_cookie += 1
        self.cookies.add(cookie)
        say(f"SCREENSAVER INHIBIT {app} {cookie}")
        return dbus.UInt32(cookie)

    @dbus.service.method(SCREENSAVER, in_signature="u", out_signature="")
    def UnInhibit(self, cookie):
        self.cookies.discard(int(cookie))
        say(f"SCREENSAVER UNINHIBIT {cookie}")

    @dbus.service.method(SCREENSAVER, in_signature="", out_signature="")
    def SimulateUserActivity(self):
        self.activity += 1
        say("SCREENSAVER ACTIVITY")

    @dbus.service.method(SCREENSAVER_CONTROL, in_signature="", out_signature="(uu)")
    def State(self):
        return (dbus.UInt32(len(self.cookies)), dbus.UInt32(self.activity))


def main():
    DBusGMainLoop(set_as_default=True)
    address = os.environ.get("DBUS_SYSTEM_BUS_ADDRESS")
    if not address:
        sys.exit("fake_logind: DBUS_SYSTEM_BUS_ADDRESS is not set (run inside tools/test-session)")
    system_bus = dbus.bus.BusConnection(address)
    login1 = Login1(system_bus)
    names = [dbus.service.BusName(LOGIN1, system_bus, do_not_queue=True)]
    if "--screensaver" in sys.argv[1:]:
        session_bus = dbus.SessionBus()
        ScreenSaver(session_bus)  # exported by its constructor
        names.append(dbus.service.BusName(SCREENSAVER, session_bus, do_not_queue=True))

    loop = GLib.MainLoop()

    def sleep_and_resume():
        login1.PrepareForSleep(True)
        login1.PrepareForSleep(False)
        return GLib.SOURCE_CONTINUE

    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, sleep_and_resume)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: loop.quit() or GLib.SOURCE_REMOVE)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGINT, lambda: loop.quit() or GLib.SOURCE_REMOVE)
    say("READY")
    loop.run()
    del names


if __name__ == "__main__":
    main()
