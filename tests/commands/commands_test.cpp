#include "commands/commands.h"
#include "support/fake_shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace chimewell {
namespace {

struct Answer {
    bool ok { false };
    Json value;
};

// Collects the one answer of a call; `wait` blocks until it came.
class AnswerBox {
public:
    std::shared_ptr<Responder> responder()
    {
        return std::make_shared<Responder>([this](bool ok, Json value) {
            std::lock_guard lock(m_mutex);
            ++m_count;
            m_answer = Answer { ok, std::move(value) };
            m_ready.notify_all();
        });
    }
    std::optional<Answer> peek()
    {
        std::lock_guard lock(m_mutex);
        return m_answer;
    }
    Answer wait()
    {
        std::unique_lock lock(m_mutex);
        EXPECT_TRUE(m_ready.wait_for(lock, std::chrono::seconds(10), [this] { return m_answer.has_value(); }));
        return m_answer.value_or(Answer {});
    }
    int count()
    {
        std::lock_guard lock(m_mutex);
        return m_count;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::optional<Answer> m_answer;
    int m_count { 0 };
};

class RouterTest : public ::testing::Test {
protected:
    testing::FakeApp fake;
    CommandRouter router { fake.app };

    Answer call(std::string command, Json args, bool bytes = false)
    {
        AnswerBox box;
        Invocation invocation { std::move(command), std::move(args), bytes, "panel", box.responder() };
        EXPECT_TRUE(router.invoke_handler(std::move(invocation)));
        return box.wait();
    }

