/*
 * Checks `SecretStore` over an in-memory `FakeVault`: keys become "Chimewell:" targets, and values
 * longer than 2560 bytes are split into pieces named `target#generation.index`, with a header at
 * the target. The tests fix key validation, the size limits, header parsing, strict UTF-8 decoding
 * when a value is read back, generation increments and cleanup of older pieces. Failures are
 * injected at chosen vault calls: `FakeVault` records each call as text, so `fail_call` is set
 * from `calls.size()` plus the offset of the call that should fail. The longest test fails each
 * call of a chunked write in turn and checks that a readable value remains.
 */
#include "secret_store/fake_vault.h"
#include "secret_store/secret_store.h"
#include "support/log_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace chimewell {
namespace {

using ::testing::ElementsAre;

// Repeats "a" to "z", so a piece read out of order changes the joined value; for example, size 28
// gives the alphabet followed by "ab".
std::string pattern_value(size_t size)
{
    std::string value;
    for (size_t i = 0; i < size; ++i)
        value.push_back(char('a' + i % 26));
    return value;
}

// `vault` is declared before `store` so that it is constructed first, because `store` is built
// from `vault`.
class SecretStoreTest : public ::testing::Test {
protected:
    // Matches on `target + "#"`, so names that are not pieces, such as "#notapiece", are included,
    // while another key's "Chimewell:kk#..." is not.
    std::map<std::string, std::string> pieces_of(std::string const& target)
    {
        std::map<std::string, std::string> out;
        for (auto const& [name, bytes] : vault.items) {
            if (name.starts_with(target + "#"))
                out[name] = bytes;
        }
        return out;
    }

