#include "config/assets.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sstream>
#include <thread>

namespace chimewell {
namespace {

namespace fs = std::filesystem;

fs::path dist_dir() { return fs::path(CHIMEWELL_PAGE_DIST); }

std::string read_file(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string sha256_source(std::string const& bytes)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size());
    char text[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(text, sizeof text, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(text) + "'";
}

// The embedded table is generated from the page build (pages/dist, or pages/dist-test in test
// builds) at build time; these tests compare it with the files the page build left there.
TEST(EmbeddedAssetsTest, HoldsEveryFileOfThePageBuildByteForByte)
{
    ASSERT_TRUE(fs::is_directory(dist_dir())) << "build the pages first (make pages)";
    auto const& table = embedded_assets();
    size_t files = 0;
    for (auto const& item : fs::recursive_directory_iterator(dist_dir())) {
        if (!item.is_regular_file())
            continue;
        ++files;
        auto key = "/" + fs::relative(item.path(), dist_dir()).generic_string();
        auto bytes = table.get(key);
        ASSERT_TRUE(bytes.has_value()) << key;
        EXPECT_EQ(*bytes, read_file(item.path())) << key;
    }
    EXPECT_EQ(table.keys().size(), files);
    EXPECT_TRUE(table.get("/index.html").has_value());
    EXPECT_TRUE(table.get("/overlay.html").has_value());
}

TEST(EmbeddedAssetsTest, ScriptHashesAreTheSortedHashesOfTheServedScripts)
{
    auto const& table = embedded_assets();
    std::vector<std::string> expected;
    for (auto key : table.keys()) {
        if (key.ends_with(".js"))
            expected.push_back(sha256_source(table.get(key).value()));
    }
    std::sort(expected.begin(), expected.end());
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(table.script_hashes("/index.html"), expected);
    EXPECT_EQ(table.script_hashes("/overlay.html"), expected);
    for (auto const& hash : expected) {
        EXPECT_TRUE(hash.starts_with("'sha256-") && hash.ends_with("='")) << hash;
    }
}

TEST(EmbeddedAssetsTest, KeysMatchExactlyAndPathsFallBackToPages)
{
    auto const& table = embedded_assets();
    struct Case {
        std::string_view path;
        std::optional<std::string> key;
    };
    Case const cases[] = {
        { "/index.html", "/index.html" },
        { "/index", "/index.html" },
        { "/overlay", "/overlay.html" },
        { "/", "/index.html" },
        { "", "/index.html" },
        { "/INDEX.HTML", std::nullopt },
        { "/Index.html", std::nullopt },
        { "index.html", std::nullopt },
        { "/index.html/", "/index.html" },
        { "/assets", std::nullopt },
        { "/nothing.js", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(table.resolve(c.path), c.key) << c.path;
    EXPECT_FALSE(table.get("/INDEX.HTML").has_value());
    EXPECT_FALSE(table.get("index.html").has_value());
    EXPECT_FALSE(table.get("/index").has_value());
}

TEST(EmbeddedAssetsTest, ConcurrentReadersEachGetAWholeCopy)
{
    auto const& table = embedded_assets();
    std::string_view largest;
    size_t largest_size = 0;
    for (auto key : table.keys()) {
        auto size = table.get(key)->size();
        if (size > largest_size) {
            largest = key;
            largest_size = size;
        }
    }
    auto expected = table.get(largest).value();
    std::vector<std::string> copies(8);
    std::vector<std::thread> threads;
    for (auto& copy : copies)
        threads.emplace_back([&] { copy = table.get(largest).value_or(""); });
    for (auto& thread : threads)
        thread.join();
    for (auto const& copy : copies)
        EXPECT_EQ(copy, expected);
}

TEST(AssetsTest, ContentTypeFollowsTheExtension)
{
    struct Case {
        std::string_view path, type;
    };
    Case const cases[] = {
        { "/index.html", "text/html" },
        { "/assets/panel-CovHa8Mk.js", "text/javascript" },
        { "/assets/panel-BrILNjR6.css", "text/css" },
        { "/icons/32x32.png", "image/png" },
        { "/assets/font.woff2", "font/woff2" },
        { "/README", "application/octet-stream" },
        { "/dir.d/file", "application/octet-stream" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

TEST(AssetsTest, CorruptStreamsDecodeToNothing)
{
    uint8_t const garbage[] = { 0xff, 0xff, 0xff, 0x00, 0x13 };
    EXPECT_FALSE(brotli_decompress(garbage, sizeof garbage).has_value());
    EXPECT_FALSE(brotli_decompress(garbage, 0).has_value());
}

}
}