    // Installs a body on every command that answers with its arguments as read.
    void echo_all()
    {
        for (auto const& spec : command_catalogue()) {
            router.set_body(spec.name, [&spec](CommandCall const& call) -> Result<Json> {
                Json out = Json::object();
                for (auto const& arg : spec.args) {
                    switch (arg.type) {
                    case ArgType::Text:
                        out[arg.key] = call.args.text(arg.key);
                        break;
                    case ArgType::Boolean:
                        out[arg.key] = call.args.boolean(arg.key);
                        break;
                    case ArgType::Float64:
                        out[arg.key] = call.args.float64(arg.key);
                        break;
                    case ArgType::Int64:
                        out[arg.key] = call.args.int64(arg.key);
                        break;
                    case ArgType::UInt16:
                        out[arg.key] = call.args.uint16(arg.key);
                        break;
                    case ArgType::Any:
                        out[arg.key] = call.args.any(arg.key);
                        break;
                    case ArgType::Form:
                        out[arg.key] = call.args.form(arg.key);
                        break;
                    }
                }
                return out;
            });
        }
    }
};

std::string prefix(std::string_view key, std::string_view command)
{
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
}

TEST(CommandCatalogue, HasEveryCommandOnceWithItsMode)
{
    auto catalogue = command_catalogue();
    ASSERT_EQ(catalogue.size(), 30u);
    std::set<std::string_view> names;
    std::map<CommandMode, int> modes;
    for (auto const& spec : catalogue) {
        EXPECT_TRUE(names.insert(spec.name).second) << spec.name;
        ++modes[spec.mode];
    }
    EXPECT_EQ(modes[CommandMode::Async], 9);
    EXPECT_EQ(modes[CommandMode::InOrder], 3);
    EXPECT_EQ(find_command("show_overlay")->mode, CommandMode::Async);
    EXPECT_EQ(find_command("timer_schedule")->mode, CommandMode::Sync);
    for (auto name : { "secret_get", "secret_set", "secret_delete" })
        EXPECT_EQ(find_command(name)->mode, CommandMode::InOrder) << name;
}

TEST_F(RouterTest, ArgumentCases)
{
    echo_all();
    struct Case {
        std::string command;
        Json args;
        bool ok;
        std::string want; // the whole error text, or the start of it when `prefix_only`
        bool prefix_only { false };
    };
    std::vector<Case> cases {
        // A number where text belongs: the prefix, then the JSON library's type message.
        { "play_sound", { { "name", 5 } }, false,
            prefix("name", "play_sound") + "[json.exception.type_error.302] type must be string, but is number" },
        // `pinned` is read first, so its absence is reported although `reason` is present.
        { "set_panel_pinned", { { "reason", "google" } }, false,
            prefix("pinned", "set_panel_pinned") + "command set_panel_pinned missing required key pinned" },
        { "set_panel_pinned", { { "pinned", "yes" }, { "reason", 1 } }, false, prefix("pinned", "set_panel_pinned"),
            true },
        { "timer_schedule", { { "id", "a" }, { "fireAt", 1.5 } }, false, prefix("fireAt", "timer_schedule"), true },
        { "timer_schedule", { { "id", "a" }, { "fireAt", 9223372036854775808ULL } }, false,
            prefix("fireAt", "timer_schedule"), true },
        { "timer_schedule", { { "id", "a" }, { "fireAt", -5 } }, true, R"({"id":"a","fireAt":-5})" },
        { "timer_schedule", { { "id", "a" }, { "fireAt", 9223372036854775807LL } }, true,
            R"({"id":"a","fireAt":9223372036854775807})" },
        { "resize_panel", { { "height", 520 } }, true, R"({"height":520.0})" },
        { "resize_panel", { { "height", "520" } }, false, prefix("height", "resize_panel"), true },
        { "google_oauth_cancel", { { "port", 70000 } }, false, prefix("port", "google_oauth_cancel"), true },
        { "google_oauth_cancel", { { "port", -1 } }, false, prefix("port", "google_oauth_cancel"), true },
        { "google_oauth_cancel", { { "port", 80.0 } }, false, prefix("port", "google_oauth_cancel"), true },
        { "google_oauth_cancel", { { "port", 65535 } }, true, R"({"port":65535})" },
        { "microsoft_oauth_cancel", { { "port", 0 } }, true, R"({"port":0})" },
        { "play_sound", { { "name", "Glass" }, { "volume", 3 } }, true, R"({"name":"Glass"})" },
        { "show_overlay", { { "payload", nullptr } }, true, R"({"payload":null})" },
        { "show_overlay", { { "payload", { { "eventId", "e" }, { "z", 1 }, { "a", 2 } } } }, true,
            R"({"payload":{"eventId":"e","z":1,"a":2}})" },
        { "microsoft_token_post", { { "form", { { "a", "1" }, { "b", 2 } } } }, false,
            prefix("form", "microsoft_token_post"), true },
        { "microsoft_token_post", { { "form", Json::array() } }, false, prefix("form", "microsoft_token_post"), true },
        { "google_token_post", { { "path", "/token" }, { "form", { { "grant_type", "x" } } } }, true,
            R"({"path":"/token","form":{"grant_type":"x"}})" },
        { "autostart_set", Json::object(), false,
            prefix("enabled", "autostart_set") + "command autostart_set missing required key enabled" },
        { "timer_cancel_all", Json(nullptr), true, "{}" },
    };
    for (auto const& c : cases) {
        auto answer = call(c.command, c.args);
        EXPECT_EQ(answer.ok, c.ok) << c.command << " " << c.args.dump();
        if (c.ok) {
            EXPECT_EQ(answer.value.dump(), c.want) << c.command;
            continue;
        }
        ASSERT_TRUE(answer.value.is_string()) << c.command;
        auto text = answer.value.get<std::string>();
        if (c.prefix_only) {
            EXPECT_EQ(text.substr(0, c.want.size()), c.want) << c.command;
            EXPECT_GT(text.size(), c.want.size()) << "the detail follows the prefix: " << text;
        } else {
            EXPECT_EQ(text, c.want) << c.command;
        }
    }
}

TEST_F(RouterTest, EveryCommandRejectsAMissingFirstArgumentByName)
{
    for (auto const& spec : command_catalogue()) {
        if (spec.args.empty())
            continue;
        auto answer = call(std::string(spec.name), Json::object());
        auto key = std::string(spec.args.front().key);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value,
            Json(prefix(key, spec.name) + "command " + std::string(spec.name) + " missing required key " + key));
    }
}

TEST_F(RouterTest, BytesPayloadIsRefusedForTheFirstArgument)
{
    echo_all();
    auto answer = call("secret_set", Json(nullptr), true);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value,
        Json(prefix("key", "secret_set")
            + "command secret_set expected a value for key key but the IPC call used a bytes payload"));
    // A command that reads no argument does not care how they came.
    EXPECT_TRUE(call("stop_sound", Json(nullptr), true).ok);
}

