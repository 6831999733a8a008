#pragma once
// minisign signatures (the format of the `minisign` tool, verified with libsodium): Ed25519 over the
// file itself (legacy "Ed") or over its BLAKE2b-512 hash (prehashed "ED"), plus a global signature
// that binds the trusted comment to the file's signature.

#include "lib/result.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace chimewell {

struct MinisignPublicKey {
    std::array<uint8_t, 8> key_id {};
    std::array<uint8_t, 32> key {};
};

struct MinisignSignature {
    bool prehashed { false };
    std::array<uint8_t, 8> key_id {};
    std::array<uint8_t, 64> signature {};
    std::string trusted_comment;
    std::array<uint8_t, 64> global_signature {};
};

// Reads a public key given as the text of a minisign public-key file, as base64 of that text (the
// form of the built-in key), or as the file's key line alone.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);

// Reads a signature given as the text of a .minisig file or as base64 of that text.
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Checks the signature of `data` and of the trusted comment against the key.
Result<void> verify_minisign(
    MinisignPublicKey const& key, MinisignSignature const& signature, std::span<uint8_t const> data);

// Checks only that the key made the signature and its trusted comment; needs no file, so the
// comment can be trusted before anything is downloaded.
Result<void> verify_trusted_comment(MinisignPublicKey const& key, MinisignSignature const& signature);

// The BLAKE2b-512 hash that prehashed signatures sign, fed piece by piece, so that a file is
// verified without being held in memory.
class MinisignHasher {
public:
    MinisignHasher();
    void update(std::span<uint8_t const> bytes);
    std::array<uint8_t, 64> finish();

private:
    alignas(64) std::array<uint8_t, 384> m_state {};
};

// Checks a prehashed signature against the file's hash, and its trusted comment.
Result<void> verify_minisign_hash(
    MinisignPublicKey const& key, MinisignSignature const& signature, std::array<uint8_t, 64> const& hash);

// Standard base64 with padding; nothing but the encoded text is accepted.
Result<std::string> decode_base64(std::string_view text);

}
