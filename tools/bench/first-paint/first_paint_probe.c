/* Watches an X display for the first full-screen top-level window that appears on the screen after it
 * starts and reports, on stdout, when that window covered the screen and when its content reached
 * the screen:
 *
 *   mapped <unix ms> <window id>   the window is viewable and covers the screen
 *   painted <unix ms>              its pixels are no longer one flat colour (a backdrop's gradient passes)
 *   content <unix ms>              text has begun to show in the centre band (fading in)
 *   readable <unix ms>             the text in the centre band is bright: the title and countdown read
 *
 * The centre band (the middle half of the height, the middle 70 % of the width) is where the reminder
 * shows its title and countdown in white (green once started) on a dark backdrop; the backdrop's
 * gradient stays dim. "Content" counts pixels brighter than the backdrop can be, "readable" pixels
 * near the text's full colour, each over a few hundred pixels so that a stray bright pixel does not
 * count. A window mapped beyond the screen's edge or shaped down to a corner (to paint before it
 * shows) is not "mapped" until it covers the screen. The band is re-read after every damage report (XDamage) and at least every
 * 10 ms, so the figure is the time the pixels were there, not the time a load event claimed.
 *
 * Usage: chimewell_first_paint_probe [TIMEOUT_SECONDS]   (default 120; exit 1 on time-out)
 * The time base is the wall clock (CLOCK_REALTIME) so that it compares with a reminder's due time. */

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/shape.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum {
    MAX_CLIENTS = 512,
    DISTINCT_COLOURS = 8,
    SAMPLE_STEP = 7,
    CONTENT_LEVEL = 100, /* a channel above this is brighter than any part of the backdrop */
    READABLE_LEVEL = 200, /* a channel above this is text at (nearly) its full colour */
    TEXT_PIXELS = 400,
};

static int64_t now_unix_ms(void)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

static int64_t monotonic_ms(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

/* A window can vanish between two requests; such errors only mean "not this one". */
static int ignore_errors(Display* display, XErrorEvent* error)
{
    (void)display;
    (void)error;
    return 0;
}

static int client_list(Display* display, Window root, Atom atom, Window* out, int capacity)
{
    Atom type;
    int format;
    unsigned long count, rest;
    unsigned char* data = NULL;
    if (XGetWindowProperty(display, root, atom, 0, capacity, False, XA_WINDOW, &type, &format, &count, &rest, &data)
            != Success
        || !data)
        return 0;
    int n = 0;
    if (format == 32) {
        Window const* windows = (Window const*)data;
        for (unsigned long i = 0; i < count && n < capacity; ++i)
            out[n++] = windows[i];
    }
    XFree(data);
    return n;
}

static int contains(Window const* list, int n, Window window)
{
    for (int i = 0; i < n; ++i) {
        if (list[i] == window)
            return 1;
    }
    return 0;
}

/* The new client that covers the whole screen and is viewable, or None. */
static Window find_new_full_screen(Display* display, Window root, Atom list_atom, Window const* before, int n_before)
{
    Window now[MAX_CLIENTS];
    int n = client_list(display, root, list_atom, now, MAX_CLIENTS);
    Screen* screen = DefaultScreenOfDisplay(display);
    for (int i = 0; i < n; ++i) {
        if (contains(before, n_before, now[i]))
            continue;
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, now[i], &attributes))
            continue;
        if (attributes.map_state != IsViewable || attributes.width < WidthOfScreen(screen)
            || attributes.height < HeightOfScreen(screen))
            continue;
        /* A window shaped down to less than the screen (to paint before it shows) does not cover it. */
        Bool shaped = False, clip_shaped = False;
        int bx, by, cx, cy;
        unsigned int bw, bh, cw, ch;
        if (XShapeQueryExtents(display, now[i], &shaped, &bx, &by, &bw, &bh, &clip_shaped, &cx, &cy, &cw, &ch)
            && shaped && ((int)bw < WidthOfScreen(screen) || (int)bh < HeightOfScreen(screen)))
            continue;
        int x = 0, y = 0;
        Window child;
        XTranslateCoordinates(display, now[i], root, 0, 0, &x, &y, &child);
        if (x <= 0 && y <= 0 && x + attributes.width >= WidthOfScreen(screen)
            && y + attributes.height >= HeightOfScreen(screen))
            return now[i];
    }
    return None;
}

