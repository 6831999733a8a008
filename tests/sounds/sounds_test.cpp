#include "sounds/sounds.h"

#include "app/command_bodies.h"
#include "app/ports.h"
#include "commands/commands.h"
#include "platform/notification_state.h"
#include "platform/sound_player.h"
#include "support/fake_shell.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <future>

namespace chimewell {
namespace {

uint32_t le32(std::span<uint8_t const> bytes, size_t at)
{
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16
        | uint32_t(bytes[at + 3]) << 24;
}
uint16_t le16(std::span<uint8_t const> bytes, size_t at) { return uint16_t(bytes[at] | bytes[at + 1] << 8); }
std::string tag(std::span<uint8_t const> bytes, size_t at)
{
    return std::string(bytes.begin() + at, bytes.begin() + at + 4);
}

TEST(SoundTableTest, EightMonoPcmWavesOfTheGivenLengths)
{
    struct Expected {
        std::string_view name;
        double seconds;
    };
    Expected const expected[] = { { "Funk", 0.55 }, { "Glass", 1.2 }, { "Ping", 0.7 }, { "Pop", 0.15 }, { "Purr", 0.7 },
        { "Submarine", 1.4 }, { "Tink", 0.18 }, { "Hero", 1.1 } };
    auto table = sounds();
    ASSERT_EQ(table.size(), std::size(expected));
    for (size_t i = 0; i < table.size(); ++i) {
        auto const& sound = table[i];
        SCOPED_TRACE(sound.name);
        EXPECT_EQ(sound.name, expected[i].name);
        auto wav = sound.wav;
        ASSERT_GT(wav.size(), 44u);
        EXPECT_EQ(tag(wav, 0), "RIFF");
        EXPECT_EQ(le32(wav, 4), wav.size() - 8);
        EXPECT_EQ(tag(wav, 8), "WAVE");
        EXPECT_EQ(tag(wav, 12), "fmt ");
        EXPECT_EQ(le32(wav, 16), 16u); // plain PCM format chunk
        EXPECT_EQ(le16(wav, 20), 1); // PCM
        EXPECT_EQ(le16(wav, 22), 1); // mono
        EXPECT_EQ(le32(wav, 24), 44100u); // samples per second
        EXPECT_EQ(le32(wav, 28), 88200u); // bytes per second
        EXPECT_EQ(le16(wav, 32), 2); // block align
        EXPECT_EQ(le16(wav, 34), 16); // bits per sample
        EXPECT_EQ(tag(wav, 36), "data");
        auto const samples = le32(wav, 40) / 2;
        EXPECT_EQ(le32(wav, 40), wav.size() - 44);
        EXPECT_EQ(samples, uint32_t(std::lround(expected[i].seconds * 44100)));
    }
}

TEST(SoundTableTest, SoundsAreDistinct)
{
    auto table = sounds();
    for (size_t i = 0; i < table.size(); ++i) {
        for (size_t j = i + 1; j < table.size(); ++j) {
            bool const same = table[i].wav.size() == table[j].wav.size()
                && std::memcmp(table[i].wav.data() + 44, table[j].wav.data() + 44, table[i].wav.size() - 44) == 0;
            EXPECT_FALSE(same) << table[i].name << " and " << table[j].name;
        }
    }
}

class RecordingPlayer : public SoundPlayer {
public:
    Result<void> play(std::span<uint8_t const> wav) override
    {
        played.push_back(wav.data());
        if (fail)
            return make_error("no audio");
        return {};
    }
    void stop() override { ++stops; }
    std::vector<uint8_t const*> played;
    int stops { 0 };
    bool fail { false };
};

class SoundCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Ports ports;
        ports.sound_player = player;
        register_command_bodies(router, ports);
    }
    std::pair<bool, Json> call(std::string command, Json args)
    {
        std::promise<std::pair<bool, Json>> answer;
        auto responder = std::make_shared<Responder>([&](bool ok, Json value) {
            answer.set_value({ ok, std::move(value) });
        });
        EXPECT_TRUE(
            router.invoke_handler(Invocation { std::move(command), std::move(args), false, "overlay-1", responder }));
        return answer.get_future().get();
    }
    uint8_t const* data_of(std::string_view name)
    {
        for (auto const& sound : sounds()) {
            if (sound.name == name)
                return sound.wav.data();
        }
        return nullptr;
    }

    testing::FakeApp fake;
    CommandRouter router { fake.app };
    std::shared_ptr<RecordingPlayer> player = std::make_shared<RecordingPlayer>();
};

