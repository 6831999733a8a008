#pragma once
// The secret store: the panel page's secrets in the user's credential vault, one credential per key
// under "Chimewell:" + key. Values that do not fit one credential, or that could be mistaken for the
// chunk header, are stored as a header credential plus numbered pieces of one generation.

#include "commands/commands.h"
#include "lib/result.h"
#include "platform/credential_vault.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace chimewell {

inline constexpr size_t SECRET_KEY_MAX_BYTES = 200;
inline constexpr size_t SECRET_PIECE_BYTES = 2560;
inline constexpr size_t SECRET_MAX_PIECES = 16;
inline constexpr size_t SECRET_VALUE_MAX_BYTES = SECRET_PIECE_BYTES * SECRET_MAX_PIECES;
inline constexpr std::string_view CHUNK_HEADER_PREFIX = "Chimewell-chunks:v1:";

struct ChunkHeader {
    uint32_t generation { 0 };
    uint64_t count { 0 };
    bool operator==(ChunkHeader const&) const = default;
};

// The header a stored blob holds, or nothing when the blob is a plain value.
std::optional<ChunkHeader> parse_chunk_header(std::string_view blob);

// Checks the key (and the value's size when given) and answers the credential name.
Result<std::string> secret_target(std::string_view key, std::optional<std::string_view> value = std::nullopt);

class SecretStore {
public:
    explicit SecretStore(CredentialVault& vault)
        : m_vault(vault)
    {
    }

    Result<std::optional<std::string>> get(std::string_view key);
    Result<void> set(std::string_view key, std::string_view value);
    Result<void> remove(std::string_view key);

private:
    Result<void> delete_old_chunks(std::string const& target, std::optional<uint32_t> keep);

    CredentialVault& m_vault;
};

// Installs `secret_get`, `secret_set` and `secret_delete` over the user's vault.
void register_secret_store_commands(CommandRouter& router, std::shared_ptr<CredentialVault> vault);

}