struct Look {
    int flat; /* one of a few colours only */
    int content_pixels; /* pixels of the centre band brighter than the backdrop */
    int readable_pixels; /* pixels of the centre band at the text's full colour */
};

static int brightest_channel(unsigned long pixel)
{
    int r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
    int top = r > g ? r : g;
    return top > b ? top : b;
}

static int look_at(Display* display, Window window, struct Look* look)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
        return 0;
    XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image)
        return 0;
    unsigned long seen[DISTINCT_COLOURS];
    int distinct = 0;
    for (int y = 0; y < image->height && distinct < DISTINCT_COLOURS; y += SAMPLE_STEP) {
        for (int x = 0; x < image->width && distinct < DISTINCT_COLOURS; x += SAMPLE_STEP) {
            unsigned long pixel = XGetPixel(image, x, y) & 0xffffff;
            int known = 0;
            for (int i = 0; i < distinct; ++i)
                known |= seen[i] == pixel;
            if (!known)
                seen[distinct++] = pixel;
        }
    }
    look->flat = distinct < DISTINCT_COLOURS;
    look->content_pixels = 0;
    look->readable_pixels = 0;
    for (int y = image->height / 4; y < image->height * 3 / 4; ++y) {
        for (int x = image->width * 15 / 100; x < image->width * 85 / 100; ++x) {
            int level = brightest_channel(XGetPixel(image, x, y));
            look->content_pixels += level > CONTENT_LEVEL;
            look->readable_pixels += level > READABLE_LEVEL;
        }
    }
    XDestroyImage(image);
    return 1;
}

int main(int argc, char** argv)
{
    double timeout_s = argc > 1 ? atof(argv[1]) : 120;
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "first-paint probe: cannot open the display\n");
        return 2;
    }
    XSetErrorHandler(ignore_errors);
    int damage_event, damage_error;
    int has_damage = XDamageQueryExtension(display, &damage_event, &damage_error);
    Window root = DefaultRootWindow(display);
    Atom list_atom = XInternAtom(display, "_NET_CLIENT_LIST", False);
    XSelectInput(display, root, PropertyChangeMask | SubstructureNotifyMask);

    Window before[MAX_CLIENTS];
    int n_before = client_list(display, root, list_atom, before, MAX_CLIENTS);
    printf("watching\n");
    fflush(stdout);

    Window target = None;
    Damage damage = 0;
    int painted = 0, content = 0;
    int64_t deadline = monotonic_ms() + (int64_t)(timeout_s * 1000);
    while (monotonic_ms() < deadline) {
        struct pollfd fd = { ConnectionNumber(display), POLLIN, 0 };
        if (!XPending(display))
            poll(&fd, 1, 10);
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
        }
        if (target == None) {
            target = find_new_full_screen(display, root, list_atom, before, n_before);
            if (target == None)
                continue;
            printf("mapped %lld 0x%lx\n", (long long)now_unix_ms(), target);
            fflush(stdout);
            if (has_damage)
                damage = XDamageCreate(display, target, XDamageReportNonEmpty);
        }
        if (damage)
            XDamageSubtract(display, damage, None, None);
        struct Look look;
        if (!look_at(display, target, &look))
            continue;
        int64_t now = now_unix_ms();
        if (!painted && !look.flat) {
            painted = 1;
            printf("painted %lld\n", (long long)now);
        }
        if (!content && look.content_pixels >= TEXT_PIXELS) {
            content = 1;
            printf("content %lld\n", (long long)now);
        }
        if (look.readable_pixels >= TEXT_PIXELS) {
            /* Text may be readable before the frame counts as painted only in a window of one
             * colour with text, which a reminder never is; report each line once in order. */
            if (!painted)
                printf("painted %lld\n", (long long)now);
            if (!content)
                printf("content %lld\n", (long long)now);
            printf("readable %lld\n", (long long)now);
            fflush(stdout);
            XCloseDisplay(display);
            return 0;
        }
        fflush(stdout);
    }
    fprintf(stderr, "first-paint probe: no %s within %g s\n", target == None ? "full-screen window" : "readable text",
        timeout_s);
    XCloseDisplay(display);
    return 1;
}
