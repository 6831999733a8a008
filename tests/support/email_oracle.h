#pragma once
// An independent check for e-mail addresses as the first redaction rule sees them, compiled here
// from the pattern's text so that a fault in the redaction module cannot hide itself.

#define PCRE2_CODE_UNIT_WIDTH 8
#include <cstdlib>
#include <pcre2.h>
#include <string_view>

namespace chimewell::testing {

inline bool contains_email_address(std::string_view text)
{
    static pcre2_code* const pattern = [] {
        std::string_view const source = R"((?i)[a-z0-9._%+\-]+(?:@|%40)[a-z0-9.\-]+\.[a-z]{2,})";
        int error_code = 0;
        PCRE2_SIZE error_offset = 0;
        pcre2_code* code = pcre2_compile(
            reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(), 0, &error_code, &error_offset, nullptr);
        if (!code)
            std::abort();
        return code;
    }();
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(pattern, nullptr);
    int const rc = pcre2_match(
        pattern, reinterpret_cast<PCRE2_SPTR>(text.data() ? text.data() : ""), text.size(), 0, 0, data, nullptr);
    pcre2_match_data_free(data);
    return rc >= 0;
}

}
