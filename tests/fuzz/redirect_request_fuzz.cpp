// Feeds arbitrary bytes to the listener's request judging and to the query decoder.

#include "oauth_loopback/redirect_request.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

// Every input goes through both the request judge and the query decoders, so one byte string
// exercises the verdict, its reply and the parameter lookup.
extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::string_view bytes(reinterpret_cast<char const*>(data), size);
    auto verdict = chimewell::judge_redirect_request(bytes, "S_state-0123456789");
    // A verdict carries a query exactly when it ends the listener; either one without the other
    // aborts.
    if (verdict.query.has_value() != verdict.ends_listener())
        std::abort();
    (void)chimewell::redirect_response(verdict.reply);

    // Percent-decoding never lengthens its input, since an escape of three bytes yields one, so a
    // longer result aborts.
    auto decoded = chimewell::decode_query_component(bytes);
    if (decoded && decoded->size() > bytes.size())
        std::abort();
    auto parameters = chimewell::parse_query(bytes);
    (void)chimewell::first_parameter(parameters, "state");
    return 0;
}