TEST_F(RouterTest, NamesAreExactAndCaseSensitive)
{
    for (std::string name : { "Timer_schedule", "timer_schedul", "timer_schedule ", "", "plugin:window|destroy" }) {
        AnswerBox box;
        EXPECT_FALSE(router.invoke_handler({ name, Json::object(), false, "panel", box.responder() })) << name;
    }
    router.set_body("timer_cancel", [](CommandCall const&) -> Result<Json> { return Json("cancel"); });
    router.set_body("timer_cancel_all", [](CommandCall const&) -> Result<Json> { return Json("cancel_all"); });
    EXPECT_EQ(call("timer_cancel", { { "id", "x" } }).value, Json("cancel"));
    EXPECT_EQ(call("timer_cancel_all", Json::object()).value, Json("cancel_all"));
}

TEST_F(RouterTest, BodiesNotInThisBuildAnswerSo)
{
    auto answer = call("wake_timer_status", Json::object());
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, Json(std::string(NOT_AVAILABLE)));
    EXPECT_FALSE(call("update_check", Json::object()).ok);
}

TEST_F(RouterTest, BodyErrorsRejectWithTheirText)
{
    router.set_body("secret_get", [](CommandCall const&) -> Result<Json> { return make_error("invalid secret key"); });
    auto answer = call("secret_get", { { "key", "" } });
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, Json("invalid secret key"));
}

// A throwing body answers its own call with the error, on the main thread and on a worker alike,
// and the worker goes on serving calls: more of them fail than the pool has threads.
TEST_F(RouterTest, ThrowingBodiesRejectTheirOwnCall)
{
    router.set_body("secret_get", [](CommandCall const&) -> Result<Json> { throw std::runtime_error("vault gone"); });
    router.set_body(
        "update_check", [](CommandCall const&) -> Result<Json> { throw std::runtime_error("manifest gone"); });
    router.set_body("autostart_state", [](CommandCall const&) -> Result<Json> { throw 42; });
    router.set_body(
        "autostart_set", [](CommandCall const& call) -> Result<Json> { return Json(call.args.boolean("enabled")); });

    struct Case {
        std::string command;
        Json args;
        Json want;
    };
    Case const cases[] = {
        { "secret_get", { { "key", "google/a" } }, "vault gone" },
        { "update_check", Json::object(), "manifest gone" },
        { "autostart_state", Json::object(), "command failed" },
    };
    for (auto const& c : cases) {
        auto answer = call(c.command, c.args);
        EXPECT_FALSE(answer.ok) << c.command;
        EXPECT_EQ(answer.value, c.want) << c.command;
    }
    for (unsigned i = 0; i < 2 * std::max(2u, std::thread::hardware_concurrency()); ++i)
        EXPECT_FALSE(call("update_check", Json::object()).ok);
    auto answer = call("autostart_set", { { "enabled", true } });
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, Json(true));
}

TEST_F(RouterTest, SyncCommandsAnswerBeforeTheRouterReturns)
{
    echo_all();
    AnswerBox box;
    ASSERT_TRUE(router.invoke_handler({ "timer_cancel", { { "id", "a" } }, false, "panel", box.responder() }));
    ASSERT_TRUE(box.peek().has_value());
    EXPECT_TRUE(box.peek()->ok);
}

