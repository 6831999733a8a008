// The Linux adapters of the theme, sound and notification-state ports against the real desktop
// services of tools/test-session: dconf, PulseAudio with the null sink "ci", openbox and X11.
#include "app/command_bodies.h"
#include "app/ports.h"
#include "commands/commands.h"
#include "platform/notification_state.h"
#include "platform/sound_player.h"
#include "platform/theme.h"
#include "session/appearance_portal.h"
#include "session/gdk_x11_runner.h"
#include "sounds/sounds.h"
#include "support/fake_shell.h"
#include "support/log_capture.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
// Xlib last: its macros (None, Status, Bool) clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace chimewell {
namespace {

using namespace std::chrono_literals;
using testing::FakeAppearancePortal;

std::string run(std::string const& command)
{
    std::string out;
    if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
        char buffer[512];
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// Polls `done` every 50 ms, also running the default main context's pending work, for at most
// `limit`; answers whether it became true.
bool wait_until(std::function<bool()> const& done, std::chrono::milliseconds limit = 10s)
{
    auto const end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        while (g_main_context_iteration(nullptr, false)) { }
        if (done())
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

TEST(ThemeSessionTest, FollowsTheGnomeColourScheme)
{
    // No GTK theme named: the colour scheme alone answers, and "default" is no answer.
    run("gsettings set org.gnome.desktop.interface gtk-theme ''");
    auto reader = make_theme();
    struct Case {
        char const* scheme;
        std::optional<bool> light;
    };
    Case const cases[]
        = { { "prefer-light", true }, { "prefer-dark", false }, { "default", std::nullopt }, { "prefer-light", true } };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.scheme);
        run(std::string("gsettings set org.gnome.desktop.interface color-scheme ") + c.scheme);
        EXPECT_TRUE(wait_until([&] { return reader->light_theme() == c.light; }, 5s));
    }
    run("gsettings reset org.gnome.desktop.interface color-scheme");
    run("gsettings reset org.gnome.desktop.interface gtk-theme");
}

// The theme is checked every few seconds for the life of the program: a portal that answers is asked
// each time, one that is not there is not asked again (each try is a blocking call).
TEST(ThemeSessionTest, AsksAPortalThatAnswersEveryTimeAndAMissingOneOnce)
{
    run("gsettings set org.gnome.desktop.interface color-scheme prefer-dark");
    {
        auto reader = make_theme();
        FakeAppearancePortal portal(2);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(reader->light_theme(), std::optional<bool>(true));
        EXPECT_EQ(portal.reads(), 3);
    }
    {
        auto reader = make_theme();
        EXPECT_EQ(reader->light_theme(), std::optional<bool>(false)); // no portal yet: the GNOME setting
        FakeAppearancePortal portal(2);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(reader->light_theme(), std::optional<bool>(false));
        EXPECT_EQ(portal.reads(), 0);
    }
    run("gsettings reset org.gnome.desktop.interface color-scheme");
}

// A desktop that states no colour scheme (the portal answers "no preference", GNOME's setting is
// "default") still has a GTK theme: its dark variant reads as dark, any other theme as light. A scheme
// that the portal or GNOME's setting does state wins over the theme's name.
TEST(ThemeSessionTest, WithoutAColourSchemeFollowsTheGtkTheme)
{
    struct Case {
        uint32_t portal;
        char const* scheme;
        char const* gtk_theme;
        std::optional<bool> light;
    };
    Case const cases[] = {
        { 0, "default", "Adwaita", true },
        { 0, "default", "Adwaita-dark", false },
        { 0, "default", "''", std::nullopt },
        { 0, "prefer-dark", "Adwaita", false },
        { 0, "prefer-light", "Adwaita-dark", true },
        { 1, "default", "Adwaita", false },
        { 2, "default", "Adwaita-dark", true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.portal) + " " + c.scheme + " " + c.gtk_theme);
        FakeAppearancePortal portal(c.portal);
        auto reader = make_theme();
        run(std::string("gsettings set org.gnome.desktop.interface color-scheme ") + c.scheme);
        run(std::string("gsettings set org.gnome.desktop.interface gtk-theme ") + c.gtk_theme);
        EXPECT_TRUE(wait_until([&] { return reader->light_theme() == c.light; }, 5s));
        EXPECT_GT(portal.reads(), 0);
    }
    run("gsettings reset org.gnome.desktop.interface color-scheme");
    run("gsettings reset org.gnome.desktop.interface gtk-theme");
}

class SoundSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Ports ports;
        ports.sound_player = make_sound_player();
        register_command_bodies(router, ports);
    }

    Json call(std::string command, Json args)
    {
        std::promise<Json> answer;
        auto responder = std::make_shared<Responder>([&](bool ok, Json value) {
            EXPECT_TRUE(ok) << value.dump();
            answer.set_value(std::move(value));
        });
        EXPECT_TRUE(
            router.invoke_handler(Invocation { std::move(command), std::move(args), false, "overlay-1", responder }));
        return answer.get_future().get();
    }

    // Records the null sink's monitor while `action` runs and until the sink has nothing more to
    // play; answers the recording's RMS amplitude as sox measures it.
    double record_rms(std::function<void()> const& action)
    {
        std::string const file = std::string(getenv("XDG_RUNTIME_DIR")) + "/recording.wav";
        pid_t recorder = fork();
        if (recorder == 0) {
            execlp("parecord", "parecord", "--device=ci.monitor", "--file-format=wav", file.c_str(), nullptr);
            _exit(127);
        }
        EXPECT_TRUE(wait_until([] { return !run("pactl list short source-outputs").empty(); }, 5s));
        action();
        // Playing streams show up as sink inputs; wait for them to come and go.
        bool const appeared = wait_until([] { return !run("pactl list short sink-inputs").empty(); }, 3s);
        if (appeared) {
            EXPECT_TRUE(wait_until([] { return run("pactl list short sink-inputs").empty(); }, 15s));
        }
        // A little more, for what the sink still buffers.
        std::this_thread::sleep_for(500ms);
        kill(recorder, SIGINT);
        int status = 0;
        waitpid(recorder, &status, 0);
        std::smatch match;
        std::string const stat = run("sox " + file + " -n stat");
        if (!std::regex_search(stat, match, std::regex(R"(RMS\s+amplitude:\s+([0-9.]+))"))) {
            ADD_FAILURE() << stat;
            return -1;
        }
        std::printf("recorded RMS amplitude %s\n", match[1].str().c_str());
        return std::stod(match[1]);
    }

    testing::FakeApp fake;
    CommandRouter router { fake.app };
};

