#include "config/assets.h"

#include <algorithm>
#include <array>
#include <brotli/decode.h>
#include <memory>

namespace chimewell {

std::optional<std::string> brotli_decompress(uint8_t const* data, size_t size)
{
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state)
        return std::nullopt;
    std::string out(std::max<size_t>(size, 64), '\0');
    size_t available_in = size;
    uint8_t const* next_in = data;
    size_t written = 0;
    for (;;) {
        size_t available_out = out.size() - written;
        auto* next_out = reinterpret_cast<uint8_t*>(out.data()) + written;
        auto result
            = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        written = out.size() - available_out;
        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            out.resize(written);
            return out;
        }
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
            out.resize(out.size() * 2);
            continue;
        }
        // Truncated or corrupt: the build never produces such a stream.
        return std::nullopt;
    }
}

AssetTable::AssetTable(std::span<AssetEntry const> entries, std::span<std::string_view const> script_hashes)
    : m_entries(entries)
    , m_script_hashes(script_hashes)
{
    // The pages hold no inline script; the map stays so a page with one gets its hash here.
    m_inline_hashes["/index.html"] = {};
    m_inline_hashes["/overlay.html"] = {};
}

AssetEntry const* AssetTable::find(std::string_view key) const
{
    for (auto const& entry : m_entries) {
        if (entry.key == key)
            return &entry;
    }
    return nullptr;
}

std::optional<std::string> AssetTable::get(std::string_view key) const
{
    auto const* entry = find(key);
    if (!entry)
        return std::nullopt;
    return brotli_decompress(entry->data, entry->size);
}

std::optional<std::string> AssetTable::resolve(std::string_view path) const
{
    std::string base(path);
    if (base.ends_with('/'))
        base.pop_back();
    for (auto const& candidate : { base, base + ".html", base + "/index.html" }) {
        if (find(candidate))
            return candidate;
    }
    return std::nullopt;
}

std::vector<std::string> AssetTable::script_hashes(std::string_view page_key) const
{
    std::vector<std::string> out(m_script_hashes.begin(), m_script_hashes.end());
    if (auto it = m_inline_hashes.find(page_key); it != m_inline_hashes.end())
        out.insert(out.end(), it->second.begin(), it->second.end());
    return out;
}

std::vector<std::string_view> AssetTable::keys() const
{
    std::vector<std::string_view> out;
    for (auto const& entry : m_entries)
        out.push_back(entry.key);
    return out;
}

size_t AssetTable::stored_bytes() const
{
    size_t total = 0;
    for (auto const& entry : m_entries)
        total += entry.size;
    return total;
}

std::string_view content_type_for(std::string_view path)
{
    struct Type {
        std::string_view extension, type;
    };
    static constexpr std::array<Type, 14> TYPES { {
        { ".html", "text/html" },
        { ".js", "text/javascript" },
        { ".mjs", "text/javascript" },
        { ".css", "text/css" },
        { ".json", "application/json" },
        { ".svg", "image/svg+xml" },
        { ".png", "image/png" },
        { ".ico", "image/x-icon" },
        { ".webp", "image/webp" },
        { ".woff2", "font/woff2" },
        { ".woff", "font/woff" },
        { ".wav", "audio/wav" },
        { ".txt", "text/plain" },
        { ".map", "application/json" },
    } };
    auto slash = path.rfind('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return "application/octet-stream";
    auto extension = name.substr(dot);
    for (auto const& type : TYPES) {
        if (type.extension == extension)
            return type.type;
    }
    return "application/octet-stream";
}

}
