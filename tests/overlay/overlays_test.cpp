#include "awake/awake_holds.h"
#include "overlay/overlays.h"
#include "support/fake_clock.h"
#include "support/fake_shell.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <set>
#include <thread>

namespace chimewell {
namespace {

using testing::FakeWindow;

Monitor monitor(int32_t x, int32_t y, uint32_t w, uint32_t h, std::string name = "m")
{
    return Monitor { std::move(name), { { x, y }, { w, h } }, { { x, y }, { w, h - 40 } }, 1.0 };
}

class FakeForeground : public ForegroundMonitor {
public:
    std::optional<PhysicalRect> foreground_monitor_rect() override { return rect; }
    std::optional<PhysicalRect> rect;
};

// A fake application with the overlays' state; a case of a table builds one of its own.
class OverlayFixture {
public:
    OverlayFixture()
    {
        fake.app.manage(std::make_shared<Overlays>());
        fake.app.manage(std::make_shared<AwakeHolds>());
        fake.shell->m_primary = monitor(0, 0, 1920, 1080, "primary");
        fake.shell->m_monitors = { *fake.shell->m_primary };
        deps.clock = &clock;
        deps.foreground = foreground;
        deps.start_thread = [this](std::function<void()> job) { watchdogs.push_back(std::move(job)); };
    }

    Result<Json> show(Json payload) { return show_overlay(fake.app, payload, deps); }

    std::shared_ptr<FakeWindow> window(std::string const& label)
    {
        return std::static_pointer_cast<FakeWindow>(fake.shell->get_window(label));
    }

    std::map<std::string, int64_t> holds() { return fake.app.state<AwakeHolds>().holds(); }
    Json overlay_payload_of(std::string const& label) { return overlay_payload(fake.app, label); }
    Overlays::Contents contents()
    {
        return fake.app.state<Overlays>().with_lock([](Overlays::Contents& c) { return c; });
    }
    void run_watchdogs()
    {
        auto jobs = std::move(watchdogs);
        watchdogs.clear();
        for (auto& job : jobs)
            job();
    }
    std::vector<testing::EmittedEvent> not_focused_events()
    {
        std::vector<testing::EmittedEvent> out;
        for (auto const& e : fake.shell->events()) {
            if (e.event == OVERLAY_NOT_FOCUSED_EVENT)
                out.push_back(e);
        }
        return out;
    }