TEST_F(SoundSessionTest, GlassIsHeardAndAMisspeltNameIsNot)
{
    double const silent = record_rms([&] { EXPECT_EQ(call("play_sound", { { "name", "glass" } }), Json(false)); });
    EXPECT_LT(silent, 0.001);
    double const heard = record_rms([&] { EXPECT_EQ(call("play_sound", { { "name", "Glass" } }), Json(true)); });
    EXPECT_GT(heard, 0.01);
}

TEST_F(SoundSessionTest, StopSilencesALongSound)
{
    double const rms = record_rms([&] {
        EXPECT_EQ(call("play_sound", { { "name", "Submarine" } }), Json(true));
        EXPECT_EQ(call("stop_sound", Json::object()), Json(nullptr));
    });
    // Stopped before the sink got to play more than a sliver of it.
    EXPECT_LT(rms, 0.01);
}

TEST_F(SoundSessionTest, ASoundThatFailsIsLoggedAndTheNextOneIsHeard)
{
    testing::LogCapture logs;
    // Not a WAV file: the player takes it and fails on its streaming thread, where each element after
    // the parser reports an error of its own too.
    static std::array<uint8_t, 64> const not_a_wave {};
    EXPECT_TRUE(make_sound_player()->play(not_a_wave));
    auto failures_logged = [&] {
        auto lines = logs.err();
        return std::count_if(
            lines.begin(), lines.end(), [](auto const& l) { return l.starts_with("⚠️ Sound failed: "); });
    };
    EXPECT_TRUE(wait_until([&] { return failures_logged() > 0; }));
    double const heard = record_rms([&] { EXPECT_EQ(call("play_sound", { { "name", "Glass" } }), Json(true)); });
    EXPECT_GT(heard, 0.01);
    // Once for the sound, though more than one element reported it.
    EXPECT_EQ(failures_logged(), 1) << ::testing::PrintToString(logs.err());
}

// A plain X11 window, made full screen and active through the window manager with wmctrl.
class XWindow {
public:
    XWindow(char const* name, pid_t owner)
    {
        m_display = XOpenDisplay(nullptr);
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 200, 200, 0, 0, 0);
        XStoreName(m_display, m_window, name);
        unsigned long pid = static_cast<unsigned long>(owner);
        XChangeProperty(m_display, m_window, XInternAtom(m_display, "_NET_WM_PID", False), XA_CARDINAL, 32,
            PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
        XMapWindow(m_display, m_window);
        XSync(m_display, False);
    }
    ~XWindow()
    {
        XDestroyWindow(m_display, m_window);
        XCloseDisplay(m_display);
    }
    std::string id() const { return std::to_string(m_window); }

private:
    Display* m_display;
    ::Window m_window;
};

std::string state_now(NotificationState& probe) { return std::string(user_notification_state(probe)); }

TEST(NotificationStateSessionTest, FullScreenActiveWindow)
{
    ASSERT_TRUE(testing::gdk_runs_x11_requests());
    auto probe = make_notification_state();
    // Another program's window: a process id that is not ours.
    XWindow other("victim", getppid());
    ASSERT_TRUE(wait_until([&] { return run("wmctrl -l").find("victim") != std::string::npos; }, 5s));
    run("wmctrl -i -a " + std::to_string(std::stoul(other.id())));
    EXPECT_TRUE(wait_until([&] { return state_now(*probe) == "acceptsNotifications"; }, 5s)) << state_now(*probe);

    run("wmctrl -i -r " + other.id() + " -b add,fullscreen");
    EXPECT_TRUE(wait_until([&] { return state_now(*probe) == "busy"; }, 5s)) << state_now(*probe);
    EXPECT_EQ(probe->foreground_process_id(), uint32_t(getppid()));

    // With notifications' banners off, a window that is not full screen is quiet time.
    run("wmctrl -i -r " + other.id() + " -b remove,fullscreen");
    run("gsettings set org.gnome.desktop.notifications show-banners false");
    EXPECT_TRUE(wait_until([&] { return state_now(*probe) == "quietTime"; }, 5s)) << state_now(*probe);
    run("gsettings reset org.gnome.desktop.notifications show-banners");
    EXPECT_TRUE(wait_until([&] { return state_now(*probe) == "acceptsNotifications"; }, 5s)) << state_now(*probe);

    // Our own full-screen window in front: busy for the desktop, but not for our reminders.
    XWindow own("own", getpid());
    ASSERT_TRUE(wait_until([&] { return run("wmctrl -l").find("own") != std::string::npos; }, 5s));
    run("wmctrl -i -r " + own.id() + " -b add,fullscreen");
    run("wmctrl -i -a " + own.id());
    EXPECT_TRUE(wait_until(
        [&] { return probe->query_state() == 2 && probe->foreground_process_id() == uint32_t(getpid()); }, 5s));
    EXPECT_EQ(state_now(*probe), "acceptsNotifications");
}

}
}
