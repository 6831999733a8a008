#include "secret_store/secret_store.h"

#include "lib/log.h"
#include "lib/product.h"
#include "lib/utf8_text.h"

#include <limits>

namespace chimewell {

namespace {

bool is_key_character(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("._-@:+/'").find(c) != std::string_view::npos;
}

// One or more ASCII digits, optionally after one "+", that fit in `max`.
std::optional<uint64_t> read_decimal(std::string_view text, uint64_t max)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        uint64_t digit = uint64_t(c - '0');
        if (value > (max - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::string target_prefix() { return std::string(PRODUCT_NAME) + ":"; }

std::string piece_name(std::string const& target, uint32_t generation, size_t index)
{
    return target + "#" + std::to_string(generation) + "." + std::to_string(index);
}

std::string header_text(uint32_t generation, size_t count)
{
    return std::string(CHUNK_HEADER_PREFIX) + std::to_string(generation) + ":" + std::to_string(count);
}

// The generation of a piece name of `target`, or nothing for any other name.
std::optional<uint32_t> piece_generation(std::string_view name, std::string const& target)
{
    if (name.size() <= target.size() || name.substr(0, target.size()) != target || name[target.size()] != '#')
        return std::nullopt;
    auto rest = name.substr(target.size() + 1);
    auto dot = rest.find('.');
    if (dot == std::string_view::npos)
        return std::nullopt;
    auto generation = read_decimal(rest.substr(0, dot), std::numeric_limits<uint32_t>::max());
    auto index = read_decimal(rest.substr(dot + 1), std::numeric_limits<uint64_t>::max());
    if (!generation || !index)
        return std::nullopt;
    return static_cast<uint32_t>(*generation);
}

}

std::optional<ChunkHeader> parse_chunk_header(std::string_view blob)
{
    if (!is_valid_utf8(blob) || blob.substr(0, CHUNK_HEADER_PREFIX.size()) != CHUNK_HEADER_PREFIX)
        return std::nullopt;
    auto rest = blob.substr(CHUNK_HEADER_PREFIX.size());
    auto colon = rest.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    auto generation = read_decimal(rest.substr(0, colon), std::numeric_limits<uint32_t>::max());
    auto count = read_decimal(rest.substr(colon + 1), std::numeric_limits<uint64_t>::max());
    if (!generation || !count || *count < 1 || *count > SECRET_MAX_PIECES)
        return std::nullopt;
    return ChunkHeader { static_cast<uint32_t>(*generation), *count };
}

Result<std::string> secret_target(std::string_view key, std::optional<std::string_view> value)
{
    if (key.empty() || key.size() > SECRET_KEY_MAX_BYTES)
        return make_error("invalid secret key");
    for (char c : key) {
        if (!is_key_character(c))
            return make_error("invalid secret key");
    }
    if (value && value->size() > SECRET_VALUE_MAX_BYTES)
        return make_error("secret too large");
    return target_prefix() + std::string(key);
}

Result<std::optional<std::string>> SecretStore::get(std::string_view key)
{
    auto target = TRY(secret_target(key));
    auto stored = TRY(m_vault.read(target));
    if (!stored.has_value())
        return std::optional<std::string>();

    std::string bytes;
    if (auto header = parse_chunk_header(*stored)) {
        for (uint64_t index = 0; index < header->count; ++index) {
            auto piece = TRY(m_vault.read(piece_name(target, header->generation, index)));
            if (!piece.has_value())
                return make_error("secret chunk missing");
            bytes += *piece;
        }
    } else {
        bytes = std::move(*stored);
    }
    return std::optional<std::string>(TRY(decode_utf8_strict(bytes)));
}

Result<void> SecretStore::set(std::string_view key, std::string_view value)
{
    auto target = TRY(secret_target(key, value));
    auto stored = TRY(m_vault.read(target));
    std::optional<ChunkHeader> previous;
    if (stored.has_value())
        previous = parse_chunk_header(*stored);

    Result<void> cleanup;
    bool looks_like_header = value.substr(0, CHUNK_HEADER_PREFIX.size()) == CHUNK_HEADER_PREFIX;
    if (value.size() <= SECRET_PIECE_BYTES && !looks_like_header) {
        TRY(m_vault.write(target, std::string(value)));
        cleanup = delete_old_chunks(target, std::nullopt);
    } else {
        // Unsigned arithmetic wraps 4294967295 round to 0, as the generation should.
        uint32_t generation = previous ? previous->generation + 1 : 1;
        size_t count = (value.size() + SECRET_PIECE_BYTES - 1) / SECRET_PIECE_BYTES;
        // The pieces go first: until the header is replaced, the old header and pieces still
        // describe the old value, so a failure part-way leaves it readable.
        for (size_t index = 0; index < count; ++index) {
            auto piece = value.substr(index * SECRET_PIECE_BYTES, SECRET_PIECE_BYTES);
            TRY(m_vault.write(piece_name(target, generation, index), std::string(piece)));
        }
        TRY(m_vault.write(target, header_text(generation, count)));
        cleanup = delete_old_chunks(target, generation);
    }
    if (!cleanup)
        log::line("⚠️ Couldn't delete old secret chunks: " + cleanup.error_message());
    return {};
}

Result<void> SecretStore::remove(std::string_view key)
{
    auto target = TRY(secret_target(key));
    TRY(m_vault.remove(target));
    return delete_old_chunks(target, std::nullopt);
}

Result<void> SecretStore::delete_old_chunks(std::string const& target, std::optional<uint32_t> keep)
{
    auto names = TRY(m_vault.names_with_prefix(target + "#"));
    for (auto const& name : names) {
        auto generation = piece_generation(name, target);
        if (!generation || (keep && *generation == *keep))
            continue;
        TRY(m_vault.remove(name));
    }
    return {};
}

void register_secret_store_commands(CommandRouter& router, std::shared_ptr<CredentialVault> vault)
{
    // The router runs these off the main thread, one at a time in arrival order: the vault's calls
    // may wait on the keyring daemon and its unlock prompt, and one command's read, write and
    // clean-up never interleave with another's.
    router.set_body("secret_get", [vault](CommandCall const& call) -> Result<Json> {
        auto result = TRY(SecretStore(*vault).get(call.args.text("key")));
        return result.has_value() ? Json(*result) : Json(nullptr);
    });
    router.set_body("secret_set", [vault](CommandCall const& call) -> Result<Json> {
        TRY(SecretStore(*vault).set(call.args.text("key"), call.args.text("value")));
        return Json(nullptr);
    });
    router.set_body("secret_delete", [vault](CommandCall const& call) -> Result<Json> {
        TRY(SecretStore(*vault).remove(call.args.text("key")));
        return Json(nullptr);
    });
}

}
