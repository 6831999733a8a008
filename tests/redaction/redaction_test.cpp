/*
 * Checks the scrubbing of private data at two levels: `redact` and `apply_redaction_rules` on
 * plain strings, and `redact_breadcrumb`, `redact_frames` and `redact_event` on JSON records.
 * String cases come from a fixture file shared with the pages' scrubber, from a table of core-only
 * inputs, and from 20000 random inputs checked against an e-mail oracle. Another test calls
 * `redact` from eight threads at once, so the first use of the rules is exercised concurrently.
 * The record tests fix which fields are scrubbed, emptied, dropped or left as they are.
 */
#include "redaction/redaction.h"
#include "support/email_oracle.h"

#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

namespace chimewell {
namespace {

using namespace std::string_literals;

// The cases the pages' scrubber runs too; the file is shared so both stay in step.
TEST(Redact, SharedVectors)
{
    // The macro is a string literal joined to the path at compile time, so the fixture is read
    // from the source tree whatever the working directory is.
    std::ifstream file(CHIMEWELL_SOURCE_DIR "/tests/fixtures/redaction_vectors.json");
    ASSERT_TRUE(file) << "tests/fixtures/redaction_vectors.json is missing";
    // A malformed file makes `Json::parse` throw, and gtest reports the exception as a failure of
    // this test.
    Json const vectors = Json::parse(file);
    ASSERT_TRUE(vectors.is_array());
    // Without this check an empty array would let the loop below pass without testing anything.
    ASSERT_FALSE(vectors.empty());
    for (Json const& vector : vectors) {
        std::string const input = vector.at("input").get<std::string>();
        // Each vector must have `input`, `want` and `name`, because `at` throws on a missing key;
        // the name is printed so a failing vector can be found in the file.
        EXPECT_EQ(redact(input), vector.at("want").get<std::string>()) << vector.at("name").get<std::string>();
    }
}

// Cases that only the core has: bytes that are not UTF-8, control characters, a cleaned address that
// the closing pass of the rules sees a second time.
TEST(Redact, CoreOnlyCases)
{
    struct Case {
        std::string_view name;
        std::string input;
        std::string want;
    };
    // The NUL case uses the `s` suffix because a plain literal would end at the `\0`, and the
    // input would shrink to "a". The last case expects "bearer" to be rewritten once, with the
    // address after it left whole.
    Case const cases[] {
        { "invalid UTF-8 around an address", "\xff\xfe https://u@example.com/a?b \xc3",
            "\xff\xfe https://example.com/a \xc3" },
        { "NUL byte inside the text", "a\0jane@example.com"s, "a\0[Filtered]"s },
        { "address ended by a line feed", "https://example.com/x?y\nnext", "https://example.com/x\nnext" },
        { "user information containing a token keeps the host", "https://ya29.tok@example.com/p",
            "https://example.com/p" },
        { "token in the path of an unlisted host", "https://example.com/cb/ya29.a0Af-b/x",
            "https://example.com/cb/[Filtered]/x" },
        { "rules see the text outside addresses once", "bearer abc https://example.com/x",
            "Bearer [Filtered] https://example.com/x" },
    };
    // The case name is printed so a failure identifies its row.
    for (auto const& c : cases)
        EXPECT_EQ(redact(c.input), c.want) << c.name;
}

// Unlike `redact`, the rules keep the query and host, and they change only the value after
// `code=`.
TEST(ApplyRedactionRules, LeavesAddressesToRedact)
{
    // The rules alone know nothing of addresses: query and host stay, only rule matches change.
    EXPECT_EQ(apply_redaction_rules("https://calendar.google.com/x?code=abc&y=1"),
        "https://calendar.google.com/x?code=[Filtered]&y=1");
    // Empty input yields empty output, not a placeholder.
    EXPECT_EQ(apply_redaction_rules(""), "");
}

TEST(Redact, InputIsNotChanged)
{
    // The input holds both an address and a web address, so both scrubbing passes run on it.
    std::string const input = "mail jane@example.com at https://graph.microsoft.com/v1.0/me";
    // The copy is taken before the call, so any change made to the input in place would show in
    // the comparison.
    std::string const copy = input;
    (void)redact(input);
    EXPECT_EQ(input, copy);
}

// Every first caller waits for the one build of the rules; results do not depend on the thread.
TEST(Redact, ConcurrentFirstUse)
{
    // The input mixes an e-mail address, a listed host with a query, a bearer token and a Windows
    // user directory, so every pass runs in every call.
    std::string const input = "jane@example.com https://login.live.com/x?y bearer t C:\\Users\\bob\\f";
    // On this host everything after the host becomes one `[Filtered]`. Only the user directory of
    // the path is replaced, and the file name after it stays.
    std::string const want = "[Filtered] https://login.live.com/[Filtered] Bearer [Filtered] C:\\Users\\[Filtered]\\f";
    // Each thread writes only its own slot, so `results` needs no lock; it is read only after
    // every thread is joined.
    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] {
            // Fifty rounds per thread keep the calls overlapping beyond the first one.
            for (int round = 0; round < 50; ++round)
                results[i] = redact(input);
        });
    for (auto& thread : threads)
        thread.join();
    for (auto const& result : results)
        EXPECT_EQ(result, want);
}

