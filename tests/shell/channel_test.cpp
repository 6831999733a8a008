#include "shell/channel.h"
#include "support/fake_shell.h"

#include <gtest/gtest.h>

#include <deque>
#include <thread>

namespace chimewell {
namespace {

using testing::FakeShell;

// A shell whose main thread is the test: jobs queue until `drain`, as a loop would run them later.
class QueuedShell : public FakeShell {
public:
    void run_on_main(std::function<void()> job) override
    {
        std::lock_guard lock(m_jobs_mutex);
        m_jobs.push_back(std::move(job));
    }
    void drain()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard lock(m_jobs_mutex);
                if (m_jobs.empty())
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
        }
    }

private:
    std::mutex m_jobs_mutex;
    std::deque<std::function<void()>> m_jobs;
};

// Records what the channel asked of its host.
class FakeHost : public ChannelHost {
public:
    void post_to_page(std::string const& label, std::string const& text) override
    {
        posts.emplace_back(label, Json::parse(text));
    }
    void destroy_window_later(std::string const& label) override { destroyed.push_back(label); }
    Result<void> open_url(std::string const& url) override
    {
        opened.push_back(url);
        return {};
    }
    bool notifications_available() override { return notifier; }
    Result<void> notify(std::string const& title, std::string const& body) override
    {
        notified.emplace_back(title, body);
        return {};
    }
    std::string engine_version() override { return "2.44.1"; }
    Result<PhysicalPosition> cursor_position() override { return PhysicalPosition { 3, 4 }; }
    bool prefers_dark_theme() override { return true; }
    std::optional<WindowFacts> window_facts(std::string const& label) override
    {
        if (label != "panel")
            return std::nullopt;
        WindowFacts facts;
        facts.title = "Chimewell";
        facts.decorated = false;
        return facts;
    }

    std::vector<std::pair<std::string, Json>> posts;
    std::vector<std::string> destroyed;
    std::vector<std::string> opened;
    std::vector<std::pair<std::string, std::string>> notified;
    bool notifier { true };
};

struct Answer {
    int count { 0 };
    Json reply;
};

class ChannelTest : public ::testing::Test {
protected:
    ChannelTest()
        : channel(shell, host,
            ChannelSettings {
                CommandAccessTable::build(), UrlOpenScope::build(), "Chimewell", "0.1.1", "com.chimewell.app" },
            [this](Invocation invocation) { return route(std::move(invocation)); })
    {
        for (auto label : { "panel", "overlay-1" }) {
            WindowSettings settings;
            settings.label = label;
            settings.visible = std::string(label) == "panel";
            (void)shell.create_window(settings);
            channel.window_opened(label);
        }
    }

    // The router's stand-in: `overlay_payload` answers at once, `update_check` keeps its responder
    // for the test to answer, `timer_cancel_all` is not taken.
    bool route(Invocation invocation)
    {
        invocations.push_back(invocation);
        if (invocation.command == "timer_cancel_all")
            return false;
        if (invocation.command == "update_check") {
            held = invocation.responder;
            return true;
        }
        invocation.responder->resolve(Json { { "payload", invocation.args } });
        return true;
    }

    std::shared_ptr<Answer> call(
        std::string const& label, std::string const& text, PageOrigin origin = PageOrigin::LocalPages)
    {
        auto answer = std::make_shared<Answer>();
        channel.receive(label, origin, text, [answer](std::string reply) {
            ++answer->count;
            answer->reply = Json::parse(reply);
        });
        shell.drain();
        return answer;
    }

    std::shared_ptr<Answer> invoke(std::string const& label, std::string const& command, Json args = Json::object(),
        PageOrigin origin = PageOrigin::LocalPages)
    {
        return call(label, Json { { "id", 7 }, { "cmd", command }, { "args", std::move(args) } }.dump(), origin);
    }

    QueuedShell shell;
    FakeHost host;
    Channel channel;
    std::vector<Invocation> invocations;
    std::shared_ptr<Responder> held;
};

Json ok(Json value) { return Json { { "id", 7 }, { "ok", true }, { "value", std::move(value) } }; }
Json error(std::string text) { return Json { { "id", 7 }, { "ok", false }, { "value", std::move(text) } }; }

