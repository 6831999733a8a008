"""The X screen's pixels as a user sees them (not a page's own snapshot): grabbing the screen and
looking at a picture's pixels, through the system's Python and its GDK bindings."""

import json
import subprocess

GRAB = """
import sys, gi
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk
root = Gdk.get_default_root_window()
Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height()).savev(sys.argv[1], "png", [], [])
"""

# Answers how many colours a grid of samples holds (up to 16) and how many pixels of the centre band
# (the middle half of the height, the middle 70 % of the width, every other pixel) have a channel
# above 200: the reminder shows its title and countdown there in white on a dark backdrop.
LOOK = """
import sys, gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
image = GdkPixbuf.Pixbuf.new_from_file(sys.argv[1])
width, height, stride, channels = image.get_width(), image.get_height(), image.get_rowstride(), image.get_n_channels()
data = image.get_pixels()
def pixel(x, y):
    at = y * stride + x * channels
    return tuple(data[at:at + 3])
colours = set()
for y in range(0, height, max(height // 40, 1)):
    for x in range(0, width, max(width // 40, 1)):
        colours.add(pixel(x, y))
bright = sum(1 for y in range(height // 4, height * 3 // 4, 2) for x in range(width * 15 // 100, width * 85 // 100, 2)
             if max(pixel(x, y)) > 200)
print(min(len(colours), 16), bright)
"""

# Answers, for a rectangle of two pictures of the same size, how many of its pixels differ by more
# than a few levels in some channel, and how many it holds.
DIFFER = """
import sys, gi, json
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
a, b = (GdkPixbuf.Pixbuf.new_from_file(p) for p in sys.argv[1:3])
x0, y0, x1, y1 = json.loads(sys.argv[3])
da, db = a.get_pixels(), b.get_pixels()
differ = total = 0
for y in range(max(y0, 0), min(y1, a.get_height())):
    for x in range(max(x0, 0), min(x1, a.get_width())):
        pa = y * a.get_rowstride() + x * a.get_n_channels()
        pb = y * b.get_rowstride() + x * b.get_n_channels()
        total += 1
        differ += any(abs(da[pa + i] - db[pb + i]) > 24 for i in range(3))
print(differ, total)
"""

# Pictures of the screen's centre band (the middle half of the height, the middle 70 % of the width),
# one after another until one shows the reminder's text or argv[1] seconds have passed. Every 16th
# pixel of every other row is compared with the first picture (the screen before); a line per
# picture: when it was taken (monotonic seconds), how many of those pixels differ from the screen
# before, how many differ and are bright (a channel above 100: text fading in, which the reminder's
# backdrop never reaches), and how many were compared.
WATCH = """
import sys, time, gi
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk
root = Gdk.get_default_root_window()
width, height = root.get_width(), root.get_height()
left, top = width * 15 // 100, height // 4
band_width, band_height = width * 85 // 100 - left, height * 3 // 4 - top
def grid():
    image = Gdk.pixbuf_get_from_window(root, left, top, band_width, band_height)
    data, stride, channels = image.get_pixels(), image.get_rowstride(), image.get_n_channels()
    return [data[y * stride + x * channels:y * stride + x * channels + 3]
            for y in range(0, band_height, 2) for x in range(0, band_width, 16)]
before = grid()
end = time.monotonic() + float(sys.argv[1])
print("ready", flush=True)
while time.monotonic() < end:
    now = grid()
    changed = [pixel for pixel, was in zip(now, before) if pixel != was]
    text = sum(1 for pixel in changed if max(pixel) > 100)
    print(time.monotonic(), len(changed), text, len(now), flush=True)
    if text >= TEXT_PIXELS:
        break
""".replace("TEXT_PIXELS", "60")


def _run(script, *args):
    return subprocess.run(["/usr/bin/python3", "-c", script, *map(str, args)], check=True, timeout=120,
                          capture_output=True, text=True).stdout.split()


def grab_screen(path):
    _run(GRAB, path)


def watch_screen(seconds):
    """Starts taking pictures of the screen's centre until one shows the reminder's text, for `seconds`
    at most; answers the running process, whose lines (after "ready") are "SECONDS CHANGED TEXT
    COMPARED" per picture (see WATCH): the last picture has TEXT of at least 60 when the text showed."""
    watcher = subprocess.Popen(["/usr/bin/python3", "-c", WATCH, str(seconds)], stdout=subprocess.PIPE, text=True)
    assert watcher.stdout.readline().strip() == "ready"
    return watcher


def look_at(path):
    """(distinct colours up to 16, bright pixels in the centre band) of a picture."""
    colours, bright = _run(LOOK, path)
    return int(colours), int(bright)


def differing_pixels(path_a, path_b, rect):
    """(pixels that differ, pixels compared) within rect = (left, top, right, bottom) of two pictures."""
    differ, total = _run(DIFFER, path_a, path_b, json.dumps(list(rect)))
    return int(differ), int(total)