// No output of redact holds an e-mail address that the first rule would match, whatever the input.
// The inputs are built from fragments that make addresses, encodings, tokens and web addresses
// collide, so the rules and the address cleaning run into each other.
TEST(Redact, NoEmailAddressSurvives)
{
    // Each fragment is a piece of an address, an encoding, a token marker, a path or an invalid
    // byte, so random joins form near-addresses from many directions.
    std::vector<std::string_view> const fragments {
        "a",
        "Z",
        "0",
        "9",
        ".",
        "-",
        "_",
        "+",
        "%",
        "%40",
        "@",
        "com",
        "co",
        ".uk",
        "x.y",
        "https://",
        "HTTP://",
        "file:///",
        "/",
        "?",
        "#",
        "&",
        "=",
        ":",
        ";",
        ",",
        " ",
        "\t",
        "\n",
        "\"",
        "'",
        "(",
        ")",
        "[",
        "]",
        "<",
        ">",
        "code=",
        "token=",
        "key=",
        "bearer ",
        "ya29.",
        "1//",
        "eyJ",
        "M.C1_",
        "0.A",
        "C:\\Users\\",
        "/Users/",
        "google.com",
        "login.live.com",
        "user:pw@",
        "[Filtered]",
        "\xff",
        "\xc3\xa9",
    };
    // The fixed seed makes the inputs repeat from run to run on one standard library; the
    // distributions' output may differ between libraries.
    std::mt19937 random(20261214);
    // The bounds are inclusive, so the upper one is `size() - 1`.
    std::uniform_int_distribution<size_t> pick(0, fragments.size() - 1);
    // Each input has 1 to 24 fragments.
    std::uniform_int_distribution<int> length(1, 24);
    for (int round = 0; round < 20000; ++round) {
        std::string input;
        // `length(random)` is drawn once, when the loop starts.
        for (int i = length(random); i > 0; --i)
            input += fragments[pick(random)];
        std::string const output = redact(input);
        // `ASSERT` stops at the first input that fails and prints both strings, so the case can be
        // reduced by hand.
        ASSERT_FALSE(testing::contains_email_address(output)) << "input: " << input << "\noutput: " << output;
    }
}

// The message is scrubbed in place, and `data` is replaced by an empty object whatever it held.
TEST(RedactBreadcrumb, ScrubsMessageAndEmptiesData)
{
    Json const breadcrumb = {
        { "type", "http" },
        { "category", "token" },
        { "level", "info" },
        { "message", "refresh for jane@example.com with token=abc" },
        { "data", { { "url", "https://oauth2.googleapis.com/token" }, { "refresh_token", "1//secret" } } },
        { "timestamp", 1765700000.5 },
    };
    Json const want = {
        { "type", "http" },
        { "category", "token" },
        { "level", "info" },
        { "message", "refresh for [Filtered] with token=[Filtered]" },
        { "data", Json::object() },
        { "timestamp", 1765700000.5 },
    };
    // Type, category, level and timestamp come back unchanged.
    EXPECT_EQ(redact_breadcrumb(breadcrumb), want);

    // Nothing to scrub: returned as it was, never dropped.
    Json const plain = { { "category", "tick" } };
    // A breadcrumb without `message` or `data` comes back equal to its input.
    EXPECT_EQ(redact_breadcrumb(plain), plain);
}

// `redact_frames` changes the array in place and scrubs only `abs_path`, `filename` and `package`.
// The other fields keep user paths and addresses as they are, and elements that are not objects
// are skipped.
TEST(RedactFrames, ScrubsPathsAndPackagesOnly)
{
    Json frames = Json::array({
        {
            { "function", "chimewell::jane@example.com" },
            { "symbol", "C:\\Users\\jane\\sym" },
            { "module", "/Users/jane/mod" },
            { "abs_path", "C:\\Users\\jane\\src\\main.cpp" },
            { "filename", "/Users/jane/src/main.cpp" },
            { "package", "/home/x/jane@example.com/libfoo.so" },
            { "lineno", 12 },
        },
        "not a frame",
    });
    // The call returns nothing; the results are read from `frames`.
    redact_frames(frames);
    EXPECT_EQ(frames[0]["abs_path"], "C:\\Users\\[Filtered]\\src\\main.cpp");
    EXPECT_EQ(frames[0]["filename"], "/Users/[Filtered]/src/main.cpp");
    EXPECT_EQ(frames[0]["package"], "/home/x/[Filtered]/libfoo.so");
    // `function`, `symbol` and `module` keep the e-mail address and user names unchanged.
    EXPECT_EQ(frames[0]["function"], "chimewell::jane@example.com");
    EXPECT_EQ(frames[0]["symbol"], "C:\\Users\\jane\\sym");
    EXPECT_EQ(frames[0]["module"], "/Users/jane/mod");
    EXPECT_EQ(frames[0]["lineno"], 12);
    // The string element is neither changed nor removed.
    EXPECT_EQ(frames[1], "not a frame");
}