    testing::FakeApp fake;
    testing::FakeClock clock { 1'800'000'000'000 };
    std::shared_ptr<FakeForeground> foreground = std::make_shared<FakeForeground>();
    OverlayDeps deps;
    std::vector<std::function<void()>> watchdogs;
    testing::LogCapture logs;
};

class OverlayTest : public ::testing::Test, public OverlayFixture { };

TEST_F(OverlayTest, PayloadsWithoutAStringEventIdAreRefusedWithNoSideEffect)
{
    for (Json payload : { Json({ { "title", "x" } }), Json({ { "eventId", 42 } }), Json(nullptr), Json("e1"),
             Json::array({ "eventId" }) }) {
        auto result = show(payload);
        ASSERT_FALSE(result.ok()) << payload.dump();
        EXPECT_EQ(result.error_message(), "payload.eventId missing");
    }
    EXPECT_TRUE(fake.shell->m_windows.empty());
    EXPECT_TRUE(holds().empty());
    EXPECT_EQ(contents().counter, 0u);
}

TEST_F(OverlayTest, OpensOneFocusedFullScreenWindowAndKeepsThePayloadWhole)
{
    Json payload = Json::parse(
        R"({"eventId":"e1","title":"Standup","zeta":1,"alpha":[1,2],"startMs":1800000000000,"isTest":false})");
    ASSERT_TRUE(show(payload).ok());

    auto w = window("overlay-1");
    ASSERT_TRUE(w);
    auto const& s = w->m_settings;
    EXPECT_EQ(s.url, "app://localhost/overlay.html");
    EXPECT_EQ(s.title, "Chimewell");
    EXPECT_FALSE(s.visible);
    EXPECT_FALSE(s.decorations);
    EXPECT_FALSE(s.resizable);
    EXPECT_FALSE(s.shadow);
    EXPECT_TRUE(s.transparent && s.always_on_top && s.focused && s.skip_taskbar);
    EXPECT_TRUE(w->m_visible);
    EXPECT_TRUE(w->m_focused);
    EXPECT_EQ(w->m_position, (PhysicalPosition { 0, 0 }));
    EXPECT_EQ(w->m_size, (PhysicalSize { 1920, 1080 }));

    // Key for key, in the page's order.
    EXPECT_EQ(overlay_payload(fake.app, "overlay-1").dump(), payload.dump());
    EXPECT_TRUE(overlay_payload(fake.app, "panel").is_null());

    EXPECT_EQ(logs.out().back(), "🪟 Overlay window created: overlay-1");
    // The fake desktop has no blur: the overlay still opens and says why it has no backdrop.
    ASSERT_EQ(logs.err().size(), 1u);
    EXPECT_EQ(logs.err()[0], "⚠️ Acrylic not applied: no blur-behind protocol on this desktop");
}

TEST_F(OverlayTest, ASecondShowForTheSameEventFocusesTheFirstWindow)
{
    ASSERT_TRUE(show({ { "eventId", "e1" }, { "title", "first" } }).ok());
    window("overlay-1")->m_focused = false;
    ASSERT_TRUE(show({ { "eventId", "e1" }, { "title", "second" } }).ok());

    EXPECT_EQ(fake.shell->windows().size(), 1u);
    EXPECT_TRUE(window("overlay-1")->m_focused);
    EXPECT_EQ(overlay_payload(fake.app, "overlay-1")["title"], "first");
    EXPECT_EQ(logs.out().back(), "🪟 Overlay already open for event, focusing it");
    EXPECT_EQ(holds().size(), 1u);
}

TEST_F(OverlayTest, LabelsCountUpAndAreNeverReused)
{
    ASSERT_TRUE(show({ { "eventId", "e1" } }).ok());
    close_overlay(fake.app, "e1");
    ASSERT_TRUE(show({ { "eventId", "e1" } }).ok());
    ASSERT_TRUE(show({ { "eventId", "e2" } }).ok());
    EXPECT_FALSE(window("overlay-1"));
    EXPECT_TRUE(window("overlay-2"));
    EXPECT_TRUE(window("overlay-3"));
    EXPECT_EQ(contents().counter, 3u);
}

TEST_F(OverlayTest, KeepAwakeDeadlineFollowsTheStart)
{
    int64_t now = clock.now_unix_ms();
    struct Case {
        char const* name;
        Json start; // null: no startMs key
        std::optional<int64_t> want_deadline;
    };
    Case const cases[] {
        { "20 minutes ago", Json(now - 20 * 60'000), std::nullopt },
        { "exactly 10 minutes ago", Json(now - 10 * 60'000), std::nullopt },
        { "5 minutes ago", Json(now - 5 * 60'000), now + 5 * 60'000 },
        { "missing", Json(nullptr), now + 10 * 60'000 },
        { "with a fraction", Json(double(now) + 0.5), now + 10 * 60'000 },
        { "as text", Json(std::to_string(now)), now + 10 * 60'000 },
        { "beyond a signed 64-bit integer", Json(uint64_t(1) << 63), now + 10 * 60'000 },
        { "largest signed 64-bit integer", Json(std::numeric_limits<int64_t>::max()),
            std::numeric_limits<int64_t>::max() },
    };
    int n = 0;
    for (auto const& c : cases) {
        Json payload { { "eventId", "e" + std::to_string(n++) } };
        if (!c.start.is_null())
            payload["startMs"] = c.start;
        ASSERT_TRUE(show(payload).ok()) << c.name;
        auto label = "overlay-" + std::to_string(n);
        auto h = holds();
        if (c.want_deadline) {
            ASSERT_TRUE(h.contains(label)) << c.name;
            EXPECT_EQ(h[label], *c.want_deadline) << c.name;
        } else {
            EXPECT_FALSE(h.contains(label)) << c.name;
        }
    }
}

TEST_F(OverlayTest, MonitorChoice)
{
    auto left = monitor(0, 0, 1920, 1080, "left");
    auto right = monitor(1920, -200, 2560, 1440, "right");
    struct Case {
        char const* name;
        std::vector<Monitor> monitors;
        std::optional<Monitor> primary;
        std::optional<PhysicalRect> foreground;
        std::optional<PhysicalRect> want; // nothing: the window keeps the shell's placement
    };
    Case const cases[] {
        { "foreground on the second of two", { left, right }, left, right.rect, right.rect },
        { "no foreground window", { left, right }, right, std::nullopt, right.rect },
        { "foreground outside every monitor", { left, right }, left, PhysicalRect { { 9000, 9000 }, { 10, 10 } },
            left.rect },
        { "no primary", { right, left }, std::nullopt, std::nullopt, right.rect },
        { "foreground but an empty list", {}, left, right.rect, left.rect },
        { "empty list and no primary", {}, std::nullopt, right.rect, std::nullopt },
    };
    int n = 0;
    for (auto const& c : cases) {
        fake.shell->m_monitors = c.monitors;
        fake.shell->m_primary = c.primary;
        foreground->rect = c.foreground;
        ASSERT_TRUE(show({ { "eventId", "m" + std::to_string(n++) } }).ok()) << c.name;
        auto w = window("overlay-" + std::to_string(n));
        ASSERT_TRUE(w) << c.name;
        EXPECT_TRUE(w->m_visible) << c.name;
        if (c.want) {
            EXPECT_EQ(w->m_position, c.want->position) << c.name;
            EXPECT_EQ(w->m_size, c.want->size) << c.name;
        } else {
            EXPECT_EQ(w->m_size, (PhysicalSize {})) << c.name;
        }
    }
}

TEST_F(OverlayTest, EveryFailurePathReleasesTheHoldAndForgetsTheLabel)
{
    struct Case {
        char const* name;
        std::string create_error;
        std::string failing_operation;
        std::string primary_error; // no foreground window here, so the primary monitor is asked for
    };
    Case const cases[] {
        { "window cannot be built", "no display", "", "" },
        { "position fails", "", "set_position", "" },
        { "size fails", "", "set_physical_size", "" },
        { "show fails", "", "show", "" },
        { "primary monitor cannot be asked for", "", "", "the desktop shell did not answer" },
    };
    for (auto const& c : cases) {
        fake.shell->m_create_error = c.create_error;
        fake.shell->m_primary_error = c.primary_error;
        fake.shell->m_on_create = [&](FakeWindow& w) {
            if (!c.failing_operation.empty())
                w.m_failures[c.failing_operation] = "the window went away";
        };
        auto result = show({ { "eventId", "e1" } });
        ASSERT_FALSE(result.ok()) << c.name;
        auto const want = !c.create_error.empty() ? c.create_error
            : !c.primary_error.empty()            ? c.primary_error
                                                  : "the window went away";
        EXPECT_EQ(result.error_message(), want) << c.name;
        EXPECT_TRUE(holds().empty()) << c.name;
        EXPECT_TRUE(contents().by_event.empty()) << c.name;
        EXPECT_TRUE(contents().payloads.empty()) << c.name;
        EXPECT_TRUE(fake.shell->windows().empty()) << c.name;
        EXPECT_TRUE(watchdogs.empty()) << c.name;
    }
    // A failed focus after showing is not a failure.
    fake.shell->m_create_error.clear();
    fake.shell->m_primary_error.clear();
    fake.shell->m_on_create = [](FakeWindow& w) { w.m_failures["set_focus"] = "no"; };
    EXPECT_TRUE(show({ { "eventId", "e1" } }).ok());
}

// A reminder's window made ahead of its due time is drawn out of sight, belongs to no event and keeps the
// PC free to sleep; the show of the same payload only moves it to where the user works then and reveals it.
TEST_F(OverlayTest, AWindowMadeAheadIsRevealedByTheShowOfItsPayload)
{
    auto left = monitor(0, 0, 1920, 1080, "left");
    auto right = monitor(1920, 0, 1920, 1080, "right");
    fake.shell->m_monitors = { left, right };
    foreground->rect = left.rect;
    Json payload = Json::parse(R"({"eventId":"e1","title":"Standup","startMs":1800000300000})");
    int64_t const due = clock.now_unix_ms() + 20'000;

    ASSERT_TRUE(prepare_overlay(fake.app, payload, due, deps).ok());
    auto made = window("overlay-1");
    ASSERT_TRUE(made);
    EXPECT_FALSE(made->m_visible);
    EXPECT_TRUE(made->m_settings.show_with_content);
    EXPECT_EQ(made->m_position, left.rect.position);
    EXPECT_EQ(overlay_payload(fake.app, "overlay-1").dump(), payload.dump());
    EXPECT_TRUE(contents().by_event.empty());
    EXPECT_TRUE(holds().empty());
    EXPECT_EQ(logs.out().back(), "🪟 Overlay window prepared: overlay-1");
    // Asked again for the same reminder (the panel's page loaded again): nothing new.
    ASSERT_TRUE(prepare_overlay(fake.app, payload, due, deps).ok());
    EXPECT_EQ(fake.shell->windows().size(), 1u);

    foreground->rect = right.rect;
    ASSERT_TRUE(show(payload).ok());
    EXPECT_EQ(fake.shell->windows().size(), 1u);
    EXPECT_TRUE(made->m_visible);
    EXPECT_TRUE(made->m_focused);
    EXPECT_EQ(made->m_position, right.rect.position);
    EXPECT_EQ(contents().by_event, (std::map<std::string, std::string> { { "e1", "overlay-1" } }));
    EXPECT_FALSE(contents().prepared);
    EXPECT_EQ(holds(), (std::map<std::string, int64_t> { { "overlay-1", 1'800'000'300'000 + 600'000 } }));
    EXPECT_EQ(watchdogs.size(), 1u);
    EXPECT_EQ(logs.out().back(), "🪟 Overlay window created: overlay-1");

    // From here it is an overlay like any other: its close forgets it, its destruction ends the hold.
    close_overlay(fake.app, "e1");
    EXPECT_TRUE(made->m_destroyed);
    EXPECT_TRUE(holds().empty());
}

// A window made ahead that does not fit the show is let go, and the show opens a window of its own.
TEST_F(OverlayTest, AWindowMadeAheadThatDoesNotFitTheShowIsLetGo)
{
    auto small = monitor(1920, 0, 1280, 1024, "small");
    Json const payload { { "eventId", "e1" }, { "title", "Standup" } };
    struct Case {
        char const* name;
        Json shown;
        std::optional<Monitor> user_on; // the monitor under the foreground window at the show
        bool made_ahead_kept; // still waiting out of sight for its own show
    };
    Case const cases[] {
        { "the payload changed (the calendar's colour)", { { "eventId", "e1" }, { "title", "Standup" }, { "x", 1 } },
            std::nullopt, false },
        { "the user works on a monitor of another size", payload, small, false },
        { "another event's show", { { "eventId", "e2" } }, std::nullopt, true },
    };
    for (auto const& c : cases) {
        OverlayFixture t;
        t.fake.shell->m_monitors = { *t.fake.shell->m_primary, small };
        ASSERT_TRUE(prepare_overlay(t.fake.app, payload, t.clock.now_unix_ms() + 10'000, t.deps).ok()) << c.name;
        auto made = t.window("overlay-1");
        t.foreground->rect = c.user_on ? std::optional(c.user_on->rect) : std::nullopt;
        ASSERT_TRUE(t.show(c.shown).ok()) << c.name;
        auto opened = t.window("overlay-2");
        ASSERT_TRUE(opened) << c.name;
        EXPECT_TRUE(opened->m_visible) << c.name;
        EXPECT_EQ(opened->m_size, (c.user_on ? c.user_on->rect.size : PhysicalSize { 1920, 1080 })) << c.name;
        EXPECT_EQ(made->m_destroyed, !c.made_ahead_kept) << c.name;
        EXPECT_FALSE(made->m_visible) << c.name;
        EXPECT_EQ(t.contents().prepared.has_value(), c.made_ahead_kept) << c.name;
        EXPECT_EQ(t.overlay_payload_of("overlay-1").is_null(), !c.made_ahead_kept) << c.name;
        EXPECT_EQ(t.holds().size(), 1u) << c.name;
    }
}

// Only one window waits ahead, and only while its reminder can still be shown.
TEST_F(OverlayTest, AWindowMadeAheadGoesWhenItsReminderCannotBeShown)
{
    int64_t const due = clock.now_unix_ms() + 20'000;
    struct Case {
        char const* name;
        int64_t wall; // the tick's reading
        bool pending; // the timer is still pending at the due time
        bool kept;
    };
    Case const cases[] {
        { "before its due time, timer pending", due - 1'000, true, true },
        { "before its due time, timer cancelled or moved", due - 1'000, false, false },
        { "fired, waiting for the panel's show (or the user's free moment)", due + PREPARED_OVERLAY_GRACE_MS - 1, false,
            true },
        { "long past its due time", due + PREPARED_OVERLAY_GRACE_MS, false, false },
    };
    for (auto const& c : cases) {
        OverlayFixture t;
        ASSERT_TRUE(prepare_overlay(t.fake.app, { { "eventId", "e1" } }, due, t.deps).ok()) << c.name;
        std::vector<std::pair<std::string, int64_t>> asked;
        tend_prepared_overlay(t.fake.app, c.wall, std::nullopt, [&](std::string const& id, int64_t fire_at) {
            asked.push_back({ id, fire_at });
            return c.pending;
        });
        EXPECT_EQ(t.window("overlay-1") != nullptr, c.kept) << c.name;
        EXPECT_EQ(t.contents().prepared.has_value(), c.kept) << c.name;
        EXPECT_EQ(t.contents().payloads.size(), c.kept ? 1u : 0u) << c.name;
        if (c.wall < due) {
            EXPECT_EQ(asked, (std::vector<std::pair<std::string, int64_t>> { { "e1", due } })) << c.name;
        }
    }

    // A reminder near its due time with no window made ahead (its panel handed over nothing) gets at least
    // a web process started for its window; one with a window made ahead, or still far off, does not.
    struct Next {
        char const* name;
        std::optional<std::pair<std::string, int64_t>> next;
        int asks;
    };
    Next const nexts[] {
        { "nothing made ahead, due within the bound", std::pair<std::string, int64_t> { "e9", due }, 1 },
        { "its window made ahead", std::pair<std::string, int64_t> { "e1", due }, 0 },
        { "further off", std::pair<std::string, int64_t> { "e9", due + 60'000 }, 0 },
        { "nothing pending", std::nullopt, 0 },
    };
    for (auto const& c : nexts) {
        OverlayFixture t;
        ASSERT_TRUE(prepare_overlay(t.fake.app, { { "eventId", "e1" } }, due, t.deps).ok()) << c.name;
        // Asked once per reminder: a window may take the process while its timer is still pending.
        for (int64_t wall : { due - SPARE_VIEW_AHEAD_MS, due - SPARE_VIEW_AHEAD_MS + 1'000 })
            tend_prepared_overlay(t.fake.app, wall, c.next, [](auto const&, int64_t) { return true; });
        EXPECT_EQ(t.fake.shell->m_prepare_asks.load(), c.asks) << c.name;
    }

    // A reminder due sooner replaces the one waiting; one already on the screen gets nothing made.
    ASSERT_TRUE(prepare_overlay(fake.app, { { "eventId", "late" } }, due, deps).ok());
    ASSERT_TRUE(prepare_overlay(fake.app, { { "eventId", "early" } }, due - 5'000, deps).ok());
    EXPECT_FALSE(window("overlay-1"));
    EXPECT_EQ(contents().prepared->event_id, "early");
    ASSERT_TRUE(show({ { "eventId", "early" } }).ok());
    ASSERT_TRUE(prepare_overlay(fake.app, { { "eventId", "early" } }, due + 60'000, deps).ok());
    EXPECT_EQ(fake.shell->windows().size(), 1u);
    EXPECT_FALSE(contents().prepared);
    EXPECT_EQ(prepare_overlay(fake.app, { { "title", "x" } }, due, deps).error_message(), "payload.eventId missing");
}

TEST_F(OverlayTest, CloseForgetsAtOnceButTheHoldGoesWithTheWindow)
{
    ASSERT_TRUE(show({ { "eventId", "e1" } }).ok());
    auto w = window("overlay-1");
    auto handler = w->m_handler;
    w->m_handler = nullptr;
    close_overlay(fake.app, "e1");
    EXPECT_TRUE(contents().by_event.empty());
    EXPECT_TRUE(overlay_payload(fake.app, "overlay-1").is_null());
    EXPECT_TRUE(holds().contains("overlay-1"));

    // A new show for the same event while the old window is still being destroyed gets a new label,
    // and the old window's late destroyed event forgets only its own.
    ASSERT_TRUE(show({ { "eventId", "e1" } }).ok());
    WindowEvent destroyed(WindowEventKind::Destroyed);
    handler(destroyed);
    EXPECT_FALSE(holds().contains("overlay-1"));
    EXPECT_TRUE(holds().contains("overlay-2"));
    EXPECT_EQ(contents().by_event.at("e1"), "overlay-2");

    close_overlay(fake.app, "unknown"); // nothing happens
    EXPECT_EQ(contents().by_event.size(), 1u);
}

TEST_F(OverlayTest, OnlyTheDestroyedEventIsHandled)
{
    ASSERT_TRUE(show({ { "eventId", "e1" } }).ok());
    auto w = window("overlay-1");
    for (auto kind : { WindowEventKind::Focused, WindowEventKind::Unfocused, WindowEventKind::CloseRequested })
        w->deliver(kind);
    EXPECT_FALSE(overlay_payload(fake.app, "overlay-1").is_null());
    w->deliver(WindowEventKind::Destroyed);
    EXPECT_TRUE(overlay_payload(fake.app, "overlay-1").is_null());
    EXPECT_TRUE(holds().empty());
}

TEST_F(OverlayTest, AnOverlayThatLostItsPageClosesAndAsksForTheBackupToast)
{
    ASSERT_TRUE(show({ { "eventId", "e1" } }).ok());
    ASSERT_TRUE(show({ { "eventId", "e2" } }).ok());
    auto failed = window("overlay-1");
    failed->deliver(WindowEventKind::PageFailed);
    EXPECT_TRUE(failed->m_destroyed);
    EXPECT_FALSE(holds().contains("overlay-1"));
    EXPECT_FALSE(contents().by_event.contains("e1"));
    EXPECT_TRUE(overlay_payload(fake.app, "overlay-1").is_null());
    auto events = not_focused_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, Json({ { "eventId", "e1" } }));
    // The other overlay is left as it was.
    EXPECT_FALSE(window("overlay-2")->m_destroyed);
    EXPECT_TRUE(holds().contains("overlay-2"));

    // One the panel has closed, whose destruction has not come through yet, owes the panel nothing.
    auto w = window("overlay-2");
    auto handler = w->m_handler;
    w->m_handler = nullptr;
    close_overlay(fake.app, "e2");
    WindowEvent page_failed(WindowEventKind::PageFailed);
    handler(page_failed);
    EXPECT_EQ(not_focused_events().size(), 1u);
    EXPECT_FALSE(holds().contains("overlay-2"));
}

TEST_F(OverlayTest, AClosedOverlayHandsTheFocusToTheNewestOneOnTheScreen)
{
    for (auto const* id : { "e1", "e2", "e3", "e4" })
        ASSERT_TRUE(show({ { "eventId", id } }).ok());
    auto panel = fake.shell->add_window({ .label = "panel" });
    // The newest still waits out of sight for its page: it takes the focus when it comes on the screen.
    window("overlay-4")->m_visible = false;
    for (auto const& w : fake.shell->m_windows)
        w->m_focused = false;

    ASSERT_TRUE(window("overlay-3")->destroy());
    EXPECT_TRUE(window("overlay-2")->m_focused);
    for (auto const* label : { "overlay-1", "overlay-4" })
        EXPECT_FALSE(window(label)->m_focused) << label;
    EXPECT_FALSE(panel->m_focused);

    window("overlay-2")->m_focused = false;
    close_overlay(fake.app, "e2");
    EXPECT_TRUE(window("overlay-1")->m_focused);

    // The last one on the screen going leaves the focus where the window manager puts it.
    window("overlay-1")->m_focused = false;
    close_overlay(fake.app, "e1");
    EXPECT_FALSE(window("overlay-4")->m_focused);
    EXPECT_FALSE(panel->m_focused);
}

// Time that moves only when the test moves it. The watchdogs run on threads of their own, as in the
// program, and sleep on it; `advance_to` returns once every one whose time has come has run on to its
// next sleep or to its end, so the test sees what they did by then and nothing later.
class SteppedClock : public Clock {
public:
    ~SteppedClock() { finish(); }

    int64_t now_unix_ms() override
    {
        std::lock_guard lock(m_mutex);
        return 1'800'000'000'000 + m_elapsed.count();
    }
    MonotonicInstant monotonic_now() override
    {
        std::lock_guard lock(m_mutex);
        return MonotonicInstant {} + m_elapsed;
    }
    void sleep_for(std::chrono::milliseconds duration) override
    {
        std::unique_lock lock(m_mutex);
        auto const wake = m_elapsed + duration;
        auto const mine = m_sleepers.insert(wake);
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_elapsed >= wake; });
        m_sleepers.erase(mine);
        m_changed.notify_all();
    }
    void start(std::function<void()> job)
    {
        std::lock_guard lock(m_mutex);
        ++m_running;
        m_threads.emplace_back([this, job = std::move(job)] {
            job();
            std::lock_guard done(m_mutex);
            --m_running;
            m_changed.notify_all();
        });
    }
    void advance_to(std::chrono::milliseconds at)
    {
        std::unique_lock lock(m_mutex);
        // Every thread is asleep until later, or done: first at the time that a thread started just now
        // counts its sleep from, then at the new one.
        auto const settled
            = [&] { return m_sleepers.size() == m_running && (m_sleepers.empty() || *m_sleepers.begin() > m_elapsed); };
        m_changed.wait(lock, settled);
        m_elapsed = std::max(m_elapsed, at);
        m_changed.notify_all();
        m_changed.wait(lock, settled);
    }
    void finish()
    {
        advance_to(std::chrono::hours(24));
        for (auto& thread : m_threads)
            thread.join();
        m_threads.clear();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::chrono::milliseconds m_elapsed { 0 };
    std::multiset<std::chrono::milliseconds> m_sleepers;
    size_t m_running { 0 };
    std::vector<std::thread> m_threads;
};

TEST_F(OverlayTest, FocusWatchdogCountsFromTheMomentThePageIsOnTheScreen)
{
    using std::chrono::milliseconds;
    auto const never = std::optional<milliseconds>();
    struct Case {
        char const* name;
        // When the page draws, counted from the show: 0 with it; never: the window stays on the screen
        // without its content, as after the shell's bound.
        std::optional<milliseconds> content_at;
        bool refuse_focus; // another program keeps the foreground
        std::function<void(OverlayTest&)> arrange; // after the show
        std::optional<milliseconds> toast_at;
    };
    Case const cases[] {
        { "the overlay got the focus", milliseconds(0), false, {}, never },
        { "another program kept the foreground", milliseconds(0), true, {}, milliseconds(800) },
        { "closed before the check", milliseconds(0), true, [](OverlayTest& t) { close_overlay(t.fake.app, "e1"); },
            never },
        { "hidden before the check", milliseconds(0), true, [](OverlayTest& t) { (void)t.window("overlay-1")->hide(); },
            never },
        { "an older overlay has the focus", milliseconds(0), true,
            [](OverlayTest& t) { t.fake.shell->add_window({ .label = "overlay-0" })->m_focused = true; }, never },
        { "the panel has the focus", milliseconds(0), true,
            [](OverlayTest& t) { t.fake.shell->add_window({ .label = "panel" })->m_focused = true; },
            milliseconds(800) },
        // On a busy machine the window comes on the screen at the shell's bound and its page draws later;
        // it takes the focus then.
        { "the page drew 3 s after the window came on the screen", milliseconds(3000), false, {}, never },
        { "the page drew late and another program kept the foreground", milliseconds(3000), true, {},
            milliseconds(3800) },
        { "the page never drew", never, false, {}, milliseconds(OVERLAY_CONTENT_LATE_CHECK_MS) },
        { "the page drew after the late check", milliseconds(OVERLAY_CONTENT_LATE_CHECK_MS + 2000), false, {},
            milliseconds(OVERLAY_CONTENT_LATE_CHECK_MS) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        SteppedClock time;
        deps.clock = &time;
        deps.start_thread = [&time](std::function<void()> job) { time.start(std::move(job)); };
        fake.shell->m_windows.clear();
        fake.shell->m_events.clear();
        fake.app.manage(std::make_shared<Overlays>());
        bool const later = c.content_at != milliseconds(0);
        fake.shell->m_on_create = [&](FakeWindow& w) {
            w.m_refuse_focus = c.refuse_focus;
            w.m_content_later = later;
        };
        ASSERT_TRUE(show({ { "eventId", "e1" } }).ok());
        if (c.arrange)
            c.arrange(*this);

        std::set<milliseconds> moments { std::chrono::hours(1) };
        if (later && c.content_at)
            moments.insert(*c.content_at);
        if (c.toast_at)
            moments.insert({ *c.toast_at - milliseconds(1), *c.toast_at });
        for (auto at : moments) {
            time.advance_to(at);
            if (later && at == c.content_at)
                window("overlay-1")->draw_content();
            size_t const want = c.toast_at && at >= *c.toast_at ? 1 : 0;
            ASSERT_EQ(not_focused_events().size(), want) << "at " << at.count() << " ms";
        }
        time.finish();
        auto events = not_focused_events();
        ASSERT_EQ(events.size(), c.toast_at ? 1u : 0u);
        if (!events.empty()) {
            EXPECT_EQ(events[0].target, "panel");
            EXPECT_EQ(events[0].payload.dump(), R"({"eventId":"e1"})");
        }
        deps.clock = &clock;
    }
}

TEST_F(OverlayTest, CommandsGoThroughTheRouter)
{
    CommandRouter router(fake.app);
    register_overlay_commands(router, deps);
    std::promise<std::pair<bool, Json>> answered;
    auto responder = std::make_shared<Responder>([&](bool ok, Json value) { answered.set_value({ ok, value }); });
    ASSERT_TRUE(router.invoke_handler(
        { "show_overlay", { { "payload", { { "eventId", "r1" } } } }, false, "panel", responder }));
    auto [ok, value] = answered.get_future().get();
    EXPECT_TRUE(ok);
    EXPECT_TRUE(value.is_null());

    std::optional<Json> payload;
    router.invoke_handler({ "overlay_payload", Json::object(), false, "overlay-1",
        std::make_shared<Responder>([&](bool, Json v) { payload = v; }) });
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->dump(), R"({"eventId":"r1"})");
}

}
}
