/*
 * Parses minisign public keys and signatures and verifies them with libsodium. Text is split into
 * lines, base64 fields are decoded, and the fixed-size fields are copied into the structs.
 * Verification compares key ids, then checks the Ed25519 signature over the data or over its
 * BLAKE2b-512 hash. It then checks the global signature that binds the trusted comment.
 * MinisignHasher builds that hash piece by piece for verify_minisign_hash.
 */
#include "updater/minisign.h"

#include "lib/text.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <sodium.h>
#include <vector>

namespace chimewell {

namespace {

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

void ensure_sodium()
{
    static std::once_flag once;
    // sodium_init only fails when the system has no usable random source; verification needs none.
    std::call_once(once, [] {
        int rc = sodium_init();
        (void)rc;
    });
}

// Splits on '\n' and strips one trailing '\r', so CRLF text reads like LF text. A final newline
// adds no empty line, but inner blank lines are kept, e.g. "a\r\n\nb\n" gives "a", "", "b".
std::vector<std::string_view> lines_of(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool starts_with_comment(std::string_view text) { return text.starts_with("untrusted comment:"); }

Result<MinisignPublicKey> parse_key_line(std::string_view line)
{
    // The decoded key line must be 42 bytes: a two-byte algorithm tag, an 8-byte key id and the
    // 32-byte Ed25519 key. The id and key are copied from offsets 2 and 10.
    auto bytes = decode_base64(trim_whitespace(line));
    if (!bytes || bytes->size() != 42)
        return make_error("invalid minisign public key");
    if (bytes->compare(0, 2, "Ed") != 0)
        return make_error("unsupported minisign public key algorithm");
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
    std::memcpy(key.key.data(), bytes->data() + 10, 32);
    return key;
}

Result<MinisignPublicKey> parse_key_file(std::string_view text)
{
    auto lines = lines_of(text);
    if (lines.size() < 2 || !starts_with_comment(lines[0]))
        return make_error("invalid minisign public key");
    return parse_key_line(lines[1]);
}

Result<MinisignSignature> parse_signature_file(std::string_view text)
{
    auto invalid = [] { return make_error("invalid minisign signature"); };
    auto lines = lines_of(text);
    // Trailing blank lines are dropped first, so a file that ends in extra newlines still counts
    // exactly four lines.
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    if (lines.size() != 4 || !starts_with_comment(lines[0]) || !lines[2].starts_with(TRUSTED_PREFIX))
        return invalid();

    // The signature line decodes to 74 bytes: the tag, the 8-byte key id and the 64-byte
    // signature. "ED" marks a prehashed signature, and "Ed" marks one made over the file itself.
    auto sig = decode_base64(lines[1]);
    if (!sig || sig->size() != 74)
        return invalid();
    MinisignSignature out;
    if (sig->compare(0, 2, "ED") == 0)
        out.prehashed = true;
    else if (sig->compare(0, 2, "Ed") != 0)
        return make_error("unsupported minisign signature algorithm");
    std::memcpy(out.key_id.data(), sig->data() + 2, 8);
    std::memcpy(out.signature.data(), sig->data() + 10, 64);

    // Everything after the prefix is kept byte for byte, because verify_trusted_comment
    // signs-checks exactly these bytes.
    out.trusted_comment = std::string(lines[2].substr(TRUSTED_PREFIX.size()));
    auto global = decode_base64(lines[3]);
    if (!global || global->size() != 64)
        return invalid();
    std::memcpy(out.global_signature.data(), global->data(), 64);
    return out;
}

}

Result<std::string> decode_base64(std::string_view text)
{
    ensure_sodium();
    // Every 4 base64 characters give at most 3 bytes, and the extra 3 cover an unpadded tail. For
    // example, 56 characters reserve 45 bytes for a 42-byte key.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    size_t length = 0;
    char const* end = nullptr;
    int rc = sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
        nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL);
    if (rc != 0 || end != text.data() + text.size())
        return make_error("invalid base64");
    out.resize(length);
    return out;
}

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text)
{
    text = trim_whitespace(text);
    // Three forms are tried in order: the file text, base64 of the file text, then a bare key
    // line. A failed base64 decode simply falls through to the key line.
    if (starts_with_comment(text))
        return parse_key_file(text);
    auto decoded = decode_base64(text);
    if (decoded && starts_with_comment(*decoded))
        return parse_key_file(*decoded);
    return parse_key_line(text);
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text)
{
    auto trimmed = trim_whitespace(text);
    if (starts_with_comment(trimmed))
        return parse_signature_file(trimmed);
    // Unlike the key, a bare signature line is not accepted; the text must be the file or base64
    // of it.
    auto decoded = decode_base64(trimmed);
    if (!decoded || !starts_with_comment(*decoded))
        return make_error("invalid minisign signature");
    return parse_signature_file(*decoded);
}

MinisignHasher::MinisignHasher()
{
    ensure_sodium();
    // The asserts fail the build if libsodium's hash state would not fit in the object's aligned
    // 384-byte array.
    static_assert(sizeof(crypto_generichash_state) <= std::tuple_size_v<decltype(m_state)>);
    static_assert(alignof(crypto_generichash_state) <= 64);
    // With no key and a 64-byte output, this computes plain BLAKE2b-512, the hash that prehashed
    // signatures sign.
    crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(m_state.data()), nullptr, 0, 64);
}

void MinisignHasher::update(std::span<uint8_t const> bytes)
{
    crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(m_state.data()), bytes.data(), bytes.size());
}

std::array<uint8_t, 64> MinisignHasher::finish()
{
    std::array<uint8_t, 64> hash {};
    crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(m_state.data()), hash.data(), hash.size());
    return hash;
}

Result<void> verify_trusted_comment(MinisignPublicKey const& key, MinisignSignature const& signature)
{
    ensure_sodium();
    if (signature.key_id != key.key_id)
        return make_error("the package was signed with another key");
    // The global signature covers the file's signature followed by the trusted comment, so the
    // comment cannot be swapped for another one.
    std::vector<uint8_t> global_message(signature.signature.begin(), signature.signature.end());
    global_message.insert(global_message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(
            signature.global_signature.data(), global_message.data(), global_message.size(), key.key.data())
        != 0)
        return make_error("the signature's trusted comment does not verify");
    return {};
}

Result<void> verify_minisign_hash(
    MinisignPublicKey const& key, MinisignSignature const& signature, std::array<uint8_t, 64> const& hash)
{
    ensure_sodium();
    if (signature.key_id != key.key_id)
        return make_error("the package was signed with another key");
    // A legacy signature covers the file itself, so no hash can verify it.
    if (!signature.prehashed)
        return make_error("the package's signature is not prehashed");
    if (crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(), key.key.data()) != 0)
        return make_error("the package's signature does not verify");
    return verify_trusted_comment(key, signature);
}

Result<void> verify_minisign(
    MinisignPublicKey const& key, MinisignSignature const& signature, std::span<uint8_t const> data)
{
    ensure_sodium();
    if (signature.key_id != key.key_id)
        return make_error("the package was signed with another key");
    // Prehashed signatures are checked by hashing the in-memory data and reusing
    // verify_minisign_hash. Legacy signatures are checked directly over the data. Both paths end
    // with the trusted-comment check.
    if (signature.prehashed) {
        MinisignHasher hasher;
        hasher.update(data);
        return verify_minisign_hash(key, signature, hasher.finish());
    }
    if (crypto_sign_verify_detached(signature.signature.data(), data.data(), data.size(), key.key.data()) != 0)
        return make_error("the package's signature does not verify");
    return verify_trusted_comment(key, signature);
}

}