TEST_F(SoundCommandsTest, OnlyExactNamesPlay)
{
    struct Case {
        char const* name;
        bool plays;
    };
    Case const cases[] = { { "Glass", true }, { "Tink", true }, { "glass", false }, { "Glass ", false },
        { " Glass", false }, { "", false }, { "GLASS", false }, { "Glass\n", false } };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        player->played.clear();
        auto [ok, value] = call("play_sound", { { "name", c.name } });
        EXPECT_TRUE(ok);
        EXPECT_EQ(value, Json(c.plays));
        EXPECT_EQ(player->played.size(), c.plays ? 1u : 0u);
    }
}

TEST_F(SoundCommandsTest, EachPlayHandsTheNewSoundToThePlayer)
{
    call("play_sound", { { "name", "Submarine" } });
    call("play_sound", { { "name", "Pop" } });
    EXPECT_EQ(player->played, (std::vector<uint8_t const*> { data_of("Submarine"), data_of("Pop") }));
    EXPECT_EQ(call("stop_sound", Json::object()), (std::pair<bool, Json> { true, nullptr }));
    EXPECT_EQ(player->stops, 1);
}

TEST_F(SoundCommandsTest, PlayerFailureStillAnswersTrueAndIsLogged)
{
    testing::LogCapture logs;
    player->fail = true;
    EXPECT_EQ(call("play_sound", { { "name", "Hero" } }), (std::pair<bool, Json> { true, true }));
    EXPECT_EQ(logs.err(), std::vector<std::string> { "⚠️ Sound Hero not played: no audio" });
    EXPECT_TRUE(logs.out().empty());
}

class FakeNotificationState : public NotificationState {
public:
    std::optional<int> query_state() override { return state; }
    std::optional<uint32_t> foreground_process_id() override { return foreground; }
    uint32_t current_process_id() override { return 4242; }
    std::optional<int> state;
    std::optional<uint32_t> foreground;
};

TEST(UserNotificationStateTest, MappingAndForegroundRule)
{
    struct Case {
        std::optional<int> state;
        std::optional<uint32_t> foreground;
        std::string_view answer;
    };
    Case const cases[] = {
        { std::nullopt, 4242, "unknown" },
        { 0, std::nullopt, "unknown" },
        { 8, std::nullopt, "unknown" },
        { -1, std::nullopt, "unknown" },
        { 1, std::nullopt, "notPresent" },
        { 2, std::nullopt, "busy" },
        { 3, std::nullopt, "fullScreenD3D" },
        { 4, std::nullopt, "presentation" },
        { 5, std::nullopt, "acceptsNotifications" },
        { 6, std::nullopt, "quietTime" },
        { 7, std::nullopt, "app" },
        // Our own window in front turns busy, full-screen Direct3D and store app into "accepts".
        { 2, 4242, "acceptsNotifications" },
        { 3, 4242, "acceptsNotifications" },
        { 7, 4242, "acceptsNotifications" },
        // A presentation, quiet time or absence stay, whoever is in front.
        { 4, 4242, "presentation" },
        { 6, 4242, "quietTime" },
        { 1, 4242, "notPresent" },
        // Another process, or an unknown owner, leaves the state as it is.
        { 2, 17, "busy" },
        { 2, 0, "busy" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.state) + " " + ::testing::PrintToString(c.foreground));
        FakeNotificationState probe;
        probe.state = c.state;
        probe.foreground = c.foreground;
        EXPECT_EQ(user_notification_state(probe), c.answer);
    }
}

TEST(UserNotificationStateTest, DesktopSignals)
{
    using O = std::optional<bool>;
    struct Case {
        O locked, fullscreen, dnd;
        std::optional<int> state;
    };
    Case const cases[] = {
        { true, true, true, 1 },
        { false, true, true, 2 },
        { std::nullopt, true, std::nullopt, 2 },
        { false, false, true, 6 },
        { std::nullopt, std::nullopt, true, 6 },
        { false, false, false, 5 },
        { std::nullopt, false, std::nullopt, 5 },
        // Wayland: no view of the active window, nothing else says anything.
        { std::nullopt, std::nullopt, std::nullopt, std::nullopt },
        { false, std::nullopt, false, std::nullopt },
        { true, std::nullopt, std::nullopt, 1 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.locked) + ::testing::PrintToString(c.fullscreen)
            + ::testing::PrintToString(c.dnd));
        EXPECT_EQ(shell_state_from_signals({ c.locked, c.fullscreen, c.dnd }), c.state);
    }
}

}
}
