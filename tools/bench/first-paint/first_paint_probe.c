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
 * count; the places of the screen's other windows (the panel, a tray) are left out, since the
 * screen shows them there until the new window has drawn. A window mapped beyond the screen's edge
 * or shaped down to a corner (to paint before it shows) is not "mapped" until it covers the screen.
 * The screen under the window is read after every damage report (XDamage) and at least every
 * 10 ms, so the figure is the time the pixels were there, not the time a load event claimed.
 *
 * Each picture is stamped with the time it was asked for: the server takes it as it handles the
 * request. Pictures travel through shared memory (MIT-SHM) where the server offers it, which takes a
 * few milliseconds; the 8 MB of a full-HD picture over the X connection took 0.1-0.5 s, long enough
 * to hide a frame and to make the text look late by as much.
 *
 * Usage: chimewell_first_paint_probe [--frames] [TIMEOUT_SECONDS]   (default 120; exit 1 on time-out)
 *   --frames also prints a line per picture from "mapped" on, until a second after "readable":
 *   frame <unix ms> <ms the picture took> <damage reports since the last> <content pixels>
 *   <readable pixels> <top-left pixel as rrggbb>
 * The time base is the wall clock (CLOCK_REALTIME) so that it compares with a reminder's due time. */

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/shape.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>