// Builds a minimal frame, so only `abs_path` can be changed by scrubbing.
Json frame_at(std::string path) { return { { "abs_path", std::move(path) }, { "function", "f" } }; }

TEST(RedactEvent, ScrubsEveryListedField)
{
    Json const event = {
        { "event_id", "0123456789abcdef0123456789abcdef" },
        { "level", "error" },
        { "message", "sync failed for jane@example.com" },
        { "logentry", { { "message", "token %s for %s" }, { "params", { "ya29.secret", "jane@example.com" } } } },
        { "exception",
            { { "values",
                Json::array({ { { "type", "Error" }, { "value", "GET https://graph.microsoft.com/v1.0/me/events?x=1" },
                    { "stacktrace", { { "frames", Json::array({ frame_at("/Users/jane/a.cpp") }) } } } } }) } } },
        { "stacktrace", { { "frames", Json::array({ frame_at("C:\\Users\\jane\\b.cpp") }) } } },
        { "threads",
            Json::array(
                { { { "id", 1 }, { "stacktrace", { { "frames", Json::array({ frame_at("/Users/bob/c.cpp") }) } } } },
                    { { "id", 2 } } }) },
        { "breadcrumbs",
            Json::array({ { { "category", "http" }, { "message", "bearer abc" }, { "data", { { "k", "v" } } } } }) },
        { "server_name", "janes-laptop" },
        { "request", { { "url", "https://example.com" } } },
        { "user", { { "email", "jane@example.com" } } },
        { "extra", { { "calendar", "jane@example.com" } } },
        { "tags", { { "account", "jane@example.com" }, { "page", "panel" }, { "count", 3 } } },
        { "release", "chimewell-windows@0.1.1" },
    };
    // `server_name`, `request` and `user` are absent from the result, and `extra` and the
    // breadcrumb's `data` are emptied. The logentry's params become an empty array while its
    // format text stays. Only string tags are scrubbed, so `count` stays 3. The frames of the
    // exception, the top stack trace and the first thread are all scrubbed.
    Json const want = {
        { "event_id", "0123456789abcdef0123456789abcdef" },
        { "level", "error" },
        { "message", "sync failed for [Filtered]" },
        { "logentry", { { "message", "token %s for %s" }, { "params", Json::array() } } },
        { "exception",
            { { "values",
                Json::array({ { { "type", "Error" }, { "value", "GET https://graph.microsoft.com/[Filtered]" },
                    { "stacktrace", { { "frames", Json::array({ frame_at("/Users/[Filtered]/a.cpp") }) } } } } }) } } },
        { "stacktrace", { { "frames", Json::array({ frame_at("C:\\Users\\[Filtered]\\b.cpp") }) } } },
        { "threads",
            Json::array(
                { { { "id", 1 },
                      { "stacktrace", { { "frames", Json::array({ frame_at("/Users/[Filtered]/c.cpp") }) } } } },
                    { { "id", 2 } } }) },
        { "breadcrumbs",
            Json::array(
                { { { "category", "http" }, { "message", "Bearer [Filtered]" }, { "data", Json::object() } } }) },
        { "extra", Json::object() },
        { "tags", { { "account", "[Filtered]" }, { "page", "panel" }, { "count", 3 } } },
        { "release", "chimewell-windows@0.1.1" },
    };
    // `event_id`, `level` and `release` pass through, even though the release contains an `@`.
    EXPECT_EQ(redact_event(event), want);
}

TEST(RedactEvent, AcceptsPlainListsAndMessageRecords)
{
    // Records may hold their lists directly instead of inside {"values": [...]}, and a message may be a
    // record with a formatted text.
    Json const event = {
        { "message", { { "formatted", "for jane@example.com" }, { "params", { "x" } } } },
        { "exception", Json::array({ { { "value", "code=123&x=1" } } }) },
        { "breadcrumbs", Json::array({ { { "message", "/Users/jane/x" } } }) },
    };
    // A message record is scrubbed in `formatted`, and its `params` are emptied as in `logentry`.
    Json const want = {
        { "message", { { "formatted", "for [Filtered]" }, { "params", Json::array() } } },
        { "exception", Json::array({ { { "value", "code=[Filtered]&x=1" } } }) },
        { "breadcrumbs", Json::array({ { { "message", "/Users/[Filtered]/x" } } }) },
    };
    EXPECT_EQ(redact_event(event), want);
    // An empty event stays an empty object; no fields are added.
    EXPECT_EQ(redact_event(Json::object()), Json::object());
}

}
}
