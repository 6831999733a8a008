#include "updater/minisign.h"
#include "updater/minisign_tool.h"

#include <gtest/gtest.h>
#include <sodium.h>

namespace chimewell {
namespace {

using testing::MinisignTool;
using testing::SignatureForm;

std::string encode_base64(std::string const& bytes)
{
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size(),
        sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // the terminating NUL
    return out;
}

std::span<uint8_t const> bytes_of(std::string const& text)
{
    return { reinterpret_cast<uint8_t const*>(text.data()), text.size() };
}

// The lines of a .minisig file, so that a test can change one of them.
std::vector<std::string> lines_of(std::string const& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

std::string join(std::vector<std::string> const& lines)
{
    std::string out;
    for (auto const& line : lines)
        out += line + "\n";
    return out;
}

// Flips one bit of the decoded base64 line at `byte`.
std::string flip_in_base64(std::string const& line, size_t byte)
{
    auto decoded = decode_base64(line);
    EXPECT_TRUE(decoded.ok());
    std::string bytes = decoded.ok() ? decoded.value() : std::string();
    bytes.at(byte) = char(bytes.at(byte) ^ 0x01);
    return encode_base64(bytes);
}

class MinisignTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        tool = new MinisignTool();
        tool->make_key("release");
        tool->make_key("stranger");
    }
    static void TearDownTestSuite()
    {
        delete tool;
        tool = nullptr;
    }

    static MinisignPublicKey release_key()
    {
        auto key = parse_minisign_public_key(encode_base64(tool->public_key_file("release")));
        EXPECT_TRUE(key.ok()) << (key ? "" : key.error_message());
        return key ? key.value() : MinisignPublicKey {};
    }

    static Result<void> verify(std::string const& signature_text, std::string const& package)
    {
        auto signature = parse_minisign_signature(signature_text);
        if (!signature)
            return signature.error();
        return verify_minisign(release_key(), signature.value(), bytes_of(package));
    }

    static inline MinisignTool* tool = nullptr;
    std::string const package = std::string("\x7f"
                                            "ELF chimewell 0.2.0\n",
                                    21)
        + std::string(70000, 'x');
};

TEST_F(MinisignTest, SignaturesFromTheToolVerifyInEveryForm)
{
    for (auto form : { SignatureForm::Prehashed, SignatureForm::Legacy }) {
        auto text = tool->sign("release", package, form);
        auto parsed = parse_minisign_signature(text);
        ASSERT_TRUE(parsed.ok()) << parsed.error_message();
        EXPECT_EQ(parsed->prehashed, form == SignatureForm::Prehashed);
        EXPECT_EQ(parsed->trusted_comment, "timestamp:1765000000\tfile:chimewell");

        // The .minisig text itself and base64 of it (the manifest's form) are both accepted.
        EXPECT_TRUE(verify(text, package).ok());
        auto encoded = verify(encode_base64(text), package);
        EXPECT_TRUE(encoded.ok()) << encoded.error_message();
    }
}

TEST_F(MinisignTest, EveryTamperingIsRejected)
{
    for (auto form : { SignatureForm::Prehashed, SignatureForm::Legacy }) {
        SCOPED_TRACE(form == SignatureForm::Prehashed ? "prehashed" : "legacy");
        auto text = tool->sign("release", package, form);
        auto lines = lines_of(text);
        ASSERT_EQ(lines.size(), 4u);

        std::string flipped_package = package;
        flipped_package[40000] = char(flipped_package[40000] ^ 0x20);
        EXPECT_EQ(verify(text, flipped_package).error_message(), "the package's signature does not verify");

        auto bad_signature = lines;
        bad_signature[1] = flip_in_base64(lines[1], 30); // inside the 64 signature bytes
        EXPECT_EQ(verify(join(bad_signature), package).error_message(), "the package's signature does not verify");

        auto bad_comment = lines;
        bad_comment[2].back() = bad_comment[2].back() == 'l' ? 'm' : 'l';
        EXPECT_EQ(
            verify(join(bad_comment), package).error_message(), "the signature's trusted comment does not verify");

        auto bad_global = lines;
        bad_global[3] = flip_in_base64(lines[3], 5);
        EXPECT_EQ(verify(join(bad_global), package).error_message(), "the signature's trusted comment does not verify");

        auto strangers = tool->sign("stranger", package, form);
        EXPECT_EQ(verify(strangers, package).error_message(), "the package was signed with another key");

        // Another key's signature with our key id copied in still fails on the signature itself.
        auto disguised = lines_of(strangers);
        auto ours = decode_base64(lines[1]).value();
        auto theirs = decode_base64(disguised[1]).value();
        theirs.replace(2, 8, ours.substr(2, 8));
        disguised[1] = encode_base64(theirs);
        EXPECT_EQ(verify(join(disguised), package).error_message(), "the package's signature does not verify");
    }
}

TEST_F(MinisignTest, PublicKeyForms)
{
    auto file = tool->public_key_file("release");
    auto key_line = lines_of(file).at(1);
    auto want = release_key();
    for (auto const& form : { file, encode_base64(file), key_line, "  " + encode_base64(file) + "\n" }) {
        auto key = parse_minisign_public_key(form);
        ASSERT_TRUE(key.ok()) << form;
        EXPECT_EQ(key->key, want.key);
        EXPECT_EQ(key->key_id, want.key_id);
    }
    for (std::string bad : std::vector<std::string> {
             "", "not base64!", encode_base64("untrusted comment: x\nAAAA\n"), key_line.substr(4) })
        EXPECT_FALSE(parse_minisign_public_key(bad).ok()) << bad;
}

TEST_F(MinisignTest, MalformedSignaturesAreRefused)
{
    auto lines = lines_of(tool->sign("release", package, SignatureForm::Prehashed));
    auto no_trusted_comment = std::vector<std::string> { lines[0], lines[1] };
    auto wrong_algorithm = lines;
    auto raw = decode_base64(lines[1]).value();
    raw[1] = 'X';
    wrong_algorithm[1] = encode_base64(raw);
    auto short_signature = lines;
    short_signature[1] = encode_base64(raw.substr(0, 40));

    struct Case {
        char const* name;
        std::string text;
        char const* want;
    };
    Case const cases[] {
        { "empty", "", "invalid minisign signature" },
        { "two lines", join(no_trusted_comment), "invalid minisign signature" },
        { "algorithm", join(wrong_algorithm), "unsupported minisign signature algorithm" },
        { "short", join(short_signature), "invalid minisign signature" },
        { "base64 of garbage", encode_base64("hello"), "invalid minisign signature" },
    };
    for (auto const& c : cases) {
        auto parsed = parse_minisign_signature(c.text);
        ASSERT_FALSE(parsed.ok()) << c.name;
        EXPECT_EQ(parsed.error_message(), c.want) << c.name;
    }
}

}
}
