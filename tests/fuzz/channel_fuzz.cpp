// Feeds arbitrary bytes to the command channel as a page's message, from a page with every grant and
// from one with none: each message is answered exactly once, with a reply that reads back, and
// nothing it holds (nested as deep as the input allows) ends the process.

#include "lib/json.h"
#include "shell/channel.h"
#include "support/fake_shell.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace chimewell;

// Every event the channel hands over must read back too.
class CheckingHost : public ChannelHost {
public:
    void post_to_page(std::string const&, std::string const& text) override
    {
        if (!parse_outside_json(text))
            std::abort();
    }
    void destroy_window_later(std::string const&) override { }
    Result<void> open_url(std::string const&) override { return {}; }
    bool notifications_available() override { return false; }
    Result<void> notify(std::string const&, std::string const&) override { return {}; }
    std::string engine_version() override { return "2.44.1"; }
    Result<PhysicalPosition> cursor_position() override { return PhysicalPosition { 0, 0 }; }
    bool prefers_dark_theme() override { return false; }
    std::optional<WindowFacts> window_facts(std::string const&) override { return WindowFacts {}; }
};

struct Fixture {
    Fixture()
        : channel(shell, host,
            ChannelSettings {
                CommandAccessTable::build(), UrlOpenScope::build(), "Chimewell", "0.1.1", "com.chimewell.app" },
            [](Invocation invocation) {
                // The router's stand-in answers with what it was given, as a body that echoes would.
                invocation.responder->resolve(invocation.args);
                return true;
            })
    {
        for (auto label : { "panel", "overlay-1" }) {
            WindowSettings settings;
            settings.label = label;
            (void)shell.create_window(settings);
            channel.window_opened(label);
        }
    }

    chimewell::testing::FakeShell shell;
    CheckingHost host;
    Channel channel;
};

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static Fixture* fixture = new Fixture();
    std::string_view text(reinterpret_cast<char const*>(data), size);
    for (auto origin : { PageOrigin::LocalPages, PageOrigin::Other }) {
        int replies = 0;
        fixture->channel.receive("panel", origin, text, [&replies](std::string reply) {
            ++replies;
            auto parsed = parse_outside_json(reply);
            if (!parsed || !parsed->is_object() || !parsed->contains("ok"))
                std::abort();
        });
        if (replies != 1)
            std::abort();
    }
    return 0;
}