TEST_F(RouterTest, AsyncArgumentErrorsArriveAfterTheRouterReturned)
{
    // The answer comes from a runtime thread, never from inside invoke_handler on the caller's.
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<std::thread::id> answering_thread;
    std::optional<Json> value;
    auto responder = std::make_shared<Responder>([&](bool ok, Json v) {
        std::lock_guard lock(mutex);
        EXPECT_FALSE(ok);
        answering_thread = std::this_thread::get_id();
        value = std::move(v);
        answered.notify_all();
    });
    ASSERT_TRUE(router.invoke_handler({ "close_overlay", { { "eventId", 7 } }, false, "panel", responder }));
    responder.reset();

    std::unique_lock lock(mutex);
    ASSERT_TRUE(answered.wait_for(lock, std::chrono::seconds(10), [&] { return value.has_value(); }));
    EXPECT_NE(*answering_thread, std::this_thread::get_id());
    EXPECT_EQ(value->get<std::string>().rfind(prefix("eventId", "close_overlay"), 0), 0u);
}

TEST_F(RouterTest, SecretCommandsWaitOffTheCallingThreadAndAnswerInArrivalOrder)
{
    // A secret_get whose body waits (as on an open unlock prompt) must neither hold up the caller
    // nor let a later secret command overtake it.
    std::promise<void> release;
    auto released = release.get_future().share();
    std::mutex mutex;
    std::vector<std::string> ran;
    auto body = [&](std::string name, bool waits) {
        router.set_body(name, [&, name, waits](CommandCall const&) -> Result<Json> {
            if (waits)
                released.wait();
            std::lock_guard lock(mutex);
            ran.push_back(name);
            return Json(name);
        });
    };
    body("secret_get", true);
    body("secret_set", false);
    body("secret_delete", false);
    body("timer_cancel", false);

    AnswerBox get, set, remove, timer;
    auto invoked = std::async(std::launch::async, [&] {
        router.invoke_handler({ "secret_get", { { "key", "a" } }, false, "panel", get.responder() });
        router.invoke_handler({ "secret_set", { { "key", "a" }, { "value", "v" } }, false, "panel", set.responder() });
        router.invoke_handler({ "secret_delete", { { "key", "a" } }, false, "panel", remove.responder() });
        router.invoke_handler({ "timer_cancel", { { "id", "t" } }, false, "panel", timer.responder() });
    });
    bool returned = invoked.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "the router waited for the secret command's body";
    EXPECT_TRUE(timer.peek().has_value());
    EXPECT_FALSE(get.peek().has_value());
    EXPECT_FALSE(set.peek().has_value());

    release.set_value();
    invoked.wait();
    EXPECT_EQ(get.wait().value, Json("secret_get"));
    EXPECT_EQ(set.wait().value, Json("secret_set"));
    EXPECT_EQ(remove.wait().value, Json("secret_delete"));
    std::lock_guard lock(mutex);
    EXPECT_EQ(ran, (std::vector<std::string> { "timer_cancel", "secret_get", "secret_set", "secret_delete" }));
    EXPECT_EQ(get.count() + set.count() + remove.count(), 3);
}

TEST_F(RouterTest, EveryCallIsAnsweredExactlyOnce)
{
    router.set_body("hide_panel", [](CommandCall const&) -> Result<Json> { return Json(nullptr); });
    AnswerBox box;
    auto responder = box.responder();
    ASSERT_TRUE(router.invoke_handler({ "hide_panel", Json::object(), false, "panel", responder }));
    responder->reject(Json("late"));
    EXPECT_EQ(box.count(), 1);
    EXPECT_TRUE(box.wait().ok);

    // A responder that nobody answered rejects when it goes away.
    AnswerBox dropped;
    dropped.responder().reset();
    EXPECT_FALSE(dropped.wait().ok);
    EXPECT_EQ(dropped.count(), 1);
}

TEST_F(RouterTest, EmitToPanelSendsANullPayloadToThePanel)
{
    ASSERT_TRUE(emit_to_panel(fake.app, "panel-shown").ok());
    auto events = fake.shell->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].target, "panel");
    EXPECT_EQ(events[0].event, "panel-shown");
    EXPECT_TRUE(events[0].payload.is_null());
}

TEST(EventNames, OnlyLettersDigitsAndFourMarks)
{
    for (auto name : { "reminder-due", "a/b:c_d", "panel-shown" })
        EXPECT_TRUE(is_valid_event_name(name)) << name;
    for (auto name : { "", "a b", "é", "a.b" })
        EXPECT_FALSE(is_valid_event_name(name)) << name;
}

}
}
