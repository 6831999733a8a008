// Feeds arbitrary bytes to the secret store's chunk-header parser and checks what it accepts.

#include "secret_store/secret_store.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::string_view bytes(reinterpret_cast<char const*>(data), size);
    auto header = chimewell::parse_chunk_header(bytes);
    if (!header)
        return 0;
    if (!bytes.starts_with(chimewell::CHUNK_HEADER_PREFIX) || header->count < 1 || header->count > 16)
        std::abort();
    // What the store writes for an accepted header must read back the same.
    auto written = std::string(chimewell::CHUNK_HEADER_PREFIX) + std::to_string(header->generation) + ":"
        + std::to_string(header->count);
    if (chimewell::parse_chunk_header(written) != header)
        std::abort();
    return 0;
}