    testing::FakeVault vault;
    SecretStore store { vault };
};

TEST_F(SecretStoreTest, KeyRules)
{
    struct Case {
        std::string key;
        bool valid;
    };
    // Keys of 1 to 200 characters are valid, and the listed punctuation `/ ' + @ . - _ :` is
    // allowed.
    std::vector<Case> cases = {
        { "", false },
        { "a", true },
        { std::string(200, 'k'), true },
        { std::string(201, 'k'), false },
        { "google/o'brien+tag@example.com", true },
        { "microsoft/A-b_c.d:e", true },
    };
    // Each bad character is placed inside "google/a?b", so the whole key is checked and not only
    // its ends; NUL, DEL and a two-byte UTF-8 letter are rejected as well.
    for (std::string bad : std::vector<std::string> { " ", "#", "\\", "*", "?", "%", "\"", ",", ";", "=", "!", "~",
             "\t", std::string(1, '\0'), std::string("\xC3\xA9"), std::string("\x7F") })
        cases.push_back({ "google/a" + bad + "b", false });
    for (auto const& c : cases) {
        auto target = secret_target(c.key);
        EXPECT_EQ(target.ok(), c.valid) << c.key;
        if (c.valid)
            EXPECT_EQ(*target, "Chimewell:" + c.key);
        else
            EXPECT_EQ(target.error_message(), "invalid secret key") << c.key;
        // Each store operation rejects an invalid key, and for a valid key the set, get and remove
        // calls each succeed.
        EXPECT_EQ(store.set(c.key, "v").ok(), c.valid);
        EXPECT_EQ(store.get(c.key).ok(), c.valid);
        EXPECT_EQ(store.remove(c.key).ok(), c.valid);
    }
    // The key is checked before the value's size.
    EXPECT_EQ(secret_target("bad key", std::string(40961, 'x')).error_message(), "invalid secret key");
}

// Up to 2560 bytes a value is stored plain. 2561 bytes gives pieces of 2560 and 1, 40960 gives
// sixteen full pieces, and 40961 is rejected.
TEST_F(SecretStoreTest, ValueSizesDecideTheForm)
{
    struct Case {
        size_t size;
        std::vector<size_t> piece_sizes; // empty: stored plain
    };
    Case const cases[] = {
        { 0, {} },
        { 2560, {} },
        { 2561, { 2560, 1 } },
        { 40960, std::vector<size_t>(16, 2560) },
    };
    for (auto const& c : cases) {
        // A fresh vault for each case keeps the item counts below free of entries from earlier
        // cases.
        testing::FakeVault fresh;
        SecretStore sized(fresh);
        auto value = pattern_value(c.size);
        ASSERT_TRUE(sized.set("k", value).ok()) << c.size;
        auto const& target = fresh.items.at("Chimewell:k");
        if (c.piece_sizes.empty()) {
            EXPECT_EQ(target, value);
            EXPECT_EQ(fresh.items.size(), 1u);
        } else {
            // The first chunked write uses generation 1, and the header ends with the piece count.
            EXPECT_EQ(target, "Chimewell-chunks:v1:1:" + std::to_string(c.piece_sizes.size()));
            for (size_t i = 0; i < c.piece_sizes.size(); ++i)
                EXPECT_EQ(fresh.items.at("Chimewell:k#1." + std::to_string(i)).size(), c.piece_sizes[i]);
            // The vault holds the header and its pieces, with nothing else.
            EXPECT_EQ(fresh.items.size(), c.piece_sizes.size() + 1);
        }
        auto read = sized.get("k");
        ASSERT_TRUE(read.ok());
        EXPECT_EQ(read->value(), value); // an empty value reads back as empty text, not null
    }

    // The size is checked before any vault call, so the call log stays empty.
    auto too_large = store.set("k", std::string(40961, 'x'));
    EXPECT_EQ(too_large.error_message(), "secret too large");
    EXPECT_TRUE(vault.calls.empty());
}

// A short value that parses as a header is chunked anyway, otherwise reading it would follow the
// header. Here the new header, generation 1 with one piece, happens to equal the value.
TEST_F(SecretStoreTest, ValueThatLooksLikeAHeaderIsChunked)
{
    std::string value = "Chimewell-chunks:v1:1:1";
    ASSERT_TRUE(store.set("k", value).ok());
    EXPECT_EQ(vault.items.at("Chimewell:k"), "Chimewell-chunks:v1:1:1");
    EXPECT_EQ(vault.items.at("Chimewell:k#1.0"), value);
    EXPECT_EQ(store.get("k")->value(), value);

    ASSERT_TRUE(store.set("k", "Chimewell-chunks:").ok()); // shorter than the prefix: plain
    // The plain write also removes the earlier piece `#1.0`, so only the target is left.
    EXPECT_EQ(vault.items, (std::map<std::string, std::string> { { "Chimewell:k", "Chimewell-chunks:" } }));
}

// The generation must fit in 32 bits and the count must be 1 to 16. A single leading `+` and
// leading zeros are accepted; signs, spaces, empty fields, extra fields, trailing bytes, another
// version or a lowercase prefix are not.
TEST(ChunkHeaderTest, ParsesOnlyWellFormedHeaders)
{
    struct Case {
        std::string blob;
        std::optional<ChunkHeader> want;
    };
    Case const cases[] = {
        { "Chimewell-chunks:v1:3:2", ChunkHeader { 3, 2 } },
        { "Chimewell-chunks:v1:+3:+16", ChunkHeader { 3, 16 } },
        { "Chimewell-chunks:v1:4294967295:1", ChunkHeader { 4294967295u, 1 } },
        { "Chimewell-chunks:v1:007:01", ChunkHeader { 7, 1 } },
        { "Chimewell-chunks:v1:4294967296:1", std::nullopt },
        { "Chimewell-chunks:v1:1:0", std::nullopt },
        { "Chimewell-chunks:v1:1:17", std::nullopt },
        { "Chimewell-chunks:v1:1:18446744073709551616", std::nullopt },
        { "Chimewell-chunks:v1:12", std::nullopt },
        { "Chimewell-chunks:v1:1:a", std::nullopt },
        { "Chimewell-chunks:v1:x:1", std::nullopt },
        { "Chimewell-chunks:v1:1:2:3", std::nullopt },
        { "Chimewell-chunks:v1:-1:2", std::nullopt },
        { "Chimewell-chunks:v1: 1:2", std::nullopt },
        { "Chimewell-chunks:v1::2", std::nullopt },
        { "Chimewell-chunks:v1:++1:2", std::nullopt },
        { "Chimewell-chunks:v1:1:2\xFF", std::nullopt },
        { "Chimewell-chunks:v2:1:2", std::nullopt },
        { "chimewell-chunks:v1:1:2", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(parse_chunk_header(c.blob), c.want) << c.blob;
}

// A blob that fails header parsing is returned as the value itself, even when a matching `#1.0`
// piece exists.
TEST_F(SecretStoreTest, BlobsThatAreNoHeaderReadAsThemselves)
{
    for (std::string blob : std::vector<std::string> { "Chimewell-chunks:v1:1:0", "Chimewell-chunks:v1:1:17",
             "Chimewell-chunks:v1:12", "Chimewell-chunks:v1:1:x" }) {
        vault.items["Chimewell:k"] = blob;
        vault.items["Chimewell:k#1.0"] = "piece";
        EXPECT_EQ(store.get("k")->value(), blob);
    }
}

TEST_F(SecretStoreTest, ReadFailuresAndStrictDecoding)
{
    // A missing key is a success with no value, not an error.
    EXPECT_FALSE(store.get("absent")->has_value());

    // The header promises two pieces of generation 2, and only `#2.0` exists.
    vault.items["Chimewell:k"] = "Chimewell-chunks:v1:2:2";
    vault.items["Chimewell:k#2.0"] = "first";
    EXPECT_EQ(store.get("k").error_message(), "secret chunk missing");

    // The error index is into the joined value: "first" is 5 bytes and "ab" adds 2, so the cut
    // sequence starts at index 7.
    vault.items["Chimewell:k#2.1"] = "ab\xE2\x82";
    EXPECT_EQ(store.get("k").error_message(), "incomplete utf-8 byte sequence from index 7");
    vault.items["Chimewell:k"] = "\xC3\x28";
    EXPECT_EQ(store.get("k").error_message(), "invalid utf-8 sequence of 1 bytes from index 0");
    // "ok" takes bytes 0 and 1, so the bad sequence starts at index 2; it counts 2 bytes, the two
    // read before the byte that breaks it.
    vault.items["Chimewell:k"] = "ok\xE2\x82\x41";
    EXPECT_EQ(store.get("k").error_message(), "invalid utf-8 sequence of 2 bytes from index 2");

    vault.items["Chimewell:k"] = "Chimewell-chunks:v1:2:2";
    // Call +0 reads the target, +1 reads piece `#2.0` and +2 reads piece `#2.1`.
    vault.fail_call = vault.calls.size() + 2; // the second piece's read
    EXPECT_EQ(store.get("k").error_message(), "vault call " + std::to_string(*vault.fail_call) + " failed (5)");
}

// The two-byte character starts at byte 2559, so the cut at 2560 splits it. Pieces are cut by
// bytes, and UTF-8 is checked only on the joined value.
TEST_F(SecretStoreTest, MultiByteCharacterSplitBetweenPieces)
{
    std::string value = std::string(2559, 'x') + "\xC3\xA9" + "tail";
    ASSERT_TRUE(store.set("k", value).ok());
    EXPECT_EQ(vault.items.at("Chimewell:k#1.0").back(), '\xC3');
    EXPECT_EQ(store.get("k")->value(), value);
}

// The existing header is at generation 7, so the next chunked write uses 8. Pieces of any other
// generation, such as `#5.3`, are removed, while names that are not `generation.index` and another
// key's pieces are kept.
TEST_F(SecretStoreTest, OverwritesCleanUpOtherGenerations)
{
    vault.items["Chimewell:k"] = "Chimewell-chunks:v1:7:2";
    vault.items["Chimewell:k#7.0"] = "old0";
    vault.items["Chimewell:k#7.1"] = "old1";
    vault.items["Chimewell:k#5.3"] = "stale";
    vault.items["Chimewell:k#notapiece"] = "left alone";
    vault.items["Chimewell:k#7"] = "left alone";
    vault.items["Chimewell:kk#7.0"] = "another key";

    // 3000 bytes split into pieces of 2560 and 440.
    auto long_value = pattern_value(3000);
    ASSERT_TRUE(store.set("k", long_value).ok());
    EXPECT_EQ(vault.items.at("Chimewell:k"), "Chimewell-chunks:v1:8:2");
    EXPECT_EQ(pieces_of("Chimewell:k"),
        (std::map<std::string, std::string> { { "Chimewell:k#8.0", long_value.substr(0, 2560) },
            { "Chimewell:k#8.1", long_value.substr(2560) }, { "Chimewell:k#notapiece", "left alone" },
            { "Chimewell:k#7", "left alone" } }));
    EXPECT_EQ(store.get("k")->value(), long_value);

    // A plain write removes every piece of generation 8, leaving only the two names that are not
    // pieces.
    ASSERT_TRUE(store.set("k", "short").ok());
    EXPECT_EQ(vault.items.at("Chimewell:k"), "short");
    EXPECT_EQ(pieces_of("Chimewell:k").size(), 2u); // only the names that are no pieces
    EXPECT_EQ(vault.items.at("Chimewell:kk#7.0"), "another key");
}

// The generation after 4294967295 wraps to 0, and the old piece is still removed.
TEST_F(SecretStoreTest, GenerationWrapsAround)
{
    vault.items["Chimewell:k"] = "Chimewell-chunks:v1:4294967295:1";
    vault.items["Chimewell:k#4294967295.0"] = "old";
    ASSERT_TRUE(store.set("k", pattern_value(2561)).ok());
    EXPECT_EQ(vault.items.at("Chimewell:k"), "Chimewell-chunks:v1:0:2");
    EXPECT_FALSE(vault.items.contains("Chimewell:k#4294967295.0"));
    EXPECT_EQ(store.get("k")->value(), pattern_value(2561));
}

TEST_F(SecretStoreTest, FailureAtEveryCallOfAChunkedWriteKeepsAReadableValue)
{
    auto const old_value = pattern_value(2600);
    auto const new_value = std::string(6000, 'n');
    // Stores the 2600-byte old value as two generation-1 pieces, then clears the log so call
    // indices start at 0 for the write under test.
    auto prepared = [&] {
        testing::FakeVault prepared_vault;
        SecretStore(prepared_vault).set("k", old_value).ok();
        prepared_vault.calls.clear();
        return prepared_vault;
    };

    // A write without failures shows every call the chunked write makes.
    auto clean = prepared();
    // 6000 bytes need three pieces, 2560, 2560 and 880, under generation 2.
    ASSERT_TRUE(SecretStore(clean).set("k", new_value).ok());
    // The pieces are written before the header, so until the header write succeeds the old header
    // still points at intact old pieces.
    EXPECT_THAT(clean.calls,
        ElementsAre("read Chimewell:k", "write Chimewell:k#2.0", "write Chimewell:k#2.1", "write Chimewell:k#2.2",
            "write Chimewell:k", "list Chimewell:k#", "remove Chimewell:k#1.0", "remove Chimewell:k#1.1"));
    // The header write is call index 4 in the list above.
    size_t const header_write = 4;

    for (size_t failing = 0; failing < clean.calls.size(); ++failing) {
        testing::LogCapture logs;
        auto failing_vault = prepared();
        failing_vault.fail_call = failing;
        auto result = SecretStore(failing_vault).set("k", new_value);
        // Failures are turned off before reading back, so the read shows what the failed write
        // left behind.
        failing_vault.fail_call.reset();
        auto read = SecretStore(failing_vault).get("k");
        ASSERT_TRUE(read.ok()) << failing << ": " << read.error_message();
        // A failure up to the header write makes `set` fail and leaves the old value readable,
        // with nothing logged.
        if (failing <= header_write) {
            EXPECT_EQ(result.error_message(), "vault call " + std::to_string(failing) + " failed (5)");
            EXPECT_EQ(read->value(), old_value) << failing;
            EXPECT_TRUE(logs.out().empty());
        } else {
            // Once the header is written, a failure while cleaning up is only logged as a warning,
            // and `set` still succeeds.
            EXPECT_TRUE(result.ok()) << failing;
            EXPECT_EQ(read->value(), new_value) << failing;
            EXPECT_THAT(logs.out(),
                ElementsAre(
                    "⚠️ Couldn't delete old secret chunks: vault call " + std::to_string(failing) + " failed (5)"));
        }
        // The next write of the same key repairs whatever the failure left behind.
        ASSERT_TRUE(SecretStore(failing_vault).set("k", new_value).ok());
        // The rewrite must succeed, and the new value must read back, whatever the failed write
        // left behind.
        EXPECT_EQ(SecretStore(failing_vault).get("k")->value(), new_value);
    }
}

TEST_F(SecretStoreTest, Delete)
{
    // Removing a key that was never stored succeeds.
    EXPECT_TRUE(store.remove("never").ok());

    // 5000 bytes give two generation-1 pieces; with the stale `#9.0` there are three pieces.
    ASSERT_TRUE(store.set("k", pattern_value(5000)).ok());
    vault.items["Chimewell:k#9.0"] = "stale";
    vault.fail_call = vault.calls.size(); // deleting the target itself
    // The target is deleted first, and when that fails nothing else is touched.
    EXPECT_FALSE(store.remove("k").ok());
    EXPECT_EQ(pieces_of("Chimewell:k").size(), 3u); // no piece touched

    vault.fail_call = vault.calls.size() + 1; // the enumeration
    // Here the target deletion, call +0, succeeds, and the failing listing is reported as an
    // error, unlike the logged cleanup failures of `set`.
    EXPECT_EQ(store.remove("k").error_message(), "vault call " + std::to_string(*vault.fail_call) + " failed (5)");

    vault.fail_call.reset();
    // The target is already gone, yet the remove still succeeds and deletes every remaining piece.
    EXPECT_TRUE(store.remove("k").ok());
    EXPECT_TRUE(vault.items.empty());
    EXPECT_FALSE(store.get("k")->has_value());
}

}
}