TEST_F(ChannelTest, MalformedCallsAreAnsweredWithTheirIdWhenTheyHaveOne)
{
    struct Case {
        std::string text;
        Json id;
    };
    std::vector<Case> const cases {
        { "", nullptr },
        { "not json", nullptr },
        { "[1, 2]", nullptr },
        { R"({"id": 3})", 3 },
        { R"({"id": 4, "cmd": 5})", 4 },
        { R"({"cmd": null, "args": {}})", nullptr },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto answer = call("panel", c.text);
        EXPECT_EQ(answer->count, 1);
        EXPECT_EQ(answer->reply, (Json { { "id", c.id }, { "ok", false }, { "value", "malformed call" } }));
    }
    EXPECT_TRUE(invocations.empty());
}

// A message nested past the bound is refused as malformed before anything copies, compares or
// writes back any part of it, whoever sent it: the JSON library's copy and dump recurse once per
// level, so one such message would otherwise end the process.
TEST_F(ChannelTest, MessagesNestedPastTheBoundAreMalformed)
{
    auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // The call object and its `args` take two of the levels.
    size_t const room = MAX_JSON_DEPTH - 2;
    auto const local = PageOrigin::LocalPages;
    struct Case {
        char const* name;
        std::string label;
        PageOrigin origin;
        std::string id;
        std::string command;
        std::string args;
        bool refused;
    };
    Case const cases[] = {
        { "args at the bound", "panel", local, "7", "overlay_payload", R"({"a":)" + nested(room) + "}", false },
        { "args one past the bound", "panel", local, "7", "overlay_payload", R"({"a":)" + nested(room + 1) + "}",
            true },
        { "event payload at the bound", "overlay-1", local, "7", "plugin:event|emit",
            R"({"event":"ping","payload":)" + nested(room) + "}", false },
        { "event payload one past the bound", "overlay-1", local, "7", "plugin:event|emit",
            R"({"event":"ping","payload":)" + nested(room + 1) + "}", true },
        // A page that navigated away is granted nothing, but its message is read all the same.
        { "id 100,000 deep from a page granted nothing", "panel", PageOrigin::Other, nested(100'000), "plugin:app|name",
            "{}", true },
        { "args 100,000 deep", "overlay-1", local, "7", "overlay_payload", R"({"a":)" + nested(100'000) + "}", true },
        { "event payload 100,000 deep", "overlay-1", local, "7", "plugin:event|emit",
            R"({"event":"ping","payload":)" + nested(100'000) + "}", true },
    };
    invoke("panel", "plugin:event|listen", { { "event", "ping" } });
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        invocations.clear();
        host.posts.clear();
        auto answer
            = call(c.label, R"({"id":)" + c.id + R"(,"cmd":")" + c.command + R"(","args":)" + c.args + "}", c.origin);
        EXPECT_EQ(answer->count, 1);
        if (c.refused) {
            // The id is read from the start of the text when it is a plain number there.
            Json const id = c.id == "7" ? Json(7) : Json(nullptr);
            EXPECT_EQ(answer->reply, (Json { { "id", id }, { "ok", false }, { "value", "malformed call" } }));
            EXPECT_TRUE(invocations.empty());
            EXPECT_TRUE(host.posts.empty());
            continue;
        }
        // Within the bound the call goes through whole.
        auto const args = Json::parse(c.args);
        if (c.command == "overlay_payload") {
            EXPECT_EQ(answer->reply, ok(Json { { "payload", args } }));
        } else {
            EXPECT_EQ(answer->reply, ok(nullptr));
            ASSERT_EQ(host.posts.size(), 1u);
            EXPECT_EQ(host.posts[0].second, (Json { { "event", "ping" }, { "payload", args.at("payload") } }));
        }
    }
}

// A message refused before it is read still answers the call it came from whenever its id can be
// read: a shell that matches replies by id leaves a call answered with a null id pending forever.
TEST_F(ChannelTest, RefusedMessagesAreAnsweredWithTheIdAtTheirStart)
{
    std::string wide = R"({"payload":{)";
    for (size_t i = 0; i <= MAX_JSON_MEMBERS; ++i)
        wide += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
    wide += "}}";
    std::string const long_value = R"({"v":")" + std::string(MAX_CHANNEL_MESSAGE_BYTES, 'x') + R"("})";
    struct Case {
        char const* name;
        std::string text;
        Json id;
    };
    Case const cases[] = {
        { "an object past the member bound", R"({"id":41,"cmd":"show_overlay","args":)" + wide + "}", 41 },
        { "a message past the length bound", R"({"id":42,"cmd":"show_overlay","args":)" + long_value + "}", 42 },
        { "blanks around the id", " {\n \"id\" : 43 , \"cmd\": \"show_overlay\", \"args\": {", 43 },
        { "a negative fractional id", R"({"id":-4.5e1,"cmd":)", -45.0 },
        { "cut after the id", R"({"id":44)", nullptr },
        { "id not first", R"({"cmd":"x","id":45,)", nullptr },
        { "a text id", R"({"id":"46","cmd":)", nullptr },
        { "an id that is no number", R"({"id":4-6,"cmd":)", nullptr },
        { "an id longer than any number", R"({"id":)" + std::string(40, '1') + R"(,"cmd":)", nullptr },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = call("panel", c.text);
        EXPECT_EQ(answer->count, 1);
        EXPECT_EQ(answer->reply, (Json { { "id", c.id }, { "ok", false }, { "value", "malformed call" } }));
    }
    EXPECT_TRUE(invocations.empty());

    // A message just within the length bound goes through.
    std::string const filler(MAX_CHANNEL_MESSAGE_BYTES - 200, 'x');
    auto within = invoke("panel", "overlay_payload", { { "v", filler } });
    EXPECT_EQ(within->reply, ok(Json { { "payload", { { "v", filler } } } }));
}

// Half a character from a page (a title cut inside an emoji) reaches the command as U+FFFD, so the
// call is carried out instead of refused as malformed.
TEST_F(ChannelTest, HalfCharactersReachTheCommandAsReplacementCharacters)
{
    auto answer = call("panel",
        R"({"id":7,"cmd":"show_overlay","args":{"payload":{"eventId":"e\ud83d","title":"Standup \ud83d\ude00 \ude00"}}})");
    EXPECT_EQ(answer->count, 1);
    ASSERT_EQ(invocations.size(), 1u);
    EXPECT_EQ(invocations[0].command, "show_overlay");
    EXPECT_EQ(invocations[0].args,
        (Json {
            { "payload", { { "eventId", "e\xEF\xBF\xBD" }, { "title", "Standup \xF0\x9F\x98\x80 \xEF\xBF\xBD" } } } }));
    EXPECT_TRUE(answer->reply.at("ok").get<bool>());
}

TEST_F(ChannelTest, RefusalsCarryTheAccessTextsAndNeverReachTheRouter)
{
    struct Case {
        std::string label;
        std::string command;
        PageOrigin origin;
        std::string text;
    };
    auto const local = PageOrigin::LocalPages;
    std::vector<Case> const cases {
        { "panel", "plugin:window|set_size", local, "Command plugin:window|set_size not allowed by ACL" },
        { "panel", "plugin:nothing|x", local, "plugin nothing not found" },
        { "panel", "Timer_schedule", local, "Command Timer_schedule not found" },
        { "panel", "no_such_command", local, "Command no_such_command not found" },
        { "overlay-1", "timer_schedule", local, "Command timer_schedule not allowed by ACL" },
        { "overlay-1", "plugin:notification|notify", local, "Command plugin:notification|notify not allowed by ACL" },
        // A page from anywhere else is granted nothing, in whichever window it runs.
        { "panel", "overlay_payload", PageOrigin::Other, "Command overlay_payload not allowed by ACL" },
        { "panel", "plugin:app|name", PageOrigin::Other, "Command plugin:app|name not allowed by ACL" },
        { "settings", "overlay_payload", local, "Command overlay_payload not allowed by ACL" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label + " " + c.command);
        auto answer = invoke(c.label, c.command, Json::object(), c.origin);
        EXPECT_EQ(answer->count, 1);
        EXPECT_EQ(answer->reply, error(c.text));
    }
    EXPECT_TRUE(invocations.empty());
    EXPECT_TRUE(host.destroyed.empty());
}

TEST_F(ChannelTest, ShellOperationsAnswerFromTheTableWithTheRoutersArgumentErrors)
{
    struct Case {
        std::string label;
        std::string command;
        Json args;
        Json reply;
    };
    std::string const url_prefix = "invalid args `url` for command `plugin:opener|open_url`: ";
    std::vector<Case> const cases {
        { "panel", "plugin:app|name", {}, ok("Chimewell") },
        { "panel", "plugin:app|version", {}, ok("0.1.1") },
        { "panel", "plugin:app|shell_version", {}, ok("2.44.1") },
        { "panel", "plugin:window|is_visible", {}, ok(true) },
        { "overlay-1", "plugin:window|is_visible", {}, ok(false) },
        { "overlay-1", "plugin:window|is_visible", { { "label", "panel" } }, ok(true) },
        { "panel", "plugin:window|is_visible", { { "label", "gone" } }, error("window not found") },
        { "panel", "plugin:window|is_visible", { { "label", 1 } },
            error("invalid args `label` for command `plugin:window|is_visible`: "
                  "[json.exception.type_error.302] type must be string, but is number") },
        { "panel", "plugin:window|title", {}, ok("Chimewell") },
        { "panel", "plugin:window|is_decorated", {}, ok(false) },
        { "panel", "plugin:window|theme", {}, ok("dark") },
        { "panel", "plugin:window|cursor_position", {}, ok(Json { { "x", 3 }, { "y", 4 } }) },
        { "panel", "plugin:window|get_all_windows", {}, ok(Json { "panel", "overlay-1" }) },
        { "panel", "plugin:window|primary_monitor", {}, ok(nullptr) },
        { "panel", "plugin:window|monitor_from_point", { { "x", 1 } },
            error("invalid args `y` for command `plugin:window|monitor_from_point`: "
                  "command plugin:window|monitor_from_point missing required key y") },
        { "overlay-1", "plugin:window|destroy", { { "label", "panel" } }, error("a window may destroy only itself") },
        { "panel", "plugin:opener|open_url", { { "url", "https://example.com/a" } }, ok(nullptr) },
        { "panel", "plugin:opener|open_url", { { "url", "file:///etc/passwd" } },
            error("Not allowed to open url file:///etc/passwd") },
        { "panel", "plugin:opener|open_url", {},
            error(url_prefix + "command plugin:opener|open_url missing required key url") },
        { "panel", "plugin:opener|open_url", { { "url", 5 } },
            error(url_prefix + "[json.exception.type_error.302] type must be string, but is number") },
        { "panel", "plugin:notification|request_permission", {}, ok("granted") },
        { "panel", "plugin:notification|notify", { { "options", { { "title", "T" }, { "body", "B" } } } },
            ok(nullptr) },
        { "panel", "plugin:event|listen", { { "event", "bad name!" } }, error("invalid event name") },
        { "panel", "plugin:event|emit_to", { { "target", 3 }, { "event", "x" } },
            error("invalid args `target` for command `plugin:event|emit_to`: expected a window label") },
        // Granted, but this shell has no such operation.
        { "panel", "plugin:path|join", {}, error("not supported by this shell") },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label + " " + c.command + " " + c.args.dump());
        auto answer = invoke(c.label, c.command, c.args.is_null() ? Json::object() : c.args);
        EXPECT_EQ(answer->count, 1);
        EXPECT_EQ(answer->reply, c.reply);
    }
    EXPECT_TRUE(invocations.empty());
    EXPECT_EQ(host.opened, std::vector<std::string> { "https://example.com/a" });
    EXPECT_EQ(host.notified, (std::vector<std::pair<std::string, std::string>> { { "T", "B" } }));
    EXPECT_TRUE(host.destroyed.empty());
}

TEST_F(ChannelTest, AWindowDestroysItselfAfterItsAnswer)
{
    auto answer = invoke("overlay-1", "plugin:window|destroy", { { "label", "overlay-1" } });
    EXPECT_EQ(answer->reply, ok(nullptr));
    EXPECT_EQ(host.destroyed, std::vector<std::string> { "overlay-1" });
}

TEST_F(ChannelTest, NotificationsWithoutAServerAreRefused)
{
    host.notifier = false;
    EXPECT_EQ(invoke("panel", "plugin:notification|is_permission_granted")->reply, ok(false));
    EXPECT_EQ(invoke("panel", "plugin:notification|notify", { { "options", { { "title", "T" } } } })->reply,
        error("no notification server is running"));
    EXPECT_TRUE(host.notified.empty());
}

TEST_F(ChannelTest, ApplicationCommandsGoToTheRouterWithTheCallersLabel)
{
    auto answer = call("overlay-1", R"({"id": 9, "cmd": "overlay_payload", "args": {"b": 1, "a": 2}, "bytes": true})");
    ASSERT_EQ(invocations.size(), 1u);
    EXPECT_EQ(invocations[0].window_label, "overlay-1");
    EXPECT_TRUE(invocations[0].bytes_payload);
    // The arguments keep the page's key order.
    EXPECT_EQ(answer->reply.dump(), R"({"id":9,"ok":true,"value":{"payload":{"b":1,"a":2}}})");

    EXPECT_EQ(invoke("panel", "timer_cancel_all")->reply, error("Command timer_cancel_all not found"));
}

TEST_F(ChannelTest, ALateAnswerFromAnotherThreadArrivesOnceOnTheMainThread)
{
    auto answer = std::make_shared<Answer>();
    channel.receive("panel", PageOrigin::LocalPages, R"({"id": 1, "cmd": "update_check", "args": {}})",
        [answer](std::string reply) {
            ++answer->count;
            answer->reply = Json::parse(reply);
        });
    ASSERT_TRUE(held);
    std::thread worker([responder = std::move(held)] {
        responder->resolve(Json("first"));
        responder->reject(Json("second"));
    });
    worker.join();
    EXPECT_EQ(answer->count, 0) << "answered off the main thread";
    shell.drain();
    EXPECT_EQ(answer->count, 1);
    EXPECT_EQ(answer->reply, (Json { { "id", 1 }, { "ok", true }, { "value", "first" } }));
}

TEST_F(ChannelTest, ACallThatNoBodyAnsweredIsRejectedWhenItsResponderGoes)
{
    auto answer = std::make_shared<Answer>();
    channel.receive(
        "panel", PageOrigin::LocalPages, R"({"id": 2, "cmd": "update_check"})", [answer](std::string reply) {
            ++answer->count;
            answer->reply = Json::parse(reply);
        });
    invocations.clear();
    held.reset();
    shell.drain();
    EXPECT_EQ(answer->count, 1);
    EXPECT_EQ(answer->reply, (Json { { "id", 2 }, { "ok", false }, { "value", "command ended without an answer" } }));
}

TEST_F(ChannelTest, EventsWaitForAListenerOfTheirNameAndReachOnlyTheirWindow)
{
    ASSERT_TRUE(channel.emit_to("panel", "ready", Json { { "n", 1 } }));
    ASSERT_TRUE(channel.emit_to("panel", "other", Json(2)));
    EXPECT_TRUE(host.posts.empty());

    // The waiting event follows the reply to the listen call.
    std::vector<std::string> order;
    channel.receive("panel", PageOrigin::LocalPages,
        R"({"id": 1, "cmd": "plugin:event|listen", "args": {"event": "ready"}})", [&](std::string reply) {
            order.push_back("reply");
            EXPECT_TRUE(Json::parse(reply).at("ok").get<bool>());
            EXPECT_TRUE(host.posts.empty());
        });
    ASSERT_EQ(host.posts.size(), 1u);
    EXPECT_EQ(host.posts[0].first, "panel");
    EXPECT_EQ(host.posts[0].second, (Json { { "event", "ready" }, { "payload", { { "n", 1 } } } }));
    EXPECT_EQ(order, std::vector<std::string> { "reply" });

    // With a listener, events go at once; the overlay, listening too, gets none of the panel's.
    EXPECT_EQ(invoke("overlay-1", "plugin:event|listen", { { "event", "ping" } })->count, 1);
    auto listener = invoke("panel", "plugin:event|listen", { { "event", "ping" } })->reply.at("value");
    EXPECT_EQ(
        invoke("panel", "plugin:event|emit_to", { { "target", { { "label", "panel" } } }, { "event", "ping" } })->reply,
        ok(nullptr));
    ASSERT_EQ(host.posts.size(), 2u);
    EXPECT_EQ(
        host.posts[1], (std::pair<std::string, Json> { "panel", { { "event", "ping" }, { "payload", nullptr } } }));

    // Without listeners again, events wait.
    EXPECT_EQ(
        invoke("panel", "plugin:event|unlisten", { { "event", "ping" }, { "eventId", listener } })->reply, ok(nullptr));
    ASSERT_TRUE(channel.emit_to("panel", "ping", Json(3)));
    EXPECT_EQ(host.posts.size(), 2u);
    // "emit" reaches every window: the overlay listens, the panel's waits.
    EXPECT_EQ(invoke("panel", "plugin:event|emit", { { "event", "ping" }, { "payload", 4 } })->reply, ok(nullptr));
    ASSERT_EQ(host.posts.size(), 3u);
    EXPECT_EQ(host.posts[2], (std::pair<std::string, Json> { "overlay-1", { { "event", "ping" }, { "payload", 4 } } }));
    // The panel listens again and gets both, in order.
    invoke("panel", "plugin:event|listen", { { "event", "ping" } });
    ASSERT_EQ(host.posts.size(), 5u);
    EXPECT_EQ(host.posts[3].second.at("payload"), Json(3));
    EXPECT_EQ(host.posts[4].second.at("payload"), Json(4));

    EXPECT_FALSE(channel.emit_to("panel", "bad name!", Json(nullptr)));
}

TEST_F(ChannelTest, ANewDocumentStartsWithoutListenersAndAClosedWindowGetsNothing)
{
    invoke("panel", "plugin:event|listen", { { "event", "ping" } });
    channel.page_committed("panel");
    ASSERT_TRUE(channel.emit_to("panel", "ping", Json(1)));
    EXPECT_TRUE(host.posts.empty());
    invoke("panel", "plugin:event|listen", { { "event", "ping" } });
    EXPECT_EQ(host.posts.size(), 1u);

    channel.window_closed("overlay-1");
    ASSERT_TRUE(channel.emit_to("overlay-1", "ping", Json(2)));
    channel.window_opened("overlay-1");
    invoke("overlay-1", "plugin:event|listen", { { "event", "ping" } });
    EXPECT_EQ(host.posts.size(), 1u);
}

TEST_F(ChannelTest, AWindowKeepsAtMostTheNewestWaitingEvents)
{
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(channel.emit_to("panel", "tick", Json(i)));
    invoke("panel", "plugin:event|listen", { { "event", "tick" } });
    ASSERT_EQ(host.posts.size(), 256u);
    EXPECT_EQ(host.posts.front().second.at("payload"), Json(44));
    EXPECT_EQ(host.posts.back().second.at("payload"), Json(299));
}

TEST(ChannelPage, OnlyTheEmbeddedPagesAreLocal)
{
    EXPECT_EQ(page_origin("app://localhost/panel.html"), PageOrigin::LocalPages);
    for (auto address : { "", "about:blank", "app://localhost", "app://localhost.evil/panel.html",
             "https://localhost/panel.html", "http://127.0.0.1:8000/away" })
        EXPECT_EQ(page_origin(address), PageOrigin::Other) << address;
}

TEST(ChannelPage, TheScriptNamesItsWindowAndTransport)
{
    auto webkit = channel_script("overlay-\"1", PageTransport::WebKitMessageHandler);
    EXPECT_NE(webkit.find(R"(const label = "overlay-\"1";)"), std::string::npos);
    EXPECT_NE(webkit.find(R"(const transport = "webkit";)"), std::string::npos);
    auto webview = channel_script("panel", PageTransport::WebView2);
    EXPECT_NE(webview.find(R"(const transport = "webview2";)"), std::string::npos);
}

}
}
