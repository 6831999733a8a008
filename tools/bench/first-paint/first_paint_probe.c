/* Watches an X display for the first full-screen top-level window that appears after it starts and
 * reports, on stdout, when that window was mapped and when its first frame with real content
 * reached the screen:
 *
 *   mapped <unix ms> <window id>
 *   painted <unix ms>
 *
 * "Real content" means the window's pixels are no longer one flat colour: a web view paints its
 * background (transparent, so black without a compositor, or a flat tint) before the page has laid
 * out anything, and only the page's own frame brings text, gradients and borders. The window is
 * re-read after every damage report (XDamage) and at least every 10 ms, so the figure is the time
 * the pixels were there, not the time a load event claimed they would be.
 *
 * Usage: chimewell_first_paint_probe [TIMEOUT_SECONDS]   (default 120; exit 1 on time-out)
 * The time base is the wall clock (CLOCK_REALTIME) so that it compares with a reminder's due time. */

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { MAX_CLIENTS = 512, DISTINCT_COLOURS = 8, SAMPLE_STEP = 7 };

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
        if (attributes.map_state == IsViewable && attributes.width >= WidthOfScreen(screen)
            && attributes.height >= HeightOfScreen(screen))
            return now[i];
    }
    return None;
}

/* True once the window's pixels hold more than a few distinct colours. */
static int has_content(Display* display, Window window)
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
    XDestroyImage(image);
    return distinct >= DISTINCT_COLOURS;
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
        if (has_content(display, target)) {
            printf("painted %lld\n", (long long)now_unix_ms());
            fflush(stdout);
            XCloseDisplay(display);
            return 0;
        }
    }
    fprintf(stderr, "first-paint probe: no %s within %g s\n", target == None ? "full-screen window" : "painted frame",
        timeout_s);
    XCloseDisplay(display);
    return 1;
}
