#pragma once
// The embedded page assets: every file of the page build, brotli-compressed at build time into a
// constant table keyed by "/" + its path, plus the sorted SHA-256 sources of its scripts for the
// content security policy. Lookups decompress afresh on every call; nothing is cached, so any number
// of threads may read at once.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace chimewell {

struct AssetEntry {
    std::string_view key; // "/index.html", "/assets/panel-….js"
    uint8_t const* data { nullptr }; // the brotli stream
    size_t size { 0 };
};

class AssetTable {
public:
    AssetTable(std::span<AssetEntry const> entries, std::span<std::string_view const> script_hashes);

    // The plain bytes stored under exactly this key (case-sensitive, with the leading "/").
    std::optional<std::string> get(std::string_view key) const;

    // The key that a page address's path maps to: the path itself, then the path + ".html", then the
    // path + "/index.html" (a trailing "/" is dropped first, so "/" finds "/index.html").
    std::optional<std::string> resolve(std::string_view path) const;

    // The sources for `script-src` of one page: the script hashes, then that page's inline-script
    // hashes (the pages hold none).
    std::vector<std::string> script_hashes(std::string_view page_key) const;

    std::vector<std::string_view> keys() const;
    std::span<AssetEntry const> entries() const { return m_entries; }
    std::span<std::string_view const> all_script_hashes() const { return m_script_hashes; }
    size_t stored_bytes() const;

private:
    AssetEntry const* find(std::string_view key) const;

    std::span<AssetEntry const> m_entries;
    std::span<std::string_view const> m_script_hashes;
    std::map<std::string, std::vector<std::string>, std::less<>> m_inline_hashes;
};

// The table generated from the page build (tools/assetgen).
AssetTable const& embedded_assets();

// The content type of a response, chosen from the file extension.
std::string_view content_type_for(std::string_view path);

// Decompresses one brotli stream into a buffer that starts at the stream's size and grows as needed.
std::optional<std::string> brotli_decompress(uint8_t const* data, size_t size);

}