enum {
    MAX_CLIENTS = 512,
    DISTINCT_COLOURS = 8,
    SAMPLE_STEP = 7,
    CONTENT_LEVEL = 100, /* a channel above this is brighter than any part of the backdrop */
    READABLE_LEVEL = 200, /* a channel above this is text at (nearly) its full colour */
    TEXT_PIXELS = 400,
    FRAMES_AFTER_READABLE_MS = 1000,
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
static int x_errors;
static int ignore_errors(Display* display, XErrorEvent* error)
{
    (void)display;
    (void)error;
    ++x_errors;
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

/* The screen's other windows where they were when the target appeared: until the target has drawn,
 * the screen still shows them there, and a light panel's text is not the reminder's. */
enum { MAX_OTHERS = 64 };
struct Others {
    int count;
    XRectangle at[MAX_OTHERS];
};

static Window top_level_of(Display* display, Window root, Window window)
{
    for (;;) {
        Window parent_of = None, root_of = None, *children = NULL;
        unsigned int n = 0;
        if (!XQueryTree(display, window, &root_of, &parent_of, &children, &n))
            return None;
        if (children)
            XFree(children);
        if (parent_of == root || parent_of == None)
            return window;
        window = parent_of;
    }
}

static void find_others(Display* display, Window root, Window target, struct Others* others)
{
    others->count = 0;
    Window frame = top_level_of(display, root, target);
    Window root_of, parent_of, *children = NULL;
    unsigned int n = 0;
    if (!XQueryTree(display, root, &root_of, &parent_of, &children, &n))
        return;
    for (unsigned int i = 0; i < n && others->count < MAX_OTHERS; ++i) {
        XWindowAttributes attributes;
        if (children[i] == frame || !XGetWindowAttributes(display, children[i], &attributes)
            || attributes.map_state != IsViewable || attributes.class != InputOutput)
            continue;
        XRectangle* at = &others->at[others->count++];
        at->x = (short)attributes.x;
        at->y = (short)attributes.y;
        at->width = (unsigned short)(attributes.width + 2 * attributes.border_width);
        at->height = (unsigned short)(attributes.height + 2 * attributes.border_width);
    }
    if (children)
        XFree(children);
}

static int under_other(struct Others const* others, int x, int y)
{
    for (int i = 0; i < others->count; ++i) {
        XRectangle const* at = &others->at[i];
        if (x >= at->x && x < at->x + at->width && y >= at->y && y < at->y + at->height)
            return 1;
    }
    return 0;
}

struct Look {
    int64_t taken; /* unix ms at which the picture was asked for */
    int64_t took_ms; /* how long it took to arrive */
    int flat; /* one of a few colours only */
    int content_pixels; /* pixels of the centre band brighter than the backdrop */
    int readable_pixels; /* pixels of the centre band at the text's full colour */
    unsigned long corner; /* the top-left pixel */
};

/* Pictures of a rectangle of the screen, through shared memory where the server offers it. */
struct Camera {
    Display* display;
    Window root;
    XImage* shared; /* NULL: each picture comes over the connection */
    XShmSegmentInfo segment;
};

static void camera_open(struct Camera* camera, Display* display, int width, int height)
{
    memset(camera, 0, sizeof *camera);
    camera->display = display;
    camera->root = DefaultRootWindow(display);
    if (!XShmQueryExtension(display))
        return;
    int screen = DefaultScreen(display);
    XImage* image = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap,
        NULL, &camera->segment, width, height);
    if (!image)
        return;
    camera->segment.shmid = shmget(IPC_PRIVATE, (size_t)image->bytes_per_line * image->height, IPC_CREAT | 0600);
    if (camera->segment.shmid < 0) {
        XDestroyImage(image);
        return;
    }
    camera->segment.shmaddr = image->data = shmat(camera->segment.shmid, NULL, 0);
    camera->segment.readOnly = False;
    int errors = x_errors;
    XShmAttach(display, &camera->segment);
    XSync(display, False);
    /* Marked for removal now, so that it goes with the probe however it ends. */
    shmctl(camera->segment.shmid, IPC_RMID, NULL);
    if (x_errors != errors || image->data == (char*)-1) {
        if (image->data != (char*)-1)
            shmdt(image->data);
        image->data = NULL;
        XDestroyImage(image);
        return;
    }
    camera->shared = image;
}

static void camera_close(struct Camera* camera)
{
    if (!camera->shared)
        return;
    XShmDetach(camera->display, &camera->segment);
    shmdt(camera->segment.shmaddr);
    camera->shared->data = NULL;
    XDestroyImage(camera->shared);
}

static int brightest_channel(unsigned long pixel)
{
    int r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
    int top = r > g ? r : g;
    return top > b ? top : b;
}

static unsigned long pixel_at(XImage* image, int x, int y)
{
    if (image->bits_per_pixel == 32)
        return ((uint32_t const*)(image->data + (size_t)y * image->bytes_per_line))[x];
    return XGetPixel(image, x, y);
}

/* Takes a picture of the screen where the window is and looks at it. */
static int look_at(struct Camera* camera, Window window, struct Others const* others, struct Look* look)
{
    Display* display = camera->display;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
        return 0;
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(display, window, camera->root, 0, 0, &x, &y, &child);
    look->taken = now_unix_ms();
    XImage* image = NULL;
    if (camera->shared && attributes.width <= camera->shared->width && attributes.height <= camera->shared->height) {
        int errors = x_errors;
        if (XShmGetImage(display, camera->root, camera->shared, x, y, AllPlanes) && x_errors == errors)
            image = camera->shared;
    }
    XImage* received = NULL;
    if (!image)
        image = received
            = XGetImage(display, camera->root, x, y, attributes.width, attributes.height, AllPlanes, ZPixmap);
    look->took_ms = now_unix_ms() - look->taken;
    if (!image)
        return 0;
    int width = attributes.width < image->width ? attributes.width : image->width;
    int height = attributes.height < image->height ? attributes.height : image->height;
    unsigned long seen[DISTINCT_COLOURS];
    int distinct = 0;
    for (int row = 0; row < height && distinct < DISTINCT_COLOURS; row += SAMPLE_STEP) {
        for (int column = 0; column < width && distinct < DISTINCT_COLOURS; column += SAMPLE_STEP) {
            unsigned long pixel = pixel_at(image, column, row) & 0xffffff;
            int known = 0;
            for (int i = 0; i < distinct; ++i)
                known |= seen[i] == pixel;
            if (!known)
                seen[distinct++] = pixel;
        }
    }
    look->flat = distinct < DISTINCT_COLOURS;
    look->corner = pixel_at(image, 0, 0) & 0xffffff;
    look->content_pixels = 0;
    look->readable_pixels = 0;
    for (int row = height / 4; row < height * 3 / 4; ++row) {
        for (int column = width * 15 / 100; column < width * 85 / 100; ++column) {
            if (under_other(others, x + column, y + row))
                continue;
            int level = brightest_channel(pixel_at(image, column, row));
            look->content_pixels += level > CONTENT_LEVEL;
            look->readable_pixels += level > READABLE_LEVEL;
        }
    }
    if (received)
        XDestroyImage(received);
    return 1;
}

int main(int argc, char** argv)
{
    int frames = argc > 1 && strcmp(argv[1], "--frames") == 0;
    double timeout_s = argc > 1 + frames ? atof(argv[1 + frames]) : 120;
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
    Screen* screen = DefaultScreenOfDisplay(display);
    struct Camera camera;
    camera_open(&camera, display, WidthOfScreen(screen), HeightOfScreen(screen));

    Window before[MAX_CLIENTS];
    int n_before = client_list(display, root, list_atom, before, MAX_CLIENTS);
    printf("watching\n");
    fflush(stdout);

    Window target = None;
    Damage damage = 0;
    struct Others others = { 0 };
    int painted = 0, content = 0, damages = 0;
    int64_t readable = 0;
    int64_t deadline = monotonic_ms() + (int64_t)(timeout_s * 1000);
    while (monotonic_ms() < deadline) {
        struct pollfd fd = { ConnectionNumber(display), POLLIN, 0 };
        if (!XPending(display))
            poll(&fd, 1, 10);
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            damages += has_damage && event.type == damage_event + XDamageNotify;
        }
        if (target == None) {
            target = find_new_full_screen(display, root, list_atom, before, n_before);
            if (target == None)
                continue;
            printf("mapped %lld 0x%lx\n", (long long)now_unix_ms(), target);
            fflush(stdout);
            find_others(display, root, target, &others);
            if (has_damage)
                damage = XDamageCreate(display, target, XDamageReportNonEmpty);
        }
        if (damage)
            XDamageSubtract(display, damage, None, None);
        struct Look look;
        if (!look_at(&camera, target, &others, &look))
            continue;
        if (frames)
            printf("frame %lld %lld %d %d %d %06lx\n", (long long)look.taken, (long long)look.took_ms, damages,
                look.content_pixels, look.readable_pixels, look.corner);
        damages = 0;
        if (!painted && !look.flat) {
            painted = 1;
            printf("painted %lld\n", (long long)look.taken);
        }
        if (!content && look.content_pixels >= TEXT_PIXELS) {
            content = 1;
            printf("content %lld\n", (long long)look.taken);
        }
        if (!readable && look.readable_pixels >= TEXT_PIXELS) {
            /* Text may be readable before the frame counts as painted only in a window of one
             * colour with text, which a reminder never is; report each line once in order. */
            if (!painted)
                printf("painted %lld\n", (long long)look.taken);
            if (!content)
                printf("content %lld\n", (long long)look.taken);
            printf("readable %lld\n", (long long)look.taken);
            painted = content = 1;
            readable = monotonic_ms();
        }
        fflush(stdout);
        if (readable && (!frames || monotonic_ms() - readable >= FRAMES_AFTER_READABLE_MS)) {
            camera_close(&camera);
            XCloseDisplay(display);
            return 0;
        }
    }
    fprintf(stderr, "first-paint probe: no %s within %g s\n", target == None ? "full-screen window" : "readable text",
        timeout_s);
    camera_close(&camera);
    XCloseDisplay(display);
    return 1;
}
