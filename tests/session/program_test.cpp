// The real program in a private session (tools/test-session): start-up lines, the tray icon under
// trayer (XEmbed), the panel's toggle, the tray image following the colour scheme (or the GTK theme
// where the desktop states no scheme), a second start and "Quit Chimewell".
#include "session/appearance_portal.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
// Xlib last: its macros clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace std::chrono_literals;

std::string const PROGRAM = std::string(CHIMEWELL_BINARY_DIR) + "/chimewell";

std::string run(std::string const& command)
{
    std::string out;
    if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
        char buffer[512];
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

bool wait_until(std::function<bool()> const& done, std::chrono::milliseconds limit = 20s)
{
    auto const end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

// One run of the program with its standard output and error in files.
class Program {
public:
    explicit Program(std::vector<std::string> args)
    {
        static int counter = 0;
        std::string const dir = getenv("XDG_RUNTIME_DIR");
        m_out = dir + "/chimewell-" + std::to_string(++counter) + ".out";
        m_err = dir + "/chimewell-" + std::to_string(counter) + ".err";
        m_pid = fork();
        if (m_pid == 0) {
            int out = open(m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int err = open(m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            dup2(err, 2);
            std::vector<char*> argv { const_cast<char*>(PROGRAM.c_str()) };
            for (auto& arg : args)
                argv.push_back(arg.data());
            argv.push_back(nullptr);
            execv(PROGRAM.c_str(), argv.data());
            _exit(127);
        }
    }
    ~Program()
    {
        if (!m_status) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        // Whatever the test looked at, a critical of GTK or GLib is a fault of the program.
        EXPECT_EQ(criticals(), "") << "the program printed criticals";
    }

    // The lines of standard error that report a GLib or GTK critical ("Gdk-CRITICAL **: …").
    std::string criticals() const
    {
        std::istringstream in(errors());
        std::string found;
        for (std::string line; std::getline(in, line);) {
            if (line.find("-CRITICAL **") != std::string::npos)
                found += line + "\n";
        }
        return found;
    }

    std::vector<std::string> lines() const
    {
        std::ifstream in(m_out);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
    std::string errors() const
    {
        std::ifstream in(m_err);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    size_t count(std::string const& line) const
    {
        auto all = lines();
        return size_t(std::count(all.begin(), all.end(), line));
    }
    bool wait_for_line(std::string const& line, size_t times = 1)
    {
        return wait_until([&] { return count(line) >= times || exited(); }) && count(line) >= times;
    }
    // The exit status once the process ended.
    bool exited()
    {
        if (m_status)
            return true;
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid)
            m_status = status;
        return m_status.has_value();
    }
    std::optional<int> wait_exit(std::chrono::milliseconds limit = 20s)
    {
        if (!wait_until([&] { return exited(); }, limit))
            return std::nullopt;
        return WIFEXITED(*m_status) ? WEXITSTATUS(*m_status) : 128 + WTERMSIG(*m_status);
    }

private:
    pid_t m_pid { -1 };
    std::string m_out, m_err;
    std::optional<int> m_status;
};

// The panel: a viewable window titled "Chimewell" at least 300 pixels wide (the tray icon's own
// window carries the same title).
bool panel_visible()
{
    std::string const geometries
        = run("for w in $(xdotool search --onlyvisible --name '^Chimewell$'); do xdotool getwindowgeometry $w; done");
    std::regex const size(R"(Geometry: (\d+)x(\d+))");
    for (std::sregex_iterator it(geometries.begin(), geometries.end(), size), end; it != end; ++it) {
        if (std::stoi((*it)[1]) >= 300)
            return true;
    }
    return false;
}

// The program's start-up lines (rocket, bell and muted-bell markers), without the lines that the
// background threads write meanwhile.
std::vector<std::string> startup_lines(std::vector<std::string> const& lines)
{
    std::vector<std::string> out;
    for (auto const& line : lines) {
        if (line.starts_with("🚀") || line.starts_with("🔔") || line.starts_with("🔕"))
            out.push_back(line);
    }
    return out;
}

// What the tray shows near its top-right corner, found by the orange badge that both images carry.
struct TrayLook {
    bool found { false };
    int x { 0 }, y { 0 }; // the badge's centre on the screen
    int light_pixels { 0 }; // near-white pixels around the badge: the dark theme's bell
};

TrayLook look_at_tray()
{
    TrayLook look;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return look;
    int const width = DisplayWidth(display, DefaultScreen(display));
    int const band = 64;
    XImage* image = XGetImage(display, DefaultRootWindow(display), width - 400, 0, 400, band, AllPlanes, ZPixmap);
    if (image) {
        long sx = 0, sy = 0, n = 0;
        for (int y = 0; y < band; ++y) {
            for (int x = 0; x < 400; ++x) {
                unsigned long p = XGetPixel(image, x, y);
                int r = int(p >> 16 & 255), g = int(p >> 8 & 255), b = int(p & 255);
                if (r > 230 && g > 110 && g < 170 && b < 50) {
                    sx += x, sy += y, ++n;
                }
            }
        }
        if (n > 4) {
            look.found = true;
            look.x = width - 400 + int(sx / n);
            look.y = int(sy / n);
            // The bell lies below and to the left of the badge.
            for (int y = std::max(0, look.y - 4); y < std::min(band, look.y + 24); ++y) {
                for (int x = std::max(0, int(sx / n) - 24); x < std::min(400, int(sx / n) + 2); ++x) {
                    unsigned long p = XGetPixel(image, x, y);
                    int r = int(p >> 16 & 255), g = int(p >> 8 & 255), b = int(p & 255);
                    look.light_pixels += r > 220 && g > 220 && b > 220;
                }
            }
        }
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return look;
}

// A compositing manager owns the screen's _NET_WM_CM_S0 selection.
bool compositing_manager_running()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    bool const owned = XGetSelectionOwner(display, XInternAtom(display, "_NET_WM_CM_S0", False)) != None;
    XCloseDisplay(display);
    return owned;
}

void click_tray(TrayLook const& look, int button)
{
    // Left of the badge, at its height: inside the icon, and above a panel placed below a top tray.
    run("xdotool mousemove " + std::to_string(look.x - 8) + " " + std::to_string(std::max(0, look.y - 2)) + " click "
        + std::to_string(button));
}

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override { run("gsettings set org.gnome.desktop.interface color-scheme prefer-dark"); }
    void TearDown() override
    {
        run("gsettings reset org.gnome.desktop.interface color-scheme");
        run("gsettings reset org.gnome.desktop.interface gtk-theme");
    }
};

TEST_F(ProgramTest, StartToggleThemeSecondStartAndQuit)
{
    Program program({});
    ASSERT_TRUE(program.wait_for_line("🚀 Setup completed")) << program.errors();
    EXPECT_EQ(startup_lines(program.lines()),
        (std::vector<std::string> { "🚀 Chimewell starting", "🔔 Panel shown", "🚀 Setup completed" }));
    EXPECT_TRUE(wait_until(panel_visible, 10s));

    TrayLook tray;
    ASSERT_TRUE(wait_until([&] { return (tray = look_at_tray()).found; }, 10s)) << "no tray icon on screen";
    EXPECT_GT(tray.light_pixels, 20) << "the dark scheme shows the near-white bell";

    // A click on the icon while the panel is open closes it, whichever comes first of focus loss
    // and the click.
    click_tray(tray, 1);
    EXPECT_TRUE(wait_until([] { return !panel_visible(); }, 5s));
    std::this_thread::sleep_for(400ms); // past the reshow guard
    click_tray(tray, 1);
    EXPECT_TRUE(wait_until(panel_visible, 5s));
    EXPECT_TRUE(program.wait_for_line("🔔 Panel shown", 2));

    // Hidden by a click again; then a right click opens the menu, not the panel.
    click_tray(tray, 1);
    EXPECT_TRUE(wait_until([] { return !panel_visible(); }, 5s));
    std::this_thread::sleep_for(400ms);
    click_tray(tray, 3);
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(panel_visible());
    run("xdotool key Escape");

    // The scheme switches; the watcher polls every five seconds.
    run("gsettings set org.gnome.desktop.interface color-scheme prefer-light");
    EXPECT_TRUE(wait_until(
        [&] {
            auto now = look_at_tray();
            return now.found && now.light_pixels < 5;
        },
        8s))
        << "the light scheme shows the black bell";

    // A second start hands over to this one, which shows its panel; the second process ends.
    Program second({ "--autostart" });
    EXPECT_EQ(second.wait_exit(), 0);
    EXPECT_TRUE(program.wait_for_line("🔔 Panel shown", 3));
    EXPECT_TRUE(wait_until(panel_visible, 5s));
    EXPECT_TRUE(second.lines().empty());

    // "Quit Chimewell" is the menu's last item.
    tray = look_at_tray();
    click_tray(tray, 3);
    std::this_thread::sleep_for(500ms);
    run("xdotool key Up Return");
    EXPECT_EQ(program.wait_exit(), 0) << program.errors();
}

// A desktop that states no colour scheme: the portal answers "no preference" and GNOME's setting is
// "default". The tray follows the GTK theme: the black bell under a light theme, where the near-white
// one would all but vanish on a light tray, and the near-white bell under the theme's dark variant.
TEST_F(ProgramTest, WithoutAColourSchemeTheTrayFollowsTheGtkTheme)
{
    run("gsettings reset org.gnome.desktop.interface color-scheme");
    run("gsettings set org.gnome.desktop.interface gtk-theme Adwaita");
    chimewell::testing::FakeAppearancePortal portal(0);
    // Started at login: the panel stays hidden and the tray alone shows.
    Program program({ "--autostart" });
    ASSERT_TRUE(program.wait_for_line("🚀 Setup completed")) << program.errors();
    TrayLook tray;
    ASSERT_TRUE(wait_until([&] { return (tray = look_at_tray()).found; }, 10s)) << "no tray icon on screen";
    EXPECT_LT(tray.light_pixels, 5) << "a light GTK theme shows the black bell";

    run("gsettings set org.gnome.desktop.interface gtk-theme Adwaita-dark");
    EXPECT_TRUE(wait_until(
        [&] {
            auto now = look_at_tray();
            return now.found && now.light_pixels > 20;
        },
        8s))
        << "the dark GTK theme shows the near-white bell";
    EXPECT_GT(portal.reads(), 0);
}

// A compositing manager (xcompmgr) beside the window manager: the tray icon is embedded and the
// panel shown without a Gdk-CRITICAL (the Program checks its standard error when it goes).
TEST_F(ProgramTest, StartsUnderACompositingManager)
{
    pid_t compositor = fork();
    if (compositor == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execlp("xcompmgr", "xcompmgr", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(compositor, 0);
    ASSERT_TRUE(wait_until(compositing_manager_running, 5s));
    {
        Program program({});
        ASSERT_TRUE(program.wait_for_line("🚀 Setup completed")) << program.errors();
        EXPECT_TRUE(wait_until(panel_visible, 10s));
        EXPECT_TRUE(wait_until([] { return look_at_tray().found; }, 10s)) << "no tray icon on screen";
        std::this_thread::sleep_for(1s);
    }
    kill(compositor, SIGTERM);
    waitpid(compositor, nullptr, 0);
}

TEST_F(ProgramTest, LoginStartStaysInTheTray)
{
    Program program({ "--autostart" });
    ASSERT_TRUE(program.wait_for_line("🚀 Setup completed")) << program.errors();
    EXPECT_EQ(startup_lines(program.lines()),
        (std::vector<std::string> {
            "🚀 Chimewell starting", "🔕 Started at login, staying in the tray", "🚀 Setup completed" }));
    EXPECT_FALSE(panel_visible());
    TrayLook tray;
    EXPECT_TRUE(wait_until([&] { return (tray = look_at_tray()).found; }, 10s));
}

}
