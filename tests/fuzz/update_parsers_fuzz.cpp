// What the release host sends is outside input: the manifest, its version text and the signature
// it carries go through these readers before anything else looks at them.

#include "updater/manifest.h"
#include "updater/minisign.h"
#include "updater/semver.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::string_view text(reinterpret_cast<char const*>(data), size);
    if (auto record = chimewell::parse_release_manifest(text, "linux-x86_64"); record) {
        (void)chimewell::parse_semver(record->version);
        (void)chimewell::parse_minisign_signature(record->signature);
    }
    if (auto version = chimewell::parse_semver(text); version) {
        auto again = chimewell::parse_semver("0.1.1");
        (void)chimewell::compare_semver(version.value(), again.value());
    }
    if (auto signature = chimewell::parse_minisign_signature(text); signature) {
        chimewell::MinisignPublicKey key;
        key.key_id = signature->key_id;
        (void)chimewell::verify_minisign(key, signature.value(), { data, size });
    }
    (void)chimewell::parse_minisign_public_key(text);
    return 0;
}
